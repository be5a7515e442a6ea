/*
 * Loads and saves a font as a version word, the image set, four metrics and an optional tagged
 * table of glyph ranges. Reading and writing walk the same sequence, so a change to one needs its
 * mirror in the other. Each step stops at the first error and passes it up, and whatever was read
 * before it stays in the object.
 */
#include "Other/CFont.h"

#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Other/MessageValues.h"

namespace zel {

CFont::~CFont() = default;

CError* CFont::read(CInputStream* stream)
{
    uint8_t version[4];
    if (CError* error = stream->read(version, 4))
        return ZEL_PASS_ERROR(error);
    if (loadU32(version) != 1)
        return nullptr;
    if (CError* error = CImageSet::read(stream))
        return ZEL_PASS_ERROR(error);
    uint8_t bytes[32];
    if (CError* error = stream->read(bytes, 32))
        return ZEL_PASS_ERROR(error);
    // The order of the slots in the stream; write lists the same four in the same order, or a
    // round trip would exchange their values.
    double* metrics[] = {&ascent, &descent, &thirdMetric, &capitalHeight};
    for (int i = 0; i < 4; ++i) {
        // The low word comes first: 1.0 has the bits 0x3FF0000000000000, so its slot holds 0 and
        // then 0x3FF00000.
        const uint64_t bits = uint64_t(loadU32(bytes + 8 * i)) | uint64_t(loadU32(bytes + 8 * i + 4)) << 32;
        std::memcpy(metrics[i], &bits, 8);
    }
    // A font that ends with its metrics has every glyph in its set; other bytes are not its own.
    if (stream->knownBytesLeft() < 4)
        return nullptr;
    uint32_t tag = 0;
    if (CError* error = msg::readU32(stream, tag))
        return ZEL_PASS_ERROR(error);
    // An unknown tag is not an error: its four bytes are consumed and the font keeps what it has.
    if (tag != glyphRangesTag)
        return nullptr;
    if (CError* error = readImageBlocks(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CFont::write(COutputStream* stream)
{
    uint8_t version[4];
    storeU32(version, 1);
    if (CError* error = stream->write(version, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = CImageSet::write(stream))
        return ZEL_PASS_ERROR(error);
    uint8_t bytes[32];
    const double metrics[] = {ascent, descent, thirdMetric, capitalHeight};
    for (int i = 0; i < 4; ++i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &metrics[i], 8);
        storeU32(bytes + 8 * i, uint32_t(bits));
        storeU32(bytes + 8 * i + 4, uint32_t(bits >> 32));
    }
    if (CError* error = stream->write(bytes, 32))
        return ZEL_PASS_ERROR(error);
    // A font without ranges is written exactly as one that has never heard of them.
    if (getImageBlockCount() == 0)
        return nullptr;
    if (CError* error = msg::writeU32(stream, glyphRangesTag))
        return ZEL_PASS_ERROR(error);
    if (CError* error = writeImageBlocks(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
