// The SSSE3 levels' scaling inside the recursion (orders 26 to 28 add a level of it); their
// transforms of every order are checked by the conformance matrix.

#include <gtest/gtest.h>

#include "tests/dsp/fft/ssse3/FftSsse3LargeOrders.h"

namespace zel::fft_test {
namespace {

// Scaling inside the recursion: order 26 runs its blocks one level deeper (the same code and
// tables at both levels).
TEST(Ssse3LargeOrders, ScalingOnceWithRecursion) {
    ZEL_REQUIRE_LEVEL(3);
    checkSsse3LargeScaling(3, 26);
}

}  // namespace
}  // namespace zel::fft_test
