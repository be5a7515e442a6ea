/*
 * Manages one file descriptor together with its name, lock state and position. Derived classes
 * call prepareOpen first, which closes the previous file and stores the new name, and then obtain
 * a descriptor from one of the opening helpers or useStandard. A descriptor of -1 means closed,
 * and close and inherit rely on that to know who owns the file. Locking works relative to the file
 * offset, so the lock code moves the offset to 0 and back around the system call. System error
 * numbers are copied right after a failing call, before later calls can overwrite them.
 */
#include "Core/CFileBase.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

namespace {

// The standard input, output and error belong to the host process; our file
// objects may select them but never close them, and keep their own files above them.
constexpr int32_t kFirstOwnDescriptor = 3;

CString errnoText(int e)
{
    return CString::fromInt(e);
}

void sleepMilliseconds(uint32_t ms)
{
    // 1500 ms becomes 1 s and 500,000,000 ns; the split is needed because nanosleep rejects a
    // nanosecond part of a full second or more. When a signal interrupts the sleep, the remaining
    // time is written back to t, so the loop sleeps only for the rest.
    timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

CFileBase::~CFileBase()
{
    // Does nothing more if a derived destructor has already closed the file, since the descriptor
    // is then -1.
    closeQuietly();
}

void CFileBase::closeQuietly() noexcept
{
    if (CError* error = close()) {
        printErrors(error);
        releaseError(error);
    }
}

CError* CFileBase::getPosition(int64_t* position)
{
    const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    const int e = errno;
    if (offset == -1)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (error %2).",
                             name, errnoText(e));
    *position = offset;
    return nullptr;
}

CError* CFileBase::setPosition(int64_t position)
{
    if (::lseek(descriptor, static_cast<off_t>(position), SEEK_SET) == -1) {
        const int e = errno;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (error %3).",
                             name, CString::fromInt64(position), errnoText(e));
    }
    return nullptr;
}

CError* CFileBase::getSize(int64_t* size)
{
    // The size is found by moving the offset to the end and back, so nothing else may read or
    // write through this descriptor meanwhile. The result is stored only after the old position
    // has been restored.
    const off_t current = ::lseek(descriptor, 0, SEEK_CUR);
    off_t end = -1;
    if (current != -1)
        end = ::lseek(descriptor, 0, SEEK_END);
    if (current == -1 || end == -1 || ::lseek(descriptor, current, SEEK_SET) == -1) {
        const int e = errno;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
                             name, errnoText(e));
    }
    *size = end;
    return nullptr;
}

// The lock covers offset 0 with length 0, the whole file however long it grows; lockf
// measures the region from the current offset, hence the move to 0 and back.
CError* CFileBase::tryLockOnce(bool* gotLock)
{
    *gotLock = false;
    int64_t position = 0;
    if (CError* error = getPosition(&position))
        return ZEL_PASS_ERROR(error);
    // At position 0 the offset is already right, so both the move and the later restore are
    // skipped.
    if (position > 0) {
        if (CError* error = setPosition(0))
            return ZEL_PASS_ERROR(error);
    }
    // F_TLOCK returns at once instead of waiting. On Linux such a lock belongs to the process: it
    // does not keep out other code in the same process, and closing any descriptor of the same
    // file there drops it.
    const int result = ::lockf(descriptor, F_TLOCK, 0);
    // Saved now because setPosition below makes another system call that may change errno.
    const int lockErrno = errno;
    if (result == 0) {
        locked = 1;
        *gotLock = true;
    } else if (lockErrno != EAGAIN && lockErrno != EACCES) {
        // Reached only for real failures. EAGAIN and EACCES mean that another process holds the
        // lock, which is reported as no error with gotLock false.
        if (position > 0) {
            if (CError* error = setPosition(position))
                return ZEL_PASS_ERROR(error);
        }
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_lock_LockError Unable to lock file '%1' (error %2).",
                             name, errnoText(lockErrno));
    }
    if (position > 0) {
        if (CError* error = setPosition(position))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CError* CFileBase::lock(bool* gotLock, int32_t timeout, uint32_t retry)
{
    *gotLock = false;
    const uint64_t start = timeout > 0 ? CMonotonicClock::nanoseconds() : 0;
    // Milliseconds to nanoseconds: 1500 gives 1,500,000,000. The clock is read only for a positive
    // timeout.
    const uint64_t limit = timeout > 0 ? uint64_t(timeout) * 1000000u : 0;
    for (;;) {
        if (CError* error = tryLockOnce(gotLock))
            return ZEL_PASS_ERROR(error);
        if (*gotLock || timeout == 0)
            return nullptr;
        // Tested after a failed attempt, so there is always at least one try, and the wait can
        // overrun by about one sleep. With timeout 100 and retry 30 the attempts come at roughly
        // 0, 30, 60, 90 and 120 ms, and the last one reports the timeout.
        if (timeout > 0 && CMonotonicClock::nanoseconds() - start >= limit)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CFileBase_lock Lock wait timeout after %1 seconds.",
                                 formatFixedPoint(timeout, 3));
        if (retry > 0)
            sleepMilliseconds(retry);
        else
            sched_yield();
    }
}

CError* CFileBase::truncate()
{
    if (!writable)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not writable.",
                             name);
    int64_t position = 0;
    if (CError* error = getPosition(&position))
        return ZEL_PASS_ERROR(error);
    // At position 100 a file of 300 bytes keeps bytes 0 to 99. A position past the end lengthens
    // the file with zero bytes instead.
    if (::ftruncate(descriptor, static_cast<off_t>(position)) != 0) {
        const int e = errno;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (error %2).",
                             name, errnoText(e));
    }
    return nullptr;
}

CError* CFileBase::inherit(CFileBase& other)
{
    if (other.descriptor < 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
    if (!other.writable)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is not writable.",
                             other.name);
    // A descriptor of our own would be lost by the hand-over (with its lock), so it is closed.
    if (CError* error = close())
        return ZEL_PASS_ERROR(error);
    // The descriptor number itself moves over, so a lock held through it stays valid and only the
    // flag has to follow. The other object gives up its descriptor before the final seek, so even
    // if that seek fails there is exactly one owner, this object.
    descriptor = other.descriptor;
    writable = 1;
    locked = other.locked;
    name.assign(other.name);
    other.descriptor = -1;
    other.locked = 0;
    other.name.assignCStr("");
    if (CError* error = setPosition(0))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CFileBase::close()
{
    // A failed open leaves the descriptor at -1 but the name set, so the name is cleared here too.
    if (descriptor < 0) {
        name.assignCStr("");
        return nullptr;
    }
    if (locked) {
        // Cleared before unlocking: if a step below fails, the descriptor is still open, and the
        // next close skips the unlock and goes on to closing it.
        locked = 0;
        // The unlock region is measured from the current offset, so it must start at 0 to match
        // the region that was locked.
        if (CError* error = setPosition(0))
            return ZEL_PASS_ERROR(error);
        if (::lockf(descriptor, F_ULOCK, 0) != 0) {
            const int e = errno;
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CFileBase_close_UnlockError Unable to unlock file '%1' (error %2).",
                                 name, errnoText(e));
        }
    }
    const int32_t fd = descriptor;
    // Given up before the system call, so a failed close is not repeated. Linux frees the number
    // even then, and a second attempt could close a file opened since by another thread.
    descriptor = -1;
    if (fd >= kFirstOwnDescriptor && ::close(fd) != 0) {
        const int e = errno;
        systemError = e;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileBase_open_CloseError Unable to close file '%1' (error %2).",
                             name, errnoText(e));
    }
    name.assignCStr("");
    return nullptr;
}

CError* CFileBase::prepareOpen(const CString& fileName)
{
    // Must come before the new name is stored, since errors from closing name the old file.
    if (CError* error = close())
        return error;
    name.assign(fileName);
    const int32_t n = name.length();
    if (name.isWide()) {
        uint32_t* chars = name.wideChars();
        for (int32_t i = 0; i < n; ++i)
            if (chars[i] == '\\')
                chars[i] = '/';
    } else {
        char* chars = name.narrowChars();
        for (int32_t i = 0; i < n; ++i)
            if (chars[i] == '\\')
                chars[i] = '/';
    }
    return nullptr;
}

int32_t CFileBase::openDescriptor(int flags)
{
    const CByteArray path = name.toUtf8();
    // The mode matters only when the flags include O_CREAT, and the process's umask still reduces
    // it.
    return keepAboveStandard(::open(reinterpret_cast<const char*>(path.getData()), flags | O_CLOEXEC, 0644));
}

int32_t CFileBase::openRegularDescriptor(int flags)
{
    const int fd = openDescriptor(flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // The check is made on the open descriptor rather than the path, so it describes the very file
    // that will be read even if the path is changed in between.
    struct stat info;
    int refusal = 0;
    if (::fstat(fd, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = EINVAL;
    // Reads of a regular file never wait; the flag goes so that nothing later sees it.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refusal = errno;
    if (refusal != 0) {
        ::close(fd);
        // Set after the close, which may itself change errno; callers read the reason from there.
        errno = refusal;
        return -1;
    }
    return fd;
}

int32_t CFileBase::createUniqueDescriptor()
{
    // mkostemp overwrites the six X characters in this buffer, so the name is read back from it
    // afterwards.
    CByteArray path = name.toUtf8();
    int fd = ::mkostemp(reinterpret_cast<char*>(path.getData()), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The same permissions as a file made by openDescriptor, not mkostemp's 0600.
    ::fchmod(fd, 0644);
    name.assignUtf8(reinterpret_cast<const char*>(path.getData()));
    return keepAboveStandard(fd);
}

int32_t CFileBase::keepAboveStandard(int fd)
{
    // The system hands out the lowest free number, so with standard input closed an open can
    // return 0. F_DUPFD_CLOEXEC picks the lowest free number from 3 up, for example 5 when 3 and 4
    // are taken.
    if (fd >= 0 && fd < kFirstOwnDescriptor) {
        // The process runs without one of its standard streams; a file of ours must not
        // take that place, where writes meant for the stream would land in it.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
        const int moveErrno = errno;
        ::close(fd);
        fd = moved;
        // The low descriptor is already closed here, so the caller has nothing left to clean up.
        if (fd < 0)
            errno = moveErrno;
    }
    return fd;
}

void CFileBase::useStandard(int32_t fd, const char* standardName)
{
    // Overwrites the descriptor without closing it, so the object must be closed beforehand, as it
    // is after prepareOpen.
    descriptor = fd;
    name.assignCStr(standardName);
}

} // namespace zel
