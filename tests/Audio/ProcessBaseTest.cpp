/*
 * Checks how an audio process takes in its links, aligns and combines their channels, hands output
 * on and runs its update step only when there is cause. In most tests a link first gets a format
 * (code, group and latency per slot, plus the sample rate) and then a block of samples, after
 * which process() takes the inputs in, rebuilds its channel layout if a format changed, and lets
 * the probe record what it saw. Formats persist from block to block, while samples must be written
 * again before each process(). Every test declares its pool set ahead of its processes, so the
 * processes are destroyed first and can still give blocks back. The ledger's held count shows
 * whether blocks or ring chunks are still out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioSlotDelay.h"
#include "ParamTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::CProbeProcess;
using test::giveFormat;
using test::writeLink;

// A timed event counts the frames of the runs it sees: it fires at the first update that finds
// them used up, whatever lengths the runs had (runs of 37 and 923 frames use up 960 as one run of
// 960 does; counted in seconds, 0.02 s less both runs' seconds left 3.5e-18 and fired a run late).
TEST(ProcessBase, TimedEventsFireAtTheFirstUpdateThatFindsTheirFramesUsedUp)
{
    struct CCase {
        const char* runs;
        std::vector<uint32_t> frames; // the runs' lengths before the update that fires
    };
    const CCase cases[] = {{"two runs of 512", {512, 512}}, {"37 and 923", {37, 923}}, {"one of 960", {960}}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.runs);
        CLedgeredPoolSet set;
        CProbeProcess p(set.pool());
        p.inputRate = 48000.0;
        uint8_t fired = 0;
        p.addTimedEvent(960, &fired);
        for (const uint32_t n : c.frames) {
            // An update looks at the frames used up by earlier runs, not by its own. With 512 and
            // 512 the second update still finds only 512 of 960 gone, and even the single run of
            // 960 must not fire within itself.
            p.frameCount = n;
            p.runUpdate();
            EXPECT_EQ(fired, 0);
        }
        // One frame is enough here: the earlier runs have already used up the 960, so the length
        // of the firing run does not matter.
        p.frameCount = 1;
        p.runUpdate();
        EXPECT_EQ(fired, 1);
    }

    CLedgeredPoolSet set;
    CProbeProcess p(set.pool());
    p.inputRate = 48000.0;
    p.frameCount = 512;
    uint8_t late = 0;
    uint8_t now = 0;
    p.addTimedEvent(960, &late);
    // An event of 0 frames is used up from the start and goes off at the first update. The one of
    // 960 needs the third, which finds 2 * 512 = 1024 frames gone; the second finds only 512.
    p.addTimedEvent(0, &now);
    EXPECT_EQ(p.paramsChanged, 1);
    p.runUpdate();
    EXPECT_EQ(now, 1);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(p.paramsChanged, 1); // still pending: the update keeps running
    p.runUpdate();
    EXPECT_EQ(late, 0);
    p.runUpdate();
    EXPECT_EQ(late, 1);
    // With the last event gone nothing keeps the update pending, so the flag drops and the event
    // list is empty.
    EXPECT_EQ(p.paramsChanged, 0);
    EXPECT_EQ(p.timedEvents, nullptr);
    EXPECT_EQ(p.updates, 3);

    // Nodes are recycled: events keep coming and going without the system allocator.
    if (test::systemCallCounterAvailable()) {
        uint8_t flags[40] = {};
        test::CSystemCallScope scope;
        for (uint8_t& f : flags)
            p.addTimedEvent(0, &f);
        p.runUpdate();
        EXPECT_EQ(scope.take().allocations, 0);
        for (uint8_t f : flags)
            EXPECT_EQ(f, 1);
    }
}

TEST(ProcessBase, FormatAssignRaisesTheChangeCountOnlyForARealChange)
{
    CLedgeredPoolSet set;
    CProbeProcess p(set.pool());
    CAudioLink* link = p.addInputLink(0, 0);
    EXPECT_EQ(p.pendingChanges, 1);
    giveFormat(link, {{0, 0, 0}, {1, 0, 0}}, 44100.0);
    // Adding the link was the first change and its format the second. The same format given again
    // must leave the count alone, or every repeated announcement would cost a rebuild.
    EXPECT_EQ(p.pendingChanges, 2);
    giveFormat(link, {{0, 0, 0}, {1, 0, 0}}, 44100.0);
    EXPECT_EQ(p.pendingChanges, 2);
    // Only the latency of the second slot differs, 7 instead of 0, and that alone counts as a
    // change because the delays depend on it.
    giveFormat(link, {{0, 0, 0}, {1, 0, 7}}, 44100.0);
    EXPECT_EQ(p.pendingChanges, 3);
    // slotByCode points into the link's own slots array, so a channel code leads straight to its
    // slot.
    EXPECT_EQ(link->format.slotByCode[1], &link->format.slots[1]);

    // Too many channels, codes past 31 and groups past 31 are left out, never written past.
    test::CRecordingConsole console;
    std::vector<CAudioChannelDesc> many;
    for (int32_t c = 0; c < 40; ++c)
        many.push_back({c % 32, uint32_t(c == 3 ? 40 : 0), 0});
    many[5].code = 77;
    CAudioPortFormat::assign(link, many.data(), int32_t(many.size()), 44100.0);
    // Only the first 32 of the 40 descriptors count, and two of those drop out: entry 3 for group
    // 40 and entry 5 for code 77, leaving 30. Entries 35 and 37 carry codes 3 and 5 again but lie
    // past the limit, so they do not fill the gaps.
    EXPECT_EQ(link->format.channelCount, 30);
    EXPECT_GE(console.lines().size(), 3u);
}

TEST(ProcessBase, FirstAcquireRebuildsTakesTheRateAndPassesTheFormatOn)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess container(pool);
    // Without an output of its own the process forwards what arrives at its port to the child's
    // port, which is why no link of the container itself is looked at below.
    container.hasOwnOutput = 0;
    CProbeProcess child(pool);
    container.addOutputLink(&child, 0, 0); // no sub-process: port 0 passes straight through
    ASSERT_EQ(container.mainPort->forwards.getCount(), 1);
    CAudioLink* in = container.addInputLink(0, 0);
    giveFormat(in, {{0, 3, 10}, {1, 3, 10}}, 48000.0);
    // In the sample function k is the slot's index in the format, not its channel code, and t is
    // the frame counted from block 0, so t runs on across blocks.
    writeLink(in, pool, 64, 0, [](int32_t k, int64_t t) { return double(k * 1000 + t); });
    container.process();
    EXPECT_EQ(container.inputRate, 48000.0);
    EXPECT_EQ(container.inputLatency, 10);
    EXPECT_EQ(container.updates, 1);
    // This is the link the forward made on the child's port. The container filled in its format
    // while taking in its own inputs, so the container has to be processed before the child.
    CAudioLink* forwarded = child.mainPort->links[0];
    EXPECT_EQ(forwarded->format.sampleRate, 48000.0);
    ASSERT_EQ(forwarded->format.channelCount, 2);
    EXPECT_EQ(forwarded->format.slots[1].group, 3u);
    EXPECT_EQ(forwarded->format.slots[1].latency, 10);
    // The child reads the very blocks the container was given.
    child.process();
    ASSERT_EQ(child.seen.size(), 2u);
    // Slot 1 at frame 5 was written as 1 * 1000 + 5.
    EXPECT_EQ(child.seen[1][5], 1005.0);
    EXPECT_EQ(set.ledger.held(), 0);

    // A block without changes rebuilds nothing and runs no update.
    writeLink(in, pool, 64, 1, [](int32_t, int64_t t) { return double(t); });
    container.process();
    child.process();
    EXPECT_EQ(container.updates, 1);
    // Unlinking the container also takes the forwarded link off the child's port, so the child
    // keeps no pointer to a link that is gone.
    container.unlinkAll();
    EXPECT_TRUE(child.mainPort->links.isEmpty());
}

struct ComboCase {
    EChannelComboMode mode;
    int32_t sources;
};

TEST(ProcessBase, SourcesOnOneKeyAreCombinedByTheMode)
{
    // Besides pairs, the cases take three and five sources, so combining has to carry on past the
    // first two.
    const ComboCase cases[] = {{EChannelComboMode::sum, 2}, {EChannelComboMode::average, 2}, {EChannelComboMode::maximum, 2},
                               {EChannelComboMode::sum, 5}, {EChannelComboMode::average, 5}, {EChannelComboMode::maximum, 3}};
    for (const ComboCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " sources " << c.sources);
        CLedgeredPoolSet set;
        CAudioBlockPool* pool = set.pool();
        CProbeProcess p(pool);
        p.inputComboMode = c.mode;
        std::vector<CAudioLink*> links;
        for (int32_t s = 0; s < c.sources; ++s) {
            links.push_back(p.addInputLink(0, 0));
            giveFormat(links.back(), {{0, 0, 0}}, 44100.0);
        }
        // Another key on the first link stays a single-source channel.
        giveFormat(links[0], {{0, 0, 0}, {5, 0, 0}}, 44100.0);
        // Gives each source its own pattern in steps of 0.5. At t = 2 and k = 0, source 0 yields 6
        // - 3 = 3 and source 1 yields 4 - 3 + 0.5 = 1.5, so the sum is 4.5, the average 2.25 and
        // the maximum 3.
        auto value = [](int32_t s, int32_t k, int64_t t) { return double((s * 5 + t * 3 + k) % 7) - 3.0 + 0.5 * s; };
        for (int64_t block = 0; block < 3; ++block) {
            for (int32_t s = 0; s < c.sources; ++s)
                writeLink(links[size_t(s)], pool, 50, block, [&](int32_t k, int64_t t) { return value(s, k, t); });
            p.process();
            ASSERT_EQ(p.mainPort->channelCount, 2);
            // For a combined channel aux holds the number of its sources, and mixList leads to the
            // channels that need combining.
            EXPECT_EQ(p.mainPort->channels[0].aux, c.sources);
            EXPECT_EQ(p.mixList, &p.mainPort->channels[0]);
            // A channel with one source is read straight from the link's slot. That is why its
            // samples are compared for exact equality below, while the combined ones get a small
            // tolerance.
            EXPECT_EQ(p.mainPort->inputs[1], &links[0]->format.slots[1]);
            for (int32_t i = 0; i < 50; ++i) {
                const int64_t t = block * 50 + i;
                double sum = 0.0;
                double max = -1e300;
                for (int32_t s = 0; s < c.sources; ++s) {
                    sum += value(s, 0, t);
                    max = std::max(max, value(s, 0, t));
                }
                const double want = c.mode == EChannelComboMode::sum       ? sum
                                     : c.mode == EChannelComboMode::average ? sum * (1.0 / c.sources)
                                                                             : max;
                ASSERT_NEAR(p.seen[0][size_t(i)], want, 1e-12) << i;
                ASSERT_EQ(p.seen[1][size_t(i)], value(0, 1, t));
            }
            EXPECT_EQ(set.ledger.held(), 0);
        }
    }
}

// Two links bring key 0 at latencies 0 and 64: the first is delayed by 64 and the two are
// summed; a later latency change crossfades, and a second one during the fade is queued.
TEST(ProcessBase, LatenciesAreAlignedByDelayLinesThatFollowChanges)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess p(pool);
    CAudioLink* direct = p.addInputLink(0, 0);
    CAudioLink* late = p.addInputLink(0, 0);
    CAudioLink* other = p.addInputLink(0, 1); // carries output port 1 only: no channel
    giveFormat(direct, {{0, 0, 0}}, 44100.0);
    giveFormat(late, {{0, 0, 64}}, 44100.0);
    // This link must count neither for the alignment nor for the mix: its latency of 500 would
    // otherwise replace the 64 expected below, and its samples of 1e9 would swamp the sum.
    giveFormat(other, {{0, 0, 500}}, 44100.0);
    const uint32_t m = 256;
    // Writes one block to all three links and processes it. A format given between two calls takes
    // effect in the next one.
    auto feed = [&](int64_t block) {
        writeLink(direct, pool, m, block, [](int32_t, int64_t t) { return double(t + 1); });
        writeLink(late, pool, m, block, [](int32_t, int64_t t) { return 0.001 * double(t); });
        writeLink(other, pool, m, block, [](int32_t, int64_t) { return 1e9; });
        p.process();
    };
    feed(0);
    EXPECT_EQ(p.inputLatency, 64);
    EXPECT_EQ(p.mainPort->channels[0].latency, 64);
    ASSERT_EQ(direct->delays.getCount(), 1);
    // The link with the greatest latency sets the target and needs no line; the others are delayed
    // by the difference, here 64 - 0 = 64.
    EXPECT_EQ(late->delays.getCount(), 0);
    EXPECT_EQ(other->delays.getCount(), 0);
    EXPECT_EQ(direct->delays[0]->line.outTap.delay, 64);
    // The fade length follows the sample rate: 662 frames at 44100 and 720 at 48000 are both about
    // 15 ms.
    EXPECT_EQ(direct->delays[0]->line.fadeFrames, 662);
    for (int64_t block = 1; block < 4; ++block)
        feed(block);
    // In block 3 the first frame is t = 768: the direct link contributes 768 - 64 + 1 = 705 and
    // the late one 0.768, together 705.768.
    for (int32_t i = 0; i < int32_t(m); ++i) {
        const int64_t t = 3 * m + i;
        ASSERT_DOUBLE_EQ(p.seen[0][size_t(i)], double(t - 64 + 1) + 0.001 * double(t));
    }

    CAudioSlotDelay* record = direct->delays[0];
    giveFormat(late, {{0, 0, 96}}, 44100.0);
    feed(4);
    EXPECT_EQ(direct->delays[0], record); // kept, with its history
    EXPECT_EQ(record->line.outTap.fading, 1);
    EXPECT_EQ(record->line.outTap.prevDelay, 64);
    EXPECT_EQ(record->line.outTap.delay, 96);
    giveFormat(late, {{0, 0, 128}}, 44100.0);
    // The fade to 96 has run for only 256 of its 662 frames when this block starts, so the line
    // cannot turn to 128 yet and keeps it as the pending delay.
    feed(5);
    EXPECT_EQ(record->line.outTap.pendingDelay, 128);
    // Two fades in a row take 2 * 662 = 1324 frames. Blocks 4 to 11 supply 8 * 256 = 2048, enough
    // for both to finish.
    for (int64_t block = 6; block < 12; ++block)
        feed(block);
    EXPECT_EQ(record->line.outTap.fading, 0);
    EXPECT_EQ(record->line.outTap.delay, 128);

    // A reset ends a fade at its target at once.
    giveFormat(late, {{0, 0, 200}}, 44100.0);
    feed(12);
    EXPECT_EQ(record->line.outTap.fading, 1);
    p.reset();
    EXPECT_EQ(record->line.outTap.fading, 0);
    EXPECT_EQ(record->line.outTap.delay, 200);
    EXPECT_EQ(record->line.firstBlock, 1);

    // A new input rate makes every line anew, without a fade and with empty history.
    giveFormat(direct, {{0, 0, 0}}, 48000.0);
    giveFormat(late, {{0, 0, 200}}, 48000.0);
    giveFormat(other, {{0, 0, 500}}, 48000.0);
    // Called directly so that the new lines can be examined before a block runs through them. From
    // here on the line is reached through delays[0], since the earlier record belongs to the old
    // rate.
    EXPECT_TRUE(p.rebuildInputs());
    EXPECT_EQ(direct->delays[0]->line.fadeFrames, 720);
    EXPECT_EQ(direct->delays[0]->line.outTap.fading, 0);
    EXPECT_EQ(direct->delays[0]->line.outTap.delay, 200);
    // The first frame is t = 13 * 256 = 3328. The direct link is 200 frames behind and still
    // silent, so only the late link's 3.328 is heard.
    feed(13);
    EXPECT_EQ(p.seen[0][0], 0.001 * double(13 * m)); // the direct path reads silence first
    // Only the ring chunk of the line is held; the pool set's teardown checks that it returns.
    EXPECT_EQ(set.ledger.held(), 1);
}

TEST(ProcessBase, CompInputLinesStartAtTheFirstSampleLevel)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess p(pool);
    // With this flag a new delay line is filled with the first sample it receives instead of
    // silence, so the delayed signal does not start with a jump from zero.
    p.isCompInput = 1;
    CAudioLink* a = p.addInputLink(0, 0);
    CAudioLink* b = p.addInputLink(1, 0);
    giveFormat(a, {{0, 0, 0}}, 44100.0);
    // The latency of 100 is on the other link, yet it is the first link that gets delayed:
    // alignment covers all the inputs of the process, not just sources sharing a channel.
    giveFormat(b, {{0, 0, 100}}, 44100.0);
    writeLink(a, pool, 256, 0, [](int32_t, int64_t t) { return t == 0 ? 0.25 : 1.0; });
    writeLink(b, pool, 256, 0, [](int32_t, int64_t) { return 0.0; });
    p.process();
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(p.seen[0][size_t(i)], 0.25) << i;
    // Frames 0 to 99 are the fill level. Frame 100 is the real first sample, also 0.25, and frame
    // 101 is the second sample, 1.0.
    EXPECT_EQ(p.seen[0][100], 0.25);
    EXPECT_EQ(p.seen[0][101], 1.0);
}

TEST(ProcessBase, ASharedInputBlockIsNotModified)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess p(pool);
    CAudioLink* a = p.addInputLink(0, 0);
    CAudioLink* b = p.addInputLink(0, 0);
    giveFormat(a, {{0, 0, 0}}, 44100.0);
    giveFormat(b, {{1, 0, 32}}, 44100.0);
    // The size is in bytes: 128 frames of 8-byte doubles.
    double* shared = pool->alloc(128 * 8);
    for (int32_t i = 0; i < 128; ++i)
        shared[i] = double(i + 1);
    // The same block also reaches another holder.
    addSharedBlockRef(shared);
    // The block is attached by hand, without writeLink, because the test needs its pointer and a
    // second hold on it.
    a->format.slots[0].data = shared;
    a->frameCount = 128;
    writeLink(b, pool, 128, 0, [](int32_t, int64_t) { return 0.0; });
    // The other link's latency of 32 delays this channel, so its output differs from the input
    // block. The delayed samples must go elsewhere, since the other holder still expects 1 to 128
    // here.
    p.process();
    for (int32_t i = 0; i < 128; ++i)
        ASSERT_EQ(shared[i], double(i + 1));
    EXPECT_EQ(p.seen[0][31], 0.0);
    EXPECT_EQ(p.seen[0][32], 1.0);
    // Processing gives up the link's hold only. The remaining one keeps the block readable for the
    // checks above and is given back by the test itself.
    EXPECT_EQ(audioBlockHeader(shared)->refCount, 1u);
    releaseSharedBlock(shared);
}

TEST(ProcessBase, OutputLinksForwardsAndSubProcesses)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess container(pool);
    container.hasOwnOutput = 0;
    CProbeProcess target(pool);
    CProbeProcess sub(pool);
    // The arguments are the target, the target's port and the source port. As long as there is no
    // sub-process, the link exists as a forward on the container's port.
    container.addOutputLink(&target, 2, 0);
    EXPECT_EQ(container.mainPort->forwards.getCount(), 1);
    // The first sub-process takes over the container's output: the forward disappears and the
    // sub-process itself writes the link at the target's port 2.
    container.addSubProcess(&sub);
    EXPECT_EQ(container.mainPort->forwards.getCount(), 0);
    EXPECT_EQ(sub.outLinkCount, 1);
    ASSERT_EQ(target.getPort(2)->links.getCount(), 1);
    EXPECT_EQ(target.getPort(2)->links[0], sub.outLinkLinks[0]);
    container.removeOutputLink(&target, 2, 5); // another source port: nothing
    EXPECT_EQ(container.outLinkCount, 1);
    // Removing the sub-process reverses this: its link is dropped and the output becomes a forward
    // again.
    container.removeSubProcess(&sub);
    EXPECT_EQ(sub.outLinkCount, 0);
    EXPECT_EQ(container.mainPort->forwards.getCount(), 1);

    // Port 3 loses its last forward: it goes at the next rebuild; port 0 never does.
    const int32_t before = container.pendingChanges;
    // Makes port 3 with one forward and removes that forward at once. The port stays in the list
    // until rebuildInputs(), so the count is still 2 before the rebuild and 1 after it.
    container.connectInput(3, &target, 4);
    container.disconnectInput(3, &target, 4);
    EXPECT_GT(container.pendingChanges, before);
    EXPECT_EQ(container.ports.getCount(), 2);
    container.rebuildInputs();
    EXPECT_EQ(container.ports.getCount(), 1);
    EXPECT_EQ(container.ports[0], container.mainPort);

    // A process with own output writes at most 17 links.
    test::CRecordingConsole console;
    CProbeProcess source(pool);
    for (int32_t i = 0; i < 20; ++i)
        source.addOutputLink(&target, 0, 0);
    // Of 20 attempts the last three are refused with a message on the console, and the 17 links
    // already made stay.
    EXPECT_EQ(source.outLinkCount, 17);
    EXPECT_FALSE(console.lines().empty());
    source.unlinkAll();
    container.unlinkAll();
    EXPECT_TRUE(target.getPort(0)->links.isEmpty());
    EXPECT_TRUE(target.getPort(2)->links.isEmpty());
}

TEST(ProcessBase, ProcessingWithDelaysAndCombinationMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CProbeProcess p(pool);
    p.inputComboMode = EChannelComboMode::average;
    CAudioLink* links[5];
    for (int32_t s = 0; s < 5; ++s) {
        links[s] = p.addInputLink(0, 0);
        // The latencies are 0, 10, 20, 30 and 40, so on code 0 the links are delayed by 40, 30,
        // 20, 10 and 0. Code 1 has latency 0 on every link and is delayed by 40, so delaying and
        // averaging both have work in each block.
        giveFormat(links[s], {{0, 0, s * 10}, {1, 0, 0}}, 44100.0);
    }
    // Runs only the input side of a block. Each acquireInputs() needs its releaseInputs(), which
    // gives the blocks back for the next round.
    auto block = [&](int64_t n) {
        for (CAudioLink* link : links)
            writeLink(link, pool, 512, n, [](int32_t k, int64_t t) { return double(k + t); });
        p.acquireInputs();
        p.releaseInputs();
    };
    // The first ten blocks are not counted: building the layout, making the delay lines and
    // filling the pool may still allocate. The 190 blocks after them may not.
    for (int64_t n = 0; n < 10; ++n)
        block(n);
    test::CSystemCallScope scope;
    for (int64_t n = 10; n < 200; ++n)
        block(n);
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

// A process that records the change masks its update step saw.
class CBindingProcess : public CAudioProcessBase {
public:
    // runUpdate() clears the flags once this returns, so they are copied here; afterwards the test
    // could only find zeros.
    void update() override
    {
        seenFixed = fixedFlag;
        seenLive = liveFlag;
    }
    // bindParam() sets these to the parameter's values, which the process reads but does not own.
    const CAudioParamStorage* fixedValues = nullptr;
    const CAudioParamStorage* liveValues = nullptr;
    uint32_t fixedFlag = 0;
    uint32_t liveFlag = 0;
    uint32_t seenFixed = 0;
    uint32_t seenLive = 0;
};

TEST(ProcessBase, BindParamListensToLiveParametersAndFixesTheRest)
{
    test::CParamTestKit kit;
    CLedgeredPoolSet set;
    CAudioParam* global = kit.floatParam("plugin.global-gain", {0.5});
    // The process is named plugin.modMain and binds gain, so this remap leads its lookup to the
    // global parameter. That is why liveValues must be the address of the global parameter's own
    // values.
    kit.collector->addRemap("plugin.modMain.gain", "plugin.global-gain");
    CAudioParamAllocDef fixed;
    // Attributes are set before init(), and both calls report success with a null pointer.
    ASSERT_EQ(fixed.setAttr("param-name", "trim", true), nullptr);
    ASSERT_EQ(fixed.init(), nullptr);
    CAudioParamAllocDef live;
    ASSERT_EQ(live.setAttr("param-name", "gain", true), nullptr);
    ASSERT_EQ(live.setAttr("use-all-groups", "true", true), nullptr);
    ASSERT_EQ(live.init(), nullptr);

    // Declared outside the inner block, so the context outlives the process that points to it. The
    // context and the name are set before bindParam(), which depends on them to find the
    // parameter.
    void* context[4] = {kit.env, set.get(), kit.collector, nullptr};
    {
        CBindingProcess p;
        p.context = context;
        p.name = "plugin.modMain";
        p.bindParam(&fixed, &p.fixedValues, &p.fixedFlag);
        p.bindParam(&live, &p.liveValues, &p.liveFlag);
        ASSERT_NE(p.fixedValues, nullptr); // no definition child: the shared empty block
        EXPECT_EQ(p.liveValues, &global->getAudioValues());
        EXPECT_EQ(p.paramChangeFlags.getCount(), 1);
        // Two bindings but one listener: the fixed parameter cannot change, so nothing has to be
        // watched for it.
        EXPECT_EQ(p.paramListeners.getCount(), 1);

        // A forced update marks everything, and clears it afterwards.
        p.updateRequested = 1;
        p.runUpdate();
        EXPECT_EQ(p.seenFixed, ~0u);
        EXPECT_EQ(p.seenLive, ~0u);
        EXPECT_EQ(p.fixedFlag, 0u);
        EXPECT_EQ(p.liveFlag, 0u);

        // A change of the live parameter raises the update-pending byte of the process.
        global->setValue(0, nullptr, nullptr, 0.25);
        kit.deliver();
        EXPECT_EQ(p.paramsChanged, 1);
        EXPECT_NE(p.liveFlag, 0u);
        p.runUpdate();
        EXPECT_NE(p.seenLive, 0u);
        // The forced update left ~0 here, so the zero shows both that update() ran again and that
        // the change marked only the live parameter.
        EXPECT_EQ(p.seenFixed, 0u);
        EXPECT_EQ(p.paramsChanged, 0);
    }
    // The process took its listener away: a later change reaches nobody.
    global->setValue(0, nullptr, nullptr, 0.75);
    kit.deliver();
}

} // namespace
} // namespace zel
