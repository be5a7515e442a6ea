// The conformance matrix over orders 0 to 17: every level the host runs, with the same inputs.

#include <gtest/gtest.h>

#include "tests/dsp/fft/FftConformance.h"

namespace zel::fft_test {
namespace {

// Compares the entry tables of the code levels with one another instead of testing one in depth.
// Levels 0 and 1 must share the same function pointers, the levels that conformanceLevels() lists
// must answer good and bad arguments with the same statuses, and the full matrix then runs order
// by order.
TEST(FftConformance, LevelOneRunsTheBaselineBuild) {
    const FftLevel zero = fftLevel(0), one = fftLevel(1);
    EXPECT_EQ(zero.getSize, one.getSize);
    EXPECT_EQ(zero.init, one.init);
    EXPECT_EQ(zero.forward, one.forward);
    EXPECT_EQ(zero.inverse, one.inverse);
    EXPECT_EQ(zero.mulPacked, one.mulPacked);
    EXPECT_EQ(zero.addProduct, one.addProduct);
}

// Every level gives the same status for every order, flag and missing output, and the same
// refusals of its transforms and products.
TEST(FftConformance, StatusesAgreeAtEveryLevel) {
    const std::vector<std::int32_t> levels = conformanceLevels();
    // Runs past both ends of the orders the matrix covers, 0 to 28, so refusals are compared as
    // well as successes.
    for (std::int32_t order = -1; order <= 31; ++order) {
        for (std::int32_t flag : {0, 1, 2, 3, 4, 8, 16, -1}) {
            // Each bit drops one output pointer: nulls 5 is binary 101, so the first and third are
            // null and only i is passed.
            for (int nulls = 0; nulls < 8; ++nulls) {
                std::int32_t first = 0;
                for (std::int32_t level : levels) {
                    std::int32_t s = -1, i = -1, w = -1;
                    const std::int32_t status = fftLevel(level).getSize(
                        order, flag, 0, nulls & 1 ? nullptr : &s, nulls & 2 ? nullptr : &i, nulls & 4 ? nullptr : &w);
                    // The first level sets the reference, so this loop proves agreement and not
                    // that a status is the right one.
                    if (level == levels.front())
                        first = status;
                    else
                        EXPECT_EQ(first, status) << "level " << level << " order " << order << " flag " << flag
                                                 << " nulls " << nulls;
                }
            }
        }
    }
    std::vector<double> a(8, 1.0), b(8, 1.0), d(8, 0.0);
    for (std::int32_t level : levels) {
        const FftLevel L = fftLevel(level);
        // Order 3 means 8 real values, which is the length of the three vectors.
        LevelSpec spec(L, 3, fftScaleNone);
        EXPECT_EQ(fftStsNullPtr, L.forward(nullptr, d.data(), spec.spec(), nullptr)) << level;
        EXPECT_EQ(fftStsNullPtr, L.inverse(a.data(), nullptr, spec.spec(), nullptr)) << level;
        EXPECT_EQ(fftStsNullPtr, L.forward(a.data(), d.data(), nullptr, nullptr)) << level;
        EXPECT_EQ(fftStsNullPtr, L.mulPacked(a.data(), nullptr, d.data(), 8)) << level;
        EXPECT_EQ(fftStsBadLength, L.mulPacked(a.data(), b.data(), d.data(), 0)) << level;
        EXPECT_EQ(fftStsNullPtr, L.addProduct(nullptr, b.data(), d.data(), 4)) << level;
        EXPECT_EQ(fftStsBadLength, L.addProduct(a.data(), b.data(), d.data(), 0)) << level;
    }
}

TEST(FftConformance, EveryLevelAtOrdersUpToSeventeen) {
    for (std::int32_t order = 0; order <= kConformanceFullOrder; ++order) {
        checkConformanceFull(order);
        // A fatal failure inside the helper only returns from the helper, so the loop must ask for
        // it to stop before the larger orders.
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace zel::fft_test
