#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamLock.h"
#include "ParamTestKit.h"
#include "support/CSystemCallCounter.h"

namespace zel::test {
namespace {

using Values = std::vector<double>;
const CAudioParamUpdateContext kQueued{};

TEST(ParamUpdates, WhileStoppedAdjacentRangesMergeAndGapsDoNot)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    CAudioParam* q = kit.floatParam("q", {0.0});
    p->applyUpdate(floatRecord(0, 0, {1, 2}), nullptr, kQueued);
    p->applyUpdate(floatRecord(0, 2, {3, 4}), nullptr, kQueued);
    p->applyUpdate(floatRecord(1, 5, {5, 6}), nullptr, kQueued);
    q->applyUpdate(floatRecord(1, 0, {7, 8}), nullptr, kQueued);
    p->applyUpdate(floatRecord(1, 0, {9}), nullptr, kQueued);
    auto pending = kit.pending();
    ASSERT_EQ(pending.size(), 3u);
    // 0-1 then 2-3: one entry for 0-3.
    EXPECT_EQ(pending[0].first, 0);
    EXPECT_EQ(pending[0].values, (Values{1, 2, 3, 4}));
    // Group 1 was empty, so the write of 5-6 was widened to 0-6 by the gap fill; the write of
    // element 0 then folds into it.
    EXPECT_EQ(pending[1].group, 1);
    EXPECT_EQ(pending[1].values, (Values{9, 0, 0, 0, 0, 5, 6}));
    EXPECT_EQ(pending[2].param, q);
}

TEST(ParamUpdates, MergeTableOfRanges)
{
    struct Case {
        int32_t ef, ec;
        bool et;
        int32_t uf, uc;
        bool ut;
        bool merges;
        int32_t first, count;
        bool truncate;
        Values values;
    };
    // E holds 10, 11, ... from ef; U holds 20, 21, ... from uf.
    const Case cases[] = {
        {0, 2, false, 2, 2, false, true, 0, 4, false, {10, 11, 20, 21}},
        {0, 2, false, 5, 2, false, false, 0, 2, false, {10, 11}},
        {3, 2, false, 0, 2, false, false, 3, 2, false, {10, 11}},
        {3, 2, false, 1, 2, false, true, 1, 4, false, {20, 21, 10, 11}},
        {3, 2, false, 2, 4, false, true, 2, 4, false, {20, 21, 22, 23}},
        {3, 2, true, 2, 1, true, true, 2, 1, true, {20}},
        {0, 4, false, 1, 1, false, true, 0, 4, false, {10, 20, 12, 13}},
        {0, 4, false, 1, 1, true, true, 0, 2, true, {10, 20}},
        {0, 2, false, 0, 2, false, true, 0, 2, false, {20, 21}},
        // Merges take no memory (they run under the lock the audio thread spins on): a range
        // that outgrows the entry's buffer is appended instead; one that replaces it whole
        // hands its own buffer over.
        {0, 6, false, 6, 4, false, false, 0, 6, false, {10, 11, 12, 13, 14, 15}},
        {2, 2, false, 0, 12, false, true, 0, 12, false, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
    };
    for (const Case& c : cases) {
        Values e, u;
        for (int32_t i = 0; i < c.ec; ++i)
            e.push_back(10 + i);
        for (int32_t i = 0; i < c.uc; ++i)
            u.push_back(20 + i);
        CAudioParamQueuedUpdate* entry = CAudioParamQueuedUpdate::create(nullptr, floatRecord(0, c.ef, e, c.et));
        CAudioParamQueuedUpdate* later = CAudioParamQueuedUpdate::create(nullptr, floatRecord(0, c.uf, u, c.ut));
        const bool merged = entry->merge(*later);
        delete later;
        SCOPED_TRACE(testing::Message() << "E " << c.ef << "+" << c.ec << " U " << c.uf << "+" << c.uc);
        EXPECT_EQ(merged, c.merges);
        EXPECT_EQ(entry->update.firstElement, c.first);
        EXPECT_EQ(entry->update.elementCount, c.count);
        EXPECT_EQ(entry->update.truncate, c.truncate);
        EXPECT_EQ(Values(entry->update.values, entry->update.values + entry->update.elementCount), c.values);
        delete entry;
    }
}

// Merging runs under the environment's lock, which the audio thread spins on: it takes nothing
// from the system and gives nothing back, also for ranges beyond the pools' largest blocks.
TEST(ParamUpdates, MergesTakeAndFreeNoSystemMemory)
{
    if (!systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    struct Case {
        const char* what;
        int32_t ef, ec, uf, uc;
        bool merges;
    };
    const Case cases[] = {
        {"inside the entry", 0, 1000, 10, 500, true},
        {"replacing it whole", 100, 600, 0, 1000, true},
        {"growing it", 0, 1000, 1000, 10, false},
        {"in front of it", 500, 600, 0, 510, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamQueuedUpdate* entry =
            CAudioParamQueuedUpdate::create(nullptr, floatRecord(0, c.ef, Values(size_t(c.ec), 1.0)));
        CAudioParamQueuedUpdate* later =
            CAudioParamQueuedUpdate::create(nullptr, floatRecord(0, c.uf, Values(size_t(c.uc), 2.0)));
        CSystemCallScope scope;
        const bool merged = entry->merge(*later);
        const CSystemCallCounts counts = scope.take();
        EXPECT_EQ(merged, c.merges);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        delete later;
        delete entry;
    }
}

TEST(ParamUpdates, AllGroupsRecordsAreNeverMergedNorMergedAcross)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    p->applyUpdate(floatRecord(0, 0, {1}), nullptr, kQueued);
    p->applyUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, {2}, true), nullptr, kQueued);
    p->applyUpdate(floatRecord(0, 0, {3}), nullptr, kQueued);
    p->applyUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, {4}, true), nullptr, kQueued);
    EXPECT_EQ(kit.pending().size(), 4u);
}

TEST(ParamUpdates, WhileProcessingEveryWriteIsDeliveredInOrder)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    kit.env->setActive(true);
    for (int i = 0; i < 10; ++i)
        p->setValue(0, nullptr, nullptr, i);
    auto pending = kit.pending();
    ASSERT_EQ(pending.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pending[size_t(i)].values, (Values{double(i)}));
    kit.deliver();
    EXPECT_EQ(groupValues(p->getAudioValues(), 0), (Values{9}));
    EXPECT_EQ(kit.collector->takePendingUpdates(), nullptr);
}

TEST(ParamUpdates, ChangeListsMergeIntoThePendingList)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    p->applyUpdate(floatRecord(0, 0, {1, 2}), nullptr, kQueued);
    auto* list = new CAudioParamChangeList;
    const CAudioParamUpdateContext collect{nullptr, list, 0};
    p->applyUpdate(floatRecord(0, 1, {5, 6}), nullptr, collect);
    p->applyUpdate(floatRecord(2, 0, {7}), nullptr, collect);
    EXPECT_EQ(list->getCount(), 2);
    kit.collector->queueUpdates(&list);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isEmpty());
    delete list;
    auto pending = kit.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].values, (Values{1, 5, 6}));
    kit.deliver();
    EXPECT_EQ(groupValues(p->getAudioValues(), 0), (Values{1, 5, 6}));
}

// Merging goes by the index of parameter and group: a change list written over a long pending
// list folds every entry into its own parameter's, and an all-groups write in it cuts its
// parameter's later writes off from what came before, as merging one by one would.
TEST(ParamUpdates, AChangeListMergesIntoALongPendingListThroughTheIndex)
{
    CParamTestKit kit;
    std::vector<CAudioParam*> params;
    for (int i = 0; i < 300; ++i) {
        params.push_back(kit.floatParam(("p" + std::to_string(i)).c_str(), {0.0}));
        params.back()->applyUpdate(floatRecord(0, 0, {double(i)}), nullptr, kQueued);
    }
    ASSERT_EQ(kit.pending().size(), 300u);
    auto* list = new CAudioParamChangeList;
    const CAudioParamUpdateContext collect{nullptr, list, 0};
    for (int i = 299; i >= 0; --i)
        params[size_t(i)]->applyUpdate(floatRecord(0, 0, {1000.0 + i}), nullptr, collect);
    params[7]->applyUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, {5.0}, true), nullptr, collect);
    params[7]->applyUpdate(floatRecord(0, 0, {6.0}), nullptr, collect);
    kit.collector->queueUpdates(&list);
    delete list;
    const auto pending = kit.pending();
    ASSERT_EQ(pending.size(), 302u);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(pending[i].param, params[i]);
        EXPECT_EQ(pending[i].values, (Values{1000.0 + double(i)}));
    }
    EXPECT_EQ(pending[300].group, CAudioParamUpdate::allGroups);
    EXPECT_EQ(pending[301].values, (Values{6.0}));
    kit.deliver();
    EXPECT_EQ(groupValues(params[7]->getAudioValues(), 0), (Values{6.0}));
    EXPECT_EQ(groupValues(params[8]->getAudioValues(), 0), (Values{1008.0}));

    // After the audio thread's take the index starts afresh: nothing merges into a list it took.
    params[8]->applyUpdate(floatRecord(0, 0, {1.0}), nullptr, kQueued);
    EXPECT_EQ(kit.pending().size(), 1u);
}

// A string write that replaces the pending range takes its place; one beside it is appended
// (folding it in would copy items, which takes memory under the lock the audio thread spins on).
TEST(ParamUpdates, StringWritesMergeAndReachTheAudioThreadWithTheirOwnItems)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    info.dataType = CAudioParamInfo::kDataString;
    CAudioParam* p = kit.collector->findParam("names");
    CAudioParamUpdate format;
    format.group = CAudioParamUpdate::allGroups;
    format.dataType = CAudioParamInfo::kDataString;
    format.truncate = true;
    p->applyUpdate(format, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
    p->setInfo(&info, nullptr, kQueued);
    kit.collector->takePendingUpdates();
    p->setStringValue(0, 0, "low", nullptr, nullptr, kQueued);
    p->setStringValue(0, 0, "bass", nullptr, nullptr, kQueued);
    p->setStringValue(0, 1, "middle", nullptr, nullptr, kQueued);
    p->setStringValue(0, 1, "mid", nullptr, nullptr, kQueued);
    auto pending = kit.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].first, 0);
    EXPECT_EQ(pending[1].first, 1);
    kit.deliver();
    const CAudioParamStorage& audio = p->getAudioValues();
    ASSERT_EQ(audio.getElementCount(0), 2);
    const double* ids = audio.getValues(0);
    EXPECT_EQ(audio.getItems().getString(CAudioParamData::idFromValue(ids[0])), CString("bass"));
    EXPECT_EQ(audio.getItems().getString(CAudioParamData::idFromValue(ids[1])), CString("mid"));
    // Every element owns its item; nothing else is kept.
    EXPECT_EQ(audio.getItems().getCount(), 2);
}

struct Probe {
    uint8_t changed = 0;
    uint32_t mask = 0;
};

TEST(ParamUpdates, ListenerMarking)
{
    struct Case {
        const char* what;
        int32_t group, first, count;
        bool truncate, singleGroup;
        bool marks;
    };
    // A listener for group 2, element 3.
    const Case cases[] = {
        {"group 2, elements 0-9", 2, 0, 10, false, false, true},
        {"group 1", 1, 0, 10, false, false, false},
        {"group 0, elements 0-9, single-group parameter", 0, 0, 10, false, true, true},
        {"elements 0-1 truncating", 2, 0, 2, true, false, true},
        {"elements 0-1 not truncating", 2, 0, 2, false, false, false},
        {"all groups", CAudioParamUpdate::allGroups, 0, 1, false, false, true},
    };
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    Probe probe;
    CAudioParamListenerNode* node = p->addListener(nullptr, &probe.changed, &probe.mask, 2, 3);
    for (const Case& c : cases) {
        probe = Probe();
        Values v(size_t(c.count), 1.0);
        CAudioParamUpdate u = floatRecord(c.group, c.first, v, c.truncate);
        u.singleGroup = c.singleGroup;
        CAudioParamCollector::markListeners(p, u);
        EXPECT_EQ(probe.changed != 0, c.marks) << c.what;
    }
    p->removeListener(node);
}

// A write that leaves the audio copy as it is (a program or a state that keeps a setting) marks no
// listener: its processes would only read the same values again and crossfade to the same sound.
// Any write that changes a value, a text or the element count does, and the audio copy ends as
// the editors' side in every case.
TEST(ParamUpdates, OnlyWritesThatChangeTheAudioCopyMarkListeners)
{
    struct Case {
        const char* what;
        int32_t first;
        Values values;
        bool truncate;
        bool marks;
    };
    // The group holds 1, 2, 3 before each write.
    const Case cases[] = {
        {"the same values", 0, {1.0, 2.0, 3.0}, false, false},
        {"the same last two", 1, {2.0, 3.0}, false, false},
        {"the same values, cut where they end", 0, {1.0, 2.0, 3.0}, true, false},
        {"one value changed", 0, {1.0, 2.0, 4.0}, false, true},
        {"the same first two, cut after them", 0, {1.0, 2.0}, true, true},
        {"the same last one and one past the end", 2, {3.0, 4.0}, false, true},
    };
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    kit.env->setActive(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Values start{1.0, 2.0, 3.0};
        p->applyUpdate(floatRecord(0, 0, start, true), nullptr, kQueued);
        kit.deliver();
        Probe probe;
        CAudioParamListenerNode* node = p->addListener(nullptr, &probe.changed, &probe.mask, 0, -1);
        p->applyUpdate(floatRecord(0, c.first, c.values, c.truncate), nullptr, kQueued);
        kit.deliver();
        EXPECT_EQ(probe.changed != 0, c.marks);
        EXPECT_EQ(groupValues(p->getAudioValues(), 0), groupValues(p->getValues(), 0));
        p->removeListener(node);
    }

    // Texts compare by what they say, not by the ids of their items.
    CAudioParamInfo info;
    info.dataType = CAudioParamInfo::kDataString;
    CAudioParam* names = kit.collector->findParam("names");
    CAudioParamUpdate format;
    format.group = CAudioParamUpdate::allGroups;
    format.dataType = CAudioParamInfo::kDataString;
    format.truncate = true;
    names->applyUpdate(format, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
    names->setInfo(&info, nullptr, kQueued);
    names->setStringValue(0, 0, "low", nullptr, nullptr, kQueued);
    kit.deliver();
    Probe probe;
    CAudioParamListenerNode* node = names->addListener(nullptr, &probe.changed, &probe.mask, 0, -1);
    names->setStringValue(0, 0, "low", nullptr, nullptr, kQueued);
    kit.deliver();
    EXPECT_EQ(probe.changed, 0) << "the same text again";
    names->setStringValue(0, 0, "lower", nullptr, nullptr, kQueued);
    kit.deliver();
    EXPECT_EQ(probe.changed, 1) << "another text";
    const CAudioParamStorage& audio = names->getAudioValues();
    EXPECT_EQ(audio.getItems().getString(CAudioParamData::idFromValue(audio.getValues(0)[0])), CString("lower"));
    names->removeListener(node);
}

TEST(ParamUpdates, MaskIsTheLastMarkingGroupAndStartsFromTheAudioGroups)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    kit.env->setActive(true);
    for (int32_t g = 0; g < 3; ++g)
        p->setValue(g, nullptr, nullptr, 1.0);
    kit.deliver();
    Probe all, one;
    const CAudioParamStorage* audio = nullptr;
    CAudioParamListenerNode* a = p->addListener(&audio, &all.changed, &all.mask, -1, -1);
    CAudioParamListenerNode* b = p->addListener(nullptr, &one.changed, &one.mask, 5, -1);
    EXPECT_EQ(audio, &p->getAudioValues());
    EXPECT_EQ(all.mask, 7u);
    EXPECT_EQ(one.mask, 0u);
    p->setValue(1, nullptr, nullptr, 2.0);
    p->setValue(2, nullptr, nullptr, 3.0);
    kit.deliver();
    EXPECT_EQ(all.changed, 1);
    EXPECT_EQ(all.mask, 4u);
    EXPECT_EQ(one.changed, 0);
    p->removeListener(b);
    p->removeListener(a);

    // As many groups as a parameter can have: a bit each; a group beyond them is not stored.
    for (int32_t g = 3; g <= CAudioParamStorage::kMaxGroupCount; ++g)
        p->setValue(g, nullptr, nullptr, 1.0);
    kit.deliver();
    Probe wide;
    p->removeListener(p->addListener(nullptr, &wide.changed, &wide.mask, -1, -1));
    EXPECT_EQ(wide.mask, (uint32_t(1) << CAudioParamStorage::kMaxGroupCount) - 1);
    EXPECT_EQ(p->getAudioValues().getGroupCount(), CAudioParamStorage::kMaxGroupCount);
    EXPECT_EQ(CAudioParamCollector::groupBit(33), 2u);
}

TEST(ParamUpdates, ListenerPoolGrowsByChunksAndReusesNodes)
{
    CParamTestKit kit;
    CAudioParam* p = kit.floatParam("p", {0.0});
    std::vector<Probe> probes(300);
    std::vector<CAudioParamListenerNode*> nodes;
    for (Probe& pr : probes)
        nodes.push_back(p->addListener(nullptr, &pr.changed, &pr.mask, -1, -1));
    p->setValue(0, nullptr, nullptr, 1.0);
    kit.deliver();
    for (const Probe& pr : probes)
        EXPECT_EQ(pr.changed, 1);
    CAudioParamListenerNode* first = nodes[0];
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        p->removeListener(*it);
    Probe again;
    EXPECT_EQ(p->addListener(nullptr, &again.changed, &again.mask, -1, -1), first);
}

// The audio thread's automated write and its delivery, with records of up to 8 values, take
// nothing from the system allocator once the pools have blocks.
TEST(ParamUpdates, AudioThreadWriteAndDeliverMakeNoSystemAllocation)
{
    if (!systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    CParamTestKit kit;
    CAudioParam* gain = kit.floatParam("gain", {0.0});
    CAudioParam* bands = kit.floatParam("bands", {0, 0, 0, 0, 0, 0, 0, 0});
    // A collector listener that only counts, as a host parameter's would run here.
    class CCounter : public CUpdateListener {
    public:
        ~CCounter() override { setNotifier(nullptr, 0); }
        void onUpdate(const void*) override { ++calls; }
        int calls = 0;
    } counter;
    counter.setNotifier(kit.collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gain)));
    Probe probe;
    CAudioParamListenerNode* node = gain->addListener(nullptr, &probe.changed, &probe.mask, 0, -1);
    kit.env->setActive(true);
    const Values eight{1, 2, 3, 4, 5, 6, 7, 8};
    const Values four{9, 9, 9, 9};
    auto block = [&](int i) {
        gain->setValue(0, nullptr, nullptr, 0.001 * i);
        bands->applyUpdate(floatRecord(0, 0, eight), nullptr, kQueued);
        bands->applyUpdate(floatRecord(1, 4, four), nullptr, kQueued);
        kit.deliver();
    };
    for (int i = 0; i < 50; ++i)
        block(i);
    CSystemCallScope scope;
    for (int i = 0; i < 200; ++i)
        block(i);
    const CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(groupValues(bands->getAudioValues(), 1), (Values{0, 0, 0, 0, 9, 9, 9, 9}));
    EXPECT_EQ(counter.calls, 250);
    EXPECT_EQ(probe.changed, 1);
    gain->removeListener(node);
}

} // namespace
} // namespace zel::test
