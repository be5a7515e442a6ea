#include "Other/CFont.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// A range entry with an empty stream: first, last and the byte count.
constexpr int64_t kMinRangeEntryBytes = 12;

using msg::readU32;
using msg::writeU32;

CError* rangeError(int line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_CFont_read_InvalidGlyphRange Unsupported file or file read error.");
}

} // namespace

CFont::~CFont() = default;

CError* CFont::read(CInputStream* stream)
{
    uint8_t version[4];
    if (CError* error = stream->read(version, 4))
        return ZEL_PASS_ERROR(error);
    if (loadU32(version) != 1)
        return nullptr;
    deferredImages = false;
    glyphRanges.clear();
    if (CError* error = CImageSet::read(stream))
        return ZEL_PASS_ERROR(error);
    uint8_t bytes[32];
    if (CError* error = stream->read(bytes, 32))
        return ZEL_PASS_ERROR(error);
    double* metrics[] = {&ascent, &descent, &thirdMetric, &capitalHeight};
    for (int i = 0; i < 4; ++i) {
        const uint64_t bits = uint64_t(loadU32(bytes + 8 * i)) | uint64_t(loadU32(bytes + 8 * i + 4)) << 32;
        std::memcpy(metrics[i], &bits, 8);
    }
    if (CError* error = readGlyphRanges(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CFont::readGlyphRanges(CInputStream* stream)
{
    // A font that ends with its metrics has every glyph in its set.
    if (stream->knownBytesLeft() < 4)
        return nullptr;
    uint32_t tag = 0;
    if (CError* error = readU32(stream, tag))
        return ZEL_PASS_ERROR(error);
    if (tag != glyphRangesTag)
        return nullptr;
    uint32_t count = 0;
    if (CError* error = readU32(stream, count))
        return ZEL_PASS_ERROR(error);
    if (stream->exceedsBytesLeft(int64_t(count) * kMinRangeEntryBytes))
        return rangeError(__LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (CError* error = readU32(stream, first))
            return ZEL_PASS_ERROR(error);
        if (CError* error = readU32(stream, last))
            return ZEL_PASS_ERROR(error);
        if (last > uint32_t(maxImageIndex) || first > last
            || (!glyphRanges.empty() && int64_t(first) <= int64_t(glyphRanges.back()->last)))
            return rangeError(__LINE__);
        // A glyph in the set and in a range would be drawn from one and written from both.
        for (uint32_t code = first; code <= last && code < uint32_t(getImageCount()); ++code)
            if (slotAt(int32_t(code)) != nullptr)
                return rangeError(__LINE__);
        auto range = std::make_unique<CGlyphRange>();
        range->first = int32_t(first);
        range->last = int32_t(last);
        if (CError* error = readPacked(stream, *range))
            return ZEL_PASS_ERROR(error);
        glyphRanges.push_back(std::move(range));
    }
    if (!glyphRanges.empty()) {
        // The table has its final size before any reader sees it: reading a range only fills
        // slots, so it never moves the table under a thread that draws.
        reserveSlots(glyphRanges.back()->last + 1);
        deferredImages = true;
    }
    return nullptr;
}

CError* CFont::readPacked(CInputStream* stream, CGlyphRange& range)
{
    // Bytes in lasting memory are pointed to, as layers point to their pixels.
    if (const uint8_t* lasting = stream->getDataPtr()) {
        uint32_t size = 0;
        if (CError* error = readU32(stream, size))
            return ZEL_PASS_ERROR(error);
        if (size > uint32_t(INT32_MAX) || stream->exceedsBytesLeft(int64_t(size)))
            return rangeError(__LINE__);
        if (CError* error = stream->skip(int32_t(size)))
            return ZEL_PASS_ERROR(error);
        range.packed = lasting + 4;
        range.packedSize = int32_t(size);
        return nullptr;
    }
    if (CError* error = stream->readByteArray(range.copy))
        return ZEL_PASS_ERROR(error);
    range.packed = range.copy.getData();
    range.packedSize = range.copy.getSize();
    return nullptr;
}

const CFont::CGlyphRange* CFont::findGlyphRange(int32_t index) const noexcept
{
    auto after = std::upper_bound(glyphRanges.begin(), glyphRanges.end(), index,
                                  [](int32_t i, const std::unique_ptr<CGlyphRange>& r) { return i < r->first; });
    if (after == glyphRanges.begin())
        return nullptr;
    const CGlyphRange* range = std::prev(after)->get();
    return index <= range->last ? range : nullptr;
}

void CFont::readDeferredImages(int32_t index) const noexcept
{
    const CGlyphRange* range = findGlyphRange(index);
    if (range == nullptr || range->isRead.load(std::memory_order_acquire))
        return;
    // The range's bytes and slots are the font's own content, only unpacked late: they are
    // written under the lock and published by isRead.
    readRange(const_cast<CGlyphRange&>(*range));
}

void CFont::readRange(CGlyphRange& range) const noexcept
{
    std::lock_guard<std::mutex> guard(rangeLock);
    if (range.isRead.load(std::memory_order_relaxed))
        return;
    CMemoryReader reader(range.packed, range.packedSize);
    if (CError* error = const_cast<CFont*>(this)->readImagesInto(&reader, range.body, range.first, range.last)) {
        // Said once: the glyphs read before the damage are drawn, the others draw as missing.
        printAndRelease(ZEL_ADD_ERROR(error, CString::emptyString,
                                      "@zelstr_CFont_readRange_Damaged Glyphs %1 to %2 of a font cannot be read.",
                                      CString::fromInt(range.first), CString::fromInt(range.last)));
    }
    range.packed = nullptr;
    range.packedSize = 0;
    range.copy.clear();
    range.isRead.store(true, std::memory_order_release);
}

bool CFont::addGlyphRange(int32_t first, int32_t last)
{
    if (first < 0 || last > maxImageIndex || first > last || (!glyphRanges.empty() && first <= glyphRanges.back()->last))
        return false;
    auto range = std::make_unique<CGlyphRange>();
    range->first = first;
    range->last = last;
    range->isRead.store(true, std::memory_order_relaxed);
    glyphRanges.push_back(std::move(range));
    return true;
}

CError* CFont::write(COutputStream* stream)
{
    for (const auto& range : glyphRanges)
        readDeferredImages(range->first);
    uint8_t version[4];
    storeU32(version, 1);
    if (CError* error = stream->write(version, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = writeImages(stream, true, [this](int32_t i) { return findGlyphRange(i) == nullptr; }))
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
    if (CError* error = writeGlyphRanges(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CFont::writeGlyphRanges(COutputStream* stream)
{
    // A font without ranges is written exactly as one that has never heard of them.
    if (glyphRanges.empty())
        return nullptr;
    if (CError* error = writeU32(stream, glyphRangesTag))
        return ZEL_PASS_ERROR(error);
    if (CError* error = writeU32(stream, uint32_t(glyphRanges.size())))
        return ZEL_PASS_ERROR(error);
    for (const auto& range : glyphRanges) {
        const int32_t first = range->first;
        const int32_t last = range->last;
        CWriteSeqBuffer part;
        if (CError* error = writeImages(&part, false, [first, last](int32_t i) { return i >= first && i <= last; }))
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

} // namespace zel
