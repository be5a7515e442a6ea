/*
 * Runs an upsampler and a downsampler joined in one rig and checks which child processes they
 * build for a mode and host mode, how the chains are spliced between blocks, and which samples and
 * rate reach the sink. The fixture puts the interpolator, decimator, filter and resampler
 * definitions into the shared tree, where the tests find the resamplers by name. The filters are
 * process switches over test filters that remember one sample, so a rebuilt or cleared filter
 * shows in the output or in its counters. A mode change is followed by a block before the children
 * are read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ParamTestKit.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "CResamplerRig.h"
#include "RoutingTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CRecordingConsole.h"

namespace zel::test {
namespace {

// The shared definitions the resamplers look up, their filters test processes with state.
class ResamplerTest : public RoutingTreeTest {
protected:
    void SetUp() override
    {
        RoutingTreeTest::SetUp();
        define(audio, "audio:modInterpolator", "modUpsamplerInterpolator", {});
        define(audio, "audio:modDecimator", "modDownsamplerDecimator", {});
        // Leaving one of these names out lets a test see how a resampler reacts when a definition
        // it looks up is not there.
        for (const char* name : {"modUpsamplerFilterSteep", "modDownsamplerFilterSteep", "modResamplerFilterSoft"})
            if (omit != name)
                define(audio, "audio:modProcessSwitch", name,
                       {{"process-list", "0:.flt1;1:.flt2"}, {"def-child-name", "mod"}}, [](CObject* def) {
                           // These are the two entries of the process-list above. Both compute the
                           // same samples, but flt2 reports 3 samples more latency.
                           define(def, "test:state-filter", "flt1", {});
                           define(def, "test:state-filter-lat", "flt2", {});
                           alloc(def, 0, "index");
                           alloc(def, 1, "count");
                       });
        // One definition type serves both directions, and the is-upsampler attribute tells them
        // apart.
        for (bool up : {true, false})
            define(audio, "audio:modResampler", up ? "modUpsampler" : "modDownsampler",
                   {{"is-upsampler", up ? "true" : "false"}}, [](CObject* def) {
                       alloc(def, 0, "mode");
                       alloc(def, 1, "host-mode");
                   });
    }

    CAudioProcessDefBase* sharedDef(const char* name) const
    {
        return dynamic_cast<CAudioProcessDefBase*>(audio->findChild(name));
    }

    std::string omit; // a shared definition left out
};

// The rig over the test's own shared definitions.
class ResamplerRig : public CResamplerRig {
public:
    // Both definitions are looked up at construction, so the fixture's SetUp must already have
    // run.
    explicit ResamplerRig(CObject* audio)
        : CResamplerRig(dynamic_cast<CAudioProcessDefBase*>(audio->findChild("modUpsampler")),
                        dynamic_cast<CAudioProcessDefBase*>(audio->findChild("modDownsampler")))
    {
    }
};

TEST(Resampler, ChainLengthFollowsModeAndHostMode)
{
    struct Case {
        double mode;
        double hostMode;
        int32_t children;
    };
    // Each doubling of the rate costs two children, a rate changer and a filter, so mode 3 (four
    // times) gives 4. A negative host mode overrides the mode, as {4, -1} gives 2; a positive one
    // counts only when the mode is 0, as {2, 3} gives 2 but {0, 2} gives 4. Halves round away from
    // zero: 2.5 acts as 3 and -0.5 as -1.
    const Case cases[] = {
        {1, 0, 0}, {2, 0, 2},  {3, 0, 4},  {4, 0, 6},   {0, 0, 0},   {0, 2, 4},  {0, -2, 4},
        {1, -3, 6}, {4, -1, 2}, {2, 3, 2}, {1.6, 0, 2}, {2.5, 0, 4}, {0, -0.5, 2}, {-1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CModResampler::chainLength(c.mode, c.hostMode), c.children) << c.mode << " " << c.hostMode;
}

TEST_F(ResamplerTest, TwoTimesNamesItsChildrenAndRestoresTheRate)
{
    ResamplerRig rig(audio);
    rig.setModes(2, 0);
    const Samples out = rig.run({1, 2, 3, 4});
    EXPECT_EQ(ResamplerRig::names(rig.up), (std::vector<std::string>{"plugin.up.modInterpInterp0", "plugin.up.modFilter1"}));
    EXPECT_EQ(ResamplerRig::defs(rig.up), (std::vector<std::string>{"modUpsamplerInterpolator", "modUpsamplerFilterSteep"}));
    // The downsampler filters before it decimates, so the decimator stands second although it
    // carries number 0 of the pair.
    EXPECT_EQ(ResamplerRig::names(rig.down),
              (std::vector<std::string>{"plugin.down.modFilter1", "plugin.down.modInterpDecim0"}));
    EXPECT_EQ(ResamplerRig::defs(rig.down),
              (std::vector<std::string>{"modDownsamplerFilterSteep", "modDownsamplerDecimator"}));
    // The downsampler's first child still sees the doubled rate, 2 * 44100; the sink must be back
    // at the original one.
    EXPECT_EQ(rig.down->getChild(0)->inputRate, 88200.0);
    EXPECT_EQ(rig.sink->inputRate, 44100.0);
    // Stuffing, y = x + x[n-1]/2 at the high rate twice, decimation: 2 x[k] + x[k-1]/2,
    // carried across blocks.
    EXPECT_EQ(out, (Samples{2, 4.5, 7, 9.5}));
    // The first sample depends on the 4 that ended the block before: 2 * 1 + 4 / 2 = 4. With
    // cleared filters it would be 2.
    EXPECT_EQ(rig.run({1, 1, 1, 1}), (Samples{4, 2.5, 2.5, 2.5}));
}

TEST_F(ResamplerTest, AutoAndHostModesGiveTheirChainsAndEightTimesItsOrder)
{
    struct Case {
        double mode;
        double hostMode;
        int32_t children;
    };
    // The first two cases reach their length through the host mode: 2 with mode 0 gives two
    // doublings, and -3 replaces mode 1 with three.
    const Case cases[] = {{0, 2, 4}, {1, -3, 6}, {0, 0, 0}, {4, 0, 6}};
    for (const Case& c : cases) {
        ResamplerRig rig(audio);
        rig.setModes(c.mode, c.hostMode);
        rig.run({1, 2});
        EXPECT_EQ(rig.up->getChildCount(), c.children) << c.mode << " " << c.hostMode;
        EXPECT_EQ(rig.down->getChildCount(), c.children) << c.mode << " " << c.hostMode;
        EXPECT_EQ(rig.sink->inputRate, 44100.0);
    }
    ResamplerRig rig(audio);
    rig.setModes(4, 0);
    rig.run({1, 2});
    // Only the first doubling uses the steep filter; the later ones, at higher rates, use the soft
    // one. The downsampler mirrors this, so its steep filter comes last, just before the final
    // decimation.
    EXPECT_EQ(ResamplerRig::defs(rig.up),
              (std::vector<std::string>{"modUpsamplerInterpolator", "modUpsamplerFilterSteep", "modUpsamplerInterpolator",
                                        "modResamplerFilterSoft", "modUpsamplerInterpolator", "modResamplerFilterSoft"}));
    EXPECT_EQ(ResamplerRig::defs(rig.down),
              (std::vector<std::string>{"modResamplerFilterSoft", "modDownsamplerDecimator", "modResamplerFilterSoft",
                                        "modDownsamplerDecimator", "modDownsamplerFilterSteep",
                                        "modDownsamplerDecimator"}));
    // The sixth child sits behind all three interpolators: 44100 * 8 = 352800.
    EXPECT_EQ(rig.up->getChild(5)->inputRate, 352800.0);
    EXPECT_EQ(rig.sink->inputRate, 44100.0);
}

TEST_F(ResamplerTest, SplicingKeepsThePairsThatStay)
{
    ResamplerRig rig(audio);
    rig.setModes(2, 0);
    rig.run({1, 2, 3, 4});
    CAudioProcessBase* upFilter = rig.up->getChild(1);
    CAudioProcessBase* downFilter = rig.down->getChild(0);
    auto* upSwitch = static_cast<CModProcessSwitch*>(upFilter);
    // The switch holds only the filter it selected, so index 0 below is the running one; the
    // assertion guards that access.
    ASSERT_EQ(upSwitch->children.getCount(), 1);
    auto* upState = static_cast<CStateFilterProcess*>(upSwitch->children[0]);

    rig.setModes(4, 0);
    rig.run({1, 2, 3, 4});
    ASSERT_EQ(rig.up->getChildCount(), 6);
    // The upsampler grows at its end, so its first filter keeps index 1. The downsampler grows at
    // its front, so the same filter moves from index 0 to 4. Comparing pointers shows that they
    // were kept, not made again under the same definition.
    EXPECT_EQ(rig.up->getChild(1), upFilter);
    EXPECT_EQ(rig.down->getChild(4), downFilter);
    EXPECT_EQ(upSwitch->children[0], upState);

    rig.setModes(2, 0);
    rig.run({1, 2, 3, 4});
    ASSERT_EQ(rig.up->getChildCount(), 2);
    EXPECT_EQ(rig.up->getChild(1), upFilter);
    EXPECT_EQ(rig.down->getChild(0), downFilter);
    // Equality with the rig's block count covers all three runs, including the blocks at which the
    // chain grew and shrank.
    EXPECT_EQ(upState->blocks, rig.blocks); // it ran every block, its history never cleared
    EXPECT_EQ(upState->resets, 0);
    EXPECT_EQ(upState->previous[0], 0.0); // the last high-rate sample is a stuffed zero
    EXPECT_EQ(rig.sink->inputRate, 44100.0);
}

TEST_F(ResamplerTest, BackToOneTimesPassesThroughAndTheCounterGoesOn)
{
    ResamplerRig rig(audio);
    rig.setModes(3, 0);
    rig.run({1, 2});
    EXPECT_EQ(ResamplerRig::names(rig.up),
              (std::vector<std::string>{"plugin.up.modInterpInterp0", "plugin.up.modFilter1", "plugin.up.modInterpInterp2",
                                        "plugin.up.modFilter3"}));
    // The upsampler removes from its end, the downsampler from its front.
    CAudioProcessBase* upFirst = rig.up->getChild(0);
    // After four times, the downsampler's last child is the decimator of the pair nearest the
    // original rate, which must survive the step down to two times.
    CAudioProcessBase* downLast = rig.down->getChild(3);
    rig.setModes(2, 0);
    rig.run({1, 2});
    EXPECT_EQ(rig.up->getChild(0), upFirst);
    EXPECT_EQ(rig.down->getChild(1), downLast);

    rig.setModes(1, 0);
    // The very first block after the change already passes through unaltered, with no tail from
    // the removed filters.
    EXPECT_EQ(rig.run({1, 2, 3}), (Samples{1, 2, 3}));
    EXPECT_EQ(rig.up->getChildCount(), 0);
    EXPECT_EQ(rig.down->getChildCount(), 0);
    EXPECT_EQ(rig.run({4, 5}), (Samples{4, 5}));

    rig.setModes(2, 0);
    rig.run({1, 2});
    // The four children made earlier used numbers 0 to 3, so the new pair gets 4 and 5. Names of
    // removed children are not used again.
    EXPECT_EQ(ResamplerRig::names(rig.up),
              (std::vector<std::string>{"plugin.up.modInterpInterp4", "plugin.up.modFilter5"}));
    EXPECT_EQ(rig.sink->inputRate, 44100.0);
}

TEST_F(ResamplerTest, WithoutParameterValuesThereAreNoChildren)
{
    ResamplerRig rig(audio);
    // Made without the collector: both parameters bind to the shared empty values.
    CAudioProcessBase* made = nullptr;
    // The third entry, the collector's place, is null here, while the environment and pool set
    // come from the rig.
    void* context[4] = {rig.kit.env, rig.set.get(), nullptr, nullptr};
    ASSERT_EQ(takeErrorMessage(CAudioProcessDefBase::createProcess(sharedDef("modUpsampler"), &made, "plugin.solo",
                                                                   context, 0, 0, rig.set.pool(), false, false)),
              "");
    CFeed feed(made, 0, rig.set.pool());
    // The link gets its format, one channel with key, group and latency 0, before the block,
    // because writing fills the format's slots.
    feed.format({{0, 0, 0}}, 44100.0);
    feed.write({{1}});
    made->process();
    EXPECT_EQ(static_cast<CModResampler*>(made)->getChildCount(), 0);
    // The feed's link is still attached to the process, so it is undone before the process is
    // deleted.
    made->unlinkAll();
    delete made;
}

class ResamplerMissingDefTest : public ResamplerTest {
protected:
    void SetUp() override
    {
        // The name has to be set before the base SetUp runs, since that is where the definitions
        // are made.
        omit = "modDownsamplerFilterSteep";
        ResamplerTest::SetUp();
    }
};

TEST_F(ResamplerMissingDefTest, InitStopsAtTheFirstMissingDefinition)
{
    CLedgeredPoolSet set;
    CAudioProcessBase* made = nullptr;
    void* context[4] = {nullptr, set.get(), nullptr, nullptr};
    // Creation reports an error yet still hands the process back through `made`, so the test can
    // inspect it and has to delete it.
    const std::vector<std::string> lines = takeErrorLines(CAudioProcessDefBase::createProcess(
        sharedDef("modUpsampler"), &made, "plugin.modMain.modUpsampler", context, 0, 0, set.pool(), false, false));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Unable to find object 'shared::audio.modDownsamplerFilterSteep'"), std::string::npos)
        << lines[0];
    bool named = false;
    // The process's own name must appear as a whole line among the error lines, but its position
    // is left open.
    for (const std::string& line : lines)
        named = named || line == "plugin.modMain.modUpsampler";
    EXPECT_TRUE(named);
    auto* resampler = static_cast<CModResampler*>(made);
    ASSERT_NE(resampler, nullptr);
    // The lookups run in a fixed order: the two found before the failure stay set, while the soft
    // filter, which does exist in the tree, is never reached.
    EXPECT_NE(resampler->stepDef, nullptr);
    EXPECT_NE(resampler->steepUpDef, nullptr);
    EXPECT_EQ(resampler->steepDownDef, nullptr);
    EXPECT_EQ(resampler->softDef, nullptr);
    delete made;
}

} // namespace
} // namespace zel::test
