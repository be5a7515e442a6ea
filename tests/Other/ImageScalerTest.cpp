/*
 * Tests the resampler by properties that hold for any sound filter: flat rasters stay flat, a step
 * of one changes nothing, and overshoot is clamped. The filter tables and the final conversion to
 * bytes are also tested on their own. A scaler keeps its tables between calls, so one test
 * compares a long-lived scaler with a new one over a series of jobs. Refused calls return 0 and
 * must leave the destination alone; accepted ones return the number of rows.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Other/CImageScaleFilter.h"
#include "Other/CImageScaler.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes resampled(CImageScaler& scaler, const Bytes& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                int32_t channels, const CImageScaleParams* params = nullptr)
{
    // The destination starts as 0xAB so that bytes the scaler fails to write show up in the
    // comparison. Rows are packed unless params sets a stride.
    Bytes dst(size_t(dw) * size_t(dh) * size_t(channels), 0xAB);
    EXPECT_EQ(scaler.resample(src.data(), sw, sh, dst.data(), dw, dh, channels, params), dh);
    return dst;
}

TEST(ImageScaler, OnePixelBecomesTwentyFiveCopies)
{
    CImageScaler scaler;
    const Bytes src = {10, 200, 30, 255};
    const Bytes dst = resampled(scaler, src, 1, 1, 5, 5, 4);
    // With one source pixel there is nothing else to blend, so the weights, which sum to 1, must
    // reproduce it exactly in all 25 places.
    for (size_t i = 0; i < dst.size(); i += 4)
        EXPECT_EQ(Bytes(dst.begin() + long(i), dst.begin() + long(i) + 4), src) << "pixel " << i / 4;
}

TEST(ImageScaler, UniformRasterKeepsItsValueAtEverySize)
{
    CImageScaler scaler;
    // Source width and height, then destination width and height: shrinking, enlarging, one axis
    // each way, and no change.
    const int32_t sizes[][4] = {{16, 16, 5, 7}, {16, 9, 40, 33}, {3, 50, 8, 2}, {31, 17, 31, 17}};
    for (int32_t channels = 1; channels <= 4; ++channels) {
        for (const auto& s : sizes) {
            const Bytes src(size_t(s[0] * s[1] * channels), 77);
            const Bytes dst = resampled(scaler, src, s[0], s[1], s[2], s[3], channels);
            EXPECT_EQ(dst, Bytes(dst.size(), 77)) << channels << " channels, " << s[0] << "x" << s[1] << " to "
                                                  << s[2] << "x" << s[3];
        }
    }
}

TEST(ImageScaler, StepOfOneIsTheIdentity)
{
    std::mt19937 random(5);
    CImageScaler scaler;
    for (int32_t channels = 1; channels <= 4; ++channels) {
        Bytes src(size_t(23 * 11 * channels));
        // Random bytes leave no flat areas in which a shifted or blurred result could pass
        // unnoticed.
        for (uint8_t& b : src)
            b = uint8_t(random());
        EXPECT_EQ(resampled(scaler, src, 23, 11, 23, 11, channels), src) << channels << " channels";
    }
}

TEST(ImageScaler, TapsFollowTheStep)
{
    CImageScaleFilter filter;
    // The arguments are channels, radius and step. When shrinking, the radius is stretched by the
    // step: 3 x 2 gives a support of 6 and 12 taps.
    EXPECT_TRUE(filter.configure(4, 3.0, 2.0));
    EXPECT_EQ(filter.getSupport(), 6.0);
    EXPECT_EQ(filter.getHalfTaps(), 6u);
    EXPECT_EQ(filter.getTaps(), 12u);
    EXPECT_FALSE(filter.configure(4, 3.0, 2.0)) << "same key, same tables";
    // When enlarging, the support stays at the radius rather than shrinking to 1.5, so 6 taps
    // remain. The result true tells that the tables were rebuilt.
    EXPECT_TRUE(filter.configure(4, 3.0, 0.5));
    EXPECT_EQ(filter.getTaps(), 6u);

    // Every weight row sums to 1 and repeats each tap once per channel.
    for (double fraction : {0.0, 0.25, 0.5, 0.999}) {
        const float* row = filter.getWeights(fraction);
        double sum = 0;
        for (uint32_t j = 0; j < filter.getTaps(); ++j) {
            for (uint32_t c = 1; c < 4; ++c)
                EXPECT_EQ(row[j * 4 + c], row[j * 4]);
            // Only the first channel's copy is added up; the loop above has shown that the others
            // equal it.
            sum += row[j * 4];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "fraction " << fraction;
    }

    // 100 -> 50 with step 2 works through the 12-tap filter and keeps a flat raster flat.
    CImageScaler scaler;
    CImageScaleParams params;
    params.stepX = 2.0;
    params.stepY = 2.0;
    const Bytes src(100 * 100, 200);
    EXPECT_EQ(resampled(scaler, src, 100, 100, 50, 50, 1, &params), Bytes(50 * 50, 200));
}

TEST(ImageScaler, RowConversionRoundsHalvesToEvenInGroupsAndUpInTheTail)
{
    // The first four values go through the group path, where 2.5 becomes 2 and 3.5 becomes 4. The
    // remaining three form the tail, where the same 2.5 becomes 3. Values outside 0 to 255 are
    // clamped in the group.
    const float values[] = {2.5f, 3.5f, -5.0f, 300.0f, 2.5f, 0.49f, 254.5f};
    uint8_t bytes[7] = {};
    CImageScaler::storeRow(values, bytes, 7);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 4);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(bytes[4], 3) << "tail: halves up";
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 255);
}

TEST(ImageScaler, SharpEdgeOvershootIsClampedNotWrapped)
{
    CImageScaler scaler;
    // Enlarging by 4 puts the edge at destination pixel 16. Pixels 12 to 19 are left unchecked as
    // the transition. Filter weights below zero push values under 0 on the dark side, and a
    // wrapped byte would land near 255 and fail the limit of 64.
    const Bytes src = {0, 0, 0, 0, 255, 255, 255, 255};
    const Bytes dst = resampled(scaler, src, 8, 1, 32, 1, 1);
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_LT(dst[size_t(i)], 64) << "dark side, pixel " << i;
    for (int32_t i = 20; i < 32; ++i)
        EXPECT_GT(dst[size_t(i)], 191) << "bright side, pixel " << i;
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[31], 255);
}

TEST(ImageScaler, RefusalsLeaveTheDestinationUntouched)
{
    CImageScaler scaler;
    Bytes src(16 * 4, 9);
    Bytes dst(64 * 4, 0xAB);
    const Bytes untouched = dst;
    // Each of these three settings carries one bad value: a radius that is too small, a stride of
    // 3 where a row needs 4 x 4 = 16 bytes, and a step far outside the source.
    CImageScaleParams narrow;
    narrow.radius = 1.5;
    CImageScaleParams shortStride;
    shortStride.dstStride = 3;
    CImageScaleParams farStep;
    farStep.stepX = -1.0e12;
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 0, 4, 4, nullptr), 0);
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 4, -1, 4, nullptr), 0);
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 4, 4, 4, &narrow), 0);
    // Source and destination are the same block here, which is refused, since writing rows would
    // overwrite pixels still to be read.
    EXPECT_EQ(scaler.resample(dst.data(), 4, 4, dst.data(), 4, 4, 4, nullptr), 0);
    EXPECT_EQ(scaler.resample(nullptr, 4, 4, dst.data(), 4, 4, 4, nullptr), 0);
    EXPECT_EQ(scaler.resample(src.data(), -4, 4, dst.data(), 4, 4, 4, nullptr), 0);
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 4, 4, 5, nullptr), 0);
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 4, 4, 4, &shortStride), 0);
    EXPECT_EQ(scaler.resample(src.data(), 4, 4, dst.data(), 4, 4, 4, &farStep), 0);
    EXPECT_EQ(dst, untouched);
}

TEST(ImageScaler, EmptySourceZeroFillsAndWideStridesKeepTheirGaps)
{
    CImageScaler scaler;
    const uint8_t src[1] = {1};
    CImageScaleParams params;
    params.dstStride = 10;
    Bytes dst(30, 0xAB);
    // A source without columns is not a refusal: all 3 rows are reported and their pixels set to
    // 0. A row uses 2 x 4 = 8 bytes of the stride of 10, so the last 2 bytes must keep their 0xAB.
    EXPECT_EQ(scaler.resample(src, 0, 5, dst.data(), 2, 3, 4, &params), 3);
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t i = 0; i < 10; ++i)
            EXPECT_EQ(dst[size_t(row * 10 + i)], i < 8 ? 0 : 0xAB) << "row " << row << " byte " << i;
    }

    // The same gap is checked on the ordinary path, where 4 pixels of 2 channels again use 8 of 10
    // bytes.
    const Bytes flat(6 * 6 * 2, 50);
    Bytes wide(4 * 10, 0xCD);
    params.dstStride = 10;
    EXPECT_EQ(scaler.resample(flat.data(), 6, 6, wide.data(), 4, 4, 2, &params), 4);
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t i = 0; i < 10; ++i)
            EXPECT_EQ(wide[size_t(row * 10 + i)], i < 8 ? 50 : 0xCD);
    }
}

TEST(ImageScaler, ReusedScalerGivesWhatAFreshOneGives)
{
    // Tables are kept between calls: a change of step, size, start or channels must rebuild
    // what depends on it and nothing may leak from the previous job.
    struct Job {
        int32_t sw, sh, dw, dh, channels;
        double stepX, stepY, offsetX, offsetY;
    };
    // The order matters, since each job meets the tables left by the one before. The first two are
    // equal, so tables can be kept; the fifth and sixth differ only in their offsets, and the last
    // two only in their steps.
    const Job jobs[] = {
        {40, 30, 20, 15, 4, 0, 0, 0, 0},     {40, 30, 20, 15, 4, 0, 0, 0, 0},
        {40, 30, 60, 45, 4, 0, 0, 0, 0},     {40, 30, 20, 45, 2, 0, 0, 0, 0},
        {40, 30, 20, 15, 2, -2.0, -2.0, -0.5, 0.25}, {40, 30, 20, 15, 2, -2.0, -2.0, 0.5, -0.5},
        {30, 40, 15, 20, 3, 2.0, 2.0, 0, 0}, {30, 40, 45, 60, 1, 0, 0, 0, 0},
        {40, 30, 20, 15, 2, -2.0, -1.0, 0, 0}, {40, 30, 20, 15, 2, -3.0, -3.0, 0, 0},
    };
    std::mt19937 random(11);
    CImageScaler reused;
    for (const Job& job : jobs) {
        Bytes src(size_t(job.sw * job.sh * job.channels));
        // New random pixels for each job make rows left over from the previous one visible.
        for (uint8_t& b : src)
            b = uint8_t(random());
        CImageScaleParams params;
        params.stepX = job.stepX;
        params.stepY = job.stepY;
        params.offsetX = job.offsetX;
        params.offsetY = job.offsetY;
        // Created inside the loop, so it starts without tables, while the reused scaler above
        // lives through all jobs. The results must match byte for byte.
        CImageScaler fresh;
        EXPECT_EQ(resampled(reused, src, job.sw, job.sh, job.dw, job.dh, job.channels, &params),
                  resampled(fresh, src, job.sw, job.sh, job.dw, job.dh, job.channels, &params))
            << job.sw << "x" << job.sh << " to " << job.dw << "x" << job.dh;
    }
}

} // namespace
} // namespace zel
