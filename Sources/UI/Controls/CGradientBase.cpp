/*
 * Paints a vertical gradient row by row straight into the sector's bitmap. init loads the three
 * stops, and draw turns each row of the clip into a position t between the view's top and bottom.
 * From t it gets either one pixel value for the whole row through colorAt, or a fixed-point factor
 * through multiplyFactor that scales the bytes already there.
 */
#include "UI/Controls/CGradientBase.h"

#include <cmath>

#include "Core/Numeric.h"
#include "UI/CSector.h"

namespace zel {

namespace {

void splitRgb(int32_t value, uint8_t* out) noexcept
{
    out[0] = uint8_t((value >> 16) & 255);
    out[1] = uint8_t((value >> 8) & 255);
    out[2] = uint8_t(value & 255);
}

} // namespace

CError* CGradientBase::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isRgbMode = getAttrBool("is-rgb-mode") ? 1 : 0;
    multTop = getAttrDouble("mult-top");
    multCenter = getAttrDouble("mult-center");
    multBottom = getAttrDouble("mult-bottom");
    splitRgb(getAttrInt("color-top"), colorTop);
    splitRgb(getAttrInt("color-center"), colorCenter);
    splitRgb(getAttrInt("color-bottom"), colorBottom);
    return nullptr;
}

// With stops 1 and 0.5 at the top and centre, t 0.25 gives m 0.75; at opacity 0.5 the factor is
// 0.875, returned as 57344, which turns a byte of 200 into 175. Opacity 0 gives 65536, which
// changes nothing.
int64_t CGradientBase::multiplyFactor(double t, double o) const noexcept
{
    const double m = t < 0.5 ? multTop + (multCenter - multTop) * 2.0 * t
                             : multCenter * (2.0 - 2.0 * t) + multBottom * (2.0 * t - 1.0);
    const double f = (m - 1.0) * o * 65536.0 + 65536.0;
    // Written as a negation so that a value that is not a number also ends as 0.
    if (!(f > 0.0))
        return 0;
    // Far above any factor that still changes a byte; keeps the product inside 64 bits.
    return f >= 1.0e9 ? int64_t(1000000000) : int64_t(f);
}

uint32_t CGradientBase::colorAt(double t) const noexcept
{
    const double u = 2.0 * t;
    uint32_t pixel = 0xFF000000u;
    for (int32_t c = 0; c < 3; ++c) {
        const double v = t < 0.5 ? colorTop[c] * (1.0 - u) + colorCenter[c] * u
                                 : colorCenter[c] * (2.0 - u) + colorBottom[c] * (u - 1.0);
        const int32_t byte = roundHalfAway(v);
        // Red lands in the lowest byte, so a stop of 0xFF8000 becomes the pixel 0xFF0080FF.
        pixel |= uint32_t(byte < 0 ? 0 : byte > 255 ? 255 : byte) << (8 * c);
    }
    return pixel;
}

// The gradient's own opacity decides the factor (multiply mode) or whether anything is painted
// (colour mode) straight on the pixels below; the group layer of a faded view would apply it a
// second time and make colour rows translucent.
void CGradientBase::render(CSector* sector)
{
    const CRect clip = sector->clipRect;
    draw(sector);
    sector->clipRect = clip;
}

void CGradientBase::draw(CSector* sector)
{
    const double o = effectiveOpacity * effectiveDrawOpacity;
    const CRect clip = sector->clipRect;
    const double viewTop = lastTotalRect[1];
    const double viewHeight = lastTotalRect[3];
    if (o == 0.0 || clip.width <= 0 || clip.height <= 0 || !(viewHeight > 0.0))
        return;
    CLinearBitmap* bitmap = sector->target;
    uint8_t* pixels = bitmap->getPixels();
    const int32_t stride = bitmap->getStride();
    for (int32_t row = clip.y; row < clip.y + clip.height; ++row) {
        // Rows count from the bitmap's top, so windowRect.y brings them to the view's coordinates:
        // row 10 with windowRect.y 100, viewTop 60 and height 200 gives t 0.25.
        const double t = (double(row) + sector->windowRect.y - viewTop) / viewHeight;
        uint8_t* p = pixels + size_t(row) * size_t(stride) + 4 * size_t(clip.x);
        if (isRgbMode != 0) {
            const uint32_t pixel = colorAt(t);
            auto* q = reinterpret_cast<uint32_t*>(p);
            for (int32_t x = 0; x < clip.width; ++x)
                q[x] = pixel;
            continue;
        }
        const int64_t f = multiplyFactor(t, o);
        for (int32_t x = 0; x < clip.width; ++x, p += 4)
            for (int32_t c = 0; c < 3; ++c) {
                // Factors above 1 can pass 255 and are held there: 200 times 1.5 is 300, stored as
                // 255. The fourth byte of the pixel is left as it is.
                const int64_t v = (int64_t(p[c]) * f) >> 16;
                p[c] = uint8_t(v > 255 ? 255 : v);
            }
    }
}

} // namespace zel
