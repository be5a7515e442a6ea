#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CObjectEventBridgeHandler.h"

namespace zel::test {

// An event bridge for tests. Posted calls wait in a FIFO queue and run, through the attached
// handler object, on the bridge's owner thread: either a thread of its own (OwnThread) or the
// thread that made the bridge, which runs them when it calls pump() (Pumped).
//
// Header-only so that test binaries that do not link the object model can include the support
// folder's sources.
class CTestEventBridge : public CObjectEventBridge {
public:
    enum class Mode { OwnThread, Pumped };

    // A Pumped bridge may claim another owner thread than its maker (fakeOwner not 0), so that
    // single-threaded tests see its listeners as listeners of another thread.
    explicit CTestEventBridge(Mode m, uint64_t fakeOwner = 0) : mode(m)
    {
        if (mode == Mode::OwnThread) {
            worker = std::thread([this] { workerLoop(); });
            std::unique_lock<std::mutex> lock(mutex);
            idle.wait(lock, [this] { return ownerKnown; });
        } else {
            owner = fakeOwner != 0 ? fakeOwner : CObjectContext::currentThread();
            ownerKnown = true;
        }
    }

    ~CTestEventBridge() override
    {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                stopping = true;
            }
            wake.notify_all();
            worker.join();
        }
        for (Item& item : queue)
            delete item.params;
    }

    CTestEventBridge(const CTestEventBridge&) = delete;
    CTestEventBridge& operator=(const CTestEventBridge&) = delete;

    // Makes handler the bridge holder of its subtree, on this bridge's thread; null detaches
    // (later calls are dropped).
    void attach(CObjectEventBridgeHandler* h)
    {
        std::lock_guard<std::mutex> guard(mutex);
        handler = h;
        if (h != nullptr)
            h->setBridge(this, owner);
    }

    CError* post(const CAttrMap& params) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(Item{new CAttrMap(params), {}});
            ++posts;
        }
        wake.notify_all();
        return nullptr;
    }

    // Runs fn on the owner thread and waits for it (Pumped: at once, on the caller).
    void run(std::function<void()> fn)
    {
        if (mode == Mode::Pumped) {
            fn();
            return;
        }
        bool finished = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(Item{nullptr, [&] {
                                     fn();
                                     std::lock_guard<std::mutex> inner(mutex);
                                     finished = true;
                                 }});
        }
        wake.notify_all();
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] { return finished; });
    }

    // Queues fn to run on the owner thread after the calls posted before it; does not wait.
    void postTask(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(Item{nullptr, std::move(fn)});
        }
        wake.notify_all();
    }

    // Pumped: runs the queued calls on the caller, also those they post, and returns how many
    // ran. OwnThread: waits until the queue is empty and the thread idle; returns 0.
    int pump()
    {
        if (mode == Mode::OwnThread) {
            std::unique_lock<std::mutex> lock(mutex);
            idle.wait(lock, [this] { return queue.empty() && !busy; });
            return 0;
        }
        int ran = 0;
        for (;;) {
            Item item;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (queue.empty())
                    return ran;
                item = queue.front();
                queue.pop_front();
            }
            runItem(item);
            ++ran;
        }
    }

    uint64_t getOwnerThread() const { return owner; }

    int getPostCount() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return posts;
    }

    int getPendingCount() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return int(queue.size());
    }

    // Message lines of the errors that bridged calls returned, oldest first.
    std::vector<std::string> takeErrors()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(errors, {});
    }

private:
    struct Item {
        CAttrMap* params = nullptr;
        std::function<void()> fn;
    };

    void runItem(Item& item)
    {
        if (item.fn) {
            item.fn();
            return;
        }
        CObjectEventBridgeHandler* h = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            h = handler;
        }
        if (h != nullptr) {
            if (CError* e = h->runBridgedEvent(item.params)) {
                CByteArray utf8 = e->getLine(0).toUtf8();
                std::lock_guard<std::mutex> guard(mutex);
                errors.emplace_back(reinterpret_cast<const char*>(utf8.getData()));
                releaseError(e);
            }
        }
        delete item.params;
    }

    void workerLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        owner = CObjectContext::currentThread();
        ownerKnown = true;
        idle.notify_all();
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // Calls still queued at the end are dropped: their tree may be gone.
            if (stopping)
                return;
            Item item = queue.front();
            queue.pop_front();
            busy = true;
            lock.unlock();
            runItem(item);
            lock.lock();
            busy = false;
            idle.notify_all();
        }
    }

    const Mode mode;
    mutable std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Item> queue;
    std::vector<std::string> errors;
    CObjectEventBridgeHandler* handler = nullptr;
    uint64_t owner = 0;
    bool ownerKnown = false;
    bool busy = false;
    bool stopping = false;
    int posts = 0;
    std::thread worker;
};

} // namespace zel::test
