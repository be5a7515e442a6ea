#pragma once

namespace zel {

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

    // Waits for the lock on path (a native, NUL-terminated path). 0 when held, else the error.
    int lock(const char* path) noexcept;
    void unlock() noexcept;
    bool isLocked() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace zel
