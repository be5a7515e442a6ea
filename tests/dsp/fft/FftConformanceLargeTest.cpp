// The conformance matrix over orders 18 to 28: every level, every order.

#include <gtest/gtest.h>

#include <string>

#include "tests/dsp/fft/FftConformanceLarge.h"

namespace zel::fft_test {
namespace {

class FftConformanceLarge : public testing::TestWithParam<std::int32_t> {};

TEST_P(FftConformanceLarge, EveryLevel) { checkConformanceLarge(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Orders, FftConformanceLarge, testing::Range(kConformanceFullOrder + 1, 29),
                         [](const auto& info) { return "order" + std::to_string(info.param); });

}  // namespace
}  // namespace zel::fft_test
