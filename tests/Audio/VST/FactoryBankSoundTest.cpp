// The factory presets as a user hears them: each one, loaded into the built product bundle through
// the headless host, shapes the attacks of a drum and a plucked-string signal the way its
// description says, band by band, and leaves the level about where it was: on the generated
// signals and on real recordings (a drum loop from a recorded kit, a recorded steel-string guitar).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/CRecordedSignals.h"
#include "support/CTransientAnalysis.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CPluckSignal.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "VSTTestKit.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CTransientAnalysis;
using Channels = CTransientAnalysis::Channels;

using zel::test::kBlock;
using zel::test::kRate;
constexpr double kSeconds = 6.0;
constexpr double kRecordedSeconds = 8.0;

// Renders the signal in whole blocks (the last one shorter).
Channels render(zel::CVstEffect& effect, const Channels& in)
{
    const size_t frames = in[0].size();
    Channels out(2, std::vector<float>(frames, 0.0f));
    for (size_t at = 0; at < frames; at += kBlock) {
        const int32 n = int32(std::min(frames - at, size_t(kBlock)));
        const float* ip[2] = {in[0].data() + at, in[1].data() + at};
        float* op[2] = {out[0].data() + at, out[1].data() + at};
        EXPECT_EQ(effect.process(ip, 2, op, 2, n), kResultOk);
    }
    return out;
}

struct CSignal {
    const char* name;
    Channels samples;
    std::vector<size_t> hits;
    bool isDrums;
    double rate;
};

// What a preset's description promises on each signal, for the full signal and the low, mid and
// high bands: '+' attacks stand out at least 1.5 dB more, '-' at least 1.5 dB less, '0' changed by
// less than 1.5 dB (a part the preset leaves alone), 'c' a cut of at least 1.5 dB that is deeper
// than the low and the mid band's (aimed at the highs), 'g' a gentle cut of 0.5 to 2.5 dB, '.' not
// promised.
struct CPromise {
    const char* preset;
    const char* drums;
    const char* pluck;
    // How far the peak may rise above the input's, in dB: 1 unless the description says the
    // sharper hits raise it.
    double peakUp = 1.0;
    // Whether the peak may fall by more than 1 dB: presets that pull attacks back lower it.
    bool peakMayFall = false;
    // Whether the RMS may fall by more than 1.5 dB: the residue is not the shaped signal.
    bool rmsMayFall = false;
    // How far the peak must rise at least, in dB: presets whose description says the peaks rise.
    double peakAtLeast = -INFINITY;
    // Whether the low, mid and high changes stay within 2.5 dB of each other: an even shaping.
    bool even = false;
};

const CPromise kPromises[] = {
    {"Tight Drums", "++++", "....", 6.0},
    {"Punchy Drums", "++++", "+...", 6.0},
    {"Softened Attacks", "----", "-..-", 1.0, true},
    {"More Sustain", "----", "-...", 1.0, true},
    {"De-click Acoustic Guitar", "...c", "...c", 1.0, true},
    // On a drum kit the lows gain some attack too (the description says so).
    {"FX-only Brightening", "+..+", "+0.+", 8.0, false, false, 1.0},
    {"Gentle Mix Bus", "g...", "g...", 1.0, true, false, -INFINITY, true},
    // A guitar's lowest band holds little of what the shaping takes or adds.
    {"Transient Residue", "++++", "+.++", 1.0, true, true},
};

class FactoryBankSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
        signals = new std::vector<CSignal>{
            {"drums", zel::CDrumSignal::make(kRate, kSeconds), zel::CDrumSignal::hitFrames(kRate, kSeconds), true,
             kRate},
            {"pluck", zel::CPluckSignal::make(kRate, kSeconds), zel::CPluckSignal::hitFrames(kRate, kSeconds), false,
             kRate},
        };
        using zel::test::CRecordedSignals;
        recorded = new std::vector<CSignal>;
        auto loop = CRecordedSignals::drumLoop(kRecordedSeconds);
        auto guitar = CRecordedSignals::guitarPhrase(kRecordedSeconds);
        if (!loop.empty())
            recorded->push_back({"kit", std::move(loop.samples), std::move(loop.hits), true, CRecordedSignals::kRate});
        if (!guitar.empty())
            recorded->push_back(
                {"guitar", std::move(guitar.samples), std::move(guitar.hits), false, CRecordedSignals::kRate});
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
        delete signals;
        signals = nullptr;
        delete recorded;
        recorded = nullptr;
    }

    // A fresh instance on stereo buses with the factory program of that name, running.
    std::unique_ptr<zel::CVstEffect> withProgram(const std::string& name, double rate)
    {
        auto effect = std::make_unique<zel::CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        EXPECT_TRUE(effect->start(rate, kBlock, false, false, error)) << error;
        const zel::CVstEffect::CParameter* program = effect->findProgramParameter();
        if (program == nullptr) {
            ADD_FAILURE() << "no program parameter";
            return effect;
        }
        int32 index = -1;
        for (int32 i = 0; i <= program->stepCount && index < 0; ++i)
            if (effect->valueText(program->id, double(i) / std::max(program->stepCount, 1)) == name)
                index = i;
        EXPECT_GE(index, 1) << name;
        EXPECT_TRUE(effect->selectProgram(index));
        // The host's next block carries the change, its next main-thread call completes it, and
        // a stretch of silence lets the switch's crossfades end.
        EXPECT_EQ(effect->process(static_cast<const float* const*>(nullptr), 0, nullptr, 0, 0), kResultOk);
        effect->getLatencySamples();
        const Channels silence(2, std::vector<float>(size_t(rate / 4), 0.0f));
        render(*effect, silence);
        return effect;
    }

    void checkEveryPreset(const std::vector<CSignal>& on);

    static zel::CVstBundle* bundle;
    static std::vector<CSignal>* signals;
    static std::vector<CSignal>* recorded;
    zel::CHostApplication host;
};

zel::CVstBundle* FactoryBankSound::bundle = nullptr;
std::vector<CSignal>* FactoryBankSound::signals = nullptr;
std::vector<CSignal>* FactoryBankSound::recorded = nullptr;

TEST_F(FactoryBankSound, EveryPresetShapesAsItsDescriptionSaysAtAnEvenLevel)
{
    checkEveryPreset(*signals);
}

TEST_F(FactoryBankSound, EveryPresetHoldsItsDescriptionOnRealRecordings)
{
    if (recorded->size() < 2)
        GTEST_SKIP() << "recorded samples missing: install hydrogen-data and freepats (scripts/deps.sh)";
    checkEveryPreset(*recorded);
}

void FactoryBankSound::checkEveryPreset(const std::vector<CSignal>& on)
{
    std::printf("%-26s %-6s %7s %7s %7s %7s %7s %7s\n", "preset", "signal", "full", "low", "mid", "high", "RMS",
                "peak");
    for (const CPromise& promise : kPromises) {
        for (const CSignal& signal : on) {
            SCOPED_TRACE(std::string(promise.preset) + " on " + signal.name);
            auto effect = withProgram(promise.preset, signal.rate);
            const Channels out = render(*effect, signal.samples);
            const size_t latency = effect->getLatencySamples();
            const auto before = CTransientAnalysis::analyse(signal.samples, signal.rate, signal.hits);
            const auto after = CTransientAnalysis::analyse(out, signal.rate, signal.hits, latency);
            ASSERT_EQ(after.hitsMeasured, before.hitsMeasured);
            ASSERT_GT(before.hitsMeasured, 8u);
            double change[CTransientAnalysis::kBandCount];
            for (int b = 0; b < CTransientAnalysis::kBandCount; ++b)
                change[b] = after.attackToBody[b] - before.attackToBody[b];
            const double rmsChange = after.rmsDb - before.rmsDb;
            const double peakChange = after.peakDb - before.peakDb;
            std::printf("%-26s %-6s %+7.2f %+7.2f %+7.2f %+7.2f %+7.2f %+7.2f\n", promise.preset, signal.name,
                        change[0], change[1], change[2], change[3], rmsChange, peakChange);

            const char* shape = signal.isDrums ? promise.drums : promise.pluck;
            for (int b = 0; b < CTransientAnalysis::kBandCount; ++b) {
                const char want = shape[b];
                const char* band = CTransientAnalysis::bandName(b);
                if (want == '+') {
                    EXPECT_GE(change[b], 1.5) << band;
                } else if (want == '-') {
                    EXPECT_LE(change[b], -1.5) << band;
                } else if (want == '0') {
                    EXPECT_LT(std::fabs(change[b]), 1.5) << band;
                } else if (want == 'c') {
                    EXPECT_LE(change[b], -1.5) << band;
                    EXPECT_LT(change[b], change[CTransientAnalysis::kLow]) << band;
                    EXPECT_LT(change[b], change[CTransientAnalysis::kMid]) << band;
                } else if (want == 'g') {
                    EXPECT_LE(change[b], -0.5) << band;
                    EXPECT_GE(change[b], -2.5) << band;
                }
            }
            if (promise.even) {
                const auto [least, most] = std::minmax(
                    {change[CTransientAnalysis::kLow], change[CTransientAnalysis::kMid], change[CTransientAnalysis::kHigh]});
                EXPECT_LE(most - least, 2.5) << "uneven across the bands";
            }
            EXPECT_GE(peakChange, promise.peakAtLeast);
            EXPECT_LE(rmsChange, 1.5);
            if (!promise.rmsMayFall) {
                EXPECT_GE(rmsChange, -1.5);
            }
            EXPECT_LE(peakChange, promise.peakUp);
            if (!promise.peakMayFall) {
                EXPECT_GE(peakChange, -1.0);
            }
        }
    }
}

} // namespace
