#include "Platform/CFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

CFileLock::~CFileLock()
{
    unlock();
}

int CFileLock::lock(const char* path) noexcept
{
    unlock();
    // Read-only is enough for flock, and a folder opens no other way.
    const int opened = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        return errno;
    int result = 0;
    do {
        result = ::flock(opened, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(opened);
        return error;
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
