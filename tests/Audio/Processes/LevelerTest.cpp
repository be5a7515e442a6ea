#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModLevelerModule.h"
#include "support/CModuleDriver.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using LevelerRig = test::CModuleDriver<CModLevelerModule>;
// The samples of each channel of a block.
using Channels = std::vector<std::vector<double>>;

struct Settings {
    double mode; // 0 maximum, 1 minimum
    double mix;
    double linking;
    double avgMode; // 0 Avg, 1 RMS
    double outMode; // 0 Lin, 1 Sqr
};

// The value blocks of one setting, bound to a rig's module; they must outlive every update that reads them.
class CSettingBlocks {
public:
    explicit CSettingBlocks(const Settings& s)
    {
        const double values[] = {s.mode, s.mix, s.linking, s.avgMode, s.outMode};
        for (double v : values)
            blocks.push_back(test::CValueBlock::single(v));
    }
    void bind(CModLevelerModule& m) const
    {
        for (int i = 0; i < CModLevelerModule::paramCount; ++i)
            m.params[i].valueBlock = blocks[size_t(i)].get();
    }
    std::vector<std::unique_ptr<CAudioParamStorage>> blocks;
};

// Channel c: signed values of different size per channel and sample.
Channels signal(int32_t channels, int32_t frames)
{
    Channels in(size_t(channels), std::vector<double>(size_t(frames), 0.0));
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i)
            in[size_t(c)][size_t(i)] = std::sin(0.37 * i + 1.3 * c) * (1.0 + 0.25 * c) + 0.1 * c;
    return in;
}

// The leveler written out sample by sample.
Channels model(const Settings& s, const Channels& x)
{
    const size_t n = x.size();
    const size_t frames = x[0].size();
    const bool rms = s.avgMode == 1.0;
    const bool sqr = s.outMode == 1.0;
    auto finish = [&](double v) { return !rms && sqr ? v * v : rms && !sqr ? std::sqrt(v) : v; };
    if (s.linking == 0.0 || n < 2) {
        Channels out = x;
        for (auto& ch : out)
            for (double& v : ch)
                v = sqr ? v * v : v;
        return out;
    }
    std::vector<double> level(frames);
    for (size_t i = 0; i < frames; ++i) {
        double e = x[0][i];
        double sum = 0.0;
        for (size_t c = 0; c < n; ++c) {
            e = s.mode != 0.0 ? std::min(e, x[c][i]) : std::max(e, x[c][i]);
            sum += rms ? x[c][i] * x[c][i] : x[c][i];
        }
        if (rms)
            e *= e;
        const double a = sum / double(n);
        level[i] = s.mix == 1.0 ? a : s.mix == 0.0 ? e : (a - e) * s.mix + e;
    }
    if (s.linking == 1.0) {
        Channels out(1, level);
        for (double& v : out[0])
            v = finish(v);
        return out;
    }
    Channels out = x;
    for (size_t c = 0; c < n; ++c)
        for (size_t i = 0; i < frames; ++i) {
            const double y = rms ? x[c][i] * x[c][i] : x[c][i];
            out[c][i] = finish((level[i] - y) * s.linking + y);
        }
    return out;
}

void expectNear(const Channels& got, const Channels& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t c = 0; c < got.size(); ++c)
        for (size_t i = 0; i < got[c].size(); ++i)
            ASSERT_NEAR(got[c][i], want[c][i], 1e-12 * (1.0 + std::fabs(want[c][i]))) << "channel " << c << " sample " << i;
}

// The effect's settings ("Maximum", mix 100 %, linking 100 %, "Avg", "Sqr") make one level
// channel of a stereo band: the square of the mean.
TEST(Leveler, EffectSettingsGiveTheSquaredMeanOfAStereoPair)
{
    CModLeveler terminal;
    LevelerRig rig(2, 44100.0, &terminal);
    const CSettingBlocks settingBlocks({0, 1, 1, 0, 1});
    settingBlocks.bind(rig.module);
    rig.place();
    ASSERT_EQ(rig.module.outputCount, 1);
    EXPECT_EQ(rig.module.outputs[0].key, 0);
    const Channels x = {{0.5, -1.0, 0.25, 3.0}, {0.25, 1.0, -0.75, 1.0}};
    const Channels out = rig.run(x);
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(out[0][i], ((x[0][i] + x[1][i]) / 2) * ((x[0][i] + x[1][i]) / 2)) << i;
}

// Every combination of the settings over channel counts around the folds of four.
TEST(Leveler, EverySettingAgainstTheSampleModel)
{
    std::vector<Settings> settings;
    for (double mode : {0.0, 1.0})
        for (double mix : {0.0, 0.5, 1.0})
            for (double linking : {0.0, 0.3, 1.0})
                for (double avg : {0.0, 1.0})
                    for (double out : {0.0, 1.0})
                        settings.push_back({mode, mix, linking, avg, out});
    for (int32_t channels : {1, 2, 3, 5, 9}) {
        const Channels x = signal(channels, 29);
        Channels level = x; // the RMS paths need non-negative input, as a level chain gives them
        for (auto& ch : level)
            for (double& v : ch)
                v = std::fabs(v);
        for (const Settings& s : settings) {
            SCOPED_TRACE(testing::Message() << channels << " channels, mode " << s.mode << " mix " << s.mix
                                            << " linking " << s.linking << " avg " << s.avgMode << " out " << s.outMode);
            CModLeveler terminal;
            LevelerRig rig(channels, 44100.0, &terminal);
            const CSettingBlocks settingBlocks(s);
            settingBlocks.bind(rig.module);
            rig.place();
            const Channels& in = s.avgMode == 1.0 ? level : x;
            expectNear(rig.run(in), model(s, in));
        }
    }
}

// Without linking, "Lin" passes every input block on; a mono input takes that path whatever
// linking says, and with linking 1 its single output is its own channel.
TEST(Leveler, UnlinkedLinPassesTheBlocksOn)
{
    CModLeveler terminal;
    for (const Settings s : {Settings{0, 0.5, 0, 1, 0}, Settings{1, 1, 1, 0, 0}}) {
        const int32_t channels = s.linking == 0 ? 3 : 1;
        LevelerRig rig(channels, 44100.0, &terminal);
        const CSettingBlocks settingBlocks(s);
        settingBlocks.bind(rig.module);
        rig.place();
        ASSERT_EQ(rig.module.outputCount, channels);
        const Channels x = signal(channels, 16);
        EXPECT_EQ(rig.run(x), x);
        for (int32_t c = 0; c < channels; ++c) {
            EXPECT_TRUE(rig.passedInput(c, c)) << c;
            EXPECT_EQ(rig.lastRefCounts[size_t(c)], 2u);
        }
    }
}

// Five channels: the fold of four makes one block when channel 3 arrives and the finish folds
// that block with channel 4; the squared mean is computed in place in the finished block.
TEST(Leveler, FiveChannelsFoldFourThenFinishInTwoBlocks)
{
    CModLeveler terminal;
    LevelerRig rig(5, 44100.0, &terminal);
    const CSettingBlocks settingBlocks({0, 1, 1, 0, 1});
    settingBlocks.bind(rig.module);
    rig.place();
    const Channels x = signal(5, 40);
    rig.run(x); // warm the pool
    const int64_t before = rig.set.ledger.allocated;
    const Channels out = rig.run(x);
    EXPECT_EQ(rig.set.ledger.allocated - before, 5 + 2); // the inputs, the fold, the finish
    for (int32_t c = 0; c < 5; ++c)
        EXPECT_FALSE(rig.passedInput(0, c));
    expectNear(out, model({0, 1, 1, 0, 1}, x));
}

// Moving linking between exactly 1 and anything else changes the output count and makes the
// terminal publish its format again; a move that keeps the count does not.
TEST(Leveler, LinkingAwayFromOneLaysOutAnOutputPerChannel)
{
    CModLeveler terminal;
    LevelerRig rig(3, 44100.0, &terminal);
    rig.channels[2].group = 4;
    auto linking = test::CValueBlock::single(1.0);
    rig.module.params[CModLevelerModule::paramLinking].valueBlock = linking.get();
    rig.place();
    EXPECT_EQ(rig.module.outputCount, 1);
    terminal.isFormatDirty = 0;

    auto half = test::CValueBlock::single(0.5);
    rig.module.params[CModLevelerModule::paramLinking].valueBlock = half.get();
    rig.change(CModLevelerModule::paramLinking);
    EXPECT_EQ(rig.module.outputCount, 3);
    EXPECT_EQ(terminal.isFormatDirty, 1);
    EXPECT_EQ(rig.module.outputs[2].key, 2);
    EXPECT_EQ(rig.module.outputs[2].group, 4u);

    terminal.isFormatDirty = 0;
    auto other = test::CValueBlock::single(0.25);
    rig.module.params[CModLevelerModule::paramLinking].valueBlock = other.get();
    rig.change(CModLevelerModule::paramLinking);
    EXPECT_EQ(terminal.isFormatDirty, 0);
    // Another parameter's change leaves linking and the layout alone.
    rig.module.params[CModLevelerModule::paramLinking].valueBlock = linking.get();
    rig.change(CModLevelerModule::paramMix);
    EXPECT_EQ(rig.module.linking, 0.25);
    EXPECT_EQ(rig.module.outputCount, 3);
}

// A mix that is not a number would make both the extreme and the average look unneeded; it
// counts as 0 (the extreme alone) so that the linked level always has a source.
TEST(Leveler, MixThatIsNotANumberUsesTheExtreme)
{
    CModLeveler terminal;
    LevelerRig rig(2, 44100.0, &terminal);
    const CSettingBlocks settingBlocks({0, std::numeric_limits<double>::quiet_NaN(), 1, 0, 0});
    settingBlocks.bind(rig.module);
    rig.place();
    EXPECT_EQ(rig.module.mix, 0.0);
    const Channels x = signal(2, 8);
    expectNear(rig.run(x), model({0, 0, 1, 0, 0}, x));
}

// An input without channels gives no output even at linking 1, where one linked output would
// otherwise be laid out with nothing to compute it from.
TEST(Leveler, NoChannelsNoOutput)
{
    CModLeveler terminal;
    LevelerRig rig(0, 44100.0, &terminal);
    const CSettingBlocks settingBlocks({0, 1, 1, 0, 1});
    settingBlocks.bind(rig.module);
    rig.place();
    EXPECT_EQ(rig.module.outputCount, 0);
    EXPECT_TRUE(rig.run({}).empty());
}

TEST(Leveler, ProcessNeitherAllocatesNorLocks)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CModLeveler terminal;
    LevelerRig rig(6, 44100.0, &terminal);
    const CSettingBlocks settingBlocks({1, 0.5, 0.5, 1, 0});
    settingBlocks.bind(rig.module);
    rig.place();
    Channels rectified = signal(6, 256);
    for (std::vector<double>& channel : rectified)
        for (double& v : channel)
            v = std::fabs(v);
    const test::CSystemCallCounts counts = rig.processCalls(rectified, 20);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
