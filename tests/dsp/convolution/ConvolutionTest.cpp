#include "dsp/convolution/CFFTConvolverBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/convolution/CFFTConvolver.h"
#include "dsp/convolution/CFFTPlan.h"
#include "dsp/convolution/CPoolSampleSource.h"
#include "support/CSystemCallCounter.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel {
namespace {

std::vector<double> noise(int32_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> out(static_cast<size_t>(count));
    for (double& v : out)
        v = uniform(generator);
    return out;
}

// The kernel convolution of x delayed by `delay`, with x taken as x[0] before its start (the
// convolver's assumption about the past).
std::vector<double> directConvolution(const std::vector<double>& x, const std::vector<double>& h, int32_t delay)
{
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double sum = 0;
        for (size_t k = 0; k < h.size(); ++k) {
            const int64_t t = int64_t(n) - delay - int64_t(k);
            sum += h[k] * (t < 0 ? x[0] : x[size_t(t)]);
        }
        y[n] = sum;
    }
    return y;
}

// Runs a bank over the input in calls of the given sizes, repeated.
std::vector<double> runBank(CFFTConvolverBank& bank, const std::vector<double>& x, const std::vector<int32_t>& calls)
{
    std::vector<double> y(x.size(), 0.0);
    size_t at = 0;
    for (size_t c = 0; at < x.size(); ++c) {
        const int32_t frames = std::min<int32_t>(calls[c % calls.size()], int32_t(x.size() - at));
        bank.process(x.data() + at, y.data() + at, frames);
        at += size_t(frames);
    }
    return y;
}

double maxAbs(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

TEST(FFTConvolverBank, SchemeFollowsTheCostTables)
{
    // m = 64 and 100 taps: one stage of two 64-sample partitions costs 0.000344 against
    // 0.000616 for 64 + 128.
    CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(64, 100);
    ASSERT_EQ(scheme.count, 1);
    EXPECT_EQ(scheme.steps[0].orderIndex, 2);
    EXPECT_EQ(scheme.steps[0].partitionCount, 2);
    EXPECT_NEAR(scheme.cost, 0.000214842 + 2 * 6.4779e-05, 1e-15);

    // A long kernel at the largest block: one stage, as many partitions as needed.
    scheme = CFFTConvolverBank::searchScheme(16384, 100000);
    ASSERT_EQ(scheme.count, 1);
    EXPECT_EQ(scheme.steps[0].orderIndex, 10);
    EXPECT_EQ(scheme.steps[0].partitionCount, 7);
}

// Whatever scheme wins, its segments must tile the kernel: the first block is the smallest
// power of two not below m, each stage but the last ends where the next block size starts,
// and the last covers what is left.
TEST(FFTConvolverBank, SchemesTileTheKernelFromTheFirstBlockSize)
{
    struct CCase {
        int32_t m;
        int32_t taps;
        int32_t firstBlock;
    };
    const CCase cases[] = {
        {16, 1, 16},      {16, 17, 16},     {17, 100, 32},    {64, 100, 64},     {100, 661, 128},
        {16, 3000, 16},   {32, 5000, 32},   {64, 100000, 64}, {16384, 70000, 16384}, {1, 50, 16},
        {99999, 50, 16384},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", taps " << c.taps);
        const CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(c.m, c.taps);
        ASSERT_GE(scheme.count, 1);
        EXPECT_EQ(16 << scheme.steps[0].orderIndex, c.firstBlock);
        int64_t covered = 0;
        double cost = 0;
        for (int32_t i = 0; i < scheme.count; ++i) {
            const CFFTConvolverBank::CSchemeStep& step = scheme.steps[i];
            const int64_t block = int64_t(16) << step.orderIndex;
            EXPECT_EQ(covered, block - c.firstBlock) << "stage " << i << " starts at B_i - B_0";
            covered += block * step.partitionCount;
            cost += CFFTConvolverBank::stageCost[step.orderIndex]
                    + step.partitionCount * CFFTConvolverBank::partitionCost[step.orderIndex];
            if (i + 1 < scheme.count) {
                EXPECT_GT(scheme.steps[i + 1].orderIndex, step.orderIndex);
            }
        }
        EXPECT_GE(covered, c.taps);
        const CFFTConvolverBank::CSchemeStep& last = scheme.steps[scheme.count - 1];
        EXPECT_LT(covered - (int64_t(16) << last.orderIndex), c.taps) << "no partition of zeros only";
        EXPECT_NEAR(scheme.cost, cost, 1e-12);
    }
}

// The output equals the direct convolution delayed by the first block size, for one stage,
// a kernel shorter than the block, and chains of several stages.
TEST(FFTConvolverBank, EqualsDirectConvolutionDelayedByTheFirstBlock)
{
    struct CCase {
        int32_t m;
        int32_t taps;
        int32_t frames;
        int32_t minStages;
    };
    const CCase cases[] = {
        {64, 100, 2000, 1}, {16, 1, 300, 1},    {16, 10, 300, 1},      {100, 661, 4000, 1},
        {16, 3000, 9000, 2}, {32, 5000, 12000, 2}, {1024, 6000, 20000, 1},
    };
    CPoolSampleSource source;
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", taps " << c.taps);
        const std::vector<double> h = noise(c.taps, uint32_t(c.taps));
        const std::vector<double> x = noise(c.frames, 7);
        CFFTConvolverBank bank;
        bank.setup(&source, c.m, h.data(), c.taps);
        ASSERT_GE(bank.getStageCount(), c.minStages);
        int32_t latency = 16;
        while (latency < c.m)
            latency *= 2;
        ASSERT_EQ(bank.getLatency(), latency);

        const std::vector<double> y = runBank(bank, x, {c.m});
        const std::vector<double> expected = directConvolution(x, h, latency);
        const double scale = maxAbs(expected);
        double worst = 0;
        for (size_t n = 0; n < y.size(); ++n)
            worst = fft_test::worseError(worst, std::fabs(y[n] - expected[n]));
        EXPECT_LT(worst, 1e-12 * scale * std::sqrt(double(c.taps))) << "worst error " << worst;
        // Before the first block is complete the output is the primed value.
        EXPECT_NEAR(y[0], x[0] * [&] {
            double s = 0;
            for (double t : h)
                s += t;
            return s;
        }(), 1e-12 * double(c.taps));
    }
    EXPECT_EQ(source.getBuffersOut(), 0);
}

TEST(FFTConvolverBank, ConstantInputGivesItsValueTimesTheTapSumFromTheFirstSample)
{
    CPoolSampleSource source;
    for (int32_t taps : {40, 661, 3000}) {
        SCOPED_TRACE(taps);
        const std::vector<double> h = noise(taps, 3);
        double sum = 0;
        for (double t : h)
            sum += t;
        const double x0 = -0.625;
        const std::vector<double> x(size_t(taps) * 3, x0);
        CFFTConvolverBank bank;
        bank.setup(&source, 16, h.data(), taps);
        const std::vector<double> y = runBank(bank, x, {37});
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], x0 * sum, 1e-12 * double(taps)) << "sample " << n;
    }
}

// The block structure is invisible from outside: calls of 100, 1, 64 or ragged sizes give
// the very same samples as calls of exactly B.
TEST(FFTConvolverBank, FramesPerCallDoNotChangeTheOutput)
{
    CPoolSampleSource source;
    const std::vector<double> h = noise(3000, 11);
    const std::vector<double> x = noise(8000, 12);
    CFFTConvolverBank reference;
    reference.setup(&source, 64, h.data(), int32_t(h.size()));
    const std::vector<double> expected = runBank(reference, x, {64});
    const std::vector<std::vector<int32_t>> patterns = {{100}, {1}, {63, 65, 1, 500}, {4096}};
    for (const auto& pattern : patterns) {
        CFFTConvolverBank bank;
        bank.setup(&source, 64, h.data(), int32_t(h.size()));
        EXPECT_EQ(runBank(bank, x, pattern), expected) << "first call size " << pattern[0];
    }
}

// Priming again restarts a stage as if its input had always been the new first sample; a
// bank set up again forgets everything it saw.
TEST(FFTConvolverBank, ResetAndSetupAgainStartFromAClearPast)
{
    CPoolSampleSource source;
    const std::vector<double> h = noise(700, 21);
    const std::vector<double> x = noise(3000, 22);
    const std::vector<double> tail(x.begin() + 1234, x.end());

    CFFTConvolverBank fresh;
    fresh.setup(&source, 32, h.data(), int32_t(h.size()));
    const std::vector<double> expected = runBank(fresh, tail, {32});

    CFFTConvolverBank bank;
    bank.setup(&source, 32, h.data(), int32_t(h.size()));
    runBank(bank, x, {50});
    bank.reset();
    EXPECT_EQ(runBank(bank, tail, {32}), expected);

    runBank(bank, x, {50});
    bank.setup(&source, 32, h.data(), int32_t(h.size()));
    EXPECT_EQ(runBank(bank, tail, {32}), expected);

    // One stage set up again with another block size and kernel.
    CFFTConvolver stage;
    const std::vector<double> shortKernel = noise(20, 23);
    stage.init(&source, 6, 2, h.data(), 128, true);
    std::vector<double> scratch(500);
    stage.process(x.data(), scratch.data(), 500);
    EXPECT_EQ(stage.init(&source, 4, 2, shortKernel.data(), 20, true), 20);
    std::vector<double> y(x.size());
    stage.process(x.data(), y.data(), int32_t(x.size()));
    const std::vector<double> direct = directConvolution(x, shortKernel, 16);
    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR(y[n], direct[n], 1e-13) << n;
}

// Restarted silent, fresh or after it ran, a bank convolves what comes next as if silence had
// come before it: a signal met mid-waveform starts as the step it is, not as a constant.
TEST(FFTConvolverBank, RestartedSilentItStartsAsOnSilence)
{
    CPoolSampleSource source;
    const std::vector<double> h = noise(700, 31);
    const std::vector<double> x = noise(3000, 32);
    std::vector<double> tail(x.begin() + 1234, x.end());
    for (double& v : tail)
        v += 0.5; // a level the tail starts at
    std::vector<double> afterSilence(4096, 0.0);
    afterSilence.insert(afterSilence.end(), tail.begin(), tail.end());
    const std::vector<double> direct = directConvolution(afterSilence, h, 32);

    CFFTConvolverBank fresh;
    fresh.setup(&source, 32, h.data(), int32_t(h.size()));
    fresh.restartSilent();
    CFFTConvolverBank used;
    used.setup(&source, 32, h.data(), int32_t(h.size()));
    runBank(used, x, {50});
    used.restartSilent();
    for (CFFTConvolverBank* bank : {&fresh, &used}) {
        const std::vector<double> y = runBank(*bank, tail, {37});
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], direct[4096 + n], 1e-12) << (bank == &fresh ? "fresh " : "after it ran ") << n;
    }
}

TEST(FFTConvolverBank, EmptyKernelsAndOutOfRangeBlocks)
{
    CPoolSampleSource source;
    const std::vector<double> h = noise(50, 31);
    CFFTConvolverBank bank;
    bank.setup(&source, 64, h.data(), 0);
    EXPECT_EQ(bank.getStageCount(), 0);
    EXPECT_EQ(bank.getLatency(), 0);
    std::vector<double> out(10, 5.0);
    bank.process(h.data(), out.data(), 10);
    EXPECT_EQ(out, std::vector<double>(10, 5.0)) << "no stages leave the output alone";

    bank.setup(&source, 3, h.data(), 50);
    EXPECT_EQ(bank.getLatency(), 16);
    bank.setup(&source, 1 << 20, h.data(), 50);
    EXPECT_EQ(bank.getLatency(), 16384);
    bank.clear();
    EXPECT_EQ(source.getBuffersOut(), 0);
}

TEST(FFTConvolverBank, PlansArePooledPerOrderAndReused)
{
    CFFTPlan::releasePool();
    CPoolSampleSource source;
    const std::vector<double> h = noise(3000, 41);
    const CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(16, 3000);
    ASSERT_GE(scheme.count, 2);
    {
        CFFTConvolverBank first;
        CFFTConvolverBank second;
        first.setup(&source, 16, h.data(), 3000);
        second.setup(&source, 16, h.data(), 3000);
        for (int32_t i = 0; i < scheme.count; ++i)
            EXPECT_EQ(CFFTPlan::getPooledCount(scheme.steps[i].orderIndex + 5), 0) << "all in use";
    }
    // Each stage works with FFTs of twice its block size: order index + 4 + 1.
    for (int32_t i = 0; i < scheme.count; ++i)
        EXPECT_EQ(CFFTPlan::getPooledCount(scheme.steps[i].orderIndex + 5), 2) << "stage " << i;

    // A bank set up now takes its plans from the pool instead of making new ones.
    CFFTConvolverBank third;
    third.setup(&source, 16, h.data(), 3000);
    for (int32_t i = 0; i < scheme.count; ++i)
        EXPECT_EQ(CFFTPlan::getPooledCount(scheme.steps[i].orderIndex + 5), 1);
    third.clear();
    EXPECT_EQ(source.getBuffersOut(), 0);
}

// Plans reserved on another thread are handed to the set-up: each stage takes the one of its
// order and the entry is cleared, so the set-up neither takes from the pool nor makes a plan
// (and, on the processing thread, allocates none); a reserved plan of the wrong order goes back
// to the pool and the stage takes one of its own order from there.
TEST(FFTConvolverBank, ReservedPlansAreTakenOverByTheStages)
{
    CFFTPlan::releasePool();
    CPoolSampleSource source;
    const std::vector<double> h = noise(3000, 43);
    const CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(16, 3000);
    ASSERT_GE(scheme.count, 2);
    std::vector<CFFTPlan*> plans;
    for (int32_t i = 0; i < scheme.count; ++i)
        plans.push_back(CFFTPlan::acquire(CFFTConvolverBank::planOrderOf(scheme.steps[i])));
    const std::vector<double> x = noise(5000, 44);
    std::vector<double> expected(x.size());
    {
        CFFTConvolverBank plain;
        plain.setup(&source, 16, h.data(), 3000);
        plain.process(x.data(), expected.data(), int32_t(x.size()));
    }
    for (int32_t i = 0; i < scheme.count; ++i)
        ASSERT_EQ(CFFTPlan::getPooledCount(CFFTConvolverBank::planOrderOf(scheme.steps[i])), 1);
    // The pool's plans are taken out of the way: a stage that took from the pool would make one.
    std::vector<CFFTPlan*> pooled;
    for (int32_t i = 0; i < scheme.count; ++i)
        pooled.push_back(CFFTPlan::acquire(CFFTConvolverBank::planOrderOf(scheme.steps[i])));

    CFFTConvolverBank bank;
    bank.setup(&source, 16, h.data(), 3000, plans.data());
    for (int32_t i = 0; i < scheme.count; ++i) {
        EXPECT_EQ(plans[size_t(i)], nullptr) << "stage " << i;
        EXPECT_EQ(CFFTPlan::getPooledCount(CFFTConvolverBank::planOrderOf(scheme.steps[i])), 0) << "stage " << i;
    }
    std::vector<double> y(x.size());
    bank.process(x.data(), y.data(), int32_t(x.size()));
    EXPECT_EQ(y, expected);
    bank.clear();
    for (int32_t i = 0; i < scheme.count; ++i)
        EXPECT_EQ(CFFTPlan::getPooledCount(CFFTConvolverBank::planOrderOf(scheme.steps[i])), 1) << "stage " << i;

    // A plan of another order (no stage transforms 8 points): back to the pool, and the stage
    // takes its own order's from there.
    const int32_t order = CFFTConvolverBank::planOrderOf(scheme.steps[0]);
    const int32_t wrongPooled = CFFTPlan::getPooledCount(3);
    CFFTPlan* wrongPlans[CFFTConvolverBank::orderIndexCount] = {CFFTPlan::acquire(3)};
    bank.setup(&source, 16, h.data(), 3000, wrongPlans);
    EXPECT_EQ(wrongPlans[0], nullptr);
    EXPECT_EQ(CFFTPlan::getPooledCount(3), wrongPooled + 1);
    EXPECT_EQ(CFFTPlan::getPooledCount(order), 0);
    bank.clear();
    for (CFFTPlan* plan : pooled)
        CFFTPlan::release(plan);
    EXPECT_EQ(source.getBuffersOut(), 0);
}

// Spectra made ahead (on another thread, once for every channel) set a bank up exactly as if
// it had transformed the taps itself: the same output to the bit, from the priming value on,
// for one stage, a kernel shorter than its block and chains of several stages, wherever the
// spectra lie in memory; and the set-up then transforms nothing. Several banks set up from one
// set of spectra leave it as it was.
TEST(FFTConvolverBank, ReadySpectraSetABankUpExactlyAsTransformingTheTaps)
{
    struct CCase {
        int32_t m;
        int32_t taps;
        int32_t minStages;
    };
    const CCase cases[] = {
        {64, 100, 1}, {16, 10, 1}, {100, 661, 1}, {64, 1323, 1}, {16, 3000, 2}, {32, 5000, 2}, {512, 2117, 1},
    };
    CPoolSampleSource source;
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << ", taps " << c.taps);
        const std::vector<double> h = noise(c.taps, uint32_t(c.taps) + 5);
        const std::vector<double> x = noise(4 * c.taps + 3000, 61);
        const CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(c.m, c.taps);
        int64_t partitions = 0;
        int64_t size = 0;
        for (int32_t i = 0; i < scheme.count; ++i) {
            partitions += scheme.steps[i].partitionCount;
            size += int64_t(scheme.steps[i].partitionCount) * (int64_t(32) << scheme.steps[i].orderIndex);
        }
        ASSERT_GE(scheme.count, c.minStages);
        ASSERT_EQ(CFFTConvolverBank::spectraSizeOf(scheme), size);

        CFFTConvolverBank reference;
        int64_t before = CFFTConvolver::getTransformedPartitionCount();
        reference.setup(&source, c.m, h.data(), c.taps);
        EXPECT_EQ(CFFTConvolver::getTransformedPartitionCount() - before, partitions);
        const std::vector<double> expected = runBank(reference, x, {c.m, 1, 77});

        // Off the 16-byte grid the source hands out, one value in.
        std::vector<double> storage(size_t(size) + 1);
        double* spectra = storage.data() + 1;
        CFFTConvolverBank::transformKernel(scheme, h.data(), c.taps, spectra);
        const std::vector<double> made = storage;
        for (int copy = 0; copy < 2; ++copy) {
            SCOPED_TRACE(copy);
            CFFTConvolverBank bank;
            before = CFFTConvolver::getTransformedPartitionCount();
            bank.setup(&source, c.m, h.data(), c.taps, nullptr, spectra);
            EXPECT_EQ(CFFTConvolver::getTransformedPartitionCount(), before) << "copied, not transformed";
            ASSERT_EQ(bank.getStageCount(), scheme.count);
            EXPECT_EQ(runBank(bank, x, {c.m, 1, 77}), expected);
        }
        EXPECT_EQ(storage, made);

        // With the plans a set-up will take over, the same spectra.
        std::vector<CFFTPlan*> plans;
        for (int32_t i = 0; i < scheme.count; ++i)
            plans.push_back(CFFTPlan::acquire(CFFTConvolverBank::planOrderOf(scheme.steps[i])));
        std::vector<double> withPlans(static_cast<size_t>(size));
        CFFTConvolverBank::transformKernel(scheme, h.data(), c.taps, withPlans.data(), plans.data());
        EXPECT_EQ(withPlans, std::vector<double>(made.begin() + 1, made.end()));
        CFFTConvolverBank bank;
        bank.setup(&source, c.m, h.data(), c.taps, plans.data(), withPlans.data());
        EXPECT_EQ(runBank(bank, x, {c.m}), expected);
    }
    EXPECT_EQ(source.getBuffersOut(), 0);
}

// After set-up, processing works only in the stage's own buffers: no system allocation, no
// free, no mutex, whatever the call sizes and across many block completions of every stage.
TEST(FFTConvolverBank, ProcessingMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CPoolSampleSource source;
    const std::vector<double> h = noise(20000, 51);
    const std::vector<double> x = noise(70000, 52);
    std::vector<double> y(x.size());
    CFFTConvolverBank bank;
    bank.setup(&source, 16, h.data(), int32_t(h.size()));
    ASSERT_GE(bank.getStageCount(), 3);

    test::CSystemCallScope scope;
    size_t at = 0;
    for (int32_t frames = 1; at < x.size(); frames = frames * 7 % 999 + 1) {
        const int32_t n = std::min<int32_t>(frames, int32_t(x.size() - at));
        bank.process(x.data() + at, y.data() + at, n);
        at += size_t(n);
    }
    bank.reset();
    bank.process(x.data(), y.data(), 5000);
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
