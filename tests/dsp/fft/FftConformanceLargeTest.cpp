// The conformance matrix over orders 18 to 28 (the large-order transforms of every level).

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/dsp/fft/FftConformance.h"

namespace zel::fft_test {
namespace {

class FftConformanceLarge : public testing::TestWithParam<std::int32_t> {};

// Orders 26 to 28 take minutes each and are already checked against the reference by every
// level's own large tests; the matrix runs them on request to keep the regular run short.
constexpr std::int32_t kLastRegularOrder = 25;

TEST_P(FftConformanceLarge, EveryLevel) {
  if (GetParam() > kLastRegularOrder && std::getenv("ZEL_FFT_FULL_MATRIX") == nullptr)
    GTEST_SKIP() << "set ZEL_FFT_FULL_MATRIX=1 to run orders above " << kLastRegularOrder;
  checkConformanceLarge(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Orders, FftConformanceLarge, testing::Range(kConformanceFullOrder + 1, 29));

}  // namespace
}  // namespace zel::fft_test
