/*
 * Tests the editor's client and its meter exchange against the audio side that CInterfaceKit
 * builds. Some tests write messages by hand and run them directly on the client, which fixes
 * times, sequence numbers and filters exactly. Others go the whole way: a record is submitted to
 * the collector, a timer tick asks for data, and pump brings the reply to the listener. Timeouts
 * are reached by calling onTimer, with a clock set by the test where the rate matters. Listeners
 * are locals that die before the kit, so each test removes them from the exchange before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Audio/CVizListener.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "InterfaceTestKit.h"
#include "Other/CMessageBuilder.h"
#include "VizTestKit.h"
#include "support/CVizRecordReader.h"

namespace zel {
namespace {

using test::CInterfaceKit;

class CMeterLog : public CVizListener {
public:
    void onVizInactive() override { log.push_back("inactive"); }
    void onVizData(const CString& key, const CAudioVizData* record) override
    {
        // The cast takes every record for a meter, so this log may only listen to keys that carry
        // meters. Level 0.5 under key k logs "k 0.500000".
        log.push_back(test::utf8(key) + " " + std::to_string(static_cast<const CAudioVizDataMeter*>(record)->level));
    }
    std::vector<std::string> log;
};

// The counts all differ from each other, so a reply that lands in the wrong field shows up.
class CFakeProvider : public CAudioInterfaceDataProvider {
public:
    int32_t getIntChannelCount() override { return 4; }
    int32_t getGroupCount() override { return 3; }
    int32_t getInputChannelCount() override { return 6; }
    int32_t getOutputChannelCount() override { return 5; }
    int32_t getSidechainChannelCount() override { return 2; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void importChannelLabels() override { ++imports; }
    int imports = 0;
};

// A "viz-data" payload: time, then one group per (key, records).
CDataBlock vizData(double time, const std::vector<std::pair<std::string, std::vector<CAudioVizData*>>>& groups)
{
    // Takes ownership of the records: each is deleted once its frame is written. A count of 0
    // closes the payload, so a key with an empty record list would look like the end; give each
    // key at least one record.
    CMessageBuilder message("viz-data");
    message.f64(time);
    for (const auto& g : groups) {
        message.u32(uint32_t(g.second.size()));
        message.text(CString(g.first.c_str()));
        for (CAudioVizData* r : g.second) {
            EXPECT_EQ(CAudioVizData::writeFrame(message.stream(), r), nullptr);
            delete r;
        }
    }
    message.u32(0);
    CDataBlock block;
    message.takeBlock(block);
    return block;
}

// The defaults describe a record of the editor's own instance (slot -1) in group 0, channel 0. The
// result is a plain new object, which vizData deletes after writing it.
CAudioVizDataMeter* meterAt(double time, double level, int32_t slot = -1, uint32_t group = 0, uint32_t channel = 0)
{
    auto* m = new CAudioVizDataMeter;
    m->time = time;
    m->level = level;
    m->slot = slot;
    m->group = group;
    m->channel = channel;
    return m;
}

// Goes round the connector and its queue, so the message has taken effect when the call returns.
// An error is handed to the caller, who must release it.
CError* runOn(CAudioInterfaceClient* client, CDataBlock& block)
{
    CMemoryReader reader(block.getData(), block.getSize());
    return client->runMessage(reader, CString("test"));
}

// The editor pointer leads into the kit's deque and stays valid while further editors are opened.
struct ExchangeEditor {
    CInterfaceKit::Editor* editor;
    CVizExchange* exchange;
};

ExchangeEditor openWithExchange(CInterfaceKit& kit, const char* fps = "40", const char* timeout = "1.0")
{
    auto& e = kit.openEditor();
    // Made after the client, which its interface-client attribute names. Timeout times fps gives
    // the inactive ticks: 1.0 s at 40 is 40 ticks, 0.1 s at 40 is 4.
    auto* x = test::makeChild<CVizExchange>(e.root, "itest:viz-exchange", "viz-exchange",
                                            {{"interface-client", "^interface-client"},
                                             {"timer-tag", "itest:timer"},
                                             {"inactive-timeout", timeout},
                                             {"fps", fps}});
    return {&e, x};
}

TEST(AudioInterface, ANewEditorShowsDefaultsUntilTheRepliesArrive)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    // Nothing has been pumped yet, so these are the client's own starting values.
    EXPECT_EQ(e.client->intChannelCount, 2u);
    EXPECT_EQ(e.client->sidechainChannelCount, 0u);
    kit.pump();
    EXPECT_EQ(e.client->intChannelCount, 1u) << "no data provider";
    EXPECT_EQ(e.client->inputChannelCount, 1u);
    EXPECT_EQ(e.client->sampleRate, 44100.0);

    CFakeProvider provider;
    kit.base->setDataProvider(&provider);
    // The values are asked for again now that a provider is set; the answers are queued and show
    // only after the next pump.
    e.client->requestIOChannelCounts();
    e.client->requestSampleRate();
    e.client->requestGroupCount();
    kit.pump();
    EXPECT_EQ(e.client->inputChannelCount, 6u);
    EXPECT_EQ(e.client->outputChannelCount, 5u);
    EXPECT_EQ(e.client->sidechainChannelCount, 2u);
    EXPECT_EQ(e.client->groupCount, 3u);
    EXPECT_EQ(e.client->sampleRate, 48000.0);
    // No pump follows, because this direction is not queued: the event reaches the provider within
    // the call.
    e.client->runEvent(CString("import-channel-labels"));
    EXPECT_EQ(provider.imports, 1);
    // The provider is declared after the kit and dies first, so the base must let go of it here.
    kit.base->setDataProvider(nullptr);
}

TEST(AudioInterface, AnOlderSampleRateIsDroppedAndAnEqualOneAccepted)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    // Takes in the replies from opening the editor, so that only the messages below change the
    // rate from here on.
    kit.pump();
    auto rateMessage = [](uint32_t sequence, double rate) {
        CMessageBuilder m("update-sample-rate");
        m.u32(sequence);
        m.f64(rate);
        CDataBlock b;
        m.takeBlock(b);
        return b;
    };
    // After 7, the message numbered 5 is behind and is dropped without an error, leaving 96000.
    // The second 7 is not behind, so it replaces the rate with 88200.
    CDataBlock seven = rateMessage(7, 96000.0);
    CDataBlock five = rateMessage(5, 22050.0);
    CDataBlock sevenAgain = rateMessage(7, 88200.0);
    EXPECT_EQ(runOn(e.client, seven), nullptr);
    EXPECT_EQ(runOn(e.client, five), nullptr);
    EXPECT_EQ(e.client->sampleRate, 96000.0);
    EXPECT_EQ(runOn(e.client, sevenAgain), nullptr);
    EXPECT_EQ(e.client->sampleRate, 88200.0);
}

TEST(AudioInterface, GroupNamesFallBackToTheGroupNumber)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    // Groups count from 0 and the fallback names from 1, so group 7 reads "8".
    EXPECT_EQ(test::utf8(e.client->getGroupName(0)), "1");
    EXPECT_EQ(test::utf8(e.client->getGroupName(7)), "8");
}

TEST(AudioInterface, ListensAreQueuedOnceAndDeinitReleasesThem)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    const int32_t id = e.client->addVizListener(-1, "plugin.meter");
    EXPECT_EQ(id, 1);
    // A repeated listen id changes nothing.
    CMessageBuilder again("listen-viz");
    // The payload is slot, key and listen id, with the id that the client has already used.
    again.i32(-1);
    again.text(CString("plugin.meter"));
    again.u32(uint32_t(id));
    CDataBlock block;
    again.takeBlock(block);
    EXPECT_TRUE(e.connector->sendToBase(block));
    auto* key = kit.viz->findOrAddListener("plugin.meter");
    // The collector takes up listen changes at a block. The record submitted after it is queued,
    // which shows that the key is switched on.
    kit.viz->processBlock();
    kit.viz->submitData(key, meterAt(0.0, 1.0));
    EXPECT_EQ(kit.viz->getQueuedCount(key), 1);
    e.client->addVizListener(3, "other.meter"); // an export-slot listen: kept by key
    // Closing releases the editor's listens. Had the repeated id counted as a second listen, one
    // would remain and the key would still be on after the next block.
    kit.closeEditor(e);
    kit.viz->processBlock();
    EXPECT_EQ(kit.viz->getQueuedCount(key), 0) << "the editor's unlisten switched the key off";
}

// An editor listening to a key of another instance's export slot: its instance collects the
// slot's records, and closing the editor ends the import, which switches the exporter's meter off.
TEST(AudioInterface, AnEditorImportsAKeyThroughAnotherInstancesSlot)
{
    // Declared before the kit and so destroyed after it, because the kit's instance imports from
    // this one.
    test::CVizKit exporter;
    exporter.exportSlots({40});
    exporter.viz->processBlock();
    auto* key = exporter.viz->findOrAddListener("plugin.meter");

    CInterfaceKit kit;
    kit.viz->setupExportSlots("export-slots", "opt1", "opt2");
    auto& e = kit.openEditor();
    // The listen for slot 39 meets the slot that the exporter was given as 40, and the imported
    // record carries 39 as well.
    e.client->addVizListener(39, "plugin.meter");
    // The exporter sees the new import in its next block, and applyEnableSwitches then brings the
    // switch to the enable parameter. The same two calls follow the close below, where the value
    // has to return to 0.
    exporter.viz->processBlock();
    exporter.viz->applyEnableSwitches();
    EXPECT_EQ(exporter.enableValue("plugin.meter"), 1.0);
    exporter.viz->submitData(key, exporter.meter(0.25));
    const std::vector<test::CMeterRecord> imported = test::takeMeterRecords(kit.viz);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].key, "plugin.meter");
    EXPECT_EQ(imported[0].slot, 39);
    EXPECT_EQ(imported[0].level, 0.25);

    kit.closeEditor(e);
    exporter.viz->processBlock();
    exporter.viz->applyEnableSwitches();
    EXPECT_EQ(exporter.enableValue("plugin.meter"), 0.0);
}

TEST(VizExchange, RecordsAheadOfTheAudioTimeWaitAndGoFirstLater)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit);
    CMeterLog meter;
    x.exchange->addListener(&meter, "k", -1, -1, -1);
    // The message carries audio time 10.0 and the record 10.5, so the record is held back.
    CDataBlock first = vizData(10.0, {{"k", {meterAt(10.5, 1.0)}}});
    EXPECT_EQ(runOn(x.editor->client, first), nullptr);
    EXPECT_TRUE(meter.log.empty());
    // At 10.6 both the held record of 10.5 and the new one of 10.55 are due, and the held one
    // comes out first.
    CDataBlock second = vizData(10.6, {{"k", {meterAt(10.55, 2.0)}}});
    EXPECT_EQ(runOn(x.editor->client, second), nullptr);
    EXPECT_EQ(meter.log, (std::vector<std::string>{"k 1.000000", "k 2.000000"}));
    x.exchange->removeListener(&meter, "k");
}

TEST(VizExchange, SlotGroupAndChannelFilters)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit);
    CMeterLog local;
    CMeterLog slot2;
    CMeterLog group1;
    CMeterLog channel3;
    // The three numbers are slot, group and channel. Slot -1 takes records of the own instance
    // only, while -1 for group or channel takes any.
    x.exchange->addListener(&local, "k", -1, -1, -1);
    x.exchange->addListener(&slot2, "k", 2, 1, -1);
    x.exchange->addListener(&group1, "k", -1, 1, -1);
    x.exchange->addListener(&channel3, "k", -1, -1, 3);
    // All records have time 0, long before 100, so none is held and only the filters decide. The
    // level tells them apart: 1 is group 0, 2 comes from slot 2, 3 is group 1 with channel 3, and
    // 4 is group 1 without a channel.
    CDataBlock block = vizData(100.0, {{"k",
                                        {meterAt(0, 1, -1, 0, 0), meterAt(0, 2, 2, 0, 0), meterAt(0, 3, -1, 1, 3),
                                         meterAt(0, 4, -1, 1, CAudioVizData::noChannel)}}});
    EXPECT_EQ(runOn(x.editor->client, block), nullptr);
    EXPECT_EQ(local.log, (std::vector<std::string>{"k 1.000000", "k 3.000000", "k 4.000000"}));
    EXPECT_EQ(slot2.log, (std::vector<std::string>{"k 2.000000"})) << "imported records pass the group filter";
    EXPECT_EQ(group1.log, (std::vector<std::string>{"k 3.000000", "k 4.000000"}));
    // Level 1 is refused for its channel 0, while level 4 passes because a record without a
    // channel is not held to the channel filter.
    EXPECT_EQ(channel3.log, (std::vector<std::string>{"k 3.000000", "k 4.000000"}));
    for (CMeterLog* l : {&local, &slot2, &group1, &channel3})
        x.exchange->removeListener(l, "k");
}

TEST(VizExchange, AListenerGoesInactiveAfterTheTimeoutOnce)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit, "40", "1.0");
    EXPECT_EQ(x.exchange->getInactiveTicks(), 40);
    CMeterLog meter;
    x.exchange->addListener(&meter, "k", -1, -1, -1);
    CDataBlock block = vizData(1.0, {{"k", {meterAt(0.0, 1.0)}}});
    EXPECT_EQ(runOn(x.editor->client, block), nullptr);
    // Drops the entry of the delivered record, so that the log shows only what the ticks add.
    meter.log.clear();
    // Forty ticks without data are still within the limit; the listener is told when the count
    // goes past it.
    for (int32_t tick = 1; tick <= 40; ++tick)
        x.exchange->onTimer();
    EXPECT_TRUE(meter.log.empty());
    x.exchange->onTimer();
    EXPECT_EQ(meter.log, (std::vector<std::string>{"inactive"})) << "told at tick 41";
    // Fifty more ticks are longer than another whole timeout, so a repeated notice would show.
    for (int32_t tick = 0; tick < 50; ++tick)
        x.exchange->onTimer();
    EXPECT_EQ(meter.log.size(), 1u) << "once";
    x.exchange->removeListener(&meter, "k");
}

// While the instance processes, every tick asks and the rate follows the ticks.
TEST(VizExchange, SteadyTicksAt60HzAskFor60)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit, "30");
    uint64_t clock = 0;
    x.exchange->setClock([&] { return clock; });
    for (int32_t tick = 0; tick < 600; ++tick) {
        // The clock counts nanoseconds and moves 16666666 per tick. The exchange was set up for 30
        // fps, so it can only arrive at 60 by measuring the ticks.
        clock += 1000000000ull / 60;
        kit.viz->processBlock();
        x.exchange->onTimer();
    }
    EXPECT_EQ(x.exchange->getRequestCount(), 600);
    EXPECT_NEAR(x.exchange->getRate(), 60.0, 0.5);
    kit.pump();
    // The last request carried the rounded rate: the audio side keeps it as the requested rate.
    kit.viz->processBlock();
    x.exchange->onTimer();
    // Compared exactly, although the measured rate is only near 60, because the request carries a
    // whole number.
    EXPECT_EQ(kit.env->requestedVizRate, 60.0);
}

// Without a processed block there is nothing to ask for: a tick asks only when the block count
// moved or the meters have not come to rest (data within the inactivity timeout, records held
// for their time). The first tick after a quiet spell, at whatever pace, leaves the rate alone.
TEST(VizExchange, TicksAskOnlyForNewsOrWhileTheMetersMove)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit, "40", "0.1");
    ASSERT_EQ(x.exchange->getInactiveTicks(), 4);
    uint64_t clock = 0;
    x.exchange->setClock([&] { return clock; });
    CMeterLog meter;
    x.exchange->addListener(&meter, "plugin.meter", -1, -1, -1);
    // Returns how many requests this one tick made. The pump comes after the tick, so its reply is
    // in before the next tick decides whether to ask.
    auto tick = [&](uint64_t ms) {
        clock += ms * 1000000ull;
        const int64_t before = x.exchange->getRequestCount();
        x.exchange->onTimer();
        kit.pump();
        return x.exchange->getRequestCount() - before;
    };
    EXPECT_EQ(tick(25), 1) << "the first tick asks";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(tick(25), 0) << "nothing processed, meters at rest";

    // Blocks bring news each tick; a record delivered keeps the meters moving.
    auto* key = kit.viz->findOrAddListener("plugin.meter");
    kit.viz->processBlock();
    // If this gap were measured it would count as 10 Hz and pull the rate down, which the check
    // for 40 after the loop would show.
    EXPECT_EQ(tick(100), 1);
    for (int i = 0; i < 20; ++i) {
        kit.viz->processBlock();
        // The audio time 1.0 + i is later than the record's 0.5 + i, so each record is due on
        // arrival and starts the timeout again.
        kit.env->subBlockEndTime = 1.0 + i;
        kit.viz->submitData(key, meterAt(0.5 + i, 0.5));
        EXPECT_EQ(tick(25), 1);
    }
    EXPECT_NEAR(x.exchange->getRate(), 40.0, 1.0) << "the 100 ms tick was not measured";
    // The blocks stop: the ticks ask until the meters have rested for the timeout, then stop.
    int64_t asked = 0;
    // With a timeout of 4 ticks, three of these ten still ask and seven do not.
    for (int i = 0; i < 10; ++i)
        asked += tick(25);
    EXPECT_EQ(asked, 3);
    // A record held for a later audio time keeps the ticks asking until it is delivered.
    kit.viz->processBlock();
    // The audio time is still 20.0, from 1.0 + 19 in the last pass of the loop, so a record of
    // 30.0 has to wait.
    kit.viz->submitData(key, meterAt(30.0, 0.25));
    EXPECT_EQ(tick(25), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tick(25), 1) << "a record waits";
    x.exchange->removeListener(&meter, "plugin.meter");
}

// The block count moves once the block's records are queued: a tick that comes while a block
// runs, and the quiet tick after the block, find the records of that block, the last one before
// the instance falls quiet included.
TEST(VizExchange, TheLastBlocksRecordArrivesAfterATickDuringItsRun)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit, "40", "0.1");
    uint64_t clock = 0;
    x.exchange->setClock([&] { return clock; });
    CMeterLog meter;
    x.exchange->addListener(&meter, "plugin.meter", -1, -1, -1);
    auto* key = kit.viz->findOrAddListener("plugin.meter");
    auto tick = [&] {
        // Each tick is 25 ms, the pace of 40 fps. The ten ticks below make 250 ms, well past the
        // timeout of 0.1 s.
        clock += 25000000ull;
        x.exchange->onTimer();
        kit.pump();
    };
    // The meters rest: nothing has come for longer than the timeout.
    for (int i = 0; i < 10; ++i)
        tick();
    ASSERT_TRUE(meter.log.empty());
    // One block as the audio thread runs it: its start, a tick meanwhile, its record, its end.
    CAudioVizCollector::CListenChanges* changes = nullptr;
    uint8_t rebind = 0;
    // The steps of a block are called one by one so that a tick can fall between them. The lock
    // covers only the taking of the listen changes; processing runs after its release, and the
    // changes are destroyed here once used.
    kit.env->lock.lock();
    kit.viz->takeBlockChanges(changes, rebind);
    kit.env->lock.unlock();
    kit.viz->process(changes, rebind);
    CAudioVizCollector::destroyListenChanges(changes);
    // The meters rest and the running block is not counted yet, so this tick finds no news.
    tick();
    kit.env->subBlockEndTime = 5.0;
    kit.viz->submitData(key, meterAt(4.0, 0.5));
    // Counting comes after the record is queued. If the count moved at the start of the block, the
    // tick above would use up the news, and the last tick would see no change and leave the record
    // in the queue.
    kit.viz->countBlock();
    tick();
    EXPECT_EQ(meter.log, (std::vector<std::string>{"plugin.meter 0.500000"}));
    x.exchange->removeListener(&meter, "plugin.meter");
}

TEST(VizExchange, SlotNamesReplaceTheOldOnesAndAnEmptyListClearsThem)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit);
    CMessageBuilder names("export-slot-names");
    names.u32(1);
    names.u32(1);
    names.text(CString("2: Mix (Main)`opt1=0`opt2=1"));
    CDataBlock block;
    names.takeBlock(block);
    EXPECT_EQ(runOn(x.editor->client, block), nullptr);
    ASSERT_EQ(x.exchange->getSlotNames().getCount(), 1);
    CMessageBuilder none("export-slot-names");
    // The message carries the whole list, so a count of 0 means that no names are left.
    none.u32(0);
    none.takeBlock(block);
    EXPECT_EQ(runOn(x.editor->client, block), nullptr);
    EXPECT_EQ(x.exchange->getSlotNames().getCount(), 0);
    // A count beyond the bytes is refused.
    CMessageBuilder bad("export-slot-names");
    // Announces 1000 names and writes none, so the client has to answer with an error and not read
    // past the end.
    bad.u32(1000);
    bad.takeBlock(block);
    CError* error = runOn(x.editor->client, block);
    // An ASSERT, so that releaseError below is reached only with an error to release.
    ASSERT_NE(error, nullptr);
    releaseError(error);
}

TEST(VizExchange, EndToEndAMeterRecordReachesTheListener)
{
    CInterfaceKit kit;
    ExchangeEditor x = openWithExchange(kit);
    CMeterLog meter;
    x.exchange->addListener(&meter, "plugin.meter", -1, -1, -1);
    auto* key = kit.viz->findOrAddListener("plugin.meter");
    // This block lets the collector take up the listen before the record is submitted.
    kit.viz->processBlock();
    // Audio time 5.0 is past the record's 4.0, so the record is due as soon as it arrives and one
    // tick is enough.
    kit.env->subBlockEndTime = 5.0;
    kit.viz->submitData(key, meterAt(4.0, 0.5));
    // The tick sends the request, and the reply waits in the base connector's queue. The pump then
    // brings it to the client, from where it reaches the exchange and the listener.
    x.exchange->onTimer();
    kit.pump();
    EXPECT_EQ(meter.log, (std::vector<std::string>{"plugin.meter 0.500000"}));
    x.exchange->removeListener(&meter, "plugin.meter");
}

} // namespace
} // namespace zel
