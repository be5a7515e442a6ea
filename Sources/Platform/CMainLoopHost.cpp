// The main loop's host run loops: their attachment, and the hand-over of the timers, watches and
// posted calls to the one that serves.

#include <mutex>
#include <thread>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/CMainLoop.h"
#include "Platform/CMainLoopHandlers.h"
#include "Platform/CRunLoop.h"

namespace zel {

CRunLoop* CMainLoop::getRunLoop() const
{
    Lock lock(stateLock);
    return serving;
}

bool CMainLoop::attachRunLoop(CRunLoop* runLoop)
{
    if (runLoop == nullptr)
        return false;
    Lock lock(stateLock);
    for (Attachment& a : attachments) {
        if (a.runLoop == runLoop) {
            ++a.count;
            return true;
        }
    }
    runLoop->addRef();
    attachments.push_back(Attachment{runLoop, 1, ownerInScope(), threadOf(ownerInScope())});
    serve();
    return true;
}

void CMainLoop::detachRunLoop(CRunLoop* runLoop)
{
    Lock lock(stateLock);
    for (size_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].runLoop != runLoop)
            continue;
        if (--attachments[i].count > 0)
            return;
        attachments.erase(attachments.begin() + ptrdiff_t(i));
        // The old loop is still referenced here: serve() withdraws from it first.
        serve();
        runLoop->release();
        return;
    }
}

void CMainLoop::serve()
{
    CRunLoop* next = attachments.empty() ? nullptr : attachments.front().runLoop;
    const std::thread::id nextThread = attachments.empty() ? std::thread::id() : attachments.front().thread;
    if (next == serving && nextThread == servingThread)
        return;

    // The host is never called under postLock: it may run our handlers from inside its calls.
    if (serving != nullptr) {
        withdrawLanes();
        for (auto& [id, watch] : watches)
            unregisterHostWatch(watch);
        bool watched = false;
        {
            std::lock_guard<std::mutex> guard(postLock);
            watched = std::exchange(wakeRegistered, false);
        }
        if (watched)
            serving->removeWatch(wakeHandler);
    }

    serving = next;
    servingThread = nextThread;
    if (serving == nullptr)
        return;

    for (auto& [id, timer] : timers)
        place(id, timer);
    for (auto& [id, watch] : watches)
        placeWatch(id, watch);

    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(postLock);
        if (wakeFd < 0) {
            wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            activityWakeFd.store(wakeFd, std::memory_order_release);
        }
        fd = wakeFd;
    }
    if (fd < 0)
        return; // posted calls then wait for pump()
    if (wakeHandler == nullptr)
        wakeHandler = new CWakeHandler(this);
    const bool watched = serving->addWatch(wakeHandler, fd) == 0;
    std::lock_guard<std::mutex> guard(postLock);
    wakeRegistered = watched;
    if (watched && !posts.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
    }
}

} // namespace zel
