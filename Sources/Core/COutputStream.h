#pragma once

#include <cstdint>

namespace zel {

class CByteArray;
class CError;
class CString;

// Abstract output byte stream. Every operation returns null on success.
class COutputStream {
public:
    virtual ~COutputStream();

    // Writes all count bytes or fails.
    virtual CError* write(const void* data, int32_t count) = 0;

    // Writes text of one byte per character (code points 0 to 255, ended by a
    // 0 byte) as UTF-8, followed by one 0 byte when withNul is set.
    virtual CError* writeText(const char* text, bool withNul);

    // Writes text of 32-bit code points (ended by a 0) as UTF-8; surrogates
    // and values above 0x10FFFF are dropped.
    virtual CError* writeText(const uint32_t* text, bool withNul);

    // u32 byte count, then the UTF-8 bytes without a terminator.
    CError* writeString(const CString& text);

    // writeString for stored formats: a text of more UTF-8 bytes than readString accepts
    // (61440) is refused before anything is written, so nothing is saved that cannot be loaded.
    CError* writeReadableString(const CString& text);

    // u32 size, then the bytes.
    CError* writeByteArray(const CByteArray& data);

    // One zlib container of data under the identifier. Defined with the zip
    // streams (COutputZipStream).
    CError* writeCompressedData(const CByteArray& data, uint32_t id);

    // One Quov container of data under the identifier. Defined with the Quov
    // codec.
    CError* writeCompressedDataQuov(const CByteArray& data, uint32_t id);
};

} // namespace zel
