#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"
#include "VizTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CWaitWord.h"

namespace zel {
namespace {

using test::CVizKit;

struct ParsedGroup {
    std::string key;
    std::vector<double> levels;
};

struct ParsedVizData {
    double time = 0.0;
    std::vector<ParsedGroup> groups;
    int32_t size = 0;
};

ParsedVizData parseVizData(CAudioVizCollector* viz, double rate)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(viz->writeVizData(&buffer, rate), nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    ParsedVizData out;
    out.size = bytes.getSize();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    EXPECT_EQ(msg::readF64(&reader, out.time), nullptr);
    for (;;) {
        uint32_t n = 0;
        EXPECT_EQ(msg::readU32(&reader, n), nullptr);
        if (n == 0)
            break;
        ParsedGroup group;
        CString key;
        EXPECT_EQ(reader.readString(key), nullptr);
        group.key = test::utf8(key);
        for (uint32_t i = 0; i < n; ++i) {
            CAudioVizData* record = nullptr;
            CError* error = CAudioVizData::create(&reader, record);
            EXPECT_EQ(error, nullptr);
            if (error != nullptr) {
                releaseError(error);
                return out;
            }
            group.levels.push_back(static_cast<CAudioVizDataMeter*>(record)->level);
            delete record;
        }
        out.groups.push_back(group);
    }
    int64_t pos = 0;
    reader.getPosition(&pos);
    EXPECT_EQ(pos, int64_t(bytes.getSize())) << "the payload ends with the end marker";
    return out;
}

TEST(VizCollector, AFullQueueKeepsTheNewest1024InOrder)
{
    CVizKit kit;
    auto* key = kit.viz->findOrAddListener("plugin.meter");
    kit.viz->addListen(key);
    kit.viz->processBlock();
    kit.env->subBlockEndTime = 3.25;
    for (int32_t i = 1; i <= 1500; ++i)
        kit.viz->submitData(key, kit.meter(double(i)));
    EXPECT_EQ(kit.viz->getQueuedCount(key), 1024);

    const ParsedVizData data = parseVizData(kit.viz, 45.0);
    EXPECT_EQ(data.time, 3.25);
    ASSERT_EQ(data.groups.size(), 1u);
    EXPECT_EQ(data.groups[0].key, "plugin.meter");
    ASSERT_EQ(data.groups[0].levels.size(), 1024u);
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(data.groups[0].levels[i], double(477 + i));
    EXPECT_EQ(kit.env->requestedVizRate, 45.0);
    EXPECT_EQ(kit.viz->getQueuedCount(key), 0) << "a request empties the queues";
}

TEST(VizCollector, AnEmptyRequestIsTimeAndEndMarker)
{
    CVizKit kit;
    kit.env->subBlockEndTime = 1.0;
    CWriteSeqBuffer buffer;
    ASSERT_EQ(kit.viz->writeVizData(&buffer, 30.0), nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize()), expected);

    CWriteSeqBuffer names;
    ASSERT_EQ(kit.viz->writeExportSlotNames(&names), nullptr);
    EXPECT_EQ(names.getSize(), 4) << "no export slots: a single u32 0";
}

TEST(VizCollector, ListenAndUnlistenBeforeABlockSwitchNothing)
{
    CVizKit kit;
    auto* key = kit.viz->findOrAddListener("k");
    kit.viz->addListen(key);
    kit.viz->removeListen(key);
    kit.viz->processBlock();
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(kit.enableValue("k"), -1.0) << "the enable parameter was never written";
    kit.viz->submitData(key, kit.meter(1.0));
    EXPECT_EQ(kit.viz->getQueuedCount(key), 0) << "records without listener are dropped";
    EXPECT_TRUE(parseVizData(kit.viz, 30.0).groups.empty());
}

TEST(VizCollector, TwoListensSwitchEnableOnceAndTheLastUnlistenDropsTheQueue)
{
    CVizKit kit;
    auto* key = kit.viz->findOrAddListener("k");
    CAudioParam* enable = kit.collector->findParam("k-enable");
    test::CNotificationLog log(kit.collector, enable);
    auto switches = [&] {
        int32_t n = 0;
        for (const auto& e : log.entries)
            n += e.sender == kit.viz ? 1 : 0;
        return n;
    };

    kit.viz->addListen(key);
    kit.viz->addListen(key);
    kit.viz->processBlock();
    EXPECT_EQ(kit.enableValue("k"), -1.0) << "the audio thread leaves the write to the main thread";
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(kit.enableValue("k"), 1.0);
    EXPECT_EQ(switches(), 1);

    kit.viz->submitData(key, kit.meter(1.0));
    kit.viz->removeListen(key);
    kit.viz->processBlock();
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(switches(), 1) << "one listener left";
    EXPECT_EQ(kit.viz->getQueuedCount(key), 1);

    kit.viz->removeListen(key);
    kit.viz->processBlock();
    EXPECT_EQ(kit.viz->getQueuedCount(key), 0) << "switching off drops the queue at once";
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(kit.enableValue("k"), 0.0);
    EXPECT_EQ(switches(), 2);

    // An unlisten below zero clamps without switching.
    kit.viz->removeListen(key);
    kit.viz->processBlock();
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(switches(), 2);
}

TEST(VizCollector, ResetDropsWhatWasQueued)
{
    CVizKit kit;
    auto* key = kit.viz->findOrAddListener("k");
    kit.viz->addListen(key);
    kit.viz->processBlock();
    kit.viz->submitData(key, kit.meter(1.0));
    kit.viz->reset();
    EXPECT_TRUE(parseVizData(kit.viz, 30.0).groups.empty());
}

TEST(VizCollector, TheAudioThreadSubmitsAndSwitchesWithoutSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CVizKit kit;
    auto* key = kit.viz->findOrAddListener("k");
    auto* other = kit.viz->findOrAddListener("other");
    kit.viz->addListen(key);
    kit.viz->processBlock();
    // Warm-up: pool chunks for records, queue nodes and arrays.
    std::vector<CAudioVizDataMeter*> records;
    for (int32_t i = 0; i < 2100; ++i)
        kit.viz->submitData(key, kit.meter(i));
    parseVizData(kit.viz, 30.0);
    for (int32_t i = 0; i < 64; ++i)
        records.push_back(kit.meter(i));

    std::thread audio([&] {
        test::CSystemCallScope scope;
        for (CAudioVizDataMeter* m : records)
            kit.viz->submitData(key, m);
        kit.viz->processBlock(); // nothing pending
        const test::CSystemCallCounts counts = scope.take();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    });
    audio.join();

    // A key switching on and off on the audio thread takes no mutex either.
    kit.viz->addListen(other);
    std::thread switching([&] {
        test::CSystemCallScope scope;
        kit.viz->processBlock();
        EXPECT_EQ(scope.take().mutexLocks, 0);
    });
    switching.join();
    kit.viz->applyEnableSwitches();
    EXPECT_EQ(kit.enableValue("other"), 1.0);
}

// The audio thread submitting and applying listens while the main thread listens, unlistens and
// collects: every listen change arrives exactly once (the counts end at the main thread's net
// listens), records reach the main thread, each key's in the order they were submitted and none
// twice. Run under ThreadSanitizer in the sanitizer build.
//
// The audio thread makes a fixed number of blocks in each round of the main thread, beside that
// round's changes and reads, so the run's work is the same on any machine however the threads are
// scheduled. More blocks than a key's queue holds: each round's reads meet full queues dropping
// their oldest. 1500 a round is above what the audio thread made unpaced here under
// ThreadSanitizer (1300 to 1415 a round); unpaced in the plain build it made from a few to some
// 3700 a round, records reaching the main thread in some runs only at the end.
TEST(VizCollector, AudioThreadAndMainThreadRunTogether)
{
    constexpr int32_t kRounds = 2000;
    constexpr int32_t kBlocksPerRound = 1500;
    constexpr int32_t kFinalBlocks = 8;
    CVizKit kit;
    auto* a = kit.viz->findOrAddListener("a");
    auto* b = kit.viz->findOrAddListener("b");
    test::CWaitWord allowed;
    test::CWaitWord made;
    std::thread audio([&] {
        int32_t limit = 0;
        for (int32_t i = 0; i < kRounds * kBlocksPerRound + kFinalBlocks; ++i) {
            if (i == limit)
                limit = allowed.waitUntil([i](int32_t v) { return v > i; });
            kit.viz->processBlock();
            kit.viz->submitData(a, kit.meter(i));
            kit.viz->submitData(b, kit.meter(i));
            // The main thread waits only for the last block it allowed.
            if (i + 1 == limit)
                made.store(i + 1);
            else
                made.set(i + 1);
        }
    });
    auto awaitAllowed = [&](int32_t to) { made.waitUntil([to](int32_t v) { return v >= to; }); };
    int32_t records = 0;
    std::map<std::string, double> last;
    int32_t netListens[2] = {0, 0};
    auto collect = [&](int32_t round) {
        const ParsedVizData data = parseVizData(kit.viz, 30.0);
        for (const ParsedGroup& g : data.groups) {
            records += int32_t(g.levels.size());
            for (double level : g.levels) {
                auto it = last.find(g.key);
                if (it != last.end()) {
                    ASSERT_GT(level, it->second) << g.key << " in round " << round;
                }
                last[g.key] = level;
            }
        }
    };
    for (int32_t round = 0; round < kRounds; ++round) {
        const int32_t to = allowed.add(kBlocksPerRound);
        kit.viz->addListen(round % 2 == 0 ? a : b);
        ++netListens[round % 2];
        collect(round);
        kit.viz->applyEnableSwitches();
        if (round % 3 == 0) {
            kit.viz->removeListen(round % 2 == 0 ? a : b);
            --netListens[round % 2];
        }
        awaitAllowed(to);
    }
    // Both keys are listened to at the end: once the audio thread took the last changes and the
    // switches are written, their records come through, however the threads were scheduled.
    awaitAllowed(allowed.add(kFinalBlocks / 2));
    kit.viz->applyEnableSwitches();
    awaitAllowed(allowed.add(kFinalBlocks / 2));
    collect(kRounds);
    audio.join();
    // The changes queued after the audio thread's last block.
    kit.viz->processBlock();
    EXPECT_EQ(a->listenCount, netListens[0]);
    EXPECT_EQ(b->listenCount, netListens[1]);
    EXPECT_GT(records, 0);
    EXPECT_LE(last["a"], double(made.load()));
}

} // namespace
} // namespace zel
