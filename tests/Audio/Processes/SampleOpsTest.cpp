#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/Processes/CSampleOps.h"

namespace zel {
namespace {

TEST(SampleOps, AbsoluteClearsOnlyTheSignBit)
{
    const double negNaN = std::bit_cast<double>(0xfff8000000001234ull);
    const std::vector<double> x = {-0.0, -3.5, 2.0, -INFINITY, negNaN};
    std::vector<double> out(x.size());
    CSampleOps::absolute(x.data(), out.data(), 5);
    EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), 0u);
    EXPECT_EQ(out[1], 3.5);
    EXPECT_EQ(out[2], 2.0);
    EXPECT_EQ(out[3], INFINITY);
    EXPECT_EQ(std::bit_cast<uint64_t>(out[4]), 0x7ff8000000001234ull);
}

TEST(SampleOps, SubtractionOfIdenticalInputsIsExactZero)
{
    const std::vector<double> x = {1e300, -2.5, 0.1, 7.0};
    std::vector<double> out(x.size(), 9.0);
    CSampleOps::subtract(x.data(), x.data(), out.data(), 4);
    for (double y : out)
        EXPECT_EQ(std::bit_cast<uint64_t>(y), 0u);
    const std::vector<double> y = {1.0, 1.0, 0.1, -1.0};
    CSampleOps::subtract(x.data(), y.data(), out.data(), 4);
    EXPECT_EQ(out[1], -3.5);
    EXPECT_EQ(out[3], 8.0);
}

} // namespace
} // namespace zel
