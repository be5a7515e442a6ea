/*
 * Checks how plug-in instances pass visualization records to each other through shared, numbered
 * slots. An exporter binds its slots in processBlock, submitData puts records there for keys that
 * another instance imports, and the importer collects them with takeMeterRecords. Slot names
 * travel separately, on the main thread, and need no bound slot. The export-slots values count
 * from 1, with 0 for no slot, while getSlot, addImportListen and shownName take indexes from 0, so
 * value 3 is index 2. Changed slots and imports take effect at the exporter's next block, which is
 * why the tests call processBlock between steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioVizSlot.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CByteArray.h"
#include "Core/CWriteSeqBuffer.h"
#include "VizTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CVizRecordReader.h"

namespace zel {
namespace {

using test::CMeterRecord;
using test::CVizKit;
using test::takeMeterRecords;

// Records of a key waiting in a slot.
int32_t waiting(CAudioVizSlot* slot, const char* key)
{
    int32_t n = 0;
    // The lock covers both the lookup and the walk, since exporter and importers change this list
    // from their own threads. A slot without pending data and a key without a list both count as
    // 0.
    slot->dataLock.lock();
    if (slot->pendingData != nullptr) {
        if (auto* list = slot->pendingData->find(CString(key)))
            for (CAudioVizSlotEntry* e = list->value.oldest; e != nullptr; e = e->next)
                ++n;
    }
    slot->dataLock.unlock();
    return n;
}

// Gives an empty string when there is no manager as well as when the slot has no name, so it can
// still be called after the instances are gone.
std::string shownName(int32_t index)
{
    CAudioVizSlotManager* manager = CAudioVizSlotManager::get();
    return manager != nullptr ? test::utf8(manager->getShownName(index)) : std::string();
}

// Keeps the order of the records, so comparisons against it check the order of delivery too.
std::vector<double> levelsOf(const std::vector<CMeterRecord>& records)
{
    std::vector<double> out;
    for (const CMeterRecord& r : records)
        out.push_back(r.level);
    return out;
}

// Order of the handover: the owner drops its name, its next block frees the slot, and only then
// can a block of the waiting instance bind it.
TEST(VizSlots, TheFirstInstanceOwnsASlotAndTheSecondTakesItAfterADetach)
{
    CVizKit a;
    CVizKit b;
    a.exportSlots({3}, "A");
    b.exportSlots({3}, "B");
    a.viz->processBlock();
    CAudioVizSlot* slot = CAudioVizSlotManager::get()->getSlot(2);
    EXPECT_EQ(a.viz->getBoundSlot(0), slot);
    b.viz->processBlock();
    EXPECT_EQ(b.viz->getBoundSlot(0), nullptr);
    EXPECT_TRUE(b.viz->isRetryPending());
    b.viz->processBlock();
    EXPECT_EQ(b.viz->getBoundSlot(0), nullptr) << "nothing moved: no new attempt succeeds";
    EXPECT_EQ(shownName(2), "3: A (Main)`opt1=0`opt2=0") << "the first name is the one shown";

    // The owner's editor clears the group's slot; its names follow on the main thread, the
    // slot itself at its next block.
    a.setValues("export-slots", {0});
    a.viz->updateSlotNamesIfChanged();
    // B is shown although it doesn't hold the slot yet: names follow the settings, binding follows
    // the blocks.
    EXPECT_EQ(shownName(2), "3: B (Main)`opt1=0`opt2=0");
    b.viz->processBlock();
    EXPECT_EQ(b.viz->getBoundSlot(0), nullptr) << "the owner has not left yet";
    a.viz->processBlock();
    EXPECT_EQ(a.viz->getBoundSlot(0), nullptr);
    // The freed slot isn't handed over; the waiting instance takes it in its own block because its
    // retry is still pending.
    b.viz->processBlock();
    EXPECT_EQ(b.viz->getBoundSlot(0), slot);
    EXPECT_FALSE(b.viz->isRetryPending());
}

TEST(VizSlots, ImportedRecordsCarryTheSlotNewestFirstAndAreTakenOnce)
{
    CVizKit a;
    CVizKit b;
    a.exportSlots({0, 5}); // group 1 exports through slot index 4
    b.exportSlots({0});
    a.viz->processBlock();
    auto* key = a.viz->findOrAddListener("plugin.meter");
    b.viz->addImportListen(4, "plugin.meter");
    // Submitted before the block that picks up the import, so 0.5 is missing from the records
    // expected below.
    a.viz->submitData(key, a.meter(0.5, 1));
    a.viz->processBlock();
    a.viz->applyEnableSwitches();
    EXPECT_EQ(a.enableValue("plugin.meter"), 1.0) << "an import switches the exporter's meter on";

    for (double level : {1.0, 2.0, 3.0})
        a.viz->submitData(key, a.meter(level, 1));
    a.viz->submitData(key, a.meter(9.0, 0)); // group 0 exports nothing and nobody listens here
    const std::vector<CMeterRecord> imported = takeMeterRecords(b.viz);
    // Imported records come newest first, so 1, 2, 3 arrive as 3, 2, 1.
    EXPECT_EQ(levelsOf(imported), (std::vector<double>{3.0, 2.0, 1.0}));
    for (const CMeterRecord& r : imported) {
        EXPECT_EQ(r.key, "plugin.meter");
        EXPECT_EQ(r.slot, 4);
        EXPECT_EQ(r.time, 0.0);
    }
    EXPECT_TRUE(takeMeterRecords(b.viz).empty()) << "taken once";
    EXPECT_TRUE(takeMeterRecords(a.viz).empty()) << "no local listener";

    // A local listener too: the slot gets a copy.
    a.viz->addListen(key);
    a.viz->processBlock();
    a.viz->submitData(key, a.meter(7.0, 1));
    const std::vector<CMeterRecord> local = takeMeterRecords(a.viz);
    ASSERT_EQ(local.size(), 1u);
    // A slot of -1 marks a record from the instance itself; the copy taken through the slot
    // carries index 4.
    EXPECT_EQ(local[0].slot, -1);
    const std::vector<CMeterRecord> copy = takeMeterRecords(b.viz);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].level, 7.0);
    EXPECT_EQ(copy[0].slot, 4);

    // The import ends: what waits for it goes, and nothing more enters the slot.
    a.viz->submitData(key, a.meter(8.0, 1));
    // The record waits because b hasn't collected it; the local listener's copy is separate and is
    // still delivered below.
    EXPECT_EQ(waiting(a.viz->getBoundSlot(1), "plugin.meter"), 1);
    b.viz->removeImportListen(4, "plugin.meter");
    a.viz->processBlock();
    EXPECT_EQ(waiting(a.viz->getBoundSlot(1), "plugin.meter"), 0);
    a.viz->submitData(key, a.meter(10.0, 1));
    EXPECT_TRUE(takeMeterRecords(b.viz).empty());
    // Local records come oldest first, the reverse of imported ones, and ending the import takes
    // nothing away from them.
    EXPECT_EQ(levelsOf(takeMeterRecords(a.viz)), (std::vector<double>{8.0, 10.0}));
}

TEST(VizSlots, AnEntryStaysForEachReaderOnceAndExpiresAfter750MillisecondsOfPlayTime)
{
    CVizKit a;
    CVizKit b;
    CVizKit c;
    a.exportSlots({7});
    b.exportSlots({0});
    c.exportSlots({0});
    a.viz->processBlock();
    auto* key = a.viz->findOrAddListener("k");
    // Two importers of the same key: the entry has to remember who has read it and may go only
    // when both have.
    b.viz->addImportListen(6, "k");
    c.viz->addImportListen(6, "k");
    a.viz->processBlock();
    CAudioVizSlot* slot = a.viz->getBoundSlot(0);
    ASSERT_NE(slot, nullptr);

    a.env->playTime = 1.0;
    a.viz->submitData(key, a.meter(1.0));
    EXPECT_EQ(levelsOf(takeMeterRecords(b.viz)), (std::vector<double>{1.0}));
    EXPECT_EQ(waiting(slot, "k"), 1) << "the second reader has not taken it";
    EXPECT_TRUE(takeMeterRecords(b.viz).empty()) << "never twice to one instance";
    EXPECT_EQ(levelsOf(takeMeterRecords(c.viz)), (std::vector<double>{1.0}));
    EXPECT_EQ(waiting(slot, "k"), 0);

    // The exporter's play time is the clock of expiry.
    a.viz->submitData(key, a.meter(2.0));
    // Submitted at 1.0, the entry is now 1.75 - 1.0 = 0.75 s old. These numbers are exact in
    // binary, so this tests the limit itself; at 1.76 the entry is past it.
    a.env->playTime = 1.75;
    a.viz->processBlock();
    EXPECT_EQ(waiting(slot, "k"), 1) << "exactly 0.75 s old stays";
    a.env->playTime = 1.76;
    a.viz->processBlock();
    EXPECT_EQ(waiting(slot, "k"), 0);
    EXPECT_TRUE(takeMeterRecords(b.viz).empty());

    // Stop drops what waits.
    a.viz->submitData(key, a.meter(3.0));
    // The play time hasn't moved since the submit, so only reset can have removed the entry.
    a.viz->reset();
    EXPECT_EQ(waiting(slot, "k"), 0);
}

TEST(VizSlots, SlotNamesComeFromTheInstanceGroupAndOptions)
{
    struct Case {
        const char* instance;
        const char* track;
        const char* expected;
    };
    // An instance name wins and keeps its backtick. Without one the track name is used, and its
    // backtick becomes an apostrophe, since backticks separate the options in the shown name.
    const Case cases[] = {
        {"Mix", "", "2: Mix (Main)`opt1=0`opt2=1"},
        {"Mi`x", "Track", "2: Mi`x (Main)`opt1=0`opt2=1"},
        {"", "Tr`ack", "2: Tr'ack (Main)`opt1=0`opt2=1"},
    };
    for (const Case& c : cases) {
        // The kit dies at the end of each round, so its name is gone before the next case claims
        // the same slot.
        CVizKit kit;
        kit.exportSlots({2}, c.instance, c.track);
        kit.setValues("opt2", {1.0});
        kit.viz->updateSlotNamesIfChanged();
        EXPECT_EQ(shownName(1), c.expected);
    }
    EXPECT_EQ(shownName(1), "") << "a destroyed instance leaves no names";

    // The payload editors receive, byte by byte; without export slots a single u32 0.
    auto mix = std::make_unique<CVizKit>();
    mix->exportSlots({2}, "Mix");
    mix->setValues("opt2", {1.0});
    mix->viz->updateSlotNamesIfChanged();
    CWriteSeqBuffer names;
    ASSERT_EQ(mix->viz->writeExportSlotNames(&names), nullptr);
    CByteArray bytes;
    names.copyTo(bytes);
    const std::string text = "2: Mix (Main)`opt1=0`opt2=1";
    // Three little-endian u32 values, the last being the text length, then the text without a
    // terminator. The text has 27 characters, so its length fits the single byte written here and
    // the payload is 39 bytes.
    std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, uint8_t(text.size()), 0, 0, 0};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize()), expected);
    CVizKit plain;
    CWriteSeqBuffer none;
    ASSERT_EQ(plain.viz->writeExportSlotNames(&none), nullptr);
    // mix is alive and its name is shown, yet an instance without export slots writes only the 4
    // bytes of the zero.
    EXPECT_EQ(none.getSize(), 4);

    // A second instance naming the same slot without owning it shows after the first is gone,
    // and leaves nothing behind either.
    auto other = std::make_unique<CVizKit>();
    other->exportSlots({2}, "Other", "", {"Side"});
    EXPECT_EQ(shownName(1), text);
    // No block runs in this test, so the change of the shown name depends on the instance's end
    // alone, not on a slot being freed.
    mix.reset();
    EXPECT_EQ(shownName(1), "2: Other (Side)`opt1=0`opt2=0");
    other.reset();
    EXPECT_EQ(shownName(1), "");
}

TEST(VizSlots, ANameChangeReachesTheEditorsAtTheirNextRequest)
{
    CVizKit a;
    a.exportSlots({12}, "Drums");
    int32_t announced = 0;
    struct CCounter : CUpdateListener {
        int32_t* count;
        explicit CCounter(int32_t* c) : count(c) {}
        // Unregisters before the counter goes away. It is declared after the kit and therefore
        // destroyed first, while a.viz still exists.
        ~CCounter() override { setNotifier(nullptr, 0); }
        void onUpdate(const void*) override { ++*count; }
    } counter(&announced);
    counter.setNotifier(a.viz, 0);
    takeMeterRecords(a.viz);
    EXPECT_EQ(announced, 1) << "the first request learns the names";
    takeMeterRecords(a.viz);
    EXPECT_EQ(announced, 1);
    // Setting the parameter announces nothing by itself; the next takeMeterRecords notices the new
    // name and calls the listener.
    a.textParam("plugin.modMain.instance-name", {"Bass"});
    takeMeterRecords(a.viz);
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(shownName(11), "12: Bass (Main)`opt1=0`opt2=0");
}

// The exporter's audio thread with bound slots, imports arriving, a rebind and expiry: spin
// locks and pool blocks only, no system call, so it never waits for another instance's editor.
TEST(VizSlots, TheExportersAudioThreadTakesNoMutexAndAllocatesNothing)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CVizKit a;
    CVizKit b;
    a.exportSlots({20, 21});
    b.exportSlots({0});
    a.viz->processBlock();
    auto* key = a.viz->findOrAddListener("k");
    // Warm-up: pool chunks for records, entries, keys and maps.
    b.viz->addImportListen(19, "k");
    a.viz->processBlock();
    // Far more records than the 64 measured below, so the pools have grown before anything is
    // counted.
    for (int32_t i = 0; i < 3000; ++i)
        a.viz->submitData(key, a.meter(i));
    takeMeterRecords(b.viz);
    b.viz->removeImportListen(19, "k");
    a.viz->processBlock();
    std::vector<CAudioVizDataMeter*> records;
    // Built in advance so that creating them is not part of the measured section; they alternate
    // between the two groups.
    for (int32_t i = 0; i < 64; ++i)
        records.push_back(a.meter(i, uint32_t(i % 2)));

    b.viz->addImportListen(19, "k");
    b.viz->addImportListen(20, "k");
    // The second group moves from slot 21 to 23, so the first measured block has to leave one slot
    // and bind another.
    a.setValues("export-slots", {20, 23});
    std::thread audio([&] {
        test::CSystemCallScope scope;
        a.viz->processBlock();
        for (CAudioVizDataMeter* m : records)
            a.viz->submitData(key, m);
        // A jump far past the 0.75 s limit makes the next block expire what was just submitted, so
        // freeing entries is measured too.
        a.env->playTime = 5.0;
        a.viz->processBlock();
        // The counts are taken before the checks, so work done by the test framework is not
        // included.
        const test::CSystemCallCounts counts = scope.take();
        EXPECT_EQ(counts.mutexLocks, 0);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
    });
    audio.join();
    // Shows that the rebind really took place inside the measured section.
    EXPECT_NE(a.viz->getBoundSlot(1), CAudioVizSlotManager::get()->getSlot(20));
}

// One instance's audio thread exporting while another instance's main thread imports, stops
// importing and collects, and the exporter's main thread renames and collects. Run under
// ThreadSanitizer in the sanitizer build.
TEST(VizSlots, ExporterAudioThreadAndImporterMainThreadRunTogether)
{
    CVizKit a;
    CVizKit b;
    a.exportSlots({30, 31}, "Run");
    b.exportSlots({0});
    auto* key = a.viz->findOrAddListener("k");
    auto* local = a.viz->findOrAddListener("local");
    a.viz->addListen(local);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> blocks{0};
    std::atomic<int32_t> rounds{0};
    std::thread audio([&] {
        int32_t i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // A few blocks ahead of the main thread at most, so that both run all the time.
            if (i >= 2 * rounds.load(std::memory_order_acquire) + 4) {
                std::this_thread::yield();
                continue;
            }
            // Only this thread writes the play time, so a separate load and store lose no update.
            a.env->playTime = a.env->playTime.load() + 0.01;
            a.viz->processBlock();
            a.viz->submitData(key, a.meter(i, uint32_t(i % 2)));
            a.viz->submitData(local, a.meter(i));
            blocks.store(++i, std::memory_order_release);
        }
    });
    size_t imported = 0;
    for (int32_t round = 0; round < 1500; ++round) {
        // About two blocks of the exporter per round; it runs at most four ahead.
        while (blocks.load(std::memory_order_acquire) <= 2 * round)
            std::this_thread::yield();
        // Alternates between indexes 29 and 30, the slots of the exporter's two groups.
        const int32_t slot = 29 + round % 2;
        b.viz->addImportListen(slot, "k");
        imported += takeMeterRecords(b.viz).size();
        // Since the slot changes every round, each of the two loses its import every sixth round,
        // and in between it is added again while still present.
        if (round % 3 == 0)
            b.viz->removeImportListen(slot, "k");
        if (round % 100 == 0) {
            a.textParam("plugin.modMain.instance-name", {round % 200 == 0 ? "Run" : "Walk"});
            CWriteSeqBuffer names;
            EXPECT_EQ(b.viz->writeExportSlotNames(&names), nullptr);
        }
        takeMeterRecords(a.viz);
        // Published after the round's work; it allows the exporter two more blocks.
        rounds.store(round + 1, std::memory_order_release);
    }
    stop = true;
    audio.join();
    // How many records arrive depends on the scheduling, so only a total above zero can be
    // required.
    EXPECT_GT(imported, 0u);
}

} // namespace
} // namespace zel
