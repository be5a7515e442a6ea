// The SSSE3 levels at orders 22 to 28: seconds of work per order and up to about 6 GB of
// memory. Order 23 is the last whose out-of-place permutation reads the tiles from the source,
// order 24 the first that copies first; orders 26 to 28 add a level of recursion.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/dsp/fft/ssse3/FftSsse3LargeOrders.h"

namespace zel::fft_test {
namespace {

struct Case {
    std::int32_t level, order;
};

class Ssse3LargeOrder : public ::testing::TestWithParam<Case> {};

TEST_P(Ssse3LargeOrder, TransformsRoundTripsAndPlacement) {
    ZEL_REQUIRE_LEVEL(GetParam().level);
    checkSsse3LargeOrder(GetParam().level, GetParam().order, GetParam().order <= 23);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (std::int32_t level : {2, 3})
        for (std::int32_t order = 22; order <= 28; ++order) all.push_back({level, order});
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "Level" + std::to_string(info.param.level) + "Order" + std::to_string(info.param.order);
}

INSTANTIATE_TEST_SUITE_P(Orders, Ssse3LargeOrder, ::testing::ValuesIn(cases()), caseName);

// Scaling inside the recursion: order 26 runs its blocks one level deeper.
TEST(Ssse3LargeOrders, ScalingOnceWithRecursion) {
    for (std::int32_t level : {2, 3}) {
        if (!hostRunsLevel(level)) continue;
        SCOPED_TRACE(testing::Message() << "level " << level);
        checkSsse3LargeScaling(level, 26);
    }
}

}  // namespace
}  // namespace zel::fft_test
