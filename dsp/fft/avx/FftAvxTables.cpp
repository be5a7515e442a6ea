// Tables of code level 4, all taken from one quarter-wave sine table by symmetry.

#include <cmath>
#include <cstdint>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_avx {

using fft_align::a64;
using fft_align::alignUp;

namespace {

std::uint32_t reverseBits(std::uint32_t v, std::int32_t bits) {
    std::uint32_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

// Radix-8 passes where they fit the 1024-point blocks, radix 4 where the order is even; the
// number of passes inside a block keeps each block's data in the first-level cache.
constexpr FftMidPlan kMidPlans[11] = {
    {8, 2, 0, {4, 4}},              // m = 7
    {8, 2, 0, {8, 4}},              // m = 8
    {8, 2, 0, {8, 8}},              // m = 9
    {8, 3, 0, {8, 4, 4}},           // m = 10
    {4, 4, 3, {8, 4, 4, 4}},        // m = 11
    {4, 5, 4, {4, 4, 4, 4, 4}},     // m = 12
    {4, 4, 2, {8, 8, 8, 4}},        // m = 13
    {4, 6, 4, {4, 4, 4, 4, 4, 4}},  // m = 14
    {4, 5, 3, {8, 8, 4, 8, 4}},     // m = 15
    {4, 7, 4, {4, 4, 4, 4, 4, 4, 4}},  // m = 16
    {4, 6, 3, {8, 8, 4, 8, 4, 4}},  // m = 17
};

}  // namespace

const FftMidPlan& fftMidPlan(std::int32_t m) { return kMidPlans[m - 7]; }

void fftTableCosNegSin(const double* T, std::int32_t t, std::int64_t a, double* c, double* ns) {
    const std::int64_t Q = (std::int64_t(1) << t) / 4;
    // Negations as 0 - x, so that a zero entry gives +0.
    if (a <= Q) {
        *c = T[Q - a];
        *ns = 0.0 - T[a];
    } else if (a <= 2 * Q) {
        *c = 0.0 - T[a - Q];
        *ns = 0.0 - T[2 * Q - a];
    } else if (a <= 3 * Q) {
        *c = 0.0 - T[3 * Q - a];
        *ns = T[a - 2 * Q];
    } else {
        *c = T[a - 3 * Q];
        *ns = T[4 * Q - a];
    }
}

double* fftBuildQuarterSine(std::int32_t order, double* dst) {
    const std::int64_t N = std::int64_t(1) << order;
    const double step = 6.283185307179586 / static_cast<double>(N);
    // Sines of the small angles and cosines of the complementary ones keep every entry close
    // to the exact value.
    for (std::int64_t i = 0; i <= N / 8; ++i) dst[i] = std::sin(static_cast<double>(i) * step);
    for (std::int64_t i = N / 8 + 1; i <= N / 4; ++i)
        dst[i] = std::cos(static_cast<double>(N / 4 - i) * step);
    return alignUp(dst + N / 4 + 1);
}

std::uint8_t* fftBuildBitrevTable(std::int32_t m, std::uint8_t* dst) {
    auto* t = reinterpret_cast<std::uint32_t*>(dst);
    const std::uint32_t P = std::uint32_t(1) << (m - 2);
    for (std::uint32_t i = 0; i < P; ++i) t[i] = 2 * reverseBits(i, m - 2);
    t[P] = 0;
    return alignUp(reinterpret_cast<std::uint8_t*>(t + P + 1));
}

std::uint8_t* fftBuildMidTwiddles(std::int32_t m, const double* T, std::int32_t t,
                                  std::uint8_t* dst) {
    const std::int64_t M = std::int64_t(1) << m;
    auto* out = reinterpret_cast<double*>(dst);
    const FftMidPlan& plan = fftMidPlan(m);
    std::int64_t span = plan.first;  // size of the sub-transforms a pass combines
    for (std::int32_t pass = 0; pass < plan.count; ++pass) {
        const std::int32_t R = plan.radix[pass];
        const std::int64_t L = span * R;
        for (std::int64_t g = 0; g < span / 4; ++g) {
            for (std::int32_t q = 1; q < R; ++q) {
                for (std::int64_t lane = 0; lane < 4; ++lane) {
                    const std::int64_t j = 4 * g + lane;
                    const std::int64_t a = ((q * j) << t) / L;
                    fftTableCosNegSin(T, t, a, out + lane, out + 4 + lane);
                }
                out += 8;
            }
        }
        span = L;
    }
    return alignUp(dst + 16 * M);
}

namespace {

// Split and merge tables share the two-level form from order 17 on.
std::uint8_t* buildTwoLevel(std::int32_t order, const double* T, std::int32_t t,
                            std::uint8_t* dst) {
    const std::int64_t N = std::int64_t(1) << order;
    const std::int32_t shift = t - order;
    auto* out = reinterpret_cast<double*>(dst);
    for (std::int64_t k = 1; k <= 512; k += 2) {
        fftTableCosNegSin(T, t, k << shift, out, out + 2);
        fftTableCosNegSin(T, t, (k + 1) << shift, out + 1, out + 3);
        out += 4;
    }
    for (std::int64_t c = 0; c < N / 2048; ++c) {
        fftTableCosNegSin(T, t, (512 * c) << shift, out, out + 1);
        out += 2;
    }
    return alignUp(dst + 16 * (512 + N / 2048));
}

}  // namespace

std::uint8_t* fftBuildSplitTable(std::int32_t order, const double* T, std::int32_t t,
                                 std::uint8_t* dst) {
    if (order >= kTwoLevelSplitOrder) return buildTwoLevel(order, T, t, dst);
    const std::int64_t N = std::int64_t(1) << order;
    const std::int32_t shift = t - order;
    auto* out = reinterpret_cast<double*>(dst);
    for (std::int64_t k = 1; k <= N / 4; k += 2) {
        out[0] = 0.5 * T[(N / 4 - k) << shift];
        out[1] = 0.5 * T[(N / 4 - k - 1) << shift];
        out[2] = 0.5 - 0.5 * T[k << shift];
        out[3] = 0.5 - 0.5 * T[(k + 1) << shift];
        out += 4;
    }
    return alignUp(dst + 16 * (N / 4));
}

std::uint8_t* fftBuildMergeTable(std::int32_t order, const double* T, std::int32_t t,
                                 std::uint8_t* dst) {
    if (order >= kTwoLevelSplitOrder) return buildTwoLevel(order, T, t, dst);
    const std::int64_t N = std::int64_t(1) << order;
    const std::int32_t shift = t - order;
    auto* out = reinterpret_cast<double*>(dst);
    for (std::int64_t k = 1; k <= N / 4; k += 2) {
        fftTableCosNegSin(T, t, k << shift, out, out + 2);
        fftTableCosNegSin(T, t, (k + 1) << shift, out + 1, out + 3);
        out += 4;
    }
    return alignUp(dst + 16 * (N / 4));
}

// Large orders: four outer radix orders below complex order 22 and eight from there, and a
// column block of 32 columns either way.
std::int32_t fftLargeSplitOrder(std::int32_t j) { return j <= 21 ? 4 : 8; }
std::int32_t fftLargeBlockOrder(std::int32_t j) { return j <= 21 ? 9 : 13; }

namespace {

// Bytes of the level twiddles of order j and everything inside it.
std::int64_t levelBytes(std::int32_t j) {
    const std::int32_t k = j - fftLargeSplitOrder(j);
    const std::int64_t inner = k <= 17 ? a64(16 * (std::int64_t(1) << k) + 16) : levelBytes(k);
    return 8 * (std::int64_t(1) << j) + inner;
}

std::int64_t levelWork(std::int32_t j) {
    const std::int32_t k = j - fftLargeSplitOrder(j);
    const std::int64_t inner = k <= 17 ? a64(16 * (std::int64_t(1) << k)) : levelWork(k);
    const std::int64_t block = 16 * (std::int64_t(1) << fftLargeBlockOrder(j));
    return block > inner ? block : inner;
}

}  // namespace

std::int64_t fftLargeSpecBytes(std::int32_t m) {
    return levelBytes(m) + 4 * (std::int64_t(1) << (m - 10)) + 1088;
}

std::int64_t fftLargeWorkBytes(std::int32_t m) {
    const std::int64_t w = levelWork(m);
    return w > 32768 ? w : 32768;
}

void fftBuildSwapList(std::int32_t bits, std::uint32_t* dst) {
    // Pairs (4i, 4 r(i)) of the 8-bit middle index, a 0, the self-reversed values from the end
    // of the list downwards, and a closing 0; bits is 10, the tile of 1024 points.
    const std::int32_t mid = bits - 2;
    const std::uint32_t count = std::uint32_t(1) << mid;
    std::uint32_t at = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint32_t r = reverseBits(i, mid);
        if (i < r) {
            dst[at++] = 4 * i;
            dst[at++] = 4 * r;
        }
    }
    dst[at] = 0;
    std::uint32_t down = count - 1;
    for (std::uint32_t i = 1; i < count; ++i)
        if (reverseBits(i, mid) == i) dst[down--] = 4 * i;
    dst[count] = 0;
}

std::uint8_t* fftBuildLargeIndexTable(std::int32_t m, std::int32_t shift, std::uint8_t* dst) {
    auto* t = reinterpret_cast<std::uint32_t*>(dst);
    const std::uint32_t P = std::uint32_t(1) << (m - 10);
    for (std::uint32_t i = 0; i < P; ++i) t[i] = reverseBits(i, m - 10) << shift;
    fftBuildSwapList(10, t + P);
    return alignUp(reinterpret_cast<std::uint8_t*>(t + P + 257));
}

std::uint8_t* fftBuildLevelTwiddles(FftSpec* spec, std::int32_t j, const double* T, std::int32_t t,
                                    std::int32_t depth, std::uint8_t* dst) {
    const std::int32_t k = j - fftLargeSplitOrder(j);
    const std::int64_t K = std::int64_t(1) << k;
    std::uint8_t* base;
    if (k <= 17) {
        spec->twiddles = reinterpret_cast<const double*>(dst);
        base = fftBuildMidTwiddles(k, T, t, dst);
        spec->workBytes = static_cast<std::uint32_t>(a64(16 * K));
    } else {
        base = fftBuildLevelTwiddles(spec, k, T, t, depth + 1, dst);
    }
    spec->columnTwiddles[depth] = reinterpret_cast<const double*>(base);
    // The stream in the order the panels read it: panel b, stage, run of four positions,
    // residue; the last stage keeps residues 1 and 2 of its first half only.
    auto* out = reinterpret_cast<double*>(base);
    for (std::int64_t b = 0; b < K / 32; ++b) {
        std::int64_t uMax = 1;
        for (std::int32_t d = k; d < j;) {
            const std::int32_t left = j - d;
            const std::int32_t R = (left == 2 || left == 4 || left == 6) ? 4 : 8;
            d += R == 4 ? 2 : 3;
            const std::int64_t L = std::int64_t(1) << d;
            const bool last = d == j;
            const std::int32_t qMax = last ? 2 : R - 1;
            const std::int64_t uEnd = last ? uMax / 2 : uMax;
            for (std::int64_t u = 0; u < uEnd; ++u) {
                for (std::int64_t g = 0; g < 8; ++g) {
                    const std::int64_t c0 = 32 * b + u * K + 4 * g;
                    for (std::int32_t q = 1; q <= qMax; ++q) {
                        for (std::int64_t lane = 0; lane < 4; ++lane) {
                            const std::int64_t a = ((q * (c0 + lane)) << t) / L;
                            fftTableCosNegSin(T, t, a, out + lane, out + 4 + lane);
                        }
                        out += 8;
                    }
                }
            }
            uMax *= R;
        }
    }
    const std::int64_t work = 16 * (std::int64_t(1) << fftLargeBlockOrder(j));
    if (work > static_cast<std::int64_t>(spec->workBytes)) spec->workBytes = static_cast<std::uint32_t>(work);
    return base + 8 * (std::int64_t(1) << j);
}

std::uint8_t* fftBuildLargeTables(FftSpec* spec, std::int32_t m, const double* T, std::int32_t t,
                                  std::uint8_t* p) {
    std::uint8_t* q = fftBuildLargeIndexTable(m, 5, p);
    std::uint8_t* end = fftBuildLevelTwiddles(spec, m, T, t, 0, q);
    if (spec->workBytes < 32768) spec->workBytes = 32768;
    return end;
}

}  // namespace zel::fft_avx
