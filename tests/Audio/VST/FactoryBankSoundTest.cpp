// The factory presets as a user hears them: each one, loaded into the built product bundle through
// the headless host, shapes the attacks of a generated drum and plucked-string signal the way its
// description says, band by band, and leaves the level about where it was. The recordings of
// many sources are the large test's (FactoryBankRecordingsTest.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CPresetSoundKit.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CPluckSignal.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CTransientAnalysis;
using Channels = CTransientAnalysis::Channels;

using zel::test::CPresetSoundKit;
using zel::test::kRate;
constexpr double kSeconds = 6.0;

struct CSignal {
    const char* name;
    Channels samples;
    std::vector<size_t> hits;
    bool isDrums;
};

// What a preset's description promises on each signal, for the full signal and the low, mid and
// high bands, in the letters of CPresetSoundKit::expectShape.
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
    // The generated kick is a drum machine's: its lows gain less (the descriptions say so).
    {"Tight Drums", "+.++", "....", 6.0},
    {"Punchy Drums", "+.++", "+...", 6.0},
    {"Softened Attacks", "----", "-...", 1.0, true},
    {"More Sustain", "----", "-...", 1.0, true},
    {"De-click Acoustic Guitar", "...c", "...c", 1.0, true},
    // On a drum kit the lows gain some attack too.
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
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    static zel::CVstBundle* bundle;
};

zel::CVstBundle* FactoryBankSound::bundle = nullptr;

TEST_F(FactoryBankSound, EveryPresetShapesAsItsDescriptionSaysAtAnEvenLevel)
{
    const CSignal signals[] = {
        {"drums", zel::CDrumSignal::make(kRate, kSeconds), zel::CDrumSignal::hitFrames(kRate, kSeconds), true},
        {"pluck", zel::CPluckSignal::make(kRate, kSeconds), zel::CPluckSignal::hitFrames(kRate, kSeconds), false},
    };
    CPresetSoundKit kit(*bundle);
    CPresetSoundKit::printHeader();
    for (const CPromise& promise : kPromises) {
        for (const CSignal& signal : signals) {
            SCOPED_TRACE(std::string(promise.preset) + " on " + signal.name);
            const CPresetSoundKit::CChange change = kit.measure(promise.preset, signal.samples, signal.hits, kRate);
            CPresetSoundKit::printRow(promise.preset, signal.name, change);
            CPresetSoundKit::expectShape(signal.isDrums ? promise.drums : promise.pluck, change);
            if (promise.even) {
                const auto [least, most] = std::minmax({change.attack[CTransientAnalysis::kLow],
                                                        change.attack[CTransientAnalysis::kMid],
                                                        change.attack[CTransientAnalysis::kHigh]});
                EXPECT_LE(most - least, 2.5) << "uneven across the bands";
            }
            EXPECT_GE(change.peak, promise.peakAtLeast);
            EXPECT_LE(change.rms, 1.5);
            if (!promise.rmsMayFall) {
                EXPECT_GE(change.rms, -1.5);
            }
            EXPECT_LE(change.peak, promise.peakUp);
            if (!promise.peakMayFall) {
                EXPECT_GE(change.peak, -1.0);
            }
        }
    }
}

} // namespace
