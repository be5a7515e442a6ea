#pragma once

#include <cstdint>

namespace zel {

// The sample-by-sample cores of the absolute value and subtraction modules, and the check for
// samples that are no numbers (NaN or infinite).
class CSampleOps {
public:
    // Clears the sign bit: -0.0 gives +0.0 and a NaN keeps its payload. out may equal x.
    static void absolute(const double* x, double* out, int32_t frameCount) noexcept;
    // out = x - y; out may equal x or y.
    static void subtract(const double* x, const double* y, double* out, int32_t frameCount) noexcept;
    // Replaces every NaN and infinity by 0; answers how many there were.
    static int32_t zeroNonFinite(double* x, int32_t frameCount) noexcept;
    // Replaces every NaN, infinity and sample beyond +-limit by 0; answers how many there were.
    static int32_t zeroBeyond(double* x, int32_t frameCount, double limit) noexcept;
    // The number of NaN and infinite samples.
    static int32_t countNonFinite(const double* x, int32_t frameCount) noexcept;
};

} // namespace zel
