#include "UI/Controls/CSpotlightBase.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "Platform/CProcess.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSector.h"
#include "UI/CViewColorTable.h"

namespace zel {

namespace {

// A length attribute in window pixels: "N%" is N hundredths of the reference, anything else
// layout units at the window's scale; texts that are no number count as 0.
double lengthOf(const CString& text, double reference, double scale)
{
    if (!text.isEmpty() && text.charAt(text.length() - 1) == '%')
        return CViewBasePlacement::parsePercentText(text) * reference;
    return CViewBasePlacement::parseNumber(text) * scale;
}

// One pixel under the light: each colour byte moves towards the light's by w / 32768 (w up to
// 32768, full light), rounded down; alpha stays.
inline void blendPixel(uint8_t* p, const int32_t light[3], int32_t w) noexcept
{
    for (int32_t c = 0; c < 3; ++c)
        p[c] = uint8_t(int32_t(p[c]) + (((light[c] - int32_t(p[c])) * w) >> 15));
}

// blendPixel over a row of n pixels with their weights, four pixels at a time. The byte
// differences doubled fit 16 bits, so the high half of their product with w is the same
// rounded-down (d * w) >> 15; only full light (32768, which 16 signed bits cannot hold) takes
// the difference whole.
void blendSpan(uint8_t* p, const uint16_t* weights, int32_t n, const int32_t light[3]) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lightWords = _mm_setr_epi16(int16_t(light[0]), int16_t(light[1]), int16_t(light[2]), 0,
                                              int16_t(light[0]), int16_t(light[1]), int16_t(light[2]), 0);
    const __m128i colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i full = _mm_set1_epi16(int16_t(-32768));
    auto half = [&](__m128i pixels, __m128i w) {
        const __m128i d = _mm_and_si128(_mm_sub_epi16(lightWords, pixels), colourLanes);
        const __m128i scaled = _mm_mulhi_epi16(_mm_add_epi16(d, d), w);
        const __m128i isFull = _mm_cmpeq_epi16(w, full);
        const __m128i step = _mm_or_si128(_mm_and_si128(isFull, d), _mm_andnot_si128(isFull, scaled));
        return _mm_add_epi16(pixels, step);
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i));
        const __m128i w2 = _mm_unpacklo_epi16(w4, w4); // w0 w0 w1 w1 w2 w2 w3 w3
        const __m128i lo = half(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi32(w2, w2));
        const __m128i hi = half(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi32(w2, w2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
    for (; i < n; ++i, p += 4)
        blendPixel(p, light, int32_t(weights[i]));
}

} // namespace

CError* CSpotlightBase::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    centerX = 0.5;
    centerY = 0.5;
    isGeometryPending = 1;
    radius = 0.0;
    intensity = -1.0;
    brightness = getAttrDouble("brightness");
    color = nullptr;
    // Views below the root learn their palette from the root's table when they first draw.
    CDynamicPalette* palette = colorTable != nullptr ? colorTable->palette : nullptr;
    if (palette == nullptr && rootCView != nullptr && rootCView->colorTable != nullptr)
        palette = rootCView->colorTable->palette;
    if (palette != nullptr)
        color = palette->findColor(getAttrString("color"), 0.0);
    isUseWindowSizeCenter = getAttrBool("use-window-size-center") ? 1 : 0;
    return nullptr;
}

CError* CSpotlightBase::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isGeometryPending = 1;
    return nullptr;
}

void CSpotlightBase::computeGeometry()
{
    const double scale = getScale();
    const double* own = lastTotalRect;
    const double* reference = isUseWindowSizeCenter != 0 && rootCView != nullptr ? rootCView->lastTotalRect : own;
    centerX = lengthOf(getAttrString("center-x"), reference[2], scale);
    centerY = lengthOf(getAttrString("center-y"), reference[3], scale);
    centerX += lengthOf(getAttrString("offset-x"), own[0], scale);
    centerY += lengthOf(getAttrString("offset-y"), own[1], scale);
    radius = lengthOf(getAttrString("radius"), own[2] > own[3] ? own[2] : own[3], scale);
}

bool CSpotlightBase::prepareDraw()
{
    if (isGeometryPending != 0) {
        isGeometryPending = 0;
        computeGeometry();
    }
    const double k = color != nullptr ? color->getOpacity() * 32768.0 * brightness : 0.0;
    if (std::fabs(k - intensity) > (std::fabs(k) + std::fabs(intensity)) * kEpsilon) {
        intensity = k;
        for (int32_t i = 0; i <= kTableSize; ++i) {
            const double x = 0.07 * i;
            table[i] = k * (11.768513091756 - x) /
                       (11.768513091756 + 0.7445819484211781 * i + (x * x + 5.82967906616499) * x * x);
        }
    }
    prepareWeights();
    return true;
}

int32_t CSpotlightBase::weightOfPixel(int32_t x, int32_t y) const noexcept
{
    const double dx = double(x) - (lastTotalRect[0] + centerX);
    const double dy = double(y) - (lastTotalRect[1] + centerY);
    return weightAt((dx * dx + dy * dy) * distanceScale());
}

double CSpotlightBase::distanceScale() const noexcept
{
    const double r = 1.5 / radius;
    return r * r * 14.285714285714285;
}

void CSpotlightBase::prepareWeights()
{
    // Larger views (beyond about 8 MB of weights) keep weighing per pixel.
    constexpr double kMaxPixels = 4.0 * 1024 * 1024;
    const double left = std::floor(lastTotalRect[0]);
    const double top = std::floor(lastTotalRect[1]);
    const double width = std::ceil(lastTotalRect[0] + lastTotalRect[2]) - left;
    const double height = std::ceil(lastTotalRect[1] + lastTotalRect[3]) - top;
    const bool usable = color != nullptr && radius > 0.0 && std::isfinite(radius) && width > 0 && height > 0 &&
                        width * height <= kMaxPixels && std::fabs(left) < 1e9 && std::fabs(top) < 1e9;
    if (!usable) {
        weights.reset();
        weightsCapacity = 0;
        weightsWidth = weightsHeight = 0;
        return;
    }
    const double key[5] = {lastTotalRect[0] + centerX, lastTotalRect[1] + centerY, radius, intensity,
                           width * 65536.0 + height};
    if (weightsWidth > 0 && int32_t(left) == weightsLeft && int32_t(top) == weightsTop &&
        std::equal(key, key + 5, weightsKey))
        return;
    std::copy(key, key + 5, weightsKey);
    weightsLeft = int32_t(left);
    weightsTop = int32_t(top);
    weightsWidth = int32_t(width);
    weightsHeight = int32_t(height);
    const size_t count = size_t(weightsWidth) * size_t(weightsHeight);
    if (count > weightsCapacity) {
        weights.reset(new uint16_t[count]);
        weightsCapacity = count;
        CProcess::prefaultForWriting(weights.get(), count * sizeof(uint16_t));
    }
    // weightOfPixel's arithmetic, its squares taken once per column and per row.
    const double s = distanceScale();
    const double centerLeft = lastTotalRect[0] + centerX;
    const double centerTop = lastTotalRect[1] + centerY;
    std::vector<double> columnSquares(static_cast<size_t>(weightsWidth));
    for (int32_t x = 0; x < weightsWidth; ++x) {
        const double dx = double(weightsLeft + x) - centerLeft;
        columnSquares[size_t(x)] = dx * dx;
    }
    uint16_t* w = weights.get();
    for (int32_t y = 0; y < weightsHeight; ++y) {
        const double dy = double(weightsTop + y) - centerTop;
        const double rowSquare = dy * dy;
        for (int32_t x = 0; x < weightsWidth; ++x)
            *w++ = uint16_t(weightAt((columnSquares[size_t(x)] + rowSquare) * s));
    }
}

int32_t CSpotlightBase::weightAt(double q) const noexcept
{
    double a = table[kTableSize];
    if (q < double(kTableSize)) {
        const int32_t i = int32_t(q);
        a = table[i] + (table[i + 1] - table[i]) * (q - i);
    }
    // Intensities above full light would overshoot the byte arithmetic; NaN counts as none.
    if (!(a > 0.0))
        return 0;
    return a >= 32768.0 ? 32768 : int32_t(a);
}

void CSpotlightBase::draw(CSector* sector)
{
    const CRect clip = sector->clipRect;
    // Without a colour or a usable radius there is no falloff to draw.
    if (color == nullptr || !(radius > 0.0) || !std::isfinite(radius) || clip.width <= 0 || clip.height <= 0)
        return;
    const uint32_t light = color->getShadePixel(255);
    const int32_t lightBytes[3] = {int32_t(light & 255), int32_t((light >> 8) & 255), int32_t((light >> 16) & 255)};
    CLinearBitmap* bitmap = sector->target;
    uint8_t* pixels = bitmap->getPixels();
    const int32_t stride = bitmap->getStride();
    // Window columns of the clip; those the kept weights cover are blended as one span.
    const int32_t left = clip.x + sector->windowRect.x;
    const int32_t right = left + clip.width;
    const int32_t mappedLeft = std::clamp(weightsLeft, left, right);
    const int32_t mappedRight = std::clamp(weightsLeft + weightsWidth, mappedLeft, right);
    for (int32_t row = clip.y; row < clip.y + clip.height; ++row) {
        const int32_t y = row + sector->windowRect.y;
        uint8_t* p = pixels + size_t(row) * size_t(stride) + 4 * size_t(clip.x);
        if (y < weightsTop || y >= weightsTop + weightsHeight || mappedLeft == mappedRight) {
            for (int32_t x = left; x < right; ++x, p += 4)
                blendPixel(p, lightBytes, weightOfPixel(x, y));
            continue;
        }
        const uint16_t* mapRow = weights.get() + size_t(y - weightsTop) * size_t(weightsWidth);
        for (int32_t x = left; x < mappedLeft; ++x, p += 4)
            blendPixel(p, lightBytes, weightOfPixel(x, y));
        blendSpan(p, mapRow + (mappedLeft - weightsLeft), mappedRight - mappedLeft, lightBytes);
        p += 4 * size_t(mappedRight - mappedLeft);
        for (int32_t x = mappedRight; x < right; ++x, p += 4)
            blendPixel(p, lightBytes, weightOfPixel(x, y));
    }
}

} // namespace zel
