// The main loop's posted calls, and the wake that tells the serving run loop of them.

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "Platform/CMainLoop.h"

namespace zel {

namespace {

// Host calls of our timers and watches the calling thread is inside, and whether calls were
// posted meanwhile that wait for the outermost of them to end.
thread_local int32_t hostCallDepth = 0;
thread_local bool postsDeferred = false;

} // namespace

void CMainLoop::post(std::function<void()> call, Purpose purpose)
{
    std::lock_guard<std::mutex> guard(postLock);
    posts.push_back(CPost{0, std::move(call), purpose});
    if (hostCallDepth > 0 && wakeRegistered)
        postsDeferred = true;
    else
        wakeLocked();
}

CMainLoop::PostId CMainLoop::postCancelable(std::function<void()> call, Purpose purpose)
{
    std::lock_guard<std::mutex> guard(postLock);
    const PostId id = ++lastPostId;
    posts.push_back(CPost{id, std::move(call), purpose});
    if (hostCallDepth > 0 && wakeRegistered)
        postsDeferred = true;
    else
        wakeLocked();
    return id;
}

void CMainLoop::enterHostCall() noexcept
{
    ++hostCallDepth;
}

void CMainLoop::leaveHostCall()
{
    if (--hostCallDepth > 0 || !std::exchange(postsDeferred, false))
        return;
    // The host would have woken us for these right after this call: they run now instead, and
    // what they post in turn wakes the host as usual.
    runPosts();
}

bool CMainLoop::cancelPost(PostId id)
{
    if (id == 0)
        return false;
    std::lock_guard<std::mutex> guard(postLock);
    for (auto it = posts.begin(); it != posts.end(); ++it) {
        if (it->id == id) {
            posts.erase(it);
            return true;
        }
    }
    return false;
}

void CMainLoop::wakeLocked()
{
    if (wakeFd >= 0 && wakeRegistered) {
        // A full counter (EAGAIN) is already readable, which is all the host needs to know.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
    }
}

int32_t CMainLoop::getPendingPostCount() const
{
    std::lock_guard<std::mutex> guard(postLock);
    return int32_t(posts.size());
}

int32_t CMainLoop::getPendingWorkCount() const
{
    std::lock_guard<std::mutex> guard(postLock);
    return int32_t(std::count_if(posts.begin(), posts.end(),
                                 [](const CPost& p) { return p.purpose == Purpose::work; }));
}

int32_t CMainLoop::runPosts(bool leaveViews)
{
    std::deque<CPost> batch;
    {
        std::lock_guard<std::mutex> guard(postLock);
        batch.swap(posts);
        if (leaveViews && wakeRegistered) {
            // Nothing was posted since the swap: the view's calls stay first in the queue, and
            // the serving loop is told of them again (it may have read the wake already).
            std::deque<CPost> work;
            for (CPost& p : batch)
                (p.purpose == Purpose::view ? posts : work).push_back(std::move(p));
            batch.swap(work);
            if (!posts.empty())
                wakeLocked();
        }
    }
    for (CPost& post : batch)
        post.call();
    return int32_t(batch.size());
}

void CMainLoop::onWake()
{
    noteCaller();
    {
        std::lock_guard<std::mutex> guard(postLock);
        // Reset the counter before taking the queue: a post made after this point writes again.
        uint64_t count = 0;
        if (wakeFd >= 0)
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof(count));
    }
    runPosts();
    // The wake may have come from noteActivity for parked poll timers.
    unparkOnActivity();
}
} // namespace zel
