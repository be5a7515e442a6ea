#include "Other/CImageSet.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "Core/CByteOrder.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/COutputStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"
#include "Platform/CProcess.h"

namespace zel {

namespace {

// The smallest entries of the body: a range with an empty name, an image with no layers.
constexpr int64_t kMinRangeBytes = 12;
constexpr int64_t kMinImageBytes = 6;
// A drawn raster's entry with an empty pixel block: indexes, the layer data and its count.
constexpr int64_t kMinDrawnScaleBytes = 6 + CImageLayerData::headerBytes + 4;
// A block's entry with an empty stream: first, last and the byte count.
constexpr int64_t kMinBlockBytes = 12;
// Block slot tables of this many bytes or more are mapped on their own.
constexpr size_t kMappedSlotsBytes = 16384;
// Slots per page of a slot table, for the record of the pages an image was stored in.
constexpr int32_t kSlotsPerPage = 4096 / int32_t(sizeof(CImage*));

CError* formatError(int line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_CImageSet_read_InvalidBody Unsupported file or file read error.");
}

using msg::readU32;
using msg::writeU32;

} // namespace

struct CImageSet::CImageBlock {
    int32_t first = 0;
    int32_t last = 0;
    // The block's image-set stream until it is read: in lasting memory or in `copy`.
    const uint8_t* packed = nullptr;
    int32_t packedSize = 0;
    CByteArray copy;
    // The decoded body its images' layers borrow their pixels from.
    CByteArray body;
    std::atomic<bool> isRead{false};
};

CImageSet::CImageSet() noexcept = default;

CImageSet::~CImageSet()
{
    clear();
}

void CImageSet::clear()
{
    images.clear();
    freeBlockSlots();
    ranges.clear();
    blocks.clear();
}

void CImageSet::makeBlockSlots(int32_t first, int32_t end)
{
    const size_t bytes = sizeof(CImage*) * size_t(end - first);
    // Large tables are mapped: their pages stay unmapped (and zero) until a block is read into
    // them. Small ones are not worth a mapping of their own.
    void* slots = nullptr;
    blockSlotsMapped = bytes >= kMappedSlotsBytes;
    if (blockSlotsMapped) {
        slots = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (slots == MAP_FAILED) {
            slots = nullptr;
            blockSlotsMapped = false;
        }
    }
    if (slots == nullptr)
        slots = std::calloc(size_t(end - first), sizeof(CImage*));
    if (slots == nullptr)
        CProcess::abortWithMessage("Out of memory: an image set's slots cannot be made.");
    blockSlots = static_cast<CImage**>(slots);
    blockSlotsFirst = first;
    blockSlotsEnd = end;
    blockSlotPagesWritten.assign(size_t((end - first + kSlotsPerPage - 1) / kSlotsPerPage), false);
}

void CImageSet::moveBlockSlotsToTable()
{
    if (blockSlots == nullptr)
        return;
    images.reserve(blockSlotsEnd);
    for (int32_t i = blockSlotsFirst; i < blockSlotsEnd; ++i) {
        images.adopt(blockSlots[i - blockSlotsFirst]);
        blockSlots[i - blockSlotsFirst] = nullptr;
    }
    freeBlockSlots();
}

void CImageSet::freeBlockSlots() noexcept
{
    if (blockSlots == nullptr)
        return;
    // Only the pages an image was stored in: reading the others would map each (a zero page),
    // and the unmapping would then have to flush them from every core that ran a thread of the
    // process, where a table no block was read into goes without.
    const int32_t count = blockSlotsEnd - blockSlotsFirst;
    for (size_t page = 0; page < blockSlotPagesWritten.size(); ++page) {
        if (!blockSlotPagesWritten[page])
            continue;
        const int32_t begin = int32_t(page) * kSlotsPerPage;
        for (int32_t i = begin; i < std::min(count, begin + kSlotsPerPage); ++i)
            delete blockSlots[i];
    }
    blockSlotPagesWritten.clear();
    if (blockSlotsMapped)
        ::munmap(blockSlots, sizeof(CImage*) * size_t(blockSlotsEnd - blockSlotsFirst));
    else
        std::free(blockSlots);
    blockSlots = nullptr;
    blockSlotsFirst = 0;
    blockSlotsEnd = 0;
    blockSlotsMapped = false;
}

int32_t CImageSet::getImageBlockFirst(int32_t i) const noexcept
{
    return blocks[size_t(i)]->first;
}

int32_t CImageSet::getImageBlockLast(int32_t i) const noexcept
{
    return blocks[size_t(i)]->last;
}

bool CImageSet::isImageBlockRead(int32_t i) const noexcept
{
    return blocks[size_t(i)]->isRead.load(std::memory_order_acquire);
}

bool CImageSet::addImageBlock(int32_t first, int32_t last)
{
    if (first < 0 || last > maxImageIndex || first > last || (!blocks.empty() && first <= blocks.back()->last))
        return false;
    auto block = std::make_unique<CImageBlock>();
    block->first = first;
    block->last = last;
    block->isRead.store(true, std::memory_order_relaxed);
    blocks.push_back(std::move(block));
    return true;
}

const CImageSet::CImageBlock* CImageSet::findBlock(int32_t index) const noexcept
{
    auto after = std::upper_bound(blocks.begin(), blocks.end(), index,
                                  [](int32_t i, const std::unique_ptr<CImageBlock>& b) { return i < b->first; });
    if (after == blocks.begin())
        return nullptr;
    const CImageBlock* block = std::prev(after)->get();
    return index <= block->last ? block : nullptr;
}

void CImageSet::readBlock(const CImageBlock& constBlock) const noexcept
{
    if (constBlock.isRead.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(blockLock);
    if (constBlock.isRead.load(std::memory_order_relaxed))
        return;
    // The block's bytes and slots are the set's own content, only unpacked late: written under
    // the lock, published by isRead, and never written again.
    CImageBlock& block = const_cast<CImageBlock&>(constBlock);
    CMemoryReader reader(block.packed, block.packedSize);
    if (CError* error = const_cast<CImageSet*>(this)->readImagesInto(&reader, block.body, block.first, block.last)) {
        // Said once: the images read before the damage are drawn, the others draw as missing.
        printAndRelease(ZEL_ADD_ERROR(error, CString::emptyString,
                                      "@zelstr_CImageSet_readBlock_Damaged Images %1 to %2 of an image set cannot be read.",
                                      CString::fromInt(block.first), CString::fromInt(block.last)));
    }
    block.packed = nullptr;
    block.packedSize = 0;
    block.copy.clear();
    block.isRead.store(true, std::memory_order_release);
}

CImage* CImageSet::getImage(int32_t index) const noexcept
{
    if (index < 0 || index >= getImageCount())
        return nullptr;
    if (!blocks.empty())
        if (const CImageBlock* block = findBlock(index))
            readBlock(*block);
    return slotAt(index);
}

bool CImageSet::setImage(int32_t index, CImage* image)
{
    if (index < 0 || index > maxImageIndex) {
        delete image;
        return false;
    }
    if (index >= blockSlotsFirst && index < blockSlotsEnd) {
        // Written only by the main thread before the set is shared or under blockLock.
        blockSlotPagesWritten[size_t((index - blockSlotsFirst) / kSlotsPerPage)] = true;
        CImage*& slot = blockSlots[index - blockSlotsFirst];
        delete slot;
        slot = image;
        return true;
    }
    // The set is being built, not read: one table again.
    if (index >= blockSlotsEnd)
        moveBlockSlotsToTable();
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

CError* CImageSet::readImageBlocks(CInputStream* stream)
{
    uint32_t count = 0;
    if (CError* error = readU32(stream, count))
        return ZEL_PASS_ERROR(error);
    if (stream->exceedsBytesLeft(int64_t(count) * kMinBlockBytes))
        return formatError(__LINE__);
    // Blocks come after any read before (a font's set may hold some, its table after the metrics
    // more); a failure keeps those and drops the table read so far.
    const size_t before = blocks.size();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (CError* error = readU32(stream, first))
            return ZEL_PASS_ERROR(error);
        if (CError* error = readU32(stream, last))
            return ZEL_PASS_ERROR(error);
        bool sound = last <= uint32_t(maxImageIndex) && first <= last
                     && (blocks.empty() || int64_t(first) > int64_t(blocks.back()->last));
        // An image both in the set and in a block would be drawn from one and written from both.
        for (uint32_t k = first; sound && k <= last && k < uint32_t(getImageCount()); ++k)
            sound = slotAt(int32_t(k)) == nullptr;
        if (!sound) {
            blocks.resize(before);
            return formatError(__LINE__);
        }
        auto block = std::make_unique<CImageBlock>();
        block->first = int32_t(first);
        block->last = int32_t(last);
        if (CError* error = readPacked(stream, *block)) {
            blocks.resize(before);
            return ZEL_PASS_ERROR(error);
        }
        blocks.push_back(std::move(block));
    }
    if (!blocks.empty()) {
        // The table has its final size before any reader sees it: reading a block only fills
        // slots, so it never moves the table under a thread that draws.
        const int32_t slots = blocks.back()->last + 1;
        // A second table (a font's, after one in its set) extends the first's slots.
        moveBlockSlotsToTable();
        if (slots > images.getCount())
            makeBlockSlots(images.getCount(), slots);
    }
    return nullptr;
}

CError* CImageSet::readPacked(CInputStream* stream, CImageBlock& block)
{
    // Bytes in lasting memory are pointed to, as layers point to their pixels.
    if (const uint8_t* lasting = stream->getDataPtr()) {
        uint32_t size = 0;
        if (CError* error = readU32(stream, size))
            return ZEL_PASS_ERROR(error);
        if (size > uint32_t(INT32_MAX) || stream->exceedsBytesLeft(int64_t(size)))
            return formatError(__LINE__);
        if (CError* error = stream->skip(int32_t(size)))
            return ZEL_PASS_ERROR(error);
        block.packed = lasting + 4;
        block.packedSize = int32_t(size);
        return nullptr;
    }
    if (CError* error = stream->readByteArray(block.copy))
        return ZEL_PASS_ERROR(error);
    block.packed = block.copy.getData();
    block.packedSize = block.copy.getSize();
    return nullptr;
}

CError* CImageSet::writeImageBlocks(COutputStream* stream)
{
    if (CError* error = writeU32(stream, uint32_t(blocks.size())))
        return ZEL_PASS_ERROR(error);
    for (const auto& block : blocks) {
        readBlock(*block);
        const int32_t first = block->first;
        const int32_t last = block->last;
        auto inBlock = [first, last](int32_t i) { return i >= first && i <= last; };
        CWriteSeqBuffer part;
        if (CError* error = writeFiltered(
                &part, false, [](const void* c, int32_t i) { return (*static_cast<const decltype(inBlock)*>(c))(i); },
                &inBlock))
            return ZEL_PASS_ERROR(error);
        CByteArray bytes;
        part.copyTo(bytes);
        if (CError* error = writeU32(stream, uint32_t(first)))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(stream, uint32_t(last)))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(stream, uint32_t(bytes.getSize())))
            return ZEL_PASS_ERROR(error);
        if (CError* error = stream->write(bytes.getData(), bytes.getSize()))
            return ZEL_PASS_ERROR(error);
    }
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

CError* CImageSet::readBody(const CByteArray& bytes, int32_t first, int32_t last, bool whole)
{
    // The body lives as long as the images, so their layers keep pointers into it.
    CMemoryReaderStatic reader(bytes.getData(), bytes.getSize());
    uint32_t rangeCount = 0;
    if (CError* error = readU32(&reader, rangeCount))
        return ZEL_PASS_ERROR(error);
    if (reader.exceedsBytesLeft(int64_t(rangeCount) * kMinRangeBytes))
        return formatError(__LINE__);
    // Images read into a table others already read from never touch its ranges.
    if (!whole && rangeCount != 0)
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
        if (!whole && index >= uint32_t(getImageCount()))
            return formatError(__LINE__);
        CImage* image = new CImage;
        if (CError* error = image->read(&reader)) {
            delete image;
            return ZEL_PASS_ERROR(error);
        }
        setImage(int32_t(index), image);
    }
    return readSections(&reader, first, last, whole);
}

CError* CImageSet::readSections(CInputStream* reader, int32_t first, int32_t last, bool whole)
{
    // Bytes after the images that start with no known tag are left alone, as before.
    bool drawn = false;
    for (;;) {
        if (reader->knownBytesLeft() < 4)
            return nullptr;
        uint32_t tag = 0;
        if (CError* error = readU32(reader, tag))
            return ZEL_PASS_ERROR(error);
        if (tag == drawnScalesTag && !drawn) {
            drawn = true;
            if (CError* error = readDrawnScales(reader, first, last))
                return ZEL_PASS_ERROR(error);
        } else if (tag == imageBlocksTag && whole) {
            // The body lives as long as the set, so the blocks point into it.
            return readImageBlocks(reader);
        } else {
            return nullptr;
        }
    }
}

CError* CImageSet::readDrawnScales(CInputStream* reader, int32_t first, int32_t last)
{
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
    for (int32_t i = 0; i < getImageCount(); ++i) {
        const CImage* image = keep(context, i) ? slotAt(i) : nullptr;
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
    for (int32_t i = 0; i < getImageCount(); ++i) {
        const CImage* image = keep(context, i) ? slotAt(i) : nullptr;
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
    return writeFiltered(
        stream, true, [](const void* set, int32_t i) { return static_cast<const CImageSet*>(set)->findBlock(i) == nullptr; },
        this);
}

CError* CImageSet::writeFiltered(COutputStream* stream, bool whole, bool (*keep)(const void*, int32_t), const void* context)
{
    // Refused before the first byte, so a stream never holds half a set for this reason.
    for (int32_t i = 0; i < getImageCount(); ++i) {
        const CImage* image = slotAt(i);
        if (image != nullptr && image->getLayerCount() > CImage::maxLayers)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CImageSet_write_TooManyLayers An image of %1 layers cannot be stored (at most 65535).",
                                 CString::fromInt(image->getLayerCount()));
    }
    if (CError* error = writeU32(stream, 1))
        return ZEL_PASS_ERROR(error);
    CWriteSeqBuffer buffer;
    if (CError* error = writeU32(&buffer, whole ? uint32_t(ranges.getCount()) : 0))
        return ZEL_PASS_ERROR(error);
    for (const auto& node : ranges) {
        if (!whole)
            break;
        if (CError* error = buffer.writeString(node.key))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(&buffer, node.value.first))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(&buffer, node.value.last))
            return ZEL_PASS_ERROR(error);
    }
    uint32_t stored = 0;
    for (int32_t i = 0; i < getImageCount(); ++i)
        stored += slotAt(i) != nullptr && keep(context, i);
    if (CError* error = writeU32(&buffer, stored))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < getImageCount(); ++i) {
        if (slotAt(i) == nullptr || !keep(context, i))
            continue;
        if (CError* error = writeU32(&buffer, uint32_t(i)))
            return ZEL_PASS_ERROR(error);
        if (CError* error = slotAt(i)->write(&buffer))
            return ZEL_PASS_ERROR(error);
    }
    if (CError* error = writeDrawnScales(&buffer, keep, context))
        return ZEL_PASS_ERROR(error);
    // A set without blocks is written exactly as before.
    if (whole && !blocks.empty() && blocksInBody()) {
        if (CError* error = writeU32(&buffer, imageBlocksTag))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeImageBlocks(&buffer))
            return ZEL_PASS_ERROR(error);
    }
    CByteArray data;
    buffer.copyTo(data);
    if (CError* error = stream->writeCompressedDataQuov(data, 0))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
