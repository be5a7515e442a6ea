#pragma once

#include <cstdint>

#include "Core/CByteArray.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// Anti-aliased coverage masks of a filled disc, one per sub-pixel position of its centre, so a
// dot can be stamped at fractional coordinates by copying the matching mask. The masks form one
// 8-bit atlas of n x n cells of side x side bytes (n = 2^bits); cell (sx, sy) is the disc
// centred at (R + sx / n, R + sy / n).
class CBrush {
public:
    static constexpr uint32_t maxSide = 16;
    static constexpr uint32_t maxBits = 8;

    CBrush() noexcept = default;
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // The side is ceil(1 + diameter), at most 16; a larger disc is capped to a radius of 7.5.
    void build(uint32_t bits, double diameter);
    // A stream that exposes its memory lends the masks (it must outlive the brush); otherwise they
    // are copied. A side outside 1 to 16, bits above 8 or a mask byte count other than
    // 4^bits x side^2 is refused and the brush stays as it was.
    CError* read(CInputStream* stream);
    // Writes the masks in use, owned or borrowed.
    CError* write(COutputStream* stream) const;
    void clear() noexcept;

    // The atlas in use (owned or borrowed); null when empty.
    const uint8_t* getMasks() const noexcept;
    uint32_t getMaskBytes() const noexcept;
    double getCentreOffset() const noexcept { return centreOffset; }
    double getDiameter() const noexcept { return diameter; }
    uint32_t getSide() const noexcept { return side; }
    uint32_t getSubPixelBits() const noexcept { return bits; }
    // Bytes of one atlas row: 2^bits x side.
    uint32_t getAtlasStride() const noexcept { return (1u << bits) * side; }

private:
    double centreOffset = 0.0;
    CByteArray masks;
    const uint8_t* externalMasks = nullptr;
    uint32_t externalBytes = 0;
    double diameter = 0.0;
    uint32_t side = 0;
    uint32_t bits = 0;
};

// An s x s coverage mask of a disc of the diameter centred at (centreX, centreY) pixels from the
// mask's top-left corner, 40 samples per pixel row.
void renderDisc(int32_t size, uint8_t* out, int32_t stride, double diameter, double centreX, double centreY);

} // namespace zel
