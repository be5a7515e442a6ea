#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Audio/CAudioModule.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterFIRModule.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModFilterIIRModule.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "CResamplerRig.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel {
namespace {

using test::CResamplerRig;
using test::Samples;

// The effect's own resamplers, filter switches and filters from the embedded shared data,
// instantiated as "modMain" names them.
class ResamplerFilters : public test::ProductSharedTreeTest {
protected:
    struct Rig {
        explicit Rig(CObject* shared, double rate = 44100.0, bool tapUp = false)
            : chain(def(shared, "shared::audio.modMain.modUpsampler"), def(shared, "shared::audio.modMain.modDownsampler"),
                    {"plugin.modMain.modUpsampler", "plugin.modMain.modDownsampler", "plugin.modMain.oversampling",
                     "plugin.modMain.host-oversampling-mode"},
                    rate, tapUp),
              linear(chain.kit.floatParam("plugin.modMain.lp-oversampling-enable", {0.0})),
              rate(rate)
        {
        }

        // One block of a sine of amplitude 0.5 at f Hz, continuing from the last block.
        Samples sine(double f, uint32_t frames)
        {
            Samples in(frames);
            for (uint32_t i = 0; i < frames; ++i)
                in[i] = 0.5 * std::sin(2.0 * std::numbers::pi * f * double(frame + i) / rate);
            frame += frames;
            return in;
        }

        CResamplerRig chain;
        CAudioParam* linear;
        double rate;
        int64_t frame = 0;
    };

    static CAudioProcessDefBase* def(CObject* shared, const char* path)
    {
        return dynamic_cast<CAudioProcessDefBase*>(shared->findObject(CString(path)));
    }

    // The module of channel 0 of a filter switch's child.
    static CAudioModule* module(CAudioProcessBase* filterSwitch)
    {
        auto* sw = dynamic_cast<CModProcessSwitch*>(filterSwitch);
        if (sw == nullptr || sw->children.getCount() != 1)
            return nullptr;
        auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(sw->children[0]);
        if (terminal == nullptr || terminal->slots.getCount() == 0)
            return nullptr;
        return terminal->slots[0]->currentModule;
    }

    // Each child of a chain in signal order: "step" for a rate changer, "iir<generator>" for a
    // recursive filter with its stages built, "fir+<latency it adds>" for a linear-phase one.
    static std::vector<std::string> kinds(const CModProcessSeq* seq)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < seq->getChildCount(); ++i) {
            CAudioProcessBase* child = seq->getChild(i);
            if (dynamic_cast<CModProcessSwitch*>(child) == nullptr) {
                out.push_back("step");
                continue;
            }
            CAudioModule* m = module(child);
            if (auto* iir = dynamic_cast<CModFilterIIRModule*>(m)) {
                out.push_back("iir" + std::to_string(iir->genIndex) +
                              (iir->stageStates.getCount() == 1 ? "" : " without stages"));
            } else if (auto* fir = dynamic_cast<CModFilterFIRModule*>(m)) {
                out.push_back("fir+" + std::to_string(fir->outputs[0].latency - fir->inputLatency));
            } else {
                out.push_back("no filter");
            }
        }
        return out;
    }
};

// The product's switches make the recursive half-band filter, the steep design next to the base
// rate and the soft one above it, unless linear-phase oversampling is on; then each makes its
// FIR module with the latency its own defaults give (partition and half length, at its rate).
TEST_F(ResamplerFilters, FilterSwitchesMakeTheModuleTheSettingsChoose)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    using Kinds = std::vector<std::string>;
    struct Case {
        double linear;
        double mode;
        double hostMode;
        Kinds up;
        Kinds down;
    };
    const Case cases[] = {
        {0, 2, 0, {"step", "iir0"}, {"iir0", "step"}},
        {0, 4, 0, {"step", "iir0", "step", "iir1", "step", "iir1"}, {"iir1", "step", "iir1", "step", "iir0", "step"}},
        {0, 0, 2, {"step", "iir0", "step", "iir1"}, {"iir1", "step", "iir0", "step"}},
        {0, 1, -3, {"step", "iir0", "step", "iir1", "step", "iir1"}, {"iir1", "step", "iir1", "step", "iir0", "step"}},
        {1, 3, 0, {"step", "fir+394", "step", "fir+64"}, {"fir+64", "step", "fir+659", "step"}},
        {1, 1, 0, {}, {}},
        // 1.6 rounds to 2, which no switch lists: each falls back to its default entry.
        {1.6, 2, 0, {"step", "iir0"}, {"iir0", "step"}},
    };
    for (const Case& c : cases) {
        Rig rig(shared);
        rig.chain.setParam(rig.linear, c.linear);
        rig.chain.setModes(c.mode, c.hostMode);
        rig.chain.run(rig.sine(1000.0, 64));
        EXPECT_EQ(kinds(rig.chain.up), c.up) << c.linear << " " << c.mode << " " << c.hostMode;
        EXPECT_EQ(kinds(rig.chain.down), c.down) << c.linear << " " << c.mode << " " << c.hostMode;
        if (!c.up.empty()) {
            auto* filter = static_cast<CModProcessSwitch*>(rig.chain.up->getChild(1));
            ASSERT_EQ(filter->children.getCount(), 1);
            EXPECT_EQ(test::utf8(filter->children[0]->name), "plugin.modMain.modUpsampler.modFilter1.mod");
        }
        EXPECT_EQ(rig.chain.sink->inputRate, 44100.0);
    }
}

// At every factor the chains hand back a 1 kHz sine at the base rate. Through the linear-phase
// filters it is the input delayed by exactly the latency the chain reports; the recursive
// filters report none and keep the level.
TEST_F(ResamplerFilters, ChainsCarryTheSignalWithTheLatencyTheyReport)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Case {
        double linear;
        double mode;
        double hostMode;
        int32_t latency;
    };
    const Case cases[] = {{0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}, {0, 0, -2, 0},
                          {1, 2, 0, 527}, {1, 3, 0, 559}, {1, 4, 0, 575}, {1, 0, 3, 575}};
    constexpr uint32_t kFrames = 512;
    constexpr size_t kSettled = 16 * kFrames; // past the longest filter and its partition
    for (const Case& c : cases) {
        Rig rig(shared);
        rig.chain.setParam(rig.linear, c.linear);
        rig.chain.setModes(c.mode, c.hostMode);
        Samples in;
        Samples out;
        for (int block = 0; block < 40; ++block) {
            const Samples x = rig.sine(1000.0, kFrames);
            const Samples y = rig.chain.run(x);
            ASSERT_EQ(y.size(), x.size());
            in.insert(in.end(), x.begin(), x.end());
            out.insert(out.end(), y.begin(), y.end());
        }
        ASSERT_EQ(rig.chain.sink->latencies, (std::vector<int32_t>{c.latency, c.latency}));
        double worst = 0.0;
        double inPower = 0.0;
        double outPower = 0.0;
        for (size_t n = kSettled; n < out.size(); ++n) {
            worst = std::max(worst, std::fabs(out[n] - in[n - size_t(c.latency)]));
            inPower += in[n] * in[n];
            outPower += out[n] * out[n];
        }
        if (c.linear != 0.0) {
            EXPECT_LT(worst, 1e-9) << c.mode << " " << c.hostMode;
        }
        EXPECT_NEAR(std::sqrt(outPower / inPower), 1.0, 1e-3) << c.linear << " " << c.mode << " " << c.hostMode;
    }
}

// A linear-phase chain started on a sound mid-waveform (a tone met at its peak), fresh or after
// a reset, puts out exactly what it does when silence came before that sound: its filters start
// as on silence. Started as if the sound had always been at its first sample, each filter held
// that sample for its length, and the chain put out a constant and then a step of its own.
TEST_F(ResamplerFilters, ALinearPhaseChainStartsAsOnSilence)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    constexpr uint32_t kFrames = 512;
    // Silence before the sound in the reference: whole blocks of every stage of every filter
    // (16384 frames at most), at every rate of the chain.
    constexpr int kSilentBlocks = 32;
    constexpr int kBlocks = 8;
    auto peakStart = [](int block) {
        Samples x(kFrames);
        for (uint32_t i = 0; i < kFrames; ++i)
            x[i] = 0.5 * std::cos(2.0 * std::numbers::pi * 1000.0 * double(block * int(kFrames) + int(i)) / 44100.0);
        return x;
    };
    for (double mode : {2.0, 3.0, 4.0}) {
        SCOPED_TRACE(std::to_string(1 << int(mode - 1)) + "X");
        Rig fresh(shared), reset(shared), silent(shared);
        for (Rig* r : {&fresh, &reset, &silent}) {
            r->chain.setParam(r->linear, 1.0);
            r->chain.setModes(mode, 0);
        }
        for (int block = 0; block < 4; ++block)
            reset.chain.run(reset.sine(1000.0, kFrames));
        reset.chain.up->reset();
        reset.chain.down->reset();
        for (int block = 0; block < kSilentBlocks; ++block)
            silent.chain.run(Samples(kFrames, 0.0));
        double worstFresh = 0.0, worstReset = 0.0, loudest = 0.0;
        for (int block = 0; block < kBlocks; ++block) {
            const Samples x = peakStart(block);
            const Samples expected = silent.chain.run(x);
            const Samples a = fresh.chain.run(x);
            const Samples b = reset.chain.run(x);
            for (uint32_t i = 0; i < kFrames; ++i) {
                worstFresh = std::max(worstFresh, std::fabs(a[i] - expected[i]));
                worstReset = std::max(worstReset, std::fabs(b[i] - expected[i]));
                loudest = std::max(loudest, std::fabs(expected[i]));
            }
        }
        EXPECT_GT(loudest, 0.4); // the tone came through
        EXPECT_LT(worstFresh, 1e-9);
        EXPECT_LT(worstReset, 1e-9);
    }
}

// Linear phase switched on in a chain that plays, its designs made off the processing thread:
// each filter is designed once, and from the block that finds the designs the whole chain
// filters. A design set up moves the latency of the next filter's input; made again for that,
// the next filter passed its input unfiltered and started on silence once more, and the chain
// was whole only a block per filter later, half-filtered meanwhile: louder than either kind of
// filter, wherever the passes that made the designs fell.
TEST_F(ResamplerFilters, LinearPhaseMadeOffTheProcessingThreadIsWholeFromTheBlockThatFindsIt)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CFIRWorkshop::serve(); // nothing left by earlier tests
    constexpr uint32_t kFrames = 512;
    for (double mode : {2.0, 3.0, 4.0}) {
        SCOPED_TRACE(std::to_string(1 << int(mode - 1)) + "X");
        Rig rig(shared);
        rig.chain.setModes(mode, 0);
        const auto block = [&rig] {
            CFIRWorkshop::CDeferScope deferred;
            rig.chain.run(rig.sine(1000.0, kFrames));
        };
        for (int k = 0; k < 4; ++k)
            block();
        rig.chain.setParam(rig.linear, 1.0);
        block();
        const int filters = 2 * int(mode - 1);
        ASSERT_EQ(CFIRWorkshop::serve(), filters);
        for (int k = 0; k < 8; ++k) {
            block();
            for (const CModProcessSeq* seq : {static_cast<CModProcessSeq*>(rig.chain.up),
                                              static_cast<CModProcessSeq*>(rig.chain.down)})
                for (const std::string& kind : kinds(seq))
                    ASSERT_TRUE(kind == "step" || (kind.rfind("fir+", 0) == 0 && kind != "fir+0"))
                        << kind << " at block " << k << " after the designs were made";
            ASSERT_EQ(CFIRWorkshop::serve(), 0) << "block " << k << " after the designs were made";
        }
    }
}

// Going from 2X to 8X and back splices pairs in behind the first upsampler pair and in front of
// the last downsampler pair; those keep their filter memory. What the upsampler delivers at 2X
// is then exactly what a never-switched chain delivers, and once the filters have forgotten the
// 8X blocks, so is the chain's output. A filter restarted from silence at a splice would jump
// by about half the sine's amplitude; the splice itself only moves its phase a little.
TEST_F(ResamplerFilters, SplicingKeepsTheFilterMemoryOfThePairsThatStay)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    constexpr uint32_t kFrames = 512;
    for (double linear : {0.0, 1.0}) {
        Rig steady(shared, 44100.0, true);
        Rig switched(shared, 44100.0, true);
        for (Rig* r : {&steady, &switched}) {
            r->chain.setParam(r->linear, linear);
            r->chain.setModes(2, 0);
        }
        steady.chain.run(steady.sine(1000.0, kFrames));
        switched.chain.run(switched.sine(1000.0, kFrames));
        CAudioModule* upFilter = module(switched.chain.up->getChild(1));
        CAudioModule* downFilter = module(switched.chain.down->getChild(0));
        double largestStep = 0.0;
        double previous = switched.chain.sink->seen[0].back();
        for (int block = 1; block < 40; ++block) {
            if (block == 10)
                switched.chain.setModes(4, 0);
            if (block == 20)
                switched.chain.setModes(2, 0);
            const Samples x = steady.sine(1000.0, kFrames);
            switched.frame += kFrames;
            const Samples expected = steady.chain.run(x);
            const Samples y = switched.chain.run(x);
            for (double v : y) {
                largestStep = std::max(largestStep, std::fabs(v - previous));
                previous = v;
            }
            if (block >= 10 && block < 20)
                continue;
            EXPECT_EQ(switched.chain.upSink->seen, steady.chain.upSink->seen) << linear << " block " << block;
            if (block < 10 || block >= 22) {
                EXPECT_EQ(y, expected) << linear << " block " << block;
            }
        }
        EXPECT_EQ(module(switched.chain.up->getChild(1)), upFilter);
        EXPECT_EQ(module(switched.chain.down->getChild(0)), downFilter);
        // The linear-phase path changes its latency with the factor, so its output must jump.
        if (linear == 0.0) {
            EXPECT_LT(largestStep, 0.25);
        }
    }
}

} // namespace
} // namespace zel
