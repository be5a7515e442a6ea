// The conformance matrix over orders 18 to 28: every level, every order.

#include <gtest/gtest.h>

#include "tests/dsp/fft/FftConformanceLarge.h"

namespace zel::fft_test {
namespace {

class FftConformanceLarge : public testing::TestWithParam<std::int32_t> {};

TEST_P(FftConformanceLarge, EveryLevel) { checkConformanceLarge(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Orders, FftConformanceLarge, testing::Range(kConformanceFullOrder + 1, 29));

}  // namespace
}  // namespace zel::fft_test
