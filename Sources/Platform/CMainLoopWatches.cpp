// The main loop's descriptor watches.

#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

#include "Platform/CMainLoop.h"
#include "Platform/CMainLoopHandlers.h"
#include "Platform/CRunLoop.h"

namespace zel {

// Adds the map entry first, then hands the descriptor to the host's loop if the owner's thread is
// the one being served. The caller's watch id is written only on success.
int32_t CMainLoop::addWatch(int fd, WatchProc proc, void* user, WatchId& watch)
{
    if (fd < 0 || proc == nullptr)
        return kNoMainLoop;
    Lock lock(stateLock);
    Watch w;
    w.fd = fd;
    w.proc = proc;
    w.user = user;
    w.owner = ownerInScope();
    w.thread = threadOf(w.owner);
    const WatchId id = nextWatchId++;
    auto it = watches.emplace(id, w).first;
    if (serving != nullptr && it->second.thread == servingThread) {
        it->second.handler = new CHostWatch(this, id);
        const int32_t result = serving->addWatch(it->second.handler, fd);
        if (result != 0) {
            // A refusal undoes the whole registration and passes the host's code on, unlike
            // placeWatch, which keeps a refused watch for polling.
            it->second.handler->loop.store(nullptr, std::memory_order_release);
            it->second.handler->release();
            watches.erase(it);
            return result;
        }
    }
    watch = id;
    return 0;
}

// Waits while another thread runs this watch's callback, so afterwards the caller may free what
// user points to. A callback that removes its own watch does not wait, as it would wait for
// itself.
void CMainLoop::removeWatch(WatchId watch)
{
    Lock lock(stateLock);
    auto it = watches.find(watch);
    const std::thread::id self = std::this_thread::get_id();
    while (it != watches.end() && it->second.callOn != std::thread::id() && it->second.callOn != self) {
        callEnded.wait(lock);
        // The wait gives up the lock, so another thread may have erased the entry; the old
        // iterator cannot be reused.
        it = watches.find(watch);
    }
    if (it == watches.end())
        return;
    unregisterHostWatch(it->second);
    watches.erase(it);
}

int32_t CMainLoop::getWatchCount() const
{
    Lock lock(stateLock);
    return int32_t(watches.size());
}

void CMainLoop::unregisterHostWatch(Watch& watch)
{
    if (watch.handler == nullptr)
        return;
    if (serving != nullptr)
        serving->removeWatch(watch.handler);
    // Cleared before the release, so a handler the host still holds no longer points to this loop.
    watch.handler->loop.store(nullptr, std::memory_order_release);
    watch.handler->release();
    watch.handler = nullptr;
}

// Moves one watch between the host's loop and polling to match the present serving state. A
// non-null handler means the host has it.
void CMainLoop::placeWatch(WatchId id, Watch& watch)
{
    const bool toHost = serving != nullptr && watch.thread == servingThread;
    if (toHost == (watch.handler != nullptr))
        return;
    if (!toHost) {
        unregisterHostWatch(watch);
        return;
    }
    watch.handler = new CHostWatch(this, id);
    if (serving->addWatch(watch.handler, watch.fd) != 0) {
        // Refused: pump() keeps polling it.
        watch.handler->loop.store(nullptr, std::memory_order_release);
        watch.handler->release();
        watch.handler = nullptr;
    }
}

// Entered and left with the lock held, but proc runs without it, so the callback can add or remove
// watches. That may erase the entry: the fields are copied beforehand and the entry is looked up
// again by id afterwards.
void CMainLoop::callWatch(Lock& lock, WatchId id, Watch& watch)
{
    const WatchProc proc = watch.proc;
    void* const user = watch.user;
    const int fd = watch.fd;
    watch.callOn = std::this_thread::get_id();
    lock.unlock();
    proc(id, fd, user);
    lock.lock();
    auto it = watches.find(id);
    if (it != watches.end())
        it->second.callOn = std::thread::id();
    callEnded.notify_all();
}

// Drops a notification that comes after removal, after a move back to polling, on the wrong thread
// or while the callback is still running.
void CMainLoop::onHostWatch(WatchId id)
{
    noteCaller();
    Lock lock(stateLock);
    auto it = watches.find(id);
    if (it == watches.end() || it->second.handler == nullptr || it->second.thread != std::this_thread::get_id() ||
        it->second.callOn != std::thread::id())
        return;
    callWatch(lock, id, it->second);
}

int32_t CMainLoop::pollWatches(Lock& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    // Parallel lists, filled before any callback changes the map. With ids 4 and 7 both ready, if
    // the callback of 4 removes 7, the lookup of 7 fails and the result is 1.
    std::vector<WatchId> ids;
    std::vector<pollfd> fds;
    for (const auto& [id, watch] : watches) {
        if (watch.handler == nullptr && watch.thread == self && watch.callOn == std::thread::id()) {
            ids.push_back(id);
            fds.push_back(pollfd{watch.fd, POLLIN, 0});
        }
    }
    if (fds.empty() || ::poll(fds.data(), nfds_t(fds.size()), 0) <= 0)
        return 0;
    int32_t ran = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A hang-up or error is reported too, so the watcher learns that its descriptor died.
        if (fds[i].revents == 0)
            continue;
        // An earlier call may have removed the watch or handed it elsewhere.
        auto it = watches.find(ids[i]);
        if (it == watches.end() || it->second.handler != nullptr || it->second.thread != self ||
            it->second.callOn != std::thread::id())
            continue;
        callWatch(lock, ids[i], it->second);
        ++ran;
    }
    return ran;
}
} // namespace zel
