// The factory presets on recordings of many sources, each at a level typical for it: two recorded
// drum kits and a drum machine, a bass, a piano, two guitars, a cello and a band's mix. Every
// preset's description holds on every recording of the kinds it names, the level stays about
// where it was on all of them, and a low sine passes with little distortion. The table of what
// each preset changes is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CPresetSoundKit.h"
#include "support/CRecordedSignals.h"

namespace {

using zel::CTransientAnalysis;
using zel::test::CPresetSoundKit;
using zel::test::CRecordedSignals;

constexpr double kRecordingSeconds = 8.0;

enum ESourceKind { kDrums, kDrumMachine, kBass, kKeys, kPlucked, kBowed, kMix, kKindCount };

struct CRecording {
    const char* name;
    ESourceKind kind;
    CRecordedSignals::CSignal signal;
};

// What each preset's description promises per kind of source, in the letters of
// CPresetSoundKit::expectShape ("" where the preset is not meant for that kind: there only its
// level is held, the RMS within 1.5 dB of the input's and the peak at most 1 dB above it, or as
// far as peakUp allows).
struct CBankPromise {
    const char* preset;
    const char* shapes[kKindCount];
    // How far the peak may rise above the input's, in dB; 0 for the presets that pull attacks
    // back, which lower the peaks of the sources they are made for.
    double peakUp = 1.0;
    // Whether the peak may fall by more than 1 dB where a shape is promised.
    bool peakMayFall = false;
    // Whether the RMS may leave the 1.5 dB either side of the input's: the residue is not the
    // shaped signal.
    bool rmsFree = false;
    // Whether the low, mid and high changes stay within 2.5 dB of each other where a shape is
    // promised.
    bool even = false;
    // Whether the output is the shaped signal, whose distortion of a sine is measured (the
    // residue of a sine is next to nothing).
    bool shapesTheSignal = true;
};

const CBankPromise kBankPromises[] = {
    //                             drums   machine bass    keys    plucked bowed   mix
    // Default only shows in the table: its neutral times and trim raise the hits and the peaks.
    {"Default", {"", "", "", "", "", "", ""}, INFINITY, true, true},
    {"Tight Drums", {"++++", "+..+", "", "", "", "", ""}, 6.0},
    {"Punchy Drums", {"++++", "+..+", "", "", "", "", ""}, 6.0},
    // The lows are softened less, so that a low note stays free of distortion.
    {"Softened Attacks", {"-.--", "-.--", "", "-.--", ".---", "", "...-"}, 0.0, true},
    {"More Sustain", {"-.--", "-.--", "", "-.--", ".---", "", "...-"}, 0.0, true},
    {"De-click Acoustic Guitar", {"", "", "", "", "...c", "", ""}, 0.0, true},
    {"FX-only Brightening", {"+..+", "+..+", "", "..++", "+..+", "", "+..+"}, 8.5},
    {"Gentle Mix Bus", {"", "", "", "", "", "", "gggg"}, 0.0, true, false, true},
    {"Transient Residue", {"+.++", "+..+", "", "", "", "", ""}, 1.0, true, true, false, false},
};

// Names the preset in a failure's report.
void PrintTo(const CBankPromise& promise, std::ostream* os)
{
    *os << promise.preset;
}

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
            {"808 kit", kDrumMachine, CRecordedSignals::machineLoop(s, 0.7f)},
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
        EXPECT_LE(change.peak, shape[0] != '\0' ? promise.peakUp : std::max(1.0, promise.peakUp)) << "peak";
        if (!promise.peakMayFall && shape[0] != '\0') {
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
    if (!promise.shapesTheSignal)
        GTEST_SKIP() << "the output is the residue, not the shaped sine";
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

// A hit that lands on a Residue switch, on or off, under the default settings: on an attack the
// residue has the opposite sign of the processed signal, so the crossfade between the two dips
// while it lasts. Over the hits of every recording the dip below the quieter of the two settings
// stays within what the README states (1.1 dB for the peak of the first 100 ms).
TEST_F(FactoryBankRecordings, AHitOnAResidueSwitchDipsLittleOnEveryRecording)
{
    if (!complete)
        GTEST_SKIP() << "recorded samples missing: install hydrogen-data and freepats (scripts/deps.sh)";
    const double rate = CRecordedSignals::kRate;
    const size_t window = size_t(0.1 * rate);
    CPresetSoundKit kit(*bundle);
    double worst = 0.0;
    for (const CRecording& r : *recordings) {
        SCOPED_TRACE(r.name);
        // Six seconds hold the switches: at every second hit, from 5 ms before its onset to 5 ms
        // after it.
        const size_t frames = size_t(6.0 * rate);
        CPresetSoundKit::Channels in = r.signal.samples;
        for (auto& channel : in)
            channel.resize(frames);
        std::vector<size_t> switches;
        const double offsets[] = {-0.005, -0.002, 0.0, 0.002, 0.005};
        for (size_t h = 1; h < r.signal.hits.size() && r.signal.hits[h] + 2 * window < frames; h += 2)
            switches.push_back(size_t(double(r.signal.hits[h]) + offsets[(h / 2) % std::size(offsets)] * rate));
        auto plain = kit.withProgram("Default", rate);
        const auto residue = CPresetSoundKit::parameterId(*plain, "Residu");
        const CPresetSoundKit::Channels off = CPresetSoundKit::render(*plain, in);
        auto allOn = kit.withProgram("Default", rate);
        const CPresetSoundKit::Channels on = CPresetSoundKit::render(*allOn, in, {{0, residue, 1.0}});
        auto switching = kit.withProgram("Default", rate);
        std::vector<CPresetSoundKit::CTimedChange> changes;
        for (size_t i = 0; i < switches.size(); ++i)
            changes.push_back({switches[i], residue, i % 2 == 0 ? 1.0 : 0.0});
        const CPresetSoundKit::Channels changed = CPresetSoundKit::render(*switching, in, changes);
        double dip = 0.0;
        for (size_t at : switches) {
            const auto peak = [&](const CPresetSoundKit::Channels& s) {
                double p = 0.0;
                for (const auto& channel : s)
                    for (size_t f = at; f < at + window; ++f)
                        p = std::max(p, double(std::fabs(channel[f])));
                return CTransientAnalysis::toDb(p);
            };
            dip = std::max(dip, std::min(peak(off), peak(on)) - peak(changed));
        }
        std::printf("%-8s residue switch on a hit: the peak dips up to %.2f dB (%zu switches)\n", r.name, dip,
                    switches.size());
        worst = std::max(worst, dip);
        EXPECT_LE(dip, 1.1);
    }
    std::printf("largest dip %.2f dB\n", worst);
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
