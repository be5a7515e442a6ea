// The public interface at a large order (labelled large); its transforms of every order are
// checked by the conformance matrix, which enters the host's level through it.

#include <cstdint>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {

// Scaling by 1/N is applied to each block of the blocked transform; being a power of two it
// must give exactly the unscaled result times 1/N, with two levels of blocking (order 24).
TEST(FftLargeOrders, BlockwiseScalingEqualsWholeScaling) {
    const std::int32_t order = 24;
    const std::int64_t N = std::int64_t(1) << order;
    SpecHolder plain(order, fftScaleNone), scaled(order, fftScaleForward);
    Doubles x(N), y(N), z(N);
    fillRandom(x.data(), N, 77);
    ASSERT_EQ(fftStsOk, fftForward(x.data(), y.data(), plain.spec(), plain.work()));
    ASSERT_EQ(fftStsOk, fftForward(x.data(), z.data(), scaled.spec(), scaled.work()));
    const double s = 1.0 / static_cast<double>(N);
    std::int64_t mismatches = 0;
    for (std::int64_t i = 0; i < N; ++i) mismatches += z[i] != y[i] * s;
    EXPECT_EQ(0, mismatches);
}

}  // namespace
}  // namespace zel::fft_test
