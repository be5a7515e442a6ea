#pragma once

#include <cstdint>

namespace zel {

class CByteArray;
class CError;
class CPosStream;
class CString;

// Abstract input byte stream. Byte counts are never negative; every operation
// except getDataPtr returns null on success.
//
// A class that overrides one of the two read forms hides the other from calls
// made through the class itself; such classes bring the other back with
// `using CInputStream::read;`.
class CInputStream {
public:
    virtual ~CInputStream();

    // The stream's bytes from the current position on, when its whole content
    // lies in memory that outlives the stream; null otherwise. Does not move.
    virtual const uint8_t* getDataPtr();

    // Moves forward by count bytes; a count below 1 does nothing. The default
    // reads and drops the bytes.
    virtual CError* skip(int32_t count);

    // Reads exactly count bytes or fails.
    virtual CError* read(void* buffer, int32_t count) = 0;

    // Reads up to *count bytes and stores the number read; fewer only at the
    // end of the stream, 0 meaning the end. The default is all or failure.
    virtual CError* read(void* buffer, uint32_t* count);

    // u32 byte count, then that many bytes of UTF-8 (at most 61440).
    CError* readString(CString& text);

    // Exactly count bytes, one character each; the text ends at the first 0.
    CError* readText(uint32_t count, CString& text);

    // u32 byte count, then that many bytes. The array changes only on success.
    CError* readByteArray(CByteArray& data);

    // One zlib container with the expected identifier. Defined with the zip
    // streams (CInputZipStream). The array changes only on success.
    CError* readCompressedData(CByteArray& data, uint32_t id);

    // readCompressedData for data whose caller knows a bound: a stated size above maxSize is
    // refused before anything is allocated, and the zlib stream must end exactly at the stated
    // size (trailing inflated bytes are an error, not silently ignored).
    CError* readCompressedData(CByteArray& data, uint32_t id, int32_t maxSize);

    // A file that is one container and nothing else (a preset or bank file): readCompressedData
    // with the bound maxSize, and the stream must end where the zlib stream ends.
    CError* readCompressedFile(CByteArray& data, uint32_t id, int32_t maxSize);

    // One Quov container with the expected identifier, whose uncompressed size
    // is at most maxSize bytes (the caller knows what it reads: a preset, a
    // state, a resource); larger ones are refused before anything is
    // allocated. Defined with the Quov codec. The array changes only on success.
    CError* readCompressedDataQuov(CByteArray& data, uint32_t id, int32_t maxSize);

    // Public so that format readers can refuse a count before reserving memory for it.
    // True when this stream has a position and a size and fewer than n bytes
    // are left; false when they are enough or cannot be known.
    bool exceedsBytesLeft(int64_t n);
    // Bytes from the position to the end, or -1 when the stream cannot tell (no position or
    // size, as a pipe). A positioned stream answers without looking up what it is
    // (CPosInputStream): readers ask before every count they read.
    virtual int64_t knownBytesLeft();
    // Reads n bytes into data (sized to n). With grow, for a size read from a stream that
    // cannot tell its length, the array grows as the bytes arrive (a few MiB at first, then
    // doubling), so that a corrupt size costs memory only as far as the bytes really exist.
    CError* readInto(CByteArray& data, int32_t n, bool grow);

protected:
    // knownBytesLeft of a stream with a position and a size.
    static int64_t bytesLeftOf(CPosStream& positioned);

private:
    CError* readCompressed(CByteArray& data, uint32_t id, int32_t maxSize, bool exactEnd, bool wholeStream);
};

} // namespace zel
