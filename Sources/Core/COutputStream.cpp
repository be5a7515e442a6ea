/*
 * Turns strings, byte arrays and text into bytes for the virtual write that a subclass supplies.
 * The counted forms send a 4-byte length first and then the content, while writeText sends bare
 * UTF-8 through a small stack buffer. Nothing is kept between calls, and an error from write ends
 * the operation at once, so a failed call may leave part of its output in the stream.
 */
#include "Core/COutputStream.h"

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/Utf8Encode.h"

namespace zel {

namespace {

constexpr int32_t kStageSize = 512;
// Largest counted string CInputStream::readString accepts.
constexpr int32_t kMaxReadableStringBytes = 61440;

} // namespace

COutputStream::~COutputStream() = default;

CError* COutputStream::writeString(const CString& text)
{
    // The count goes out before the text and is in UTF-8 bytes, not characters, so the whole text
    // is encoded in memory first.
    CWriteSeqBuffer encoded;
    if (text.isWide())
        encoded.writeText(text.wideChars(), false);
    else
        encoded.writeText(text.narrowChars(), false);
    uint8_t countBytes[4];
    storeU32(countBytes, static_cast<uint32_t>(encoded.getSize()));
    if (CError* error = write(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    return encoded.writeTo(this);
}

CError* COutputStream::writeReadableString(const CString& text)
{
    CWriteSeqBuffer encoded;
    if (text.isWide())
        encoded.writeText(text.wideChars(), false);
    else
        encoded.writeText(text.narrowChars(), false);
    // The limit applies to encoded bytes: 30720 characters of two bytes each make 61440 and pass,
    // one more makes 61442 and is refused.
    if (encoded.getSize() > kMaxReadableStringBytes)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputStream_writeReadableString_StringDataTooLong String length %1 too long in writeString().",
                             CString::fromInt(encoded.getSize()));
    uint8_t countBytes[4];
    storeU32(countBytes, static_cast<uint32_t>(encoded.getSize()));
    if (CError* error = write(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    return encoded.writeTo(this);
}

CError* COutputStream::writeByteArray(const CByteArray& data)
{
    uint8_t sizeBytes[4];
    storeU32(sizeBytes, static_cast<uint32_t>(data.getSize()));
    if (CError* error = write(sizeBytes, 4))
        return ZEL_PASS_ERROR(error);
    // An empty array still reaches this call with a count of 0, so an implementation of write has
    // to accept that.
    if (CError* error = write(data.getData(), data.getSize()))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

// The staging buffer has one byte beyond its 512 for the closing 0, which may arrive when
// the 512 are full; the bytes and the pieces handed to write stay the same.
CError* COutputStream::writeText(const char* text, bool withNul)
{
    uint8_t stage[kStageSize + 1];
    int32_t used = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
        const uint8_t c = *p;
        if (c < 0x80) {
            if (used >= kStageSize) {
                if (CError* error = write(stage, used))
                    return ZEL_PASS_ERROR(error);
                used = 0;
            }
            stage[used++] = c;
        } else {
            // Codes from 0x80 to 0xFF take two bytes. At 510 used bytes the pair just fits and
            // fills the 512; at 511 the stage is sent first.
            if (used >= kStageSize - 1) {
                if (CError* error = write(stage, used))
                    return ZEL_PASS_ERROR(error);
                used = 0;
            }
            used += encodeUtf8Char(c, stage + used);
        }
    }
    // With the 0 requested, even an empty text produces one write of one byte; without it, an
    // empty text makes no call to write.
    if (withNul)
        stage[used++] = 0;
    else if (used == 0)
        return nullptr;
    return write(stage, used);
}

CError* COutputStream::writeText(const uint32_t* text, bool withNul)
{
    uint8_t stage[kStageSize + 1];
    int32_t used = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const uint32_t c = *p;
        if (c < 0x80) {
            if (used >= kStageSize) {
                if (CError* error = write(stage, used))
                    return ZEL_PASS_ERROR(error);
                used = 0;
            }
            stage[used++] = uint8_t(c);
            continue;
        }
        // Room for the longest encoding, four bytes, is required whatever the character needs: 508
        // used bytes still leave enough, 509 do not. A dropped code point adds nothing to used, so
        // a text made only of those ends like an empty one.
        if (used >= kStageSize - 3) {
            if (CError* error = write(stage, used))
                return ZEL_PASS_ERROR(error);
            used = 0;
        }
        used += encodeUtf8Char(c, stage + used);
    }
    if (withNul)
        stage[used++] = 0;
    else if (used == 0)
        return nullptr;
    return write(stage, used);
}

} // namespace zel
