// The raster's fills, copies and Q15 blends against plain per-pixel loops, layer drawing of
// glyph-sized and large layers, and the layer resampler, in pixels per nanosecond.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CImageScaler.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CLinearBitmap.h"
#include "UI/RasterKernels.h"

namespace {

using namespace zel;

// The scalar loops and blendSpanLevel treat a bitmap as one run of kSide * kSide four-byte pixels,
// so they need rows without padding at this width. Check that before changing it.
constexpr int32_t kSide = 512;

// Reported as "Gpx" per second, which is pixels per nanosecond.
void reportPixels(benchmark::State& state, int64_t pixelsPerIteration)
{
    // One pass over 512 x 512 pixels is 262144 pixels; done in 100 µs it shows as about 2.62.
    state.counters["Gpx"] = benchmark::Counter(double(state.iterations()) * double(pixelsPerIteration) * 1e-9,
                                                 benchmark::Counter::kIsRate);
}

// Fills every byte, alpha and any row padding included. The blends use different seeds for source
// and target: with equal noise each difference would be zero and blending would change nothing.
void fillNoise(CLinearBitmap& bitmap, uint32_t seed)
{
    std::mt19937 random(seed);
    for (int32_t i = 0; i < bitmap.getStride() * bitmap.getHeight(); ++i)
        bitmap.getPixels()[i] = uint8_t(random());
}

// ---- the plain loops: one pixel (or byte) at a time, kept scalar

[[gnu::optimize("no-tree-vectorize")]] void scalarFill(uint8_t* p, int64_t n, uint32_t pixel)
{
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(p + 4 * i, &pixel, 4);
}

[[gnu::optimize("no-tree-vectorize")]] void scalarCopy(uint8_t* d, const uint8_t* s, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

// q is a weight in 1/32768 steps, so 16384 is one half. A sourceStep of 0 repeats the single
// four-byte pixel at s; any other value reads the source in step with the target, whatever its
// size.
[[gnu::optimize("no-tree-vectorize")]] void scalarBlend(uint8_t* d, const uint8_t* s, int64_t bytes, int32_t q,
                                                        int64_t sourceStep)
{
    for (int64_t i = 0; i < bytes; ++i) {
        // Adding 16384 before the shift rounds to nearest, with halves going up: d = 100, s = 201
        // gives 50.5, taken as 51, so 151; d = 200, s = 99 gives -50.5, taken as -50, so 150.
        const int32_t v = d[i] + (((s[sourceStep == 0 ? (i & 3) : i] - d[i]) * q + 16384) >> 15);
        // With q from 0 to 32768 the result already lies between d and s, so the clamp matters
        // only for weights outside that range.
        d[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// ---- fills, copies, blends

void fillRect(benchmark::State& state)
{
    CColor color;
    color.buildLinearShadeTable(200, 120, 40);
    CLinearBitmap bitmap;
    (void)bitmap.resize(kSide, kSide, true);
    // Half opacity corresponds to the weight 16384 in scalarFillRect, so equal arguments of the
    // two benchmarks belong together.
    const double opacity = state.range(0) != 0 ? 0.5 : 1.0;
    for (auto _ : state) {
        bitmap.fillRect(CRect{0, 0, kSide, kSide}, color, 255, opacity);
        // Nothing reads the bitmap afterwards; this makes the compiler treat its memory as used,
        // so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(fillRect)->ArgName("blend")->Arg(0)->Arg(1);

void scalarFillRect(benchmark::State& state)
{
    CLinearBitmap bitmap;
    (void)bitmap.resize(kSide, kSide, true);
    const uint8_t pixel[4] = {200, 120, 40, 255};
    uint32_t value;
    // Copying the bytes keeps their order in memory the same as in the blend branch, on any byte
    // order.
    std::memcpy(&value, pixel, 4);
    for (auto _ : state) {
        if (state.range(0) != 0)
            scalarBlend(bitmap.getPixels(), pixel, int64_t(kSide) * kSide * 4, 16384, 0);
        else
            scalarFill(bitmap.getPixels(), int64_t(kSide) * kSide, value);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(scalarFillRect)->ArgName("blend")->Arg(0)->Arg(1);

// Arg 0: the whole bitmap (one block); 1: a rectangle one pixel narrower (row by row).
void copyRect(benchmark::State& state)
{
    CLinearBitmap source;
    CLinearBitmap target;
    (void)source.resize(kSide, kSide, false);
    (void)target.resize(kSide, kSide, false);
    fillNoise(source, 1);
    const CRect rect{0, 0, kSide - int32_t(state.range(0)), kSide};
    for (auto _ : state) {
        target.copyRectFrom(source, rect);
        benchmark::ClobberMemory();
    }
    // Counted from the rectangle, since the narrower case copies 511 x 512 = 261632 pixels rather
    // than 262144.
    reportPixels(state, int64_t(rect.width) * rect.height);
}
BENCHMARK(copyRect)->ArgName("rows")->Arg(0)->Arg(1);

void scalarCopyRect(benchmark::State& state)
{
    CLinearBitmap source;
    CLinearBitmap target;
    (void)source.resize(kSide, kSide, false);
    (void)target.resize(kSide, kSide, false);
    fillNoise(source, 1);
    for (auto _ : state) {
        scalarCopy(target.getPixels(), source.getPixels(), int64_t(kSide) * kSide);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(scalarCopyRect);

void blendRect(benchmark::State& state)
{
    CLinearBitmap source;
    CLinearBitmap target;
    (void)source.resize(kSide, kSide, false);
    (void)target.resize(kSide, kSide, false);
    fillNoise(source, 1);
    fillNoise(target, 2);
    for (auto _ : state) {
        target.blendRectFrom(source, CRect{0, 0, kSide, kSide}, 0.5);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(blendRect);

// The span blend of each code level (0: the SSE2 baseline, 1: SSSE3).
void blendSpanLevel(benchmark::State& state)
{
    // The baseline table always exists and comes as a reference; the SSSE3 one comes as a pointer
    // that is null where the processor lacks it, and then only that case is skipped.
    const raster::CRasterKernels* level = state.range(0) == 0 ? &raster::sse2Kernels() : raster::ssse3Kernels();
    if (level == nullptr) {
        state.SkipWithError("no SSSE3 on this processor");
        return;
    }
    CLinearBitmap source;
    CLinearBitmap target;
    (void)source.resize(kSide, kSide, false);
    (void)target.resize(kSide, kSide, false);
    fillNoise(source, 1);
    fillNoise(target, 2);
    for (auto _ : state) {
        // Calls the kernel directly with all rows as one span, so the cost of blendRectFrom around
        // it is left out.
        level->blendSpan(target.getPixels(), source.getPixels(), kSide * kSide, 16384);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(blendSpanLevel)->ArgName("ssse3")->Arg(0)->Arg(1);

void scalarBlendRect(benchmark::State& state)
{
    CLinearBitmap source;
    CLinearBitmap target;
    (void)source.resize(kSide, kSide, false);
    (void)target.resize(kSide, kSide, false);
    fillNoise(source, 1);
    fillNoise(target, 2);
    for (auto _ : state) {
        // The target is not refilled between passes, so it closes in on the source: a byte at 100
        // under a source of 200 goes to 150, 175, 188.
        scalarBlend(target.getPixels(), source.getPixels(), int64_t(kSide) * kSide * 4, 16384, 1);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(kSide) * kSide);
}
BENCHMARK(scalarBlendRect);

// ---- layers

// A raw layer with a soft round shape: an opaque middle, a translucent rim, transparent corners
// (the mix of runs that glyphs and control images have).
void makeDisc(CImageLayer& layer, int32_t side, int32_t format, double scale)
{
    std::vector<uint8_t> raw(size_t(side) * size_t(side) * size_t(format));
    // The middle falls between pixels for an even side (7.5 for 16), which keeps the disc
    // symmetric.
    const double centre = (side - 1) / 2.0;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const double r = std::hypot(x - centre, y - centre) / (side / 2.0);
            // r is 0 in the middle and 1 at half the side. Alpha is full up to r = 5/6, falls to 0
            // at r = 1 and stays 0 beyond: r = 0.875 gives 0.75 * 255, cut to 191.
            const uint8_t alpha = uint8_t(std::clamp((1.0 - r) * 6.0, 0.0, 1.0) * 255.0);
            uint8_t* px = &raw[(size_t(y) * side + size_t(x)) * size_t(format)];
            // format is also the number of bytes per pixel, with alpha in the last one. The final
            // branch writes four bytes, so a format other than 1, 2 or 4 must not be passed.
            if (format == 1) {
                px[0] = alpha;
            } else if (format == 2) {
                px[0] = uint8_t(x * 255 / side), px[1] = alpha;
            } else {
                px[0] = uint8_t(x), px[1] = uint8_t(y), px[2] = uint8_t(x ^ y), px[3] = alpha;
            }
        }
    }
    layer.setInfo(0, side, side, 0, 0, 0, 0, 0, format, 0, raw.data(), format * 8, scale, 0.0);
    layer.data.assign(raw.data(), int32_t(raw.size()));
}

// Args: side, format, opacity in percent.
void drawLayer(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    CImageLayer layer;
    makeDisc(layer, side, int32_t(state.range(1)), 1.0);
    CImageLayer* encoded = layer.getScaled(1.0);
    CColor color;
    color.buildShadeTable(220, 180, 90, 0.5, 1.0, 0.0);
    CLayerPaintSource source;
    // Scaling and source preparation happen once, ahead of the loop, so only the drawing is timed.
    CLinearBitmap::prepareLayerSource(source, *encoded, color, true, double(state.range(2)) / 100.0);
    CLinearBitmap bitmap;
    (void)bitmap.resize(kSide, kSide, true);
    fillNoise(bitmap, 3);
    for (auto _ : state) {
        bitmap.drawLayer(source, 0, 0, bitmap.getBounds());
        benchmark::ClobberMemory();
    }
    // Transparent corners count too, as the whole square is the unit. At side 16 a call covers
    // just 256 pixels, so its fixed cost weighs far more than at 512.
    reportPixels(state, int64_t(side) * side);
}
BENCHMARK(drawLayer)
    ->ArgNames({"side", "format", "opacity"})
    ->Args({16, 1, 100})
    ->Args({16, 1, 70})
    ->Args({512, 2, 100})
    ->Args({512, 2, 70})
    ->Args({512, 4, 100})
    ->Args({512, 4, 70});

// A 512 x 512 layer made for scale 2.0 resampled for display scale 1.0 or 1.5 (arg: percent).
void resampleLayer(benchmark::State& state)
{
    CImageLayer layer;
    makeDisc(layer, kSide, 4, 2.0);
    const CImageLayerGeometry g = layer.getScaledGeometry(double(state.range(0)) / 100.0);
    // The output size comes from the geometry and changes with the scale, so the buffer is sized
    // from it, at four bytes per pixel for format 4.
    std::vector<uint8_t> out(size_t(g.width) * size_t(g.height) * 4);
    CImageScaleParams params;
    params.stepX = -g.step;
    params.stepY = -g.step;
    params.offsetX = g.offsetX;
    params.offsetY = g.offsetY;
    CImageScaler scaler;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            scaler.resample(layer.getPixelBytes(), kSide, kSide, out.data(), g.width, g.height, 4, &params));
        benchmark::ClobberMemory();
    }
    // Output pixels are counted, not the 512 x 512 read, so the speeds at both scales are per
    // pixel produced.
    reportPixels(state, int64_t(g.width) * g.height);
}
BENCHMARK(resampleLayer)->ArgName("scale%")->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

} // namespace
