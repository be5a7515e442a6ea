/*
 * Tests the biquad and half-band filter kernels, the tables that select them, and the context that
 * runs them. Most tests build a KernelRig from a kernel set, run init on its coefficients, then
 * push noise through process and compare the result with a plain scalar reference. Filter memory
 * lives only in the rig's state block, so cutting a signal into different call lengths must not
 * change the output. Later tests leave the arithmetic and check lookup results, workspace
 * lifetime, block reference counts, and that warmed-up kernels make no allocation, free or lock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Audio/CAudioBlockPoolSet.h"
#include "dsp/kernels/CBiquadState.h"
#include "dsp/kernels/CDCDAWFilterWorkspace.h"
#include "dsp/kernels/CDCDAWInvocation.h"
#include "dsp/kernels/CHalfBandState.h"
#include "dsp/kernels/DCDAWBiquadLanes.h"
#include "dsp/kernels/DCDAWKernelTables.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using Signal = std::vector<double>;

// The same seed repeats the same signal within one build. The standard does not fix the algorithm
// behind uniform_real_distribution, so tests compare against a reference run on the same signal,
// not against stored samples.
Signal noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Signal s(n);
    for (double& v : s)
        v = d(rng);
    return s;
}

// A filter state and the blocks to run it, all taken from a ledgered pool set as a module
// would hold them.
class KernelRig {
public:
    // maxFrames bounds the longest single process call, because input and output hold exactly that
    // many doubles. The sizes passed to alloc are in bytes, hence the factors of 8.
    KernelRig(const CDCDAWKernelSet& kernels, int32_t maxFrames) : set(kernels)
    {
        state = pools.pool()->alloc(kernels.stateBytes);
        // Room for 16 doubles, which the order 8 half-band set fills completely: 8 coefficients
        // for each of its two chains.
        coefficients = pools.pool()->alloc(16 * 8);
        input = pools.pool()->alloc(maxFrames * 8);
        output = pools.pool()->alloc(maxFrames * 8);
    }
    ~KernelRig()
    {
        // The destructor body runs before the members are destroyed, so the four blocks are
        // released while pools still exists.
        for (double* b : {state, coefficients, input, output})
            releaseSharedBlock(b);
    }

    // Starts the filter on coefs from a fresh state. It must run before the first process or
    // update, since nothing else here fills the state block.
    void init(const std::vector<double>& coefs, double sampleRate) { call(set.init, coefs, sampleRate); }
    // Hands new coefficients to a running filter. A biquad fades over to them, while a half-band
    // filter starts again from silence.
    void update(const std::vector<double>& coefs, double sampleRate) { call(set.update, coefs, sampleRate); }

    // Filters x in calls of at most `chunk` frames.
    Signal process(const Signal& x, size_t chunk = 1u << 30)
    {
        // Keeps no state of its own between calls, so consecutive calls to process continue one
        // signal. The smaller of chunk and x.size() must not exceed maxFrames, since the copy into
        // input is not bounds-checked. An empty x runs no kernel at all.
        Signal y;
        for (size_t at = 0; at < x.size(); at += chunk) {
            const size_t n = std::min(chunk, x.size() - at);
            std::memcpy(input, x.data() + at, n * 8);
            // Block order is part of the kernel's contract: output, state, then input. It agrees
            // with the process write mask of 3, whose two low bits cover the two blocks that are
            // written.
            double* blocks[3] = {output, state, input};
            pools.get()->runKernel(set.process, int32_t(n), 0.0, blocks);
            y.insert(y.end(), output, output + n);
        }
        return y;
    }

    // Meaningful only for a rig built from a biquad set. A half-band state block has a different
    // size and its own layout. The reference points into the live block, so writes through it
    // change the running filter.
    CBiquadState& biquad() { return *reinterpret_cast<CBiquadState*>(state); }

    test::CLedgeredPoolSet pools;
    CDCDAWKernelSet set;
    double* state;
    double* coefficients;
    double* input;
    double* output;

private:
    // Init and update share one calling convention: the frame count carries the number of
    // coefficients, the scalar argument carries the sample rate, and the state block comes first.
    // At most 16 coefficients fit.
    void call(const CDCDAWKernel* kernel, const std::vector<double>& coefs, double sampleRate)
    {
        std::memcpy(coefficients, coefs.data(), coefs.size() * 8);
        double* blocks[2] = {state, coefficients};
        pools.get()->runKernel(kernel, int32_t(coefs.size()), sampleRate, blocks);
    }
};

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. After a
// failed lookup the caller gets a zeroed set with null kernels.
CDCDAWKernelSet standardSet(int32_t key)
{
    CDCDAWKernelSet s {};
    EXPECT_TRUE(getStandardKernelSet(key, s));
    return s;
}

// Direct form II with the full numerator: the reference every output form must match when its
// numerator has the form's shape.
Signal directForm(const double* p, const Signal& x)
{
    double w1 = 0, w2 = 0;
    Signal y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double w0 = x[i] - p[3] * w1 - p[4] * w2;
        y[i] = p[0] * w0 + p[1] * w1 + p[2] * w2;
        // w1 must move into w2 before it is overwritten, otherwise both delays would hold the
        // newest value.
        w2 = w1;
        w1 = w0;
    }
    return y;
}

struct FormCase {
    int32_t key;
    const char* name;
    std::vector<double> coefs; // b0, b1, b2, a1, a2 with the form's numerator shape
};

// Each row's numerator obeys its form: lp has b1 = 2 b0 and b2 = b0 (0.05, 0.1, 0.05), hp has b1 =
// -2 b0, bp has b1 = 0 and b2 = -b0, and notch has b2 = b0 with b1 = a1. A row that breaks its
// shape would no longer be comparable with directForm, which uses all three values.
const std::vector<FormCase>& formCases()
{
    static const std::vector<FormCase> cases = {
        {11, "DCDAW_fltbiqcommon", {0.3, -0.2, 0.1, -1.2, 0.5}},
        {12, "DCDAW_fltbiqlp", {0.05, 0.1, 0.05, -1.3, 0.52}},
        {13, "DCDAW_fltbiqhp", {0.7, -1.4, 0.7, -1.1, 0.4}},
        {14, "DCDAW_fltbiqbp", {0.2, 0.0, -0.2, -1.5, 0.7}},
        {15, "DCDAW_fltbiqnotch", {0.9, -1.1, 0.9, -1.1, 0.8}},
    };
    return cases;
}

TEST(BiquadKernels, EveryOutputFormMatchesDirectFormAcrossCalls)
{
    const Signal x = noise(3000, 7);
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        const CDCDAWKernelSet set = standardSet(c.key);
        EXPECT_STREQ(set.process->kernelName, c.name);
        const Signal expected = directForm(c.coefs.data(), x);
        // Covers one sample per call, a length that leaves a remainder (3000 = 81 * 37 + 3), a
        // power of two, and the whole signal at once.
        for (size_t chunk : {size_t(1), size_t(37), size_t(512), size_t(3000)}) {
            // A new rig for each chunk size, so every run starts from empty memories as the
            // reference does.
            KernelRig rig(set, 3000);
            rig.init(c.coefs, 44100);
            const Signal y = rig.process(x, chunk);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], expected[i], 1e-12) << "chunk " << chunk << " sample " << i;
        }
    }
}

// The band split runs its bands' common-form biquads side by side in vector lanes: for every
// count (pairs, groups of pairs and an odd one left over) and over blocks of changing length,
// each filter's output and memories are the process kernel's bit for bit. Only the common form
// is taken.
TEST(BiquadKernels, LanesOfCommonFormFiltersAreTheProcessKernelBitForBit)
{
    const CDCDAWKernelSet common = standardSet(11);
    EXPECT_TRUE(biquadIsCommonProcess(common.process));
    for (const int32_t key : {12, 13, 14, 15})
        EXPECT_FALSE(biquadIsCommonProcess(standardSet(key).process)) << key;
    EXPECT_FALSE(biquadIsCommonProcess(nullptr));

    constexpr size_t kFrames = 700;
    uint32_t splitSeed = 3;
    for (int32_t count = 1; count <= 19; ++count) {
        SCOPED_TRACE(count);
        std::vector<Signal> inputs;
        std::vector<Signal> expected;
        std::vector<CBiquadState> reference;
        std::vector<CBiquadState> states;
        for (int32_t k = 0; k < count; ++k) {
            // A different stable resonator per filter, so that a lane mixed up shows.
            const double r = 0.9 + 0.004 * k;
            // The poles lie at radius r and angle theta, which gives a1 = -2 r cos(theta) and a2 =
            // r * r. The largest k is 18, so r reaches 0.972 and stays below 1, keeping every
            // filter stable.
            const double theta = 0.05 + 0.07 * k;
            const std::vector<double> coefs = {0.3 + 0.01 * k, -0.2, 0.1 - 0.005 * k, -2.0 * r * std::cos(theta), r * r};
            inputs.push_back(noise(kFrames, 100 + uint32_t(k)));
            KernelRig rig(common, int32_t(kFrames));
            rig.init(coefs, 48000);
            // The state is copied after init but before any sample, as the lanes' starting point.
            // The copy taken after process is the end state they must reach. Both copies outlive
            // the rig, which is destroyed at the end of each pass.
            states.push_back(rig.biquad());
            expected.push_back(rig.process(inputs.back(), 61));
            reference.push_back(rig.biquad());
        }
        // Prefilled with -1 so that a sample the lanes fail to write shows up in the comparison.
        std::vector<Signal> outputs(size_t(count), Signal(kFrames, -1.0));
        std::vector<CBiquadState*> statePointers;
        // The pointers stay valid because states does not grow after this point.
        for (CBiquadState& st : states)
            statePointers.push_back(&st);
        for (size_t at = 0; at < kFrames;) {
            // A small generator with wrapping 32-bit arithmetic picks block lengths from 1 to 130.
            // From the seed 3 the first step gives 1018897798, whose upper half is 15547, and 1 +
            // 15547 % 130 = 78 frames. The seed carries on across counts, so each count sees other
            // splits.
            splitSeed = splitSeed * 1664525u + 1013904223u;
            const size_t n = std::min<size_t>(1 + (splitSeed >> 16) % 130, kFrames - at);
            std::vector<const double*> in;
            std::vector<double*> out;
            for (int32_t k = 0; k < count; ++k) {
                in.push_back(inputs[size_t(k)].data() + at);
                out.push_back(outputs[size_t(k)].data() + at);
            }
            biquadCommonLanes(statePointers.data(), in.data(), out.data(), count, int32_t(n));
            at += n;
        }
        for (int32_t k = 0; k < count; ++k) {
            // The expected output was made in calls of 61 frames and this one in random lengths,
            // so a match also shows that the split has no effect on the bits.
            EXPECT_EQ(std::memcmp(outputs[size_t(k)].data(), expected[size_t(k)].data(), kFrames * 8), 0) << "filter " << k;
            EXPECT_EQ(std::memcmp(states[size_t(k)].memA, reference[size_t(k)].memA, sizeof(double) * 2), 0)
                << "filter " << k;
        }
    }
}

TEST(BiquadKernels, RampLengthIs25MillisecondsRoundedAndAtLeastOne)
{
    // The length is rate * 0.025, rounded and then clamped. 44100 gives 1102.5 and so 1103, while
    // 22050 gives 551.25 and so 551. Zero, negative and NaN rates yield 1, and a huge rate stops
    // at INT32_MAX.
    const std::pair<double, int32_t> cases[] = {
        {44100, 1103}, {48000, 1200}, {22050, 551}, {96000, 2400}, {20, 1}, {0, 1}, {-48000, 1}, {NAN, 1}, {1e300, INT32_MAX},
    };
    for (auto [rate, samples] : cases)
        EXPECT_EQ(biquadRampLength(rate), samples) << rate;

    KernelRig rig(standardSet(11), 16);
    rig.init(formCases()[0].coefs, 48000);
    EXPECT_EQ(rig.biquad().rampLength, 1200);
    // Init takes its coefficients at once, so no fade is running afterwards.
    EXPECT_EQ(rig.biquad().rampLeft, 0);
    EXPECT_EQ(rig.biquad().coef[3], 1.2); // stored negated
}

// The crossfade against its definition: g_n = 0.5 cos(n pi / N), the old filter on its own
// memory weighted by 0.5 + g, the filter with blended coefficients weighted by 0.5 - g.
Signal crossfadeReference(const double* oldP, const double* newP, const Signal& x, size_t warm, int32_t n)
{
    double c[5] = {oldP[0], oldP[1], oldP[2], -oldP[3], -oldP[4]};
    double t[5] = {newP[0], newP[1], newP[2], -newP[3], -newP[4]};
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    Signal y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        if (i < warm || i >= warm + size_t(n)) {
            const double* k = i < warm ? c : t;
            const double w0 = k[3] * a1 + k[4] * a2 + x[i];
            y[i] = k[0] * w0 + k[1] * a1 + k[2] * a2;
            a2 = a1;
            a1 = w0;
            // Outside the fade the b memories mirror the a memories, so both filters enter the
            // fade with the same history.
            b1 = a1;
            b2 = a2;
            continue;
        }
        // For n = 4 the new filter's weight runs 0, 0.146, 0.5, 0.854. It starts at exactly 0 and
        // does not quite reach 1 within the fade; the next sample switches to the new coefficients
        // alone.
        const double g = 0.5 * std::cos(double(i - warm) * std::numbers::pi / n);
        const double kOld = 0.5 + g, hNew = 0.5 - g;
        double cb[5];
        for (int j = 0; j < 5; ++j)
            cb[j] = kOld * c[j] + hNew * t[j];
        const double wB = c[3] * b1 + c[4] * b2 + x[i];
        const double yB = c[0] * wB + c[1] * b1 + c[2] * b2;
        const double wA = cb[3] * a1 + cb[4] * a2 + x[i];
        const double yA = cb[0] * wA + cb[1] * a1 + cb[2] * a2;
        // The weights act twice: once on the coefficients of the filter on the a memories, and
        // again here on the two outputs.
        y[i] = hNew * yA + kOld * yB;
        b2 = b1;
        b1 = wB;
        a2 = a1;
        a1 = wA;
    }
    return y;
}

TEST(BiquadKernels, CrossfadeFollowsTheRaisedCosineAndEndsOnTheNewFilter)
{
    const std::vector<double> oldP = {0.3, -0.2, 0.1, -1.2, 0.5};
    const std::vector<double> newP = {0.1, 0.4, 0.2, -0.6, 0.3};
    const size_t warm = 300;
    const Signal x = noise(warm + 1103 + 500, 11);
    const Signal expected = crossfadeReference(oldP.data(), newP.data(), x, warm, 1103);

    // The fade should end inside a call for each size. With 64 frames it ends 15 samples into the
    // 18th call, since 1103 = 17 * 64 + 15, and the last size runs everything after the warm-up in
    // one call.
    for (size_t chunk : {size_t(64), size_t(1000), x.size()}) {
        SCOPED_TRACE(chunk);
        KernelRig rig(standardSet(11), int32_t(x.size()));
        rig.init(oldP, 44100);
        Signal y = rig.process(Signal(x.begin(), x.begin() + warm), chunk);

        // The first crossfade sample is the old filter's output exactly.
        KernelRig oldOnly(standardSet(11), int32_t(x.size()));
        oldOnly.init(oldP, 44100);
        // Runs one sample past the warm-up, so that yOld[warm] exists for the exact comparison
        // below.
        const Signal yOld = oldOnly.process(Signal(x.begin(), x.begin() + warm + 1));

        rig.update(newP, 44100);
        EXPECT_EQ(rig.biquad().rampLeft, 1103);
        const Signal rest = rig.process(Signal(x.begin() + warm, x.end()), chunk);
        y.insert(y.end(), rest.begin(), rest.end());
        EXPECT_EQ(y[warm], yOld[warm]);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], expected[i], 1e-9) << i;
        // Once the fade is over the new set has become coef, with its feedback terms negated as
        // usual.
        EXPECT_EQ(rig.biquad().rampLeft, 0);
        EXPECT_EQ(rig.biquad().coef[0], newP[0]);
        EXPECT_EQ(rig.biquad().coef[4], -newP[4]);
    }
}

TEST(BiquadKernels, AfterTheCrossfadeOnlyTheNewCoefficientsAct)
{
    const std::vector<double> oldP = {0.05, 0.1, 0.05, -1.3, 0.52};
    const std::vector<double> newP = {0.02, 0.04, 0.02, -1.6, 0.7};
    const Signal x = noise(1200 + 400, 3);
    KernelRig rig(standardSet(12), 2000);
    rig.init(oldP, 48000);
    rig.update(newP, 48000);
    // 1200 samples are exactly one fade at 48000, so the fade is complete and no sample has yet
    // run on the new coefficients alone.
    rig.process(Signal(x.begin(), x.begin() + 1200));
    ASSERT_EQ(rig.biquad().rampLeft, 0);
    // A fresh filter with the new coefficients, started from the memories filter A ended with.
    KernelRig plain(standardSet(12), 2000);
    plain.init(newP, 48000);
    plain.biquad().memA[0] = rig.biquad().memA[0];
    plain.biquad().memA[1] = rig.biquad().memA[1];
    const Signal tail(x.begin() + 1200, x.end());
    // Compared exactly: any remainder of the old coefficients or of the second memory would change
    // the result.
    EXPECT_EQ(rig.process(tail), plain.process(tail));
}

TEST(BiquadKernels, UpdatesDuringACrossfadeQueueTheLatestSet)
{
    const std::vector<double> p0 = {0.3, -0.2, 0.1, -1.2, 0.5};
    const std::vector<double> p1 = {0.1, 0.4, 0.2, -0.6, 0.3};
    const std::vector<double> p2 = {0.5, 0.1, 0.0, -0.9, 0.2};
    const std::vector<double> p3 = {0.2, 0.2, 0.2, -0.1, 0.1};
    KernelRig rig(standardSet(11), 4000);
    rig.init(p0, 44100);
    rig.update(p1, 44100);
    rig.process(noise(100, 1));
    rig.update(p2, 44100);
    rig.update(p3, 44100); // replaces p2 in the queue
    EXPECT_EQ(rig.biquad().hasPending, 1);
    EXPECT_EQ(rig.biquad().pending[0], p3[0]);
    // Queued updates neither restart nor lengthen the running fade; only the 100 processed samples
    // count against it.
    EXPECT_EQ(rig.biquad().rampLeft, 1103 - 100);
    rig.process(noise(1003, 2));
    // The first crossfade ended on p1 and the queued set started the next one at once.
    EXPECT_EQ(rig.biquad().coef[0], p1[0]);
    EXPECT_EQ(rig.biquad().target[0], p3[0]);
    EXPECT_EQ(rig.biquad().hasPending, 0);
    // The 1003 samples used up the first fade exactly, and the queued fade was set up within that
    // same call, with its full length still to go.
    EXPECT_EQ(rig.biquad().rampLeft, 1103);
    // The new fade's old filter takes over the memory of the filter that just finished, so the
    // output stays continuous.
    EXPECT_EQ(rig.biquad().memB[0], rig.biquad().memA[0]);
    rig.process(noise(1103, 4));
    EXPECT_EQ(rig.biquad().rampLeft, 0);
    EXPECT_EQ(rig.biquad().coef[1], p3[1]);
}

TEST(BiquadKernels, UnchangedCoefficientsStillCrossfadeAndCountZeroChangesNothing)
{
    const std::vector<double> p = {0.3, -0.2, 0.1, -1.2, 0.5};
    const Signal x = noise(2000, 5);
    KernelRig rig(standardSet(11), 2000);
    rig.init(p, 44100);
    rig.update(p, 44100);
    EXPECT_EQ(rig.biquad().rampLeft, 1103);
    // With equal coefficients both filters compute the same signal and the two weights add up to
    // 1, so the fade must be inaudible apart from rounding.
    const Signal expected = directForm(p.data(), x);
    const Signal y = rig.process(x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], expected[i], 1e-12) << i;

    unsigned char before[kBiquadStateBytes];
    // The earlier fade has finished, so this update starts a new one. The snapshot therefore holds
    // a fade in progress, which a call with no frames must leave alone.
    rig.update({0.1, 0.1, 0.1, 0.1, 0.1}, 44100);
    std::memcpy(before, rig.state, sizeof(before));
    rig.output[0] = 123.0;
    double* blocks[3] = {rig.output, rig.state, rig.input};
    // Calls the kernel directly because process() skips the call when there are no samples.
    rig.pools.get()->runKernel(rig.set.process, 0, 0.0, blocks);
    EXPECT_EQ(std::memcmp(before, rig.state, sizeof(before)), 0);
    EXPECT_EQ(rig.output[0], 123.0);
}

// The half-band filter as its definition: two chains of all-pass sections
// y[n] = c (x[n] - y[n-2]) + x[n-2], the second chain's output delayed by one sample, averaged.
Signal halfBandReference(const std::vector<double>& a, const std::vector<double>& b, const Signal& x)
{
    auto chain = [&](const std::vector<double>& c) {
        Signal s = x;
        for (double coef : c) {
            Signal y(s.size());
            for (size_t n = 0; n < s.size(); ++n) {
                const double x2 = n >= 2 ? s[n - 2] : 0.0;
                const double y2 = n >= 2 ? y[n - 2] : 0.0;
                y[n] = coef * (s[n] - y2) + x2;
            }
            s = y;
        }
        return s;
    };
    const Signal p0 = chain(a), p1 = chain(b);
    Signal y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = 0.5 * (p0[n] + (n >= 1 ? p1[n - 1] : 0.0));
    return y;
}

// The two chains' coefficients interleave in size. Kernels expect them joined, all of a first and
// then all of b.
const std::vector<double> hbf5a = {0.017201989192148732, 0.143436416471937580, 0.347900769631093840,
                                   0.577350269189625730, 0.810517970072601620};
const std::vector<double> hbf5b = {0.066817741883400714, 0.239667767835860080, 0.461816363311925440,
                                   0.693116558427877340, 0.933859775291256300};

TEST(HalfBandKernels, ZeroCoefficientsDelayByTwoAndThree)
{
    const Signal x = noise(64, 9);
    KernelRig rig(standardSet(1), 64);
    EXPECT_EQ(rig.set.stateBytes, 160);
    // With a coefficient of 0 a section reduces to y[n] = x[n-2]. The first chain then delays by 2
    // and the second by 2 + 1 = 3, and the halved sum is exact enough to compare with ASSERT_EQ.
    rig.init({0.0, 0.0}, 44100);
    const Signal y = rig.process(x, 5);
    for (size_t n = 0; n < x.size(); ++n) {
        const double expected = 0.5 * ((n >= 2 ? x[n - 2] : 0.0) + (n >= 3 ? x[n - 3] : 0.0));
        ASSERT_EQ(y[n], expected) << n;
    }
}

TEST(HalfBandKernels, EveryOrderMatchesItsDefinition)
{
    const Signal x = noise(700, 21);
    for (int32_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        std::vector<double> a, b, coefs;
        for (int32_t i = 0; i < k; ++i) {
            // All values stay between 0 and 1, which keeps each section stable; the largest are
            // 0.8375 for a and 0.84375 for b, at k = 8.
            a.push_back(0.05 + 0.9 * i / 8.0);
            b.push_back(0.1 + 0.85 * i / 8.0);
        }
        coefs = a;
        coefs.insert(coefs.end(), b.begin(), b.end());
        const CDCDAWKernelSet set = standardSet(k);
        EXPECT_EQ(set.stateBytes, 80 * (k + 1));
        // Init and update are the same kernel, so a half-band filter has no fade and new
        // coefficients always clear its memory.
        EXPECT_EQ(set.init, set.update);
        // The number in the name counts the sections of both chains, so key 5 is the set named
        // with 10.
        EXPECT_EQ(std::string(set.init->kernelName), "DCDAW_flthbf" + std::to_string(2 * k) + "i");
        EXPECT_EQ(std::string(set.process->kernelName), "DCDAW_flthbf" + std::to_string(2 * k));
        KernelRig rig(set, 700);
        rig.init(coefs, 44100);
        const Signal expected = halfBandReference(a, b, x);
        const Signal y = rig.process(x, 97);
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(y[n], expected[n], 1e-12) << n;
    }
}

TEST(HalfBandKernels, ProductDesignPassesLowsStopsHighsAndRestartsOnUpdate)
{
    std::vector<double> coefs = hbf5a;
    coefs.insert(coefs.end(), hbf5b.begin(), hbf5b.end());
    KernelRig rig(standardSet(5), 4096);
    rig.init(coefs, 44100);
    EXPECT_EQ(rig.process(Signal(256, 0.0)), Signal(256, 0.0)); // silence in, silence out

    // At both frequencies a two-sample delay changes nothing, so every section settles to a gain
    // of 1. For a constant signal the chains agree and average to 1. For the alternating signal
    // the second chain's extra one-sample delay flips its sign, and the average is 0.
    Signal dc(2000, 1.0), nyquist(2000);
    for (size_t n = 0; n < nyquist.size(); ++n)
        nyquist[n] = n % 2 ? -1.0 : 1.0;
    EXPECT_NEAR(rig.process(dc).back(), 1.0, 1e-9);
    rig.update(coefs, 44100); // restarts from silence
    const Signal high = rig.process(nyquist);
    EXPECT_NEAR(high.back(), 0.0, 1e-9);
    KernelRig fresh(standardSet(5), 4096);
    fresh.init(coefs, 44100);
    // Exact equality with a fresh filter shows that nothing of the earlier constant signal
    // survived the update.
    EXPECT_EQ(fresh.process(nyquist), high);
}

TEST(KernelTables, NamesCountsAndMasks)
{
    // Init and process kernels alternate, init at even indexes. Index 8 gives 2 * (8 / 2 + 1) = 10
    // with the suffix i, and index 9 is the matching process kernel.
    for (int32_t i = 0; i < 16; ++i) {
        const CDCDAWKernel& k = hbfKernelTable[i];
        const bool isInit = i % 2 == 0;
        EXPECT_EQ(std::string(k.kernelName),
                  "DCDAW_flthbf" + std::to_string(2 * (i / 2 + 1)) + (isInit ? "i" : ""));
        EXPECT_EQ(k.blockCount, isInit ? 2u : 3u);
        EXPECT_EQ(k.writeMask, isInit ? 1u : 3u);
    }
    const char* rbjNames[] = {"DCDAW_fltbiqi",  "DCDAW_fltbiqu",  "DCDAW_fltbiqcommon", "DCDAW_fltbiqlp",
                              "DCDAW_fltbiqhp", "DCDAW_fltbiqbp", "DCDAW_fltbiqnotch"};
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(rbjKernelTable[i].kernelName, rbjNames[i]);
        EXPECT_EQ(rbjKernelTable[i].blockCount, i < 2 ? 2u : 3u);
        // The two biquad tables share their first three entries, down to the same run functions.
        if (i < 3) {
            EXPECT_STREQ(magnusKernelTable[i].kernelName, rbjNames[i]);
            EXPECT_EQ(magnusKernelTable[i].run, rbjKernelTable[i].run);
        }
    }
    // A key without a kernel set returns false and leaves the caller's set as it was.
    CDCDAWKernelSet untouched {};
    for (int32_t key : {0, 9, 10, 16, -1})
        EXPECT_FALSE(getStandardKernelSet(key, untouched)) << key;
    EXPECT_EQ(untouched.init, nullptr);
}

// Reports its own deletion through a counter, which must outlive the object.
class CountedWorkspace : public CDCDAWContextWorkspace {
public:
    explicit CountedWorkspace(int* counter) : deleted(counter) {}
    ~CountedWorkspace() override { ++*deleted; }
    int* deleted;
};

TEST(KernelContext, FilterWorkspaceIsMadeOnceAndKeepsItsEntries)
{
    int deleted = 0;
    {
        test::CLedgeredPoolSet pools;
        CAudioBlockPoolSet* context = pools.get();
        EXPECT_TRUE(context->workspaces.isEmpty());
        CDCDAWFilterWorkspace* ws = CDCDAWFilterWorkspace::get(context);
        EXPECT_EQ(CDCDAWFilterWorkspace::get(context), ws);
        // The filter workspace is filed in the context's map under the key 65535.
        ASSERT_NE(context->workspaces.find(65535u), nullptr);
        EXPECT_EQ(ws->context, context);
        // The context takes ownership of the raw pointer; the final count of 1 shows it is deleted
        // exactly once, with the context.
        context->workspaces.findOrInsert(7u)->value = new CountedWorkspace(&deleted);

        EXPECT_EQ(ws->findKernelSet(11), nullptr);
        // A new entry starts out zeroed, and the caller fills it in place through the returned
        // pointer. That pointer must survive later insertions, since callers may keep it.
        CDCDAWKernelSet* set11 = ws->findOrAddKernelSet(11);
        EXPECT_EQ(set11->init, nullptr);
        EXPECT_EQ(set11->stateBytes, 0);
        getStandardKernelSet(11, *set11);
        // Many more entries do not move the first one.
        for (int32_t key = 1; key <= 8; ++key)
            getStandardKernelSet(key, *ws->findOrAddKernelSet(key));
        EXPECT_EQ(ws->findKernelSet(11), set11);
        EXPECT_EQ(ws->findOrAddKernelSet(11), set11);
        EXPECT_EQ(set11->process->kernelName, std::string("DCDAW_fltbiqcommon"));
    }
    EXPECT_EQ(deleted, 1);
}

// A kernel is a plain function without a user argument, so the probe reports through these
// globals. The flags start at zero, and their address array is static because it is read after the
// probe has returned.
const CDCDAWKernel* seenKernel = nullptr;
uint32_t seenRefCounts[3];
uint8_t flagA, flagB;
uint8_t* flagAddresses[2] = {&flagA, &flagB};

void probeKernel(CDCDAWInvocation* inv)
{
    seenKernel = inv->kernel;
    for (int i = 0; i < 3; ++i) {
        // Reads the counts while the kernel runs, the only time the caller's extra hold on the
        // blocks is visible.
        seenRefCounts[i] = audioBlockHeader(inv->blocks[i])->refCount;
        EXPECT_EQ(inv->data[i], inv->blocks[i]);
    }
    inv->flagPair = flagAddresses;
}

TEST(KernelContext, RunKernelHoldsBlocksRecyclesRecordsAndRaisesFlags)
{
    const CDCDAWKernel probe = {&probeKernel, 3, 3, "probe"};
    test::CLedgeredPoolSet pools;
    double* blocks[3] = {pools.pool()->alloc(64), pools.pool()->alloc(64), pools.pool()->alloc(64)};
    // One block gets a second owner, so during the call it should show 3 references and the others
    // 2: their owners plus the hold for the call.
    addSharedBlockRef(blocks[2]);
    pools.get()->runKernel(&probe, 8, 0.0, blocks);
    EXPECT_EQ(seenKernel, &probe);
    EXPECT_EQ(seenRefCounts[0], 2u);
    EXPECT_EQ(seenRefCounts[2], 3u);
    EXPECT_EQ(flagA, 1);
    EXPECT_EQ(flagB, 1);
    EXPECT_EQ(audioBlockHeader(blocks[2])->refCount, 2u);
    CDCDAWInvocation* record = pools.get()->invocationFreeList;
    ASSERT_NE(record, nullptr);
    // The record comes back with its flag pointer cleared, so a later kernel that sets no flags
    // can't raise these again. The null next shows it is the only one on the list.
    EXPECT_EQ(record->flagPair, nullptr);
    EXPECT_EQ(record->next, nullptr);
    pools.get()->runKernel(&probe, 8, 0.0, blocks);
    EXPECT_EQ(pools.get()->invocationFreeList, record); // one record serves every call
    // Drops the extra reference first, so the loop then releases the last one of every block.
    releaseSharedBlock(blocks[2]);
    for (double* b : blocks)
        releaseSharedBlock(b);
}

TEST(KernelContext, RunningKernelsMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    KernelRig biquad(standardSet(14), 512);
    biquad.init({0.2, 0.0, -0.2, -1.5, 0.7}, 48000);
    std::vector<double> hbf = hbf5a;
    hbf.insert(hbf.end(), hbf5b.begin(), hbf5b.end());
    KernelRig halfBand(standardSet(5), 512);
    halfBand.init(hbf, 48000);
    double* b[3] = {biquad.output, biquad.state, biquad.input};
    double* h[3] = {halfBand.output, halfBand.state, halfBand.input};
    // Whatever a first run has to set up is done here, outside the counted section.
    biquad.pools.get()->runKernel(biquad.set.process, 512, 0, b); // warm-up
    halfBand.pools.get()->runKernel(halfBand.set.process, 512, 0, h);

    // Built before the scope opens, because creating the vector allocates. The loop avoids
    // KernelRig::process for the same reason, as it grows a result vector.
    const std::vector<double> next = {0.1, 0.0, -0.1, -1.4, 0.6};
    test::CSystemCallScope scope;
    // A fade at 48000 lasts 1200 samples, longer than the 512 per call. The first update starts a
    // fade, the second and third arrive with 688 and 176 samples left and are queued, and the
    // third call moves on to the next fade. All these paths are thus counted.
    for (int i = 0; i < 20; ++i) {
        biquad.update(next, 48000);
        biquad.pools.get()->runKernel(biquad.set.process, 512, 0, b);
        halfBand.pools.get()->runKernel(halfBand.set.process, 512, 0, h);
    }
    // Taken before the checks, so that only the loop is measured.
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
