// The factory presets on recordings of many sources, each at a level typical for it: three drum
// kits, a bass, a piano, two guitars, a cello and a band's mix. Every preset's description holds
// on every recording of the kinds it names, the level stays about where it was on all of them,
// and a low sine passes with little distortion. The table of what each preset changes is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CPresetSoundKit.h"
#include "support/CRecordedSignals.h"

namespace {

using zel::CTransientAnalysis;
using zel::test::CPresetSoundKit;
using zel::test::CRecordedSignals;

constexpr double kRecordingSeconds = 8.0;

enum ESourceKind { kDrums, kBass, kKeys, kPlucked, kBowed, kMix, kKindCount };

struct CRecording {
    const char* name;
    ESourceKind kind;
    CRecordedSignals::CSignal signal;
};

// What each preset's description promises per kind of source, in the letters of
// CPresetSoundKit::expectShape ("" where the preset is not meant for that kind: only its level
// is held there).
struct CBankPromise {
    const char* preset;
    const char* shapes[kKindCount];
    // How far the peak may rise above the input's, in dB.
    double peakUp = 1.0;
    // Whether the peak may fall by more than 1 dB.
    bool peakMayFall = false;
    // Whether the RMS may leave the 1.5 dB either side of the input's: the residue is not the
    // shaped signal.
    bool rmsFree = false;
    // Whether the low, mid and high changes stay within 2.5 dB of each other where a shape is
    // promised.
    bool even = false;
};

const CBankPromise kBankPromises[] = {
    //                            drums   bass    keys    plucked bowed   mix
    // Default only shows in the table: its neutral times and trim still raise hits.
    {"Default", {"", "", "", "", "", ""}, INFINITY, true, true},
    {"Tight Drums", {"++++", "", "", "", "", ""}, 6.0},
    {"Punchy Drums", {"++++", "", "", "", "", ""}, 6.0},
    {"Softened Attacks", {"----", "-...", "-...", "-..-", "", "-..."}, 1.0, true},
    {"More Sustain", {"----", "-...", "-...", "-...", "", "-..."}, 1.0, true},
    {"De-click Acoustic Guitar", {"", "", "", "...c", "", ""}, 1.0, true},
    {"FX-only Brightening", {"+..+", "0..+", "..++", "+0.+", "", "+..+"}, 8.0},
    {"Gentle Mix Bus", {"", "", "", "", "", "g..."}, 1.0, true, false, true},
    {"Transient Residue", {"+.++", "", "", "", "", ""}, 1.0, true, true},
};

class FactoryBankRecordings : public ::testing::TestWithParam<CBankPromise> {
protected:
    static void SetUpTestSuite()
    {
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
        const double s = kRecordingSeconds;
        recordings = new std::vector<CRecording>{
            {"rock kit", kDrums, CRecordedSignals::drumLoop(s, 0.9f)},
            {"808 kit", kDrums, CRecordedSignals::machineLoop(s, 0.7f)},
            {"break", kDrums, CRecordedSignals::breakbeat(s, 0.8f)},
            {"bass", kBass, CRecordedSignals::bassLine(s, 0.5f)},
            {"piano", kKeys, CRecordedSignals::pianoPhrase(s, 0.5f)},
            {"steel", kPlucked, CRecordedSignals::guitarPhrase(s, 0.5f)},
            {"nylon", kPlucked, CRecordedSignals::nylonPhrase(s, 0.5f)},
            {"cello", kBowed, CRecordedSignals::celloLine(s, 0.35f)},
            {"mix", kMix, CRecordedSignals::bandMix(s, 0.7f)},
        };
        for (const CRecording& r : *recordings)
            complete = complete && !r.signal.empty();
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
        delete recordings;
        recordings = nullptr;
    }

    static zel::CVstBundle* bundle;
    static std::vector<CRecording>* recordings;
    static bool complete;
};

zel::CVstBundle* FactoryBankRecordings::bundle = nullptr;
std::vector<CRecording>* FactoryBankRecordings::recordings = nullptr;
bool FactoryBankRecordings::complete = true;

TEST_P(FactoryBankRecordings, DescriptionHoldsOnEveryRecordingAtAnEvenLevel)
{
    if (!complete)
        GTEST_SKIP() << "recorded samples missing: install hydrogen-data and freepats (scripts/deps.sh)";
    const CBankPromise& promise = GetParam();
    CPresetSoundKit kit(*bundle);
    CPresetSoundKit::printHeader();
    for (const CRecording& r : *recordings) {
        SCOPED_TRACE(std::string(promise.preset) + " on " + r.name);
        const CPresetSoundKit::CChange change =
            kit.measure(promise.preset, r.signal.samples, r.signal.hits, CRecordedSignals::kRate);
        CPresetSoundKit::printRow(promise.preset, r.name, change);
        const char* shape = promise.shapes[r.kind];
        if (shape[0] != '\0') {
            CPresetSoundKit::expectShape(shape, change);
            if (promise.even) {
                const auto [least, most] = std::minmax({change.attack[CTransientAnalysis::kLow],
                                                        change.attack[CTransientAnalysis::kMid],
                                                        change.attack[CTransientAnalysis::kHigh]});
                EXPECT_LE(most - least, 2.5) << "uneven across the bands";
            }
        }
        if (!promise.rmsFree) {
            EXPECT_LE(std::fabs(change.rms), 1.5) << "RMS";
        }
        EXPECT_LE(change.peak, promise.peakUp) << "peak";
        if (!promise.peakMayFall) {
            EXPECT_GE(change.peak, -1.0) << "peak";
        }
    }
}

// A 60 Hz sine at -12 dBFS, the fundamental of a bass or a kick's body: once the detector has
// settled, what the preset adds besides the sine (its harmonics and noise, THD+N) stays 40 dB
// below it.
TEST_P(FactoryBankRecordings, LowSinePassesWithLittleDistortion)
{
    const CBankPromise& promise = GetParam();
    constexpr double rate = 48000.0;
    constexpr double hz = 60.0;
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    const size_t frames = size_t(rate * 3.0);
    CPresetSoundKit::Channels in(2, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f)
        in[0][f] = in[1][f] = float(amplitude * std::sin(2.0 * M_PI * hz * double(f) / rate));
    CPresetSoundKit kit(*bundle);
    auto effect = kit.withProgram(promise.preset, rate);
    const CPresetSoundKit::Channels out = CPresetSoundKit::render(*effect, in);
    // The last second, 60 whole periods: the sine (in phase and in quadrature) and any offset
    // are fitted by least squares, and the rest is the distortion and noise.
    const size_t from = frames - size_t(rate);
    double worst = -INFINITY;
    for (const auto& channel : out) {
        double ss = 0, sc = 0, sd = 0;
        for (size_t f = from; f < frames; ++f) {
            const double t = 2.0 * M_PI * hz * double(f) / rate;
            ss += channel[f] * std::sin(t);
            sc += channel[f] * std::cos(t);
            sd += channel[f];
        }
        const double n = double(frames - from);
        const double a = 2.0 * ss / n, b = 2.0 * sc / n, dc = sd / n;
        double rest = 0;
        for (size_t f = from; f < frames; ++f) {
            const double t = 2.0 * M_PI * hz * double(f) / rate;
            const double e = channel[f] - (a * std::sin(t) + b * std::cos(t) + dc);
            rest += e * e;
        }
        const double sineRms = std::sqrt((a * a + b * b) / 2.0);
        worst = std::max(worst, 20.0 * std::log10(std::sqrt(rest / n) / sineRms));
    }
    std::printf("%-26s THD+N %+7.2f dB\n", promise.preset, worst);
    EXPECT_LE(worst, -40.0) << promise.preset;
}

std::string presetTestName(const ::testing::TestParamInfo<CBankPromise>& info)
{
    std::string name;
    for (const char* c = info.param.preset; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Presets, FactoryBankRecordings, ::testing::ValuesIn(kBankPromises), presetTestName);

} // namespace
