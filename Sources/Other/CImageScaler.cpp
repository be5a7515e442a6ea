/*
 * Resizes a raster in two passes: source columns are filtered into float rows, which are then
 * filtered across and turned into bytes. resample checks its arguments, plans each axis,
 * configures the filters, builds the axes and works through blocks of destination rows. That order
 * matters, since the axes read the filters' steps and keep pointers to their weight rows. One line
 * buffer serves both passes, first as a padded source column, later as an unrounded output row.
 */
#include "Other/CImageScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>
#include <emmintrin.h>

namespace zel {

namespace {

// Output pixel i samples source position start + i * step, where whole numbers are the centres of
// source pixels.
struct CAxisPlan {
    double step = 0.0;
    double start = 0.0;
};

// False when the axis cannot be sampled (not finite, or too wide a kernel).
bool planAxis(double stepParam, double offset, int32_t sourceLength, int32_t outputLength, double radius,
              CAxisPlan& plan)
{
    if (stepParam < 0.0) {
        plan.step = -stepParam;
        plan.start = offset;
    } else {
        plan.step = stepParam == 0.0 ? double(sourceLength) / outputLength : stepParam;
        // Shrinking 100 pixels to 50 with offset 0 gives step 2 and start 0.5, midway between
        // source pixels 0 and 1, the two that the first output pixel covers.
        plan.start = offset - 0.5 + plan.step / 2.0;
    }
    if (!std::isfinite(plan.step) || !std::isfinite(plan.start) || plan.step <= 0.0)
        return false;
    // Must match the widening in the filter's configure: at radius 3 and step 4 the kernel reaches
    // 12 source pixels each way.
    const double support = plan.step > 1.0 ? radius * plan.step : radius;
    const double last = double(outputLength - 1) * plan.step + plan.start;
    // Positions far outside the source would overflow the tap indices.
    constexpr double kPositionLimit = 1.0e9;
    return support <= CImageScaler::maxSupport && std::fabs(plan.start) < kPositionLimit
        && std::fabs(last) < kPositionLimit;
}

// The weight rows repeat each tap's weight once per channel, so one index serves both arrays.
template <int Channels>
void dotRows(const float* weights, const float* line, int64_t taps, float* out) noexcept
{
    float sum[Channels] = {};
    for (int64_t j = 0; j < taps; ++j) {
        for (int c = 0; c < Channels; ++c)
            sum[c] += weights[j * Channels + c] * line[j * Channels + c];
    }
    for (int c = 0; c < Channels; ++c)
        out[c] = sum[c];
}

void dot(int32_t channels, const float* weights, const float* line, int64_t taps, float* out) noexcept
{
    switch (channels) {
    case 1: dotRows<1>(weights, line, taps, out); break;
    case 2: dotRows<2>(weights, line, taps, out); break;
    case 3: dotRows<3>(weights, line, taps, out); break;
    default: dotRows<4>(weights, line, taps, out); break;
    }
}

} // namespace

void CImageScaler::storeRow(const float* values, uint8_t* bytes, int32_t count) noexcept
{
    const int32_t groups = count / 4;
    if (groups > 0) {
        // Round to nearest, halves to even, whatever mode the host left the thread in.
        const unsigned saved = _mm_getcsr();
        // These bits select the rounding mode that _mm_cvtps_epi32 obeys; the host's setting is
        // put back after the loop.
        _mm_setcsr(saved & ~0x6000u);
        const __m128 low = _mm_setzero_ps();
        const __m128 high = _mm_set1_ps(255.0f);
        for (int32_t g = 0; g < groups; ++g) {
            // _mm_max_ps returns its second operand when either is NaN, so NaN becomes 0 here;
            // swapping the operands would let it through.
            const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + 4 * g), low), high);
            const __m128i i = _mm_cvtps_epi32(v);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
            const int32_t word = _mm_cvtsi128_si32(packed);
            std::memcpy(bytes + 4 * g, &word, 4);
        }
        _mm_setcsr(saved);
    }
    for (int32_t i = groups * 4; i < count; ++i) {
        float v = values[i];
        // NaN and negatives give 0.
        if (!(v > 0.0f))
            v = 0.0f;
        else if (v > 255.0f)
            v = 255.0f;
        // The cast truncates, so 2.5 becomes 3 here but 2 in a group of four, and 255 stays 255.
        bytes[i] = uint8_t(int32_t(v + 0.5f));
    }
}

int32_t CImageScaler::resample(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                               uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                               int32_t channels, const CImageScaleParams* params)
{
    static const CImageScaleParams defaults;
    const CImageScaleParams& p = params != nullptr ? *params : defaults;
    // The radius test is negated so that NaN is refused too.
    if (source == nullptr || destination == nullptr || source == destination || sourceWidth < 0
        || sourceHeight < 0 || destinationWidth <= 0 || destinationHeight <= 0 || channels < 1 || channels > 4
        || !(p.radius >= 2.0) || !std::isfinite(p.radius))
        return 0;
    const int64_t srcStride = p.srcStride > 0 ? p.srcStride : int64_t(channels) * sourceWidth;
    const int64_t dstStride = p.dstStride > 0 ? p.dstStride : int64_t(channels) * destinationWidth;
    // A stride shorter than its row would make rows overlap; a row's values are counted in i32.
    const int64_t dstRow = int64_t(channels) * destinationWidth;
    if (dstRow > INT32_MAX || srcStride < int64_t(channels) * sourceWidth || dstStride < dstRow)
        return 0;

    // Must come before planAxis, which would refuse the step of 0 that an empty source gives by
    // default. Only the pixel bytes of each row are zeroed, not the rest of its stride.
    if (sourceWidth == 0 || sourceHeight == 0) {
        for (int32_t y = 0; y < destinationHeight; ++y)
            std::memset(destination + y * dstStride, 0, size_t(channels) * destinationWidth);
        return destinationHeight;
    }

    CAxisPlan planX;
    CAxisPlan planY;
    if (!planAxis(p.stepX, p.offsetX, sourceWidth, destinationWidth, p.radius, planX)
        || !planAxis(p.stepY, p.offsetY, sourceHeight, destinationHeight, p.radius, planY))
        return 0;

    verticalFilter.configure(uint32_t(channels), p.radius, planY.step);
    // Equal steps give equal weights, so both axes can share one filter's rows.
    CImageScaleFilter* hFilter = &verticalFilter;
    if (planX.step != planY.step) {
        horizontalFilter.configure(uint32_t(channels), p.radius, planX.step);
        hFilter = &horizontalFilter;
    }
    verticalAxis.build(sourceHeight, destinationHeight, verticalFilter, planY.start);
    horizontalAxis.build(sourceWidth, destinationWidth, *hFilter, planX.start);

    const int64_t vTaps = verticalFilter.getTaps();
    const int64_t hTaps = hFilter->getTaps();
    const int64_t vLead = verticalAxis.getLeadPad();
    const int64_t hLead = horizontalAxis.getLeadPad();
    const int64_t paddedColumn = vLead + sourceHeight + verticalAxis.getTrailPad();
    const int64_t rowFloats = (hLead + sourceWidth + horizontalAxis.getTrailPad()) * channels;
    const size_t lineFloats = size_t(std::max<int64_t>(paddedColumn * channels, int64_t(channels) * destinationWidth));
    if (line.size() < lineFloats)
        line.resize(lineFloats);

    // Rows per block, so that a block's share of the source plus its intermediate rows stay near
    // 5.5 million bytes.
    const double blockRowsExact = double(destinationHeight) * 5500000.0
        / (double(srcStride) * sourceHeight + 1.0 + 4.0 * destinationHeight * double(rowFloats));
    // A 1000 x 1000 source of 4 channels halved with default parameters has a rowFloats of 4040
    // and gets 227 here, so its 500 rows go in blocks of 227, 227 and 46.
    int64_t blockRows = int64_t(blockRowsExact);
    // The height cap comes last, so an output of 5 rows uses a block of 5, not 8.
    blockRows = std::min<int64_t>(std::max<int64_t>(blockRows, 8), destinationHeight);
    const size_t intermediateFloats = size_t(blockRows * rowFloats);
    if (intermediate.size() < intermediateFloats)
        intermediate.resize(intermediateFloats);

    float* lineData = line.data();
    float* rows = intermediate.data();
    for (int32_t d0 = 0; d0 < destinationHeight; d0 += int32_t(blockRows)) {
        const int32_t n = int32_t(std::min<int64_t>(blockRows, destinationHeight - d0));
        // The step is positive, so firstTap never falls from one row to the next, and the block's
        // first and last rows bound all the taps it needs.
        const int64_t firstRow = verticalAxis[d0].firstTap;
        const int64_t lastRow = verticalAxis[d0 + n - 1].firstTap + vTaps - 1;

        for (int32_t x = 0; x < sourceWidth; ++x) {
            for (int64_t k = firstRow; k <= lastRow; ++k) {
                // The clamp creates the pads: with vLead 5, k from 0 to 5 reads source row 0.
                const int64_t sy = std::clamp<int64_t>(k - vLead, 0, sourceHeight - 1);
                const uint8_t* pixel = source + sy * srcStride + int64_t(x) * channels;
                for (int32_t c = 0; c < channels; ++c)
                    lineData[k * channels + c] = float(pixel[c]);
            }
            // Results land after the lead pad, which can only be filled once source column 0 has
            // been filtered.
            for (int32_t d = 0; d < n; ++d) {
                const CImageScaleAxis::Entry& e = verticalAxis[d0 + d];
                dot(channels, e.weights, lineData + e.firstTap * channels, vTaps,
                    rows + d * rowFloats + (hLead + x) * channels);
            }
        }

        // The rows are still unclamped floats, so overshoot from the vertical pass carries into
        // this one and only the final values are clipped.
        for (int32_t d = 0; d < n; ++d) {
            float* row = rows + d * rowFloats;
            const int64_t firstPixel = hLead * channels;
            const int64_t lastPixel = (hLead + sourceWidth - 1) * channels;
            for (int64_t k = 0; k < hLead; ++k)
                std::memcpy(row + k * channels, row + firstPixel, sizeof(float) * size_t(channels));
            for (int64_t k = hLead + sourceWidth; k * channels < rowFloats; ++k)
                std::memcpy(row + k * channels, row + lastPixel, sizeof(float) * size_t(channels));
            for (int32_t c = 0; c < destinationWidth; ++c) {
                const CImageScaleAxis::Entry& e = horizontalAxis[c];
                // Overwriting lineData is fine by now: this block's columns are used up and the
                // next block gathers its own.
                dot(channels, e.weights, row + e.firstTap * channels, hTaps, lineData + int64_t(c) * channels);
            }
            storeRow(lineData, destination + (d0 + d) * dstStride, channels * destinationWidth);
        }
    }
    return destinationHeight;
}

} // namespace zel
