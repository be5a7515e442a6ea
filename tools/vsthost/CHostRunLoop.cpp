#include "vsthost/CHostRunLoop.h"

#include <poll.h>

#include <algorithm>

namespace zel {

using namespace Steinberg;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::ITimerHandler;

CHostRunLoop::~CHostRunLoop()
{
    std::lock_guard<std::mutex> guard(lock);
    for (CTimer& t : timers)
        t.handler->release();
    for (CWatch& w : watches)
        w.handler->release();
}

tresult PLUGIN_API CHostRunLoop::registerEventHandler(IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;
    std::lock_guard<std::mutex> guard(lock);
    for (const CWatch& w : watches)
        if (w.handler == handler)
            return kInvalidArgument;
    handler->addRef();
    watches.push_back(CWatch{handler, fd});
    return kResultOk;
}

tresult PLUGIN_API CHostRunLoop::unregisterEventHandler(IEventHandler* handler)
{
    std::unique_lock<std::mutex> guard(lock);
    auto it = std::find_if(watches.begin(), watches.end(), [handler](const CWatch& w) { return w.handler == handler; });
    if (it == watches.end())
        return kInvalidArgument;
    watches.erase(it);
    guard.unlock();
    handler->release();
    return kResultOk;
}

tresult PLUGIN_API CHostRunLoop::registerTimer(ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;
    std::lock_guard<std::mutex> guard(lock);
    for (const CTimer& t : timers)
        if (t.handler == handler)
            return kInvalidArgument;
    handler->addRef();
    const Clock::duration period = std::chrono::milliseconds(milliseconds);
    timers.push_back(CTimer{handler, period, Clock::now() + period});
    return kResultOk;
}

tresult PLUGIN_API CHostRunLoop::unregisterTimer(ITimerHandler* handler)
{
    std::unique_lock<std::mutex> guard(lock);
    auto it = std::find_if(timers.begin(), timers.end(), [handler](const CTimer& t) { return t.handler == handler; });
    if (it == timers.end())
        return kInvalidArgument;
    timers.erase(it);
    guard.unlock();
    handler->release();
    return kResultOk;
}

tresult PLUGIN_API CHostRunLoop::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IRunLoop)
    QUERY_INTERFACE(iid, obj, Linux::IRunLoop_iid, Linux::IRunLoop)
    *obj = nullptr;
    return kNoInterface;
}

int CHostRunLoop::runDue(Clock::time_point now)
{
    int made = 0;
    // The handlers may change both lists, from this thread or another: each is looked up again
    // before its call, which is made with a reference of its own and no lock held.
    std::vector<ITimerHandler*> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const CTimer& t : timers)
            if (t.due <= now)
                due.push_back(t.handler);
    }
    for (ITimerHandler* handler : due) {
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = std::find_if(timers.begin(), timers.end(),
                                   [handler](const CTimer& t) { return t.handler == handler; });
            if (it == timers.end() || it->due > now)
                continue;
            const auto behind = now - it->due;
            it->due += (behind / it->period + 1) * it->period;
            handler->addRef();
        }
        handler->onTimer();
        handler->release();
        ++timerCalls;
        ++calls;
        ++made;
    }
    std::vector<CWatch> listed;
    {
        std::lock_guard<std::mutex> guard(lock);
        listed = watches;
    }
    // A hang-up or an error is told as data is: the handler's read then meets the end or the
    // error, which is how it learns that nothing more comes (a child's output pipe whose writer
    // ended after its last line). An invalid descriptor (closed by its owner) is not.
    std::vector<CWatch> ready;
    for (const CWatch& w : listed) {
        pollfd p{w.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            ready.push_back(w);
    }
    for (const CWatch& w : ready) {
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = std::find_if(watches.begin(), watches.end(),
                                   [&w](const CWatch& x) { return x.handler == w.handler; });
            if (it == watches.end())
                continue;
            w.handler->addRef();
        }
        w.handler->onFDIsSet(w.fd);
        w.handler->release();
        ++calls;
        ++made;
    }
    return made;
}

bool CHostRunLoop::wait(Clock::duration max, int extraFd)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + max;
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const CTimer& t : timers)
            until = std::min(until, t.due);
        fds.reserve(watches.size() + 1);
        for (const CWatch& w : watches)
            fds.push_back(pollfd{w.fd, POLLIN, 0});
    }
    if (extraFd >= 0)
        fds.push_back(pollfd{extraFd, POLLIN, 0});
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, Clock::duration::zero()));
    return ::poll(fds.data(), nfds_t(fds.size()), int(std::min<int64_t>(ms.count(), 60000))) > 0;
}

} // namespace zel
