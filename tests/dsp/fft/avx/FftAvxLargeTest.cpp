// Code level 4 from order 19: sizes, tables, the tile bit reversal, the panel stages and the
// transforms of orders 19 and 20 (the larger ones are in FftAvxLargeOrdersTest.cpp).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dsp/fft/avx/FftAvxLargeOrders.h"

namespace zel::fft_test {
namespace {

using namespace zel::fft_avx;

TEST(FftAvxLargeSizes, WorkedValues) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    struct Row {
        std::int32_t order, init, work;
    };
    for (const Row& r : {Row{19, (1 << 20) + 128, (1 << 18) + 64}, Row{23, (1 << 24) + 128, (1 << 18) + 64},
                         Row{22, (1 << 23) + 128, (1 << 21) + 64}, Row{28, (1 << 29) + 128, (1 << 19) + 64}}) {
        std::int32_t s = 0, i = 0, w = 0;
        ASSERT_EQ(fftStsOk, l.getSize(r.order, fftScaleNone, 0, &s, &i, &w));
        EXPECT_EQ(r.init, i) << r.order;
        EXPECT_EQ(r.work, w) << r.order;
        // The set-up: 256 + level twiddles (8 bytes a point per level plus the mid twiddles) +
        // index table and swap list + the two-level split and merge tables.
        const std::int64_t m = r.order - 1;
        std::int64_t levels = 0;
        for (std::int64_t j = m; j > 17; j -= fftLargeSplitOrder(static_cast<std::int32_t>(j)))
            levels += 8 * (std::int64_t(1) << j);
        std::int64_t inner = m;
        while (inner > 17) inner -= fftLargeSplitOrder(static_cast<std::int32_t>(inner));
        const std::int64_t mid = 16 * (std::int64_t(1) << inner) + 64;
        const std::int64_t split = 16 * (std::int64_t(1) << (r.order - 11)) + 8192;
        EXPECT_EQ(256 + levels + mid + 4 * (std::int64_t(1) << (m - 10)) + 1088 + 2 * split, s) << r.order;
    }
}

TEST(FftAvxLargeTables, IndexTableSwapListAndLevels) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    const LevelSpec ls(l, 19, fftScaleNone);
    const FftSpec* s = ls.spec();
    ASSERT_TRUE(ls.intact());
    EXPECT_EQ(262144u, s->workBytes);
    const std::uint32_t* t = s->bitReverse;
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(s + 1), reinterpret_cast<const std::uint8_t*>(t));
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        EXPECT_EQ(32 * r, t[i]);
    }
    const std::uint32_t* swaps = t + 256;
    EXPECT_EQ(0u, swaps[240]);
    EXPECT_EQ(0u, swaps[256]);
    EXPECT_NE(0u, swaps[241]);
    EXPECT_NE(nullptr, s->columnTwiddles[0]);
    EXPECT_EQ(nullptr, s->columnTwiddles[1]);
    // The tile reversal with the list is the 10-bit bit reversal.
    std::vector<double> tile(2048), want(2048);
    for (int i = 0; i < 2048; ++i) tile[i] = i;
    for (int i = 0; i < 1024; ++i) {
        int r = 0;
        for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
        want[2 * r] = 2 * i;
        want[2 * r + 1] = 2 * i + 1;
    }
    fftBitrevTile(tile.data(), 1024, swaps);
    EXPECT_EQ(want, tile);
}

// The compact last stage gives, to rounding, what a full radix-4 stage gives with W^e, W^2e
// and W^3e for every position; a residue-0-only input passes through unchanged.
TEST(FftAvxLargeStages, CompactStageAgainstAFullStage) {
    ZEL_REQUIRE_LEVEL(4);
    constexpr std::int32_t S = 128;  // last stage of a panel with t1 = 4: M = 4 S N'
    constexpr std::int64_t Nsub = 1 << 14, M = 4 * S / 32 * Nsub;
    const std::int64_t j0 = 64;
    auto alloc = [](std::size_t n) {
        void* p = nullptr;
        if (posix_memalign(&p, 64, n * sizeof(double)) != 0) std::abort();
        return std::unique_ptr<double, decltype(&std::free)>(static_cast<double*>(p), &std::free);
    };
    auto compact = alloc(2 * 4 * S), full = alloc(2 * 4 * S), tw = alloc(2 * S), twFull = alloc(6 * S);
    fillRandom(compact.get(), 8 * S, 3);
    std::memcpy(full.get(), compact.get(), sizeof(double) * 8 * S);
    auto quad = [](double* d, std::int64_t p, int part) -> double& { return d[8 * (p / 4) + 4 * part + p % 4]; };
    for (std::int64_t p = 0; p < S; ++p) {
        const std::int64_t e = (j0 + p % 32) + Nsub * (p / 32);
        for (int r = 1; r <= 3; ++r) {
            const CLD w = unitRoot(r * e, M, -1);
            double* block = twFull.get() + 24 * (p / 4) + 8 * (r - 1);
            block[p % 4] = static_cast<double>(w.real());
            block[4 + p % 4] = static_cast<double>(w.imag());
            if (p < S / 2 && r <= 2) {
                double* c = tw.get() + 16 * (p / 4) + 8 * (r - 1);
                c[p % 4] = static_cast<double>(w.real());
                c[4 + p % 4] = static_cast<double>(w.imag());
            }
        }
    }
    fftFwdRadix4Stage(compact.get(), S, 1, tw.get());
    // A full stage with G = 1 would take the compact path, so run two groups, the second a copy.
    auto two = alloc(2 * 8 * S);
    std::memcpy(two.get(), full.get(), sizeof(double) * 8 * S);
    std::memcpy(two.get() + 8 * S, full.get(), sizeof(double) * 8 * S);
    fftFwdRadix4Stage(two.get(), S, 2, twFull.get());
    for (std::int64_t i = 0; i < 8 * S; ++i) EXPECT_NEAR(two.get()[i], compact.get()[i], 1e-14) << i;

    std::vector<double> zeroLegs(8 * S, 0.0);
    auto leg = alloc(8 * S);
    std::memcpy(leg.get(), zeroLegs.data(), sizeof(double) * 8 * S);
    for (std::int64_t p = 0; p < S; ++p) {
        quad(leg.get(), p, 0) = 1.5 + static_cast<double>(p);
        quad(leg.get(), p, 1) = -0.25;
    }
    fftFwdRadix4Stage(leg.get(), S, 1, tw.get());
    for (int q = 0; q < 4; ++q)
        for (std::int64_t p = 0; p < S; ++p) {
            EXPECT_EQ(1.5 + static_cast<double>(p), quad(leg.get(), q * S + p, 0));
            EXPECT_EQ(-0.25, quad(leg.get(), q * S + p, 1));
        }
}

TEST(FftAvxLargeTransform, Orders19And20) {
    ZEL_REQUIRE_LEVEL(4);
    for (std::int32_t order : {19, 20}) checkLargeOrder(order, true);
}

}  // namespace
}  // namespace zel::fft_test
