// The SSSE3 levels from order 18: sizes and the set-up layout of the large orders, and the
// transforms of orders 18 to 21 (the larger ones are in FftSsse3LargeOrdersTest.cpp).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dsp/fft/ssse3/FftSsse3LargeOrders.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {

class Ssse3Large : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override { ZEL_REQUIRE_LEVEL(GetParam()); }
    FftLevel level() const { return fftLevel(GetParam()); }
};

// Worked from the size rules: the header and alignment slack, both split tables, the stage
// twiddles of every depth with the innermost block twiddles, the index table.
TEST_P(Ssse3Large, SizesOfTheLargeOrders) {
    const FftLevel L = level();
    struct Row {
        std::int32_t level, order, spec, init, work;
    };
    const Row rows[] = {
        {2, 18, 1233280, 524416, 32832},        {3, 18, 3309952, 524416, 32832},
        {2, 28, 1082803584, 536871040, 131136}, {3, 28, 1082705280, 536871040, 131136},
    };
    for (const Row& r : rows) {
        if (r.level != GetParam()) continue;
        for (std::int32_t flag : {fftScaleNone, fftScaleSqrt}) {
            std::int32_t s = 0, i = 0, w = 0;
            ASSERT_EQ(fftStsOk, L.getSize(r.order, flag, 3, &s, &i, &w));
            EXPECT_EQ(r.spec, s) << r.order;
            EXPECT_EQ(r.init, i) << r.order;
            EXPECT_EQ(r.work, w) << r.order;
        }
    }
    // The work buffer is the largest of the block kernel's, the panels' and the tiles'.
    const std::int32_t work[11] = {32768, 65536, 131072, 131072, 131072, 262144, 524288, 1048576, 131072, 131072, 131072};
    for (std::int32_t order = 18; order <= 28; ++order) {
        std::int32_t s = 0, i = 0, w = 0;
        ASSERT_EQ(fftStsOk, L.getSize(order, fftScaleNone, 0, &s, &i, &w));
        EXPECT_EQ(work[order - 18] + 64, w) << order;
    }
}

// The tables follow the header in the order index table, block twiddles, stage twiddles of the
// deeper level, of the outer level, split and merge tables, and nothing is written outside the
// set-up and init buffers, at any misalignment.
TEST_P(Ssse3Large, SetUpLayoutAndWrites) {
    const FftLevel L = level();
    const std::int32_t work[3] = {32768, 65536, 131072};
    for (std::int32_t order = 18; order <= 20; ++order) {
        for (std::size_t offset : {0, 8, 63}) {
            const LevelSpec ls(L, order, fftScaleForward, offset, 9);
            ASSERT_NE(nullptr, ls.spec());
            const FftSpec* s = ls.spec();
            EXPECT_TRUE(ls.intact()) << order << " " << offset;
            EXPECT_EQ(fftSpecId, s->id);
            EXPECT_EQ(9, s->hint);
            EXPECT_EQ(std::uint32_t(work[order - 18]), s->workBytes) << order;
            const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
            EXPECT_EQ(at(s) + 136, at(s->bitReverse));
            EXPECT_LT(at(s->bitReverse), at(s->twiddles));
            EXPECT_LT(at(s->twiddles), at(s->columnTwiddles[0]));
            EXPECT_EQ(nullptr, s->columnTwiddles[1]);
            EXPECT_EQ(at(s->columnTwiddles[0]) + (std::uintptr_t(8) << (order - 1)), at(s->splitForward));
            EXPECT_LT(at(s->splitForward), at(s->splitInverse));
            EXPECT_LE(at(s->splitInverse), at(s) + static_cast<std::uintptr_t>(ls.specBytes()));
            for (const void* p : {static_cast<const void*>(s->twiddles), static_cast<const void*>(s->columnTwiddles[0]),
                                  static_cast<const void*>(s->splitForward), static_cast<const void*>(s->splitInverse)})
                EXPECT_EQ(0u, at(p) % 64);
        }
    }
    // Order 18 reads the one-level index table, 2^15 entries and a 0; from order 19 on the
    // tile entries (256 for order 19) are followed by the swap list.
    const LevelSpec o18(L, 18, fftScaleNone), o19(L, 19, fftScaleNone);
    EXPECT_EQ(2u * 0x4000, o18.spec()->bitReverse[1]);
    EXPECT_EQ(0u, o18.spec()->bitReverse[1 << 15]);
    EXPECT_EQ(32u * 128, o19.spec()->bitReverse[1]);
    EXPECT_EQ(4u, o19.spec()->bitReverse[256]);
    EXPECT_EQ(512u, o19.spec()->bitReverse[257]);
}

// Orders 18 (one-level permutation), 19 and 20; order 21 only where it takes another shape
// (level 2: 7 outer bits, stages 8, 4, 4 on panels of 128 x 16 points).
TEST_P(Ssse3Large, Transforms) {
    const std::int32_t last = GetParam() == 2 ? 21 : 20;
    for (std::int32_t order = 18; order <= last; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        checkSsse3LargeOrder(GetParam(), order, order <= 20);
    }
    for (std::int32_t order : {18, last}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        checkSsse3LargeScaling(GetParam(), order);
    }
}

// Source and destination 8 bytes off a 16-byte boundary, with the work buffer allocated by
// the call, give the aligned bits: the one-level permutation (order 18) and the tiles (19).
TEST_P(Ssse3Large, MisalignedDataGivesTheSameBits) {
    const FftLevel L = level();
    for (std::int32_t order : {18, 19}) {
        const std::int64_t N = std::int64_t(1) << order;
        const LevelSpec ls(L, order, fftScaleNone);
        Doubles x(N), X(N), y(N), odd(N, true), oddOut(N, true);
        fillRandom(x.data(), N, 31 + order);
        ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), ls.spec(), ls.work()));
        ASSERT_EQ(fftStsOk, L.inverse(X.data(), y.data(), ls.spec(), ls.work()));
        std::memcpy(odd.data(), x.data(), 8 * N);
        ASSERT_EQ(fftStsOk, L.forward(odd.data(), oddOut.data(), ls.spec(), nullptr));
        EXPECT_TRUE(sameBits(X.data(), oddOut.data(), N)) << order;
        ASSERT_EQ(fftStsOk, L.forward(odd.data(), odd.data(), ls.spec(), ls.work() + 8));
        EXPECT_TRUE(sameBits(X.data(), odd.data(), N)) << order;
        ASSERT_EQ(fftStsOk, L.inverse(odd.data(), oddOut.data(), ls.spec(), nullptr));
        EXPECT_TRUE(sameBits(y.data(), oddOut.data(), N)) << order;
        ASSERT_EQ(fftStsOk, L.inverse(odd.data(), odd.data(), ls.spec(), ls.work()));
        EXPECT_TRUE(sameBits(y.data(), odd.data(), N)) << order;
        EXPECT_TRUE(ls.intact());
    }
}

TEST_P(Ssse3Large, WorkBufferAllocationFailure) {
    const FftLevel L = level();
    const std::int64_t N = std::int64_t(1) << 18;
    const LevelSpec ls(L, 18, fftScaleNone);
    Doubles x(N), y(N);
    fillRandom(x.data(), N, 3);
    fillNanCanaries(y.data(), N);
    ScopedAllocationHooks hooks(true);
    EXPECT_EQ(fftStsNoMemory, L.forward(x.data(), y.data(), ls.spec(), nullptr));
    EXPECT_EQ(fftStsNoMemory, L.inverse(x.data(), y.data(), ls.spec(), nullptr));
    EXPECT_EQ(N, countNanCanaries(y.data(), N));
}

INSTANTIATE_TEST_SUITE_P(Levels, Ssse3Large, ::testing::Values(2, 3), levelName);

// Where the two levels share their factor tables and split tables (order 19: k = 6, both
// two-level splits), they give the same bits.
TEST(Ssse3LargeLevels, LevelsTwoAndThreeAgreeAtOrderNineteen) {
    ZEL_REQUIRE_LEVEL(3);
    const std::int64_t N = std::int64_t(1) << 19;
    Doubles x(N), a(N), b(N);
    fillRandom(x.data(), N, 19);
    const FftLevel l2 = fftLevel(2), l3 = fftLevel(3);
    const LevelSpec s2(l2, 19, fftScaleSqrt), s3(l3, 19, fftScaleSqrt);
    ASSERT_EQ(fftStsOk, l2.forward(x.data(), a.data(), s2.spec(), s2.work()));
    ASSERT_EQ(fftStsOk, l3.forward(x.data(), b.data(), s3.spec(), s3.work()));
    EXPECT_TRUE(sameBits(a.data(), b.data(), N));
    ASSERT_EQ(fftStsOk, l2.inverse(x.data(), a.data(), s2.spec(), s2.work()));
    ASSERT_EQ(fftStsOk, l3.inverse(x.data(), b.data(), s3.spec(), s3.work()));
    EXPECT_TRUE(sameBits(a.data(), b.data(), N));
}

}  // namespace
}  // namespace zel::fft_test
