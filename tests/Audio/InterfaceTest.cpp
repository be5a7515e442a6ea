/*
 * Checks the message link between editor clients and the base object that owns the parameters,
 * undo history and subscriptions. A client call is written as a frame and run on the base before
 * the call returns, while the answers wait in a queue kept per client id. kit.pump() plays the
 * timer tick that hands those queues to the clients; takeNames and popRaw take messages off a
 * queue instead, so the client never sees what they took. Many tests therefore drain the queues
 * first, so that the next message they look at comes from the step under test. Frames are compared
 * with bytes built by hand through CBytes, or sent to the base through runOnBase, where an empty
 * result means success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "InterfaceTestKit.h"
#include "Other/CMessageBuilder.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CBytes;
using test::CInterfaceKit;
using test::CParamLog;

// The record only borrows the numbers through values.data(), so the vector must outlive every use
// of the record. A braced list passed inside a send call is fine, because the temporary lives
// until the end of that full expression; keeping the returned record in a variable needs a named
// vector. firstElement keeps its default unless the caller sets it.
CAudioParamUpdate floatUpdate(int32_t group, const std::vector<double>& values, int32_t dataType = 0)
{
    CAudioParamUpdate r;
    r.group = group;
    r.elementCount = int32_t(values.size());
    r.truncate = true;
    r.dataType = dataType;
    r.values = values.data();
    return r;
}

TEST(InterfaceConnectors, ClientIdsCountUpAndAClosedEditorLosesItsQueue)
{
    CInterfaceKit kit;
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    EXPECT_EQ(a.client->getClientId(), 0);
    EXPECT_EQ(b.client->getClientId(), 1);
    // Puts a message in the queue of client 0, so that closing the editor has something to drop.
    kit.base->sendUndoHistory(0);
    kit.closeEditor(a);
    auto& c = kit.openEditor();
    // The id of the closed editor is not handed out again: with 0 and 1 used, the third editor
    // gets 2 although only one other is open. Late messages for id 0 therefore cannot reach a
    // newer editor.
    EXPECT_EQ(c.client->getClientId(), 2);
    EXPECT_TRUE(kit.takeNames(0).empty()) << "closing the editor dropped its queue";
    kit.base->sendUndoHistory(0);
    EXPECT_TRUE(kit.takeNames(0).empty()) << "later messages for the id are dropped";
}

TEST(InterfaceConnectors, RepliesWaitForTheTickAndArriveInOrder)
{
    CInterfaceKit kit;
    kit.infoParam("p", {{1.0}});
    auto& e = kit.openEditor();
    CParamLog log;
    const int32_t id = e.client->addParamListener("p", &log);
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(log.entries.empty()) << "nothing before the timer ticks";
    EXPECT_EQ(kit.baseConnector->peekMessageSize(0) > 0, true);
    kit.pump();
    // One listen gives three entries: the information, the defaults under the pseudo group 9999,
    // then the values of the real group 0.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"info p", "update 9999 first 0 count 1 1.000000",
                                                     "update 0 first 0 count 1 1.000000"}));
    EXPECT_EQ(e.client->getUndoNames().getCount(), 1) << "the history asked for at init arrived too";
    e.client->removeParamListener(id);
}

TEST(InterfaceConnectors, AMessageWithoutBaseObjectFailsAndChangesNothing)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    kit.baseConnector->setBase(nullptr);
    CAudioPreset preset;
    EXPECT_FALSE(e.client->sendActivatePreset(1, preset, 0));
    // The four bytes stand where the length of the message name is expected, and no text follows
    // them. Read as little-endian they ask for 2147483647 bytes, so the reader has to refuse
    // before it touches memory past the block.
    CDataBlock garbage(reinterpret_cast<const uint8_t*>("\xff\xff\xff\x7f"), 4);
    // The base has to be back before the next two sends; otherwise they would fail for the missing
    // base and not for their content.
    kit.baseConnector->setBase(kit.base);
    EXPECT_FALSE(e.connector->sendToBase(garbage)) << "a name longer than the message";
    CMessageBuilder unknown("no-such-request");
    CDataBlock block;
    unknown.takeBlock(block);
    EXPECT_FALSE(e.connector->sendToBase(block));
}

TEST(ParamInterface, ListenSendsInformationThenEveryGroupAndAnUnknownPathOneEmptyInfo)
{
    CInterfaceKit kit;
    kit.infoParam("plugin.x", {{1, 2}, {3}, {4, 5, 6}});
    auto& e = kit.openEditor();
    kit.pump();
    CParamLog log;
    e.client->addParamListener("plugin.x", &log);
    kit.pump();
    // The defaults under 9999 repeat the values of the first group, 1 and 2, and do not cover the
    // other groups. Each real group then follows in ascending order with its own element count.
    EXPECT_EQ(log.entries, (std::vector<std::string>{
                               "info plugin.x",
                               "update 9999 first 0 count 2 1.000000 2.000000",
                               "update 0 first 0 count 2 1.000000 2.000000",
                               "update 1 first 0 count 1 3.000000",
                               "update 2 first 0 count 3 4.000000 5.000000 6.000000",
                           }));

    CParamLog unknown;
    const int32_t id = e.client->addParamListener("plugin.nothing", &unknown);
    EXPECT_EQ(id, 2);
    const std::vector<uint8_t> raw = kit.popRaw(0);
    // After the listener id 2 come two flags: the first says whether information follows, the
    // second whether a defaults record follows. Both are 0 for a path that has no parameter, so
    // the frame ends there.
    EXPECT_EQ(raw, CBytes().text("update-param-info").u32(2).u32(0).u32(0).bytes) << "golden update-param-info";
    EXPECT_TRUE(kit.popRaw(0).empty());
}

TEST(ParamInterface, AChangeReachesEveryListenerAndAnotherFormatIsIgnored)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0.0, 0.0}});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CParamLog logA;
    CParamLog logB;
    const int32_t idA = a.client->addParamListener("x", &logA);
    const int32_t idB = b.client->addParamListener("x", &logB);
    EXPECT_EQ(idA, 1);
    // Listener ids carry the client id in the upper 16 bits: 1 * 65536 + 1 = 65537 is the first
    // listener of client 1, while the first of client 0 is plain 1. Ids of different editors thus
    // stay apart, and the base can tell whose queue an answer belongs to.
    EXPECT_EQ(idB, 65537);
    kit.pump();
    logA.entries.clear();
    logB.entries.clear();

    const std::vector<double> values = {7.0, 8.0};
    a.client->sendChangeParam(idA, floatUpdate(0, values), 0);
    // Popping the frame here takes it from the queue of client 1, so the pump below delivers the
    // change to the first editor only. That editor made the change itself and is still told about
    // it.
    EXPECT_EQ(kit.popRaw(1), CBytes().text("update-param").u32(65537).floatRecord(0, 0, values).bytes)
        << "golden update-param";
    kit.pump();
    EXPECT_EQ(logA.entries, (std::vector<std::string>{"update 0 first 0 count 2 7.000000 8.000000"}));
    EXPECT_EQ(CAudioParam::readValue(p->getValues(), 0, 1, 0), 8.0);

    // The last argument sets dataType to 1, while the parameter holds floats. The send itself is
    // not the thing checked; what counts is that no listener entry and no stored value follows
    // from it.
    a.client->sendChangeParam(idA, floatUpdate(0, {1.0}, 1), 0);
    kit.pump();
    EXPECT_EQ(logA.entries.size(), 1u) << "a string record for a float parameter changes nothing";
    EXPECT_EQ(CAudioParam::readValue(p->getValues(), 0, 0, 0), 7.0);

    // reset-param: every element of group 0 back to the defaults.
    a.client->sendResetParam(idA, 0, -1, 0, false);
    // Read without a pump, because the base applies a request during the send call; only the
    // notifications wait for a tick.
    EXPECT_EQ(CAudioParam::readValue(p->getValues(), 0, 0, 0), 0.0);
}

TEST(UndoMessages, AGestureIsOneHistoryEntryWithOneEditPerElement)
{
    CInterfaceKit kit;
    kit.infoParam("x", {{0.0}});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CParamLog log;
    const int32_t id = b.client->addParamListener("x", &log);
    // Drops the answers to opening and listening, so the golden frame below is the first one in
    // queue 0.
    kit.takeNames(0);
    kit.takeNames(1);

    const uint32_t undoId = b.client->sendCreateUndoData("Knob", false, 0);
    // Undo ids are built like listener ids: client 1 and its first undo record give 1 * 65536 + 1.
    EXPECT_EQ(undoId, 65537u);
    for (double v : {0.25, 0.5, 0.75}) {
        const std::vector<double> one = {v};
        b.client->sendChangeParam(id, floatUpdate(0, one), undoId);
    }
    b.client->sendSubmitUndoData(undoId, "");
    // Three changes to the same element open the edit once, and the submit closes it. The numbers
    // in each entry are group and element.
    EXPECT_EQ(kit.base->edits, (std::vector<std::string>{"begin 0,0", "end 0,0"}));

    // The frame holds the position, the count of names and then the names. Position 1 means one
    // step after the start entry. The name is the one given at creation, since the submit passed
    // an empty one.
    const std::vector<uint8_t> golden = CBytes().text("update-undo-history").u32(1).u32(2)
                                            .text("Undo history start").text("Knob").bytes;
    EXPECT_EQ(kit.popRaw(0), golden) << "golden update-undo-history";
    EXPECT_TRUE(kit.popRaw(0).empty()) << "once per client";
    // Queue 1 also holds the update-param messages of the three changes, so the history message is
    // counted and not expected to stand alone.
    std::vector<std::string> names = kit.takeNames(1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "update-undo-history"), 1);
    (void)a;

    // 32 more steps: the oldest goes.
    for (int32_t step = 2; step <= 33; ++step) {
        const uint32_t u = b.client->sendCreateUndoData(CString::fromInt(step, 0, 10), false, 0);
        const std::vector<double> one = {double(step)};
        b.client->sendChangeParam(id, floatUpdate(0, one), u);
        b.client->sendSubmitUndoData(u, "");
    }
    kit.pump();
    const CPtrArray<CString>& history = a.client->getUndoNames();
    // 33 names are the start entry plus 32 steps. Steps 2 to 33 are 32 steps, so the limit pushes
    // out exactly "Knob". The assert stops the test before the indexing below if the count is
    // wrong.
    ASSERT_EQ(history.getCount(), 33);
    EXPECT_EQ(test::utf8(*history[0]), "Undo history start");
    EXPECT_EQ(test::utf8(*history[1]), "2");
    EXPECT_EQ(test::utf8(*history[32]), "33");
    EXPECT_EQ(a.client->getUndoPosition(), 32u);

    // Back to the start undoes every step and tells every editor.
    a.client->sendSetUndoHistoryPos(0);
    kit.pump();
    EXPECT_EQ(b.client->getUndoPosition(), 0u);
    // Undoing everything ends at 0.75 and not at the initial 0.0, because the step from 0.0 to
    // 0.75 was the one that fell out of the history.
    EXPECT_EQ(log.entries.back(), "update 0 first 0 count 1 0.750000") << "the value before step 2";
}

TEST(UndoMessages, SubmittedNamesEmptyRecordsAndRemovedRecords)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0.0}});
    auto& e = kit.openEditor();
    const int32_t id = e.client->addParamListener("x", nullptr);
    kit.pump();

    uint32_t u = e.client->sendCreateUndoData("Knob", false, 0);
    e.client->sendChangeParam(id, floatUpdate(0, {1.0}), u);
    e.client->sendSubmitUndoData(u, "Gain 1");
    kit.pump();
    // A name given at submit replaces the one from creation; an empty one, as in the gesture test,
    // leaves it.
    EXPECT_EQ(test::utf8(*e.client->getUndoNames().last()), "Gain 1");

    u = e.client->sendCreateUndoData("Nothing", false, 0);
    e.client->sendSubmitUndoData(u, "");
    EXPECT_TRUE(kit.takeNames(0).empty()) << "an empty record adds nothing and tells nobody";

    // The "Gain 1" gesture left its own begin and end entries in the list, so they are cleared
    // before the next one is examined.
    kit.base->edits.clear();
    u = e.client->sendCreateUndoData("Drag", false, 0);
    e.client->sendChangeParam(id, floatUpdate(0, {2.0}), u);
    e.client->sendChangeParam(id, floatUpdate(0, {3.0}), u);
    e.client->sendRemoveUndoData(u);
    // Removing a record still has to end the edit it began. Without that, whoever received the
    // begin would go on treating the element as held.
    EXPECT_EQ(kit.base->edits, (std::vector<std::string>{"begin 0,0", "end 0,0"}));
    EXPECT_EQ(CAudioParam::readValue(p->getValues(), 0, 0, 0), 3.0) << "removing keeps the values";
    kit.pump();
    // The start entry and "Gain 1" remain; neither the empty record nor the removed one became an
    // entry.
    EXPECT_EQ(e.client->getUndoNames().getCount(), 2);
}

TEST(ParamInterface, RepeatedListensAndResetsOfGroupsAndElements)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0, 0}, {1, 1}, {2, 2}});
    kit.openEditor();
    kit.takeNames(0);

    // A listen under an id already in use changes nothing and sends nothing.
    const std::vector<uint8_t> listen = CBytes().text("listen-param").text("x").u32(5).bytes;
    EXPECT_TRUE(kit.runOnBase(listen).empty());
    EXPECT_EQ(kit.takeNames(0).size(), 4u) << "information and three groups";
    EXPECT_TRUE(kit.runOnBase(listen).empty());
    EXPECT_TRUE(kit.takeNames(0).empty());

    // Brings all six values to 9, a number that no default has, so a reset element can be told
    // from an untouched one. The second number in the frame is the undo id, and 0 means the change
    // belongs to no undo record.
    auto setAll = [&] {
        for (int32_t g = 0; g < 3; ++g) {
            const std::vector<double> nine = {9, 9};
            EXPECT_TRUE(kit.runOnBase(CBytes().text("change-param").u32(5).u32(0).floatRecord(uint32_t(g), 0, nine).bytes)
                            .empty());
        }
    };
    auto values = [&] {
        std::vector<double> out;
        for (int32_t g = 0; g < 3; ++g)
            for (int32_t e = 0; e < 2; ++e)
                out.push_back(CAudioParam::readValue(p->getValues(), g, e, 0));
        return out;
    };
    struct Case {
        int32_t group, element;
        std::vector<double> expected;
    };
    // Resets go back to one list of defaults shared by all groups, here {0, 0} from the first
    // group, and not to the initial values of each group. That is why group 1 returns to 0, 0
    // although it began as 1, 1. The expected lists are flat, two elements per group: group 2,
    // element 1 is index 2 * 2 + 1 = 5.
    const Case cases[] = {
        {3, -1, {9, 9, 9, 9, 9, 9}},  // beyond the group count: nothing
        {1, -1, {9, 9, 0, 0, 9, 9}},  // every element of group 1
        {2, 1, {9, 9, 9, 9, 9, 0}},   // one element
        {-1, -1, {0, 0, 0, 0, 0, 0}}, // every group
    };
    // All values are set again for every case, so no case inherits the result of the one before.
    for (const Case& c : cases) {
        setAll();
        // The frame has only unsigned fields, so the -1 that stands for every group or every
        // element travels as 0xFFFFFFFF.
        EXPECT_TRUE(kit.runOnBase(CBytes().text("reset-param").u32(5).u32(uint32_t(c.group)).u32(uint32_t(c.element))
                                      .u32(0).u32(0).bytes)
                        .empty());
        EXPECT_EQ(values(), c.expected) << c.group << "," << c.element;
    }
}

// An editor's change is held to what a state load accepts: within the parameter's limits, and
// finite. What it stores is what a reload brings back.
TEST(ParamInterface, AChangeIsClampedToTheLimitsAndANonFiniteOneIsRefused)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("gain", {{0.0}});
    // The limits go into the information object that infoParam has just created, hence back().
    // They are set before the first change is sent.
    kit.infos.back()->minValues.add(-24.0);
    kit.infos.back()->maxValues.add(12.0);
    kit.openEditor();
    EXPECT_TRUE(kit.runOnBase(CBytes().text("listen-param").text("gain").u32(5).bytes).empty());
    auto change = [&](uint32_t group, double v) {
        return kit.runOnBase(CBytes().text("change-param").u32(5).u32(0).floatRecord(group, 0, {v}).bytes);
    };
    auto value = [&] { return CAudioParam::readValue(p->getValues(), 0, 0, 0); };
    // The order of the rows matters: the last one stores 3.0, and the loop over refused values
    // below expects to find exactly that number untouched.
    const struct {
        double sent;
        double stored;
    } clamped[] = {{1e300, 12.0}, {-1e300, -24.0}, {12.5, 12.0}, {3.0, 3.0}};
    for (const auto& c : clamped) {
        EXPECT_TRUE(change(0, c.sent).empty()) << c.sent;
        EXPECT_EQ(value(), c.stored) << c.sent;
    }
    // Infinity must be refused and not clamped. If only the limits were applied, HUGE_VAL would be
    // stored as 12.0 and reported as a success, and NaN compares false with both limits.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_FALSE(change(0, bad).empty()) << bad;
        EXPECT_EQ(value(), 3.0) << bad;
    }
    // A group no parameter has.
    EXPECT_FALSE(change(CAudioParamStorage::kMaxGroupCount, 1.0).empty());
    // The refused change must not have grown the storage on its way to failing.
    EXPECT_EQ(p->getValues().getGroupCount(), 1);
}

// A reset past a group's end fills the gap with the defaults in the one record of the reset;
// an element no record can reach is refused.
TEST(ParamInterface, AResetBeyondTheEndIsOneRecordAndAnUnreachableElementIsRefused)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{4, 6}});
    kit.openEditor();
    EXPECT_TRUE(kit.runOnBase(CBytes().text("listen-param").text("x").u32(5).bytes).empty());
    // Moves both elements away from their defaults, so the check below shows that the reset leaves
    // elements it was not asked about alone.
    EXPECT_TRUE(kit.runOnBase(CBytes().text("change-param").u32(5).u32(0).floatRecord(0, 0, {9, 9}).bytes).empty());
    kit.takeNames(0);
    auto reset = [&](int32_t element) {
        return kit.runOnBase(CBytes().text("reset-param").u32(5).u32(0).u32(uint32_t(element)).u32(0).u32(0).bytes);
    };
    EXPECT_TRUE(reset(5).empty());
    // A single update message for the whole reset, so listeners never see a state with the gap
    // only partly filled.
    EXPECT_EQ(kit.takeNames(0), std::vector<std::string>{"update-param"});
    std::vector<double> values;
    for (int32_t e = 0; e < p->getValues().getElementCount(0); ++e)
        values.push_back(CAudioParam::readValue(p->getValues(), 0, e, 0));
    // Element 5 makes the group six long. Elements 0 and 1 keep their 9; 2 to 4 are the gap and 5
    // is the target. There are only two defaults, 4 and 6, and positions beyond them take the
    // first one, not the last.
    EXPECT_EQ(values, (std::vector<double>{9, 9, 4, 4, 4, 4}));

    // kMaxRecordReach is itself already out of reach. With INT32_MAX, the element count needed
    // would be one more than an int32_t can hold, so the check must not compute it in that type.
    for (int32_t element : {int32_t(CAudioParamStorage::kMaxRecordReach), INT32_MAX}) {
        EXPECT_FALSE(reset(element).empty()) << element;
        EXPECT_EQ(p->getValues().getElementCount(0), 6) << element;
        EXPECT_TRUE(kit.takeNames(0).empty()) << element;
    }
}

// Ended subscriptions and gestures give back what they took. After a warm-up, a thousand rounds
// of listening and unlistening (parameter, registry, visualisation) and of removed and submitted
// undo data leave the pools' system memory as it was: a map node kept per round would make the
// pools carve new chunks from the system.
TEST(ParamInterface, EndedSubscriptionsAndGesturesKeepNoMemory)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CInterfaceKit kit;
    kit.infoParam("x", {{0.0}});
    kit.addRegistry("io", false);
    auto& e = kit.openEditor();
    // Each round undoes everything it starts, and the pump at its end empties the queues. Without
    // the pump, answers would pile up and their memory would look like a leak of the
    // subscriptions.
    auto round = [&] {
        const int32_t param = e.client->addParamListener("x", nullptr);
        e.client->removeParamListener(param);
        int32_t registry = 0;
        e.client->addRegistryListener("io", nullptr, registry);
        e.client->removeRegistryListener(registry);
        e.client->removeVizListener(e.client->addVizListener(-1, "level"));
        e.client->sendRemoveUndoData(e.client->sendCreateUndoData("Drag", false, 0));
        e.client->sendSubmitUndoData(e.client->sendCreateUndoData("Drag", false, 0), "");
        kit.pump();
    };
    // Lets the pools and containers grow to the size one round needs, so that growth falls outside
    // the measured part.
    for (int32_t i = 0; i < 200; ++i)
        round();
    test::CSystemCallCounts counts;
    {
        test::CSystemCallScope scope;
        for (int32_t i = 0; i < 1000; ++i)
            round();
        counts = scope.take();
    }
    // Only the net number counts: an allocation that is freed again within the thousand rounds is
    // allowed, memory that stays is not.
    EXPECT_EQ(counts.allocations - counts.frees, 0);
}

TEST(UndoMessages, EditsAreBegunOncePerElementAndEndedInKeyOrder)
{
    CInterfaceKit kit;
    kit.infoParam("x", {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    auto& e = kit.openEditor();
    const int32_t id = e.client->addParamListener("x", nullptr);
    const uint32_t undo = e.client->sendCreateUndoData("Drag", false, 0);
    for (double v : {1.0, 2.0}) {
        const std::vector<double> three = {v, v, v};
        CAudioParamUpdate r = floatUpdate(1, three);
        // Three values from element 2 on cover elements 2, 3 and 4 of group 1, which are the keys
        // expected below.
        r.firstElement = 2;
        e.client->sendChangeParam(id, r, undo);
    }
    // The second pass over the same elements adds no begin, since the undo record already holds an
    // edit for each of them.
    EXPECT_EQ(kit.base->edits, (std::vector<std::string>{"begin 1,2", "begin 1,3", "begin 1,4"}));
    e.client->sendSubmitUndoData(undo, "");
    EXPECT_EQ(kit.base->edits, (std::vector<std::string>{"begin 1,2", "begin 1,3", "begin 1,4", "end 1,2", "end 1,3",
                                                         "end 1,4"}));
}

TEST(UndoMessages, MergedStepsUndoToTheFirstValueAndAnUnmovedPositionTellsNobody)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0.0}});
    auto& e = kit.openEditor();
    const int32_t id = e.client->addParamListener("x", nullptr);
    for (double v : {1.0, 2.0}) {
        // Both passes give the same flag and the same number 7, and this lets the second submit
        // join the entry of the first. The gestures in the other tests pass false and 0 and stay
        // separate entries.
        const uint32_t u = e.client->sendCreateUndoData("Drag", true, 7);
        const std::vector<double> one = {v};
        e.client->sendChangeParam(id, floatUpdate(0, one), u);
        e.client->sendSubmitUndoData(u, "");
    }
    kit.pump();
    EXPECT_EQ(e.client->getUndoNames().getCount(), 2) << "one entry for both steps";
    kit.takeNames(0);
    e.client->sendSetUndoHistoryPos(1);
    // After the merged entry the position is already 1. Moving to it is no change, so no editor
    // gets a history message.
    EXPECT_TRUE(kit.takeNames(0).empty()) << "the position it already has";
    e.client->sendSetUndoHistoryPos(0);
    // The merged entry keeps the value from before its first step. Had the second step replaced
    // it, the undo would stop at 1.0.
    EXPECT_EQ(CAudioParam::readValue(p->getValues(), 0, 0, 0), 0.0);
    kit.pump();
    EXPECT_EQ(e.client->getUndoPosition(), 0u);
}

TEST(ParamInterfaceClient, RepliesForARemovedIdAreIgnoredAndAnEmptyInfoDropsTheInformation)
{
    CInterfaceKit kit;
    kit.infoParam("x", {{4.0}});
    auto& e = kit.openEditor();
    CParamLog before;
    CParamLog after;
    const int32_t old = e.client->addParamListener("x", &before);
    // The base answered the listen at once, so removing the listener cannot recall the messages in
    // the queue. The client has to drop them by id when the tick delivers them.
    e.client->removeParamListener(old);
    const int32_t id = e.client->addParamListener("x", &after);
    // A reused id would let the stale answers for the first listener reach the second one.
    EXPECT_EQ(id, old + 1) << "ids are not reused";
    kit.pump();
    EXPECT_TRUE(before.entries.empty()) << "its replies were still queued when it went";
    EXPECT_EQ(after.entries.size(), 3u);
    ASSERT_NE(after.info, nullptr);

    // Both flags are 0: no information and no defaults record. The client takes this as the
    // parameter having gone.
    kit.queueForClient(0, CBytes().text("update-param-info").u32(uint32_t(id)).u32(0).u32(0).bytes);
    kit.pump();
    EXPECT_EQ(after.entries.back(), "info none");
    EXPECT_EQ(after.info, nullptr);
    EXPECT_EQ(after.entries.size(), 4u) << "no update without its flag";
    e.client->removeParamListener(id);
}

// In the in-process pair every base message runs on its own: a failing one does not take the
// next with it.
TEST(InterfaceConnectors, AFailingMessageLeavesTheOthersOfTheTickToRun)
{
    // Created before the bad message runs, so that it catches what is printed about the failure.
    test::CRecordingConsole console;
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    kit.pump();
    kit.queueForClient(0, CBytes().text("update-undo-history").u32(0).u32(1).text("Undo history start").bytes);
    kit.queueForClient(0, CBytes().text("no-such-reply").bytes);
    // This frame differs from the first in position and names, so the checks below can only pass
    // if it ran after the unknown message had failed.
    kit.queueForClient(0, CBytes().text("update-undo-history").u32(1).u32(2).text("Undo history start").text("B").bytes);
    kit.pump();
    EXPECT_EQ(e.client->getUndoNames().getCount(), 2);
    EXPECT_EQ(e.client->getUndoPosition(), 1u);
    EXPECT_FALSE(console.lines().empty()) << "the failure was printed";
}

// Client-to-base frames as the client writes them, against bytes written out by hand.
TEST(InterfaceFrames, RequestsAreWrittenFieldByField)
{
    CInterfaceKit kit;
    CObject* editor = new CObject;
    editor->initRoot(new CObjectContext);
    // The object tree is built by hand so that the client talks to a recorder and not to a base;
    // the sent frames are kept as they are and nothing answers them. The connector is made first
    // because the client refers to it by name through "^conn".
    auto* recorder = test::makeChild<test::CRecordingClientConnector>(editor, "itest:recording-connector", "conn", {});
    auto* client = test::makeChild<CAudioInterfaceClient>(editor, "itest:client", "client", {{"client-connector", "^conn"}});
    ASSERT_NE(client, nullptr);
    const std::vector<double> values = {0.5};
    const int32_t id = client->addParamListener("plugin.p", nullptr);
    client->sendChangeParam(id, floatUpdate(2, values), 7);
    client->sendResetParam(id, -1, 3, 7, true);
    const uint32_t undo = client->sendCreateUndoData("Name", true, 9);
    client->sendSubmitUndoData(undo, "");
    client->sendRemoveUndoData(undo);
    client->sendSetUndoHistoryPos(4);
    client->sendSetCurrentProgram(5, 6);
    client->sendRequestPreset(5, 7, true, -1, 2);
    client->sendRequestBank(5, 8, false);
    client->removeParamListener(id);

    const uint32_t cid = 0xFFFFFFFF; // the recorder is registered nowhere
    // The first five frames are requests the client sends on its own while it is created, before
    // the first call of this test. The rest follow in the order of the calls above, with booleans
    // as 0 or 1 and negative numbers as their unsigned 32-bit form.
    const std::vector<std::vector<uint8_t>> expected = {
        CBytes().text("request-undo-history").u32(cid).bytes,
        CBytes().text("request-internal-channel-count").u32(cid).bytes,
        CBytes().text("request-group-count").u32(cid).bytes,
        CBytes().text("request-io-channel-counts").u32(cid).bytes,
        CBytes().text("request-sample-rate").u32(cid).bytes,
        CBytes().text("listen-param").text("plugin.p").u32(uint32_t(id)).bytes,
        CBytes().text("change-param").u32(uint32_t(id)).u32(7).floatRecord(2, 0, values).bytes,
        CBytes().text("reset-param").u32(uint32_t(id)).u32(0xFFFFFFFF).u32(3).u32(7).u32(1).bytes,
        CBytes().text("create-undo-data").u32(undo).text("Name").u32(1).u32(9).bytes,
        CBytes().text("submit-undo-data").u32(undo).text("").bytes,
        CBytes().text("remove-undo-data").u32(undo).bytes,
        CBytes().text("set-undo-history-pos").u32(4).bytes,
        CBytes().text("set-current-program").u32(5).u32(6).bytes,
        CBytes().text("request-preset").u32(5).u32(7).u32(1).u32(0xFFFFFFFF).u32(2).bytes,
        CBytes().text("request-bank").u32(5).u32(8).u32(0).bytes,
        CBytes().text("unlisten-param").u32(uint32_t(id)).bytes,
    };
    // Must be an assert, because the loop indexes sent with the size of expected.
    ASSERT_EQ(recorder->sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(recorder->sent[i], expected[i]) << i;

    // deinit unsubscribes in ascending id order.
    recorder->sent.clear();
    client->addParamListener("a", nullptr);
    client->addParamListener("b", nullptr);
    editor->destroy();
}

// The information data set has its own layout; around it the frame is checked byte by byte.
TEST(InterfaceFrames, UpdateParamInfoCarriesInformationThenTheDefaultsThenEveryGroup)
{
    CInterfaceKit kit;
    kit.infoParam("plugin.x", {{1, 2}, {3}});
    auto& e = kit.openEditor();
    kit.takeNames(0);
    e.client->addParamListener("plugin.x", nullptr);
    const std::vector<uint8_t> raw = kit.popRaw(0);
    // The fields after the name are the listener id, the flag that information follows and the
    // version of that information.
    const std::vector<uint8_t> head = CBytes().text("update-param-info").u32(1).u32(1).u32(1).bytes; // version 1
    const std::vector<uint8_t> tail = CBytes().u32(1).floatRecord(9999, 0, {1, 2}).bytes;
    // The bytes between head and tail are the data set, whose layout is not checked here. The
    // strict comparison proves that there are some, and it keeps the two iterator ranges below
    // inside the buffer and apart from each other.
    ASSERT_GT(raw.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + long(head.size())), head);
    EXPECT_EQ(std::vector<uint8_t>(raw.end() - long(tail.size()), raw.end()), tail);
    EXPECT_EQ(kit.popRaw(0), CBytes().text("update-param").u32(1).floatRecord(0, 0, {1, 2}).bytes);
    EXPECT_EQ(kit.popRaw(0), CBytes().text("update-param").u32(1).floatRecord(1, 0, {3}).bytes);
    EXPECT_TRUE(kit.popRaw(0).empty());
}

TEST(InterfaceFrames, BadRepliesFailWithTheReaderError)
{
    CInterfaceKit kit;
    auto& e = kit.openEditor();
    kit.pump();
    // An undo history that promises more names than it holds keeps what was read.
    CMessageBuilder message("update-undo-history");
    message.u32(1);
    // Announces three names while only two follow, so the reader runs out of data at the third.
    message.u32(3);
    message.text(CString("Undo history start"));
    message.text(CString("A"));
    CDataBlock block;
    message.takeBlock(block);
    // The reader works on the memory of the block, so the block has to stay alive and unchanged
    // until runMessage has returned.
    CMemoryReader reader(block.getData(), block.getSize());
    CError* error = e.client->runMessage(reader, CString("test"));
    ASSERT_NE(error, nullptr);
    // A returned error belongs to the caller and has to be given back.
    releaseError(error);
    EXPECT_EQ(e.client->getUndoNames().getCount(), 2);
}

// What the audio thread raises for an editor is built and queued from pool blocks under the
// queue's spin lock: no system allocation, no mutex, for inline and for pooled messages.
TEST(ParamInterface, AnUpdateFromTheAudioThreadIsQueuedWithoutSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0.0, 0.0}});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    const int32_t idA = a.client->addParamListener("x", nullptr);
    const int32_t idB = b.client->addParamListener("x", nullptr);
    kit.takeNames(0);
    kit.takeNames(1);
    const std::vector<double> one = {1.0};       // a 60-byte frame
    const std::vector<double> two = {1.0, 2.0};  // 68 bytes
    const std::vector<double> many(100, 0.5);
    auto cycle = [&](bool count) {
        for (int32_t i = 0; i < 8; ++i) {
            test::CSystemCallCounts counts;
            {
                test::CSystemCallScope scope;
                // The loop goes over pointers because a list of vectors would copy them, and those
                // copies would allocate inside the measured scope.
                for (const std::vector<double>* values : {&one, &two, &many})
                    kit.base->sendUpdateParam(idA, floatUpdate(0, *values));
                const CAudioParamUpdate all = floatUpdate(CAudioParamUpdate::allGroups, two);
                kit.base->sendUpdateParamInfo(idB, p->getInfo(), &all);
                // The counts are taken and the scope is closed before any check runs, so
                // allocations made by the test framework or by takeNames are not blamed on the
                // audio path.
                counts = scope.take();
            }
            if (count) {
                EXPECT_EQ(counts.allocations, 0);
                EXPECT_EQ(counts.mutexLocks, 0);
            }
            // Emptying the queues in each turn returns their blocks and keeps the queues within
            // the capacity reached in the warm-up. Client 0 got the three updates, client 1 the
            // one information message.
            EXPECT_EQ(kit.takeNames(0).size(), 3u);
            EXPECT_EQ(kit.takeNames(1).size(), 1u);
        }
    };
    cycle(false); // warm-up: pool chunks and queue capacity
    // Only this thread touches the kit while it runs, as the main thread goes straight to join.
    // The test is about calls made by a sending thread other than the main one, not about a race.
    std::thread audio([&] { cycle(true); });
    audio.join();
}

// The audio thread applies parameter changes (host automation) while two editors listen, change
// and undo on the main thread. Run under ThreadSanitizer in the sanitizer build.
TEST(ParamInterface, AudioThreadChangesWhileEditorsListenChangeAndUndo)
{
    CInterfaceKit kit;
    CAudioParam* p = kit.infoParam("x", {{0.0}});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CParamLog logA;
    CParamLog logB;
    const int32_t idA = a.client->addParamListener("x", &logA);
    const int32_t idB = b.client->addParamListener("x", &logB);
    // A bounded run: every change queues two messages, which the editors take on their ticks.
    std::thread audio([&] {
        for (int32_t i = 0; i < 3000; ++i) {
            const std::vector<double> one = {double(i)};
            // Goes straight to the parameter and not through a client message, as a change from
            // the host would. The vector is local to the loop body, so its values must not be
            // needed after the call returns.
            p->applyUpdate(floatUpdate(0, one), nullptr, CAudioParamUpdateContext{});
        }
    });
    // Each editor also subscribes and unsubscribes a second listener while the changes come.
    CParamLog extra[2];
    // Zero marks that no extra listener exists yet; it cannot be mistaken for a real id because
    // the ids of a client start at 1.
    int32_t extraIds[2] = {0, 0};
    for (int32_t round = 0; round < 300; ++round) {
        // Even rounds use the first editor and odd rounds the second. From round 2 on, each round
        // first removes the listener that the same editor added two rounds earlier, often with
        // answers for it still arriving.
        auto& editor = round % 2 == 0 ? a : b;
        const int32_t id = round % 2 == 0 ? idA : idB;
        int32_t& extraId = extraIds[round % 2];
        if (extraId != 0)
            editor.client->removeParamListener(extraId);
        extraId = editor.client->addParamListener("x", &extra[round % 2]);
        const uint32_t u = editor.client->sendCreateUndoData("step", false, 0);
        // The editors write negative values, -1 down to -300, while the audio thread writes 0 to
        // 2999, so the source of a logged value can be recognised.
        const std::vector<double> one = {-1.0 - round};
        editor.client->sendChangeParam(id, floatUpdate(0, one), u);
        editor.client->sendSubmitUndoData(u, "");
        // Every fifth round jumps to position 0, 1 or 2 of the history, so undo and redo also run
        // against the audio thread's changes.
        if (round % 5 == 0)
            editor.client->sendSetUndoHistoryPos(uint32_t(round % 3));
        kit.pump();
    }
    // The join comes before the last pump, so that pump delivers everything the audio thread
    // queued.
    audio.join();
    kit.pump();
    // How the two threads interleave differs from run to run, so exact entries cannot be expected,
    // only that every listener heard something.
    EXPECT_FALSE(logA.entries.empty());
    EXPECT_FALSE(logB.entries.empty());
    EXPECT_FALSE(extra[0].entries.empty());
    EXPECT_FALSE(extra[1].entries.empty());
    a.client->removeParamListener(extraIds[0]);
    b.client->removeParamListener(extraIds[1]);
}

} // namespace
} // namespace zel
