#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CDSPModDelay.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;

// Drives a line with the ramp signal x(k) = k + 1 (k counted from the first sample written
// after the reset) and remembers what came out, so that every output sample can be checked
// against the read it must be: x(n - d), or the fill value before the signal began.
class CRampDriver {
public:
    explicit CRampDriver(CDSPModDelay& line) : line(line) {}

    // Runs one block; in place when asked.
    void run(int32_t frames, bool inPlace = false)
    {
        std::vector<double> in(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i)
            in[size_t(i)] = double(written + i + 1);
        std::vector<double> out(size_t(frames), -99.0);
        if (inPlace) {
            line.processBlock(in.data(), in.data(), frames);
            out = in;
        } else {
            line.processBlock(in.data(), out.data(), frames);
        }
        outputs.insert(outputs.end(), out.begin(), out.end());
        written += frames;
    }

    double x(int64_t k, double fill = 0.0) const { return k >= 0 && k >= forgetBefore ? double(k + 1) : fill; }

    CDSPModDelay& line;
    int64_t written = 0;
    int64_t forgetBefore = 0; // samples older than this are no longer in the ring
    std::vector<double> outputs;
};

double rampWeight(int32_t n, int32_t fade)
{
    return 0.5 * std::cos(double(n) * M_PI / double(fade));
}

// Sample k of a fade from one delay to another: (0.5 + g_k) x(n - from) + (0.5 - g_k) x(n - to).
// The oscillator's rounding grows with k; it is weighed against the size of the two reads.
testing::AssertionResult fadeSampleIs(const CRampDriver& drive, int64_t start, int32_t k, int32_t fade,
                                      int32_t from, int32_t to)
{
    const int64_t n = start + k;
    const double g = rampWeight(k, fade);
    const double a = drive.x(n - from);
    const double b = drive.x(n - to);
    const double want = (0.5 + g) * a + (0.5 - g) * b;
    const double got = drive.outputs[size_t(n)];
    if (std::abs(got - want) <= 1e-12 * (std::abs(a) + std::abs(b)) + 1e-15)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fade sample " << k << ": " << got << " instead of " << want;
}

CDSPModDelay::ProcessFn plainFn()
{
    return &CDSPModDelay::processPlain;
}

CDSPModDelay::ProcessFn fadeFn()
{
    return &CDSPModDelay::processFade;
}

TEST(DelayLine, DelayZeroPassesTheInputInEveryBlock)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    line.init(set.pool(), 1024, 662, false, 0);
    CRampDriver drive(line);
    const int32_t sizes[] = {1, 255, 256, 257, 512, 1023, 2000, 64};
    for (int32_t i = 0; i < 8; ++i)
        drive.run(sizes[i], i % 2 == 1);
    for (int64_t n = 0; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n)) << "sample " << n;
}

TEST(DelayLine, LatencyFadeLengthsFollowTheRate)
{
    struct Case {
        double rate;
        int32_t frames;
    };
    const Case cases[] = {{44100.0, 662}, {48000.0, 720}, {96000.0, 1440}, {10.0, 1}, {0.0, 1}, {-5.0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CDSPModDelay::latencyFadeFrames(c.rate), c.frames) << c.rate;
}

// A change from 100 to 300 samples mixes both reads with raised-cosine weights for F samples,
// then reads 300 back on the plain path, at each latency fade length.
TEST(DelayLine, DelayChangeCrossfadesWithRaisedCosineWeights)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        CLedgeredPoolSet set;
        CDSPModDelay line;
        const int32_t fade = CDSPModDelay::latencyFadeFrames(rate);
        line.init(set.pool(), 1024, fade, false, 0);
        line.outTap.set(100, 0.5); // before the first block: taken at once
        EXPECT_EQ(line.outTap.fading, 0);
        EXPECT_EQ(line.outTap.delay, 100);
        CRampDriver drive(line);
        drive.run(512);
        drive.run(512);
        const int64_t start = drive.written;
        line.outTap.set(300, 0.5);
        EXPECT_EQ(line.outTap.fading, 1);
        EXPECT_EQ(line.processFn, fadeFn());
        for (int i = 0; i < 8; ++i)
            drive.run(512, i % 2 == 0);
        for (int64_t n = 0; n < 1024; ++n)
            ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 100)) << n;
        for (int32_t k = 0; k < fade; ++k)
            ASSERT_TRUE(fadeSampleIs(drive, start, k, fade, 100, 300));
        for (int64_t n = start + fade; n < drive.written; ++n)
            ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 300)) << n;
        EXPECT_EQ(line.outTap.fading, 0);
        EXPECT_EQ(line.processFn, plainFn());
    }
}

TEST(DelayLine, SecondChangeDuringAFadeIsQueuedAndFadesFromTheFirstTarget)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    const int32_t fade = 662;
    line.init(set.pool(), 1024, fade, false, 0);
    line.outTap.set(100, 0.5);
    CRampDriver drive(line);
    drive.run(1000);
    const int64_t start = drive.written;
    line.outTap.set(300, 0.5);
    drive.run(100);
    line.outTap.set(700, 0.5);
    EXPECT_EQ(line.outTap.pendingDelay, 700);
    EXPECT_EQ(line.outTap.delay, 300);
    // Back to the target being faded to: the queue is cleared.
    line.outTap.set(300, 0.5);
    EXPECT_EQ(line.outTap.pendingDelay, -1);
    line.outTap.set(700, 0.5);
    for (int i = 0; i < 6; ++i)
        drive.run(480);
    for (int32_t k = 0; k < fade; ++k) {
        ASSERT_TRUE(fadeSampleIs(drive, start, k, fade, 100, 300));
        ASSERT_TRUE(fadeSampleIs(drive, start + fade, k, fade, 300, 700));
    }
    for (int64_t n = start + 2 * fade; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 700)) << n;
    EXPECT_EQ(line.processFn, plainFn());
}

TEST(DelayLine, SameDelayChangesNothingAndAnotherGainFadesBetweenIdenticalReads)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    line.init(set.pool(), 1024, 662, false, 0);
    line.outTap.set(50, 0.5);
    CRampDriver drive(line);
    drive.run(300);
    line.outTap.set(50, 0.5);
    EXPECT_EQ(line.outTap.fading, 0);
    EXPECT_EQ(line.processFn, plainFn());
    line.outTap.set(50, 0.25);
    EXPECT_EQ(line.outTap.fading, 1);
    EXPECT_EQ(line.outTap.prevDelay, 50);
    drive.run(1000);
    EXPECT_EQ(line.outTap.fading, 0);
    EXPECT_EQ(line.outTap.gain, 0.25);
    for (int64_t n = 0; n < drive.written; ++n)
        ASSERT_NEAR(drive.outputs[size_t(n)], drive.x(n - 50), 1e-9 * double(n + 1)) << n;
}

TEST(DelayLine, PrimingFillsUnwrittenHistoryWithTheFirstSample)
{
    for (const bool prime : {false, true}) {
        SCOPED_TRACE(prime);
        CLedgeredPoolSet set;
        CDSPModDelay line;
        line.init(set.pool(), 1024, 662, prime, 0);
        line.outTap.set(64, 0.5);
        // No frames: a primed line waits for a block that has a first sample.
        line.processBlock(nullptr, nullptr, 0);
        EXPECT_EQ(line.firstBlock, prime ? 1 : 0);
        std::vector<double> in(256, 1.0);
        in[0] = 0.25;
        std::vector<double> out(256);
        line.processBlock(in.data(), out.data(), 256);
        EXPECT_EQ(line.firstBlock, 0);
        for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(out[size_t(i)], prime ? 0.25 : 0.0) << i;
        EXPECT_EQ(out[64], 0.25);
        EXPECT_EQ(out[65], 1.0);
    }
}

// Growing during a fade keeps both reads and all the history the old ring held; positions
// beyond it read the fill value. Shrinking drops the oldest history and keeps what the delay
// reads. The changes land at write offsets in the middle of chunks, after many laps.
TEST(DelayLine, RingGrowsAndShrinksWithTheDelayAndKeepsTheNewestHistory)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    const int32_t fade = 400;
    line.init(set.pool(), 1024, fade, false, 0);
    line.outTap.set(100, 0.5);
    EXPECT_EQ(line.ringCount, 1); // 100 + 256 samples fit in one chunk
    CRampDriver drive(line);
    for (int i = 0; i < 20; ++i)
        drive.run(501);
    for (int64_t n = 0; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 100)) << n;
    const int64_t grow = drive.written;
    const int32_t oldSpan = line.ringSpan;
    line.outTap.set(5000, 0.5);
    EXPECT_EQ(line.ringCount, (5000 + 1024 + 255) / 1024);
    line.outTap.set(9000, 0.5); // queued: the ring grows again when it starts
    for (int i = 0; i < 40; ++i)
        drive.run(500, i % 3 == 0);
    EXPECT_EQ(line.ringCount, (9000 + 1024 + 255) / 1024);
    EXPECT_GT(line.ringCount, CDSPModDelay::kInlineRing);
    drive.forgetBefore = grow - oldSpan;
    for (int32_t k = 0; k < fade; ++k) {
        ASSERT_TRUE(fadeSampleIs(drive, grow, k, fade, 100, 5000));
        ASSERT_TRUE(fadeSampleIs(drive, grow + fade, k, fade, 5000, 9000));
    }
    for (int64_t n = grow + 2 * fade; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 9000)) << n;

    struct Shrink {
        int32_t from;
        int32_t to;
        int32_t chunks;
    };
    for (const Shrink step : {Shrink{9000, 1500, 2}, Shrink{1500, 10, 1}}) {
        SCOPED_TRACE(step.to);
        drive.run(333);
        const int64_t shrink = drive.written;
        line.outTap.set(step.to, 0.5);
        for (int i = 0; i < 5; ++i)
            drive.run(450, i % 2 == 0);
        EXPECT_EQ(line.ringCount, step.chunks);
        for (int32_t k = 0; k < fade; ++k)
            ASSERT_TRUE(fadeSampleIs(drive, shrink, k, fade, step.from, step.to));
        for (int64_t n = shrink + fade; n < drive.written; ++n)
            ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - step.to)) << n;
    }
    // Back up again after the shrink: the ring held only the newest chunk's worth.
    const int64_t regrow = drive.written;
    line.outTap.set(3000, 0.5);
    drive.run(4000);
    drive.forgetBefore = regrow - 1024;
    for (int32_t k = 0; k < fade; ++k)
        ASSERT_TRUE(fadeSampleIs(drive, regrow, k, fade, 10, 3000));
    for (int64_t n = regrow + fade; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 3000)) << n;
}

TEST(DelayLine, ResetEndsAFadeAtItsTargetAndDropsTheHistory)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    line.init(set.pool(), 1024, 662, false, 0);
    line.outTap.set(100, 0.5);
    CRampDriver warm(line);
    warm.run(512);
    line.outTap.set(300, 0.5);
    warm.run(100);
    line.outTap.set(400, 0.5);
    line.reset();
    EXPECT_EQ(line.outTap.fading, 0);
    EXPECT_EQ(line.outTap.delay, 400);
    EXPECT_EQ(line.firstBlock, 1);
    EXPECT_EQ(line.processFn, plainFn());
    for (int32_t i = 0; i < line.ringCount; ++i)
        EXPECT_EQ(line.ring[i], nullptr);
    EXPECT_EQ(set.ledger.held(), 0);
    // The history starts again: the first 400 samples read the fill value.
    CRampDriver drive(line);
    line.outTap.set(200, 0.5); // first setting after the reset: no fade
    EXPECT_EQ(line.outTap.fading, 0);
    drive.run(1000);
    for (int64_t n = 0; n < drive.written; ++n)
        ASSERT_EQ(drive.outputs[size_t(n)], drive.x(n - 200)) << n;
}

TEST(DelayLine, FeedbackTapRecirculatesTheRing)
{
    CLedgeredPoolSet set;
    CDSPModDelay line;
    line.init(set.pool(), 1024, 16, false, 0);
    line.hasFeedbackTap = 1;
    line.feedbackTap.delay = 10;
    line.feedbackTap.gain = 0.5;
    line.fitRing();
    line.selectProcess();
    EXPECT_EQ(line.processFn, &CDSPModDelay::processFeedback);
    std::vector<double> in(300, 0.0);
    in[0] = 1.0;
    std::vector<double> out(300);
    line.processBlock(in.data(), out.data(), 300);
    for (int32_t i = 0; i < 300; ++i)
        ASSERT_EQ(out[size_t(i)], i % 10 == 0 ? std::ldexp(1.0, -(i / 10)) : 0.0) << i;
    // A feedback gain change fades between the two recirculations.
    line.feedbackTap.set(10, 0.25);
    EXPECT_EQ(line.processFn, &CDSPModDelay::processFeedbackFade);
    std::fill(in.begin(), in.end(), 0.0);
    line.processBlock(in.data(), out.data(), 300);
    EXPECT_EQ(line.feedbackTap.fading, 0);
    EXPECT_EQ(line.processFn, &CDSPModDelay::processFeedback);
}

// A census counts a line's whole ring whether its chunks are taken in the census's run or were
// taken by runs before it (a state loaded after activation settles the graph in runs before its
// census): the stock made from it lets a second line of the same delay, a new graph's, take
// every chunk without the system.
TEST(DelayLine, ACensusCountsTheRingWhateverRunsTookItBefore)
{
    constexpr int32_t kChunk = 512;
    const int32_t chunkClass = CAudioBlockPool::sizeClassOf(kChunk * int32_t(sizeof(double)));
    std::vector<double> buffer(512, 0.125);
    int32_t counted[2] = {};
    for (const bool runsBefore : {false, true}) {
        CLedgeredPoolSet set;
        CAudioBlockPool* pool = set.pool();
        CDSPModDelay line;
        line.init(pool, kChunk, 720, false, 0);
        line.outTap.set(1500, 0.5);
        for (int i = 0; runsBefore && i < 8; ++i)
            line.processBlock(buffer.data(), buffer.data(), 512);
        set.get()->beginCensus();
        line.processBlock(buffer.data(), buffer.data(), 1);
        // A second run in the same census counts nothing twice.
        line.processBlock(buffer.data(), buffer.data(), 1);
        set.get()->endCensus();
        counted[runsBefore] = pool->censusStockOf(chunkClass);

        pool->reserveCensusFreeElsewhere(1.0, 0, 1);
        CDSPModDelay second;
        second.init(pool, kChunk, 720, false, 0);
        second.outTap.set(1500, 0.5);
        if (!test::systemCallCounterAvailable())
            continue;
        test::CSystemCallScope scope;
        for (int i = 0; i < 8; ++i)
            second.processBlock(buffer.data(), buffer.data(), 512);
        EXPECT_EQ(scope.take().allocations, 0) << (runsBefore ? "ring taken before the census" : "fresh ring");
    }
    EXPECT_GT(counted[0], 0);
    EXPECT_EQ(counted[1], counted[0]);
}

TEST(DelayLine, SteadyStateAndFadesMakeNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CLedgeredPoolSet set;
    CDSPModDelay line;
    line.init(set.pool(), 1024, 720, true, 0);
    line.outTap.set(3000, 0.5);
    std::vector<double> buffer(512, 0.125);
    for (int i = 0; i < 20; ++i)
        line.processBlock(buffer.data(), buffer.data(), 512);
    test::CSystemCallScope scope;
    for (int i = 0; i < 200; ++i) {
        if (i % 50 == 10)
            line.outTap.set(i % 100 == 10 ? 2000 : 3000, 0.5); // within the ring: no resize
        line.processBlock(buffer.data(), buffer.data(), 512);
    }
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
