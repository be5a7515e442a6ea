#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CMeterStats.h"
#include "SignalTestKit.h"

namespace zel {
namespace {

using test::sine;

// A meter's statistics with their rings, configured for a rate.
struct CStatsRig {
    explicit CStatsRig(double rate, int32_t holdCount, int32_t stepFrames, int32_t windowFrames = 1) : fs(rate)
    {
        history.assign(size_t(holdCount), 0.0);
        window.assign(size_t(windowFrames), 0.0);
        stats.holdCount = holdCount;
        stats.stepFrames = stepFrames;
        stats.windowFrames = windowFrames;
        stats.history = history.data();
        stats.window = window.data();
    }
    void start()
    {
        stats.configure(fs);
        stats.restart();
    }
    void feed(const std::vector<double>& x, const std::vector<double>* y = nullptr)
    {
        stats.accumulate(x.data(), y != nullptr ? y->data() : x.data(), int32_t(x.size()));
    }
    std::pair<double, double> values() const
    {
        double level = 0.0;
        double peak = 0.0;
        stats.recordValues(level, peak);
        return {level, peak};
    }

    double fs;
    std::vector<double> history;
    std::vector<double> window;
    CMeterStats stats;
};

TEST(MeterStats, SteadySineReadsItsRmsAndPeak)
{
    CStatsRig rig(44100.0, 40, 1103);
    rig.stats.rmsTime = 0.15;
    rig.start();
    for (int32_t block = 0; block < 200; ++block)
        rig.feed(sine(441.0, 44100.0, 512, block * 512));
    const auto [level, peak] = rig.values();
    EXPECT_NEAR(level, std::sqrt(0.5), 0.01);
    EXPECT_NEAR(peak, 1.0, 1e-12);
}

TEST(MeterStats, DifferenceOfIdenticalInputsIsOne)
{
    for (bool bias : {false, true}) {
        for (bool inverted : {false, true}) {
            CStatsRig rig(48000.0, 40, 1200);
            rig.stats.isDiff = true;
            rig.stats.useBias = bias;
            rig.stats.isInverted = inverted;
            rig.start();
            const std::vector<double> x = sine(1000.0, 48000.0, 4800);
            rig.feed(x, &x);
            const auto [level, peak] = rig.values();
            EXPECT_NEAR(level, 1.0, 1e-12) << bias << inverted;
            EXPECT_NEAR(peak, 1.0, 1e-12) << bias << inverted;
        }
    }
    // Input 0 at half the reference: the ratio of the smoothed powers, as an amplitude.
    CStatsRig rig(48000.0, 40, 1200);
    rig.stats.isDiff = true;
    rig.start();
    const std::vector<double> y = sine(1000.0, 48000.0, 48000);
    std::vector<double> x = y;
    for (double& v : x)
        v *= 0.5;
    rig.feed(x, &y);
    EXPECT_NEAR(rig.values().first, 0.5, 1e-6);
}

TEST(MeterStats, ShortTimesFollowTheSignalAtOnce)
{
    CStatsRig rig(44100.0, 4, 8);
    rig.stats.rmsTime = 0.00005;
    rig.stats.releaseTime = 0.0;
    rig.start();
    EXPECT_EQ(rig.stats.rmsCoef, 1.0);
    EXPECT_EQ(rig.stats.releaseCoef, 1.0);
    rig.feed({0.5});
    EXPECT_EQ(rig.stats.power, 0.25);
    rig.feed({0.1});
    EXPECT_NEAR(rig.stats.level, 0.01, 1e-17); // release 0: the level falls at once
    // A release time holds the level up instead.
    CStatsRig slow(44100.0, 4, 8);
    slow.stats.rmsTime = 0.00005;
    slow.stats.releaseTime = 0.5;
    slow.start();
    slow.feed({0.5, 0.1});
    EXPECT_GT(slow.stats.level, 0.24);
}

// One extreme step among quiet ones stays held for exactly holdCount steps, its own included;
// the level meter holds maxima, the compression meter minima.
TEST(MeterStats, HoldLastsExactlyItsCount)
{
    const int32_t hold = 5;
    const int32_t step = 4;
    for (bool compression : {false, true}) {
        CStatsRig rig(44100.0, hold, step);
        rig.stats.isCompression = compression;
        rig.stats.rmsTime = 0.0;
        rig.stats.releaseTime = 0.0;
        rig.start();
        const double quiet = compression ? 1.0 : 0.1;
        const double extreme = compression ? 0.1 : 1.0;
        std::vector<double> held;
        for (int32_t s = 0; s < 12; ++s) {
            // The extreme sample sits inside step 3, so the level at the step's end is quiet.
            const double mid = s == 3 ? extreme : quiet;
            rig.feed({quiet, mid, quiet, quiet});
            held.push_back(rig.stats.heldValue);
        }
        const double e2 = extreme * extreme;
        const double q2 = quiet * quiet;
        for (int32_t s = 0; s < 12; ++s) {
            const bool inHold = s >= 3 && s < 3 + hold;
            if (s >= 3) {
                EXPECT_EQ(held[size_t(s)], inHold ? e2 : q2) << compression << " step " << s;
            }
        }
    }
}

TEST(MeterStats, HoldFindsTheNextExtremeWhenItsLifeRunsOut)
{
    CStatsRig rig(44100.0, 3, 1);
    rig.stats.rmsTime = 0.0;
    rig.start();
    // A step restarts at the level, so the step values are 0.81, 0.81, 0.64, 0.49, 0.36,
    // 0.25. When the second 0.81 leaves the ring, the largest of the steps left is held.
    std::vector<double> held;
    for (double v : {0.9, 0.8, 0.7, 0.6, 0.5, 0.4}) {
        rig.feed({v});
        held.push_back(rig.stats.heldValue);
    }
    const std::vector<double> expected{0.81, 0.81, 0.81, 0.81, 0.64, 0.49};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(held[i], expected[i], 1e-15) << i;
}

TEST(MeterStats, LoudnessReadsLowUntilTheWindowIsFullThenItsRms)
{
    const double fs = 48000.0;
    const int32_t windowFrames = 19200; // 0.4 s
    CStatsRig rig(fs, 40, 1200, windowFrames);
    rig.stats.useLoudness = true;
    rig.stats.rmsTime = 0.4;
    rig.start();
    rig.feed(sine(1000.0, fs, windowFrames / 2));
    const double half = rig.values().first;
    rig.feed(sine(1000.0, fs, windowFrames * 5 / 2, windowFrames / 2));
    const auto [full, peak] = rig.values();
    // At 1 kHz the K-weighting gain is undone by the reading's scale.
    EXPECT_NEAR(full, std::sqrt(0.5), 0.005);
    EXPECT_NEAR(half, std::sqrt(0.5 * 0.5), 0.01);
    EXPECT_NEAR(peak, 1.0, 1e-9);
    // The running sum equals the window's exact sum.
    double sum = 0.0;
    for (double e : rig.window)
        sum += e;
    EXPECT_NEAR(rig.stats.power, sum, sum * 1e-12);
}

// A host that keeps sending silent blocks after the sound stopped: every kind of meter reads
// nothing once the release and hold times have passed (the difference meter's smoothed powers
// would otherwise decay together and keep their last ratio, then 1, for as long as they last),
// and reads again as soon as a sound comes back.
TEST(MeterStats, SilenceReadsNothingAfterTheReleaseAndHoldTimes)
{
    struct Kind {
        const char* name;
        bool diff, bias, compression, loudness;
        double rms;
    };
    const Kind kinds[] = {{"level", false, false, false, false, 0.1},
                          {"compression", false, false, true, false, 0.1},
                          {"difference", true, false, false, false, 3.0},
                          {"difference with bias", true, true, false, false, 0.1},
                          {"loudness", false, false, false, true, 0.4}};
    const double fs = 48000.0;
    const int32_t block = 512;
    // Hold: 40 steps of 1200 samples (1 s); release 0.5 s: silent for 72000 samples.
    const int64_t limit = 24000 + 40 * 1200;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        CStatsRig rig(fs, 40, 1200, 19200);
        rig.stats.isDiff = k.diff;
        rig.stats.useBias = k.bias;
        rig.stats.isCompression = k.compression;
        rig.stats.useLoudness = k.loudness;
        rig.stats.rmsTime = k.rms;
        rig.stats.releaseTime = 0.5;
        rig.stats.biasTime = 2.0;
        rig.start();
        EXPECT_EQ(rig.stats.silenceLimit, limit);
        // Two seconds of sound, the output at twice the input (+6 dB).
        int64_t at = 0;
        auto sound = [&](int32_t n) {
            const std::vector<double> y = sine(1000.0, fs, n, at);
            std::vector<double> x = y;
            for (double& v : x)
                v *= 2.0 * 0.25;
            std::vector<double> ref = y;
            for (double& v : ref)
                v *= 0.25;
            rig.feed(x, &ref);
            at += n;
        };
        for (int32_t b = 0; b < 2 * 48000 / block; ++b)
            sound(block);
        const auto [loudLevel, loudPeak] = rig.values();
        EXPECT_GT(loudLevel, 0.1);
        // (A compression meter's peak is its smallest power: a sine's zero crossings.)
        if (!k.compression) {
            EXPECT_GT(loudPeak, 0.1);
        }
        // From its start (both powers at full scale) the 3 s difference is still on its way.
        if (k.diff && !k.bias) {
            EXPECT_GT(loudLevel, 1.2);
        }
        // Twenty seconds of silent blocks.
        const std::vector<double> silence(size_t(block), 0.0);
        int64_t silent = 0;
        bool seenNothing = false;
        for (int32_t b = 0; b < 20 * 48000 / block; ++b) {
            rig.feed(silence, &silence);
            silent += block;
            const auto [level, peak] = rig.values();
            if (silent >= limit) {
                ASSERT_EQ(level, 0.0) << "after " << silent << " silent samples";
                ASSERT_EQ(peak, 0.0) << "after " << silent << " silent samples";
            } else if (level == 0.0 && peak == 0.0) {
                seenNothing = true;
            }
        }
        EXPECT_FALSE(seenNothing && k.diff) << "a ratio meter fell back before its times";
        // The sound comes back: the meter reads it from the next block on, the difference
        // meter its ratio at once (measured from nothing, not from what the silence left).
        for (int32_t b = 0; b < 8; ++b)
            sound(block);
        EXPECT_GT(rig.values().first, 0.0);
        if (!k.compression) {
            EXPECT_GT(rig.values().second, 0.0);
        }
        if (k.diff && !k.bias) {
            EXPECT_NEAR(rig.values().first, 2.0, 0.01);
        }
    }
}

// Samples below silence in the middle of a sound do not count: only a silence that lasts the
// whole limit does, and a single sample above it starts the count again.
TEST(MeterStats, OnlyAnUnbrokenSilenceCounts)
{
    CStatsRig rig(48000.0, 2, 100);
    rig.stats.isDiff = true;
    rig.stats.releaseTime = 0.0;
    rig.start();
    ASSERT_EQ(rig.stats.silenceLimit, 200);
    std::vector<double> x(150, 0.0);
    x[0] = 0.5;
    rig.feed(x, &x);
    EXPECT_EQ(rig.stats.silentFrames, 149);
    std::vector<double> y(60, 0.0);
    y[10] = 2e-6; // just above silence
    rig.feed(y, &y);
    EXPECT_EQ(rig.stats.silentFrames, 49);
    EXPECT_FALSE(rig.stats.isSilent);
    rig.feed(std::vector<double>(150, 0.0));
    EXPECT_FALSE(rig.stats.isSilent) << "199 silent samples";
    rig.feed(std::vector<double>(1, 0.0));
    EXPECT_TRUE(rig.stats.isSilent);
    EXPECT_EQ(rig.values(), std::make_pair(0.0, 0.0));
}

} // namespace
} // namespace zel
