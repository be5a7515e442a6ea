/*
 * These tests check a connector that hands data blocks to numbered clients, and the block and
 * frame format it carries. A client is registered for an id, sendToClient moves a block into that
 * id's queue, and popMessage takes the oldest one out again. Sending empties the caller's block,
 * so the tests record its bytes beforehand or build a fresh block per message. Block sizes are
 * chosen on both sides of 64 bytes, where storage changes from inline to pooled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CDataBlock.h"
#include "Other/CParamInterfaceBaseConnector.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

// A message whose bytes are n copies of a seed counting up, so any mix-up shows.
CDataBlock makeBlock(int32_t n, uint8_t seed = 1)
{
    // The vector is gone when the function returns, so the block has to hold its own copy of the
    // bytes. Values wrap at 256: a 300-byte block with seed 44 repeats its first byte at index
    // 256.
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        bytes[size_t(i)] = uint8_t(seed + i);
    return CDataBlock(bytes.data(), n);
}

std::vector<uint8_t> bytesOf(const CDataBlock& block)
{
    return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
}

TEST(ParamInterfaceBaseConnector, ClientIdsCountUpAndAreNotReusedAtOnce)
{
    // Ids start at 0, and a freed id is not handed out while the count is still rising: with 0
    // removed, the third registration gets 2. A late message for the old client therefore can't
    // land at the new one.
    CParamInterfaceBaseConnector base;
    EXPECT_EQ(base.registerClient(nullptr), 0);
    EXPECT_EQ(base.registerClient(nullptr), 1);
    base.removeClient(0);
    EXPECT_EQ(base.registerClient(nullptr), 2);
}

TEST(ParamInterfaceBaseConnector, ClientIdsWrapWithin15BitsSkippingZeroAndIdsInUse)
{
    CParamInterfaceBaseConnector base;
    // Registers ids 0 to maxClientId inclusive, so the next registration finds none left and gets
    // -1.
    for (int32_t i = 0; i <= CParamInterfaceBaseConnector::maxClientId; ++i)
        ASSERT_EQ(base.registerClient(nullptr), i);
    EXPECT_EQ(base.registerClient(nullptr), -1) << "every id taken";

    base.removeClient(0);
    base.removeClient(1);
    base.removeClient(5);
    EXPECT_EQ(base.registerClient(nullptr), 1) << "0 is skipped after a wrap";
    EXPECT_EQ(base.registerClient(nullptr), 5);
    // Id 0 is free again at this point, but the wrapped search starts from 1, so the registry
    // still reports that it is full.
    EXPECT_EQ(base.registerClient(nullptr), -1);

    // The wrapped client still gets its own messages, in the registry's order.
    CDataBlock block = makeBlock(3);
    base.sendToClient(1, block);
    CDataBlock out;
    // Client 2 is registered but was sent nothing, so a false here shows that the message went to
    // id 1 alone.
    EXPECT_FALSE(base.popMessage(2, out));
    EXPECT_TRUE(base.popMessage(1, out));
}

TEST(ParamInterfaceBaseConnector, NextFreeIdTable)
{
    struct Case {
        int32_t last, max;
        std::set<int32_t> inUse;
        int32_t expected;
    };
    // The search starts after last, wraps from max to 1 and tries last itself at the end. In the
    // fifth row it meets 4, 1 and 2, all taken, and settles on 3; in the sixth 3 is taken too,
    // which gives -1. Row three shows the wrap going to 1, not 0.
    const Case cases[] = {
        {0, 0xffff, {}, 1},
        {7, 0xffff, {8, 9}, 10},
        {0xffff, 0xffff, {}, 1},
        {0xffff, 0xffff, {1, 2}, 3},
        {3, 4, {4, 1, 2}, 3},
        {3, 4, {1, 2, 3, 4}, -1},
    };
    for (const Case& c : cases) {
        const int32_t id = CParamInterfaceBaseConnector::nextFreeId(
            c.last, c.max, [&](int32_t candidate) { return c.inUse.count(candidate) != 0; });
        EXPECT_EQ(id, c.expected) << "last " << c.last;
    }
}

TEST(ParamInterfaceBaseConnector, BroadcastReachesEveryClientWithIdenticalBytes)
{
    CParamInterfaceBaseConnector base;
    const int32_t a = base.registerClient(nullptr);
    const int32_t b = base.registerClient(nullptr);
    const int32_t c = base.registerClient(nullptr);
    // Removing the middle client leaves a gap in the ids, which a broadcast has to step over.
    base.removeClient(b);

    // 10 bytes stay inline and 300 need a pool block, so both ways of duplicating a block for
    // several clients are covered.
    for (int32_t size : {10, 300}) {
        CDataBlock block = makeBlock(size, uint8_t(size));
        // Taken before the send, because the block is empty afterwards.
        const std::vector<uint8_t> sent = bytesOf(block);
        base.sendToClient(CParamInterfaceBaseConnector::allClients, block);
        EXPECT_TRUE(block.isEmpty()) << "the last client takes the block itself";
        for (int32_t id : {a, c}) {
            CDataBlock out;
            ASSERT_TRUE(base.popMessage(id, out)) << size;
            EXPECT_EQ(bytesOf(out), sent) << size;
            EXPECT_FALSE(base.popMessage(id, out)) << "exactly once";
            // A pop that finds nothing also clears the output block, so a caller can't mistake the
            // previous message for a new one.
            EXPECT_TRUE(out.isEmpty());
        }
        EXPECT_FALSE(base.popMessage(b, block)) << "a removed client gets nothing";
    }
}

TEST(ParamInterfaceBaseConnector, BroadcastWithoutClientsAndUnknownIdsAreDropped)
{
    CParamInterfaceBaseConnector base;
    CDataBlock block = makeBlock(100);
    // The block is emptied even though nobody receives it: the caller gives it up whatever the
    // outcome.
    base.sendToClient(CParamInterfaceBaseConnector::allClients, block);
    EXPECT_TRUE(block.isEmpty());
    const int32_t id = base.registerClient(nullptr);
    block = makeBlock(100);
    // Only one client exists, so id + 1 names nobody. The message is dropped, and the checks below
    // make sure it didn't reach the registered client instead.
    base.sendToClient(id + 1, block);
    EXPECT_TRUE(block.isEmpty());
    EXPECT_EQ(base.peekMessageSize(id), 0);
    EXPECT_FALSE(base.popMessage(id, block));
}

TEST(ParamInterfaceBaseConnector, QueueKeepsOrderAndPeekShowsTheOldest)
{
    CParamInterfaceBaseConnector base;
    const int32_t id = base.registerClient(nullptr);
    // Sizes around the inline limit, and a large one followed by a tiny one, so inline and pooled
    // messages alternate in one queue.
    const int32_t sizes[] = {5, 64, 65, 1000, 1};
    for (int32_t i = 0; i < 5; ++i) {
        CDataBlock block = makeBlock(sizes[i], uint8_t(i));
        base.sendToClient(id, block);
    }
    for (int32_t i = 0; i < 5; ++i) {
        // Peeking leaves the message in place: the pop that follows must return the very message
        // whose size was shown. An empty queue shows 0.
        EXPECT_EQ(base.peekMessageSize(id), sizes[i]);
        CDataBlock out;
        ASSERT_TRUE(base.popMessage(id, out));
        EXPECT_EQ(bytesOf(out), bytesOf(makeBlock(sizes[i], uint8_t(i))));
    }
    EXPECT_EQ(base.peekMessageSize(id), 0);
}

TEST(ParamInterfaceBaseConnector, RemovingAClientDiscardsItsPendingMessages)
{
    CParamInterfaceBaseConnector base;
    const int32_t first = base.registerClient(nullptr);
    const int32_t second = base.registerClient(nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        CDataBlock block = makeBlock(200);
        base.sendToClient(CParamInterfaceBaseConnector::allClients, block);
    }
    // Each broadcast gave both clients a message of their own, so dropping the first client's
    // three must leave the second's three untouched, as the last loop checks.
    base.removeClient(first);
    CDataBlock out;
    EXPECT_FALSE(base.popMessage(first, out));
    CDataBlock later = makeBlock(8);
    base.sendToClient(first, later);
    EXPECT_FALSE(base.popMessage(first, out));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(base.popMessage(second, out));
    // Messages still queued when the connector goes are freed with it (checked under ASan).
    CDataBlock pending = makeBlock(500);
    base.sendToClient(second, pending);
}

TEST(DataBlock, UpTo64BytesStayInlineLongerTakeAPoolBlock)
{
    CDataBlock small = makeBlock(64);
    EXPECT_TRUE(small.isInline());
    CDataBlock large = makeBlock(65);
    EXPECT_FALSE(large.isInline());
    // The capacity is looked up from the data pointer, which works here because 65 bytes is the
    // first size that lives in the pool.
    EXPECT_GE(poolBlockCapacity(large.getData()), 65u);

    // Moving a pooled block hands over its bytes without a copy.
    const uint8_t* bytes = large.getData();
    CDataBlock moved(std::move(large));
    EXPECT_EQ(moved.getData(), bytes);
    // The source must end up empty, or two blocks would own the same pool memory.
    EXPECT_TRUE(large.isEmpty());
}

TEST(ParamInterfaceBaseConnector, QueueingFromTheAudioThreadMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CParamInterfaceBaseConnector base;
    const int32_t a = base.registerClient(nullptr);
    const int32_t b = base.registerClient(nullptr);
    CDataBlock small = makeBlock(40);
    CDataBlock large = makeBlock(300);
    auto cycle = [&](bool count) {
        for (int32_t i = 0; i < 16; ++i) {
            // The copies are made before counting starts: copying the 300-byte block may take pool
            // memory, and the test measures sending alone.
            CDataBlock s = small;
            CDataBlock l = large;
            test::CSystemCallCounts counts;
            {
                test::CSystemCallScope scope;
                base.sendToClient(CParamInterfaceBaseConnector::allClients, s);
                base.sendToClient(b, l);
                // The counts are read while the scope is still open and checked after it has
                // closed, so the work of the test macros isn't counted.
                counts = scope.take();
            }
            if (count) {
                EXPECT_EQ(counts.allocations, 0);
                EXPECT_EQ(counts.mutexLocks, 0);
            }
        }
        CDataBlock out;
        // Client b is popped only once a has nothing left, and the loop ends when both queues are
        // empty. Each cycle thus leaves 16 messages from a and 32 from b drained, and the counted
        // run starts with empty queues that have already held as many.
        while (base.popMessage(a, out) || base.popMessage(b, out)) {
        }
    };
    cycle(false); // warm-up: pool chunks and queue capacity
    // The counted run is on a different thread from the warm-up, so the prepared memory has to
    // serve whichever thread sends.
    std::thread audio([&] { cycle(true); });
    audio.join();
}

TEST(ParamInterfaceBaseConnector, ProducerThreadAndEditorThreadKeepEveryMessageInOrder)
{
    CParamInterfaceBaseConnector base;
    const int32_t id = base.registerClient(nullptr);
    constexpr int32_t count = 20000;
    std::thread producer([&] {
        for (int32_t i = 0; i < count; ++i) {
            // The message is the counter itself, four bytes, so a lost, repeated or swapped one
            // shows as a wrong value at the reader.
            CDataBlock block(&i, int32_t(sizeof i));
            base.sendToClient(id, block);
        }
    });
    int32_t expected = 0;
    CDataBlock out;
    while (expected < count) {
        // The reader polls: false means the producer hasn't got that far yet, not that the stream
        // has ended.
        if (!base.popMessage(id, out))
            continue;
        int32_t value = -1;
        std::memcpy(&value, out.getData(), sizeof value);
        ASSERT_EQ(value, expected);
        ++expected;
    }
    producer.join();
}

// A frame as every sender builds it: the event name as a serialised text, then the payload's
// fields, copied into a block. The expected bytes are written out by hand.
TEST(DataBlock, FrameIsNameThenPayloadLittleEndianWithoutGaps)
{
    CWriteSeqBuffer buffer;
    // The write calls return null on success. The text is stored as a four-byte length and its
    // characters, with no terminating zero.
    ASSERT_EQ(buffer.writeString(CString("set-x")), nullptr);
    const uint32_t id = 0x00010002;
    const double value = 0.5;
    ASSERT_EQ(buffer.write(&id, 4), nullptr);
    ASSERT_EQ(buffer.write(&value, 8), nullptr);
    CDataBlock block;
    buffer.copyTo(block);

    const std::vector<uint8_t> expected = {
        0x05, 0x00, 0x00, 0x00, 's', 'e', 't', '-', 'x',       // name
        0x02, 0x00, 0x01, 0x00,                                // u32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,        // f64 0.5
    };
    EXPECT_EQ(bytesOf(block), expected);
    // The frame is 9 + 4 + 8 = 21 bytes, well within the inline limit.
    EXPECT_TRUE(block.isInline());
}

} // namespace
} // namespace zel
