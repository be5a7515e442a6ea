#include "vsthost/CLoopThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace zel {

CLoopThread::CLoopThread(CHostRunLoop& served)
    : loop(served), stopFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), thread([this] { serve(); })
{
}

CLoopThread::~CLoopThread()
{
    stop();
    if (stopFd >= 0)
        ::close(stopFd);
}

void CLoopThread::stop()
{
    if (!thread.joinable())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof(one));
    thread.join();
}

void CLoopThread::serve()
{
    for (;;) {
        // The stop descriptor is watched with the loop's own, so a stop ends a wait at once.
        loop.wait(std::chrono::milliseconds(10), stopFd);
        uint64_t count = 0;
        if (::read(stopFd, &count, sizeof(count)) == ssize_t(sizeof(count)))
            return;
        loop.runDue();
        ++turns;
    }
}

} // namespace zel
