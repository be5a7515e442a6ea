// Code level 4's zero fills, scaling and spectrum products.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/avx/FftAvx.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {
namespace {

using namespace zel::fft_avx;

// Runs the fill, scale and product routines on buffers placed at chosen offsets and compares the
// outcome with a plain scalar computation done in the test. The expected values are built before
// the call, since the routines overwrite their data. Results are compared as bits, so the scalar
// models must round in the same order as the vector code. Writes past the end are caught by asking
// the buffer whether it is intact and by NaN canaries placed just after the last value.
bool allZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Exactly the requested bytes become zero, across the small-piece, forward-block and
// backward-block paths and every start misalignment that matters.
TEST(FftAvxZero, BlockFillClearsExactlyTheBytesAsked) {
    ZEL_REQUIRE_LEVEL(4);
    // The lengths stand one below, on and one above both 256 and 32768, so a comparison that is
    // off by one at either size meets a length that shows it.
    for (std::size_t bytes : {1, 7, 31, 200, 255, 256, 257, 4095, 32767, 32768, 32769, 40000}) {
        for (std::size_t offset : {0, 1, 8, 17, 31, 32, 63}) {
            GuardedBuffer b(bytes, offset);
            // The pattern is nonzero, so a byte the fill skips stays 0x5a and fails the check.
            std::memset(b.bytes(), 0x5a, bytes);
            EXPECT_EQ(b.bytes(), fftZeroBlock(b.bytes(), static_cast<std::int32_t>(bytes)));
            EXPECT_TRUE(allZero(b.bytes(), bytes)) << bytes << " " << offset;
            EXPECT_TRUE(b.intact()) << bytes << " " << offset;
        }
    }
}

// The streaming path is taken only above 2 MiB and above a known cache size.
TEST(FftAvxZero, StreamingBoundaryWithAGivenCacheSize) {
    ZEL_REQUIRE_LEVEL(4);
    constexpr std::int32_t kTwoMiB = 2097152;
    struct Case {
        std::int32_t bytes, status, cache;
        bool streams;
    };
    // Streaming needs more than 2 MiB, an ok status, a nonzero cache size and more bytes than that
    // cache. So 2097153 bytes stream with a 2 MiB cache but not with an 8 MiB one, and exactly
    // 2097152 bytes do not stream even with a 1 MiB cache.
    for (const Case& c : {Case{kTwoMiB, fftStsOk, 1 << 20, false}, Case{kTwoMiB + 1, fftStsOk, kTwoMiB, true},
                          Case{kTwoMiB + 1, fftStsOk, 1 << 20, true}, Case{kTwoMiB + 1, fftStsOk, 8 << 20, false},
                          Case{kTwoMiB + 1, fftStsCpuUnknown, 0, false}, Case{kTwoMiB + 1, fftStsCacheUnknown, 0, false},
                          Case{kTwoMiB + 1, fftStsOk, 0, false}, Case{kTwoMiB + 100, fftStsOk, kTwoMiB, true}}) {
        for (std::size_t offset : {0, 8, 33}) {
            GuardedBuffer b(static_cast<std::size_t>(c.bytes), offset);
            std::memset(b.bytes(), 0x77, static_cast<std::size_t>(c.bytes));
            // Starts as the opposite of the expected answer, so a call that leaves the flag
            // unwritten fails in both directions.
            bool streamed = !c.streams;
            fftZeroStreamWithCache(b.bytes(), c.bytes, c.status, c.cache, &streamed);
            EXPECT_EQ(c.streams, streamed) << c.bytes << " " << c.cache;
            EXPECT_TRUE(allZero(b.bytes(), static_cast<std::size_t>(c.bytes))) << c.bytes << " " << offset;
            EXPECT_TRUE(b.intact()) << c.bytes << " " << offset;
        }
    }
}

TEST(FftAvxZero, CheckedFills) {
    ZEL_REQUIRE_LEVEL(4);
    double d[4] = {1, 2, 3, 4};
    EXPECT_EQ(fftStsNullPtr, vecZero(nullptr, 4));
    EXPECT_EQ(fftStsBadLength, vecZero(d, 0));
    // Pointer and count are both bad here, and the null pointer is the one reported.
    EXPECT_EQ(fftStsNullPtr, fastMemset(nullptr, 0));
    EXPECT_EQ(fftStsBadLength, fastMemset(d, -1));
    // A count whose byte count passes INT32_MAX is refused before anything is written.
    EXPECT_EQ(fftStsBadLength, vecZero(d, 268435456));
    // 268435456 doubles of 8 bytes are 2^31 bytes, one more than INT32_MAX. The 1.0 still in place
    // shows that the refusal came before the first write.
    EXPECT_EQ(1.0, d[0]);
    EXPECT_EQ(fftStsOk, vecZero(d, 3));
    EXPECT_EQ(0.0, d[2]);
    // The count is in doubles, so 3 clears 24 bytes and leaves the fourth value alone.
    EXPECT_EQ(4.0, d[3]);
}

TEST(FftAvxScale, FactorsAndAlignments) {
    ZEL_REQUIRE_LEVEL(4);
    const double inf = std::numeric_limits<double>::infinity();
    for (std::int32_t count : {1, 15, 16, 17, 18, 19, 35, 100}) {
        for (std::size_t offset : {0, 8, 16, 24}) {
            GuardedBuffer b(8 * count, offset);
            fillRandom(b.doubles(), count, count);
            std::vector<double> want(b.doubles(), b.doubles() + count);
            // One multiplication per value means one rounding, which is why the vector result can
            // be held to the same bits.
            for (double& v : want) v *= 0.37;
            ASSERT_EQ(fftStsOk, vecScaleInPlace(b.doubles(), count, 0.37));
            EXPECT_TRUE(sameBits(want.data(), b.doubles(), count)) << count << " " << offset;
            b.doubles()[0] = nanCanary();
            // With count 1 this replaces the NaN stored just before, so that run meets the
            // infinity alone.
            b.doubles()[count - 1] = -inf;
            std::vector<double> kept(b.doubles(), b.doubles() + count);
            ASSERT_EQ(fftStsOk, vecScaleInPlace(b.doubles(), count, 1.0));
            EXPECT_TRUE(sameBits(kept.data(), b.doubles(), count));
            // A zero factor of either sign must store +0. Multiplying would give NaN for the NaN
            // and the infinity, and would leave zeros with mixed signs.
            ASSERT_EQ(fftStsOk, vecScaleInPlace(b.doubles(), count, -0.0));
            for (std::int32_t i = 0; i < count; ++i) {
                EXPECT_EQ(0.0, b.doubles()[i]);
                // -0.0 compares equal to 0.0, so the sign needs a check of its own.
                EXPECT_FALSE(std::signbit(b.doubles()[i]));
            }
            EXPECT_TRUE(b.intact());
        }
    }
    double d[2] = {1, 2};
    EXPECT_EQ(fftStsOk, vecScaleInPlace(d, 2, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[1]));
    EXPECT_EQ(fftStsNullPtr, vecScaleInPlace(nullptr, 2, 2.0));
    EXPECT_EQ(fftStsBadLength, vecScaleInPlace(d, 0, 2.0));
}

// acc + a b with the product rounded first, value by value.
void addProductModel(const double* a, const double* b, double* acc, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const double re = ar * br - ai * bi, im = ai * br + ar * bi;
        // The order matters for the bits. With both products 2^53 and acc 1, product first gives 0
        // + 1 = 1, while adding acc to the first product rounds to 2^53 and ends at 0.
        acc[2 * k] = re + acc[2 * k];
        acc[2 * k + 1] = im + acc[2 * k + 1];
    }
}

// Every count from 1 to 20 and the prefetch boundary 682/683, every head length the
// accumulator's place gives, any alignment of the sources; nothing beyond the count changes.
TEST(FftAvxProducts, AddProductMatchesTheModel) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    std::vector<std::int32_t> counts;
    for (std::int32_t c = 1; c <= 20; ++c) counts.push_back(c);
    counts.insert(counts.end(), {682, 683, 1000});
    for (std::int32_t count : counts) {
        for (std::size_t accOffset : {0, 8, 16, 32, 48}) {
            const std::size_t bytes = 16 * static_cast<std::size_t>(count);
            // The first source lies 8 bytes further on than the accumulator, modulo 64, so the two
            // never share an alignment. The extra 16 bytes of acc hold one complex canary.
            GuardedBuffer a(bytes, (accOffset + 8) % 64), b(bytes, 24), acc(bytes + 16, accOffset);
            fillRandom(a.doubles(), 2 * count, count);
            fillRandom(b.doubles(), 2 * count, count + 1);
            fillRandom(acc.doubles(), 2 * count, count + 2);
            acc.doubles()[2 * count] = nanCanary();
            acc.doubles()[2 * count + 1] = nanCanary();
            std::vector<double> want(acc.doubles(), acc.doubles() + 2 * count);
            addProductModel(a.doubles(), b.doubles(), want.data(), count);
            ASSERT_EQ(fftStsOk, l.addProduct(a.doubles(), b.doubles(), acc.doubles(), count));
            EXPECT_TRUE(sameBits(want.data(), acc.doubles(), 2 * count)) << count << " " << accOffset;
            EXPECT_EQ(2, countNanCanaries(acc.doubles() + 2 * count, 2));
            EXPECT_TRUE(a.intact() && b.intact() && acc.intact());
        }
    }
    double x[2] = {1, 1};
    EXPECT_EQ(fftStsNullPtr, l.addProduct(nullptr, x, x, 0));
    EXPECT_EQ(fftStsNullPtr, l.addProduct(x, x, nullptr, 1));
    EXPECT_EQ(fftStsBadLength, l.addProduct(x, x + 0, x, 0));
    EXPECT_EQ(1.0, x[0]);
}

// The packed product: n = 1, 2, 3 shapes, aliasing, every alignment, and the same bits as the
// other levels.
TEST(FftAvxProducts, MulPackedShapesAliasingAndLevels) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    for (std::int32_t n = 1; n <= 41; ++n) {
        for (std::size_t offset : {0, 8}) {
            const std::size_t bytes = 8 * static_cast<std::size_t>(n);
            GuardedBuffer a(bytes, offset), b(bytes, 8 - offset), dst(bytes + 8, offset);
            fillRandom(a.doubles(), n, n);
            fillRandom(b.doubles(), n, n + 7);
            dst.doubles()[n] = nanCanary();
            ASSERT_EQ(fftStsOk, l.mulPacked(a.doubles(), b.doubles(), dst.doubles(), n));
            std::vector<double> want(n);
            want[0] = a.doubles()[0] * b.doubles()[0];
            std::int32_t start = 1;
            // An even length has a second real value at index 1, an odd one does not: n = 4 is two
            // reals and the pair (2, 3), n = 5 is one real and the pairs (1, 2) and (3, 4).
            if (n % 2 == 0) {
                want[1] = a.doubles()[1] * b.doubles()[1];
                start = 2;
            }
            for (std::int32_t i = start; i + 1 < n; i += 2) {
                const double ar = a.doubles()[i], ai = a.doubles()[i + 1], br = b.doubles()[i], bi = b.doubles()[i + 1];
                want[i] = ar * br - ai * bi;
                want[i + 1] = ai * br + ar * bi;
            }
            EXPECT_TRUE(sameBits(want.data(), dst.doubles(), n)) << n << " " << offset;
            EXPECT_TRUE(isNanCanary(dst.doubles()[n]));
            for (std::int32_t level : {0, 2, 3}) {
                if (!hostRunsLevel(level)) continue;
                std::vector<double> other(n);
                ASSERT_EQ(fftStsOk, fftLevel(level).mulPacked(a.doubles(), b.doubles(), other.data(), n));
                EXPECT_TRUE(sameBits(want.data(), other.data(), n)) << "level " << level << " n " << n;
            }
            // Each aliased call destroys one of its inputs, so it works on a fresh copy and a and
            // b stay usable for the next call.
            std::vector<double> inA(a.doubles(), a.doubles() + n), inB(b.doubles(), b.doubles() + n);
            ASSERT_EQ(fftStsOk, l.mulPacked(inA.data(), b.doubles(), inA.data(), n));
            EXPECT_TRUE(sameBits(want.data(), inA.data(), n)) << "dst = a, n " << n;
            ASSERT_EQ(fftStsOk, l.mulPacked(a.doubles(), inB.data(), inB.data(), n));
            EXPECT_TRUE(sameBits(want.data(), inB.data(), n)) << "dst = b, n " << n;
            std::vector<double> sq(a.doubles(), a.doubles() + n), sqWant(n);
            ASSERT_EQ(fftStsOk, l.mulPacked(a.doubles(), a.doubles(), sqWant.data(), n));
            ASSERT_EQ(fftStsOk, l.mulPacked(sq.data(), sq.data(), sq.data(), n));
            EXPECT_TRUE(sameBits(sqWant.data(), sq.data(), n)) << "squared, n " << n;
        }
    }
    double x[2] = {3, 4};
    EXPECT_EQ(fftStsNullPtr, l.mulPacked(nullptr, x, x, 0));
    EXPECT_EQ(fftStsNullPtr, l.mulPacked(x, nullptr, x, 0));
    EXPECT_EQ(fftStsNullPtr, l.mulPacked(x, x, nullptr, 0));
    double y[2];
    // y is never read, so it can stay uninitialised: the length is refused first.
    EXPECT_EQ(fftStsBadLength, l.mulPacked(x, x, y, 0));
    EXPECT_EQ(3.0, x[0]);
}

}  // namespace
}  // namespace zel::fft_test
