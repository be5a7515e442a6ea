#pragma once

#include <cstdint>

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// One hue in 256 shades plus an opacity. Entry 255 of the shade table is the base colour, lower
// entries the same hue at lower L* lightness; drawing code picks an entry by index, so bevels and
// pressed states need no colour arithmetic while drawing. Entries are red, green, blue, 255,
// which read as a little-endian u32 is the raster's pixel.
class CColor {
public:
    static constexpr int32_t shadeCount = 256;
    // Opacity f64, then the red, green and blue bytes of every entry.
    static constexpr int32_t streamBytes = 8 + 3 * shadeCount;

    CColor() noexcept = default;
    ~CColor();
    CColor(const CColor&) = delete;
    CColor& operator=(const CColor&) = delete;

    // Fills the table from the base colour through L*a*b*: L* falls along a power curve whose
    // exponent is (2 - 2 contrast)^2, a* and b* stay. The offset is added to L* (palette
    // brightness). Raises the change counter.
    void buildShadeTable(int32_t red, int32_t green, int32_t blue, double contrast, double opacity,
                         double lightnessOffset);
    // Entry i is i/255 of the base colour; opacity 1. Raises the change counter.
    void buildLinearShadeTable(int32_t red, int32_t green, int32_t blue);
    // A pointer colour from r, g, b (each 0..1): entry s is the colour times s/255 in HSV, its
    // saturation raised in the dark entries and its value in the bright ones (from entry 193
    // up); opacity 1. Raises the change counter.
    void buildFromRGB(double red, double green, double blue);

    // sRGB components 0..255 to CIE L*a*b* (D65).
    static void srgbToLab(double red, double green, double blue, double& l, double& a, double& b) noexcept;
    // CIE L*a*b* to sRGB scaled to 0..255, neither clamped nor rounded.
    static void labToSrgb(double l, double a, double b, double& red, double& green, double& blue) noexcept;
    // Sets rgb (each 0..1) to the fully saturated colour of hue 0..1 (clamped); 0 and 1 are red.
    static void setHue(double (&rgb)[3], double hue) noexcept;

    // Every entry (grey, grey, grey, 255), for a colour that must be drawable before it is built;
    // leaves the change counter alone.
    void fillUniform(uint8_t grey);

    // The 776-byte stream form. A read changes nothing unless all of it was read and the
    // opacity is a number from 0 to 1; it leaves the change counter alone.
    CError* read(CInputStream* stream);
    // The table must exist.
    CError* write(COutputStream* stream) const;

    double getOpacity() const noexcept { return opacity; }
    void setOpacity(double value) noexcept { opacity = value; }
    // 256 entries of red, green, blue, alpha; null until built or read.
    const uint8_t* getShadeTable() const noexcept { return shadeTable; }
    uint32_t getChangeCounter() const noexcept { return changeCounter; }

    // Entry `shade` as a pixel (red | green << 8 | blue << 16 | 255 << 24); white when the index
    // is above 255 or there is no table.
    uint32_t getShadePixel(uint32_t shade) const noexcept;

private:
    void allocTable();

    double opacity = 1.0;
    uint8_t* shadeTable = nullptr; // one 1024-byte pool block
    uint32_t changeCounter = 0;
};

} // namespace zel
