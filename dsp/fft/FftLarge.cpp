// Blocked complex transform for M = 2^m points, m = 15..27: a cache-friendly bit reversal,
// contiguous blocks of at most 2^14 points through the block kernel, and the remaining stages
// column-wise on batches gathered into the work buffer.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;
using fft_align::nextBoundary;

namespace {

// log2 of the number of contiguous blocks of a level of order m.
int blockOrder(int m) { return m <= 18 ? 4 : m <= 20 ? 6 : 8; }
// log2 of the complex values gathered per column batch.
int batchOrder(int m) { return m == 15 ? 8 : m <= 18 ? 10 : m <= 20 ? 13 : 14; }

constexpr std::int64_t kMaxBlockOrder = 14;
constexpr int kMaxLevels = 3;  // entries of FftSpec::columnTwiddles
constexpr std::int64_t kTileWorkBytes = 131072;  // two 64 x 64 tiles of complex values

// Radix log of each column stage: 4 while 2, 4 or 6 orders remain, else 8.
int columnPlan(int f, int (&bits)[4]) {
    int count = 0;
    for (int rem = f; rem > 0;) {
        const int b = (rem == 2 || rem == 4 || rem == 6) ? 2 : 3;
        bits[count++] = b;
        rem -= b;
    }
    return count;
}

// Factors stored per butterfly: W for radix 4 (W^2, W^3 derived), W, W^2, W^4 for radix 8.
int storedPowers(int b) { return b == 2 ? 1 : 3; }

std::int64_t sizeLevel(int m, std::int64_t* work) {
    const int f = blockOrder(m), r = m - f;
    std::int64_t spec = 0;
    if (r > kMaxBlockOrder) {
        spec += sizeLevel(r, work);
    } else {
        spec += a64(16 * (std::int64_t(1) << r) + 16);
        *work = std::max(*work, a64(16 * (std::int64_t(1) << r)));
    }
    spec += 16 * (std::int64_t(1) << (m - 1));
    *work = std::max(*work, 16 * (std::int64_t(1) << batchOrder(m)));
    return spec;
}

std::uint8_t* initLevel(FftSpec* spec, int m, const double* sine, int T, int level,
                        std::uint8_t* at) {
    if (level >= kMaxLevels) return at;  // never: orders up to 28 need two levels
    const int f = blockOrder(m), r = m - f;
    const std::int64_t C = std::int64_t(1) << r;
    if (r > kMaxBlockOrder) {
        at = initLevel(spec, r, sine, T, level + 1, at);
    } else {
        spec->twiddles = reinterpret_cast<const double*>(at);
        at = fftBuildTwiddles(r, sine, T, at);
        spec->workBytes = static_cast<std::uint32_t>(a64(16 * C));
    }
    auto* out = reinterpret_cast<double*>(at);
    spec->columnTwiddles[level] = out;
    const std::int64_t B = std::int64_t(1) << (batchOrder(m) - f);
    int bits[4];
    const int stages = columnPlan(f, bits);
    for (std::int64_t s0 = 0; s0 < C; s0 += B) {
        int e = 0;
        for (int st = 0; st < stages; ++st) {
            const int b = bits[st];
            e += b;
            const std::int64_t sub = std::int64_t(1) << (e - b);
            const std::int64_t L = C << e;
            const std::int64_t unit = (std::int64_t(1) << T) / L;
            static constexpr int kPowers[3] = {1, 2, 4};
            for (std::int64_t rho = 0; rho < sub; ++rho) {
                for (std::int64_t c = s0; c < s0 + B; c += 2) {
                    const std::int64_t k = rho * C + c;
                    for (int i = 0; i < storedPowers(b); ++i) {
                        double c0, sn0, c1, sn1;
                        fftSineTableCosSin(sine, T, kPowers[i] * k * unit, &c0, &sn0);
                        fftSineTableCosSin(sine, T, kPowers[i] * (k + 1) * unit, &c1, &sn1);
                        *out++ = c0;
                        *out++ = c1;
                        *out++ = -sn0;
                        *out++ = -sn1;
                    }
                }
            }
        }
    }
    spec->workBytes = static_cast<std::uint32_t>(
        std::max<std::int64_t>(spec->workBytes, 16 * (std::int64_t(1) << batchOrder(m))));
    return nextBoundary(out);
}

ZEL_FFT_INLINE CV cmulF(CV a, CV b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// One radix-4 stage over a gathered batch of rows x B complex values (pair-split rows).
template <bool Inv>
void columnRadix4(double* batch, std::int64_t B, std::int64_t sub, std::int64_t groups,
                  const double* factors) {
    for (std::int64_t rho = 0; rho < sub; ++rho) {
        for (std::int64_t c = 0; c < B; c += 2, factors += 4) {
            const CV w1 = loadP(factors, 0);
            const CV w2 = cmulF(w1, w1);
            const CV w3 = cmulF(w2, w1);
            for (std::int64_t g = 0; g < groups; ++g) {
                const std::int64_t row = g * 4 * sub + rho;
                double* p0 = batch + 2 * (row * B + c);
                const std::int64_t step = 2 * sub * B;
                // The rows of offset 1 and 2 are swapped by the bit reversal.
                CV a0 = loadP(p0, 0);
                CV a1 = cmul<Inv>(loadP(p0 + 2 * step, 0), w1.re, w1.im);
                CV a2 = cmul<Inv>(loadP(p0 + step, 0), w2.re, w2.im);
                CV a3 = cmul<Inv>(loadP(p0 + 3 * step, 0), w3.re, w3.im);
                dft4<Inv>(a0, a1, a2, a3);
                storeP(p0, 0, a0);
                storeP(p0 + step, 0, a1);
                storeP(p0 + 2 * step, 0, a2);
                storeP(p0 + 3 * step, 0, a3);
            }
        }
    }
}

template <bool Inv>
void columnRadix8(double* batch, std::int64_t B, std::int64_t sub, std::int64_t groups,
                  const double* factors) {
    const V c8 = vset1(0.7071067811865475);
    for (std::int64_t rho = 0; rho < sub; ++rho) {
        for (std::int64_t c = 0; c < B; c += 2, factors += 12) {
            CV w[8];
            w[1] = loadP(factors, 0);
            w[2] = loadP(factors + 4, 0);
            w[4] = loadP(factors + 8, 0);
            w[3] = cmulF(w[1], w[2]);
            w[5] = cmulF(w[1], w[4]);
            w[6] = cmulF(w[2], w[4]);
            w[7] = cmulF(w[3], w[4]);
            for (std::int64_t g = 0; g < groups; ++g) {
                const std::int64_t row = g * 8 * sub + rho;
                double* p0 = batch + 2 * (row * B + c);
                const std::int64_t step = 2 * sub * B;
                CV a[8];
                a[0] = loadP(p0, 0);
                static constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
                #pragma GCC unroll 8
                for (int p = 1; p < 8; ++p)
                    a[p] = cmul<Inv>(loadP(p0 + kRev3[p] * step, 0), w[p].re, w[p].im);
                dft8<Inv>(a, c8);
                #pragma GCC unroll 8
                for (int q = 0; q < 8; ++q) storeP(p0 + q * step, 0, a[q]);
            }
        }
    }
}

template <bool Inv>
void levelTransform(const FftSpec* spec, double* data, int m, int level, std::uint8_t* work) {
    if (level >= kMaxLevels) return;  // never: orders up to 28 need two levels
    const int f = blockOrder(m), r = m - f;
    const std::int64_t C = std::int64_t(1) << r, R = std::int64_t(1) << f;
    const bool scale = Inv ? spec->scaleInverse : spec->scaleForward;
    for (std::int64_t rho = 0; rho < R; ++rho) {
        double* block = data + 2 * rho * C;
        if (r > kMaxBlockOrder) {
            levelTransform<Inv>(spec, block, r, level + 1, work);
        } else {
            if (Inv)
                fftBlockInverse(block, C, spec->twiddles, reinterpret_cast<double*>(work), 0);
            else
                fftBlockForward(block, C, spec->twiddles, reinterpret_cast<double*>(work), 0);
            if (scale) fftScaleVector(block, static_cast<std::int32_t>(2 * C), spec->scale);
        }
    }
    auto* batch = reinterpret_cast<double*>(work);
    const std::int64_t B = std::int64_t(1) << (batchOrder(m) - f);
    int bits[4];
    const int stages = columnPlan(f, bits);
    const double* factors = spec->columnTwiddles[level];
    for (std::int64_t s0 = 0; s0 < C; s0 += B) {
        for (std::int64_t row = 0; row < R; ++row)
            std::memcpy(batch + 2 * row * B, data + 2 * (row * C + s0), static_cast<std::size_t>(16 * B));
        int e = 0;
        for (int st = 0; st < stages; ++st) {
            const int b = bits[st];
            e += b;
            const std::int64_t sub = std::int64_t(1) << (e - b);
            const std::int64_t groups = R >> e;
            if (b == 2) {
                columnRadix4<Inv>(batch, B, sub, groups, factors);
                factors += 4 * sub * (B / 2);
            } else {
                columnRadix8<Inv>(batch, B, sub, groups, factors);
                factors += 12 * sub * (B / 2);
            }
        }
        for (std::int64_t row = 0; row < R; ++row) {
            double* dst = data + 2 * (row * C + s0);
            const double* src = batch + 2 * row * B;
            if (level == 0) {
                // Final arrangement: back to interleaved complex values.
                for (std::int64_t c = 0; c < B; c += 2) storeI(dst, c, loadP(src, c));
            } else {
                std::memcpy(dst, src, static_cast<std::size_t>(16 * B));
            }
        }
    }
}

void copyLarge(const double* src, double* dst, std::int64_t M) {
    const std::int64_t total = 16 * M, piece = 8 * 1024 * 1024;
    auto* s = reinterpret_cast<const std::uint8_t*>(src);
    auto* d = reinterpret_cast<std::uint8_t*>(dst);
    for (std::int64_t done = 0; done < total; done += piece)
        fftCopy(s + done, d + done, static_cast<std::int32_t>(std::min(piece, total - done)));
}

void gatherTile(const double* data, double* tile, std::int64_t rowStride, std::int64_t col0) {
    for (int row = 0; row < 64; ++row)
        std::memcpy(tile + 128 * row, data + 2 * (row * rowStride + col0), 1024);
}

void scatterTile(double* data, const double* tile, std::int64_t rowStride, std::int64_t col0) {
    for (int row = 0; row < 64; ++row)
        std::memcpy(data + 2 * (row * rowStride + col0), tile + 128 * row, 1024);
}

// Full m-bit reversal for m >= 19 by 64 x 64 tiles: (row, tile, column) goes to
// (reversed column, reversed tile, reversed row).
void tileBitReverse(double* data, std::int64_t M, const std::uint32_t* tileTable, int m,
                    std::uint8_t* work) {
    const std::uint32_t* swapList = tileTable + (std::int64_t(1) << (m - 12));
    const std::int64_t rowStride = M / 64;
    double* t0 = reinterpret_cast<double*>(work);
    double* t1 = t0 + 2 * 4096;
    for (std::int64_t j = 0; j < M / 4096; ++j) {
        const std::int64_t p = tileTable[j] / 64;
        if (p < j) continue;
        gatherTile(data, t0, rowStride, 64 * j);
        fftBitReverseTile(t0, 4096, swapList);
        if (p == j) {
            scatterTile(data, t0, rowStride, 64 * j);
        } else {
            gatherTile(data, t1, rowStride, 64 * p);
            fftBitReverseTile(t1, 4096, swapList);
            scatterTile(data, t0, rowStride, 64 * p);
            scatterTile(data, t1, rowStride, 64 * j);
        }
    }
}

template <bool Inv>
void largeTransform(const FftSpec* spec, const double* src, double* dst, int m, std::uint8_t* work) {
    const std::int64_t M = std::int64_t(1) << m;
    if (m < 19) {
        if (src != dst && m <= 16) {
            fftBitReverseCopy(src, dst, M, spec->bitReverse);
        } else {
            if (src != dst) copyLarge(src, dst, M);
            fftBitReverseInPlace(dst, M, spec->bitReverse);
        }
    } else {
        if (src != dst) copyLarge(src, dst, M);
        tileBitReverse(dst, M, spec->bitReverse, m, work);
    }
    levelTransform<Inv>(spec, dst, m, 0, work);
}

ZEL_FFT_INLINE void swapComplex(double* d, std::int64_t i, std::int64_t j) {
    const V a = vload(d + 2 * i), b = vload(d + 2 * j);
    vstore(d + 2 * i, b);
    vstore(d + 2 * j, a);
}

}  // namespace

std::int64_t fftGetSizeLarge(std::int32_t m, std::int64_t* workBytes) {
    std::int64_t work = 0;
    std::int64_t spec = sizeLevel(m, &work);
    const std::int64_t M = std::int64_t(1) << m;
    if (m < 19) {
        spec += a64(M + 4);
    } else {
        spec += 4 * (std::int64_t(1) << (m - 12)) + 4160;
        work = std::max(work, kTileWorkBytes);
    }
    *workBytes = work;
    return spec;
}

std::uint8_t* fftInitLarge(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t T,
                           std::uint8_t* at) {
    spec->bitReverse = reinterpret_cast<const std::uint32_t*>(at);
    at = m < 19 ? fftBuildBitReverse(m, at) : fftBuildTileBitReverse(m, at);
    at = initLevel(spec, m, sine, T, 0, at);
    if (m >= 19) spec->workBytes = std::max<std::uint32_t>(spec->workBytes, kTileWorkBytes);
    return at;
}

void fftLargeForward(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    largeTransform<false>(spec, src, dst, m, work);
}

void fftLargeInverse(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    largeTransform<true>(spec, src, dst, m, work);
}

// Both permutations below walk the array in 8 x 8 tiles: with the index split as
// (row: 3 bits, tile: m - 6 bits, column: 3 bits), element (r, t, c) belongs at
// (rev3(c), rev(t), rev3(r)), so a tile pair touches 16 rows of 128 bytes instead of the
// whole array at random. Rows are a power of two apart and share cache sets; eight rows a
// tile stay within the associativity of the first-level cache. The entries of the table are
// 2 rev(k) over m - 2 bits; the tile partners follow from them.
namespace {

constexpr int kTileBits = 3;
constexpr std::int64_t kTile = std::int64_t(1) << kTileBits;

struct RevTable {
    std::int64_t v[kTile];
};
constexpr RevTable makeRevTable() {
    RevTable t{};
    for (int i = 0; i < kTile; ++i) {
        int r = 0;
        for (int b = 0; b < kTileBits; ++b) r |= ((i >> b) & 1) << (kTileBits - 1 - b);
        t.v[i] = r;
    }
    return t;
}
constexpr RevTable kRevTile = makeRevTable();

// rev over m - 6 bits of tile index j, read from the table: tile j starts at complex index
// 8 j, whose m-bit reversal is rev(j) shifted up by 3.
std::int64_t tilePartner(const std::uint32_t* table, std::int64_t M, std::int64_t j) {
    static constexpr std::int64_t kRev2[4] = {0, 2, 1, 3};
    const std::int64_t i = j * kTile;
    const std::int64_t r = kRev2[i & 3] * (M / 4) + table[i >> 2] / 2;
    return r >> kTileBits;
}

}  // namespace

void fftBitReverseInPlace(double* data, std::int64_t M, const std::uint32_t* table) {
    const std::int64_t rowStride = M / kTile;
    for (std::int64_t j = 0; j < M / (kTile * kTile); ++j) {
        const std::int64_t p = tilePartner(table, M, j);
        if (p < j) continue;  // swapped together with its partner
        for (std::int64_t r = 0; r < kTile; ++r) {
            for (std::int64_t c = 0; c < kTile; ++c) {
                const std::int64_t i = r * rowStride + j * kTile + c;
                const std::int64_t t = kRevTile.v[c] * rowStride + p * kTile + kRevTile.v[r];
                if (p != j || i < t) swapComplex(data, i, t);
            }
        }
    }
}

void fftBitReverseCopy(const double* src, double* dst, std::int64_t M,
                       const std::uint32_t* table) {
    const std::int64_t rowStride = M / kTile;
    for (std::int64_t j = 0; j < M / (kTile * kTile); ++j) {
        const std::int64_t p = tilePartner(table, M, j);
        for (std::int64_t r = 0; r < kTile; ++r) {
            double* out = dst + 2 * (r * rowStride + j * kTile);
            const double* in = src + 2 * (p * kTile + kRevTile.v[r]);
            for (std::int64_t c = 0; c < kTile; ++c)
                vstore(out + 2 * c, vload(in + 2 * kRevTile.v[c] * rowStride));
        }
    }
}

void fftBitReverseTile(double* tile, std::int32_t n, const std::uint32_t* swapList) {
    // 12-bit index 2048 t + 2 a + u reverses to 2048 u + 2 rev10(a) + t.
    const std::int64_t half = n / 2;
    auto swapGroups = [&](std::int64_t a, std::int64_t q) {
        swapComplex(tile, 2 * a, 2 * q);
        swapComplex(tile, 2 * a + 1, half + 2 * q);
        swapComplex(tile, half + 2 * a, 2 * q + 1);
        swapComplex(tile, half + 2 * a + 1, half + 2 * q + 1);
    };
    for (int i = 0; swapList[i] != 0; i += 2) swapGroups(swapList[i] / 4, swapList[i + 1] / 4);
    // Self-reversed groups (0 is not in the list) only exchange their two mixed elements.
    swapComplex(tile, 1, half);
    for (int i = 1023; swapList[i] != 0; --i) {
        const std::int64_t a = swapList[i] / 4;
        swapComplex(tile, 2 * a + 1, half + 2 * a);
    }
}

}  // namespace zel::ZEL_FFT_BUILD
