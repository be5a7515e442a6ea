// What a change made while playing sounds like: a mode switched with a factor is heard with the
// new section, and in the block of a band count's point as a block later; a layout takes the
// changes made while a newer one was asked for, and a factor or linear-phase change is crossed
// over without a click.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Processes/CModOutput.h"
#include "support/CRecordedSignals.h"
#include "support/CProcessTestKit.h"

#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

// A kick every half second: a 55 Hz body falling from 110 Hz with a click on top.
constexpr int64_t kKickPeriod = 24000;

double kickSample(int64_t t)
{
    const int64_t at = t % kKickPeriod - kKickPeriod / 2;
    if (at < 0)
        return 0.0;
    const double s = double(at) / 48000.0;
    const double phase = 2.0 * M_PI * (55.0 * s + 55.0 * (1.0 - std::exp(-s * 30.0)) / 30.0);
    return 0.8 * std::exp(-s * 12.0) * std::sin(phase) + 0.2 * std::exp(-s * 600.0) * std::sin(2.0 * M_PI * 2500.0 * s);
}

// Plays the kicks through w in blocks of `frames` up to the end of the first 30 ms of the kick at
// kickAt, and answers those 30 ms' peak in dB; change(offset) makes a change in the block that
// holds frame switchAt, at that frame, and later(offset) one at frame laterAt (none when negative).
double kickPeakDb(CTestAudioWrapper& w, int32_t frames, int64_t switchAt, int64_t kickAt,
                  const std::function<void(uint32_t)>& change, int64_t laterAt = -1,
                  const std::function<void(uint32_t)>& later = {})
{
    CHostBuffers in(2, frames, false, false);
    CHostBuffers out(2, frames, false, false);
    double peak = 0.0;
    for (int64_t start = 0; start < kickAt + 1440; start += frames) {
        if (switchAt >= start && switchAt < start + frames)
            change(uint32_t(switchAt - start));
        if (laterAt >= start && laterAt < start + frames)
            later(uint32_t(laterAt - start));
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                in.set(ch, i, kickSample(start + i));
        w.process(in.data(), out.data(), frames);
        w.deliverHostValues();
        for (int32_t i = 0; i < frames; ++i)
            if (start + i >= kickAt && start + i < kickAt + 1440)
                peak = std::max(peak, std::fabs(out.get(0, i)));
    }
    return 20.0 * std::log10(peak);
}

// A Mode switch 5 ms before a kick cuts the hit. The host's Mode point in the very block of its
// Bands point is no part of a program's or a state's change: it is heard as a point a block after
// the count's is, at once in the layout that plays on beside the new one (which kept M1 until the
// new layout was heard, so that the hit sounded as before the switch); and the next kick, after
// the new layout has crossed over, sounds as both settings made from the start.
TEST_F(AudioWrapperTest, AModeSwitchInTheBlockOfABandCountChangeIsHeardAsOneABlockLater)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    const int64_t firstKick = 4 * kPeriod + kPeriod / 2;
    const int64_t switchBefore = firstKick - 240; // 5 ms before it
    // The peak over the first 30 ms of the kick at kickAt, after a switch at frame switchAt: the
    // mode goes M1 -> M3+ unless modeNorm is negative, the count 10 -> 3 when bandNorm is not, at
    // the same frame or `bandsEarlier` frames before.
    auto hit = [&](double modeNorm, double bandNorm, int64_t switchAt, int64_t kickAt, int64_t bandsEarlier = 0) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        configure(*w, 2, 2, 48000.0, false, false);
        return kickPeakDb(*w, kFrames, switchAt - bandsEarlier, kickAt, [&](uint32_t offset) {
            if (modeNorm >= 0.0 && bandsEarlier == 0)
                w->getHostEvents().add(paramEvent(offset, kMode, modeNorm));
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(offset, kBands, bandNorm));
        }, bandsEarlier > 0 ? switchAt : -1, [&](uint32_t offset) {
            w->getHostEvents().add(paramEvent(offset, kMode, modeNorm));
        });
    };
    const double plain = hit(-1.0, -1.0, switchBefore, firstKick);
    const double modeAlone = hit(0.6, -1.0, switchBefore, firstKick);
    const double withBands = hit(0.6, 0.0, switchBefore, firstKick);
    const double bandsABlockEarlier = hit(0.6, 0.0, switchBefore, firstKick, kFrames);
    const double nextWithBands = hit(0.6, 0.0, switchBefore, firstKick + kPeriod);
    const double bothFromTheStart = hit(0.6, 0.0, 0, firstKick + kPeriod);
    EXPECT_LT(modeAlone, plain - 2.0) << "the switch to M3+ cuts the hit";
    EXPECT_LT(bandsABlockEarlier, plain - 2.0) << "a block after the count's point, the switch cuts the hit";
    EXPECT_NEAR(withBands, bandsABlockEarlier, 1.0)
        << "in the block of the count's point (M3+ alone: " << modeAlone << " dB, no switch: " << plain << " dB)";
    EXPECT_NEAR(nextWithBands, bothFromTheStart, 1.0) << "the next kick, after the new layout took over";
}

// The same for a factor change: a Mode switch 5 ms before a kick, made with a new oversampling
// factor, leaves the old section playing with every setting it had until the new section is
// heard, so the hit sounds as before the switch (not the old factor with the new mode, which
// neither setting makes), and the next kick, after the new section has crossed over, sounds as
// both settings made from the start.
TEST_F(AudioWrapperTest, AModeSwitchWithAFactorChangeIsHeardWithTheNewSection)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    const int64_t firstKick = 4 * kPeriod + kPeriod / 2;
    const int64_t switchBefore = firstKick - 240;
    // The peak over the first 30 ms of the kick at kickAt, played at factor `from`, after a switch
    // in the block that holds frame switchAt: the mode goes M1 -> M3+ unless modeNorm is negative,
    // the factor to `to`.
    auto hit = [&](double from, double to, double modeNorm, int64_t switchAt, int64_t kickAt) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        setSetting(*w, kOversampling, from);
        configure(*w, 2, 2, 48000.0, false, false);
        return kickPeakDb(*w, kFrames, switchAt, kickAt, [&](uint32_t offset) {
            if (modeNorm >= 0.0)
                w->getHostEvents().add(paramEvent(offset, kMode, modeNorm));
            setSetting(*w, kOversampling, to);
        });
    };
    const struct {
        const char* what;
        double from;
        double to;
    } cases[] = {{"1X to 8X", 1, 4}, {"8X to 1X", 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double plain = hit(c.from, c.from, -1.0, switchBefore, firstKick);
        const double modeAlone = hit(c.from, c.from, 0.6, switchBefore, firstKick);
        const double withFactor = hit(c.from, c.to, 0.6, switchBefore, firstKick);
        const double nextWithFactor = hit(c.from, c.to, 0.6, switchBefore, firstKick + kPeriod);
        const double bothFromTheStart = hit(c.to, c.to, 0.6, 0, firstKick + kPeriod);
        EXPECT_LT(modeAlone, plain - 2.0) << "the switch to M3+ cuts the hit";
        EXPECT_NEAR(withFactor, plain, 1.0) << "with the factor changing too (M3+ alone: " << modeAlone << " dB)";
        EXPECT_NEAR(nextWithFactor, bothFromTheStart, 1.0) << "the next kick, after the new section took over";
    }
}

// A band count changed with the factor (as a program or a state brings them) is made only in the
// new section: the old one plays its own layout to the end of the crossover, with no second
// layout beside it that nobody would hear, and the new section's split has the new count.
TEST_F(AudioWrapperTest, ABandCountChangedWithTheFactorIsMadeOnlyInTheNewSection)
{
    constexpr int32_t kFrames = 64;
    const struct {
        const char* what;
        double from;
        double to;
    } cases[] = {{"8X to 1X", 4, 1}, {"1X to 4X", 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.from);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, kFrames, 0);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] { blocks.run(); };
        for (int block = 0; block < 64; ++block)
            runBlock();
        ASSERT_EQ(bandSplitOf(*w)->bands.getCount(), 10);
        setSetting(*w, kOversampling, c.to);
        w->getHostEvents().add(paramEvent(0, kBands, 17.0 / 27.0));
        for (int block = 0; block < 16 && !main->isSectionTransitionRunning(); ++block)
            runBlock();
        ASSERT_TRUE(main->isSectionTransitionRunning());
        // The new section's stack starts a block or two after its upsampler.
        for (int block = 0; block < 8 && bandSplitOf(*w) == nullptr; ++block)
            runBlock();
        ASSERT_NE(bandSplitOf(*w), nullptr);
        EXPECT_EQ(bandSplitOf(*w)->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the new section's split";
        auto retiringSplit = [&]() -> const CAudioProcessMB* {
            for (CAudioProcessBase* p : main->retiringSection)
                if (auto* stack = dynamic_cast<CAudioProcessStack*>(p); stack != nullptr && stack->runList.getCount() > 0)
                    return dynamic_cast<CAudioProcessMB*>(childProcess(stack->runList[0], "modProcBands"));
            return nullptr;
        };
        ASSERT_NE(retiringSplit(), nullptr);
        int blocksChecked = 0;
        for (; blocksChecked < 4096 && main->isSectionTransitionRunning(); ++blocksChecked) {
            const CAudioProcessMB* old = retiringSplit();
            ASSERT_NE(old, nullptr);
            ASSERT_EQ(old->bands.getCount(), 10) << "block " << blocksChecked;
            ASSERT_FALSE(old->isTransitionRunning()) << "block " << blocksChecked;
            ASSERT_EQ(old->askedCount, 0) << "block " << blocksChecked;
            runBlock();
        }
        EXPECT_GT(blocksChecked, 100);
        EXPECT_FALSE(main->isSectionTransitionRunning());
        EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), 20);
    }
}

// The new layout of a count change, while it settles unheard, keeps no setting from a layout for
// a newer count being made, which will replace it unheard: it takes no change meanwhile. When the
// count comes back to its own before that layout was made, it is the one heard after all, with
// every change made meanwhile: here a Mode switch that came with the newer count.
TEST_F(AudioWrapperTest, AnUnheardLayoutTakesTheChangesMadeWhileANewerOneWasAskedFor)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    constexpr int64_t kKick = 4 * kPeriod + kPeriod / 2;
    struct CEvent {
        int64_t at;
        uint32_t id;
        double norm;
    };
    // The peak over the first 30 ms of the kick; the main thread turns after every block but the
    // one that starts at `noTurnAt`.
    auto hit = [&](const std::vector<CEvent>& events, int64_t noTurnAt) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        const CAudioProcessMB* split = nullptr;
        double peak = 0.0;
        for (int64_t start = 0; start < kKick + 1440; start += kFrames) {
            for (const CEvent& e : events)
                if (e.at >= start && e.at < start + kFrames)
                    w->getHostEvents().add(paramEvent(uint32_t(e.at - start), e.id, e.norm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, kickSample(start + i));
            w->process(in.data(), out.data(), kFrames);
            if (start == noTurnAt) {
                // The newer count is asked, and the unheard layout is the one taken in before.
                split = bandSplitOf(*w);
                EXPECT_NE(split, nullptr);
                if (split != nullptr) {
                    EXPECT_TRUE(split->isTransitionRunning());
                    EXPECT_EQ(split->bands.getCount(), 3);
                    EXPECT_NE(split->askedCount, 0);
                    EXPECT_NE(split->askedCount, 3);
                }
            } else {
                w->deliverHostValues();
            }
            for (int32_t i = 0; i < kFrames; ++i)
                if (start + i >= kKick && start + i < kKick + 1440)
                    peak = std::max(peak, std::fabs(out.get(0, i)));
        }
        return 20.0 * std::log10(peak);
    };
    // 10 to 3 bands 250 ms before the kick; 2048 frames later, the new layout unheard, a count
    // of 30, whose frequencies the main thread computes after that block; in the block that asks
    // for its layout M3+, the main thread not turning before the next block brings the count of
    // 3 back.
    const int64_t change = (kKick - 12000) / kFrames * kFrames;
    const int64_t newer = change + 4 * kFrames;
    const double throughTheWait = hit({{change, kBands, 0.0},
                                       {newer, kBands, 1.0},
                                       {newer + kFrames, kMode, 0.6},
                                       {newer + 2 * kFrames, kBands, 0.0}},
                                      newer + kFrames);
    const double modeFromTheStart = hit({{0, kBands, 0.0}, {0, kMode, 0.6}}, -1);
    const double plainFromTheStart = hit({{0, kBands, 0.0}}, -1);
    ASSERT_LT(modeFromTheStart, plainFromTheStart - 2.0) << "M3+ cuts the hit at 3 bands";
    EXPECT_NEAR(throughTheWait, modeFromTheStart, 1.0) << "M1 at 3 bands: " << plainFromTheStart << " dB";
}

// Four second-order high-pass sections at 8 kHz from the signal's start (a 200 Hz tone lies some
// 250 dB down).
std::vector<double> aboveEightKilohertz(std::vector<double> s, double rate)
{
    const double w0 = 2.0 * M_PI * 8000.0 / rate;
    const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w0)) / 2.0 / a0, b1 = -(1.0 + std::cos(w0)) / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    for (int section = 0; section < 4; ++section) {
        double s0 = 0.0, s1 = 0.0;
        for (double& v : s) {
            const double y = b0 * v + s0;
            s0 = b1 * v - a1 * y + s1;
            s1 = b0 * v - a2 * y;
            v = y;
        }
    }
    return s;
}

double levelDb(const std::vector<double>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += s[i] * s[i];
    return 10.0 * std::log10(std::max(sum / double(to - from), 1e-30));
}

// The level above 8 kHz over the loudest 50 ms from 25 ms before frame `at` to 300 ms after it.
double loudestHighAround(const std::vector<double>& s, size_t at, double rate)
{
    const std::vector<double> high = aboveEightKilohertz(s, rate);
    const size_t from = at - size_t(0.025 * rate);
    const size_t to = std::min(s.size(), at + size_t(0.3 * rate));
    const size_t burst = size_t(0.05 * rate);
    double loudest = -1e9;
    for (size_t i = from; i + burst <= to; i += burst / 10)
        loudest = std::max(loudest, levelDb(high, i, i + burst));
    return loudest;
}

// What a listener hears of a change at frame `changeAt` of a steady tone: the level above 8 kHz
// from 25 ms before it to 300 ms after (over the span and its loudest 50 ms), the largest step
// between samples and the peak after the change and in the 0.3 s before it, and the longest run
// of zeros from then on (the tone has only single ones).
struct CClickFigures {
    double highDb = 0.0;
    double loudest = 0.0;
    double step = 0.0;
    double steadyStep = 0.0;
    double peak = 0.0;
    double steadyPeak = 0.0;
    int32_t zeros = 0;
};

CClickFigures clickFigures(const std::vector<double>& out, size_t changeAt, double rate)
{
    CClickFigures f;
    const std::vector<double> high = aboveEightKilohertz(out, rate);
    f.highDb = levelDb(high, changeAt - size_t(0.025 * rate), changeAt + size_t(0.3 * rate));
    f.loudest = loudestHighAround(out, changeAt, rate);
    int32_t run = 0;
    for (size_t i = changeAt - size_t(0.3 * rate); i < out.size(); ++i) {
        const bool before = i < changeAt;
        double& step = before ? f.steadyStep : f.step;
        double& peak = before ? f.steadyPeak : f.peak;
        step = std::max(step, std::fabs(out[i] - out[i - 1]));
        peak = std::max(peak, std::fabs(out[i]));
        run = out[i] == 0.0 ? run + 1 : 0;
        f.zeros = std::max(f.zeros, run);
    }
    return f;
}

// Holds the figures to a change that does not click.
void expectNoClick(const CClickFigures& f)
{
    EXPECT_LT(f.highDb, -90.0);
    EXPECT_LT(f.loudest, -90.0);
    EXPECT_LT(f.step, 1.5 * f.steadyStep);
    EXPECT_LT(f.peak, 1.12 * f.steadyPeak);
    EXPECT_LT(f.zeros, 2);
}

void printClickFigures(const std::string& what, const CClickFigures& f, const uint32_t (&latencies)[2])
{
    std::printf("%-44s above 8 kHz %7.1f (loudest 50 ms %7.1f) dBFS, step %.4f (steady %.4f), "
                "peak %.3f (steady %.3f), zero run %d, latency %u -> %u\n",
                what.c_str(), f.highDb, f.loudest, f.step, f.steadyStep, f.peak, f.steadyPeak, f.zeros, latencies[0],
                latencies[1]);
}

// How an oversampling change reaches a playing instance: the factor from the editor or in a
// state, or the machine-wide linear-phase setting switched (the factor stays).
enum class EFactorRoad { editor, state, linearPhase };

// An instance with linear phase as given, first at factor `from` (1X .. 8X: 1 .. 4), playing
// `input` (the same on both channels) in blocks of `blockFrames` with the main loop's turn after each,
// and given factor `to` (or, on the linear-phase road, the other linear-phase setting) at frame
// `changeAt` (a block boundary) as the road brings it: channel 0.
std::vector<double> playOversamplingChange(const std::function<CTestAudioWrapperPtr()>& makeInstance,
                                           const std::vector<double>& input,
                                           double rate, double linearPhase, int from, int to, size_t changeAt,
                                           EFactorRoad road, uint32_t* latencies = nullptr, int32_t blockFrames = 512)
{
    auto setUp = [&](CAudioWrapper& w, int factor) {
        setSetting(w, kLinearPhase, linearPhase);
        setSetting(w, kOversampling, double(factor));
    };
    CTestAudioWrapperPtr w = makeInstance();
    if (w == nullptr)
        return {};
    setUp(*w, from);
    CByteArray state;
    if (road == EFactorRoad::state) {
        CTestAudioWrapperPtr other = makeInstance();
        if (other == nullptr)
            return {};
        setUp(*other, to);
        EXPECT_EQ(other->getChunk(state, false, true), nullptr);
    }
    configure(*w, 2, 2, rate, false, false);
    CHostBuffers in(2, blockFrames, false, false);
    CHostBuffers out(2, blockFrames, false, false);
    std::vector<double> played;
    for (size_t pos = 0; pos < input.size(); pos += blockFrames) {
        if (pos == changeAt) {
            if (latencies != nullptr)
                latencies[0] = w->env->latency.load();
            if (road == EFactorRoad::editor)
                setSetting(*w, kOversampling, double(to));
            else if (road == EFactorRoad::linearPhase)
                setSetting(*w, kLinearPhase, 1.0 - linearPhase);
            else
                EXPECT_EQ(w->setChunk(state.getData(), state.getSize(), false, true), nullptr);
        }
        const int32_t n = int32_t(std::min(input.size() - pos, size_t(blockFrames)));
        for (int32_t i = 0; i < n; ++i) {
            in.set(0, i, input[pos + size_t(i)]);
            in.set(1, i, input[pos + size_t(i)]);
        }
        w->process(in.data(), out.data(), n);
        for (int32_t i = 0; i < n; ++i)
            played.push_back(out.get(0, i));
        w->deliverHostValues();
    }
    if (latencies != nullptr)
        latencies[1] = w->env->latency.load();
    return played;
}

// An oversampling change while a tone plays, between every pair of factors, with linear phase off
// and on, chosen in the editor or brought by a state: the new chain settles unheard and takes over
// in a crossfade, so that nothing reaches above 8 kHz, no sample steps further than the tone itself
// does, the peak stays the tone's and the output never drops out.
TEST_F(AudioWrapperTest, AnOversamplingChangeWhilePlayingIsCrossedOverWithoutAClick)
{
    constexpr double kRate = 48000.0;
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<double> tone(size_t(1.25 * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = amplitude * std::sin(2.0 * M_PI * 200.0 * double(i) / kRate);
    const size_t changeAt = size_t(0.6 * kRate) / 512 * 512;
    const char* const names[] = {"", "1X", "2X", "4X", "8X"};
    const auto make = [this] { return makeInstance(); };
    for (const EFactorRoad road : {EFactorRoad::editor, EFactorRoad::state}) {
        for (const double linearPhase : {0.0, 1.0}) {
            for (int from = 1; from <= 4; ++from) {
                for (int to = 1; to <= 4; ++to) {
                    if (from == to)
                        continue;
                    const std::string what = std::string(names[from]) + " -> " + names[to] +
                                             (linearPhase != 0.0 ? " linear phase" : "") +
                                             (road == EFactorRoad::state ? " by state" : " by editor");
                    SCOPED_TRACE(what);
                    uint32_t latencies[2] = {};
                    const std::vector<double> out =
                        playOversamplingChange(make, tone, kRate, linearPhase, from, to, changeAt, road, latencies);
                    ASSERT_EQ(out.size(), tone.size());
                    const CClickFigures figures = clickFigures(out, changeAt, kRate);
                    printClickFigures(what, figures, latencies);
                    expectNoClick(figures);
                }
            }
        }
    }
}

// The linear-phase setting switched while a tone plays, at every factor, both ways and at blocks of
// 64, 512 and 1024 frames (the setting is the machine's: every instance hears it at once). As a
// factor change does, the section with the new filters settles unheard and takes over in a
// crossfade: nothing above 8 kHz, no step beyond the tone's own, no peak beyond it and no gap,
// though the latency changes by the filters' delay.
TEST_F(AudioWrapperTest, SwitchingLinearPhaseWhilePlayingIsCrossedOverWithoutAClick)
{
    constexpr double kRate = 48000.0;
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<double> tone(size_t(1.25 * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = amplitude * std::sin(2.0 * M_PI * 200.0 * double(i) / kRate);
    const char* const names[] = {"", "1X", "2X", "4X", "8X"};
    const auto make = [this] { return makeInstance(); };
    for (const int32_t frames : {64, 512, 1024}) {
        const size_t changeAt = size_t(0.6 * kRate) / size_t(frames) * size_t(frames);
        for (const double linearPhase : {0.0, 1.0}) {
            for (int factor = 1; factor <= 4; ++factor) {
                const std::string what = std::string(names[factor]) +
                                         (linearPhase != 0.0 ? " linear phase on -> off" : " linear phase off -> on") +
                                         ", blocks of " + std::to_string(frames);
                SCOPED_TRACE(what);
                uint32_t latencies[2] = {};
                const std::vector<double> out = playOversamplingChange(
                    make, tone, kRate, linearPhase, factor, factor, changeAt, EFactorRoad::linearPhase, latencies, frames);
                ASSERT_EQ(out.size(), tone.size());
                const CClickFigures figures = clickFigures(out, changeAt, kRate);
                printClickFigures(what, figures, latencies);
                expectNoClick(figures);
                EXPECT_NE(latencies[0], latencies[1]) << "the new filters' latency is reported";
            }
        }
    }
}

// The peak from 25 ms before frame `at` to 300 ms after it, in dBFS.
double peakAround(const std::vector<double>& s, size_t at, double rate)
{
    double peak = 0.0;
    for (size_t i = at - size_t(0.025 * rate); i < std::min(s.size(), at + size_t(0.3 * rate)); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    return 20.0 * std::log10(std::max(peak, 1e-15));
}

// The same on recordings (held strings from freepats, a rock beat from hydrogen-data), in the
// factor pairs furthest apart: around the change nothing above 8 kHz is louder (over 50 ms), and
// no peak higher, than with the old or the new factor throughout.
TEST_F(AudioWrapperTest, AnOversamplingChangeOnRecordingsRaisesNeitherTheHighsNorThePeak)
{
    using test::CRecordedSignals;
    const double rate = CRecordedSignals::kRate;
    struct CSource {
        const char* what;
        CRecordedSignals::CSignal signal;
    };
    const CSource sources[] = {{"held strings", CRecordedSignals::sustainedStrings(1.5)},
                               {"rock beat", CRecordedSignals::drumLoop(1.5)}};
    struct CPair {
        int from, to;
        double linearPhase;
    };
    const CPair pairs[] = {{1, 4, 0.0}, {4, 1, 0.0}, {2, 4, 1.0}, {4, 2, 1.0}, {1, 3, 1.0}};
    const size_t changeAt = size_t(0.8 * rate) / 512 * 512;
    const auto make = [this] { return makeInstance(); };
    int played = 0;
    for (const CSource& source : sources) {
        if (source.signal.empty())
            continue;
        std::vector<double> mono(source.signal.samples[0].begin(), source.signal.samples[0].end());
        for (const CPair& p : pairs) {
            const std::string what = std::string(source.what) + " " + std::to_string(1 << (p.from - 1)) + "X -> " +
                                     std::to_string(1 << (p.to - 1)) + "X" + (p.linearPhase != 0.0 ? " linear phase" : "");
            SCOPED_TRACE(what);
            const std::vector<double> oldOut =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.from, p.from, changeAt, EFactorRoad::editor);
            const std::vector<double> newOut =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.to, p.to, changeAt, EFactorRoad::editor);
            const std::vector<double> out =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.from, p.to, changeAt, EFactorRoad::editor);
            const double oldHigh = loudestHighAround(oldOut, changeAt, rate);
            const double newHigh = loudestHighAround(newOut, changeAt, rate);
            const double high = loudestHighAround(out, changeAt, rate);
            const double oldPeak = peakAround(oldOut, changeAt, rate);
            const double newPeak = peakAround(newOut, changeAt, rate);
            const double peak = peakAround(out, changeAt, rate);
            std::printf("%-34s above 8 kHz, loudest 50 ms: old %7.1f new %7.1f changed %7.1f dBFS; peak old %6.2f "
                        "new %6.2f changed %6.2f dBFS\n",
                        what.c_str(), oldHigh, newHigh, high, oldPeak, newPeak, peak);
            EXPECT_LE(high, std::max(oldHigh, newHigh) + 1.0);
            EXPECT_LE(peak, std::max(oldPeak, newPeak) + 0.5);
            ++played;
        }
    }
    if (played == 0)
        GTEST_SKIP() << "no recordings: install freepats and hydrogen-data (scripts/deps.sh)";
}

} // namespace
} // namespace zel
