#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zel::test {

// A thread that stays, as a host's loader or worker thread does, and runs the calls given to it
// one at a time: run() returns once the call has run there.
class CWorkerThread {
public:
    CWorkerThread() : thread([this] { serve(); }) {}
    ~CWorkerThread()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    void run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> guard(mutex);
        work = std::move(call);
        changed.notify_all();
        changed.wait(guard, [this] { return !work; });
    }
    std::thread::id id() const noexcept { return thread.get_id(); }

private:
    void serve()
    {
        std::unique_lock<std::mutex> guard(mutex);
        for (;;) {
            changed.wait(guard, [this] { return stopping || work; });
            if (!work)
                return;
            std::function<void()> call = work;
            guard.unlock();
            call();
            guard.lock();
            work = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> work;
    bool stopping = false;
    std::thread thread; // last: starts once the rest is made
};

} // namespace zel::test
