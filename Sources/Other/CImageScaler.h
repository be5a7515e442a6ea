#pragma once

#include <cstdint>
#include <vector>

#include "Core/CZelMemAllocator.h"
#include "Other/CImageScaleAxis.h"
#include "Other/CImageScaleFilter.h"
#include "Other/CImageScaleParams.h"

namespace zel {

// Resamples a raster of 8-bit channels with a separable Lanczos filter, vertically first, in
// blocks of destination rows that keep the data in use near 5.5 million bytes. Channels are
// filtered alike, alpha included, on straight values, and clamped to 0..255. A scaler keeps its
// buffers and tables between calls; one thread uses it at a time.
class CImageScaler : public CZelMemAllocator {
public:
    // More taps than this per output pixel (a step of thousands of source pixels) is refused.
    static constexpr double maxSupport = 4096.0;

    CImageScaler() noexcept = default;
    CImageScaler(const CImageScaler&) = delete;
    CImageScaler& operator=(const CImageScaler&) = delete;

    // Returns the destination height when the destination was written, 0 when the call was
    // refused (nothing written): a missing or shared buffer, a negative source size, an empty
    // destination, channels outside 1..4, a stride shorter than its row, a radius below 2, or
    // steps and offsets that are not finite or need more than maxSupport source pixels a side.
    // An empty source zero-fills the destination rows.
    int32_t resample(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight, int32_t channels,
                     const CImageScaleParams* params);

    // One destination row to bytes: groups of four are clamped to 0..255 and rounded to the
    // nearest, halves to even; the one to three values after the last group are clamped and
    // rounded with halves up.
    static void storeRow(const float* values, uint8_t* bytes, int32_t count) noexcept;

    CImageScaler* next = nullptr; // link in the pool of idle scalers

private:
    std::vector<float> intermediate;
    std::vector<float> line;
    CImageScaleFilter verticalFilter;
    CImageScaleFilter horizontalFilter;
    CImageScaleAxis verticalAxis;
    CImageScaleAxis horizontalAxis;
};

} // namespace zel
