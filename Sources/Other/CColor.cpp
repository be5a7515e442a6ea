/*
 * Turns a base colour into a table of 256 ready-to-draw shades and moves that table to and from
 * streams. The three builders differ in the curve they follow: a power curve on L*a*b* lightness,
 * a plain linear ramp, or an HSV ramp with boosted saturation and value. They raise the change
 * counter, while a read or a uniform fill does not. All of them share one lazily allocated block,
 * which is reused until the destructor frees it.
 */
#include "Other/CColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"

namespace zel {

namespace {

// 1 / 255, which maps a byte or a shade index to 0..1.
constexpr double kInv255 = 0.00392156862745098;

// D65 2-degree white point.
constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;

double srgbToLinear(double c) noexcept
{
    // Undoes the sRGB transfer curve, whose darkest part is a straight line instead of a power.
    const double v = c / 255.0;
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

double labF(double t) noexcept
{
    // The cube root gets too steep near zero, so small ratios use a line. For black, t = 0 gives
    // 16 / 116, which makes L* exactly 0.
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

double labG(double f) noexcept
{
    const double cube = f * f * f;
    // Inverse of labF. The test is on the cube because that is the ratio labF compared with the
    // same threshold.
    return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}

double linearToSrgb(double c) noexcept
{
    // Negative input, which out-of-range L*a*b* colours produce, takes the linear branch, so the
    // power never sees a negative base.
    return (c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c) * 255.0;
}

// A converted component to a byte: NaN and negatives give 0, values above 255 give 255.
uint8_t toShadeByte(double value) noexcept
{
    double v = value * kInv255;
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v >= 0.0))
        v = 0.0;
    else if (v > 1.0)
        v = 1.0;
    return uint8_t(std::round(v * 255.0));
}

} // namespace

CColor::~CColor()
{
    if (shadeTable != nullptr)
        freePoolBlock(shadeTable);
}

void CColor::allocTable()
{
    // The block is reused on a rebuild, so a pointer from getShadeTable stays valid but its
    // contents change. A new block is not filled here; callers must write all 256 entries.
    if (shadeTable == nullptr)
        shadeTable = static_cast<uint8_t*>(allocBlock(4 * shadeCount));
}

void CColor::srgbToLab(double red, double green, double blue, double& l, double& a, double& b) noexcept
{
    const double r = srgbToLinear(red);
    const double g = srgbToLinear(green);
    const double bl = srgbToLinear(blue);
    // The matrix is scaled by 100 to match the white point, so white comes out near X 95, Y 100, Z
    // 109 and its ratios near 1.
    const double x = 41.24 * r + 35.76 * g + 18.05 * bl;
    const double y = 21.26 * r + 71.52 * g + 7.22 * bl;
    const double z = 1.93 * r + 11.92 * g + 95.05 * bl;
    const double fx = labF(x / kWhiteX);
    const double fy = labF(y / kWhiteY);
    const double fz = labF(z / kWhiteZ);
    l = 116.0 * fy - 16.0;
    a = 500.0 * (fx - fy);
    b = 200.0 * (fy - fz);
}

void CColor::labToSrgb(double l, double a, double b, double& red, double& green, double& blue) noexcept
{
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    // The white point is scaled to Y = 1 here, not 100, because the matrix below yields linear
    // components of 0..1.
    const double x = labG(fx) * 0.95047;
    const double y = labG(fy);
    const double z = labG(fz) * 1.08883;
    // The four-digit inverse matrix, which the stored palettes were made with; it is not the
    // exact inverse of the forward one.
    red = linearToSrgb(3.2406 * x - 1.5372 * y - 0.4986 * z);
    green = linearToSrgb(-0.9689 * x + 1.8758 * y + 0.0415 * z);
    blue = linearToSrgb(0.0557 * x - 0.2040 * y + 1.0570 * z);
}

void CColor::buildShadeTable(int32_t red, int32_t green, int32_t blue, double contrast, double opacityValue,
                             double lightnessOffset)
{
    ++changeCounter;
    allocTable();
    // Held to what read accepts, so that a colour written to a cache always reads back.
    opacity = std::isnan(opacityValue) ? 1.0 : std::clamp(opacityValue, 0.0, 1.0);

    const double root = 2.0 - 2.0 * contrast;
    // Contrast 0.5 gives exponent 1, a straight ramp; 0 gives 4, which darkens quickly; 1 gives 0,
    // where each entry has full lightness. Squaring keeps the exponent from going negative.
    const double exponent = root * root;
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
    srgbToLab(red, green, blue, l, a, b);
    l += lightnessOffset;

    for (int32_t i = 0; i < shadeCount; ++i) {
        // The darkest nine entries are equal: the curve would reach black too early otherwise.
        const double t = double(i < 8 ? 8 : i) * kInv255;
        const double k = std::pow(t, exponent);
        double r = 0.0;
        double g = 0.0;
        double bl = 0.0;
        // Only L* is scaled. With a* and b* kept, dark entries can leave the sRGB range, which
        // toShadeByte then clamps. At i = 255, k is 1 and the offset base colour comes back.
        labToSrgb(k * l, a, b, r, g, bl);
        uint8_t* entry = shadeTable + 4 * i;
        entry[0] = toShadeByte(r);
        entry[1] = toShadeByte(g);
        entry[2] = toShadeByte(bl);
        entry[3] = 255;
    }
}

void CColor::buildLinearShadeTable(int32_t red, int32_t green, int32_t blue)
{
    ++changeCounter;
    allocTable();
    opacity = 1.0;
    for (int32_t i = 0; i < shadeCount; ++i) {
        const double t = double(i) * kInv255;
        uint8_t* entry = shadeTable + 4 * i;
        // Components must be 0 to 255, as nothing clamps them here. Red 200 at entry 128 gives
        // 100.39, stored as 100.
        entry[0] = uint8_t(std::round(t * red));
        entry[1] = uint8_t(std::round(t * green));
        entry[2] = uint8_t(std::round(t * blue));
        entry[3] = 255;
    }
}

void CColor::buildFromRGB(double red, double green, double blue)
{
    ++changeCounter;
    allocTable();
    opacity = 1.0;
    for (int32_t shade = 0; shade < shadeCount; ++shade) {
        const double k = double(shade) * kInv255;
        const double r = red * k;
        const double g = green * k;
        const double b = blue * k;
        // HSV, hue in 0..1.
        const double hi = std::max(r, std::max(g, b));
        const double lo = std::min(r, std::min(g, b));
        const double range = hi - lo;
        double hue = 0.0;
        if (range > 0.0) {
            // Exact comparison works because hi is a copy of one of the three. On a tie red is
            // tried first, then green.
            if (hi == r)
                hue = (g - b) / range;
            else if (hi == g)
                hue = 2.0 + (b - r) / range;
            else
                hue = 4.0 + (r - g) / range;
            hue /= 6.0;
            // Hues between magenta and red come out negative and are wrapped into 0..1.
            if (hue < 0.0)
                hue += 1.0;
        }
        double saturation = hi > 0.0 ? range / hi : 0.0;
        double value = hi;
        // The factor is 1 / 49, so t is 0 up to shade 193 and reaches 1 at shade 242.
        const double t = std::clamp((double(shade) - 193.0) * 0.0204081632653, 0.0, 1.0);
        // Saturation is multiplied by 1.65 while t is 0 and by 1 once t is 1. It may pass 1, which
        // makes p negative until the clamp below.
        saturation *= 1.0 + 0.65 * (1.0 - t);
        // Base (1, 0.5, 0.5) at shade 255 has value 1.35 and saturation 0.5, so the entry becomes
        // 255, 172, 172.
        value *= 1.0 + 0.35 * t;
        // Back through the six hue sectors.
        const double h6 = hue * 6.0;
        const double sector = std::floor(h6);
        const double f = h6 - sector;
        const double p = value * (1.0 - saturation);
        const double q = value * (1.0 - saturation * f);
        const double u = value * (1.0 - saturation * (1.0 - f));
        double rgb[3] = {};
        // The remainder sends a hue that rounded up to 1 back to the red sector.
        switch (int32_t(sector) % 6) {
        case 0: rgb[0] = value; rgb[1] = u; rgb[2] = p; break;
        case 1: rgb[0] = q; rgb[1] = value; rgb[2] = p; break;
        case 2: rgb[0] = p; rgb[1] = value; rgb[2] = u; break;
        case 3: rgb[0] = p; rgb[1] = q; rgb[2] = value; break;
        case 4: rgb[0] = u; rgb[1] = p; rgb[2] = value; break;
        default: rgb[0] = value; rgb[1] = p; rgb[2] = q; break;
        }
        uint8_t* entry = shadeTable + 4 * shade;
        for (int32_t c = 0; c < 3; ++c) {
            const double v = std::clamp(rgb[c], 0.0, 1.0) * 255.0;
            entry[c] = uint8_t(std::floor(v + 0.5));
        }
        entry[3] = 255;
    }
}

void CColor::setHue(double (&rgb)[3], double hue) noexcept
{
    // NaN fails this comparison too and becomes hue 0.
    if (!(hue >= 0.0))
        hue = 0.0;
    else if (hue > 1.0)
        hue = 1.0;
    // Hue 0.5 gives h = 3, sector 3 and f = 0, hence 0, 1, 1 (cyan). Hue 1 gives sector 6, which
    // wraps to 0 and is red again.
    const double h = hue * 6.0;
    const double s = std::floor(h);
    const double f = h - s;
    switch (int32_t(s) % 6) {
    case 0: rgb[0] = 1.0; rgb[1] = f; rgb[2] = 0.0; break;
    case 1: rgb[0] = 1.0 - f; rgb[1] = 1.0; rgb[2] = 0.0; break;
    case 2: rgb[0] = 0.0; rgb[1] = 1.0; rgb[2] = f; break;
    case 3: rgb[0] = 0.0; rgb[1] = 1.0 - f; rgb[2] = 1.0; break;
    case 4: rgb[0] = f; rgb[1] = 0.0; rgb[2] = 1.0; break;
    default: rgb[0] = 1.0; rgb[1] = 0.0; rgb[2] = 1.0 - f; break;
    }
}

void CColor::fillUniform(uint8_t grey)
{
    // Opacity is left as it was; only the table is written.
    allocTable();
    for (int32_t i = 0; i < shadeCount; ++i) {
        uint8_t* entry = shadeTable + 4 * i;
        entry[0] = entry[1] = entry[2] = grey;
        entry[3] = 255;
    }
}

CError* CColor::read(CInputStream* stream)
{
    // Read whole before anything changes: a colour read halfway would be drawn with a table of
    // mixed entries.
    uint8_t bytes[streamBytes];
    if (CError* error = stream->read(bytes, streamBytes))
        return ZEL_PASS_ERROR(error);
    double value = 0.0;
    std::memcpy(&value, bytes, 8);
    // The negated range test also refuses NaN. It comes before the first change to a member.
    if (!(value >= 0.0 && value <= 1.0))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CColor_read_InvalidOpacity Unsupported file or file read error.");
    allocTable();
    opacity = value;
    for (int32_t i = 0; i < shadeCount; ++i) {
        uint8_t* entry = shadeTable + 4 * i;
        // The stream holds three planes, not triples: red from byte 8, green from 264, blue from
        // 520. Alpha is not stored and is set to 255.
        entry[0] = bytes[8 + i];
        entry[1] = bytes[8 + shadeCount + i];
        entry[2] = bytes[8 + 2 * shadeCount + i];
        entry[3] = 255;
    }
    return nullptr;
}

CError* CColor::write(COutputStream* stream) const
{
    if (shadeTable == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CColor_write_NoTable Colour without a shade table cannot be written.");
    uint8_t bytes[streamBytes];
    // Opacity is copied in the machine's byte order, as read expects.
    std::memcpy(bytes, &opacity, 8);
    for (int32_t i = 0; i < shadeCount; ++i) {
        const uint8_t* entry = shadeTable + 4 * i;
        bytes[8 + i] = entry[0];
        bytes[8 + shadeCount + i] = entry[1];
        bytes[8 + 2 * shadeCount + i] = entry[2];
    }
    if (CError* error = stream->write(bytes, streamBytes))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

uint32_t CColor::getShadePixel(uint32_t shade) const noexcept
{
    if (shade > 255 || shadeTable == nullptr)
        return 0xFFFFFFFFu;
    // The OR forces the alpha byte to 255, whatever the table holds there.
    return loadU32(shadeTable + 4 * shade) | 0xFF000000u;
}

} // namespace zel
