#include "Platform/CFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

CFileLock::~CFileLock()
{
    unlock();
}

int CFileLock::lock(const char* path, const CLockPatience& patience) noexcept
{
    unlock();
    // Read-only is enough for flock, and a folder opens no other way.
    const int opened = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        return errno;
    // Without a pause of the caller's, the wait is measured on the monotonic clock, so that the
    // time the tries themselves take counts too.
    auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const int64_t start = patience.pause ? 0 : now();
    int64_t waited = 0;
    for (;;) {
        if (::flock(opened, LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || waited >= patience.limitNanoseconds) {
            ::close(opened);
            return error;
        }
        const int64_t step = patience.stepNanoseconds > 0 ? patience.stepNanoseconds : 1'000'000;
        if (patience.pause) {
            patience.pause(step);
        } else {
            timespec pause{time_t(step / 1'000'000'000), long(step % 1'000'000'000)};
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
        waited = patience.pause ? waited + step : now() - start;
    }
    fd = opened;
    return 0;
}

void CFileLock::unlock() noexcept
{
    if (fd < 0)
        return;
    // Closing the only descriptor of the open file releases the lock.
    ::close(fd);
    fd = -1;
}

} // namespace zel
