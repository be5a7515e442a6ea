/*
 * Keeps the layers of one picture and moves them to and from a stream as a 16-bit count followed
 * by the records. The image owns its layers through the pointer array, and reading replaces
 * whatever was there. Each layer reads and writes its own record; this code only guards the count
 * and the order.
 */
#include "Other/CImage.h"

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace zel {

namespace {

// The smallest layer record: its colour slot, the fixed layer data and the pixel block's count.
constexpr int64_t kMinLayerRecordBytes = 2 + CImageLayerData::headerBytes + 4;

} // namespace

CImage::~CImage()
{
    clear();
}

void CImage::clear()
{
    layers.clear();
}

// An index outside the array, negative ones included, gives null, so callers can probe without
// asking for the count.
CImageLayer* CImage::getLayer(int32_t index) const noexcept
{
    return index >= 0 && index < layers.getCount() ? layers[index] : nullptr;
}

CImageLayer* CImage::addLayer()
{
    return layers.addNew();
}

CError* CImage::read(CInputStream* stream)
{
    clear();
    uint8_t count[2];
    if (CError* error = stream->read(count, 2))
        return ZEL_PASS_ERROR(error);
    const int32_t n = loadU16(count);
    // The product is formed in 64 bits, and n is at most 65535, so it cannot overflow.
    if (stream->exceedsBytesLeft(n * kMinLayerRecordBytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CImage_read_InvalidLayerCount Unsupported file or file read error.");
    for (int32_t i = 0; i < n; ++i) {
        // The layer joins the array before it is read, so the image already owns it if the read
        // fails.
        CImageLayer* layer = layers.addNew();
        if (CError* error = layer->read(stream))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CError* CImage::write(COutputStream* stream) const
{
    const int32_t n = layers.getCount();
    // Without this check the cast below would wrap: 65536 layers would be stored as a count of 0.
    if (n > maxLayers)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CImage_write_TooManyLayers An image of %1 layers cannot be stored (at most 65535).",
                             CString::fromInt(n));
    uint8_t count[2];
    storeU16(count, uint16_t(n));
    if (CError* error = stream->write(count, 2))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < n; ++i) {
        if (CError* error = layers[i]->write(stream))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

} // namespace zel
