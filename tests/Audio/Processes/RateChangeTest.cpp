/*
 * Checks the two processes that double and halve the sample rate, looking at samples, rate,
 * latency, block ownership and system calls. A rig links one of them between a feed and a sink and
 * passes a block through in that order. Halving an odd latency needs one sample of delay per
 * channel, so many cases pair an odd with an even latency to run both paths.
 */
#include <gtest/gtest.h>

#include "Audio/CDSPModDelay.h"
#include "Audio/Processes/CModDecimator.h"
#include "Audio/Processes/CModInterpolator.h"
#include "RoutingTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CFeed;
using test::CLedgeredPoolSet;
using test::CSinkProcess;
using test::Samples;

// A rate changer between a feed and a sink.
template <class P>
struct CRateRig {
    // Members are built in the order process, sink, feed, whatever this list says, so the process
    // already exists when the feed links to it.
    explicit CRateRig(CAudioBlockPool* pool) : sink(pool), feed(&process, 0, pool)
    {
        process.blockPool = pool;
        process.addOutputLink(&sink, 0, 0);
    }
    // The destructor body runs before any member is destroyed, so the links are cut while sink and
    // feed are still alive.
    ~CRateRig() { process.unlinkAll(); }

    void run(const std::vector<Samples>& in)
    {
        feed.write(in);
        process.process();
        sink.process();
    }

    P process;
    CSinkProcess sink;
    CFeed feed;
};

TEST(RateChange, InterpolatorStuffsZerosWithGainTwoAndDoublesRateAndLatency)
{
    CLedgeredPoolSet set;
    {
        CRateRig<CModInterpolator> rig(set.pool());
        rig.feed.format({{0, 0, 3}, {5, 2, 3}}, 44100.0);
        // Each sample is doubled and followed by a zero: 0.5, -0.25 becomes 1, 0, -0.5, 0. The
        // latency of 3 frames becomes 6 at the doubled rate.
        rig.run({{0.5, -0.25}, {1.0, 2.0}});
        EXPECT_EQ(rig.process.outputRate, 88200.0);
        EXPECT_EQ(rig.sink.inputRate, 88200.0);
        EXPECT_EQ(rig.sink.latencies, (std::vector<int32_t>{6, 6}));
        EXPECT_EQ(rig.sink.keys, (std::vector<int32_t>{0, 5}));
        ASSERT_EQ(rig.sink.seen.size(), 2u);
        EXPECT_EQ(rig.sink.seen[0], (Samples{1.0, 0.0, -0.5, 0.0}));
        EXPECT_EQ(rig.sink.seen[1], (Samples{2.0, 0.0, 4.0, 0.0}));
        EXPECT_EQ(rig.sink.mainPort->channels[1].group, 2u);
    }
}

TEST(RateChange, DecimatorKeepsEvenSamplesAndHalvesRateAndLatency)
{
    struct Case {
        int32_t latency;
        int32_t outLatency;
        size_t lines;
        Samples first;  // output of 1, 2, 3, 4 right after the start
        Samples second; // output of 5, 6, 7, 8
    };
    // Latency 7 is delayed by one sample to 8, which halves to 4. The input then reads 0, 1, 2, 3,
    // of which 0 and 2 are kept; the held 4 opens the next block, giving 4 and 6.
    const Case cases[] = {
        {6, 3, 0, {1.0, 3.0}, {5.0, 7.0}},
        {7, 4, 1, {0.0, 2.0}, {4.0, 6.0}}, // an odd latency is first made even by one sample
        {0, 0, 0, {1.0, 3.0}, {5.0, 7.0}},
        {1, 1, 1, {0.0, 2.0}, {4.0, 6.0}},
    };
    for (const Case& c : cases) {
        CLedgeredPoolSet set;
        {
            CRateRig<CModDecimator> rig(set.pool());
            rig.feed.format({{0, 0, c.latency}}, 88200.0);
            rig.run({{1, 2, 3, 4}});
            EXPECT_EQ(rig.process.outputRate, 44100.0) << c.latency;
            EXPECT_EQ(rig.sink.inputRate, 44100.0) << c.latency;
            EXPECT_EQ(rig.sink.latencies, (std::vector<int32_t>{c.outLatency})) << c.latency;
            // One delay line per channel for an odd latency, none for an even one.
            EXPECT_EQ(size_t(rig.process.delays.getCount()), c.lines) << c.latency;
            ASSERT_EQ(rig.sink.seen.size(), 1u);
            EXPECT_EQ(rig.sink.seen[0], c.first) << c.latency;
            rig.run({{5, 6, 7, 8}});
            EXPECT_EQ(rig.sink.seen[0], c.second) << c.latency;
            // After a reset the delayed sample starts from silence again.
            rig.process.reset();
            // In the odd cases the line held the 8 that ended the last block; without the reset it
            // would come out first in place of 0.
            rig.run({{1, 2, 3, 4}});
            EXPECT_EQ(rig.sink.seen[0], c.first) << c.latency;
        }
    }
}

TEST(RateChange, DecimatorRemakesItsDelayLinesWhenTheInputLatencyChanges)
{
    CLedgeredPoolSet set;
    CRateRig<CModDecimator> rig(set.pool());
    rig.feed.format({{0, 0, 7}, {1, 0, 7}}, 88200.0);
    rig.run({{1, 2}, {3, 4}});
    ASSERT_EQ(rig.process.delays.getCount(), 2);
    EXPECT_EQ(rig.process.delays[0]->outTap.delay, 1);
    EXPECT_EQ(rig.process.delays[0]->fadeFrames, 1323); // 15 ms at 88200 Hz
    rig.feed.format({{0, 0, 8}, {1, 0, 8}}, 88200.0);
    rig.run({{1, 2}, {3, 4}});
    // Latency 8 is even, so both lines must go. The output latency is 4 either way, (7 + 1) / 2 or
    // 8 / 2, so it can't show the change by itself.
    EXPECT_EQ(rig.process.delays.getCount(), 0);
    EXPECT_EQ(rig.sink.latencies, (std::vector<int32_t>{4, 4}));
    // Two input frames leave one, and it is the first sample itself, no longer a delayed one.
    EXPECT_EQ(rig.sink.seen, (std::vector<Samples>{{1}, {3}}));
}

TEST(RateChange, BlocksGoToEveryLinkOnceAndNowhereWithoutLinks)
{
    CLedgeredPoolSet set;
    {
        // Two sinks share each block; the ledger checks that every reference is dropped once.
        CRateRig<CModInterpolator> rig(set.pool());
        CSinkProcess second(set.pool());
        rig.process.addOutputLink(&second, 0, 0);
        rig.feed.format({{0, 0, 0}}, 48000.0);
        rig.feed.write({{1.0}});
        rig.process.process();
        EXPECT_EQ(audioBlockHeader(rig.process.outChannels[0].data)->refCount, 2u);
        rig.sink.process();
        second.process();
        EXPECT_EQ(rig.sink.seen, second.seen);
        // The second sink is declared after the rig and destroyed before it, so the links are cut
        // here, ahead of the rig's own destructor.
        rig.process.unlinkAll();
    }
    {
        CModDecimator lone;
        lone.blockPool = set.pool();
        CFeed feed(&lone, 0, set.pool());
        // An odd latency on two channels sends the blocks through the delay lines too, even though
        // no link takes the result.
        feed.format({{0, 0, 1}, {1, 0, 1}}, 48000.0);
        for (int i = 0; i < 3; ++i) {
            feed.write({{1, 2, 3, 4}, {5, 6, 7, 8}});
            lone.process();
        }
    }
    // Called after both scopes have closed, when the processes, feeds and sinks are gone and can
    // hold no block.
    set.finish();
}

TEST(RateChange, SteadyProcessingMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CLedgeredPoolSet set;
    CRateRig<CModInterpolator> up(set.pool());
    CRateRig<CModDecimator> down(set.pool());
    up.feed.format({{0, 0, 3}, {1, 0, 3}}, 44100.0);
    down.feed.format({{0, 0, 5}, {1, 0, 5}}, 88200.0); // odd: through the delay lines
    const std::vector<Samples> in(2, Samples(512, 0.25));
    // Recording is switched off so that the sinks' own copies don't enter the counts.
    up.sink.capture = false;
    down.sink.capture = false;
    // Ten rounds let buffers and delay lines settle before counting begins.
    for (int i = 0; i < 10; ++i) {
        up.run(in);
        down.run(in);
    }
    test::CSystemCallScope scope;
    for (int i = 0; i < 100; ++i) {
        up.run(in);
        down.run(in);
    }
    // Taken before the rigs are destroyed, so that their clean-up isn't counted.
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
