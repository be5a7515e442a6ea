// Complex transforms of 2^17 to 2^27 points: decimation in time cut into cache-sized pieces. The
// data is first put in bit-reversed order (in 32 x 32 tiles from 2^18 points on), then K = 2^k
// contiguous sub-transforms run (the block kernel, or one more level of this decomposition), and
// the k outer radix stages run on panels of K rows gathered into the work buffer. Everything
// below the outermost scatter stays in the pair-split layout, so no separate layout pass runs.

#include <cstdint>
#include <cstring>

#include "dsp/fft/FftSimd.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

constexpr std::int64_t kTilePoints = 1024;
constexpr std::int64_t kTileRows = 32;
// Copies before an in-place permutation go in pieces of this many bytes (2^23 points).
constexpr std::int64_t kCopyChunkBytes = std::int64_t(1) << 27;

constexpr int kRev2[4] = {0, 2, 1, 3};

// The 16 points of group i of a 2^17-point permutation: point (q, t) at q M/4 + a + t.
ZEL_FFT_INLINE void loadGroup(const double* d, std::int64_t Q, std::int64_t a, V (&g)[16]) {
#pragma GCC unroll 16
    for (int u = 0; u < 16; ++u) g[u] = vload(d + 2 * ((u >> 2) * Q + a + (u & 3)));
}

// Stores a group read at some start to its bit-reversed places around start b: point (q, t)
// goes to rev2(t) M/4 + b + rev2(q).
ZEL_FFT_INLINE void storeGroupReversed(double* d, std::int64_t Q, std::int64_t b, const V (&g)[16]) {
#pragma GCC unroll 16
    for (int u = 0; u < 16; ++u) vstore(d + 2 * (kRev2[u & 3] * Q + b + kRev2[u >> 2]), g[u]);
}

// The tile whose first column is point c: 32 rows of 32 points, M/32 points apart.
void gatherTile(const double* data, std::int64_t M, std::int64_t c, double* tile) {
    fftGatherPanel(data + 2 * c, tile, M / kTileRows, kTileRows, static_cast<std::int32_t>(kTileRows));
}

void scatterTile(double* data, std::int64_t M, std::int64_t c, const double* tile) {
    fftScatterPanel(data + 2 * c, tile, M / kTileRows, kTileRows, static_cast<std::int32_t>(kTileRows), 0);
}

// Tile b maps onto the tile whose first column is its index entry, transposed and with both
// 5-bit coordinates reversed: a 1024-point reversal of the tile gathered row-major. A pair of
// tiles is exchanged when the smaller column comes up.
void tilePermuteInPlace(double* data, std::int64_t M, const std::uint32_t* index, double* work) {
    const std::int64_t B = M / kTilePoints;
    const std::uint32_t* swaps = index + B;
    double* first = work;
    double* second = work + 2 * kTilePoints;
    for (std::int64_t b = 0; b < B; ++b) {
        const std::int64_t c = kTileRows * b, p = index[b];
        if (p < c) continue;
        gatherTile(data, M, c, first);
        fftBitrevTile(first, kTilePoints, swaps);
        if (p == c) {
            scatterTile(data, M, c, first);
            continue;
        }
        gatherTile(data, M, p, second);
        fftBitrevTile(second, kTilePoints, swaps);
        scatterTile(data, M, p, first);
        scatterTile(data, M, c, second);
    }
}

void permute(const FftSpec* spec, const double* src, double* dst, std::int32_t m, double* work) {
    const std::int64_t M = std::int64_t(1) << m;
    const std::uint32_t* index = spec->bitReverse;
    if (m == 17) {
        if (src == dst)
            fftBitrevInPlace(dst, M, index);
        else
            fftBitrevCopy(src, dst, M, index);
        return;
    }
    if (src == dst) {
        tilePermuteInPlace(dst, M, index, work);
    } else if (m < 23) {
        // src is only read: every tile goes straight to its place in dst.
        const std::int64_t B = M / kTilePoints;
        for (std::int64_t b = 0; b < B; ++b) {
            gatherTile(src, M, index[b], work);
            fftBitrevTile(work, kTilePoints, index + B);
            scatterTile(dst, M, kTileRows * b, work);
        }
    } else {
        // From 2^23 points a scattered read of src costs more than one streaming copy.
        const auto* from = reinterpret_cast<const std::uint8_t*>(src);
        auto* to = reinterpret_cast<std::uint8_t*>(dst);
        for (std::int64_t at = 0; at < 16 * M; at += kCopyChunkBytes) fftCopyBytes(from + at, to + at, kCopyChunkBytes);
        tilePermuteInPlace(dst, M, index, work);
    }
}

// The sub-transforms and outer stages of one level on data already in bit-reversed order, in
// place. Only the outermost level turns the pair-split panels back into interleaved points.
template <bool Inv>
void largeLevel(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth, double* work) {
    const std::int32_t k = largeSplitOrder(m), s = m - k;
    const std::int64_t K = std::int64_t(1) << k, Msub = std::int64_t(1) << s;
    const std::int32_t C = 1 << (largeBlockOrder(m) - k);
    const bool scale = Inv ? spec->scaleInverse != 0 : spec->scaleForward != 0;
    for (std::int64_t j = 0; j < K; ++j) {
        double* block = data + 2 * j * Msub;
        if (s > 16) {
            largeLevel<Inv>(spec, block, s, depth + 1, work);
            continue;
        }
        if constexpr (Inv)
            fftInvCplxBlock(block, Msub, spec->twiddles, work, 0);
        else
            fftFwdCplxBlock(block, Msub, spec->twiddles, work, 0);
        // Scaling the blocks before the outer stages keeps the scaled data cache-hot.
        if (scale) vecScaleInPlace(block, static_cast<std::int32_t>(2 * Msub), spec->scale);
    }
    const double* tw = spec->columnTwiddles[depth];
    for (std::int64_t c0 = 0; c0 < Msub; c0 += C) {
        fftGatherPanel(data + 2 * c0, work, Msub, K, C);
        std::int32_t bits = 0, S = C, G = static_cast<std::int32_t>(K);
        while (bits < k) {
            const std::int32_t rest = k - bits;
            if (rest == 2 || rest == 4 || rest == 6) {
                G /= 4;
                if constexpr (Inv)
                    fftInvRadix4Stage(work, work, S, G, tw);
                else
                    fftFwdRadix4Stage(work, work, S, G, tw);
                tw += G == 1 ? 2 * S : 6 * S;
                S *= 4;
                bits += 2;
            } else {
                G /= 8;
                if constexpr (Inv)
                    fftInvRadix8Stage(work, work, S, G, tw);
                else
                    fftFwdRadix8Stage(work, work, S, G, tw);
                tw += 14 * S;
                S *= 8;
                bits += 3;
            }
        }
        fftScatterPanel(data + 2 * c0, work, Msub, K, C, depth == 0 ? 1 : 0);
    }
}

}  // namespace

std::int32_t fftCopyBytes(const void* src, void* dst, std::int64_t count) {
    if (!src || !dst) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    std::memcpy(dst, src, static_cast<std::size_t>(count));
    return fftStsOk;
}

void fftBitrevInPlace(double* data, std::int64_t M, const std::uint32_t* table) {
    const std::int64_t Q = M / 4;
    for (std::int64_t i = M / 16 - 1; i >= 0; --i) {
        const std::int64_t a = 4 * i, b = table[i] / 2;
        if (b < a) continue;
        V g[16];
        loadGroup(data, Q, a, g);
        if (b == a) {
            storeGroupReversed(data, Q, a, g);
            continue;
        }
        V h[16];
        loadGroup(data, Q, b, h);
        storeGroupReversed(data, Q, b, g);
        storeGroupReversed(data, Q, a, h);
    }
}

void fftBitrevCopy(const double* src, double* dst, std::int64_t M, const std::uint32_t* table) {
    const std::int64_t Q = M / 4;
    V g[16];
    if (M <= 65536) {
        // Small enough for the caches: read in order, write scattered.
        for (std::int64_t i = 0; i < M / 16; ++i) {
            loadGroup(src, Q, 4 * i, g);
            storeGroupReversed(dst, Q, table[i] / 2, g);
        }
        return;
    }
    // Reads scattered and writes in order, so the stores stream.
    for (std::int64_t j = 0; j < M / 16; ++j) {
        loadGroup(src, Q, table[j] / 2, g);
        storeGroupReversed(dst, Q, 4 * j, g);
    }
}

void fftFwdCplxLargeRec(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth,
                        std::uint8_t* work) {
    largeLevel<false>(spec, data, m, depth, reinterpret_cast<double*>(work));
}

void fftInvCplxLargeRec(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth,
                        std::uint8_t* work) {
    largeLevel<true>(spec, data, m, depth, reinterpret_cast<double*>(work));
}

void fftFwdCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    permute(spec, src, dst, m, reinterpret_cast<double*>(work));
    fftFwdCplxLargeRec(spec, dst, m, 0, work);
}

void fftInvCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    permute(spec, src, dst, m, reinterpret_cast<double*>(work));
    fftInvCplxLargeRec(spec, dst, m, 0, work);
}

}  // namespace zel::ZEL_FFT_BUILD
