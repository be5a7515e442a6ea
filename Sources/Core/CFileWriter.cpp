/*
 * Writes bytes to a file through a POSIX descriptor. open, openUnique and adopt each run
 * prepareOpen first, then set writable and obtain the descriptor that write and flush use, so one
 * of them has to succeed before data is written. When a system call fails, its errno is kept in
 * systemError and returned inside a CError; null means success.
 */
#include "Core/CFileWriter.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "Core/CError.h"

namespace zel {

CFileWriter::~CFileWriter()
{
    closeQuietly();
}

CError* CFileWriter::open(const CString& fileName, bool append)
{
    if (CError* error = prepareOpen(fileName))
        return ZEL_PASS_ERROR(error);
    writable = 1;
    // Compares the member name, not the parameter, so prepareOpen has to come first. For the two
    // standard streams append is not looked at.
    if (name == "*") {
        useStandard(1, "stdout");
        return nullptr;
    }
    if (name == "*e") {
        useStandard(2, "stderr");
        return nullptr;
    }
    descriptor = openDescriptor(O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    // Copied at once, since a later library call may overwrite errno; it means something only when
    // the descriptor is negative.
    const int e = errno;
    if (descriptor < 0) {
        systemError = e;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                             name, CString(append ? "appending" : "rewriting"), CString::fromInt(e));
    }
    return nullptr;
}

CError* CFileWriter::openUnique(const CString& prefix)
{
    if (CError* error = prepareOpen(CString::concat(prefix, "XXXXXX")))
        return ZEL_PASS_ERROR(error);
    writable = 1;
    descriptor = createUniqueDescriptor();
    const int e = errno;
    if (descriptor < 0) {
        systemError = e;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                             name, CString("rewriting"), CString::fromInt(e));
    }
    return nullptr;
}

CError* CFileWriter::adopt(int32_t fd, const CString& fileName)
{
    // fd belongs to the writer from the call on, so it is closed even when the preparation fails;
    // the caller has given it up and would not close it.
    if (CError* error = prepareOpen(fileName)) {
        ::close(fd);
        return ZEL_PASS_ERROR(error);
    }
    writable = 1;
    descriptor = keepAboveStandard(fd);
    const int e = errno;
    if (descriptor < 0) {
        systemError = e;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                             name, CString("rewriting"), CString::fromInt(e));
    }
    return nullptr;
}

CError* CFileWriter::write(const void* data, int32_t count)
{
    // A write may take fewer bytes than given (a signal, a pipe, a file system near its end):
    // the rest follows until all are taken or the system refuses.
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Bytes taken so far. With count 10 and a first write that takes 4, done becomes 4 and the
    // next call offers the 6 bytes from offset 4. A count of 0 or less makes no system call and
    // succeeds.
    int32_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(descriptor, bytes + done, static_cast<size_t>(count - done));
        const int e = errno;
        if (written == -1 && e == EINTR)
            continue;
        if (written == -1) {
            // The first done bytes of this call may already be in the file; nothing takes them
            // back.
            systemError = e;
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                                 name, CString::fromInt(e));
        }
        // Nothing taken and no error: the system will not take more.
        if (written == 0) {
            // A return of 0 sets no errno, so ENOSPC is recorded as the reason.
            systemError = ENOSPC;
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written %3 bytes).",
                                 name, CString::fromInt(count), CString::fromInt(done));
        }
        done += static_cast<int32_t>(written);
    }
    return nullptr;
}

CError* CFileWriter::flush()
{
    if (::fsync(descriptor) != 0) {
        const int e = errno;
        systemError = e;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (error %2).",
                             name, CString::fromInt(e));
    }
    return nullptr;
}

} // namespace zel
