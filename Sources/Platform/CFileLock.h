#pragma once

#include <cstdint>
#include <functional>

namespace zel {

// How long CFileLock::lock waits for a lock another process holds, and how the wait passes: the
// lock is tried without blocking, and between tries pause is called with step (null: a sleep of
// that long). The wait ends at limit on the monotonic clock; with a pause of the caller's, once
// the steps add up to limit, so that a test decides the outcome without real time.
struct CLockPatience {
    int64_t limitNanoseconds = 3'000'000'000;
    int64_t stepNanoseconds = 10'000'000;
    std::function<void(int64_t stepNanoseconds)> pause;
};

// An exclusive advisory lock (flock) on a folder or file, held from lock() until unlock() or
// the object's end, so that processes of one user that change the same settings take turns.
// The lock belongs to the open descriptor: two objects of one process exclude each other as
// two processes do. A path that cannot be opened (gone, no permission) or a file system without
// locks leaves the object unlocked; lock() then says why (errno) and the caller decides whether
// to go on without it.
class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Takes the lock on path (a native, NUL-terminated path), waiting as patience says for a
    // holder to let it go: another process that is stopped or hung must not stop the caller (the
    // host's UI thread) for ever. 0 when held, EWOULDBLOCK when it was still held by another at
    // the limit, else the error.
    int lock(const char* path, const CLockPatience& patience = CLockPatience()) noexcept;
    void unlock() noexcept;
    bool isLocked() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace zel
