/*
 * Runs a pass-through node and an output process by hand, block by block, and checks how audio
 * blocks change owners. A test gives an input link a format, writes a block into it, calls
 * process() on the node and then on its consumers. Reference counts read between these steps show
 * who still holds a block. The order of calls matters, since a consumer's release may be the one
 * that returns the block to its pool. The last test reads the latency an output process publishes
 * in the shared environment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModNodeDef.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/Processes/CModOutputDef.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::giveFormat;
using test::writeLink;

// A consumer that records the blocks it was handed (by address) and releases them.
class CConsumer : public CAudioProcessBase {
public:
    explicit CConsumer(CAudioBlockPool* pool) { blockPool = pool; }

    // The count is recorded while this consumer still holds its input, so it includes its own
    // reference and those of consumers that have yet to run. With two consumers the first records
    // 2 and the second 1.
    void process() override
    {
        acquireInputs();
        // clear() keeps the capacity of both vectors, so once they are large enough, recording a
        // block needs no allocation.
        seen.clear();
        refsSeen.clear();
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            seen.push_back(mainPort->inputs[k]->data);
            refsSeen.push_back(audioBlockHeader(mainPort->inputs[k]->data)->refCount);
        }
        releaseInputs();
    }

    std::vector<const double*> seen;
    std::vector<uint32_t> refsSeen;
};

TEST(ModNode, TwoOutputLinksShareOneBlockThatReturnsToItsPoolOnce)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CModNode node;
    node.blockPool = pool;
    CConsumer a(pool), b(pool);
    node.addOutputLink(&a, 0, 0);
    node.addOutputLink(&b, 0, 0);
    CAudioLink* in = node.addInputLink(0, 0);
    giveFormat(in, {{0, 0, 0}, {1, 2, 0}}, 48000.0);

    for (int64_t block = 0; block < 3; ++block) {
        // Channel and frame can be told apart in the samples: channel 1 at frame 5 holds 105.
        writeLink(in, pool, 64, block, [](int32_t k, int64_t t) { return double(k * 100 + t); });
        // The address is taken from the input link before the node runs; finding it again in both
        // consumers shows that the block was handed on and not copied.
        const double* left = in->format.slots[0].data;
        node.process();
        // The node released its own hold: the two consumers hold one reference each.
        EXPECT_EQ(audioBlockHeader(left)->refCount, 2u);
        // The order a, then b fixes the counts expected below: a still sees b's reference, b sees
        // its own alone.
        a.process();
        b.process();
        ASSERT_EQ(a.seen.size(), 2u);
        ASSERT_EQ(b.seen.size(), 2u);
        EXPECT_EQ(a.seen[0], left);
        EXPECT_EQ(b.seen[0], left);
        EXPECT_EQ(a.seen[1], b.seen[1]);
        EXPECT_EQ(a.refsSeen[0], 2u);
        EXPECT_EQ(b.refsSeen[0], 1u);
        // The header is read after the last release, which relies on the pool keeping the memory
        // of a free block.
        EXPECT_EQ(audioBlockHeader(left)->isFree, 1);
        EXPECT_EQ(a.frameCount, 64u);
    }
    EXPECT_EQ(a.inputRate, 48000.0);
    EXPECT_EQ(b.mainPort->channels[1].group, 2u);
    set.finish();
}

TEST(ModNode, WithoutOutputLinksItReleasesItsInputs)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CModNode node;
    node.blockPool = pool;
    CAudioLink* in = node.addInputLink(0, 0);
    giveFormat(in, {{0, 0, 0}}, 44100.0);
    writeLink(in, pool, 32, 0, [](int32_t, int64_t t) { return double(t); });
    const double* data = in->format.slots[0].data;
    // With no consumer to take a reference, the node's own release is the last one and frees the
    // block.
    node.process();
    EXPECT_EQ(audioBlockHeader(data)->isFree, 1);
    EXPECT_EQ(node.outputChannelCount, 1);
    set.finish();
}

TEST(ModNode, InputFormatChangesReachEveryConsumerInTheSameUpdate)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CModNode node;
    node.blockPool = pool;
    CConsumer a(pool), b(pool);
    node.addOutputLink(&a, 0, 0);
    node.addOutputLink(&b, 0, 0);
    CAudioLink* in = node.addInputLink(0, 0);
    giveFormat(in, {{0, 0, 10}}, 44100.0);
    writeLink(in, pool, 16, 0, [](int32_t, int64_t) { return 1.0; });
    node.process();
    a.process();
    b.process();
    EXPECT_EQ(a.inputLatency, 10);

    // The three numbers of a channel are key, group and latency, as the checks on slots below
    // show: {5, 4, 30} has key 5, group 4 and latency 30.
    giveFormat(in, {{0, 1, 30}, {3, 1, 30}, {5, 4, 30}}, 96000.0);
    writeLink(in, pool, 16, 1, [](int32_t, int64_t) { return 1.0; });
    node.process();
    for (CConsumer* c : {&a, &b}) {
        // The link's format is read before the consumer runs, so the new format must have been put
        // there by node.process() itself.
        const CAudioPortFormat& format = c->mainPort->links[0]->format;
        ASSERT_EQ(format.channelCount, 3);
        EXPECT_EQ(format.sampleRate, 96000.0);
        EXPECT_EQ(format.slots[2].key, 5);
        EXPECT_EQ(format.slots[2].group, 4u);
        EXPECT_EQ(format.slots[1].latency, 30);
        c->process();
        EXPECT_EQ(c->inputLatency, 30);
        EXPECT_EQ(c->seen.size(), 3u);
    }
    set.finish();
}

TEST(ModNode, SteadyBlocksAllocateNothing)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CModNode node;
    node.blockPool = pool;
    CConsumer a(pool);
    node.addOutputLink(&a, 0, 0);
    CAudioLink* in = node.addInputLink(0, 0);
    giveFormat(in, {{0, 0, 0}, {1, 0, 0}}, 44100.0);
    // Room for the recorded pointers and counts is made ahead, so that push_back in the consumer
    // adds no allocation to the counts.
    a.seen.reserve(4);
    a.refsSeen.reserve(4);
    auto run = [&](int64_t block) {
        writeLink(in, pool, 128, block, [](int32_t, int64_t t) { return double(t); });
        node.process();
        a.process();
    };
    // Block 0 runs before counting starts, so what is set up on first use stays out of the result.
    run(0);
    test::CSystemCallScope scope;
    for (int64_t block = 1; block < 20; ++block)
        run(block);
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
    set.finish();
}

TEST(ModOutput, TheEnvironmentTakesTheLatencyOfTheChannelsReachingTheOutput)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CAudioEnv env;
    void* context[4] = {&env, set.get(), nullptr, nullptr};
    CModOutputDef def;
    CAudioProcessBase* made = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &made, "plugin.modOutput", context, 0, 0, pool, false, false),
              nullptr);
    auto* output = dynamic_cast<CModOutput*>(made);
    ASSERT_NE(output, nullptr);
    CAudioLink* in = output->addInputLink(0, 0);

    struct Step {
        std::initializer_list<CAudioChannelDesc> channels;
        uint32_t expected;
    };
    // In each row the expected value is the largest channel latency. The last row goes back from
    // 584 to 0, so a maximum kept from earlier blocks would fail.
    const Step steps[] = {
        {{{0, 0, 0}, {1, 0, 0}}, 0},
        {{{0, 0, 394}, {1, 0, 0}}, 394}, // one channel through a latency-bearing filter
        {{{0, 0, 584}, {1, 0, 584}}, 584},
        {{{0, 0, 0}}, 0},
    };
    for (const Step& step : steps) {
        giveFormat(in, step.channels, 48000.0);
        writeLink(in, pool, 64, 0, [](int32_t, int64_t) { return 0.5; });
        // What the plug-in core does after running the main tree.
        output->acquireInputs();
        // The value is read before releaseInputs(), so acquiring the inputs has to be enough to
        // publish it.
        EXPECT_EQ(env.latency.load(), step.expected);
        output->releaseInputs();
    }
    delete output;
    set.finish();
}

} // namespace
} // namespace zel
