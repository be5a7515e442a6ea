// Structural changes as a user hears them through the product bundle: a change of the band layout
// (band-count automation, a program change), of the mode or of the residue switch during playback
// is heard as the old setting giving way to the new one, without a click, a swell or a dip; and
// the first hit a fresh instance processes is shaped like any later one. Each on a steady sine and
// on a recorded drum hit from Debian's hydrogen-data kits (skipped when those are not installed).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CPresetSoundKit.h"
#include "support/CNoiseHead.h"
#include "support/CPreparationTurn.h"
#include "support/CRecordedSignals.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CExportHost.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "vsthost/CWavFile.h"
#include "VSTTestKit.h"

extern "C" __attribute__((visibility("default"))) void zelTestHostAttachPreparation(uint64_t (*passes)(),
                                                                                 bool (*work)(),
                                                                                 void (*hold)(bool));

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Channels = std::vector<std::vector<float>>;

using zel::test::kBlock;
using zel::test::kRate;
// The host parameter of that title.
constexpr auto idOf = &zel::test::CPresetSoundKit::parameterId;

// A snare of a recorded acoustic kit: a sharp attack over a noisy body and a tonal shell; and a
// kick, whose low body shows a click of a change that lands inside it.
const char* const kHitFile = "/usr/share/hydrogen/data/drumkits/GMRockKit/Snare-Hard.wav";
const char* const kKickFile = "/usr/share/hydrogen/data/drumkits/GMRockKit/Kick-Hard.wav";

double toDb(double v)
{
    return 20.0 * std::log10(std::max(v, 1e-30));
}

// One setting change at a block boundary: a parameter by its title, a program by its name, or a
// state loaded as a host loads a project's.
struct CChange {
    const char* parameter; // null for a program or a state
    double normalised;
    const char* program;   // null for a state
    const std::vector<uint8_t>* state = nullptr;
};

// The loaded module's preparation thread, as its hooks tell it (none until they attach).
using PreparationPassesFn = uint64_t (*)();
using PreparationWorkFn = bool (*)();
PreparationPassesFn preparationPasses = nullptr;
PreparationWorkFn preparationWork = nullptr;
void (*preparationHold)(bool) = nullptr;

// A block of a host that renders in real time: the module's preparation thread is held while the
// block runs, so that what it makes lands between two blocks whatever the machine's pace. A host
// that never turns its main thread gives that thread a block's length after the block to make
// what the block asked for; one that does turns it right after (getLatencySamples), after
// `beforeTurn` (what the host does between the block and its turn). The turn makes only what the
// thread is not at, never waiting for it: it comes while the thread is held, as a turn that finds
// the thread resting does, and so makes whatever the thread has not made yet.
int32 processPaced(zel::CVstEffect& effect, const float* const* in, float* const* out, int32 frames, bool turned,
                   const std::function<void()>& beforeTurn = {})
{
    if (preparationHold == nullptr) {
        ADD_FAILURE() << "the module's preparation hooks did not attach";
        return effect.process(in, 2, out, 2, frames);
    }
    preparationHold(true);
    const int32 result = effect.process(in, 2, out, 2, frames);
    if (beforeTurn)
        beforeTurn();
    if (turned)
        effect.getLatencySamples();
    preparationHold(false);
    if (!turned)
        zel::test::givePreparationItsTurn(preparationWork, preparationPasses);
    return result;
}

class TransitionSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = new zel::CVstBundle;
        std::string error;
        // The product's effect, telling its preparation thread's passes.
        ASSERT_TRUE(bundle->open(ZEL_PREPARATION_HOOKS_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    std::unique_ptr<zel::CVstEffect> fresh(double rate)
    {
        auto effect = std::make_unique<zel::CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        EXPECT_TRUE(effect->start(rate, block, false, false, error)) << error;
        return effect;
    }

    // The state a session saves with the Bands parameter at `bands` of 3 to 30.
    std::vector<uint8_t> stateWithBands(double rate, int bands)
    {
        std::vector<uint8_t> state;
        auto effect = fresh(rate);
        const ParamID id = idOf(*effect, "Bands");
        effect->getController()->setParamNormalized(id, bandsNorm(bands));
        // A main-thread call: the main loop applies the setting.
        effect->getController()->getParamNormalized(id);
        EXPECT_EQ(effect->getState(state), kResultOk);
        return state;
    }
    static double bandsNorm(int bands) { return double(bands - 3) / 27.0; }

    // How two renders of the same length differ: in how many samples, from which frame on, and
    // by how much at most.
    struct CDifference {
        size_t samples = 0;
        size_t from = 0;
        double largest = 0.0;
    };
    static CDifference differenceOf(const Channels& a, const Channels& b)
    {
        CDifference d;
        d.from = a[0].size();
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < a[ch].size(); ++i)
                if (a[ch][i] != b[ch][i]) {
                    ++d.samples;
                    d.from = std::min(d.from, i);
                    d.largest = std::max(d.largest, std::fabs(double(a[ch][i]) - b[ch][i]));
                }
        return d;
    }

    // A host's Bands point: at a frame of the block, with a normalised value.
    struct CPoint {
        int32 offset;
        double value;
    };
    // When the host tells the controller the values of a block's points as well
    // (setParamNormalized, in the order of the points): not at all, before the block or after it.
    enum class Tell { no, before, after };
    // The input through a fresh instance at 48 kHz loaded with `state`, in blocks of 1024 frames,
    // offline or in real time (the plug-in's thread given its turn after each block and the main
    // thread turned), with the Bands points that `pointsAt` gives for the block at a frame.
    Channels playBandsPoints(const std::vector<uint8_t>& state, const Channels& input, bool offline, Tell tell,
                             const std::function<std::vector<CPoint>(int64_t)>& pointsAt)
    {
        constexpr int32 kHostBlock = 1024;
        zel::CVstEffect effect;
        std::string error;
        EXPECT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        EXPECT_TRUE(effect.start(kRate, kHostBlock, false, false, error)) << error;
        EXPECT_EQ(effect.setState(state), kResultOk);
        if (offline)
            effect.setBlockMode(kOffline);
        const ParamID bands = idOf(effect, "Bands");
        const int64_t frames = int64_t(input[0].size());
        Channels output(2, std::vector<float>(size_t(frames), 0.0f));
        for (int64_t at = 0; at < frames; at += kHostBlock) {
            const int32 n = int32(std::min<int64_t>(kHostBlock, frames - at));
            const std::vector<CPoint> points = pointsAt(at);
            auto tellPoints = [&] {
                for (const CPoint& p : points)
                    effect.getController()->setParamNormalized(bands, p.value);
            };
            if (tell == Tell::before)
                tellPoints();
            for (const CPoint& p : points)
                effect.queueChange(bands, p.offset, p.value);
            const float* in[2] = {input[0].data() + at, input[1].data() + at};
            float* out[2] = {output[0].data() + at, output[1].data() + at};
            if (offline) {
                EXPECT_EQ(effect.process(in, 2, out, 2, n), kResultOk);
                if (tell == Tell::after)
                    tellPoints();
            } else {
                EXPECT_EQ(processPaced(effect, in, out, n, true,
                                       [&] {
                                           if (tell == Tell::after)
                                               tellPoints();
                                       }),
                          kResultOk);
            }
        }
        return output;
    }

    static void apply(zel::CVstEffect& effect, const CChange& change)
    {
        if (change.state != nullptr) {
            EXPECT_EQ(effect.setState(*change.state), kResultOk);
            return;
        }
        if (change.parameter == nullptr) {
            const zel::CVstEffect::CParameter* program = effect.findProgramParameter();
            ASSERT_NE(program, nullptr);
            for (int32 i = 0; i <= program->stepCount; ++i)
                if (effect.valueText(program->id, double(i) / std::max(program->stepCount, 1)) == change.program) {
                    EXPECT_TRUE(effect.selectProgram(i));
                    return;
                }
            ADD_FAILURE() << "no program " << change.program;
            return;
        }
        for (const auto& p : effect.getParameters())
            if (p.title == change.parameter) {
                effect.getController()->setParamNormalized(p.id, change.normalised);
                effect.queueChange(p.id, 0, change.normalised);
                return;
            }
        ADD_FAILURE() << "no parameter " << change.parameter;
    }

    // The input through a fresh instance set up by `before` (applied, then a quarter second of
    // silence for its crossfades), with `at` applied at frame `changeAt` (a block boundary).
    Channels play(const Channels& in, double rate, const std::vector<CChange>& before, const std::vector<CChange>& at,
                  size_t changeAt)
    {
        auto effect = fresh(rate);
        for (const CChange& c : before)
            apply(*effect, c);
        if (!before.empty()) {
            EXPECT_EQ(effect->process(static_cast<const float* const*>(nullptr), 0, nullptr, 0, 0), kResultOk);
            effect->getLatencySamples(); // a main-thread call: a program completes there
            const Channels silence(2, std::vector<float>(size_t(rate / 4), 0.0f));
            run(*effect, silence, SIZE_MAX, {});
        }
        return run(*effect, in, changeAt, at);
    }

    Channels run(zel::CVstEffect& effect, const Channels& in, size_t changeAt, const std::vector<CChange>& at) const
    {
        const size_t frames = in[0].size();
        Channels out(2, std::vector<float>(frames, 0.0f));
        for (size_t pos = 0; pos < frames; pos += size_t(block)) {
            if (pos == changeAt)
                for (const CChange& c : at)
                    apply(effect, c);
            const int32 n = int32(std::min(frames - pos, size_t(block)));
            const float* ip[2] = {in[0].data() + pos, in[1].data() + pos};
            float* op[2] = {out[0].data() + pos, out[1].data() + pos};
            // The main thread's turn between blocks, as a host's idle loop gives it.
            EXPECT_EQ(processPaced(effect, ip, op, n, true), kResultOk);
        }
        return out;
    }

    static Channels sine(double rate, double seconds, double startSecond = 0.0)
    {
        const size_t frames = size_t(rate * seconds);
        Channels s(2, std::vector<float>(frames, 0.0f));
        const double amplitude = std::pow(10.0, -12.0 / 20.0);
        for (size_t f = size_t(rate * startSecond); f < frames; ++f)
            s[0][f] = s[1][f] = float(amplitude * std::sin(2.0 * M_PI * 200.0 * double(f) / rate));
        return s;
    }

    // The sine gated 20 ms on and 20 ms off: an attack every 40 ms for the detectors to shape.
    static Channels gatedSine(double rate, double seconds)
    {
        Channels s = sine(rate, seconds);
        for (auto& channel : s)
            for (size_t f = 0; f < channel.size(); ++f)
                if (f % size_t(0.04 * rate) >= size_t(0.02 * rate))
                    channel[f] = 0.0f;
        return s;
    }

    // The recorded hit, mono to both channels, or false (and the test skips) without the kit.
    static bool loadHit(std::vector<float>& hit, double& rate, const char* path = kHitFile)
    {
        Channels file;
        std::string error;
        if (!zel::CWavFile::read(path, file, rate, error) || file.empty() || file[0].empty())
            return false;
        hit.assign(file[0].size(), 0.0f);
        for (const auto& channel : file)
            for (size_t i = 0; i < channel.size(); ++i)
                hit[i] += channel[i] / float(file.size());
        return true;
    }

    // Hits every `spacing` frames from frame `first`, over `frames` frames.
    static Channels hitTrain(const std::vector<float>& hit, size_t frames, size_t first, size_t spacing)
    {
        Channels s(2, std::vector<float>(frames, 0.0f));
        for (size_t at = first; at < frames; at += spacing)
            for (size_t i = 0; i < hit.size() && at + i < frames && i < spacing; ++i)
                s[0][at + i] = s[1][at + i] = hit[i];
        return s;
    }

    // The RMS level of both channels over [from, to), in dBFS.
    static double levelDb(const Channels& s, size_t from, size_t to)
    {
        double sum = 0.0;
        for (const auto& channel : s)
            for (size_t f = from; f < to; ++f)
                sum += double(channel[f]) * channel[f];
        return toDb(std::sqrt(sum / double(2 * (to - from))));
    }

    static double peakDb(const Channels& s, size_t from, size_t to)
    {
        double peak = 0.0;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f)
                peak = std::max(peak, double(std::fabs(channel[f])));
        return toDb(peak);
    }

    // The signal high-passed from its start by four second-order sections at 8 kHz (a 200 Hz
    // tone lies some 250 dB down), over its first `to` frames.
    static Channels highPassed(const Channels& s, double rate, size_t to)
    {
        const double w = 2.0 * M_PI * 8000.0 / rate;
        const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + std::cos(w)) / 2.0 / a0, b1 = -(1.0 + std::cos(w)) / a0, b2 = b0;
        const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
        Channels high(2, std::vector<float>(to, 0.0f));
        for (size_t c = 0; c < 2; ++c) {
            double z[4][2] = {};
            for (size_t f = 0; f < to; ++f) {
                double x = s[c][f];
                for (auto& st : z) {
                    const double y = b0 * x + st[0];
                    st[0] = b1 * x - a1 * y + st[1];
                    st[1] = b2 * x - a2 * y;
                    x = y;
                }
                high[c][f] = float(x);
            }
        }
        return high;
    }

    // The level above 8 kHz over [from, to), in dBFS.
    static double highLevelDb(const Channels& s, double rate, size_t from, size_t to)
    {
        return levelDb(highPassed(s, rate, to), from, to);
    }

    // The state of a fresh instance with the program of that name, as a host saves it.
    std::vector<uint8_t> programState(const char* program, double rate)
    {
        auto effect = fresh(rate);
        apply(*effect, {nullptr, 0, program});
        effect->getLatencySamples();
        std::vector<uint8_t> state;
        EXPECT_EQ(effect->getState(state), kResultOk);
        return state;
    }

    // The factory programs' names, in the host's list.
    std::vector<std::string> programNames()
    {
        auto effect = fresh(kRate);
        const zel::CVstEffect::CParameter* program = effect->findProgramParameter();
        std::vector<std::string> names;
        if (program == nullptr) {
            ADD_FAILURE() << "no program parameter";
            return names;
        }
        for (int32 i = 0; i <= program->stepCount; ++i)
            names.push_back(effect->valueText(program->id, double(i) / std::max(program->stepCount, 1)));
        return names;
    }

    // The RMS level of both channels in consecutive windows of `window` frames over [from, to).
    static std::vector<double> windowLevels(const Channels& s, size_t from, size_t to, size_t window)
    {
        std::vector<double> levels;
        for (size_t f = from; f + window <= to; f += window)
            levels.push_back(levelDb(s, f, f + window));
        return levels;
    }

    // How a change compares, window by window (5 ms), with the old and the new setting played
    // alone: how far it rises above the louder of the two (and of `alsoAlone`, when given) from
    // just before the change until `settled` frames after it, and how far it strays from the new
    // setting from then on. Windows where every setting is below -70 dBFS are left out.
    struct CAgainstStatic {
        double overLouder = -1e9;
        double offNew = 0.0;
        double peak = 0.0;        // dBFS, around the change
        double louderPeak = 0.0;  // the two settings' higher peak there
    };
    static CAgainstStatic againstStatic(const Channels& out, const Channels& oldOut, const Channels& newOut,
                                        size_t changeAt, size_t settled, double rate,
                                        const Channels* alsoAlone = nullptr)
    {
        const size_t window = size_t(0.005 * rate);
        const size_t from = changeAt - 2 * window;
        const size_t end = out[0].size();
        const std::vector<double> levels = windowLevels(out, from, end, window);
        const std::vector<double> oldLevels = windowLevels(oldOut, from, end, window);
        const std::vector<double> newLevels = windowLevels(newOut, from, end, window);
        const std::vector<double> alsoLevels = alsoAlone != nullptr ? windowLevels(*alsoAlone, from, end, window)
                                                                    : std::vector<double>(levels.size(), -300.0);
        CAgainstStatic r;
        for (size_t w = 0; w < levels.size(); ++w) {
            const double louder = std::max({oldLevels[w], newLevels[w], alsoLevels[w]});
            if (louder < -70.0)
                continue;
            if (from + w * window < changeAt + settled)
                r.overLouder = std::max(r.overLouder, levels[w] - louder);
            else
                r.offNew = std::max(r.offNew, std::fabs(levels[w] - newLevels[w]));
        }
        const size_t to = changeAt + settled;
        r.peak = peakDb(out, from, to);
        r.louderPeak = std::max(peakDb(oldOut, from, to), peakDb(newOut, from, to));
        if (alsoAlone != nullptr)
            r.louderPeak = std::max(r.louderPeak, peakDb(*alsoAlone, from, to));
        return r;
    }

    void playEveryProgramChange(std::initializer_list<int32> blockSizes);

    static zel::CVstBundle* bundle;
    zel::CHostApplication host;
    // The host's block size.
    int32 block = kBlock;
};

zel::CVstBundle* TransitionSound::bundle = nullptr;

double bands(int count)
{
    return (count - 3) / 27.0;
}

// Mode has six states (M1, FX1, M3, M3+ and two spare ones).
double mode(int index)
{
    return index / 5.0;
}

struct CCase {
    const char* what;
    std::vector<CChange> from; // the setting before the change (nothing: the defaults)
    std::vector<CChange> to;
    bool levelHolds; // the two settings play the tone at the same level (within 1 dB)
};

const CCase kCases[] = {
    {"10 -> 30 bands", {}, {{"Bands", bands(30), nullptr}}, true},
    {"10 -> 3 bands", {}, {{"Bands", bands(3), nullptr}}, true},
    {"30 -> 10 bands", {{"Bands", bands(30), nullptr}}, {{"Bands", bands(10), nullptr}}, true},
    {"program Tight Drums", {}, {{nullptr, 0, "Tight Drums"}}, false},
    {"mode M1 -> FX1", {}, {{"Mode", mode(1), nullptr}}, false},
    {"mode M1 -> M3+", {}, {{"Mode", mode(3), nullptr}}, false},
    {"residue on", {}, {{"Residu", 1.0, nullptr}}, false},
    {"residue off", {{"Residu", 1.0, nullptr}}, {{"Residu", 0.0, nullptr}}, false},
    // The residue is raised by 9 dB in M3: the fade carries the gain from its first sample.
    {"residue on in M3", {{"Mode", mode(2), nullptr}}, {{"Residu", 1.0, nullptr}}, false},
    {"residue off in M3", {{"Mode", mode(2), nullptr}, {"Residu", 1.0, nullptr}}, {{"Residu", 0.0, nullptr}}, false},
};

// The tone at -12 dBFS keeps a clean spectrum through each change: nothing above 8 kHz from just
// before the change to well after the new setting took over, and a level that moves only from the
// old setting's to the new one's (for changes between settings of one level: within 1 dB of it).
TEST_F(TransitionSound, ASteadyToneCarriesNoClickThroughAChange)
{
    const size_t changeAt = size_t(kRate) / kBlock * kBlock; // about 1 s in
    const Channels in = sine(kRate, 2.5);
    const size_t before = changeAt - size_t(0.025 * kRate);
    const size_t after = changeAt + size_t(0.3 * kRate);
    const size_t settledFrom = in[0].size() - size_t(0.3 * kRate);
    const size_t window = size_t(0.01 * kRate); // two periods of the tone
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const Channels out = play(in, kRate, c.from, c.to, changeAt);
        const double oldLevel = levelDb(out, changeAt - size_t(0.3 * kRate), changeAt);
        const double newLevel = levelDb(out, settledFrom, in[0].size());
        const double high = highLevelDb(out, kRate, before, after);
        const double cleanHigh = highLevelDb(out, kRate, settledFrom, in[0].size());
        // A click is short: its energy is judged over the loudest 50 ms as well, not only spread
        // over the whole span.
        const Channels highOut = highPassed(out, kRate, after);
        const size_t burst = size_t(0.05 * kRate);
        double loudestBurst = -1e9;
        for (size_t f = before; f + burst <= after; f += burst / 10)
            loudestBurst = std::max(loudestBurst, levelDb(highOut, f, f + burst));
        double lowest = 1e9, highest = -1e9;
        for (size_t f = before; f + window <= after; f += window / 2) {
            const double l = levelDb(out, f, f + window);
            lowest = std::min(lowest, l);
            highest = std::max(highest, l);
        }
        std::printf("%-22s old %7.2f new %7.2f dBFS, around the change %7.2f .. %7.2f, above 8 kHz %7.1f "
                    "(loudest 50 ms %7.1f, settled %7.1f) dBFS\n",
                    c.what, oldLevel, newLevel, lowest, highest, high, loudestBurst, cleanHigh);
        EXPECT_LT(high, -90.0);
        EXPECT_LT(loudestBurst, -90.0);
        const double floor = std::min(oldLevel, newLevel) - 1.0;
        const double ceiling = std::max(oldLevel, newLevel) + 1.0;
        EXPECT_GE(lowest, floor);
        EXPECT_LE(highest, ceiling);
        if (c.levelHolds) {
            EXPECT_NEAR(oldLevel, newLevel, 1.0);
        }
    }
}

// A recorded snare that lands on the change is played as the old setting or the new one plays it,
// or between the two: its peak and its energy stay within 1 dB of the range the two settings give
// it. A change that disturbs the chains' state cuts it by 13 to 17 dB or lifts it by 5.
TEST_F(TransitionSound, ARecordedHitOnAChangeSoundsAsEitherSetting)
{
    std::vector<float> hit;
    double rate = 0.0;
    if (!loadHit(hit, rate))
        GTEST_SKIP() << "no recorded drum kit: install hydrogen-data (scripts/deps.sh) for " << kHitFile;
    const size_t spacing = size_t(rate / 2.0) / kBlock * kBlock;
    const size_t first = spacing;
    const Channels in = hitTrain(hit, 8 * spacing, first, spacing);
    const size_t changeAt = first + 3 * spacing; // the fourth hit starts on the change
    const size_t length = size_t(0.1 * rate);
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<CChange> both = c.from;
        both.insert(both.end(), c.to.begin(), c.to.end());
        const Channels oldOut = play(in, rate, c.from, {}, SIZE_MAX);
        const Channels newOut = play(in, rate, both, {}, SIZE_MAX);
        const Channels out = play(in, rate, c.from, c.to, changeAt);
        const double peaks[3] = {peakDb(oldOut, changeAt, changeAt + length), peakDb(newOut, changeAt, changeAt + length),
                                 peakDb(out, changeAt, changeAt + length)};
        const double levels[3] = {levelDb(oldOut, changeAt, changeAt + length),
                                  levelDb(newOut, changeAt, changeAt + length), levelDb(out, changeAt, changeAt + length)};
        std::printf("%-22s peak old %7.2f new %7.2f changed %7.2f, level old %7.2f new %7.2f changed %7.2f dBFS\n",
                    c.what, peaks[0], peaks[1], peaks[2], levels[0], levels[1], levels[2]);
        EXPECT_GE(peaks[2], std::min(peaks[0], peaks[1]) - 1.0);
        EXPECT_LE(peaks[2], std::max(peaks[0], peaks[1]) + 1.0);
        EXPECT_GE(levels[2], std::min(levels[0], levels[1]) - 1.0);
        EXPECT_LE(levels[2], std::max(levels[0], levels[1]) + 1.0);
    }
}

// A change that lands inside a recorded kick's low body, two blocks after its onset, adds nothing
// above 8 kHz to what the old and the new setting give there: switched at once, the gain stepped
// and the step clicked.
TEST_F(TransitionSound, AChangeInsideARecordedKickDoesNotClick)
{
    std::vector<float> kick;
    double rate = 0.0;
    if (!loadHit(kick, rate, kKickFile))
        GTEST_SKIP() << "no recorded drum kit: install hydrogen-data (scripts/deps.sh) for " << kKickFile;
    const size_t spacing = size_t(rate / 2.0) / kBlock * kBlock;
    const Channels in = hitTrain(kick, 8 * spacing, spacing, spacing);
    const size_t changeAt = 4 * spacing + 2 * kBlock;
    const size_t from = changeAt - size_t(0.005 * rate);
    const size_t to = changeAt + size_t(0.2 * rate);
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<CChange> both = c.from;
        both.insert(both.end(), c.to.begin(), c.to.end());
        const double oldHigh = highLevelDb(play(in, rate, c.from, {}, SIZE_MAX), rate, from, to);
        const double newHigh = highLevelDb(play(in, rate, both, {}, SIZE_MAX), rate, from, to);
        const double high = highLevelDb(play(in, rate, c.from, c.to, changeAt), rate, from, to);
        std::printf("%-22s above 8 kHz: old %7.1f new %7.1f changed %7.1f dBFS\n", c.what, oldHigh, newHigh, high);
        EXPECT_LE(high, std::max(oldHigh, newHigh) + 3.0);
    }
}

// The first thing a fresh instance hears is shaped as it would be after half a second of silence:
// a tone that starts on the first sample, and a recorded hit there.
TEST_F(TransitionSound, TheFirstHitIsShapedLikeALaterOne)
{
    std::vector<float> hit;
    double hitRate = 0.0;
    const bool haveHit = loadHit(hit, hitRate);
    struct CSignalCase {
        const char* what;
        Channels onset; // starts at frame 0, silent after
        double rate;
    };
    std::vector<CSignalCase> signals;
    {
        Channels tone = sine(kRate, 0.3);
        for (auto& channel : tone)
            std::fill(channel.begin() + ptrdiff_t(0.1 * kRate), channel.end(), 0.0f);
        signals.push_back({"200 Hz tone", tone, kRate});
    }
    if (haveHit)
        signals.push_back({"recorded snare", hitTrain(hit, size_t(0.3 * hitRate), 0, size_t(0.3 * hitRate)), hitRate});
    for (const CSignalCase& s : signals) {
        SCOPED_TRACE(s.what);
        const size_t delay = size_t(s.rate / 2.0) / kBlock * kBlock;
        Channels later(2, std::vector<float>(delay + s.onset[0].size(), 0.0f));
        for (size_t c = 0; c < 2; ++c)
            std::copy(s.onset[c].begin(), s.onset[c].end(), later[c].begin() + ptrdiff_t(delay));
        const Channels first = play(s.onset, s.rate, {}, {}, SIZE_MAX);
        const Channels second = play(later, s.rate, {}, {}, SIZE_MAX);
        const size_t length = s.onset[0].size();
        const double firstPeak = peakDb(first, 0, length);
        const double laterPeak = peakDb(second, delay, delay + length);
        const double inputPeak = peakDb(s.onset, 0, length);
        std::printf("%-16s input %6.2f, first %6.2f, after silence %6.2f dBFS\n", s.what, inputPeak, firstPeak,
                    laterPeak);
        EXPECT_NEAR(firstPeak, laterPeak, 1.0);
    }
    if (!haveHit)
        GTEST_SKIP() << "the tone passed; no recorded drum kit for the hit: install hydrogen-data (scripts/deps.sh) for "
                     << kHitFile;
}

// Every factory program changed to every other while a 200 Hz tone at -12 dBFS or a sustained
// string chord plays, chosen from the host's program list and loaded as a state: in no 5 ms
// window is the output more than 1 dB louder than the louder of the two programs played alone
// (the old split playing the new program's other settings made a swell of up to 6 dB, past full
// scale), and once the new layout has settled and crossed over it plays as the new program does,
// within 1 dB.
void TransitionSound::playEveryProgramChange(std::initializer_list<int32> blockSizes)
{
    struct CSignalCase {
        const char* what;
        Channels samples;
        double rate;
    };
    std::vector<CSignalCase> signals;
    signals.push_back({"200 Hz tone", sine(kRate, 1.5), kRate});
    const zel::test::CRecordedSignals::CSignal strings = zel::test::CRecordedSignals::sustainedStrings(1.5);
    if (!strings.empty())
        signals.push_back({"string chord", strings.samples, zel::test::CRecordedSignals::kRate});
    const std::vector<std::string> names = programNames();
    ASSERT_GT(names.size(), 1u);
    const auto programChange = [](const std::string& name) { return CChange{nullptr, 0, name.c_str()}; };
    for (const int32 blockFrames : blockSizes) {
        block = blockFrames;
        for (const CSignalCase& s : signals) {
            const size_t changeAt = size_t(0.75 * s.rate) / size_t(block) * size_t(block);
            const size_t settled = size_t(0.45 * s.rate);
            std::vector<Channels> alone;
            std::vector<std::vector<uint8_t>> states;
            for (const std::string& name : names) {
                alone.push_back(play(s.samples, s.rate, {programChange(name)}, {}, SIZE_MAX));
                states.push_back(programState(name.c_str(), s.rate));
            }
            for (size_t from = 0; from < names.size(); ++from) {
                for (size_t to = 0; to < names.size(); ++to) {
                    if (to == from)
                        continue;
                    for (const bool byState : {false, true}) {
                        const std::string what = std::string(s.what) + ", " + names[from] + " -> " + names[to] +
                                                 (byState ? " (state)" : "") + ", blocks of " +
                                                 std::to_string(block);
                        SCOPED_TRACE(what);
                        CChange change = programChange(names[to]);
                        if (byState)
                            change = CChange{nullptr, 0, nullptr, &states[to]};
                        const Channels out = play(s.samples, s.rate, {programChange(names[from])}, {change}, changeAt);
                        const CAgainstStatic r = againstStatic(out, alone[from], alone[to], changeAt, settled, s.rate);
                        std::printf("%-66s over the louder %+6.2f dB, off the new %5.2f dB, peak %7.3f (alone %7.3f)\n",
                                    what.c_str(), r.overLouder, r.offNew, std::pow(10.0, r.peak / 20.0),
                                    std::pow(10.0, r.louderPeak / 20.0));
                        EXPECT_LE(r.overLouder, 1.0);
                        EXPECT_LE(r.offNew, 1.0);
                    }
                }
            }
        }
    }
}

// Drums met after input the host skipped. Ardour's engine runs no block of an instance while its
// main thread holds it (a preset loading, on a busy machine past a block) and plays the input on
// dry; the host's continuous time tells the frames it skipped. The instance starts again clean on
// the input after them and brings it in over the longest time its detectors remember: no 5 ms
// from the skip on is louder than the same drums played on without one by more than 0.5 dB, at
// the default Body time and the longest, one and three of Ardour's 1024-frame blocks skipped at
// places all over the beat. Played on from a history the input no longer continued, the jump
// was an attack to the shaping: 13 of the 31 places came out over by more than 0.5 dB, up to
// 8.2 dB (8.9 dB at 200 ms), for some 100 ms; started again with the input faded in over 50 ms,
// a hit right after the fade met followers short of the sound's level: up to 0.56 dB over at
// 80 ms, 1.07 dB at 200 ms.
TEST_F(TransitionSound, DrumsAfterInputTheHostSkippedAreNeverLouderThanPlayedOn)
{
    block = 1024;
    const Channels in = zel::CDrumSignal::make(kRate, 3.0);
    const size_t window = size_t(0.005 * kRate);
    const size_t heard = size_t(0.5 * kRate);
    struct CBody {
        const char* what;
        std::vector<CChange> setting;
    };
    const CBody bodies[] = {{"Body time 80 ms", {}}, {"Body time 200 ms", {{"BodyTim", 1.0, nullptr}}}};
    for (const CBody& body : bodies) {
        SCOPED_TRACE(body.what);
        const Channels whole = play(in, kRate, body.setting, {}, SIZE_MAX);
        double loudest = -99.0;
        size_t over = 0, places = 0;
        for (const size_t skipped : {size_t(1024), size_t(3072)}) {
            // Every 3 blocks over 1.5 s from 1 s in: about every 64 ms of the beat.
            for (size_t at = 47 * 1024; at + skipped + heard <= size_t(2.5 * kRate); at += 3 * 1024) {
                auto effect = fresh(kRate);
                for (const CChange& c : body.setting)
                    apply(*effect, c);
                if (!body.setting.empty()) {
                    EXPECT_EQ(effect->process(static_cast<const float* const*>(nullptr), 0, nullptr, 0, 0), kResultOk);
                    effect->getLatencySamples();
                    run(*effect, Channels(2, std::vector<float>(size_t(kRate / 4), 0.0f)), SIZE_MAX, {});
                }
                Channels out(2, std::vector<float>(in[0].size(), 0.0f));
                for (size_t pos = 0; pos < at + skipped + heard; pos += size_t(block)) {
                    if (pos == at) {
                        effect->skipFrames(int32(skipped));
                        pos += skipped;
                    }
                    const float* ip[2] = {in[0].data() + pos, in[1].data() + pos};
                    float* op[2] = {out[0].data() + pos, out[1].data() + pos};
                    EXPECT_EQ(effect->process(ip, 2, op, 2, block), kResultOk);
                }
                double placeOver = -99.0;
                for (size_t w = at + skipped; w + window <= at + skipped + heard; w += window) {
                    const double played = levelDb(whole, w, w + window);
                    if (played >= -70.0)
                        placeOver = std::max(placeOver, levelDb(out, w, w + window) - played);
                }
                loudest = std::max(loudest, placeOver);
                over += placeOver > 0.5 ? 1 : 0;
                ++places;
            }
        }
        std::printf("%-16s: %zu skips, the loudest 5 ms after one %+.2f dB over the drums played on; %zu over 0.5 dB\n",
                    body.what, places, loudest, over);
        EXPECT_LE(loudest, 0.5) << "louder than the drums played on";
    }
}

// The 216 changes at the block size most hosts use; the others, with the same changes, in the
// large pass (the audio path matrix plays every program pair at 64 frames in this one).
TEST_F(TransitionSound, AProgramChangeWhilePlayingIsNeverLouderThanEitherProgram)
{
    playEveryProgramChange({512});
}

TEST_F(TransitionSound, AProgramChangeWhilePlayingIsNeverLouderThanEitherProgramAtTheOtherBlockSizes)
{
    playEveryProgramChange({64, 1024});
}

// A program picked from the host's list where the host had set Output gain (at 0 dB here) comes at
// its own Output gain, which moves with the rest of the program: in no 5 ms window is the tone
// more than 0.5 dB above the louder peak of the old program at the host's gain and the new one
// at its own, played alone. (Transient Residue to FX-only Brightening keeps the 30 bands: the
// Residue switch crossed over in its own 10 ms, and the new route was heard whole at the old
// level still on its way to the new program's -2.3 dB, +1.1 dB over.)
TEST_F(TransitionSound, AProgramPickedAfterTheHostSetOutputGainIsNeverLouderThanEitherSetting)
{
    const struct {
        const char* from;
        double outGainDb; // the host's
        const char* to;
    } cases[] = {
        {"Transient Residue", 0.0, "FX-only Brightening"},
        {"FX-only Brightening", 0.0, "Transient Residue"},
        // With a new band count the level moves as the new layout crosses over.
        {"Transient Residue", 0.0, "Tight Drums"},
        {"Default", -12.0, "More Sustain"},
    };
    const Channels tone = sine(kRate, 1.0);
    const size_t window = size_t(0.005 * kRate);
    for (const int32 blockFrames : {64, 512, 1024}) {
        block = blockFrames;
        const size_t changeAt = size_t(0.5 * kRate) / size_t(block) * size_t(block);
        for (const auto& c : cases) {
            char what[160];
            std::snprintf(what, sizeof what, "%s at the host's Output gain %+.0f dB -> %s, blocks of %d", c.from,
                          c.outGainDb, c.to, int(block));
            SCOPED_TRACE(what);
            const std::vector<CChange> from = {{nullptr, 0, c.from}, {"OutGain", (c.outGainDb + 12.0) / 24.0, nullptr}};
            const std::vector<CChange> to = {{nullptr, 0, c.to}};
            const Channels oldOut = play(tone, kRate, from, {}, SIZE_MAX);
            const Channels newOut = play(tone, kRate, to, {}, SIZE_MAX);
            const Channels out = play(tone, kRate, from, to, changeAt);
            double over = -300.0, at = 0.0;
            for (size_t w = changeAt - 2 * window; w + window <= changeAt + size_t(0.4 * kRate); w += window) {
                const double db =
                    peakDb(out, w, w + window) - std::max(peakDb(oldOut, w, w + window), peakDb(newOut, w, w + window));
                if (db > over) {
                    over = db;
                    at = (double(w) - double(changeAt)) / kRate * 1000.0;
                }
            }
            std::printf("%-90s over the louder %+6.2f dB (%3.0f ms in)\n", what, over, at);
            EXPECT_LE(over, 0.5);
        }
    }
}

// Output gain only sets the level of what the old and the new band layout put out together. Set
// by the host's automation 100 ms into a Bands lane that moves the count every 50 ms, as a host
// draws one, it is heard at once, in whichever layouts play, for as long as the lane moves: also
// at the first frame of a block that steps the count, with the main thread turned between blocks
// or never, and with every point handed to the controller as well (held until the lane rested,
// 1.2 s and more, as if the count's point had brought it). Set with the count by a state that
// brings both, it moves as the new layout crosses over, so the old layout never plays at the new
// state's level. On a steady tone, at blocks of 64, 512 and 1024 frames; each 5 ms window's peak
// against the peak before the change.
TEST_F(TransitionSound, OutputGainBesideAMovingBandCountIsHeardAtOnceAndWithTheCountAsItCrossesOver)
{
    const Channels tone = sine(kRate, 1.6);
    const size_t window = size_t(0.005 * kRate);
    std::vector<uint8_t> quietState;
    {
        auto effect = fresh(kRate);
        apply(*effect, {"Bands", bands(3), nullptr});
        apply(*effect, {"OutGain", 0.0, nullptr}); // -12 dB
        effect->getLatencySamples();
        ASSERT_EQ(effect->getState(quietState), kResultOk);
    }
    for (const int32 blockFrames : {64, 512, 1024}) {
        block = blockFrames;
        const size_t b = size_t(block);
        const size_t start = size_t(0.5 * kRate) / b * b;
        // The output with what `at` does before each block (at the block's first frame), the
        // main thread turned after each block or never.
        auto playWith = [&](const std::function<void(zel::CVstEffect&, size_t)>& at, bool turned = true) {
            auto effect = fresh(kRate);
            Channels out(2, std::vector<float>(tone[0].size(), 0.0f));
            for (size_t pos = 0; pos + b <= tone[0].size(); pos += b) {
                at(*effect, pos);
                const float* ip[2] = {tone[0].data() + pos, tone[1].data() + pos};
                float* op[2] = {out[0].data() + pos, out[1].data() + pos};
                EXPECT_EQ(processPaced(*effect, ip, op, block, turned), kResultOk);
            }
            return out;
        };
        // The loudest of the 5 ms windows over [from, to), against the peak before the change.
        auto loudest = [&](const Channels& out, size_t from, size_t to) {
            double db = -300.0;
            for (size_t w = from; w + window <= to; w += window)
                db = std::max(db, peakDb(out, w, w + window) - peakDb(out, start - 20 * window, start));
            return db;
        };
        auto quietest = [&](const Channels& out, size_t from, size_t to) {
            double db = 300.0;
            for (size_t w = from; w + window <= to; w += window)
                db = std::min(db, peakDb(out, w, w + window) - peakDb(out, start - 20 * window, start));
            return db;
        };

        const size_t laneStep = std::max<size_t>(1, size_t(std::lround(0.05 * kRate / double(b)))) * b;
        // The point 100 ms in, inside a block between steps; and at the first frame of the block
        // of a step (which held it until the lane rested) and of the block after that.
        const size_t stepAt = start + (size_t(0.1 * kRate) / laneStep + 1) * laneStep;
        const struct {
            const char* what;
            size_t at;
        } points[] = {{"100 ms in", start + size_t(0.1 * kRate)},
                      {"at a step's block", stepAt},
                      {"a block after a step", stepAt + b}};
        // A host that plays its lanes hands each point to the controller as well (Ardour does),
        // or only to the block.
        for (const auto& point : points)
            for (const bool turned : {true, false})
                for (const bool handed : {false, true}) {
                    const size_t quietAt = point.at;
                    auto pointOf = [&](zel::CVstEffect& effect, const char* title, int32 offset, double value) {
                        if (handed)
                            effect.getController()->setParamNormalized(idOf(effect, title), value);
                        effect.queueChange(idOf(effect, title), offset, value);
                    };
                    const Channels lane = playWith(
                        [&](zel::CVstEffect& effect, size_t pos) {
                            if (pos >= start && (pos - start) % laneStep == 0)
                                pointOf(effect, "Bands", 0, bands((pos - start) / laneStep % 2 == 0 ? 3 : 30));
                            if (quietAt >= pos && quietAt < pos + b)
                                pointOf(effect, "OutGain", int32(quietAt - pos), 0.0);
                        },
                        turned);
                    const double laneLoudest = loudest(lane, quietAt + size_t(0.06 * kRate), tone[0].size() / b * b);
                    const std::string what = std::string(point.what) + (turned ? ", main thread turned" : ", no turn") +
                                             (handed ? ", points to the controller too" : "");
                    std::printf("blocks of %4d: Bands lane, Output gain -12 dB %-62s 60 ms on, at most %+6.2f dB\n",
                                block, what.c_str(), laneLoudest);
                    EXPECT_LE(laneLoudest, -9.0) << "Output gain " << what << " held back by the lane, blocks of "
                                                 << block;
                }

        const Channels state = playWith([&](zel::CVstEffect& effect, size_t pos) {
            if (pos == start) {
                EXPECT_EQ(effect.setState(quietState), kResultOk);
            }
        });
        const double oldLayout = quietest(state, start, start + size_t(0.12 * kRate));
        const double newLayout = loudest(state, start + size_t(0.3 * kRate), tone[0].size() / b * b);
        std::printf("blocks of %4d: a state of 3 bands at -12 dB: the first 120 ms at least %+6.2f dB, from "
                    "300 ms on at most %+6.2f dB\n",
                    block, oldLayout, newLayout);
        EXPECT_GE(oldLayout, -1.0) << "the old layout played at the state's Output gain, blocks of " << block;
        EXPECT_LE(newLayout, -9.0) << "the state's Output gain not heard with its layout, blocks of " << block;
    }
}

// The settings that shape the bands' detectors and processes (Mode, a time, Trim, FX), set by
// the host's automation 100 ms into a Bands lane that moves the count every 50 ms (3 and 30 in
// turn) and set back and forth every 300 ms after, as a host draws both lanes: each is heard
// within 60 ms and a crossfade, in whichever layouts play, for as long as the count moves, with
// the main thread turned between blocks and with none, at blocks of 64, 512 and 1024 frames from
// a fresh instance. (The layout that played on while the count moved kept every setting until the
// lane stopped. With the residue on and no main-thread turn, a Mode point just after the lane
// stepped back to the playing layout's count waited up to 35 ms behind the crossfade that layout
// began when let go, to the sound it played already, under the new Mode's residue gain: +8.25 dB.)
// Heard: from that 5 ms window on, each window's level is nearer the same lanes
// played with the new setting from the start than with the old one. Nothing is louder than the
// louder of the two settings played alone, at any count of the lane, by more than 0.5 dB.
TEST_F(TransitionSound, DetectorSettingsBesideAMovingBandCountAreHeardWithinACrossfade)
{
    // A 200 Hz tone at -12 dBFS, gated: an attack every 40 ms for the detectors to shape.
    const Channels tone = gatedSine(kRate, 1.9);
    const size_t window = size_t(0.005 * kRate);
    auto defaultOf = [](zel::CVstEffect& effect, const char* title) {
        for (const auto& p : effect.getParameters())
            if (p.title == title)
                return p.defaultValue;
        return 0.0;
    };
    struct CSettingCase {
        const char* what;
        std::vector<CChange> from; // set before the first block, beside the defaults
        std::vector<CChange> to;   // set and set back by the host's points
        // The points on the lane's own, at the first frame of a block that moves the count: a
        // host's point is never part of a program's or a state's change, and is heard as one a
        // block later is. (The layout that played on held it until the next count, and the
        // residue's gain, which came at once, swelled the old Mode's residue by up to 6 dB.)
        bool withTheCount = false;
        // The host hands every point (the count's too) to the controller as well, as a host that
        // plays its lanes does (Ardour): the values the controller writes are the host's own as
        // much as the points. (The residue's gain and Output gain waited for the lane to rest.)
        bool handed = false;
    };
    const CSettingCase cases[] = {
        {"Mode M1 -> M3+", {}, {{"Mode", mode(3), nullptr}}},
        {"Body time 80 -> 200 ms", {}, {{"BodyTim", 1.0, nullptr}}},
        {"Trim 0 -> -12 dB", {}, {{"Trim", 12.0 / 72.0, nullptr}}},
        {"FX 50 -> 100 %", {}, {{"FXLo", 1.0, nullptr}, {"FXHi", 1.0, nullptr}}},
        {"Residue on, Mode M1 -> M3", {{"Residu", 1.0, nullptr}}, {{"Mode", mode(2), nullptr}}},
        {"Mode M1 -> M3+ with a count", {}, {{"Mode", mode(3), nullptr}}, true},
        {"Residue on, Mode M3+ -> FX1 with a count", {{"Residu", 1.0, nullptr}, {"Mode", mode(3), nullptr}},
         {{"Mode", mode(1), nullptr}}, true},
        {"Residue on, Mode M3+ -> FX1 with a count, handed to the controller",
         {{"Residu", 1.0, nullptr}, {"Mode", mode(3), nullptr}}, {{"Mode", mode(1), nullptr}}, true, true},
    };
    constexpr double kHeardMs = 60.0 + 15.0;
    for (const CSettingCase& c : cases) {
        // The two settings alone at each count of the lane (and the instance's first): the
        // loudest 5 ms once settled.
        double louderAlone = -300.0;
        block = 512;
        Channels alone = tone;
        for (auto& channel : alone)
            channel.resize(size_t(0.8 * kRate));
        for (const int count : {3, 10, 30})
            for (const bool changed : {false, true}) {
                auto effect = fresh(kRate);
                apply(*effect, {"Bands", bands(count), nullptr});
                for (const CChange& ch : c.from)
                    apply(*effect, ch);
                if (changed)
                    for (const CChange& ch : c.to)
                        apply(*effect, ch);
                const Channels out = run(*effect, alone, SIZE_MAX, {});
                louderAlone = std::max(louderAlone, peakDb(out, size_t(0.5 * kRate), out[0].size()));
            }
        for (const int32 blockFrames : {64, 512, 1024}) {
            block = blockFrames;
            const size_t b = size_t(block);
            const size_t start = size_t(0.5 * kRate) / b * b;
            const size_t laneStep = std::max<size_t>(1, size_t(std::lround(0.05 * kRate / double(b)))) * b;
            // The setting's points: the new value 100 ms into the lane, then back and forth.
            std::vector<size_t> changes;
            for (size_t at = start + size_t(0.1 * kRate); at + size_t(0.2 * kRate) < tone[0].size();
                 at += size_t(0.3 * kRate))
                changes.push_back(c.withTheCount ? start + (at - start) / laneStep * laneStep : at);
            for (const bool turned : {true, false}) {
                // The lanes through a fresh instance, the setting new from the start or not, its
                // points played or not; the main thread's turn after each block, or none.
                auto playLanes = [&](bool newFromStart, bool points) {
                    auto effect = fresh(kRate);
                    for (const CChange& ch : c.from)
                        apply(*effect, ch);
                    // Set back to the value before: the one set first, else the default.
                    std::vector<double> back;
                    for (const CChange& ch : c.to) {
                        back.push_back(defaultOf(*effect, ch.parameter));
                        for (const CChange& first : c.from)
                            if (std::string(first.parameter) == ch.parameter)
                                back.back() = first.normalised;
                    }
                    if (newFromStart)
                        for (const CChange& ch : c.to)
                            apply(*effect, ch);
                    auto point = [&](const char* title, int32 offset, double value) {
                        if (c.handed)
                            effect->getController()->setParamNormalized(idOf(*effect, title), value);
                        effect->queueChange(idOf(*effect, title), offset, value);
                    };
                    Channels out(2, std::vector<float>(tone[0].size(), 0.0f));
                    for (size_t pos = 0; pos + b <= tone[0].size(); pos += b) {
                        if (pos >= start && (pos - start) % laneStep == 0)
                            point("Bands", 0, bands((pos - start) / laneStep % 2 == 0 ? 3 : 30));
                        for (size_t k = 0; points && k < changes.size(); ++k)
                            if (changes[k] >= pos && changes[k] < pos + b)
                                for (size_t i = 0; i < c.to.size(); ++i)
                                    point(c.to[i].parameter, int32(changes[k] - pos),
                                          k % 2 == 0 ? c.to[i].normalised : back[i]);
                        const float* ip[2] = {tone[0].data() + pos, tone[1].data() + pos};
                        float* op[2] = {out[0].data() + pos, out[1].data() + pos};
                        EXPECT_EQ(processPaced(*effect, ip, op, block, turned), kResultOk);
                    }
                    return out;
                };
                const Channels oldLanes = playLanes(false, false);
                const Channels newLanes = playLanes(true, false);
                const Channels out = playLanes(false, true);
                const std::string what = std::string(c.what) + ", blocks of " + std::to_string(block) +
                                         (turned ? ", main thread turned" : ", no main-thread turn");
                SCOPED_TRACE(what);
                const double over = peakDb(out, start, out[0].size() / b * b) - louderAlone;
                double latest = 0.0;
                int distinct = 0;
                for (size_t k = 0; k < changes.size(); ++k) {
                    const Channels& target = k % 2 == 0 ? newLanes : oldLanes;
                    const Channels& other = k % 2 == 0 ? oldLanes : newLanes;
                    const size_t end = k + 1 < changes.size() ? changes[k + 1] : out[0].size() / b * b;
                    // The first window from which the level stays nearer the target's.
                    size_t heardAt = end;
                    for (size_t w = changes[k]; w + window <= end; w += window) {
                        const double l = levelDb(out, w, w + window), t = levelDb(target, w, w + window),
                                     u = levelDb(other, w, w + window);
                        // Windows where the two settings play alike (or near silence) tell nothing.
                        if (std::fabs(t - u) < 0.5 || std::max(t, u) < -60.0)
                            continue;
                        ++distinct;
                        if (std::fabs(l - t) < std::fabs(l - u))
                            heardAt = std::min(heardAt, w);
                        else
                            heardAt = end;
                    }
                    latest = std::max(latest, double(heardAt - changes[k]) * 1000.0 / kRate);
                }
                std::printf("%-70s heard after %3.0f ms at the latest, over the louder alone %+6.2f dB\n",
                            what.c_str(), latest, over);
                EXPECT_GT(distinct, 20) << "the two settings play the lanes alike";
                EXPECT_LE(latest, kHeardMs);
                EXPECT_LE(over, 0.5);
            }
        }
    }
}

// Mode set by the host's automation with the Residue switch on, while a gated tone plays and the
// band count rests: the residue's gain (+9 dB in M3, +6 dB in M3+, 0 dB otherwise) follows each
// point with the detectors, with the main thread turned between blocks and with none (an offline
// render's process thread alone), at blocks of 64, 512 and 1024 frames, over four points (the new
// value, back, the new value, back) from a fresh instance. Nothing is louder than the louder of the
// two settings played alone by more than 0.5 dB, and from 60 ms and a crossfade after each point
// on, the level is that of the setting it set played alone (the residue's gain lagged a point until
// the main thread's next turn, and stayed at the old setting's in a host that never turned it).
TEST_F(TransitionSound, AModePointWithTheResidueOnBringsTheResidueGainAlong)
{
    // A 200 Hz tone at -12 dBFS, gated: an attack every 40 ms, which the residue carries.
    const Channels tone = gatedSine(kRate, 1.4);
    const size_t window = size_t(0.005 * kRate);
    struct CModeCase {
        int from;
        int to;
    };
    const CModeCase cases[] = {{0, 2}, {0, 3}, {2, 1}, {3, 2}};
    const char* const names[] = {"M1", "FX1", "M3", "M3+"};
    constexpr double kHeardMs = 60.0 + 15.0;
    for (const int32 blockFrames : {64, 512, 1024}) {
        block = blockFrames;
        const size_t b = size_t(block);
        const size_t start = size_t(0.3 * kRate) / b * b;
        const size_t end = tone[0].size() / b * b;
        // The points, off the block boundaries: the new value 100 ms in, then back and forth.
        std::vector<size_t> points;
        for (size_t at = start + size_t(0.1 * kRate) + 37; at + size_t(0.15 * kRate) < end; at += size_t(0.25 * kRate))
            points.push_back(at);
        for (const CModeCase& c : cases) {
            // The tone through a fresh instance with the Residue switch on and Mode at `from`, set
            // before the first block; the host's Mode points at `points`, alternately `to` and `from`.
            auto playPoints = [&](int from, int to, const std::vector<size_t>& at, bool turned) {
                auto effect = fresh(kRate);
                apply(*effect, {"Residu", 1.0, nullptr});
                apply(*effect, {"Mode", mode(from), nullptr});
                ParamID modeId = 0;
                for (const auto& p : effect->getParameters())
                    if (p.title == "Mode")
                        modeId = p.id;
                Channels out(2, std::vector<float>(tone[0].size(), 0.0f));
                for (size_t pos = 0; pos + b <= tone[0].size(); pos += b) {
                    for (size_t k = 0; k < at.size(); ++k)
                        if (at[k] >= pos && at[k] < pos + b)
                            effect->queueChange(modeId, int32(at[k] - pos), mode(k % 2 == 0 ? to : from));
                    const float* ip[2] = {tone[0].data() + pos, tone[1].data() + pos};
                    float* op[2] = {out[0].data() + pos, out[1].data() + pos};
                    EXPECT_EQ(processPaced(*effect, ip, op, block, turned), kResultOk);
                }
                return out;
            };
            const Channels oldAlone = playPoints(c.from, c.from, {}, true);
            const Channels newAlone = playPoints(c.to, c.to, {}, true);
            const double louderAlone = std::max(peakDb(oldAlone, start, end), peakDb(newAlone, start, end));
            for (const bool turned : {true, false}) {
                const std::string what = std::string("Residue on, Mode ") + names[c.from] + " -> " + names[c.to] +
                                         ", blocks of " + std::to_string(block) +
                                         (turned ? ", main thread turned" : ", no main-thread turn");
                SCOPED_TRACE(what);
                const Channels out = playPoints(c.from, c.to, points, turned);
                const double over = peakDb(out, start, end) - louderAlone;
                // From 60 ms and a crossfade after each point to the next: the level of each 5 ms
                // window that sounds, and of the whole span, against the setting set played alone.
                double offWindow = 0.0, offSpan = 0.0;
                for (size_t k = 0; k < points.size(); ++k) {
                    const Channels& target = k % 2 == 0 ? newAlone : oldAlone;
                    const size_t from = points[k] + size_t(kHeardMs * kRate / 1000.0);
                    const size_t to = k + 1 < points.size() ? points[k + 1] : end;
                    for (size_t w = from; w + window <= to; w += window) {
                        const double t = levelDb(target, w, w + window);
                        if (t > -60.0)
                            offWindow = std::max(offWindow, std::fabs(levelDb(out, w, w + window) - t));
                    }
                    offSpan = std::max(offSpan, std::fabs(levelDb(out, from, to) - levelDb(target, from, to)));
                }
                std::printf("%-66s over the louder alone %+6.2f dB, off the setting set %5.2f dB (span %5.2f)\n",
                            what.c_str(), over, offWindow, offSpan);
                EXPECT_LE(over, 0.5);
                EXPECT_LE(offSpan, 0.5);
                EXPECT_LE(offWindow, 1.0);
            }
        }
    }
}

// Each setting changed in the same block as the band count (10 -> 3), 5 ms before a recorded
// kick and on a steady tone, at blocks of 64, 512 and 1024 frames, by a state that brings both
// or by the host's points (handed to the controller too): after the new layout's settle and
// crossfade the output is the new settings' own (an FX amount changed with the count was heard
// late or not at all, or added to the old layout's), and until then it stays within 1 dB of the
// louder of the old and the new settings played alone. A state's settings move with its layout;
// the host's points are heard as points a block later are, at once in the old layout too, whose
// count played with the new settings is then a setting alone as well.
TEST_F(TransitionSound, SettingsChangedWithTheBandCountAreHeardAsSet)
{
    std::vector<float> kick;
    double kickRate = 0.0;
    struct CSignalCase {
        const char* what;
        Channels samples;
        double rate;
        size_t changeAt; // rounded down to the block
    };
    std::vector<CSignalCase> signals;
    signals.push_back({"200 Hz tone", sine(kRate, 1.5), kRate, size_t(0.75 * kRate)});
    if (loadHit(kick, kickRate, kKickFile)) {
        const size_t spacing = size_t(kickRate / 2.0);
        // A kick 5 ms after the change.
        signals.push_back({"recorded kick", hitTrain(kick, 7 * spacing / 2, spacing, spacing), kickRate,
                           2 * spacing - size_t(0.005 * kickRate)});
    }
    const CChange fewerBands{"Bands", bands(3), nullptr};
    struct CSettingCase {
        const char* what;
        std::vector<CChange> with;
    };
    const CSettingCase cases[] = {
        {"FX 50 -> 0 %", {{"FXLo", 0.0, nullptr}, {"FXHi", 0.0, nullptr}}},
        {"FX 50 -> 100 %", {{"FXLo", 1.0, nullptr}, {"FXHi", 1.0, nullptr}}},
        {"Trim +12 dB", {{"Trim", 0.5, nullptr}}},
        {"Trim -12 dB", {{"Trim", 12.0 / 72.0, nullptr}}},
        {"Snap time 20 ms", {{"SnapTim", 0.0, nullptr}}},
        {"Body time 200 ms", {{"BodyTim", 1.0, nullptr}}},
        {"Mode M3+", {{"Mode", mode(3), nullptr}}},
        {"Output gain +6 dB", {{"OutGain", 0.5 + 6.0 / 96.0, nullptr}}},
        {"Residue on", {{"Residu", 1.0, nullptr}}},
    };
    for (const int32 blockFrames : {64, 512, 1024}) {
        block = blockFrames;
        for (const CSignalCase& s : signals) {
            const size_t changeAt = s.changeAt / size_t(block) * size_t(block);
            const size_t settled = size_t(0.45 * s.rate);
            const Channels oldOut = play(s.samples, s.rate, {}, {}, SIZE_MAX);
            for (const CSettingCase& c : cases) {
                std::vector<CChange> change = c.with;
                change.push_back(fewerBands);
                const Channels newOut = play(s.samples, s.rate, change, {}, SIZE_MAX);
                const Channels oldCountNewSettings = play(s.samples, s.rate, c.with, {}, SIZE_MAX);
                std::vector<uint8_t> state;
                {
                    auto effect = fresh(s.rate);
                    for (const CChange& ch : change)
                        apply(*effect, ch);
                    effect->getLatencySamples();
                    EXPECT_EQ(effect->getState(state), kResultOk);
                }
                for (const bool byState : {true, false}) {
                    const std::string what = std::string(s.what) + ", bands 10 -> 3 with " + c.what +
                                             (byState ? " (state)" : " (points)") + ", blocks of " +
                                             std::to_string(block);
                    SCOPED_TRACE(what);
                    const std::vector<CChange> stateChange = {{nullptr, 0, nullptr, &state}};
                    const Channels out = play(s.samples, s.rate, {}, byState ? stateChange : change, changeAt);
                    const CAgainstStatic r = againstStatic(out, oldOut, newOut, changeAt, settled, s.rate,
                                                           byState ? nullptr : &oldCountNewSettings);
                    std::printf("%-74s over the louder %+6.2f dB, off the new %5.2f dB, peak %7.3f (alone %7.3f)\n",
                                what.c_str(), r.overLouder, r.offNew, std::pow(10.0, r.peak / 20.0),
                                std::pow(10.0, r.louderPeak / 20.0));
                    EXPECT_LE(r.overLouder, 1.0);
                    EXPECT_LE(r.offNew, 1.0);
                }
            }
        }
    }
    if (kick.empty())
        GTEST_SKIP() << "the tone passed; no recorded drum kit for the kick: install hydrogen-data (scripts/deps.sh)";
}

// A session with a Bands lane exported again is the same render, sample for sample, as a
// command-line exporter renders it (CExportHost: real-time blocks while its transport stands, the
// saved state, then offline blocks with no main-thread call), one instance or eight in series,
// each with the lane. Made four times in one process: with the plug-in's thread free, with it
// held for the whole export (what the state and the lane ask for is then made at other blocks,
// by the blocks, where the free thread made it between the real-time ones), free again (after
// some twenty instances were made and gone), and with the exporter preparing for 37 blocks more
// (its threads time its preparation, and a loaded machine lengthens it). The anti-denormal noise
// every instance adds to its input and its muted channels carry took its seed from a counter of
// the process and went on from where each owner was made: the second export differed by up to
// 1e-8 everywhere, the held one as well, and so, now and then, did an export by another run of the
// host whose thread made a layout at another block. Keyed then by the host block's number, it
// changed with the number of silent blocks before the render: the longer preparation differed
// from the first sample on, in 55,000 to 72,000 samples by up to 6e-8 at one instance and in
// 130,000 by up to 5e-4 at eight (as Ardour's exports under load did now and then).
TEST_F(TransitionSound, ABandsLaneExportedAgainIsTheSameRender)
{
    struct CCase {
        const char* name;
        double rate;
        int instances;
        int fromBands;
        int toBands;
    };
    const CCase cases[] = {
        {"48 kHz, one instance, 3 to 30 bands", 48000, 1, 3, 30},
        {"96 kHz, one instance, 30 to 3 bands", 96000, 1, 30, 3},
        {"44.1 kHz, eight instances in series, 3 to 30 bands", 44100, 8, 3, 30},
    };
    constexpr size_t kNoiseHead = 48000;
    constexpr int64_t kStep = 216960;
    // The exporter's blocks.
    constexpr int32 kExportBlock = 1024;
    const auto norm = bandsNorm;
    ASSERT_NE(preparationHold, nullptr) << "the module's preparation hooks did not attach";
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The state the session saved: the count before the lane's step.
        const std::vector<uint8_t> state = stateWithBands(c.rate, c.fromBands);
        // The drums after a second of noise at -100 dBFS.
        Channels input = zel::CDrumSignal::make(c.rate, 4.6);
        zel::test::prependNoiseHead(input, kNoiseHead);
        auto exportOnce = [&](bool held, int preparingBlocks, Channels& output) {
            std::vector<std::unique_ptr<zel::CHostApplication>> hosts;
            std::vector<std::unique_ptr<zel::CVstEffect>> effects;
            std::vector<zel::CHostApplication*> hostList;
            std::vector<zel::CVstEffect*> effectList;
            for (int i = 0; i < c.instances; ++i) {
                hosts.push_back(std::make_unique<zel::CHostApplication>());
                effects.push_back(std::make_unique<zel::CVstEffect>());
                std::string error;
                EXPECT_TRUE(effects.back()->create(*bundle, bundle->findAudioEffect()->cid, *hosts.back(), error)) << error;
                EXPECT_EQ(effects.back()->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
                hostList.push_back(hosts.back().get());
                effectList.push_back(effects.back().get());
            }
            const zel::CExportHost::CLane lane{uint32(idOf(*effectList[0], "Bands")), [&](int64_t at) {
                                                   return norm(at < kStep ? c.fromBands : c.toBands);
                                               }};
            output.assign(2, std::vector<float>(input[0].size()));
            zel::CExportHost::CResult result;
            std::string error;
            if (held)
                preparationHold(true);
            const bool rendered = zel::CExportHost::render(effectList, hostList, state, c.rate, kExportBlock, input,
                                                           output, result, error, &lane, preparingBlocks);
            if (held)
                preparationHold(false);
            EXPECT_TRUE(rendered) << error;
            return rendered;
        };
        struct CAgain {
            bool held;
            int preparingBlocks;
        };
        constexpr int kPreparing = zel::CExportHost::kPreparingBlocks;
        Channels first;
        ASSERT_TRUE(exportOnce(false, kPreparing, first));
        for (const CAgain& a : {CAgain{true, kPreparing}, CAgain{false, kPreparing}, CAgain{false, kPreparing + 37}}) {
            const bool held = a.held;
            Channels again;
            ASSERT_TRUE(exportOnce(held, a.preparingBlocks, again));
            const auto [differing, from, largest] = differenceOf(again, first);
            EXPECT_EQ(differing, 0u) << "exported again with the plug-in's thread " << (held ? "held" : "free")
                                     << " and " << a.preparingBlocks << " preparing blocks: " << differing << " samples differ from " << double(from) / c.rate
                                     << " s on, by up to " << largest;
        }
    }
}

// Ardour exports a Bands lane sample for sample: each block carries the lane's value at its
// first frame and at its end, and every breakpoint inside it at its own frame. Now and then it cuts
// its blocks 16 frames away from where it cuts them otherwise; the points still fall on the same
// frames of the sound. A new band layout that began at the first block edge after the step moved
// with the cut, and so did the whole render after it. Rendered here offline with the first block
// cut short by 16 frames and in blocks of 64 and 512 (the host announcing 1024 each time), the
// render is the one of 1024-frame blocks to the bit.
TEST_F(TransitionSound, ABandsStepExportedInBlocksCutElsewhereIsTheSameRender)
{
    struct CCase {
        const char* name;
        double rate;
        int fromBands;
        int toBands;
    };
    const CCase cases[] = {
        {"48 kHz, 3 to 30 bands", 48000, 3, 30},
        {"96 kHz, 30 to 3 bands", 96000, 30, 3},
    };
    constexpr int32 kMaxBlock = 1024;
    // The lane's breakpoints, in frames of the sound: the step's ramp of 50 frames, as Ardour
    // draws it, lying inside a 1024-frame block.
    constexpr int64_t kRampStart = 63000, kRampEnd = 63050;
    const auto norm = bandsNorm;
    struct CCut {
        const char* name;
        int32 first;
        int32 rest;
    };
    const CCut cuts[] = {{"1024-frame blocks", kMaxBlock, kMaxBlock},
                         {"the first block 16 frames short", kMaxBlock - 16, kMaxBlock},
                         {"64-frame blocks", 64, 64},
                         {"512-frame blocks", 512, 512}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lane = [&](int64_t at) {
            const double from = norm(c.fromBands), to = norm(c.toBands);
            if (at <= kRampStart)
                return from;
            if (at >= kRampEnd)
                return to;
            return from + (to - from) * double(at - kRampStart) / double(kRampEnd - kRampStart);
        };
        const std::vector<uint8_t> state = stateWithBands(c.rate, c.fromBands);
        const Channels input = zel::CDrumSignal::make(c.rate, 2.0);
        const int64_t frames = int64_t(input[0].size());
        auto render = [&](const CCut& cut, Channels& output) {
            zel::CVstEffect effect;
            std::string error;
            ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
            ASSERT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
            ASSERT_TRUE(effect.start(c.rate, kMaxBlock, false, false, error)) << error;
            ASSERT_EQ(effect.setState(state), kResultOk);
            effect.setBlockMode(kOffline);
            const ParamID bands = idOf(effect, "Bands");
            output.assign(2, std::vector<float>(size_t(frames)));
            for (int64_t at = 0; at < frames;) {
                const int32 n = int32(std::min<int64_t>(at == 0 ? cut.first : cut.rest, frames - at));
                effect.queueChange(bands, 0, lane(at));
                for (int64_t point : {kRampStart, kRampEnd})
                    if (point > at && point < at + n)
                        effect.queueChange(bands, int32(point - at), lane(point));
                effect.queueChange(bands, n, lane(at + n));
                const float* in[2] = {input[0].data() + at, input[1].data() + at};
                float* out[2] = {output[0].data() + at, output[1].data() + at};
                ASSERT_EQ(effect.process(in, 2, out, 2, n), kResultOk);
                at += n;
            }
        };
        Channels first;
        ASSERT_NO_FATAL_FAILURE(render(cuts[0], first));
        for (size_t k = 1; k < std::size(cuts); ++k) {
            Channels again;
            ASSERT_NO_FATAL_FAILURE(render(cuts[k], again));
            const auto [differing, from, largest] = differenceOf(again, first);
            EXPECT_EQ(differing, 0u) << "rendered in " << cuts[k].name << ": " << differing
                                     << " samples differ from frame " << from << " (the step's ramp ends at "
                                     << kRampEnd << ") on, by up to " << largest;
        }
    }
}

// A Bands lane that steps up and comes back to the playing count before the new layout came
// (the block after the step, or the same block): the old layout plays on with its own count's
// frequencies, bandwidth and gain, and the render is the old count's static render to the bit,
// offline and in real time. (Offline, a layout let go at the count it plays took the settings
// there, the new count's frequencies when it came back in the next block: 125 ms off the static
// render by up to 0.41; only in real time did it wait for its own count's.)
TEST_F(TransitionSound, ABandsLaneBackAtThePlayingCountBeforeTheNewLayoutCameKeepsTheOldLayoutsSettings)
{
    const std::vector<uint8_t> state = stateWithBands(kRate, 10);
    const Channels input = zel::CDrumSignal::make(kRate, 2.0);
    // The step, inside a block of 1024 frames, and the frames after it where the lane comes back.
    constexpr int64_t kUp = 48350;
    for (const bool offline : {true, false}) {
        const Channels alone =
            playBandsPoints(state, input, offline, Tell::no, [](int64_t) { return std::vector<CPoint>{}; });
        for (const int64_t back : {int64_t(300), int64_t(1124)}) {
            const std::string what = std::string(offline ? "offline" : "in real time") + ", back " +
                                     std::to_string(back) + " frames after the step";
            SCOPED_TRACE(what);
            const Channels lane = playBandsPoints(state, input, offline, Tell::no, [&](int64_t at) {
                std::vector<CPoint> points;
                for (const auto& [frame, count] : {std::pair{kUp, 30}, std::pair{kUp + back, 10}})
                    if (frame >= at && frame < at + 1024)
                        points.push_back({int32(frame - at), bandsNorm(count)});
                return points;
            });
            const auto [differing, from, largest] = differenceOf(lane, alone);
            EXPECT_EQ(differing, 0u) << differing << " samples differ from the 10 bands' render from "
                                     << double(from) / kRate << " s on, by up to " << largest;
        }
    }
}

// Ardour plays a lane through each block's parameter points and tells the controller every value
// as well (setParamNormalized), as it draws it: before the block that brings it or after it. A
// Bands step as Ardour draws it is two points in one block, the old count and 50 frames later the
// new one. Offline, told before the block, the told values' frequencies reached the blocks ahead
// of the points, and the old layout, back at its count at the first point, played the new
// count's frequencies: neither setting for some 50 ms, 0.8 dB over both, samples up to full scale
// off the nearer render (10 to 30 bands); one point told moved the new layout a block's part
// earlier, and in real time a block. A told value now takes the road of the points: the render
// is the one of the points alone to the bit, offline and in real time, with one point or two, told
// before the block or after it, up and down.
TEST_F(TransitionSound, ABandsStepToldToTheControllerAsWellPlaysAsItsPointsAlone)
{
    struct CCase {
        int fromBands;
        int toBands;
    };
    const CCase cases[] = {{10, 30}, {3, 30}, {10, 20}, {30, 10}};
    const Channels input = zel::CDrumSignal::make(kRate, 2.0);
    // The new count's point, 222 frames into a block of 1024 frames.
    constexpr int64_t kStep = 48350;
    for (const CCase& c : cases) {
        const std::vector<uint8_t> state = stateWithBands(kRate, c.fromBands);
        for (const bool offline : {true, false})
            for (const int pointCount : {2, 1}) {
                auto pointsAt = [&](int64_t at) {
                    std::vector<CPoint> points;
                    if (kStep >= at && kStep < at + 1024) {
                        if (pointCount == 2)
                            points.push_back({int32(kStep - 50 - at), bandsNorm(c.fromBands)});
                        points.push_back({int32(kStep - at), bandsNorm(c.toBands)});
                    }
                    return points;
                };
                const Channels alone = playBandsPoints(state, input, offline, Tell::no, pointsAt);
                for (const Tell tell : {Tell::before, Tell::after}) {
                    const std::string what = std::to_string(c.fromBands) + " to " + std::to_string(c.toBands) +
                                             " bands, " + (offline ? "offline" : "in real time") + ", " +
                                             std::to_string(pointCount) + " point(s) told " +
                                             (tell == Tell::before ? "before" : "after") + " the block";
                    SCOPED_TRACE(what);
                    const Channels told = playBandsPoints(state, input, offline, tell, pointsAt);
                    const auto [differing, from, largest] = differenceOf(told, alone);
                    EXPECT_EQ(differing, 0u) << differing << " samples differ from the points' render from "
                                             << double(from) / kRate << " s on, by up to " << largest;
                }
            }
    }
}

// An offline render of drums that start inside a block, fall silent long enough for the
// plug-in to rest, and start again, with points in the silence (a Mode switch, the Residue switch
// and a Bands step, whose fades and new layout end there): rendered again with the blocks cut
// elsewhere (the first block 16 or 272 frames short, as Ardour cuts its export's now and then, or
// in blocks of 64, 512 and 1000 frames, the host announcing 1024 each time), it is the same
// render to the bit, at 48 and 96 kHz. (The noise that keeps the filters out of denormal numbers
// started afresh at the edge of the block the sound began in, and the plug-in came to rest and
// woke at block edges: the renders differed from the first sound or the first rest on, in some
// thousands of samples, by up to 6e-6.)
TEST_F(TransitionSound, AnOfflineRenderAroundSilencesIsTheSameWhereverTheHostCutsItsBlocks)
{
    struct CCase {
        const char* name;
        double rate;
        int bands;
        size_t lead; // frames of silence before the drums
    };
    const CCase cases[] = {
        {"48 kHz, 10 bands, drums 300 frames in", 48000, 10, 300},
        {"96 kHz, 20 bands, drums 12,345 frames in", 96000, 20, 12345},
    };
    struct CCut {
        const char* name;
        int32 first;
        int32 rest;
    };
    const CCut cuts[] = {{"1024-frame blocks", 1024, 1024}, {"the first block 16 frames short", 1008, 1024},
                         {"the first block 272 frames short", 752, 1024}, {"64-frame blocks", 64, 64},
                         {"512-frame blocks", 512, 512}, {"1000-frame blocks", 1000, 1000}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> state = stateWithBands(c.rate, c.bands);
        const Channels drums = zel::CDrumSignal::make(c.rate, 1.5);
        const size_t silence = size_t(c.rate) + 77;
        Channels input(2);
        for (size_t ch = 0; ch < 2; ++ch) {
            input[ch].assign(c.lead, 0.0f);
            for (int twice = 0; twice < 2; ++twice) {
                input[ch].insert(input[ch].end(), drums[ch].begin(), drums[ch].end());
                if (twice == 0)
                    input[ch].insert(input[ch].end(), silence, 0.0f);
            }
        }
        // The points, 50 to 250 ms into the silence.
        const int64_t silent = int64_t(c.lead + drums[0].size());
        const struct {
            int64_t frame;
            const char* title;
            double value;
        } points[] = {{silent + int64_t(0.05 * c.rate), "Mode", mode(2)},
                      {silent + int64_t(0.1 * c.rate) + 3, "Residu", 1.0},
                      {silent + int64_t(0.25 * c.rate) + 5, "Bands", bandsNorm(c.bands + 3)}};
        const int64_t frames = int64_t(input[0].size());
        auto render = [&](const CCut& cut, Channels& output) {
            zel::CVstEffect effect;
            std::string error;
            ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
            ASSERT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
            ASSERT_TRUE(effect.start(c.rate, 1024, false, false, error)) << error;
            ASSERT_EQ(effect.setState(state), kResultOk);
            effect.setBlockMode(kOffline);
            output.assign(2, std::vector<float>(size_t(frames)));
            for (int64_t at = 0; at < frames;) {
                const int32 n = int32(std::min<int64_t>(at == 0 ? cut.first : cut.rest, frames - at));
                for (const auto& p : points)
                    if (p.frame >= at && p.frame < at + n)
                        effect.queueChange(idOf(effect, p.title), int32(p.frame - at), p.value);
                const float* in[2] = {input[0].data() + at, input[1].data() + at};
                float* out[2] = {output[0].data() + at, output[1].data() + at};
                ASSERT_EQ(effect.process(in, 2, out, 2, n), kResultOk);
                at += n;
            }
        };
        Channels first;
        ASSERT_NO_FATAL_FAILURE(render(cuts[0], first));
        for (size_t k = 1; k < std::size(cuts); ++k) {
            Channels again;
            ASSERT_NO_FATAL_FAILURE(render(cuts[k], again));
            const auto [differing, from, largest] = differenceOf(again, first);
            EXPECT_EQ(differing, 0u) << "rendered in " << cuts[k].name << ": " << differing << " samples differ from "
                                     << double(from) / c.rate << " s on, by up to " << largest;
        }
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void zelTestHostAttachPreparation(uint64_t (*passes)(),
                                                                                 bool (*work)(),
                                                                                 void (*hold)(bool))
{
    preparationPasses = passes;
    preparationWork = work;
    preparationHold = hold;
}

