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

} // namespace
} // namespace zel
