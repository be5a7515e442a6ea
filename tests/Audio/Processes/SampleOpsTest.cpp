/*
 * Checks the sample loops for absolute value and subtraction, first on plain arrays and then
 * through the modules that use them. The module tests place a module in a driver, run blocks
 * through it and look at the samples, at whether the output is the input block itself, and at the
 * pool's allocation count. Zeros and NaNs are compared as bit patterns, because -0.0 equals 0.0
 * and a NaN equals nothing.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/Processes/CModAbsModule.h"
#include "Audio/Processes/CModSub.h"
#include "Audio/Processes/CModSubModule.h"
#include "Audio/Processes/CSampleOps.h"
#include "support/CModuleDriver.h"

namespace zel {
namespace {

TEST(SampleOps, AbsoluteClearsOnlyTheSignBit)
{
    // A quiet NaN with the sign bit set and a payload of 0x1234; the payload must come through,
    // which only clearing the sign bit guarantees.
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
    // The 9.0 filling makes an element the loop failed to write show up.
    std::vector<double> out(x.size(), 9.0);
    CSampleOps::subtract(x.data(), x.data(), out.data(), 4);
    for (double y : out)
        EXPECT_EQ(std::bit_cast<uint64_t>(y), 0u);
    const std::vector<double> y = {1.0, 1.0, 0.1, -1.0};
    // The second array is taken from the first: -2.5 - 1.0 = -3.5 and 7.0 - (-1.0) = 8.0.
    CSampleOps::subtract(x.data(), y.data(), out.data(), 4);
    EXPECT_EQ(out[1], -3.5);
    EXPECT_EQ(out[3], 8.0);
}

TEST(SampleOpsModules, AbsoluteValueWritesANewBlock)
{
    test::CModuleDriver<CModAbsModule> rig(1);
    rig.place();
    const std::vector<double> out = rig.run({{-0.0, -3.5, 2.0}})[0];
    EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), 0u);
    EXPECT_EQ(out[1], 3.5);
    EXPECT_EQ(out[2], 2.0);
    EXPECT_FALSE(rig.passedInput(0, 0));
}

// With its port-1 partner the module subtracts; without one it passes input 0 on, taking no
// block of its own. The partner is looked for again at every full update.
TEST(SampleOpsModules, SubtractionPairsPortOneOrPassesItsInputOn)
{
    const std::vector<double> x = {1.0, -2.0, 0.25};
    const std::vector<double> y = {0.5, 0.5, 0.25};
    CModSub terminal;
    test::CModuleDriver<CModSubModule> rig(1, 44100.0, &terminal);
    rig.place();
    ASSERT_EQ(rig.module.subtrahendChannel, nullptr);
    // Taken after placement, so that only blocks allocated by the run are counted.
    const int64_t before = rig.set.ledger.allocated;
    EXPECT_EQ(rig.run({x})[0], x);
    EXPECT_TRUE(rig.passedInput(0, 0));
    // The second reference shows that the input block is shared with the output, not copied.
    EXPECT_EQ(rig.lastRefCounts[0], 2u);
    EXPECT_EQ(rig.set.ledger.allocated - before, 1); // the input block alone

    rig.setPortChannel(1, 0, 0, 0);
    rig.update(); // an in-place update does not look again
    EXPECT_EQ(rig.module.subtrahendChannel, nullptr);
    rig.fullUpdate();
    ASSERT_NE(rig.module.subtrahendChannel, nullptr);
    const std::vector<double> out = rig.run({x}, {y})[0];
    EXPECT_EQ(out, (std::vector<double>{0.5, -2.5, 0.0}));
    // Equal inputs must give +0.0, here from -2.0 - (-2.0); a -0.0 would have its top bit set.
    EXPECT_EQ(std::bit_cast<uint64_t>(rig.run({x}, {x})[0][1]), 0u);
}

} // namespace
} // namespace zel
