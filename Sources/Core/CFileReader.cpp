/*
 * Reads from a file or from standard input through the descriptor that CFileBase manages. After
 * open, the reads and skip work at the descriptor's own offset without any buffer, so each call is
 * one system call. The two read overloads differ in how they treat a short result: one fails, the
 * other reports the number of bytes.
 */
#include "Core/CFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Core/CError.h"

namespace zel {

CFileReader::~CFileReader()
{
    closeQuietly();
}

CError* CFileReader::open(const CString& fileName, bool openWritable)
{
    if (CError* error = prepareOpen(fileName))
        return ZEL_PASS_ERROR(error);
    writable = openWritable ? 1 : 0;
    locked = 0;
    // Standard input bypasses the regular-file check below, so a pipe or terminal is accepted;
    // seeking on those fails.
    if (name == "*") {
        useStandard(0, "stdin");
        return nullptr;
    }
    // A writable open creates a missing file and keeps existing content; a read-only open needs
    // the file to exist.
    descriptor = openRegularDescriptor(openWritable ? O_RDWR | O_CREAT : O_RDONLY);
    const int e = errno;
    if (descriptor < 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                             name, CString::fromInt(e));
    return nullptr;
}

CError* CFileReader::skip(int32_t count)
{
    // A negative count moves back. Moving past the end succeeds, and it is the next exact read
    // that fails.
    if (::lseek(descriptor, count, SEEK_CUR) == -1) {
        const int e = errno;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (error %3).",
                             name, CString::fromInt(count), CString::fromInt(e));
    }
    return nullptr;
}

CError* CFileReader::read(void* buffer, int32_t count)
{
    if (count < 1)
        return nullptr;
    const ssize_t got = ::read(descriptor, buffer, static_cast<size_t>(count));
    const int e = errno;
    if (got == -1)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).",
                             name, CString::fromInt(count), CString::fromInt(e));
    // With 10 bytes left, a request for 16 fails, yet those 10 are in the buffer and the position
    // has advanced by 10.
    if (got != count)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read %3 bytes).",
                             name, CString::fromInt(count), CString::fromInt64(got));
    return nullptr;
}

CError* CFileReader::read(void* buffer, uint32_t* count)
{
    if (*count < 1)
        return nullptr;
    // On success count becomes the bytes received, 0 at the end of the file; on error it keeps the
    // requested value.
    const ssize_t got = ::read(descriptor, buffer, *count);
    const int e = errno;
    if (got == -1)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).",
                             name, CString::fromInt64(*count), CString::fromInt(e));
    *count = static_cast<uint32_t>(got);
    return nullptr;
}

} // namespace zel
