// Code level 4 at orders 21 to 28: minutes of work and several gigabytes of memory.

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/dsp/fft/avx/FftAvxLargeOrders.h"

namespace zel::fft_test {
namespace {

class FftAvxLargeOrder : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(FftAvxLargeOrder, TransformsRoundTripsAndPlacement) {
    ZEL_REQUIRE_LEVEL(4);
    checkLargeOrder(GetParam(), GetParam() <= 22);
}

INSTANTIATE_TEST_SUITE_P(Orders, FftAvxLargeOrder, ::testing::Range(21, 29));

}  // namespace
}  // namespace zel::fft_test
