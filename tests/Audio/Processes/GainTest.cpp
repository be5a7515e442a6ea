#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Audio/CDenormNoise.h"
#include "Audio/Processes/CModGainModule.h"
#include "SignalTestKit.h"
#include "support/CModuleDriver.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using GainRig = test::CModuleDriver<CModGainModule>;
using test::kNoiseBound;
using test::Samples;

const Samples kSignal = {0.5, -1.25, 3.0, -0.0, 1e-3};

struct Case {
    const char* what;
    double gain;
    double mute;
    double invert;
    enum { pass, scale, noise } expect;
    double factor;
};

// Gain, phase inversion and mute; a factor that differs from 1 only in the last bit of its
// mantissa counts as unity and passes the input block on.
TEST(GainModule, FactorsPassesAndMutes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"unity", 1.0, 0.0, 0.0, Case::pass, 1.0},
        {"unity, last bit up", std::nextafter(1.0, 2.0), 0.0, 0.0, Case::pass, 1.0},
        {"unity, last bit down", std::nextafter(1.0, 0.0), 0.0, 0.0, Case::pass, 1.0},
        {"unity inverted", 1.0, 0.0, 1.0, Case::scale, -1.0},
        {"-6 dB", 0.5, 0.0, 0.0, Case::scale, 0.5},
        {"+12 dB inverted", 4.0, 0.0, 0.7, Case::scale, -4.0},
        {"negative gain, inversion just below 0.5", -1.0, 0.0, 0.49, Case::scale, -1.0},
        {"muted", 1.0, 1.0, 0.0, Case::noise, 0.0},
        {"muted at 0.5, inversion ignored", 3.0, 0.5, 1.0, Case::noise, 0.0},
        {"mute that is not a number", 1.0, nan, 0.0, Case::noise, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto gain = test::CValueBlock::single(c.gain);
        auto mute = test::CValueBlock::single(c.mute);
        auto invert = test::CValueBlock::single(c.invert);
        GainRig rig(1);
        rig.module.params[CModGainModule::paramGain].valueBlock = gain.get();
        rig.module.params[CModGainModule::paramMute].valueBlock = mute.get();
        rig.module.params[CModGainModule::paramPhaseInvert].valueBlock = invert.get();
        rig.place();
        const Samples out = rig.run({kSignal})[0];
        switch (c.expect) {
        case Case::pass:
            EXPECT_FALSE(rig.module.isActive);
            EXPECT_TRUE(rig.passedInput(0, 0));
            EXPECT_EQ(rig.lastRefCounts[0], 2u);
            EXPECT_EQ(out, kSignal);
            break;
        case Case::scale:
            EXPECT_EQ(rig.module.factor, c.factor);
            EXPECT_FALSE(rig.passedInput(0, 0));
            for (size_t i = 0; i < kSignal.size(); ++i)
                EXPECT_EQ(out[i], kSignal[i] * c.factor) << i;
            break;
        case Case::noise: {
            EXPECT_TRUE(rig.module.isMuted);
            EXPECT_EQ(rig.module.factor, 0.0);
            // The samples are what the module's place and the frames' place give.
            CDenormNoise expected;
            expected.setKey(rig.module.placementKey());
            if (int64_t at = 0; rig.module.soundFrame(at))
                expected.seek(0, at);
            Samples want(kSignal.size());
            expected.fill(want.data(), int32_t(want.size()));
            EXPECT_EQ(out, want);
            EXPECT_EQ(rig.module.noise.s0, expected.s0);
            break;
        }
        }
    }
}

// Muted modules write tiny noise, never plain zeros; two modules in the same place write the same
// noise (a render made again is the same render), modules of other channels or groups other
// noise.
TEST(GainModule, MutedModulesWriteTheNoiseOfTheirPlace)
{
    auto mute = test::CValueBlock::single(1.0);
    GainRig a(1);
    GainRig b(1);
    for (GainRig* r : {&a, &b}) {
        r->module.params[CModGainModule::paramMute].valueBlock = mute.get();
        r->place();
    }
    const Samples in(512, 0.75);
    const Samples x = a.run({in})[0];
    const Samples y = b.run({in})[0];
    EXPECT_EQ(x, y);
    const uint64_t here = a.module.placementKey();
    a.module.channelKey += 1;
    EXPECT_NE(a.module.placementKey(), here);
    a.module.channelKey -= 1;
    a.module.groupIndex += 1;
    EXPECT_NE(a.module.placementKey(), here);
    a.module.groupIndex -= 1;
    int zeros = 0;
    for (double v : x) {
        EXPECT_LE(std::fabs(v), kNoiseBound);
        zeros += v == 0.0;
    }
    EXPECT_LT(zeros, 4);
    // The sequence continues across blocks.
    EXPECT_NE(a.run({in})[0], x);
}

TEST(GainModule, ProcessNeitherAllocatesNorLocks)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    for (double mute : {0.0, 1.0}) {
        auto gain = test::CValueBlock::single(0.5);
        auto muteBlock = test::CValueBlock::single(mute);
        GainRig rig(1);
        rig.module.params[CModGainModule::paramGain].valueBlock = gain.get();
        rig.module.params[CModGainModule::paramMute].valueBlock = muteBlock.get();
        rig.place();
        const test::CSystemCallCounts counts = rig.processCalls({Samples(256, 0.25)}, 20);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

} // namespace
} // namespace zel
