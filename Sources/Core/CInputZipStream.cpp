/*
 * Inflates zlib data pulled piece by piece from another input stream, and reads the checked
 * container that wraps such data. open fills the input buffer and starts the inflater; read and
 * expectEnd then run inflate on the shared zip record, calling fillInput whenever its input is
 * used up. The source pointer doubles as the open flag, and streamEnded keeps inflate from being
 * called past the end. readCompressed checks a 12-byte header, then drives a temporary inflater
 * over the stream it was called on and hands the result over only if every step succeeded.
 */
#include "Core/CInputZipStream.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace zel {

namespace {

// Deflate cannot expand by more than 1032 to 1 (a 258-byte match in one bit, plus block
// overhead), so a claimed size above this bound can never be produced by the bytes left.
constexpr int64_t kMaxInflateRatio = 1032;

// Updated by inflaters on any thread. Relaxed order is enough because only the sum matters and no
// other data is published through it.
std::atomic<int64_t> inflatedTotal{0};

// Whether the stream goes on; one that cannot tell its length is tried with a read of a byte.
bool hasMoreBytes(CInputStream& stream)
{
    const int64_t left = stream.knownBytesLeft();
    if (left >= 0)
        return left > 0;
    uint8_t byte = 0;
    uint32_t n = 1;
    if (CError* error = stream.read(&byte, &n)) {
        // A failed read does not prove the end, so it counts as more bytes and a whole-stream
        // check refuses the data.
        releaseError(error);
        return true;
    }
    return n > 0;
}

} // namespace

CInputZipStream::CInputZipStream()
{
    inputBuffer.setSize(bufferSize);
}

CInputZipStream::~CInputZipStream()
{
    if (CError* error = close()) {
        printErrors(error);
        releaseError(error);
    }
}

// Replaces next_in and avail_in, so it may run only when the inflater has used all earlier input,
// else the unused bytes would be lost. At the end of the source it succeeds with avail_in 0, which
// the callers turn into the end-of-file error.
CError* CInputZipStream::fillInput()
{
    uint32_t n = static_cast<uint32_t>(inputBuffer.getSize());
    if (CError* error = source->read(inputBuffer.getData(), &n))
        return ZEL_PASS_ERROR(error);
    // A source that claims more than it was given would make zlib read past the buffer.
    if (n > static_cast<uint32_t>(inputBuffer.getSize()))
        n = static_cast<uint32_t>(inputBuffer.getSize());
    zip.next_in = inputBuffer.getData();
    zip.avail_in = n;
    return nullptr;
}

CError* CInputZipStream::open(CInputStream* newSource)
{
    if (CError* error = close())
        return ZEL_PASS_ERROR(error);
    source = newSource;
    streamEnded = false;
    prepareRecord();
    // Filled before the inflater starts, because zlib wants next_in and avail_in set when
    // inflateInit is called. An empty source still opens; the first read of a byte then fails.
    if (CError* error = fillInput()) {
        // The inflater was never started: the stream counts as closed.
        source = nullptr;
        return ZEL_PASS_ERROR(error);
    }
    const int result = inflateInit_(&zip, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (result != Z_OK) {
        // Marks the stream closed, so that close does not call inflateEnd on an inflater that
        // never started.
        source = nullptr;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).",
                             CString::fromInt(result), zlibMessage(zip));
    }
    return nullptr;
}

int64_t CInputZipStream::getInflatedTotal() noexcept
{
    return inflatedTotal.load(std::memory_order_relaxed);
}

CError* CInputZipStream::read(void* buffer, int32_t count)
{
    if (source == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputZipStream_read_NoStream Input stream not specified.");
    if (count < 1)
        return nullptr;
    zip.next_out = static_cast<Bytef*>(buffer);
    zip.avail_out = static_cast<uInt>(count);
    for (;;) {
        // Tested before streamEnded: a read that takes exactly the last bytes succeeds even when
        // the same inflate call reported the end, and only the next read fails.
        if (zip.avail_out == 0)
            return nullptr;
        // zlib would report the end again without producing anything.
        if (streamEnded)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CInputZipStream_read_EOF Premature end of file.");
        if (zip.avail_in == 0) {
            if (CError* error = fillInput())
                return ZEL_PASS_ERROR(error);
            if (zip.avail_in == 0)
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CInputZipStream_read_EOF Premature end of file.");
        }
        const uInt wanted = zip.avail_out;
        const int result = inflate(&zip, Z_SYNC_FLUSH);
        // Counted before the result is examined, so bytes delivered ahead of an error are
        // included. With 100 wanted and 30 still free afterwards, 70 are added.
        inflatedTotal.fetch_add(int64_t(wanted - zip.avail_out), std::memory_order_relaxed);
        if (result == Z_STREAM_END)
            streamEnded = true;
        else if (result != Z_OK)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).",
                                 CString::fromInt(result), zlibMessage(zip));
    }
}

CError* CInputZipStream::expectEnd()
{
    if (source == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputZipStream_read_NoStream Input stream not specified.");
    // After the last wanted byte, inflate may still have the end-of-block code and the check word
    // to process. One spare byte of output lets it go on, and shows whether more data comes
    // instead.
    uint8_t extra = 0;
    zip.next_out = &extra;
    zip.avail_out = 1;
    while (!streamEnded) {
        if (zip.avail_in == 0) {
            if (CError* error = fillInput())
                return ZEL_PASS_ERROR(error);
            if (zip.avail_in == 0)
                return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                     "@zelstr_CInputZipStream_read_EOF Premature end of file.");
        }
        const int result = inflate(&zip, Z_SYNC_FLUSH);
        inflatedTotal.fetch_add(zip.avail_out == 0 ? 1 : 0, std::memory_order_relaxed);
        // Tested before the result, since a surplus byte can arrive in the same call that returns
        // Z_STREAM_END.
        if (zip.avail_out == 0)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CInputZipStream_expectEnd_TrailingData Unsupported file or file read error.");
        if (result == Z_STREAM_END)
            streamEnded = true;
        else if (result != Z_OK)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).",
                                 CString::fromInt(result), zlibMessage(zip));
    }
    return nullptr;
}

CError* CInputZipStream::close()
{
    if (source == nullptr)
        return nullptr;
    // Cleared before inflateEnd, so the stream counts as closed even if that fails, and a second
    // close does nothing.
    source = nullptr;
    streamEnded = false;
    const int result = inflateEnd(&zip);
    // This also makes getUnusedInput return 0, so leftover input has to be asked for before
    // closing.
    zip.next_in = nullptr;
    zip.avail_in = 0;
    if (result != Z_OK)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).",
                             CString::fromInt(result), zlibMessage(zip));
    return nullptr;
}

CError* CInputStream::readCompressedData(CByteArray& data, uint32_t id)
{
    // INT32_MAX adds no limit beyond the signed count check, and neither the end of the zlib
    // stream nor that of the source is checked.
    return readCompressed(data, id, INT32_MAX, false, false);
}

CError* CInputStream::readCompressedData(CByteArray& data, uint32_t id, int32_t maxSize)
{
    return readCompressed(data, id, maxSize, true, false);
}

CError* CInputStream::readCompressedFile(CByteArray& data, uint32_t id, int32_t maxSize)
{
    return readCompressed(data, id, maxSize, true, true);
}

CError* CInputStream::readCompressed(CByteArray& data, uint32_t id, int32_t maxSize, bool exactEnd, bool wholeStream)
{
    // Layout: identifier in bytes 0 to 3, inflated size in 4 to 7, check value in 8 to 11. The
    // identifier is read alone, so a mismatch consumes only 4 bytes.
    uint8_t header[12];
    if (CError* error = read(header, 4))
        return ZEL_PASS_ERROR(error);
    const uint32_t storedId = loadU32(header);
    if (storedId != id)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading compressed data (expected %1, read %2).",
                             CString::fromInt(static_cast<int32_t>(id)),
                             CString::fromInt(static_cast<int32_t>(storedId)));
    if (CError* error = read(header + 4, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = read(header + 8, 4))
        return ZEL_PASS_ERROR(error);
    // The claimed inflated size. The test below rounds up the input it needs: 1032 bytes need 1
    // byte left, 1033 need (1033 + 1031) / 1032 = 2. A negative maxSize sets no bound.
    const uint32_t size = loadU32(header + 4);
    const uint32_t storedCheck = loadU32(header + 8);
    // Covers only the four size bytes; the inflated data is covered by the zlib stream's own check
    // word. Size bytes 5, 0, 0, 0 give the sums 6 and 24, hence 24 * 65536 + 6 = 1572870.
    const uint32_t check = static_cast<uint32_t>(adler32(1, header + 4, 4));
    if (check != storedCheck)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading compressed data (expected %1, read %2).",
                             CString::fromInt(static_cast<int32_t>(storedCheck)),
                             CString::fromInt(static_cast<int32_t>(check)));
    // Refused before the array is sized: a size that a signed count cannot hold, or that the
    // bytes left could not inflate to, must not allocate gigabytes.
    if (size > static_cast<uint32_t>(INT32_MAX) || (maxSize >= 0 && size > static_cast<uint32_t>(maxSize))
        || (size > 0 && exceedsBytesLeft((int64_t(size) + kMaxInflateRatio - 1) / kMaxInflateRatio)))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedData_InvalidSize Unsupported file or file read error.");
    // Inflated aside, so that a corrupt or cut stream leaves the caller's array as it was. A
    // bounded read grows the array as the bytes really inflate: a stated size within the bound
    // costs memory only as far as the stream delivers it.
    CByteArray inflated;
    CInputZipStream* zip = new CInputZipStream();
    CError* error = zip->open(this);
    // Each branch condition does the next step, reached only if those before it succeeded; the
    // first failure skips the rest.
    if (error != nullptr) {
        error = ZEL_PASS_ERROR(error);
    } else if ((error = zip->readInto(inflated, static_cast<int32_t>(size), exactEnd || knownBytesLeft() < 0)) != nullptr) {
        error = ZEL_PASS_ERROR(error);
    } else if (exactEnd && (error = zip->expectEnd()) != nullptr) {
        error = ZEL_PASS_ERROR(error);
    } else if (wholeStream && (zip->getUnusedInput() > 0 || hasMoreBytes(*this))) {
        // Bytes after the zlib stream can be in two places: already in the inflater's buffer, or
        // still unread in this stream. Both must be empty.
        error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                              "@zelstr_CInputStream_readCompressedData_TrailingData Unsupported file or file read error.");
    } else if ((error = zip->close()) != nullptr) {
        error = ZEL_PASS_ERROR(error);
    }
    // After a failed step the inflater may still be open; its destructor then closes it, and the
    // first error stays the one returned.
    delete zip;
    if (error == nullptr)
        data = std::move(inflated);
    return error;
}

} // namespace zel
