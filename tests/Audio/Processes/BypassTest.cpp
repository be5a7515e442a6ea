#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModBypassModule.h"
#include "SignalTestKit.h"
#include "support/CModuleDriver.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using BypassRig = test::CModuleDriver<CModBypassModule>;
using test::kNoiseBound;
using test::Samples;

const Samples kMain = {0.5, -0.25, 1.0};
const Samples kAlt = {7.0, 8.0, 9.0};

enum class EOut { main, alt, noise };

struct Row {
    const char* what;
    int enable; // -1: no values
    bool hasAlt;
    std::vector<double> solo; // per group; empty: no group soloed
    uint32_t group;
    EOut expect;
};

// Runs one module of group `group` and tells which of its three sources the output was.
EOut runRow(const Row& r)
{
    auto enable = r.enable < 0 ? test::CValueBlock::empty() : test::CValueBlock::single(r.enable);
    auto solo = test::CValueBlock::groups({});
    if (!r.solo.empty()) {
        solo = std::make_unique<CAudioParamStorage>();
        solo->setFormat(1, CAudioParamStorage::dataFloat, false, true);
        for (size_t g = 0; g < r.solo.size(); ++g) {
            CAudioParamUpdate record;
            record.group = int32_t(g);
            record.elementCount = 1;
            record.singleElement = true;
            record.values = &r.solo[g];
            solo->storeUpdate(record);
        }
    }
    CModBypass terminal;
    BypassRig rig(1, 44100.0, &terminal);
    rig.setInputCount(1, r.group);
    rig.module.params[CModBypassModule::paramEnable].valueBlock = enable.get();
    rig.module.params[CModBypassModule::paramGroupSolo].valueBlock = solo.get();
    if (r.hasAlt)
        rig.setPortChannel(1, 0, 0, r.group);
    rig.place();
    const Samples out = r.hasAlt ? rig.run({kMain}, {kAlt})[0] : rig.run({kMain})[0];
    if (rig.passedInput(0, 0)) {
        EXPECT_EQ(rig.lastRefCounts[0], 2u);
        return EOut::main;
    }
    if (r.hasAlt && rig.passedInput(0, 1)) {
        EXPECT_EQ(out, kAlt);
        return EOut::alt;
    }
    for (double v : out)
        EXPECT_LE(std::fabs(v), kNoiseBound);
    return EOut::noise;
}

// The module's truth table: enable (off, on, or no values), the presence of the port-1
// partner, and the channel-group solo (this module serves group 2).
TEST(BypassModule, TruthTable)
{
    const Row rows[] = {
        {"off, nothing soloed", 0, true, {}, 2, EOut::main},
        {"no values, no partner", -1, false, {}, 2, EOut::main},
        {"no values, nothing soloed", -1, true, {0, 0, 0}, 2, EOut::main},
        {"on with a partner", 1, true, {}, 2, EOut::alt},
        {"on without a partner", 1, false, {}, 2, EOut::noise},
        {"on without a partner, own group soloed", 1, false, {0, 0, 1}, 2, EOut::noise},
        {"off, another group soloed", 0, true, {1, 0, 0}, 2, EOut::noise},
        {"on, another group soloed", 1, true, {0, 1}, 2, EOut::noise},
        {"off, own group soloed", 0, true, {0, 0, 1}, 2, EOut::main},
        {"on, own group soloed", 1, true, {0, 0, 1}, 2, EOut::alt},
        {"two groups soloed, own one of them", 0, false, {1, 0, 1}, 2, EOut::main},
        {"own group beyond the solo groups", 0, true, {1}, 2, EOut::noise},
        {"solo value just below 0.5", 0, true, {0.49}, 2, EOut::main},
    };
    for (const Row& r : rows)
        EXPECT_EQ(runRow(r), r.expect) << r.what;
}

// Group 2 soloed among four groups: its module passes, every other group writes noise.
TEST(BypassModule, OneSoloedGroupSilencesTheOthers)
{
    for (uint32_t g = 0; g < 4; ++g)
        EXPECT_EQ(runRow({"", 0, false, {0, 0, 1, 0}, g, EOut::main}), g == 2 ? EOut::main : EOut::noise) << g;
}

// An enable value that is not a number is not on, but it does not pass the main input either;
// with no partner to pass the module writes noise rather than follow a null channel.
TEST(BypassModule, EnableThatIsNotANumberNeverFollowsAMissingPartner)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto enable = test::CValueBlock::single(nan);
    CModBypass terminal;
    BypassRig rig(1, 44100.0, &terminal);
    rig.module.params[CModBypassModule::paramEnable].valueBlock = enable.get();
    rig.place();
    EXPECT_FALSE(rig.module.isMainPassed);
    EXPECT_FALSE(rig.module.isSilenced);
    const Samples out = rig.run({kMain})[0];
    for (double v : out)
        EXPECT_LE(std::fabs(v), kNoiseBound);
}

TEST(BypassModule, ProcessNeitherAllocatesNorLocks)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    for (const std::vector<double>& solo : {std::vector<double>{}, std::vector<double>{1}}) {
        auto enable = test::CValueBlock::single(0.0);
        auto soloBlock = solo.empty() ? test::CValueBlock::groups({}) : test::CValueBlock::groups({1.0});
        CModBypass terminal;
        BypassRig rig(1, 44100.0, &terminal);
        rig.setInputCount(1, 3);
        rig.module.params[0].valueBlock = enable.get();
        rig.module.params[1].valueBlock = soloBlock.get();
        rig.place();
        const test::CSystemCallCounts counts = rig.processCalls({Samples(256, 0.25)}, 20);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

} // namespace
} // namespace zel
