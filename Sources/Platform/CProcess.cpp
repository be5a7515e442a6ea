#include "Platform/CProcess.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif

// Below this many whole pages the call saves less than it costs.
constexpr uintptr_t kMinPrefaultPages = 4;

constinit std::atomic<uint32_t> forkGeneration{0};
constinit std::atomic<bool> forksWatched{false};

// In the child, right after the fork, before anything else runs there: only a count, which a
// forked child of a threaded process may make (a lock-free atomic).
void countForkInChild() noexcept
{
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void CProcess::prefaultForWriting(void* start, size_t bytes) noexcept
{
    static const uintptr_t pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(pageSize - 1);
    if (end <= begin || end - begin < kMinPrefaultPages * pageSize)
        return;
    // Refused (an older kernel, EINVAL): the writes fault the pages in one by one instead.
    [[maybe_unused]] const int result = ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void CProcess::watchForks() noexcept
{
    bool watched = false;
    if (!forksWatched.compare_exchange_strong(watched, true, std::memory_order_acq_rel))
        return;
    if (pthread_atfork(nullptr, nullptr, &countForkInChild) != 0)
        forksWatched.store(false, std::memory_order_release);
}

uint32_t CProcess::getForkGeneration() noexcept
{
    return forkGeneration.load(std::memory_order_relaxed);
}

void CProcess::abortWithMessage(const char* text) noexcept
{
    if (text)
        writeAll(2, text, std::strlen(text));
    writeAll(2, "\n", 1);
    std::abort();
}

} // namespace zel
