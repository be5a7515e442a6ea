#pragma once

#include <cstdint>

#include "Other/CImageSet.h"

namespace zel {

// Pre-rendered text: image c of the set is the glyph of character code c (only its first layer
// is drawn), and four vertical metrics in font units (one unit a pixel at scale 1).
//
// Stream: u32 font version (anything but 1 reads as success and changes nothing), the image
// set's stream, then the four metrics as f64. Glyph ranges may follow: the u32 tag
// glyphRangesTag and an image block table (see CImageSet), one block per range of codes, each
// read when a text first needs one of its glyphs; so a text in Latin-1 never costs the decoding
// of Greek, arrows or Cyrillic. A reader that stops after the metrics sees the font without
// them.
class CFont : public CImageSet {
public:
    static constexpr uint32_t typeId = 0x666F6E74; // 'font'
    static constexpr uint32_t glyphRangesTag = 0x67726E67; // 'grng'

    CFont() noexcept = default;
    ~CFont() override;

    uint32_t getType() override { return typeId; }
    CError* read(CInputStream* stream) override;
    CError* write(COutputStream* stream) override;

    // Distance from a line's top to the baseline.
    double ascent = 0.0;
    // From the baseline to the line's bottom; a line is ascent + descent high.
    double descent = 0.0;
    // Kept through read and write; nothing draws with it.
    double thirdMetric = 0.0;
    // Superscript is raised by half of it.
    double capitalHeight = 0.0;

protected:
    // The glyph ranges follow the metrics.
    bool blocksInBody() const noexcept override { return false; }
};

} // namespace zel
