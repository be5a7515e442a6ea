#include "Platform/CProcess.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zel {

namespace {

void writeAll(int fd, const char* bytes, size_t size) noexcept
{
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

} // namespace

void CProcess::abortWithMessage(const char* text) noexcept
{
    if (text)
        writeAll(2, text, std::strlen(text));
    writeAll(2, "\n", 1);
    std::abort();
}

} // namespace zel
