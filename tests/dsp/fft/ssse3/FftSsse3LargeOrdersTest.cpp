// The SSSE3 levels at orders 22 to 28: seconds of work per order and up to about 6 GB of
// memory. Order 23 is the last whose out-of-place permutation reads the tiles from the source,
// order 24 the first that copies first; orders 26 to 28 add a level of recursion.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/dsp/fft/ssse3/FftSsse3LargeOrders.h"

namespace zel::fft_test {
namespace {

class Ssse3LargeOrder : public ::testing::TestWithParam<std::int32_t> {};

// Level 3 in full at every order. Level 2 builds the same tables up to order 27, so there it
// has to give level 3's bits; at order 28 its inner level splits differently (6 outer bits,
// blocks of 2^13 points), so it is checked in full.
TEST_P(Ssse3LargeOrder, TransformsRoundTripsAndPlacement) {
    const std::int32_t order = GetParam();
    ZEL_REQUIRE_LEVEL(3);
    {
        SCOPED_TRACE("level 3");
        checkSsse3LargeOrder(3, order, order <= 23);
    }
    SCOPED_TRACE("level 2");
    if (order == 28)
        checkSsse3LargeOrder(2, order, false);
    else
        checkSsse3LevelsAgree(order);
}

INSTANTIATE_TEST_SUITE_P(Orders, Ssse3LargeOrder, ::testing::Range(22, 29),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return "Order" + std::to_string(info.param);
                         });

// Scaling inside the recursion: order 26 runs its blocks one level deeper (the same code and
// tables at both levels).
TEST(Ssse3LargeOrders, ScalingOnceWithRecursion) {
    ZEL_REQUIRE_LEVEL(3);
    checkSsse3LargeScaling(3, 26);
}

}  // namespace
}  // namespace zel::fft_test
