#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/CByteArray.h"
#include "Other/CImageSet.h"

namespace zel {

// Pre-rendered text: image c of the set is the glyph of character code c (only its first layer
// is drawn), and four vertical metrics in font units (one unit a pixel at scale 1).
//
// Stream: u32 font version (anything but 1 reads as success and changes nothing), the image
// set's stream, then the four metrics as f64. Glyph ranges may follow: the u32 tag
// glyphRangesTag, a u32 count and, for each range in rising order, its u32 first and last code
// and, as a u32 byte count and bytes, the image-set stream of its glyphs (no named ranges, no
// code outside the range). A reader that stops after the metrics sees the font without them.
//
// A range is kept packed when the font is read and read when getImage first asks for one of its
// codes, so that a text in Latin-1 never costs the decoding of Greek, arrows or Cyrillic. That
// read may happen on any thread that lays out or draws text; getImage is safe on several at once.
// A font read from lasting memory (a stream that offers getDataPtr) keeps pointers into it.
class CFont : public CImageSet {
public:
    static constexpr uint32_t typeId = 0x666F6E74; // 'font'
    static constexpr uint32_t glyphRangesTag = 0x67726E67; // 'grng'

    CFont() noexcept = default;
    ~CFont() override;

    uint32_t getType() override { return typeId; }
    // A damaged range is an error here, but the packed glyphs are only checked when first
    // drawn: a range that does not read then is said once on the console and draws as missing
    // glyphs.
    CError* read(CInputStream* stream) override;
    // Reads every range not read yet first, so the stream holds all glyphs.
    CError* write(COutputStream* stream) override;

    // Marks codes first .. last as a range that write() stores apart (the font tool). False,
    // changing nothing, for an empty or out-of-bounds span or one not above the last range.
    bool addGlyphRange(int32_t first, int32_t last);
    int32_t getGlyphRangeCount() const noexcept { return int32_t(glyphRanges.size()); }
    // The span of range i, and whether its glyphs have been read.
    int32_t getGlyphRangeFirst(int32_t i) const noexcept { return glyphRanges[size_t(i)]->first; }
    int32_t getGlyphRangeLast(int32_t i) const noexcept { return glyphRanges[size_t(i)]->last; }
    bool isGlyphRangeRead(int32_t i) const noexcept { return glyphRanges[size_t(i)]->isRead.load(std::memory_order_acquire); }

    // Distance from a line's top to the baseline.
    double ascent = 0.0;
    // From the baseline to the line's bottom; a line is ascent + descent high.
    double descent = 0.0;
    // Kept through read and write; nothing draws with it.
    double thirdMetric = 0.0;
    // Superscript is raised by half of it.
    double capitalHeight = 0.0;

protected:
    void readDeferredImages(int32_t index) const noexcept override;

private:
    struct CGlyphRange {
        int32_t first = 0;
        int32_t last = 0;
        // The range's image-set stream until it is read: in the memory of the stream the font
        // was read from when that memory lasts (the module's data), else in `copy`.
        const uint8_t* packed = nullptr;
        int32_t packedSize = 0;
        CByteArray copy;
        // The decoded body its glyphs' layers borrow their pixels from.
        CByteArray body;
        std::atomic<bool> isRead{false};
    };

    CError* readGlyphRanges(CInputStream* stream);
    static CError* readPacked(CInputStream* stream, CGlyphRange& range);
    CError* writeGlyphRanges(COutputStream* stream);
    const CGlyphRange* findGlyphRange(int32_t index) const noexcept;
    void readRange(CGlyphRange& range) const noexcept;

    std::vector<std::unique_ptr<CGlyphRange>> glyphRanges;
    // Serialises the reads of ranges (two editors drawing one new character at once).
    mutable std::mutex rangeLock;
};

} // namespace zel
