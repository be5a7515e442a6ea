/*
 * Checks how audio parameters store, default, reset, save and announce their values, then how the
 * collector hands out parameters and how parameter locks hold back notifications. The value tests
 * push records through applyUpdate or the calls next to it, then read the stored groups back and
 * compare them with what a log attached to the parameter heard. The lock tests use a recording
 * host bridge: locks and registry holds keep deferred notifications waiting, and the release that
 * ends the last hold delivers them. A log or console recorder is created after the set-up writes
 * wherever only later events should be counted.
 */
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "ParamTestKit.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingConsole.h"

namespace zel::test {
namespace {

using Values = std::vector<double>;
const CAudioParamUpdateContext kNoContext{};

TEST(ParamValues, WritePastTheEndFillsTheGapWithDefaultsInOneRecord)
{
    CParamTestKit kit;
    // The parameter has two element defaults, so element 0 falls back to 7, element 1 to 8, and
    // elements from 2 on to element 0's 7.
    CAudioParam* p = kit.floatParam("p", {7.0, 8.0});
    p->applyUpdate(floatRecord(0, 0, {1.0, 2.0}), nullptr, kNoContext);
    CNotificationLog log(kit.collector, p);
    // Group 0 holds two elements and the write starts at 5, so elements 2, 3 and 4 must be filled
    // before 9 lands. The fill and the write go out as one entry that starts at 2 and counts 5 + 1
    // - 2 = 4 elements.
    p->applyUpdate(floatRecord(0, 5, {9.0}), nullptr, kNoContext);

    // Elements 2 to 4 take their element defaults (element 0's where the defaults end).
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1, 2, 7, 7, 7, 9}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, 2);
    EXPECT_EQ(log.entries[0].count, 4);
    EXPECT_EQ(log.entries[0].values, (Values{7, 7, 7, 9}));
}

// No write stores what a saved data set could not bring back: a non-finite value, or a group
// beyond what the parameter can have (one, or one per channel group). Nothing hears of it and
// the audio copy does not get it.
TEST(ParamValues, NonFiniteValuesAndGroupsBeyondTheFormatAreNotStored)
{
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        CParamTestKit kit;
        CAudioParam* p = kit.collector->findParam("p");
        const Values one = {1.0};
        // The parameter has no format yet. This record for all groups supplies it, together with
        // one group and the element default that the checks at the end compare against.
        CAudioParamUpdate all = floatRecord(CAudioParamUpdate::allGroups, 0, one, true);
        all.singleGroup = single;
        p->applyUpdate(all, nullptr, kNoContext);
        // Delivery brings the audio copy to the same {1}. Without it, the last check could not
        // tell a rejected value from one that never had a starting point.
        kit.deliver();
        CNotificationLog log(kit.collector, p);
        // The last entry starts with a finite 2. A record is accepted or refused as a whole, so
        // that 2 must not be stored either.
        const Values bad[] = {{std::nan("")}, {HUGE_VAL}, {-HUGE_VAL}, {2, std::nan("")}};
        for (const Values& v : bad) {
            // A record for all groups could also change the element defaults, which is why they
            // are checked below along with the group itself.
            for (int32_t group : {0, CAudioParamUpdate::allGroups}) {
                CAudioParamUpdate r = floatRecord(group, 0, v, true);
                r.singleGroup = single;
                EXPECT_FALSE(CAudioParamStorage::isStorable(r));
                p->applyUpdate(r, nullptr, kNoContext);
            }
        }
        // Group numbers start at 0, so these are the first ones out of range: 1 for a parameter
        // with a single group, kMaxGroupCount otherwise.
        CAudioParamUpdate beyond = floatRecord(single ? 1 : CAudioParamStorage::kMaxGroupCount, 0, one, true);
        beyond.singleGroup = single;
        EXPECT_FALSE(CAudioParamStorage::isStorable(beyond));
        p->applyUpdate(beyond, nullptr, kNoContext);
        // setValue has to refuse the value as well, though the caller hands it a bare number and
        // not a record.
        p->setValue(0, nullptr, nullptr, std::nan(""));
        // Anything wrongly accepted would still be on its way to the audio copy, so it is
        // delivered before the copy is checked.
        kit.deliver();
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(p->getValues().getGroupCount(), 1);
        EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1}));
        EXPECT_EQ(p->getValues().getElementDefaults()[0], 1.0);
        EXPECT_EQ(groupValues(p->getAudioValues(), 0), (Values{1}));
    }
}

// setValue replaces the whole group with one element and does not patch element 0: {1, 2, 3}
// becomes {4.5}. With an element size of 2, a single number is not a whole element, so the call
// changes nothing.
TEST(ParamValues, SetValueLeavesOneElementAndOnlyForElementSizeOne)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    p->applyUpdate(floatRecord(1, 0, {1, 2, 3}), nullptr, kNoContext);
    p->setValue(1, nullptr, nullptr, 4.5);
    EXPECT_EQ(groupValues(p->getValues(), 1), (Values{4.5}));

    // The last argument is the element size, so the four numbers written next make two elements of
    // two values each.
    CAudioParam* pair = kit.floatParam("pair", {1.0, 2.0}, 2);
    pair->applyUpdate(floatRecord(0, 0, {3, 4, 5, 6}, true, 2), nullptr, kNoContext);
    pair->setValue(0, nullptr, nullptr, 9.0);
    EXPECT_EQ(groupValues(pair->getValues(), 0), (Values{3, 4, 5, 6}));

    // No format yet: nothing to write into.
    CAudioParam* bare = kit.collector->findParam("bare");
    bare->setValue(0, nullptr, nullptr, 1.0);
    EXPECT_FALSE(bare->getValues().isFormatValid());
}

// Follows one parameter through reset and applyDefault, first without information and then with
// information that defines no default values. Each step builds on the groups left by the one
// before, so their order matters.
TEST(ParamValues, ResetAndDefaultsWriteBackTheirSources)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    CAudioParam* p = kit.floatParam("p", {5.0, 6.0});
    p->applyUpdate(floatRecord(0, 0, {1, 2, 3}, true), nullptr, kNoContext);
    p->applyUpdate(floatRecord(2, 0, {4}, true), nullptr, kNoContext);

    // Without information nothing happens.
    p->reset(-1, -1, nullptr, kNoContext, false);
    p->applyDefault(-1, -1, true, nullptr, kNoContext);
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1, 2, 3}));

    p->setInfo(&info, nullptr, kNoContext);
    // One element, from the element defaults while there are no reset values; the gap before
    // it is written element by element.
    p->reset(2, 3, nullptr, kNoContext, false);
    EXPECT_EQ(groupValues(p->getValues(), 2), (Values{4, 6, 5, 5}));
    // Every group: the reset values have none, so every group is emptied.
    p->reset(-1, -1, nullptr, kNoContext, false);
    for (int32_t g = 0; g < 3; ++g)
        EXPECT_EQ(p->getValues().getElementCount(g), 0) << g;

    // Group 1 is filled again so that the next call has something to clear: group 0 returns to the
    // element defaults and group 1 must end up empty.
    p->applyUpdate(floatRecord(1, 0, {8, 8}), nullptr, kNoContext);
    p->applyDefault(-1, -1, true, nullptr, kNoContext);
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{5, 6}));
    EXPECT_EQ(p->getValues().getElementCount(1), 0);
    // Element 3 takes element 0's default; the gap before it each element's own.
    p->applyDefault(1, 3, true, nullptr, kNoContext);
    EXPECT_EQ(groupValues(p->getValues(), 1), (Values{5, 6, 5, 5}));
}

// The element defaults may not get a gap. Where a write to one group fills missing elements, a
// default for all groups that skips an element is refused with one console line.
TEST(ParamValues, DefaultElementOutOfSequenceIsReportedAndChangesNothing)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    CAudioParam* p = kit.floatParam("plugin.p", {5.0, 6.0});
    p->setInfo(&info, nullptr, kNoContext);
    CNotificationLog log(kit.collector, p);
    CRecordingConsole console;
    // The parameter has two element defaults, numbered 0 and 1, so the message expects element 2.
    // Element 3 would leave 2 undefined.
    p->applyDefault(CAudioParamUpdate::allGroups, 3, true, nullptr, kNoContext);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0], "Unexpected Element 3 (expected 2), param 'plugin.p'. // plugin.p");
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(p->getValues().getElementDefaults().getCount(), 2);
}

// Strings are written one element at a time, out of order. Unlike setValue, setStringValue keeps
// the other elements: writing element 0 after element 2 leaves "third" in place.
TEST(ParamValues, StringValuesOwnTheirItems)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    info.dataType = CAudioParamInfo::kDataString;
    CAudioParam* p = kit.collector->findParam("name");
    // This record carries no values. It only gives the parameter the string format, which has to
    // exist before there is anything to write into.
    CAudioParamUpdate format;
    format.group = CAudioParamUpdate::allGroups;
    format.dataType = CAudioParamInfo::kDataString;
    format.truncate = true;
    p->applyUpdate(format, nullptr, kNoContext);
    p->setInfo(&info, nullptr, kNoContext);
    p->setStringValue(0, 2, "third", nullptr, nullptr, kNoContext);
    p->setStringValue(0, 0, "first", nullptr, nullptr, kNoContext);
    EXPECT_EQ(p->getStringValue(0, 0), CString("first"));
    // Element 1 was never written. It exists only because element 2 was written past it, and it
    // reads as empty text.
    EXPECT_EQ(p->getStringValue(0, 1), CString(""));
    EXPECT_EQ(p->getStringValue(0, 2), CString("third"));
    // A float parameter has no text.
    CAudioParam* f = kit.floatParam("f", {1.0});
    EXPECT_EQ(f->getStringValue(0, 0), CString(""));
}

// Information with default values {1, 2} in group 0 and {3} in group 1.
class CDefinedInfo : public CAudioParamInfo {
public:
    CDefinedInfo()
    {
        name = "shared::audio.def";
        // The record for all groups goes in first and the one for group 1 then overrides it,
        // leaving {1, 2} in group 0 and {3} in group 1.
        defaultValues.storeUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, first, true));
        defaultValues.storeUpdate(floatRecord(1, 0, second, true));
    }
    // Members with initializers are set before the constructor body runs, so the body above can
    // already use both lists. Turning them into assignments in that body would need them placed
    // before the storeUpdate calls.
    const Values first{1, 2};
    const Values second{3};
};

TEST(ParamValues, InformationGivesFormatDefaultsAndResetValuesOnce)
{
    CParamTestKit kit;
    CDefinedInfo info;
    CAudioParam* p = kit.collector->findParam("p");
    // The log has to exist before setInfo, because the entries counted below come from that call.
    CNotificationLog log(kit.collector, p);
    p->setInfo(&info, nullptr, kNoContext);
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1, 2}));
    EXPECT_EQ(groupValues(p->getValues(), 1), (Values{3}));
    EXPECT_EQ(groupValues(p->getResetValues(), 1), (Values{3}));
    EXPECT_EQ(log.entries.size(), 2u);
    // Setting the same information again must not write the values or notify a second time, so the
    // count stays at 2.
    p->setInfo(&info, nullptr, kNoContext);
    EXPECT_EQ(log.entries.size(), 2u);

    // Group 0 gets one element more than its reset values and group 2 is a group they lack. The
    // full reset below must therefore shorten the first and empty the second.
    p->applyUpdate(floatRecord(0, 0, {7, 7, 7}, true), nullptr, kNoContext);
    p->applyUpdate(floatRecord(2, 0, {7}, true), nullptr, kNoContext);
    // fromFirst takes element 0 of group 0 of the reset values, whatever is written.
    p->reset(1, 0, nullptr, kNoContext, true);
    EXPECT_EQ(groupValues(p->getValues(), 1), (Values{1}));
    p->reset(-1, -1, nullptr, kNoContext, false);
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1, 2}));
    EXPECT_EQ(groupValues(p->getValues(), 1), (Values{3}));
    EXPECT_EQ(p->getValues().getElementCount(2), 0);
    // The definition's defaults for all groups.
    p->applyDefault(CAudioParamUpdate::allGroups, -1, true, nullptr, kNoContext);
    EXPECT_EQ(groupValues(p->getValues(), 0), (Values{1, 2}));
}

TEST(ParamValues, SavedEntriesLoadBackAndVanishedGroupsAreAnnouncedEmpty)
{
    CParamTestKit kit;
    CDefinedInfo info;
    CAudioParam* source = kit.collector->findParam("source");
    source->setInfo(&info, nullptr, kNoContext);
    CByteArray saved;
    source->save(saved, nullptr, -1);

    CAudioParam* target = kit.collector->findParam("target");
    target->setInfo(&info, nullptr, kNoContext);
    // Group 3 is not in the saved data. After this write the target has groups 0 to 3, and the
    // load has to bring that back to two.
    target->applyUpdate(floatRecord(3, 0, {9}, true), nullptr, kNoContext);
    CNotificationLog log(kit.collector, target);
    EXPECT_EQ(target->load(saved, nullptr, false, kNoContext, -1, -1, true), nullptr);
    EXPECT_EQ(target->getValues().getGroupCount(), 2);
    EXPECT_EQ(groupValues(target->getValues(), 1), (Values{3}));
    // The log covers the groups that existed before the load, not just the two loaded ones. The
    // last entry names group 3 with a count of 0, so a listener learns that its values are gone.
    ASSERT_EQ(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[3].group, 3);
    EXPECT_EQ(log.entries[3].count, 0);

    // One group from a saved group; a damaged entry is an error and changes nothing.
    CByteArray one;
    // The last argument picks group 1 of the source, which holds {3}. The load below puts it into
    // group 0, so the group saved and the group loaded need not have the same number.
    source->save(one, nullptr, 1);
    EXPECT_EQ(target->load(one, nullptr, false, kNoContext, 0, -1, true), nullptr);
    EXPECT_EQ(groupValues(target->getValues(), 0), (Values{3}));
    // Dropping the last three bytes leaves an entry that ends too early. The load must notice this
    // before it touches the stored values.
    CByteArray cut(one.getData(), one.getSize() - 3);
    CError* e = target->load(cut, nullptr, false, kNoContext, 0, -1, true);
    EXPECT_NE(e, nullptr);
    // load returns null on success and otherwise an error that the caller has to release.
    releaseError(e);
    EXPECT_EQ(groupValues(target->getValues(), 0), (Values{3}));
}

// --- the collector and the lock -----------------------------------------------------

TEST(ParamCollector, FindsOneParameterPerNameAndFollowsRenames)
{
    // A name that was not seen before creates a parameter without a format, and looking it up
    // again returns the same object. Callers can therefore keep the pointer and compare it.
    CParamTestKit kit;
    CAudioParam* a = kit.collector->findParam("plugin.a");
    EXPECT_EQ(kit.collector->findParam("plugin.a"), a);
    EXPECT_EQ(a->getName(), CString("plugin.a"));
    EXPECT_FALSE(a->getValues().isFormatValid());

    // The first name is the old one and the second its replacement. Only the old name counts as
    // remapped.
    kit.collector->addRemap("old.a", "plugin.a");
    EXPECT_EQ(kit.collector->findParamRemapped("old.a"), a);
    EXPECT_TRUE(kit.collector->isParamRemapped("old.a"));
    EXPECT_FALSE(kit.collector->isParamRemapped("plugin.a"));
    // A cycle of renames stops after a bounded number of hops instead of hanging.
    kit.collector->addRemap("x", "y");
    kit.collector->addRemap("y", "x");
    EXPECT_NE(kit.collector->findParamRemapped("x"), nullptr);
}

// The product is registered before the base fixture sets up its tree, so that the tree starts out
// with the registration done.
class CollectorTreeTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
    }
};

TEST_F(CollectorTreeTest, FindsItsEnvironmentByTheEnvAttribute)
{
    auto* env = makeObject<CAudioEnv>(root, "audio:audio-env", "audio-env", {});
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->sampleRate, 44100.0);
    EXPECT_EQ(env->active, 0);
    // The env attribute resolves to the environment created just above under the same root, so the
    // environment has to exist first.
    auto* collector = makeObject<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                                       {{"env", "^audio-env"}});
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(collector->getEnv(), env);

    std::vector<std::string> error;
    // A missing env attribute is reported as an error, but the object is still created. Its getEnv
    // then returns null, so a non-null collector does not imply an environment.
    auto* lost = makeObject<CAudioParamCollector>(root, "audio:param-collector", "lost", {}, &error);
    EXPECT_NE(lost, nullptr);
    ASSERT_FALSE(error.empty());
    EXPECT_NE(error.front().find("'env' cannot be empty"), std::string::npos) << error.front();
    EXPECT_EQ(lost->getEnv(), nullptr);
}

// Stands in for the host side of the bridge and records each delivered notification with the lock
// depth at that moment. It can also defer a further notification from inside a delivery, which is
// how the tests reach the nested case.
class CHostRecorder : public CAudioExtParamHostBridge {
public:
    explicit CHostRecorder(CAudioParamCollector* c) : collector(c) {}
    // The host's changes are those of one thread.
    bool isHostChange() const noexcept override { return std::this_thread::get_id() == hostThread.load(); }
    void onExtParamChanged(uint32_t index, double value, bool hostChange) override
    {
        // Inside delivery the counts stay raised: a lock taken here does not deliver.
        calls.push_back({index, value, collector->getLockDepth(), hostChange});
        // Only index 1 starts the nested step, and that step defers index 2, so the chain ends
        // after one round.
        if (index == 1 && nested != nullptr) {
            CAudioParamLock lock;
            lock.acquire(nested, nullptr);
            collector->deferNotification(this, 2, value * 2);
            lock.release();
        }
    }
    struct Call {
        uint32_t index;
        double value;
        int32_t depth;
        bool hostChange;
    };
    CAudioParamCollector* collector;
    // Written by the second thread and read by whichever thread asks, hence atomic. The default id
    // belongs to no running thread, so until it is set no change counts as the host's.
    std::atomic<std::thread::id> hostThread{};
    CAudioParam* nested = nullptr;
    std::vector<Call> calls;
};

// The last holder delivers what every thread deferred, each marked as the host's change or not
// as the thread that made it was, not as the delivering one is.
TEST(ParamLock, DeferredNotificationsWaitForTheLastHolder)
{
    CParamTestKit kit;
    CHostRecorder host(kit.collector);
    CAudioParam* a = kit.floatParam("a", {0});
    CAudioParam* b = kit.floatParam("b", {0});

    CAudioParamLock outer;
    outer.acquire(a, nullptr);
    // The two threads take turns through this number: 1 means the other thread holds b and has
    // deferred, 2 lets it release, 3 says the release is done.
    std::atomic<int> stage{0};
    std::thread other([&] {
        // Set before the deferral, because the host mark is decided when the notification is
        // deferred and not when it is delivered.
        host.hostThread = std::this_thread::get_id();
        CAudioParamLock lock;
        lock.acquire(b, nullptr);
        kit.collector->deferNotification(&host, 7, 0.5);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        // This thread's lock goes, but the main thread still holds a, so nothing may be delivered
        // here.
        lock.release();
        stage = 3;
    });
    while (stage != 1)
        std::this_thread::yield();
    // A guard over an outer guard takes and releases nothing.
    CAudioParamLock inner;
    // The other thread holds b at this point. Given the outer guard, the inner one only points to
    // it as its holder, and the depth stays at 2: one for a here, one for b there.
    inner.acquire(b, &outer);
    // Use EXPECT and not ASSERT until the thread is joined. A failed ASSERT returns at once, and
    // destroying a std::thread that is still joinable ends the whole program.
    EXPECT_EQ(inner.getHolder(), &outer);
    EXPECT_EQ(kit.collector->getLockDepth(), 2);
    inner.release();
    EXPECT_EQ(kit.collector->getLockDepth(), 2);
    stage = 2;
    while (stage != 3)
        std::this_thread::yield();
    other.join();
    kit.collector->deferNotification(&host, 8, 0.75);
    EXPECT_TRUE(host.calls.empty());
    // Last release: both notifications go out on this thread in the order they were deferred. The
    // depth seen during delivery is 1 because this lock's count drops only afterwards.
    outer.release();
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].index, 7u);
    EXPECT_EQ(host.calls[0].depth, 1);
    EXPECT_TRUE(host.calls[0].hostChange) << "made by the host's thread, delivered by this one";
    EXPECT_EQ(host.calls[1].index, 8u);
    EXPECT_FALSE(host.calls[1].hostChange);
    EXPECT_EQ(kit.collector->getLockDepth(), 0);
}

TEST(ParamLock, NotificationDeferredDuringDeliveryGoesOutInTheSameRelease)
{
    CParamTestKit kit;
    CHostRecorder host(kit.collector);
    CAudioParam* a = kit.floatParam("a", {0});
    host.nested = a;
    {
        // The lock is released by its destructor at the end of the block, and that release must
        // deliver just as an explicit one does.
        CAudioParamLock lock;
        lock.acquire(a, nullptr);
        kit.collector->deferNotification(&host, 1, 0.25);
    }
    // Index 1 arrives with 0.25, and its handler defers index 2 with 0.25 * 2 = 0.5. The release
    // keeps delivering until nothing is left, so the second one does not wait for another lock.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].index, 2u);
    EXPECT_EQ(host.calls[1].value, 0.5);
    EXPECT_EQ(kit.collector->getLockDepth(), 0);
}

TEST(ParamLock, RegistryHoldAndParameterLockBothHoldBackDelivery)
{
    CParamTestKit kit;
    CHostRecorder host(kit.collector);
    CAudioParam* a = kit.floatParam("a", {0});
    std::recursive_mutex registryMutex;
    // The hold counts like a lock, so releasing the parameter lock below is not the last release.
    // Delivery happens in endRegistryHold, which gets the same mutex.
    kit.collector->beginRegistryHold(registryMutex);
    {
        CAudioParamLock lock;
        lock.acquire(a, nullptr);
        kit.collector->deferNotification(&host, 3, 1.0);
    }
    EXPECT_TRUE(host.calls.empty());
    kit.collector->endRegistryHold(registryMutex);
    EXPECT_EQ(host.calls.size(), 1u);
}

} // namespace
} // namespace zel::test
