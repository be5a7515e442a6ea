// Spectrum products against a scalar model, and the vector helpers of the transforms.

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "dsp/fft/FftLevel.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {

// dst = a * b on a packed spectrum: element 0 real; for even len element 1 real too; the rest
// complex pairs.
std::vector<double> mulPackedModel(const std::vector<double>& a, const std::vector<double>& b) {
    // The length must be at least 1, because element 0 is written unchecked. Length 4 splits into
    // real 0, real 1 and the pair (2, 3); length 5 into real 0 and the pairs (1, 2) and (3, 4).
    const std::size_t len = a.size();
    std::vector<double> out(len);
    out[0] = a[0] * b[0];
    std::size_t i = 1;
    if (len % 2 == 0) {
        out[1] = a[1] * b[1];
        i = 2;
    }
    // After either start an even number of elements is left, so the pairs use up the rest exactly;
    // for lengths 1 and 2 the loop does not run.
    for (; i + 1 < len; i += 2) {
        out[i] = a[i] * b[i] - a[i + 1] * b[i + 1];
        out[i + 1] = a[i] * b[i + 1] + a[i + 1] * b[i];
    }
    return out;
}

std::vector<double> randomVector(std::size_t n, std::uint64_t seed) {
    std::vector<double> v(n);
    fillRandom(v.data(), static_cast<std::int64_t>(n), seed);
    return v;
}

TEST(FftMulPacked, MatchesScalarModelForEvenAndOddLengths) {
    for (std::int32_t len : {1, 2, 3, 4, 5, 8, 33, 64, 1024}) {
        SCOPED_TRACE(testing::Message() << "len " << len);
        const auto a = randomVector(len, 10 + len), b = randomVector(len, 20 + len);
        const auto expected = mulPackedModel(a, b);
        // The random factors lie within -1 and 1, so no result exceeds 2 in size and an element
        // left at 99 shows as a mismatch.
        std::vector<double> dst(len, 99.0);
        ASSERT_EQ(fftStsOk, fftMulPacked(a.data(), b.data(), dst.data(), len));
        // There is no tolerance here, so the function has to round exactly as the model does.
        EXPECT_EQ(expected, dst);

        // In place on either operand gives the same bits.
        std::vector<double> inB = b;
        ASSERT_EQ(fftStsOk, fftMulPacked(a.data(), inB.data(), inB.data(), len));
        EXPECT_EQ(expected, inB);
        std::vector<double> inA = a;
        ASSERT_EQ(fftStsOk, fftMulPacked(inA.data(), b.data(), inA.data(), len));
        EXPECT_EQ(expected, inA);
    }
}

TEST(FftMulPacked, OddLengthTreatsElementZeroAsTheOnlyRealBin) {
    const double a[5] = {2, 1, 2, 3, 4}, b[5] = {3, 5, 6, 7, 8};
    double d[5];
    ASSERT_EQ(fftStsOk, fftMulPacked(a, b, d, 5));
    // Small integers are exact in double, so 6, -7, 16, -11 and 52 hold without rounding. Taking
    // element 1 for a second real bin would give 1 * 5 = 5 instead of -7.
    const double expected[5] = {6, 1 * 5 - 2 * 6, 1 * 6 + 2 * 5, 3 * 7 - 4 * 8, 3 * 8 + 4 * 7};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], d[i]);
    double one = 0;
    ASSERT_EQ(fftStsOk, fftMulPacked(a, b, &one, 1));
    EXPECT_EQ(6.0, one);
}

TEST(FftMulPacked, RejectsNullAndEmpty) {
    double a[2] = {1, 2}, b[2] = {3, 4}, d[2] = {5, 6};
    EXPECT_EQ(fftStsNullPtr, fftMulPacked(nullptr, b, d, 2));
    EXPECT_EQ(fftStsNullPtr, fftMulPacked(a, nullptr, d, 2));
    EXPECT_EQ(fftStsNullPtr, fftMulPacked(a, b, nullptr, 2));
    // With a null pointer and a bad length together the null status wins, so the pointers have to
    // be checked first.
    EXPECT_EQ(fftStsNullPtr, fftMulPacked(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(fftStsBadLength, fftMulPacked(a, b, d, 0));
    EXPECT_EQ(fftStsBadLength, fftMulPacked(a, b, d, -3));
    // The rejected calls must have left the destination as it was.
    EXPECT_EQ(5.0, d[0]);
    EXPECT_EQ(6.0, d[1]);
}

TEST(FftAddProduct, AccumulatesComplexProducts) {
    for (std::int32_t len : {1, 2, 7, 511}) {
        SCOPED_TRACE(testing::Message() << "len " << len);
        // Here len counts complex values, so each vector holds 2 * len doubles.
        const auto a = randomVector(2 * len, 30 + len), b = randomVector(2 * len, 40 + len);
        const auto start = randomVector(2 * len, 50 + len);
        std::vector<double> expected = start;
        for (std::int32_t k = 0; k < len; ++k) {
            // Each product enters the accumulator on its own.
            expected[2 * k] = (expected[2 * k] + a[2 * k] * b[2 * k]) - a[2 * k + 1] * b[2 * k + 1];
            // The imaginary part takes a.im * b.re first and a.re * b.im second. Each addition
            // rounds, so the other order could change the last bit and fail the exact comparison.
            expected[2 * k + 1] = (expected[2 * k + 1] + a[2 * k + 1] * b[2 * k]) + a[2 * k] * b[2 * k + 1];
        }
        std::vector<double> dst = start;
        ASSERT_EQ(fftStsOk, fftAddProduct(a.data(), b.data(), dst.data(), len));
        EXPECT_EQ(expected, dst);
    }
    // d has one pair more than the product needs: the first becomes 10 + 3 - 8 = 5 and 20 + 4 + 6
    // = 30, while element 2 must keep its 30.
    double a[2] = {1, 2}, b[2] = {3, 4}, d[4] = {10, 20, 30, 40};
    ASSERT_EQ(fftStsOk, fftAddProduct(a, b, d, 1));
    EXPECT_EQ(10.0 + 3 - 8, d[0]);
    EXPECT_EQ(20.0 + 4 + 6, d[1]);
    EXPECT_EQ(30.0, d[2]);
    EXPECT_EQ(fftStsNullPtr, fftAddProduct(nullptr, b, d, 1));
    EXPECT_EQ(fftStsNullPtr, fftAddProduct(a, nullptr, d, 1));
    EXPECT_EQ(fftStsNullPtr, fftAddProduct(a, b, nullptr, 1));
    EXPECT_EQ(fftStsBadLength, fftAddProduct(a, b, d, 0));
}

// The product of two spectra is the spectrum of the circular convolution.
TEST(FftMulPacked, MultiplyingSpectraConvolvesCircularly) {
    const std::int32_t order = 9;
    const std::int64_t n = std::int64_t(1) << order;
    // With this flag the forward transform is unscaled and the inverse carries 1/N, so the product
    // comes back as the convolution with no factor left over.
    SpecHolder holder(order, fftScaleInverse);
    auto x = randomVector(n, 60), h = randomVector(n, 61);
    std::vector<double> X(n), H(n), y(n);
    ASSERT_EQ(fftStsOk, fftForward(x.data(), X.data(), holder.spec(), holder.work()));
    ASSERT_EQ(fftStsOk, fftForward(h.data(), H.data(), holder.spec(), holder.work()));
    ASSERT_EQ(fftStsOk, fftMulPacked(X.data(), H.data(), H.data(), static_cast<std::int32_t>(n)));
    ASSERT_EQ(fftStsOk, fftInverse(H.data(), y.data(), holder.spec(), holder.work()));
    // The direct sum costs n steps per output, so 14 of the 512 outputs are checked: 0, 37 and so
    // on up to 481.
    for (std::int64_t i = 0; i < n; i += 37) {
        LD sum = 0;
        // i - j can be negative and % keeps the sign of its left operand, so n is added first: i =
        // 0, j = 1 reads h[511].
        for (std::int64_t j = 0; j < n; ++j) sum += static_cast<LD>(x[j]) * h[(i - j + n) % n];
        EXPECT_NEAR(static_cast<double>(sum), y[i], 1e-12) << i;
    }
}

using fft_base::fftCopyWithCache;
using fft_base::fftScaleVector;
using fft_base::fftZeroWithCache;

TEST(FftHelpers, ScaleVectorStatusesAndSpecialFactors) {
    std::vector<double> v = {1.5, -2.0, 3.0, 0.25, 8.0};
    EXPECT_EQ(fftStsNullPtr, fftScaleVector(nullptr, 5, 2.0));
    EXPECT_EQ(fftStsBadLength, fftScaleVector(v.data(), 0, 2.0));
    // A zero factor does not excuse a bad length, so the length check must come before any
    // shortcut for the factor.
    EXPECT_EQ(fftStsBadLength, fftScaleVector(v.data(), -1, 0.0));
    EXPECT_EQ(1.5, v[0]);
    ASSERT_EQ(fftStsOk, fftScaleVector(v.data(), 5, 1.0));
    EXPECT_EQ((std::vector<double>{1.5, -2.0, 3.0, 0.25, 8.0}), v);
    ASSERT_EQ(fftStsOk, fftScaleVector(v.data(), 5, -0.5));
    EXPECT_EQ((std::vector<double>{-0.75, 1.0, -1.5, -0.125, -4.0}), v);
    // Length 4 leaves the fifth element out, so its -4 must survive the clearing.
    ASSERT_EQ(fftStsOk, fftScaleVector(v.data(), 4, 0.0));
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0, -4.0}), v);
}

// The streaming path (taken when the cache is known and small against the block) gives the
// same bytes as the plain one, at any alignment.
TEST(FftHelpers, ZeroAndCopyAgreeOnEveryPath) {
    // These 786509 bytes are about three times the larger cache size passed below, and the 77
    // extra bytes leave an odd tail.
    const std::int32_t bytes = 3 * 256 * 1024 + 77;
    std::vector<std::uint8_t> src(bytes + 16);
    // The step 131 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // a copy shifted by fewer than 256 bytes is noticed.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (std::int64_t cache : {std::int64_t(0), std::int64_t(256 * 1024)}) {
        for (int offset : {0, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "cache " << cache << " offset " << offset);
            std::vector<std::uint8_t> dst(bytes + 32, 0xAB);
            ASSERT_EQ(fftStsOk, fftCopyWithCache(src.data() + offset, dst.data() + offset, bytes, cache));
            EXPECT_EQ(0, std::memcmp(src.data() + offset, dst.data() + offset, bytes));
            EXPECT_EQ(0xAB, dst[offset + bytes]);
            // The block still holds the copied pattern, so a stretch the zeroing skips stays
            // visible.
            ASSERT_EQ(fftStsOk, fftZeroWithCache(dst.data() + offset, bytes, cache));
            EXPECT_TRUE(std::all_of(dst.begin() + offset, dst.begin() + offset + bytes,
                                    [](std::uint8_t b) { return b == 0; }));
            EXPECT_EQ(0xAB, dst[offset + bytes]);
            if (offset > 0) {
                EXPECT_EQ(0xAB, dst[offset - 1]);
            }
        }
    }
    std::uint8_t one = 1;
    EXPECT_EQ(fftStsNullPtr, fft_base::fftZero(nullptr, 4));
    EXPECT_EQ(fftStsBadLength, fft_base::fftZero(&one, 0));
    EXPECT_EQ(fftStsNullPtr, fft_base::fftCopy(nullptr, &one, 1));
    EXPECT_EQ(fftStsNullPtr, fft_base::fftCopy(&one, nullptr, 1));
    EXPECT_EQ(fftStsBadLength, fft_base::fftCopy(&one, &one, 0));
    EXPECT_EQ(1, one);
}

}  // namespace
}  // namespace zel::fft_test
