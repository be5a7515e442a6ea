// The effect as it ships: the main process made from the embedded SharedData.xml, run headless
// block by block at the rates a host most often asks for. These are the checks that the authored
// graph and the process classes fit together: which processes exist, in which order they run,
// what latency the host is told and that bypass honours it to the sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Filters/CAudioFilterDesc.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "support/CProductSharedTree.h"
#include "support/CSystemCallCounter.h"
#include "CEffectRig.h"
#include "dsp/kernels/DCDAWThetaKernels.h"
#include "tests/Audio/Filters/FilterGenTestKit.h"

namespace zel {
namespace {

using test::CEffectRig;

constexpr uint32_t kBlock = 256;

// Noise with a decaying click every 4096 frames, different per channel: something every band
// and the transient detector react to.
double drums(int32_t k, int64_t t)
{
    uint64_t x = uint64_t(t) * 6364136223846793005ull + uint64_t(k + 1) * 1442695040888963407ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = double(x & 0xFFFF) / 32768.0 - 1.0;
    const double hit = std::exp(-double(t % 4096) / 300.0);
    return 0.05 * noise + 0.5 * hit * noise;
}

class EffectGraph : public test::ProductSharedTreeTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        test::ProductSharedTreeTest::SetUp();
        ASSERT_TRUE(loadError.empty()) << loadError.front();
    }
};

INSTANTIATE_TEST_SUITE_P(Rates, EffectGraph, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

size_t positionOf(const std::vector<std::string>& order, const char* name)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == name)
            return i;
    return order.size();
}

// The group-solo stage runs only while some channel group is soloed; with the solo on, every
// bypass state of the signal path is inactive and the whole path is in the run order.
TEST_P(EffectGraph, RunOrderFollowsTheSignalPath)
{
    for (const double solo : {1.0, 0.0}) {
        CEffectRig rig(shared);
        ASSERT_TRUE(rig.ok());
        rig.stereo(GetParam());
        rig.setParam("plugin.modMain.oversampling", 2.0); // 2X: the resamplers stay in
        rig.setParam("plugin.modMain.lp-oversampling-enable", 1.0);
        rig.setParam("plugin.modMain.io-params.channel-group-solo", solo);
        rig.run(kBlock, drums);

        const std::vector<std::string> order = rig.runOrder();
        std::string joined;
        for (const std::string& n : order)
            joined += n + " ";
        // The uniformer closes the oversampled section, so that a section made anew for another
        // factor comes out at the same latency as the one it replaces.
        std::vector<const char*> path = {"modUpsampler",        "modDravenholt", "modOutGain", "modDownsampler",
                                         "modLatencyUniformer", "modGroupSolo",  "modBypass"};
        if (solo == 0.0) {
            EXPECT_EQ(positionOf(order, "modGroupSolo"), order.size()) << joined;
            path.erase(path.begin() + 5);
        }
        for (size_t i = 0; i < path.size(); ++i) {
            ASSERT_LT(positionOf(order, path[i]), order.size()) << path[i] << " missing from: " << joined;
            if (i > 0) {
                EXPECT_LT(positionOf(order, path[i - 1]), positionOf(order, path[i])) << joined;
            }
        }
        // Meters are off until an editor enables them.
        EXPECT_EQ(positionOf(order, "modMeterOut"), order.size()) << joined;
        EXPECT_EQ(positionOf(order, "modMeterIODiff"), order.size()) << joined;
    }
}

TEST_P(EffectGraph, ResidueMakesAndDeletesTheSubtractionAndKeepsThePostGain)
{
    CEffectRig rig(shared);
    ASSERT_TRUE(rig.ok());
    rig.stereo(GetParam());
    rig.setParam("plugin.modMain.oversampling", 1.0);
    rig.run(kBlock, drums);

    auto* stack = CEffectRig::child(rig.main, "modDravenholt");
    ASSERT_NE(stack, nullptr);
    auto element = [&]() -> CAudioProcess* {
        auto* s = dynamic_cast<CAudioProcessStack*>(stack);
        return s != nullptr && s->runList.getCount() > 0 ? dynamic_cast<CAudioProcess*>(s->runList[0]) : nullptr;
    };
    ASSERT_NE(element(), nullptr);
    CAudioProcessBase* postGain = CEffectRig::child(element(), "modPostGain");
    ASSERT_NE(postGain, nullptr);
    EXPECT_EQ(CEffectRig::child(element(), "modSub"), nullptr);
    EXPECT_EQ(CEffectRig::child(element(), "modSubGain"), nullptr);

    rig.setParam("plugin.modMain.modDravenholt.residue", 1.0);
    rig.run(kBlock, drums);
    EXPECT_EQ(CEffectRig::child(element(), "modPostGain"), postGain);
    EXPECT_NE(CEffectRig::child(element(), "modSub"), nullptr);
    EXPECT_NE(CEffectRig::child(element(), "modSubGain"), nullptr);

    // Past the crossfade into the residue.
    for (int b = 0; b < 4; ++b)
        rig.run(kBlock, drums);
    rig.setParam("plugin.modMain.modDravenholt.residue", 0.0);
    rig.run(kBlock, drums);
    // The residue plays on while it fades out, and goes once the crossfade is over.
    EXPECT_NE(CEffectRig::child(element(), "modSubGain"), nullptr);
    for (int b = 0; b < 4; ++b)
        rig.run(kBlock, drums);
    EXPECT_EQ(CEffectRig::child(element(), "modPostGain"), postGain);
    EXPECT_EQ(CEffectRig::child(element(), "modSub"), nullptr);
    EXPECT_EQ(CEffectRig::child(element(), "modSubGain"), nullptr);
}

// The residue switch crossfades the transient processor's output over 10 ms from the block it
// takes effect in: the output is the raised-cosine mix of what the processed signal and the
// residue give there on their own, before and after it each of them exactly. A switch back
// during the crossfade waits for its end, so that the residue never jumps out half faded in. In
// M3 the residue carries its 9 dB from the first faded sample.
TEST_P(EffectGraph, ResidueSwitchCrossfadesBetweenTheProcessedSignalAndTheResidue)
{
    const double rate = GetParam();
    const int64_t length = std::lround(0.010 * rate);
    for (const double mode : {0.0, 2.0}) {
        CEffectRig off(shared);
        CEffectRig on(shared);
        CEffectRig switched(shared);
        ASSERT_TRUE(off.ok() && on.ok() && switched.ok());
        for (CEffectRig* rig : {&off, &on, &switched}) {
            rig->stereo(rate);
            rig->setParam("plugin.modMain.oversampling", 1.0);
            rig->run(kBlock, drums);
            rig->setParam("plugin.modMain.modDravenholt.mode", mode);
        }
        on.setParam("plugin.modMain.modDravenholt.residue", 1.0);
        for (int b = 0; b < 20; ++b)
            for (CEffectRig* rig : {&off, &on, &switched})
                rig->run(kBlock, drums);
        const int64_t onAt = switched.frame;
        switched.setParam("plugin.modMain.modDravenholt.residue", 1.0);
        for (CEffectRig* rig : {&off, &on, &switched})
            rig->run(kBlock, drums);
        switched.setParam("plugin.modMain.modDravenholt.residue", 0.0);
        for (int b = 0; b < 20; ++b)
            for (CEffectRig* rig : {&off, &on, &switched})
                rig->run(kBlock, drums);
        // The fade in ends inside a block; the next one removes the processed signal's route and
        // starts the fade out.
        const int64_t offAt = (onAt + length + kBlock - 1) / kBlock * kBlock;
        const int64_t latency = switched.latency();
        auto share = [&](int64_t t) {
            return t >= length ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(t) / double(length));
        };
        auto residueWeight = [&](int64_t t) {
            t -= latency;
            if (t < onAt)
                return 0.0;
            if (t < offAt)
                return share(t - onAt);
            return 1.0 - share(t - offAt);
        };
        for (int32_t k = 0; k < 2; ++k) {
            size_t wrong = 0;
            size_t first = 0;
            double differenceAtFirst = 0.0;
            for (size_t t = 0; t < switched.out[k].size(); ++t) {
                const double w = residueWeight(int64_t(t));
                const double wanted = (1.0 - w) * off.out[k][t] + w * on.out[k][t];
                const double bound = 1e-12 * (std::fabs(off.out[k][t]) + std::fabs(on.out[k][t])) + 1e-15;
                if (!(std::fabs(switched.out[k][t] - wanted) <= bound) && wrong++ == 0) {
                    first = t;
                    differenceAtFirst = switched.out[k][t] - wanted;
                }
            }
            EXPECT_EQ(wrong, 0u) << "mode " << mode << " key " << k << ", first at frame " << first << " ("
                                 << int64_t(first) - onAt << " after the switch on), off by " << differenceAtFirst;
        }
        // Each is heard on its own somewhere: the test compares two different signals.
        EXPECT_GT(std::fabs(on.out[0][size_t(offAt - 1)] - off.out[0][size_t(offAt - 1)]), 1e-6);
    }
}

// 1X to 8X, linear phase off then on: the latency the host is told.
TEST_P(EffectGraph, ReportedLatencyIsZeroOrTheUniformedValue)
{
    for (int mode = 1; mode <= 4; ++mode) {
        for (int linear = 0; linear <= 1; ++linear) {
            CEffectRig rig(shared);
            ASSERT_TRUE(rig.ok());
            rig.stereo(GetParam());
            rig.setParam("plugin.modMain.oversampling", double(mode));
            rig.setParam("plugin.modMain.lp-oversampling-enable", double(linear));
            for (int b = 0; b < 4; ++b)
                rig.run(kBlock, drums);
            EXPECT_EQ(rig.latency(), linear != 0 ? 584u : 0u) << "mode " << mode << " linear phase " << linear;
            // The processed signal reaches the output, and it is not the dry input.
            double differs = 0.0;
            for (int64_t t = rig.frame - kBlock; t < rig.frame; ++t) {
                ASSERT_TRUE(std::isfinite(rig.out[0][size_t(t)])) << "mode " << mode << " frame " << t;
                differs = std::max(differs, std::fabs(rig.out[0][size_t(t)] - drums(0, t - rig.latency())));
            }
            EXPECT_GT(differs, 1e-6) << "mode " << mode << " linear phase " << linear;
        }
    }
}

// Bypass hands on the dry input delayed by what the host was told, so the host's delay
// compensation keeps a bypassed track in time to the sample.
TEST_P(EffectGraph, BypassIsTheInputDelayedByTheReportedLatency)
{
    for (int mode = 1; mode <= 4; ++mode) {
        for (int linear = 0; linear <= 1; ++linear) {
            CEffectRig rig(shared);
            ASSERT_TRUE(rig.ok());
            rig.stereo(GetParam());
            rig.setParam("plugin.modMain.oversampling", double(mode));
            rig.setParam("plugin.modMain.lp-oversampling-enable", double(linear));
            rig.setParam("plugin.modMain.bypass-enable", 1.0);
            // Past any crossfade the first block may start.
            const int blocks = int(std::ceil(0.1 * GetParam() / kBlock)) + 4;
            for (int b = 0; b < blocks; ++b)
                rig.run(kBlock, drums);
            const int64_t latency = rig.latency();
            int mismatches = 0;
            for (int32_t k = 0; k < 2; ++k)
                for (int64_t t = rig.frame - 2 * kBlock; t < rig.frame; ++t)
                    if (rig.out[k][size_t(t)] != drums(k, t - latency) && ++mismatches <= 3)
                        ADD_FAILURE() << "mode " << mode << " linear " << linear << " key " << k << " frame " << t
                                      << ": " << rig.out[k][size_t(t)] << " vs " << drums(k, t - latency);
            EXPECT_EQ(mismatches, 0) << "mode " << mode << " linear phase " << linear;
        }
    }
}

TEST_P(EffectGraph, SteadyBlocksAllocateNothingFromTheSystem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no allocation counter in this build";
    for (int mode : {1, 4}) {
        CEffectRig rig(shared);
        ASSERT_TRUE(rig.ok());
        rig.stereo(GetParam());
        rig.setParam("plugin.modMain.oversampling", double(mode));
        rig.setParam("plugin.modMain.lp-oversampling-enable", 1.0);
        for (int b = 0; b < 8; ++b)
            rig.run(kBlock, drums);
        test::CSystemCallScope scope;
        for (int b = 0; b < 8; ++b) {
            rig.input->frameCount = kBlock;
            for (int32_t k = 0; k < 2; ++k) {
                double* data = rig.set.pool()->alloc(int32_t(kBlock) * 8);
                for (uint32_t i = 0; i < kBlock; ++i)
                    data[i] = drums(k, rig.frame + i);
                rig.input->format.slots[k].data = data;
            }
            rig.main->process();
            rig.output->acquireInputs();
            rig.output->releaseInputs();
            rig.frame += kBlock;
        }
        const test::CSystemCallCounts counts = scope.take();
        EXPECT_EQ(counts.allocations, 0) << "mode " << mode;
        EXPECT_EQ(counts.mutexLocks, 0) << "mode " << mode;
    }
}

// Meters cost nothing until an editor listens: a listened key switches on its meter's enable
// parameter (written on the main thread), the meter process is made and its records reach the
// collector; unlistened, the process goes and no record follows. Meters nobody listens to stay
// without a process throughout.
TEST_P(EffectGraph, MetersRunOnlyWhileEnabled)
{
    const double rate = GetParam();
    CEffectRig rig(shared);
    ASSERT_TRUE(rig.ok());
    rig.stereo(rate);
    rig.setParam("plugin.modMain.oversampling", 1.0);
    const int tenth = int(std::ceil(0.1 * rate / kBlock));
    auto blocks = [&](int n) {
        for (int b = 0; b < n; ++b)
            rig.run(kBlock, drums);
    };
    blocks(tenth);

    CAudioVizCollector* viz = rig.viz;
    CAudioVizCollector::CKeyEntry* out = viz->findOrAddListener(CString("plugin.modMain.modMeterOut"));
    CAudioVizCollector::CKeyEntry* diff = viz->findOrAddListener(CString("plugin.modMain.modMeterIODiff"));
    CAudioVizCollector::CKeyEntry* gr = viz->findOrAddListener(CString("plugin.modMain.modDravenholt.modMeterGR"));
    auto element = [&]() -> CAudioProcess* {
        auto* stack = dynamic_cast<CAudioProcessStack*>(CEffectRig::child(rig.main, "modDravenholt"));
        return stack != nullptr && stack->runList.getCount() > 0 ? dynamic_cast<CAudioProcess*>(stack->runList[0])
                                                                 : nullptr;
    };
    ASSERT_NE(element(), nullptr);
    auto state = [&]() {
        return std::to_string(CEffectRig::child(rig.main, "modMeterOut") != nullptr) +
               std::to_string(CEffectRig::child(rig.main, "modMeterIODiff") != nullptr) +
               std::to_string(CEffectRig::child(element(), "modMeterGR") != nullptr);
    };
    EXPECT_EQ(state(), "000");
    EXPECT_EQ(viz->getQueuedCount(out) + viz->getQueuedCount(diff) + viz->getQueuedCount(gr), 0);

    // An editor listens to the output and gain-reduction meters.
    viz->addListen(out);
    viz->addListen(gr);
    blocks(1);
    EXPECT_EQ(state(), "000") << "enabled before the main thread wrote the switches";
    viz->applyEnableSwitches();
    blocks(tenth);
    EXPECT_EQ(state(), "101");
    const int32_t grRecords = viz->getQueuedCount(gr);
    // 30 records a second by default, over a tenth of a second less the block that made them.
    EXPECT_GE(viz->getQueuedCount(out), 2);
    EXPECT_GE(grRecords, 2);
    EXPECT_EQ(viz->getQueuedCount(diff), 0);

    viz->removeListen(out);
    blocks(1);
    viz->applyEnableSwitches();
    blocks(tenth);
    EXPECT_EQ(state(), "001");
    EXPECT_EQ(viz->getQueuedCount(out), 0) << "the queue of a key nobody listens to is dropped and stays empty";
    EXPECT_GT(viz->getQueuedCount(gr), grRecords);
}

// The values of group 0 of a single-group parameter as the audio thread sees them.
std::vector<double> audioValues(CEffectRig& rig, const char* name)
{
    const CAudioParamStorage& v = rig.params.collector->findParam(CString(name))->getAudioValues();
    const double* data = v.getValues(0);
    return data == nullptr ? std::vector<double>() : std::vector<double>(data, data + v.getElementCount(0));
}

// Direct form II over the biquad stages a generator designed, in series, from silence.
std::vector<double> filtered(const CAudioFilterDesc& desc, std::vector<double> x)
{
    for (const CAudioFilterStage* stage : desc.stages) {
        const double b0 = stage->coeffA[0], b1 = stage->coeffA[1], b2 = stage->coeffA[2];
        const double a1 = stage->coeffB[0], a2 = stage->coeffB[1];
        double w1 = 0.0, w2 = 0.0;
        for (double& v : x) {
            const double w0 = v - a1 * w1 - a2 * w2;
            v = b0 * w0 + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w0;
        }
    }
    return x;
}

// The band processor of the transient processor's first element.
CAudioProcessMB* bandSplit(const CEffectRig& rig)
{
    auto* stack = dynamic_cast<CAudioProcessStack*>(CEffectRig::child(rig.main, "modDravenholt"));
    if (stack == nullptr || stack->runList.getCount() == 0)
        return nullptr;
    auto* element = dynamic_cast<CAudioProcess*>(stack->runList[0]);
    return element != nullptr ? dynamic_cast<CAudioProcessMB*>(CEffectRig::child(element, "modProcBands")) : nullptr;
}

// The transient processor is made in the first block's update step; the band split made with
// it must already see the band count's default there, or that block (and, until the next
// delivery, every later one) would run a single unfiltered band.
TEST_P(EffectGraph, TheFirstBlockSplitsIntoTheDefaultBands)
{
    CEffectRig rig(shared);
    ASSERT_TRUE(rig.ok());
    rig.stereo(GetParam());
    rig.setParam("plugin.modMain.oversampling", 1.0);
    rig.run(kBlock, drums);
    CAudioProcessMB* split = bandSplit(rig);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->bands.getCount(), 10);
}

// The band split runs its bands in step so that their gain computers share one lane kernel
// call. Against the plain band-by-band order not one output bit may change: for several band
// counts (changed mid-run, which remakes bands on the audio thread), at 1X and 2X, in blocks of
// uneven length, at the machine's kernel level and at the baseline one.
TEST_P(EffectGraph, BandsInStepGiveThePlainOrdersOutputBitForBit)
{
    struct Case {
        int bands;
        int laterBands;
        int mode;
    };
    const Case cases[] = {{3, 10, 1}, {10, 30, 1}, {30, 3, 1}, {3, 10, 2}, {10, 30, 2}, {30, 3, 2}};
    const uint32_t blocks[] = {kBlock, 77, kBlock, 512, 13};
    for (const int32_t wanted : {4, 1}) {
        const int32_t level = thetaChainsForceLevel(wanted);
        for (const Case& c : cases) {
            CEffectRig inStep(shared);
            CEffectRig plain(shared);
            ASSERT_TRUE(inStep.ok() && plain.ok());
            for (CEffectRig* rig : {&inStep, &plain}) {
                rig->stereo(GetParam());
                rig->setParam("plugin.modMain.oversampling", double(c.mode));
                rig->run(kBlock, drums);
                rig->setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(c.bands));
            }
            CAudioProcessMB* split = bandSplit(inStep);
            CAudioProcessMB* plainSplit = bandSplit(plain);
            ASSERT_NE(split, nullptr);
            ASSERT_NE(plainSplit, nullptr);
            plainSplit->runInStep = 0;
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < 4; ++i)
                    for (const uint32_t frames : blocks) {
                        inStep.run(frames, drums);
                        plain.run(frames, drums);
                    }
                const std::string what = "bands " + std::to_string(round == 0 ? c.bands : c.laterBands) + " mode " +
                                         std::to_string(c.mode) + " level " + std::to_string(level);
                ASSERT_EQ(split->bands.getCount(), round == 0 ? c.bands : c.laterBands) << what;
                // Otherwise both would be the plain order and prove nothing.
                EXPECT_GE(split->sharedStepCount(), 1) << what;
                for (CEffectRig* rig : {&inStep, &plain})
                    rig->setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(c.laterBands));
            }
            for (int32_t k = 0; k < 2; ++k) {
                ASSERT_EQ(inStep.out[k].size(), plain.out[k].size());
                size_t differing = 0;
                for (size_t t = 0; t < plain.out[k].size(); ++t)
                    if (std::memcmp(&inStep.out[k][t], &plain.out[k][t], sizeof(double)) != 0)
                        ++differing;
                EXPECT_EQ(differing, 0u) << "bands " << c.bands << " then " << c.laterBands << " mode " << c.mode
                                         << " level " << level << " key " << k;
            }
        }
    }
    thetaChainsForceLevel(-1);
}

// With both amounts at zero every band's applier is unity, so the effect is its band split
// summed and scaled: post-gain times the sum of the band-pass filters that the band parameters
// name, designed here straight from the generator the band filters use.
TEST_P(EffectGraph, ZeroAmountsGiveThePostGainTimesTheSummedBandPasses)
{
    const double rate = GetParam();
    CEffectRig rig(shared);
    ASSERT_TRUE(rig.ok());
    rig.stereo(rate);
    rig.setParam("plugin.modMain.oversampling", 1.0);
    // The amounts are the transient processor's own: they exist once its first block made it.
    rig.run(kBlock, drums);
    rig.setParam("plugin.modMain.modDravenholt.fx-lo", 0.0);
    rig.setParam("plugin.modMain.modDravenholt.fx-hi", 0.0);
    // Past the amounts' crossfade and the filters' settling.
    const int blocks = int(std::ceil(0.25 * rate / kBlock));
    for (int b = 0; b < blocks; ++b)
        rig.run(kBlock, drums);

    const std::vector<double> freqs = audioValues(rig, "plugin.modMain.modDravenholt.param-group-mb.freqs");
    const std::vector<double> bw = audioValues(rig, "plugin.modMain.modDravenholt.param-group-mb.bw");
    const std::vector<double> postGain = audioValues(rig, "plugin.modMain.modDravenholt.param-group-mb.post-gain");
    ASSERT_EQ(freqs.size(), 10u);
    ASSERT_EQ(bw.size(), 1u);
    ASSERT_EQ(postGain.size(), 1u);
    auto* bandpass =
        CObject::castObject<CAudioFilterGenArray>(shared->findObject(CString("shared::audio.fltarray.bandpass")));
    ASSERT_NE(bandpass, nullptr);
    const CAudioFilterGen* gen = bandpass->getGen(4); // the band filter's default index
    ASSERT_NE(gen, nullptr);

    const size_t n = size_t(rig.frame);
    for (int32_t k = 0; k < 2; ++k) {
        std::vector<double> x(n);
        for (size_t t = 0; t < n; ++t)
            x[t] = drums(k, int64_t(t));
        std::vector<double> sum(n, 0.0);
        for (const double f : freqs) {
            CAudioFilterDesc desc;
            test::build(gen, desc, test::GenParams{{"freq", f}, {"gain", 1.0}, {"bw", bw[0]}}, rate);
            ASSERT_EQ(desc.stages.getCount(), 1) << f;
            const std::vector<double> y = filtered(desc, x);
            for (size_t t = 0; t < n; ++t)
                sum[t] += y[t];
        }
        double worst = 0.0, peak = 0.0;
        for (size_t t = n - 4 * kBlock; t < n; ++t) {
            worst = std::max(worst, std::fabs(rig.out[k][t] - postGain[0] * sum[t]));
            peak = std::max(peak, std::fabs(sum[t]));
        }
        EXPECT_GT(peak, 0.01) << "key " << k;
        EXPECT_LT(worst, 1e-9 * peak) << "key " << k;
    }
}

} // namespace
} // namespace zel
