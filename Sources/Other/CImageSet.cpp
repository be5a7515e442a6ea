#include "Other/CImageSet.h"

#include <string>

#include "Core/CByteOrder.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/COutputStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// The smallest entries of the body: a range with an empty name, an image with no layers.
constexpr int64_t kMinRangeBytes = 12;
constexpr int64_t kMinImageBytes = 6;
// A drawn raster's entry with an empty pixel block: indexes, the layer data and its count.
constexpr int64_t kMinDrawnScaleBytes = 6 + CImageLayerData::headerBytes + 4;

CError* formatError(int line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_CImageSet_read_InvalidBody Unsupported file or file read error.");
}

using msg::readU32;
using msg::writeU32;

} // namespace

CImageSet::~CImageSet()
{
    clear();
}

void CImageSet::clear()
{
    images.clear();
    ranges.clear();
}

CImage* CImageSet::getImage(int32_t index) const noexcept
{
    if (index < 0 || index >= images.getCount())
        return nullptr;
    if (deferredImages)
        readDeferredImages(index);
    return images[index];
}

void CImageSet::reserveSlots(int32_t count)
{
    images.reserve(count);
    while (images.getCount() < count)
        images.adopt(nullptr);
}

bool CImageSet::setImage(int32_t index, CImage* image)
{
    if (index < 0 || index > maxImageIndex) {
        delete image;
        return false;
    }
    while (images.getCount() <= index)
        images.adopt(nullptr);
    CImage*& slot = images.data()[index];
    delete slot;
    slot = image;
    return true;
}

void CImageSet::setRange(const CString& name, uint32_t first, uint32_t last)
{
    CImageRange& range = ranges.findOrInsert(name)->value;
    range.first = first;
    range.last = last;
}

int32_t CImageSet::findRange(const CString& name) const
{
    if (const auto* node = ranges.find(name))
        return int32_t(node->value.first);
    if (!name.isEmpty()) {
        const CByteArray utf8 = name.toUtf8();
        const std::string line = "Range not found <" + std::string(reinterpret_cast<const char*>(utf8.getData())) + ">";
        consolePrint(line.c_str(), true);
    }
    return 0;
}

CError* CImageSet::read(CInputStream* stream)
{
    clear();
    body.clear();
    uint32_t version = 0;
    if (CError* error = readU32(stream, version))
        return ZEL_PASS_ERROR(error);
    if (version != 1)
        return nullptr;
    if (CError* error = stream->readCompressedDataQuov(body, 0, maxBodyBytes))
        return ZEL_PASS_ERROR(error);
    if (CError* error = readBody(body, 0, maxImageIndex, true))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CImageSet::readImagesInto(CInputStream* stream, CByteArray& into, int32_t first, int32_t last)
{
    uint32_t version = 0;
    if (CError* error = readU32(stream, version))
        return ZEL_PASS_ERROR(error);
    // Unlike a whole set, a part of one in another version cannot be taken as empty.
    if (version != 1)
        return formatError(__LINE__);
    if (CError* error = stream->readCompressedDataQuov(into, 0, maxBodyBytes))
        return ZEL_PASS_ERROR(error);
    if (CError* error = readBody(into, first, last, false))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CImageSet::readBody(const CByteArray& bytes, int32_t first, int32_t last, bool withRanges)
{
    // The body lives as long as the images, so their layers keep pointers into it.
    CMemoryReaderStatic reader(bytes.getData(), bytes.getSize());
    uint32_t rangeCount = 0;
    if (CError* error = readU32(&reader, rangeCount))
        return ZEL_PASS_ERROR(error);
    if (reader.exceedsBytesLeft(int64_t(rangeCount) * kMinRangeBytes))
        return formatError(__LINE__);
    // Images read into a table others already read from never touch its ranges.
    if (!withRanges && rangeCount != 0)
        return formatError(__LINE__);
    for (uint32_t i = 0; i < rangeCount; ++i) {
        CString name;
        uint32_t first = 0;
        uint32_t last = 0;
        if (CError* error = reader.readString(name))
            return ZEL_PASS_ERROR(error);
        if (CError* error = readU32(&reader, first))
            return ZEL_PASS_ERROR(error);
        if (CError* error = readU32(&reader, last))
            return ZEL_PASS_ERROR(error);
        setRange(name, first, last);
    }
    uint32_t imageCount = 0;
    if (CError* error = readU32(&reader, imageCount))
        return ZEL_PASS_ERROR(error);
    if (reader.exceedsBytesLeft(int64_t(imageCount) * kMinImageBytes))
        return formatError(__LINE__);
    for (uint32_t i = 0; i < imageCount; ++i) {
        uint32_t index = 0;
        if (CError* error = readU32(&reader, index))
            return ZEL_PASS_ERROR(error);
        if (index < uint32_t(first) || index > uint32_t(last))
            return formatError(__LINE__);
        // Only slots reserved before are filled, so the table never moves under a reader.
        if (!withRanges && index >= uint32_t(images.getCount()))
            return formatError(__LINE__);
        CImage* image = new CImage;
        if (CError* error = image->read(&reader)) {
            delete image;
            return ZEL_PASS_ERROR(error);
        }
        setImage(int32_t(index), image);
    }
    return readDrawnScales(&reader, first, last);
}

CError* CImageSet::readDrawnScales(CInputStream* reader, int32_t first, int32_t last)
{
    // Bytes after the images that do not start with the tag are left alone, as before.
    if (reader->knownBytesLeft() < 4)
        return nullptr;
    uint32_t tag = 0;
    if (CError* error = readU32(reader, tag))
        return ZEL_PASS_ERROR(error);
    if (tag != drawnScalesTag)
        return nullptr;
    uint32_t count = 0;
    if (CError* error = readU32(reader, count))
        return ZEL_PASS_ERROR(error);
    if (reader->exceedsBytesLeft(int64_t(count) * kMinDrawnScaleBytes))
        return formatError(__LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        uint8_t layerIndex[2];
        if (CError* error = readU32(reader, index))
            return ZEL_PASS_ERROR(error);
        if (CError* error = reader->read(layerIndex, 2))
            return ZEL_PASS_ERROR(error);
        const CImage* image =
            index >= uint32_t(first) && index <= uint32_t(last) ? slotAt(int32_t(index)) : nullptr;
        CImageLayer* layer = image != nullptr ? image->getLayer(loadU16(layerIndex)) : nullptr;
        if (layer == nullptr)
            return formatError(__LINE__);
        CImageLayerData* drawn = layer->drawnScales.addNew();
        CError* error = drawn->read(reader);
        if (error != nullptr || !layer->acceptsDrawnScale(*drawn)) {
            layer->drawnScales.removeAt(layer->drawnScales.getCount() - 1);
            return error != nullptr ? ZEL_PASS_ERROR(error) : formatError(__LINE__);
        }
    }
    return nullptr;
}

CError* CImageSet::writeDrawnScales(COutputStream* buffer, bool (*keep)(const void*, int32_t),
                                    const void* context) const
{
    uint32_t count = 0;
    for (int32_t i = 0; i < images.getCount(); ++i) {
        const CImage* image = keep(context, i) ? images[i] : nullptr;
        for (int32_t k = 0; image != nullptr && k < image->getLayerCount(); ++k)
            count += uint32_t(image->getLayer(k)->drawnScales.getCount());
    }
    // A set without them is written exactly as before.
    if (count == 0)
        return nullptr;
    if (CError* error = writeU32(buffer, drawnScalesTag))
        return ZEL_PASS_ERROR(error);
    if (CError* error = writeU32(buffer, count))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < images.getCount(); ++i) {
        const CImage* image = keep(context, i) ? images[i] : nullptr;
        for (int32_t k = 0; image != nullptr && k < image->getLayerCount(); ++k)
            for (const CImageLayerData* drawn : image->getLayer(k)->drawnScales) {
                uint8_t layerIndex[2];
                storeU16(layerIndex, uint16_t(k));
                if (CError* error = writeU32(buffer, uint32_t(i)))
                    return ZEL_PASS_ERROR(error);
                if (CError* error = buffer->write(layerIndex, 2))
                    return ZEL_PASS_ERROR(error);
                if (CError* error = drawn->write(buffer))
                    return ZEL_PASS_ERROR(error);
            }
    }
    return nullptr;
}

CError* CImageSet::write(COutputStream* stream)
{
    return writeFiltered(stream, true, [](const void*, int32_t) { return true; }, nullptr);
}

CError* CImageSet::writeFiltered(COutputStream* stream, bool withRanges, bool (*keep)(const void*, int32_t),
                                 const void* context)
{
    // Refused before the first byte, so a stream never holds half a set for this reason.
    for (const CImage* image : images) {
        if (image != nullptr && image->getLayerCount() > CImage::maxLayers)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CImageSet_write_TooManyLayers An image of %1 layers cannot be stored (at most 65535).",
                                 CString::fromInt(image->getLayerCount()));
    }
    if (CError* error = writeU32(stream, 1))
        return ZEL_PASS_ERROR(error);
    CWriteSeqBuffer buffer;
    if (CError* error = writeU32(&buffer, withRanges ? uint32_t(ranges.getCount()) : 0))
        return ZEL_PASS_ERROR(error);
    for (const auto& node : ranges) {
        if (!withRanges)
            break;
        if (CError* error = buffer.writeString(node.key))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(&buffer, node.value.first))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(&buffer, node.value.last))
            return ZEL_PASS_ERROR(error);
    }
    uint32_t stored = 0;
    for (int32_t i = 0; i < images.getCount(); ++i)
        stored += images[i] != nullptr && keep(context, i);
    if (CError* error = writeU32(&buffer, stored))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < images.getCount(); ++i) {
        if (images[i] == nullptr || !keep(context, i))
            continue;
        if (CError* error = writeU32(&buffer, uint32_t(i)))
            return ZEL_PASS_ERROR(error);
        if (CError* error = images[i]->write(&buffer))
            return ZEL_PASS_ERROR(error);
    }
    if (CError* error = writeDrawnScales(&buffer, keep, context))
        return ZEL_PASS_ERROR(error);
    CByteArray data;
    buffer.copyTo(data);
    if (CError* error = stream->writeCompressedDataQuov(data, 0))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
