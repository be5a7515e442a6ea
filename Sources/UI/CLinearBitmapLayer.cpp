// Layer drawing: run-length rows of an image layer combined with a colour and an opacity.

#include <algorithm>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CLinearBitmap.h"
#include "UI/RasterKernels.h"

namespace zel {

namespace {

// Drawn in place of a colour without a table: every shade white.
struct CWhiteTable {
    // Holds 256 entries of 4 bytes, so the largest shade index, 255, reads bytes 1020 to 1023 and
    // stays inside the table.
    uint8_t bytes[1024];
    CWhiteTable() noexcept { std::memset(bytes, 0xFF, sizeof(bytes)); }
};
const CWhiteTable whiteTable;

// Writes n pixels of one run. payload is where the run's pixel bytes start (for a uniform run
// its one pixel); shade is the colour's table; q the source's Q15 opacity.
using SpanWriter = void (*)(const uint8_t* payload, uint8_t* dst, int32_t n, int32_t q, const uint8_t* shade);

// Bytes 0-2 moved towards k by floor((k - d) * weight >> shift); byte 3 is left alone.
template <int Shift>
inline void towardsFloor(uint8_t* d, const uint8_t* k, int64_t weight) noexcept
{
    // The shift applies to the whole product and rounds down, so the two directions differ. With
    // Shift 8 and weight 255, a byte going from 0 to 255 gains 65025 >> 8 = 254, while one going
    // from 255 to 0 loses the full 255.
    for (int32_t c = 0; c < 3; ++c)
        d[c] = uint8_t(d[c] + ((int64_t(k[c]) - d[c]) * weight >> Shift));
}

inline void blendOne(uint8_t* d, const uint8_t* s, int32_t q) noexcept
{
    // Unlike towardsFloor, this blends byte 3 as well, so the writers are not interchangeable for
    // code that reads that byte.
    for (int32_t c = 0; c < 4; ++c)
        d[c] = raster::blendByte(d[c], s[c], q);
}

// ---- format 1: coverage, drawn in shade 255

void mask1Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t* shade)
{
    // The weight is 8-bit coverage times Q15 opacity, hence the shift of 8 + 15 = 23. Coverage 128
    // with q 16384 gives 2097152, a quarter of 2^23.
    for (int32_t i = 0; i < n; ++i)
        towardsFloor<23>(d + 4 * i, shade + 4 * 255, int64_t(p[i]) * q);
}

void mask1Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t* shade)
{
    for (int32_t i = 0; i < n; ++i)
        towardsFloor<8>(d + 4 * i, shade + 4 * 255, p[i]);
}

void mask23Blend(const uint8_t*, uint8_t* d, int32_t n, int32_t q, const uint8_t* shade)
{
    // Codes 2 and 3 have no payload in format 1, so the pointer is ignored and the opacity alone
    // is the weight.
    for (int32_t i = 0; i < n; ++i)
        towardsFloor<15>(d + 4 * i, shade + 4 * 255, q);
}

void mask23Store(const uint8_t*, uint8_t* d, int32_t n, int32_t, const uint8_t* shade)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, shade + 4 * 255, 4);
    raster::kernels().fillConst(d, n, pixel);
}

// ---- format 2: shade index (and alpha)

void shade1Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t* shade)
{
    // Alpha times (q >> 8) stays on the Q15 scale: alpha 255 with q 16384 gives 255 * 64 = 16320,
    // just under half.
    for (int32_t i = 0; i < n; ++i)
        blendOne(d + 4 * i, shade + 4 * p[2 * i], p[2 * i + 1] * (q >> 8));
}

void shade1Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t* shade)
{
    for (int32_t i = 0; i < n; ++i)
        towardsFloor<8>(d + 4 * i, shade + 4 * p[2 * i], p[2 * i + 1]);
}

void shade2Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t* shade)
{
    for (int32_t i = 0; i < n; ++i)
        blendOne(d + 4 * i, shade + 4 * p[i], q);
}

void shade2Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t* shade)
{
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(d + 4 * i, shade + 4 * p[i], 4);
}

void shade3Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t* shade)
{
    // A uniform run has one shade byte, so the index stays p[0] for every pixel and the cursor
    // must not have moved past it.
    for (int32_t i = 0; i < n; ++i)
        towardsFloor<15>(d + 4 * i, shade + 4 * p[0], q);
}

void shade3Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t* shade)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, shade + 4 * p[0], 4);
    raster::kernels().fillConst(d, n, pixel);
}

// ---- format 4: red, green, blue, alpha of each pixel

void colour1Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t*)
{
    for (int32_t i = 0; i < n; ++i)
        blendOne(d + 4 * i, p + 4 * i, p[4 * i + 3] * (q >> 8));
}

void colour1Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    // The factor 128 turns alpha into Q15: 128 becomes 16384, and 255 becomes 32640, which equals
    // minStoreQ.
    for (int32_t i = 0; i < n; ++i)
        blendOne(d + 4 * i, p + 4 * i, p[4 * i + 3] * 128);
}

void colour2Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t*)
{
    raster::kernels().blendSpan(d, p, n, q);
}

void colour2Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    std::memcpy(d, p, size_t(n) * 4);
}

void colour3Blend(const uint8_t* p, uint8_t* d, int32_t n, int32_t q, const uint8_t*)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, p, 4);
    raster::kernels().blendConst(d, n, pixel, q);
}

void colour3Store(const uint8_t* p, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, p, 4);
    // Byte 3 is forced to 255 whatever the payload holds; colour2Store copies it as it is.
    raster::kernels().fillConst(d, n, pixel | 0xFF000000u);
}

// Stands in for code 0, so drawLayer can call through the table without testing for transparent
// runs.
void skipRun(const uint8_t*, uint8_t*, int32_t, int32_t, const uint8_t*) {}

// Writers by code 0..3, for each format and blend flag.
constexpr SpanWriter kMaskWriters[2][4] = {
    {skipRun, mask1Store, mask23Store, mask23Store},
    {skipRun, mask1Blend, mask23Blend, mask23Blend},
};
constexpr SpanWriter kShadeWriters[2][4] = {
    {skipRun, shade1Store, shade2Store, shade3Store},
    {skipRun, shade1Blend, shade2Blend, shade3Blend},
};
constexpr SpanWriter kColourWriters[2][4] = {
    {skipRun, colour1Store, colour2Store, colour3Store},
    {skipRun, colour1Blend, colour2Blend, colour3Blend},
};

// Walks one row's runs. After readHeader, at points to the run's payload; the caller must move it
// past that payload before reading the next header.
struct CRunCursor {
    const uint8_t* at;
    int32_t length;
    uint32_t code;

    void readHeader() noexcept
    {
        // Bits 0 and 1 are the code, bit 2 announces a second byte, and the rest is the length: up
        // to 31 in one byte, up to 8191 in two. The byte 42 is code 2 with length 5; the bytes 6,
        // 1 form 262, code 2 with length 32.
        uint32_t header = at[0];
        if ((header & 4) != 0) {
            header |= uint32_t(at[1]) << 8;
            at += 2;
        } else {
            at += 1;
        }
        length = int32_t(header >> 3);
        code = header & 3;
    }
};

} // namespace

void CLinearBitmap::prepareLayerSource(CLayerPaintSource& source, const CImageLayer& layer, const CColor& color,
                                       bool opacityAsIs, double opacity)
{
    const double op = opacityAsIs ? opacity : opacity * color.getOpacity();
    // Written as a negated comparison so that NaN is refused too. A q of 0 is what makes drawLayer
    // return at once; the other fields are left as they were.
    if (!(op >= 0.005)) {
        source.q = 0;
        return;
    }
    source.width = uint32_t(std::max(layer.width, 0));
    source.height = uint32_t(std::max(layer.height, 0));
    source.originX = layer.originX;
    source.originY = layer.originY;
    // Only run-length rows whose row table is all there can be drawn; a raw layer or an empty
    // block draws nothing.
    const int64_t tableBytes = 2 + 4 * int64_t(source.height);
    // The block starts with 2 bytes, then a 4-byte offset for each row, so a layer 10 rows high
    // needs at least 42 bytes.
    if (source.width == 0 || source.height == 0 || layer.isEncoded == 0
        || layer.getPixelByteCount() < tableBytes) {
        source.q = 0;
        return;
    }
    source.format = layer.format;
    source.shadeTable = color.getShadeTable();
    // Pointers to the layer and the shade table are kept, so both must stay alive and unchanged
    // until the last drawLayer with this source.
    source.layer = &layer;
    source.q = roundQ15(op * 32768.0);
    // Selects the writer row: opacity 0.996 rounds to 32637 and blends, 0.9961 rounds to 32640 and
    // stores.
    source.blend = source.q < minStoreQ ? 1 : 0;
}

void CLinearBitmap::drawLayer(const CLayerPaintSource& source, int32_t x, int32_t y, const CRect& clipRect)
{
    if (source.q < 1 || source.layer == nullptr)
        return;
    const CRect clip = clipRect.intersect(getBounds());
    // Positions are 64-bit so that adding the origin or the size to a large x or y cannot overflow
    // before clipping.
    const int64_t left = int64_t(x) + source.originX;
    const int64_t top = int64_t(y) + source.originY;
    const int64_t visLeft = std::max<int64_t>(clip.x, left);
    const int64_t visRight = std::min<int64_t>(left + source.width, int64_t(clip.x) + clip.width);
    const int64_t visTop = std::max<int64_t>(clip.y, top);
    const int64_t visBottom = std::min<int64_t>(top + source.height, int64_t(clip.y) + clip.height);
    if (visRight <= visLeft || visBottom <= visTop)
        return;

    // Every format other than 1 and 2 is read as 4-byte colour pixels.
    const int32_t format = source.format == 1 || source.format == 2 ? source.format : 4;
    const int32_t blendIndex = source.blend != 0 ? 1 : 0;
    const SpanWriter* writers = format == 1 ? kMaskWriters[blendIndex]
        : format == 2                       ? kShadeWriters[blendIndex]
                                            : kColourWriters[blendIndex];
    const int64_t opaqueBytes = format == 4 ? 4 : format - 1;
    // Payload sizes by code. Code 1 takes 1, 2 or 4 bytes a pixel, code 2 takes 0, 1 or 4, and
    // code 3 takes one such opaque pixel for the whole run. These must match what the writers
    // read, or the next header is read from the wrong place.
    const int64_t perPixel[4] = {0, format, opaqueBytes, 0};
    const int64_t perRun[4] = {0, 0, 0, opaqueBytes};
    const uint8_t* shade = source.shadeTable != nullptr ? source.shadeTable : whiteTable.bytes;
    const uint8_t* bytes = source.layer->getPixelBytes();
    const int32_t q = source.q;

    for (int64_t row = visTop; row < visBottom; ++row) {
        // Offsets count from the start of the block; 0 marks a row with nothing to draw.
        const int32_t offset = int32_t(loadU32(bytes + 2 + 4 * (row - top)));
        if (offset == 0)
            continue;
        CRunCursor run{bytes + offset, 0, 0};
        int64_t skip = visLeft - left;
        int64_t remaining = visRight - visLeft;
        uint8_t* dst = pixels + row * stride + visLeft * 4;
        run.readHeader();
        for (;;) {
            // Whole runs left of the clip are stepped over without decoding.
            while (skip > 0) {
                // A run ending exactly at the clip's left edge is consumed too, so drawing starts
                // on a run with pixels still to give.
                if (skip >= run.length) {
                    run.at += run.length * perPixel[run.code] + perRun[run.code];
                    skip -= run.length;
                    run.readHeader();
                } else {
                    // With 5 columns to skip and runs of 3 and 4, the first run is dropped and the
                    // second is entered 2 pixels in, with 2 left. A uniform run's payload does not
                    // move, as its perPixel is 0.
                    run.at += perPixel[run.code] * skip;
                    run.length -= int32_t(skip);
                    skip = 0;
                }
            }
            // Equality ends the row here, so no header is read after the last visible run. This is
            // the loop's only exit, so a row's runs must reach the right end of the visible part.
            if (remaining <= run.length) {
                writers[run.code](run.at, dst, int32_t(remaining), q, shade);
                break;
            }
            writers[run.code](run.at, dst, run.length, q, shade);
            run.at += run.length * perPixel[run.code] + perRun[run.code];
            dst += int64_t(run.length) * 4;
            remaining -= run.length;
            run.readHeader();
        }
    }
}

} // namespace zel
