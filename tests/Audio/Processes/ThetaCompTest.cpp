/*
 * Checks a level-driven gain computer, first as a bare channel and then inside its module. Each
 * sample passes two fast smoothing stages, then three chains of four stages for the reference
 * level, the gain and its inverse, and two output stages that feed back into the next sample's
 * input. The tests pin down the coefficients, the rest state, the step response and the output law
 * of each mode, and compare the block loop with a literal reference. The state carries on between
 * calls, and a full update or a reset returns it to rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Audio/Processes/CModThetaCompModule.h"
#include "Audio/Processes/CThetaCompChannel.h"
#include "support/CModuleDriver.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

// The rate the channel's expected values were worked out at.
constexpr double kChannelRate = 44100.0;

// The effect's defaults: snap 40 ms, body 80 ms, 1 kHz, trim 0 dB.
CThetaCompChannel makeDefault(int32_t mode)
{
    // The trim is a linear factor, so 1.0 is 0 dB. The final true asks for a full update, which
    // also sets the state to rest.
    CThetaCompChannel c;
    c.update(0.04, 0.08, 1000.0, 1.0, mode, kChannelRate, true);
    return c;
}

std::vector<double> run(CThetaCompChannel& c, const std::vector<double>& in)
{
    // The channel is changed by the call: a second run on it continues where the first one
    // stopped.
    std::vector<double> out(in.size());
    c.process(in.data(), out.data(), static_cast<int32_t>(in.size()));
    return out;
}

TEST(ThetaComp, CoefficientsAtTheDefaults)
{
    const CThetaCompChannel c = makeDefault(0);
    EXPECT_NEAR(c.refRiseCoef, 0.00396173843, 5e-12);
    EXPECT_NEAR(c.refFallCoef, 0.0110532583, 5e-11);
    EXPECT_NEAR(c.gainRiseCoef, 0.00790775046, 5e-12);
    EXPECT_NEAR(c.gainFallCoef, 0.0110532583, 5e-11);
    // 0.08 * (0.955063424 / 2.8) and 0.04 * (0.955063424 / 1.4) are the same time.
    EXPECT_DOUBLE_EQ(c.refFallCoef, c.gainFallCoef);
    // With the angle formula used further down, (ln(0.05 * 1000) * 1.81294 + 2 pi) / 44100 *
    // 2936.86 is about 0.891, whose smoothing coefficient is 0.567.
    EXPECT_NEAR(c.fastCoef, 0.566968743, 5e-10);
    // The term is ln(trim) * 0.1 + 0.25, and ln(1) is 0.
    EXPECT_DOUBLE_EQ(c.trimTerm, 0.25);
}

TEST(ThetaComp, SmoothingCoefficientAndSigmoid)
{
    // For a stage y += (x - y) * c, the response at pi is c / (2 - c). It equals 1 / sqrt(2), the
    // -3 dB point, at c = 2 sqrt(2) - 2, about 0.828.
    EXPECT_NEAR(CThetaCompChannel::smoothingCoef(M_PI), 2.0 * std::sqrt(2.0) - 2.0, 1e-15);
    EXPECT_EQ(CThetaCompChannel::sigmoid(0.0), 0.0);
    EXPECT_NEAR(CThetaCompChannel::sigmoid(1.0), 0.76216, 5e-6);
    EXPECT_EQ(CThetaCompChannel::sigmoid(-0.7), -CThetaCompChannel::sigmoid(0.7));
    // Far out the curve ends slightly above 1, so code using it cannot count on a bound of exactly
    // 1. The tanh comparison below covers only -20 to 20.
    EXPECT_NEAR(CThetaCompChannel::sigmoid(1e6), 1.00219, 5e-6);
    // This is the gain with no drive at all, the value at which the gain stages rest; its inverse
    // is 10.5244.
    EXPECT_NEAR(1.0 + CThetaCompChannel::sigmoid(-1.5), 0.0950174, 5e-8);
    for (double r = -20.0; r <= 20.0; r += 0.01)
        EXPECT_NEAR(CThetaCompChannel::sigmoid(r), std::tanh(r), 0.00076) << r;
}

TEST(ThetaComp, FrequencyOf20HzLeavesOnlyTheBaseAngle)
{
    CThetaCompChannel c;
    // 0.05 * 20 is 1 and its logarithm 0, so the frequency-dependent part of the angle vanishes.
    c.update(0.04, 0.08, 20.0, 1.0, 0, kChannelRate, true);
    EXPECT_EQ(c.fastCoef, CThetaCompChannel::smoothingCoef(2.0 * M_PI / kChannelRate * 2936.8575624082227));
}

// A reset chain is where a second of silence would leave it: silence moves nothing, from the
// first sample on.
TEST(ThetaComp, ResetIsTheRestOfSilence)
{
    // Modes 0, 2 and 3 rest at 1 because gain times inverse gain is 1. Mode 1 gives the inverse
    // gain times the trim term: 10.5244 * 0.25 = 2.6311.
    const double expected[] = {1.0, 2.6311, 1.0, 1.0};
    for (int32_t mode = 0; mode < 4; ++mode) {
        CThetaCompChannel c = makeDefault(mode);
        // A copy of the state before any sample, to compare with the state after a second of
        // silence.
        const CThetaCompChannel atReset = c;
        const std::vector<double> out = run(c, std::vector<double>(44100, 0.0));
        // The expected value for mode 1 is rounded to four decimals, hence its wider tolerance.
        EXPECT_NEAR(out.front(), expected[mode], mode == 1 ? 5e-5 : 1e-9) << mode;
        EXPECT_NEAR(out.front(), out.back(), 1e-12 * std::fabs(out.back())) << mode;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(c.refLevel[i], atReset.refLevel[i], 1e-9 * atReset.refLevel[i]) << mode;
            EXPECT_NEAR(c.gainStage[i], atReset.gainStage[i], 1e-12) << mode;
            EXPECT_NEAR(c.invGainStage[i], atReset.invGainStage[i], 1e-11) << mode;
        }
    }
}

// A hit on the first sample after a reset is shaped exactly like one after half a second of
// silence: a reset to unity gains would let it pass nearly unshaped.
TEST(ThetaComp, AStepRightAfterResetIsAStepAfterSilence)
{
    std::vector<double> in(8000, 1.0);
    // Half a second of silence goes in front, so sample i of the first run matches sample 22050 +
    // i of the second.
    std::vector<double> later(22050, 0.0);
    later.insert(later.end(), in.begin(), in.end());
    for (int32_t mode = 0; mode < 4; ++mode) {
        CThetaCompChannel first = makeDefault(mode);
        CThetaCompChannel second = makeDefault(mode);
        const std::vector<double> a = run(first, in);
        const std::vector<double> b = run(second, later);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(a[i], b[22050 + i], 1e-9 * std::fabs(b[22050 + i])) << "mode " << mode << " sample " << i;
    }
}

TEST(ThetaComp, SecondOfSilenceSettles)
{
    const double expected[] = {1.0, 2.6311, 1.0, 1.0};
    for (int32_t mode = 0; mode < 4; ++mode) {
        CThetaCompChannel c = makeDefault(mode);
        const std::vector<double> out = run(c, std::vector<double>(44100, 0.0));
        EXPECT_NEAR(out.back(), expected[mode], mode == 1 ? 5e-5 : 1e-9) << mode;
        // At rest the level s reproduces itself. The floor of 1e-30 under the square root gives a
        // drive of 0.25e-15 / s and a target of four times that, 1e-15 / s, so s = sqrt(1e-15) =
        // 3.16e-8.
        for (double s : c.refLevel)
            EXPECT_NEAR(s, 3.16e-8, 0.005e-8);
        for (double g : c.gainStage)
            EXPECT_NEAR(g, 0.0950174, 5e-8);
        EXPECT_NEAR(c.invGainMean, 10.5244, 5e-5);
    }
}

TEST(ThetaComp, StepAfterHalfASecondOfSilence)
{
    constexpr int kStep = 22050;
    std::vector<double> in(44100, 0.0);
    for (int i = kStep; i < 44100; ++i)
        in[i] = 1.0;
    struct Case {
        int32_t mode;
        bool peakIsMaximum;
        double extreme;
        double tolerance;
    };
    // The three extremes are one event seen through three output laws: 1 / 5.7739 = 0.1732 for
    // mode 2 and 1 / 5.7739 squared = 0.0300 for mode 3. They therefore fall on the same sample,
    // 263 after the step.
    const Case cases[] = {{0, true, 5.7739, 5e-5}, {2, false, 0.1732, 5e-5}, {3, false, 0.0300, 5e-5}};
    for (const Case& k : cases) {
        CThetaCompChannel c = makeDefault(k.mode);
        const std::vector<double> out = run(c, in);
        int at = kStep;
        // The strict comparison keeps the first of equal values, so the position is well defined.
        for (int i = kStep; i < 44100; ++i)
            if (k.peakIsMaximum ? out[i] > out[at] : out[i] < out[at])
                at = i;
        EXPECT_EQ(at - kStep, 263) << k.mode;
        EXPECT_NEAR(out[at], k.extreme, k.tolerance) << k.mode;
        // Back at rest about 50 ms later.
        EXPECT_NEAR(out[kStep + 2205 + 2205], 1.0, 0.01) << k.mode;
        // The level stays at 1.0, yet the output returns to 1: once both chains settle, gain times
        // inverse gain is 1 whatever the level.
        EXPECT_NEAR(out.back(), 1.0, 1e-6) << k.mode;
    }
    CThetaCompChannel fx = makeDefault(1);
    const std::vector<double> out = run(fx, in);
    EXPECT_NEAR(out[kStep - 1], 2.6311, 5e-5);
    // Mode 1 outputs the inverse gain alone, so it follows the sustained level and does not
    // return: 0.1877 / 0.25 is an inverse gain of about 0.75, down from 10.52.
    EXPECT_NEAR(out.back(), 0.1877, 5e-5);
}

TEST(ThetaComp, ModesFourAndFiveAreM3Plus)
{
    std::vector<double> in(2000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i > 500 ? 0.8 : 0.0;
    CThetaCompChannel ref = makeDefault(3);
    const std::vector<double> expected = run(ref, in);
    for (int32_t mode : {4, 5}) {
        CThetaCompChannel c = makeDefault(mode);
        // Exact equality is right here, since these modes must take the same path as mode 3 and
        // not merely come close.
        EXPECT_EQ(run(c, in), expected) << mode;
    }
}

TEST(ThetaComp, M3NeverExceedsAHundred)
{
    // A loud burst pushes the smoothed gain product far down; the output law caps the inverse.
    std::vector<double> in(20000, 0.0);
    for (int i = 10000; i < 10100; ++i)
        in[i] = 1e6;
    for (int32_t mode : {2, 3}) {
        CThetaCompChannel c = makeDefault(mode);
        // The smoothed value is held at 0.01 or more before the division, so 1 / 0.01 = 100 is a
        // hard limit and needs no tolerance.
        for (double y : run(c, in))
            ASSERT_LE(y, 100.0) << mode;
    }
}

TEST(ThetaComp, UpdateKeepsStateUnlessFull)
{
    CThetaCompChannel c = makeDefault(0);
    // The run moves the state away from rest; without it, a kept state and a reset one would look
    // alike.
    run(c, std::vector<double>(100, 0.5));
    const double s1 = c.refLevel[0];
    c.update(0.06, 0.1, 2000.0, 2.0, 0, kChannelRate, false);
    EXPECT_EQ(c.refLevel[0], s1);
    // The new trim takes effect even though the state is kept: ln(2) * 0.1 + 0.25 is about 0.319.
    EXPECT_NEAR(c.trimTerm, std::log(2.0) * 0.1 + 0.25, 1e-15);
    c.update(0.06, 0.1, 2000.0, 2.0, 0, kChannelRate, true);
    EXPECT_EQ(c.refLevel[0], CThetaCompChannel::kRefRest);
    EXPECT_NEAR(c.outStage[1], 1.0, 1e-12);
}

TEST(ThetaComp, LowTrimMakesFX1Negative)
{
    CThetaCompChannel c;
    // The term is -3 * 0.1 + 0.25 = -0.05. The smoothed inverse gain stays positive, so mode 1's
    // output takes the negative sign.
    c.update(0.04, 0.08, 1000.0, std::exp(-3.0), 1, kChannelRate, true);
    EXPECT_LT(c.trimTerm, 0.0);
    EXPECT_LT(c.step(0.0), 0.0);
}

TEST(ThetaComp, FastAngleBeyondPiFollowsTheCosine)
{
    CThetaCompChannel c;
    c.update(0.04, 0.08, 21000.0, 1.0, 0, 8000.0, true);
    // The angle per sample comes to about 0.00236, and multiplied by 2936.86 to about 6.94, beyond
    // pi. The coefficient must use that angle as it is; the last check shows it is not limited to
    // pi.
    const double w = (std::log(0.05 * 21000.0) * 1.8129440567308777 + 2.0 * M_PI) / 8000.0;
    ASSERT_GT(w * 2936.8575624082227, M_PI);
    EXPECT_EQ(c.fastCoef, CThetaCompChannel::smoothingCoef(w * 2936.8575624082227));
    EXPECT_NE(c.fastCoef, CThetaCompChannel::smoothingCoef(M_PI));
}

TEST(ThetaComp, ZeroTimeGivesTheCoefficientAtPi)
{
    CThetaCompChannel c;
    // A time of 0 would ask for an infinitely fast stage. The coefficient ends at its value for
    // pi, about 0.828, and so stays finite.
    c.update(0.0, 0.0, 1000.0, 1.0, 0, kChannelRate, true);
    EXPECT_EQ(c.gainRiseCoef, CThetaCompChannel::smoothingCoef(M_PI));
    EXPECT_EQ(c.refFallCoef, CThetaCompChannel::smoothingCoef(M_PI));
}

TEST(ThetaComp, BadLevelsReadAsSilenceAndLeaveNoNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, -1.0, -1e300}) {
        CThetaCompChannel c = makeDefault(0);
        CThetaCompChannel silent = makeDefault(0);
        std::vector<double> in(300, 0.2);
        // The bad sample comes after 100 ordinary ones, so the chains are in motion when it
        // arrives and any damage would show in the 199 samples that follow.
        in[100] = bad;
        std::vector<double> same = in;
        same[100] = 0.0;
        const std::vector<double> out = run(c, in);
        // Compared exactly with a stream that has 0.0 in that place: a bad level must leave no
        // other trace than silence would.
        EXPECT_EQ(out, run(silent, same)) << bad;
        for (double y : out)
            ASSERT_TRUE(std::isfinite(y)) << bad;
    }
}

TEST(ThetaComp, IntegerParametersRoundHalfAwayFromZero)
{
    // 2.5 must give 3, where rounding half to even would give 2. Values outside the int32_t range
    // stop at its ends and NaN gives 0, as a plain cast would be undefined for them.
    const struct {
        double v;
        int32_t expected;
    } cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {2.5, 3}, {-0.5, -1}, {-0.49, 0}, {-2.5, -3}, {1e12, INT32_MAX},
                 {-1e12, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& k : cases)
        EXPECT_EQ(CThetaCompChannel::roundParam(k.v), k.expected) << k.v;
}

TEST(ThetaComp, ProcessNeitherAllocatesNorLocks)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    // The channel and both buffers are made before the counting scope opens, so their allocations
    // are not counted.
    CThetaCompChannel c = makeDefault(3);
    std::vector<double> in(4096, 0.3), out(4096);
    test::CSystemCallScope scope;
    c.process(in.data(), out.data(), 4096);
    // The counts are taken before the checks, so that nothing the test framework does is added to
    // them.
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

// The recurrence written out literally, one formula a line, against which the block loop's
// reordered arithmetic (reciprocals, merged quarters, the inverse gain from the sigmoid's terms)
// is held.
struct LiteralComputer {
    // The chain at rest, as reset() leaves it (the output stages at hm * gm, or hm in FX1).
    static constexpr double kS = CThetaCompChannel::kRefRest, kG = CThetaCompChannel::kGainRest,
                            kH = CThetaCompChannel::kInvGainRest;
    // The factors of 16 mirror four stages times four stages divided by 16, so rounding follows
    // the summed form. o2 copies o1, which relies on o1 being declared before it.
    explicit LiteralComputer(int32_t mode) : o1(mode == 1 ? kH : 16.0 * kH * kG / 16.0), o2(o1) {}
    double s[4] = {kS, kS, kS, kS}, g[4] = {kG, kG, kG, kG}, h[4] = {kH, kH, kH, kH};
    double f1 = 0, f2 = 0, o1, o2;

    // The input enters at stage 0, and each stage follows its predecessor's value from the same
    // sample. With all stages at 1, u = 2 and c = 0.5, they become 1.5, 1.25, 1.125 and 1.0625.
    static void forward(double (&y)[4], double u, double c)
    {
        y[0] += (u - y[0]) * c;
        for (int j = 1; j < 4; ++j)
            y[j] += (y[j - 1] - y[j]) * c;
    }
    // The same chain run the other way: the input enters at stage 3, and stage 0, the one the
    // direction tests look at, moves last.
    static void backward(double (&y)[4], double u, double c)
    {
        y[3] += (u - y[3]) * c;
        for (int j = 2; j >= 0; --j)
            y[j] += (y[j + 1] - y[j]) * c;
    }
    double step(const CThetaCompChannel& c, double x)
    {
        // o2 still holds the previous sample's value here, which closes the feedback loop.
        // Negative levels count as 0, keeping the square root below valid.
        const double v = std::max(x * o2 * c.trim, 0.0);
        f1 += (v - f1) * c.fastCoef;
        f2 += (f1 - f2) * c.fastCoef;
        // The floor of 1e-30 keeps the reference above 0 in silence, so the division by the mean
        // of the four stages stays defined.
        const double r = 0.25 * std::sqrt(f2 + 1e-30) / (0.25 * (s[0] + s[1] + s[2] + s[3]));
        const double q = CThetaCompChannel::sigmoid(r);
        const double e = 4.0 * q;
        // Stage 0 decides the direction: a target at or above it runs the chain forward with the
        // rise coefficient, a lower one backward with the fall coefficient.
        e >= s[0] ? forward(s, e, c.refRiseCoef) : backward(s, e, c.refFallCoef);
        const double gain = CThetaCompChannel::sigmoid(8.0 * q - 1.5) + 1.0;
        gain >= g[0] ? forward(g, gain, c.gainRiseCoef) : backward(g, gain, c.gainFallCoef);
        const double inv = 1.0 / gain;
        // The inverse rises when the gain falls, so the two coefficients change places compared
        // with the line above.
        inv >= h[0] ? forward(h, inv, c.gainFallCoef) : backward(h, inv, c.gainRiseCoef);
        const double gm = (g[0] + g[1] + g[2] + g[3]) / 4.0, hm = (h[0] + h[1] + h[2] + h[3]) / 4.0;
        // The means already include this sample's chain updates. Mode 1 smooths the inverse gain
        // alone, the other modes its product with the gain, and this also decides what is fed
        // back.
        o1 += ((c.mode == 1 ? hm : hm * gm) - o1) * c.fastCoef;
        o2 += (o1 - o2) * c.fastCoef;
        switch (c.mode) {
        case 0: return o2;
        case 1: return o2 * c.trimTerm;
        case 2: return 1.0 / std::max(o2, 0.01);
        default: return 1.0 / std::max(o2 * o2, 0.01);
        }
    }
};

// Decaying hits over a changing floor, so that every chain turns both ways many times.
std::vector<double> hitLevels(size_t n)
{
    std::vector<double> in(n);
    // The fixed seed gives the same sequence on every run, and the unsigned arithmetic wraps by
    // definition.
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
        const double noise = (seed >> 8) * (1.0 / 16777216.0);
        // Each 3000-sample period has a hit that decays by a factor of e every 300 samples, then
        // 1500 samples of floor. The floor steps through 0.02, 0.04 and 0.06, changing every 7000
        // samples.
        const double env = i % 3000 < 1500 ? std::exp(-double(i % 3000) / 300.0) : 0.02 * (1 + (i / 7000) % 3);
        in[i] = noise * noise * env;
    }
    return in;
}

TEST(ThetaComp, BlockLoopFollowsTheLiteralRecurrence)
{
    struct Case {
        double snap, body, freq, trim, rate;
    } cases[] = {
        {0.04, 0.08, 1000.0, 1.0, 44100.0},
        {0.02, 0.2, 20.0, 0.1, 48000.0},
        {0.08, 0.04, 21000.0, 16.0, 384000.0},
        {0.04, 0.08, 21000.0, 1.0, 8000.0},
    };
    const std::vector<double> in = hitLevels(40000);
    for (const Case& k : cases)
        for (int32_t mode = 0; mode < 4; ++mode) {
            CThetaCompChannel c;
            c.update(k.snap, k.body, k.freq, k.trim, mode, k.rate, true);
            // The reference starts at rest and borrows only the coefficients, trim and mode from
            // the channel, not its state. The recurrence is thus under test here, while the
            // coefficients are covered above.
            LiteralComputer ref(mode);
            const std::vector<double> out = run(c, in);
            for (size_t i = 0; i < in.size(); ++i) {
                const double want = ref.step(c, in[i]);
                // The tolerance is relative because the reordered arithmetic may round
                // differently; errors that build up through the feedback would still exceed it.
                ASSERT_NEAR(out[i], want, std::fabs(want) * 1e-12) << "mode " << mode << " freq " << k.freq << " sample " << i;
            }
        }
}

TEST(ThetaComp, BlockSizesDoNotChangeTheResult)
{
    const std::vector<double> in = hitLevels(6000);
    for (int32_t mode = 0; mode < 4; ++mode) {
        CThetaCompChannel whole = makeDefault(mode);
        const std::vector<double> expected = run(whole, in);
        CThetaCompChannel pieces = makeDefault(mode);
        std::vector<double> out(in.size());
        // Uneven pieces, empty calls and single samples through step().
        size_t at = 0;
        // The sizes run 0, 3, 24, 171, 200, 403 and so on. An empty call must leave the state
        // alone, and the last piece is cut to what remains.
        for (size_t n = 0; at < in.size(); n = (n * 7 + 3) % 500) {
            const size_t take = std::min(n, in.size() - at);
            if (take == 1)
                out[at] = pieces.step(in[at]);
            else
                pieces.process(in.data() + at, out.data() + at, int32_t(take));
            at += take;
        }
        // Splitting the stream must not change a single bit, so there is no tolerance. The state
        // compared below decides how the next samples would continue.
        EXPECT_EQ(out, expected) << mode;
        EXPECT_EQ(pieces.gainMean, whole.gainMean) << mode;
        EXPECT_EQ(pieces.invGainMean, whole.invGainMean) << mode;
        EXPECT_EQ(pieces.refLevel[3], whole.refLevel[3]) << mode;
        EXPECT_EQ(pieces.fastLevel[1], whole.fastLevel[1]) << mode;
    }
}

// --- the module -------------------------------------------------------------------

using ThetaRig = test::CModuleDriver<CModThetaCompModule>;

// Without values (a value block without groups, or none bound at all) every parameter takes
// the module's default, which are the effect's defaults.
TEST(ThetaCompModule, ParametersWithoutValuesTakeTheDefaults)
{
    auto empty = test::CValueBlock::empty();
    for (const bool bound : {false, true}) {
        ThetaRig rig(1);
        // Binding happens before place(), because placement is where the module reads its
        // parameters.
        if (bound)
            for (CModuleParamRef& p : rig.module.params)
                p.valueBlock = empty.get();
        rig.place();
        const CThetaCompChannel& c = rig.module.channel;
        EXPECT_EQ(c.snapTime, 0.04);
        EXPECT_EQ(c.bodyTime, 0.08);
        EXPECT_EQ(c.freq, 1000.0);
        EXPECT_EQ(c.trim, 1.0);
        EXPECT_EQ(c.mode, 0);
        const std::vector<double> out = rig.run({std::vector<double>(3, 0.0)})[0];
        EXPECT_NEAR(out[0], 1.0, 1e-9); // at rest in silence
        EXPECT_NEAR(out[2], 1.0, 1e-9);
    }
}

// The module gives the core what the value blocks hold, the mode rounded half away from zero,
// and the recurrence runs block after block as one stream.
TEST(ThetaCompModule, ReadsItsParametersAndCarriesStateAcrossBlocks)
{
    auto snap = test::CValueBlock::single(0.03);
    auto body = test::CValueBlock::single(0.12);
    auto freq = test::CValueBlock::single(440.0);
    auto trim = test::CValueBlock::single(2.0);
    auto mode = test::CValueBlock::single(1.5);
    ThetaRig rig(1, 48000.0);
    // The order must match the module's parameter indices, since the loop below binds by position.
    const CAudioParamStorage* blocks[] = {snap.get(), body.get(), freq.get(), trim.get(), mode.get()};
    for (int i = 0; i < CModThetaCompModule::paramCount; ++i)
        rig.module.params[i].valueBlock = blocks[i];
    rig.place();
    // The block holds 1.5, which rounds away from zero to 2; the reference below is given 2
    // directly.
    EXPECT_EQ(rig.module.channel.mode, 2);

    CThetaCompChannel ref;
    ref.update(0.03, 0.12, 440.0, 2.0, 2, 48000.0, true);
    std::vector<double> in(300);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i >= 100 ? 0.7 : 0.0;
    std::vector<double> want(in.size());
    ref.process(in.data(), want.data(), int32_t(in.size()));
    // The level jumps at sample 100, so the cut at 128 falls while the chains are moving and a
    // state lost between blocks would change the rest.
    std::vector<double> got = rig.run({std::vector<double>(in.begin(), in.begin() + 128)})[0];
    const std::vector<double> rest = rig.run({std::vector<double>(in.begin() + 128, in.end())})[0];
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(rig.run({{}}).size(), 1u); // an empty block is taken and nothing written
}

// A parameter change moves the coefficients and keeps the state; a placement (full update)
// and reset() clear the state.
TEST(ThetaCompModule, InPlaceUpdatesKeepTheStateAndPlacementResetsIt)
{
    auto trim = test::CValueBlock::single(1.0);
    ThetaRig rig(1);
    rig.module.params[CModThetaCompModule::paramTrim].valueBlock = trim.get();
    rig.place();
    rig.run({std::vector<double>(200, 0.5)});
    const double level = rig.module.channel.refLevel[0];
    // The level must have left rest first, or the later comparisons could not tell a kept state
    // from a cleared one.
    ASSERT_NE(level, CThetaCompChannel::kRefRest);
    auto louder = test::CValueBlock::single(4.0);
    rig.module.params[CModThetaCompModule::paramTrim].valueBlock = louder.get();
    // The module is told which parameter changed, and takes the new trim without a new placement.
    rig.change(CModThetaCompModule::paramTrim);
    EXPECT_EQ(rig.module.channel.trim, 4.0);
    EXPECT_EQ(rig.module.channel.refLevel[0], level);
    rig.fullUpdate();
    EXPECT_EQ(rig.module.channel.refLevel[0], CThetaCompChannel::kRefRest);
    rig.run({std::vector<double>(50, 0.5)});
    rig.module.reset();
    // reset() clears the state but not the parameters: the trim stays 4.0. The resting output is
    // still 1 because the trim only scales the input level.
    EXPECT_EQ(rig.module.channel.refLevel[0], CThetaCompChannel::kRefRest);
    EXPECT_NEAR(rig.module.channel.outStage[1], 1.0, 1e-12);
    EXPECT_EQ(rig.module.channel.trim, 4.0);
}

} // namespace
} // namespace zel
