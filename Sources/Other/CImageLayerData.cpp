/*
 * Reads, checks and writes a layer's fixed header and its pixel block. The pixels are either
 * borrowed from the stream's memory or owned in a byte array, and the two accessors hide which.
 * Encoded rows are walked in full at load time, so that code which later decodes them can rely on
 * their offsets and run lengths. A layer changes only after its whole record has passed.
 */
#include "Other/CImageLayerData.h"

#include <cmath>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace zel {

namespace {

// The 16-bit cast brings back the sign: 0xFFFF loads as -1.
int32_t loadI16(const uint8_t* p) noexcept
{
    return int16_t(loadU16(p));
}

double loadF64(const uint8_t* p) noexcept
{
    double value = 0.0;
    std::memcpy(&value, p, 8);
    return value;
}

CError* formatError()
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CImageLayerData_read_InvalidLayer Unsupported file or file read error.");
}

} // namespace

const uint8_t* CImageLayerData::getPixelBytes() const noexcept
{
    return externalData != nullptr ? externalData : data.getData();
}

// Borrowed pixels are valid only while the stream's memory lives, and the count in front of them
// must stay there too.
int32_t CImageLayerData::getPixelByteCount() const noexcept
{
    // A borrowed block is preceded by its count in the stream's memory.
    if (externalData != nullptr)
        return int32_t(loadU32(externalData - 4));
    return data.getSize();
}

// Follows the runs of each row without decoding them and accepts the block only if every read
// stays inside it and every row covers exactly the width. An empty block passes as a layer without
// pixels.
bool CImageLayerData::checkEncodedRows(const uint8_t* bytes, int32_t count, int32_t width, int32_t height,
                                       int32_t format) noexcept
{
    if (count == 0)
        return true;
    if (width < 0 || height < 0 || (format != 1 && format != 2 && format != 4))
        return false;
    const int64_t tableEnd = 2 + 4 * int64_t(height);
    if (tableEnd > count)
        return false;
    const int64_t opaqueBytes = format == 4 ? 4 : format - 1;
    // Payload bytes by run code: transparent runs have none, codes 1 and 2 pay per pixel, and code
    // 3 pays once per run.
    const int64_t perPixel[4] = {0, format, opaqueBytes, 0};
    const int64_t perRun[4] = {0, 0, 0, opaqueBytes};
    for (int32_t r = 0; r < height; ++r) {
        // An offset of 2^31 or more turns negative here and is refused by the range check below.
        const int32_t offset = int32_t(loadU32(bytes + 2 + 4 * r));
        if (offset == 0)
            continue;
        if (offset < tableEnd || offset >= count)
            return false;
        int64_t at = offset;
        int64_t covered = 0;
        while (covered < width) {
            if (at >= count)
                return false;
            uint32_t header = bytes[at];
            if ((header & 4) != 0) {
                if (at + 1 >= count)
                    return false;
                header |= uint32_t(bytes[at + 1]) << 8;
                at += 2;
            } else {
                at += 1;
            }
            const int64_t length = header >> 3;
            const uint32_t code = header & 3;
            covered += length;
            at += length * perPixel[code] + perRun[code];
            // Ending exactly at count is allowed, as the last run of the block does. Each header
            // moves at forward, so even runs of length 0 cannot loop forever.
            if (at > count)
                return false;
        }
        // Runs may not pass the row's end: lengths 6 and 5 in a row of width 10 cover 11 and are
        // refused.
        if (covered != width)
            return false;
    }
    return true;
}

CError* CImageLayerData::read(CInputStream* stream)
{
    uint8_t header[headerBytes];
    if (CError* error = stream->read(header, headerBytes))
        return ZEL_PASS_ERROR(error);
    const double newScale = loadF64(header);
    const int32_t newWidth = loadI16(header + 8);
    const int32_t newHeight = loadI16(header + 10);
    const int32_t newFormat = loadI16(header + 32);
    const uint8_t newEncoded = header[34];
    // A zero or non-finite scale would make every scaled size and step meaningless.
    if (!(std::isfinite(newScale) && newScale > 0.0) || newWidth < 0 || newHeight < 0
        || (newFormat != 1 && newFormat != 2 && newFormat != 4))
        return formatError();

    // Taken before the count is read, so it points at the count and moves on by 4 below. Null
    // means the stream has no memory to borrow from, and the pixels are copied instead.
    const uint8_t* borrowed = stream->getDataPtr();
    CByteArray owned;
    int32_t count = 0;
    if (borrowed != nullptr) {
        uint8_t countBytes[4];
        if (CError* error = stream->read(countBytes, 4))
            return ZEL_PASS_ERROR(error);
        const uint32_t n = loadU32(countBytes);
        // A larger count would turn negative in the 32-bit sizes used from here on.
        if (n > uint32_t(INT32_MAX))
            return formatError();
        if (CError* error = stream->skip(int32_t(n)))
            return ZEL_PASS_ERROR(error);
        borrowed += 4;
        count = int32_t(n);
    } else {
        if (CError* error = stream->readByteArray(owned))
            return ZEL_PASS_ERROR(error);
        count = owned.getSize();
    }
    const uint8_t* pixels = borrowed != nullptr ? borrowed : owned.getData();
    if (newEncoded != 0) {
        if (!checkEncodedRows(pixels, count, newWidth, newHeight, newFormat))
            return formatError();
    } else if (count != 0 && int64_t(count) != int64_t(newWidth) * newHeight * newFormat) {
        return formatError();
    }

    // Nothing below can fail, so an error above leaves the layer with its former description and
    // pixels.
    scale = newScale;
    invScale = 1.0 / newScale;
    width = newWidth;
    height = newHeight;
    originX = loadI16(header + 12);
    originY = loadI16(header + 14);
    extraWidth = loadI16(header + 16);
    extraHeight = loadI16(header + 18);
    alignFlags = loadI16(header + 20);
    fillShade = loadI16(header + 22);
    advance = loadF64(header + 24);
    format = newFormat;
    isEncoded = newEncoded;
    externalData = borrowed;
    // Only one source of pixels remains: old owned bytes are dropped when borrowing, and
    // externalData is null when owning.
    if (borrowed != nullptr)
        data.clear();
    else
        data = std::move(owned);
    return nullptr;
}

// Places each field at the offset read expects: scale at 0, eight 16-bit values from 8, advance at
// 24, format at 32 and the encoding flag at 34. Borrowed and owned pixels give the same record.
CError* CImageLayerData::write(COutputStream* stream) const
{
    uint8_t header[headerBytes + 4];
    std::memcpy(header, &scale, 8);
    const int32_t shorts[8] = {width, height, originX, originY, extraWidth, extraHeight, alignFlags, fillShade};
    for (int32_t i = 0; i < 8; ++i)
        storeU16(header + 8 + 2 * i, uint16_t(shorts[i]));
    std::memcpy(header + 24, &advance, 8);
    storeU16(header + 32, uint16_t(format));
    header[34] = isEncoded;
    const int32_t count = getPixelByteCount();
    storeU32(header + headerBytes, uint32_t(count));
    if (CError* error = stream->write(header, headerBytes + 4))
        return ZEL_PASS_ERROR(error);
    if (count > 0) {
        if (CError* error = stream->write(getPixelBytes(), count))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

// Goes back to an empty raw layer of scale 1. Borrowed pixels are only forgotten, since the layer
// does not own them.
void CImageLayerData::reset()
{
    scale = 1.0;
    invScale = 1.0;
    width = 0;
    height = 0;
    originX = 0;
    originY = 0;
    extraWidth = 0;
    extraHeight = 0;
    alignFlags = 0;
    fillShade = 128;
    advance = 0.0;
    format = 1;
    isEncoded = 0;
    externalData = nullptr;
    data.clear();
}

} // namespace zel
