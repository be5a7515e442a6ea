#pragma once

#include <cstdint>

#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace zel {

// An open file descriptor with its name: position, size, an advisory
// whole-file lock between processes, truncation, hand-over and closing.
// The standard descriptors 0 to 2 are never closed by these classes.
class CFileBase : public virtual CPosStream {
public:
    CFileBase() noexcept = default;
    ~CFileBase() override;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;

    CError* getPosition(int64_t* position) override;
    // Positions past the end are allowed.
    CError* setPosition(int64_t position) override;
    // Leaves the position where it was.
    CError* getSize(int64_t* size) override;

    // Tries to take the whole-file lock. timeout in milliseconds: 0 one
    // attempt, negative no limit; retry is the sleep in milliseconds between
    // attempts (0 only yields). Without error, locked tells the outcome.
    CError* lock(bool* locked, int32_t timeout, uint32_t retry);

    // Cuts the file at the current position; the file must be writable.
    CError* truncate();

    // Takes over the other's open, writable descriptor, name and lock; this
    // object must be closed. The other is left closed.
    CError* inherit(CFileBase& other);

    // Releases the lock if held and closes the descriptor.
    CError* close();

    int32_t getDescriptor() const noexcept { return descriptor; }
    const CString& getName() const noexcept { return name; }
    bool isOpen() const noexcept { return descriptor >= 0; }
    bool isWritable() const noexcept { return writable != 0; }
    bool isLocked() const noexcept { return locked != 0; }
    // The system's error number of the last open, write, flush or close that failed (0 while
    // none has), so that a caller can tell the user why in words of its own.
    int32_t getSystemError() const noexcept { return systemError; }

protected:
    // Steps shared by both opens: close (its error is returned as it is),
    // then take the name with every "\" turned into "/".
    CError* prepareOpen(const CString& fileName);
    // Opens the name with the flags (plus close-on-exec) and keeps the
    // descriptor above the standard ones; -1 with errno set on failure.
    int32_t openDescriptor(int flags);
    // The same for a file that is read: the open never waits (a named pipe without a writer
    // would block it for ever) and anything but a regular file is refused, -1 with errno
    // EISDIR for a folder and EINVAL for any other kind.
    int32_t openRegularDescriptor(int flags);
    // Creates and opens a new file from the name, whose last six characters are "XXXXXX"
    // (mkostemp), and makes the name the created file's; -1 with errno set on failure.
    int32_t createUniqueDescriptor();
    // Keeps a descriptor of ours above the standard ones (moved up, the low one closed); -1
    // with errno set on failure.
    static int32_t keepAboveStandard(int fd);
    // Selects a standard stream; the name becomes narrow.
    void useStandard(int32_t fd, const char* standardName);
    // Prints and drops an error of the closing destructor.
    void closeQuietly() noexcept;

    int32_t descriptor = -1;
    CString name;
    uint8_t writable = 0;
    uint8_t locked = 0;
    int32_t systemError = 0;

private:
    CError* tryLockOnce(bool* locked);
};

} // namespace zel
