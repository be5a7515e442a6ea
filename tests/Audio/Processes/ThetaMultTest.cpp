#include <gtest/gtest.h>

#include <vector>

#include "Audio/Processes/CModThetaMult.h"
#include "Audio/Processes/CModThetaMultModule.h"
#include "Audio/Processes/CThetaMultAmount.h"
#include "support/CModuleDriver.h"

namespace zel {
namespace {

TEST(ThetaMult, AmountFollowsTheLogFrequencyScale)
{
    CThetaMultAmount a;
    a.update(20.0, 0.2, 0.9);
    EXPECT_DOUBLE_EQ(a.fxAmount, 0.2);
    a.update(20000.0, 0.2, 0.9);
    EXPECT_NEAR(a.fxAmount, 0.9, 1e-15);
    EXPECT_NEAR(a.fxRest, 0.1, 1e-15);
    EXPECT_NEAR(CThetaMultAmount::frequencyPosition(21000.0), 1.00706, 5e-6);
    // Not limited on either side.
    a.update(21000.0, 0.2, 0.9);
    EXPECT_GT(a.fxAmount, 0.9);
    a.update(10.0, 0.2, 0.9);
    EXPECT_LT(a.fxAmount, 0.2);
    // Equal amounts leave the frequency without effect.
    for (double f : {20.0, 440.0, 21000.0}) {
        a.update(f, 0.35, 0.35);
        EXPECT_EQ(a.fxAmount, 0.35) << f;
    }
}

TEST(ThetaMult, BlendOfUnityAndGain)
{
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0, -0.25};
    const std::vector<double> g = {2.0, 0.5, 1.0, 0.0, 4.0};
    std::vector<double> out(x.size());
    CThetaMultAmount a;

    a.fxAmount = 0.0;
    a.fxRest = 1.0;
    a.apply(x.data(), g.data(), out.data(), 5);
    EXPECT_EQ(out, x);

    a.fxAmount = 1.0;
    a.fxRest = 0.0;
    a.apply(x.data(), g.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(out[i], g[i] * x[i]);

    const std::vector<double> unity(5, 1.0);
    a.update(3000.0, 0.3, 0.8);
    a.apply(x.data(), unity.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(out[i], x[i], 1e-15);

    // Without a gain input the signal is its own gain.
    a.apply(x.data(), x.data(), out.data(), 5);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(out[i], (a.fxAmount * x[i] + a.fxRest) * x[i]);
}

// --- the module -------------------------------------------------------------------

using MultRig = test::CModuleDriver<CModThetaMultModule>;

TEST(ThetaMultModule, AmountsFromTheParametersOrTheirDefaults)
{
    CModThetaMult terminal;
    {
        MultRig rig(1, 44100.0, &terminal);
        rig.place(); // no values: 1000 Hz, 0.5 and 0.5
        EXPECT_EQ(rig.module.amount.fxAmount, 0.5);
        EXPECT_EQ(rig.module.amount.fxRest, 0.5);
    }
    struct Case {
        double freq;
        double want; // fx with lo 0.2 and hi 0.9
    };
    const Case cases[] = {{20.0, 0.2}, {20000.0, 0.9}, {21000.0, 0.2 + 0.7 * 1.0070632}};
    for (const Case& c : cases) {
        auto freq = test::CValueBlock::single(c.freq);
        auto lo = test::CValueBlock::single(0.2);
        auto hi = test::CValueBlock::single(0.9);
        MultRig rig(1, 44100.0, &terminal);
        rig.module.params[0].valueBlock = freq.get();
        rig.module.params[1].valueBlock = lo.get();
        rig.module.params[2].valueBlock = hi.get();
        rig.place();
        EXPECT_NEAR(rig.module.amount.fxAmount, c.want, 1e-7) << c.freq;
        // Only fx changes in place; the gain channel is looked for again on full updates only.
        auto lower = test::CValueBlock::single(0.0);
        rig.module.params[1].valueBlock = lower.get();
        rig.module.params[2].valueBlock = lower.get();
        rig.change(2);
        EXPECT_EQ(rig.module.amount.fxAmount, 0.0);
    }
}

// Input 0 pairs with the port-1 channel of its key and group, else the last port-1 channel of
// its group, else none, and then the signal is its own gain.
TEST(ThetaMultModule, GainChannelPairingAndTheProduct)
{
    const std::vector<double> x = {1.0, -2.0, 0.5, 4.0};
    const std::vector<double> g0 = {2.0, 2.0, 2.0, 2.0};
    const std::vector<double> g1 = {3.0, 3.0, 3.0, 3.0};
    const std::vector<double> g2 = {5.0, 5.0, 5.0, 5.0};
    struct Case {
        const char* what;
        int32_t inputKey;
        uint32_t inputGroup;
        double wantGain; // 0: x itself
    };
    // Port 1: key 0 group 0 (gain 2), key 1 group 0 (3), key 0 group 1 (5).
    const Case cases[] = {
        {"same key and group", 1, 0, 3.0},
        {"same group, last channel", 5, 0, 3.0},
        {"other group, same key", 0, 1, 5.0},
        {"no channel of the group", 0, 2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModThetaMult terminal;
        MultRig rig(1, 44100.0, &terminal);
        rig.channels[0].key = c.inputKey;
        rig.channels[0].group = c.inputGroup;
        rig.setPortChannel(1, 0, 0, 0);
        rig.setPortChannel(1, 1, 1, 0);
        rig.setPortChannel(1, 2, 0, 1);
        rig.module.amount.fxAmount = 1.0; // replaced by the update: 0.5 without values
        rig.place();
        const std::vector<double> out = rig.run({x}, {g0, g1, g2})[0];
        for (size_t i = 0; i < x.size(); ++i) {
            const double g = c.wantGain != 0.0 ? c.wantGain : x[i];
            EXPECT_EQ(out[i], (0.5 * g + 0.5) * x[i]) << i;
        }
    }
    // No port 1 at all.
    CModThetaMult bare;
    MultRig rig(1, 44100.0, &bare);
    rig.place();
    EXPECT_EQ(rig.module.gainChannel, nullptr);
    const std::vector<double> out = rig.run({x})[0];
    EXPECT_EQ(out[1], (0.5 * -2.0 + 0.5) * -2.0);
}

} // namespace
} // namespace zel
