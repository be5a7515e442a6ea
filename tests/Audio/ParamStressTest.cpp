#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassOS.h"
#include "Audio/ParamFilters/CAudioParamFilterMB.h"
#include "ParamTestKit.h"

namespace zel::test {
namespace {

// The destination holds the sum of element 0 of group 0 of every source.
class CSumFilter : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations, const CAudioParamUpdate&,
                  const CAudioParamUpdateContext& context) override
    {
        double sum = 0.0;
        for (int32_t i = 0; i < this->sources.getCount(); ++i)
            sum += CAudioParam::readValue(*sources[i].values, 0, 0, 0);
        CAudioParamUpdate r;
        r.group = 0;
        r.elementCount = 1;
        r.truncate = true;
        r.sender = this;
        r.values = &sum;
        destinations[0].param->applyUpdate(r, &destinations[0].lock, context);
        ++transfers;
    }
    std::atomic<int64_t> transfers{0};
};

// Host notifications of the destination, deferred under the writer's lock.
class CHostCounter : public CAudioExtParamHostBridge, public CUpdateListener {
public:
    CHostCounter(CAudioParamCollector* c, CAudioParam* p) : collector(c)
    {
        CUpdateListener::setNotifier(c, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
    }
    ~CHostCounter() override { CUpdateListener::setNotifier(nullptr, 0); }
    void onUpdate(const void* record) override
    {
        const auto* n = static_cast<const CAudioParamNotification*>(record);
        collector->deferNotification(this, 0, n->update->values != nullptr ? n->update->values[0] : 0.0);
        deferred.fetch_add(1, std::memory_order_relaxed);
    }
    void onExtParamChanged(uint32_t, double, bool) override { delivered.fetch_add(1, std::memory_order_relaxed); }
    CAudioParamCollector* collector;
    std::atomic<int64_t> deferred{0};
    std::atomic<int64_t> delivered{0};
};

int64_t iterationCount()
{
    if (const char* text = std::getenv("ZEL_PARAM_STRESS_ITERATIONS"))
        return std::max<int64_t>(1, std::atoll(text));
    return 1000000;
}

// Runs the audio thread's step at least audioSteps times and the editor's round editorRounds
// times, side by side; the audio thread goes on until the editor is done, so the two overlap to
// the end. Both amounts are fixed: an editor left to run until the audio thread finished would,
// on a loaded machine where the audio thread gets little of the processor, queue more than that
// thread could ever deliver, each delivery taking longer than the last.
template <typename AudioStep, typename EditorRound>
void runSideBySide(int64_t audioSteps, int64_t editorRounds, AudioStep audioStep, EditorRound editorRound)
{
    std::atomic<bool> editorDone{false};
    std::thread audio([&] {
        for (int64_t i = 0; i < audioSteps || !editorDone.load(); ++i)
            audioStep(i);
    });
    std::thread editor([&] {
        for (int64_t i = 0; i < editorRounds; ++i)
            editorRound(i);
        editorDone = true;
    });
    audio.join();
    editor.join();
}

// The audio thread automates two sources of a filter and delivers the pending updates after
// each write, while the main thread writes the other two sources with undo data, hands whole
// change lists over, and undoes and redoes. Every source's lock is taken by the filter of
// the other thread's write in list order, which deadlocked before the filter group existed.
TEST(ParamStress, AudioAutomationAgainstEditorWritesQueuesAndUndo)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    info.storable = 1;
    const char* sourceNames[] = {"bands", "bandwidth", "min-freq", "max-freq"};
    std::vector<CAudioParam*> sources;
    for (const char* name : sourceNames) {
        sources.push_back(kit.floatParam(name, {0.0}));
        sources.back()->setInfo(&info, nullptr, {});
    }
    CAudioParam* destination = kit.floatParam("band-freqs", {0.0});

    CSumFilter filter;
    CPtrArray<CString> src;
    CPtrArray<CString> dst;
    for (const char* name : sourceNames)
        src.addCStr(name);
    dst.addCStr("band-freqs");
    ASSERT_EQ(filter.init(nullptr, kit.collector, src, dst), nullptr);
    filter.attach();
    CHostCounter host(kit.collector, destination);

    CAudioParamUndo* undo = new CAudioParamUndo;
    ASSERT_EQ(undo->init(), nullptr);
    undo->setParamCollector(kit.collector);
    kit.env->setActive(true);

    const int64_t iterations = iterationCount();
    int64_t mainRounds = 0;
    runSideBySide(
        iterations, iterations / 10,
        [&](int64_t i) {
            sources[size_t(i & 1)]->setValue(0, nullptr, nullptr, double(i % 97));
            kit.deliver();
        },
        [&](int64_t i) {
            auto* data = new CAudioParamUndoData;
            data->name = "edit";
            auto* list = new CAudioParamChangeList;
            const CAudioParamUpdateContext context{data, list, 0};
            const double v = double(i % 89);
            CAudioParamUpdate r;
            r.group = 0;
            r.elementCount = 1;
            r.truncate = true;
            r.values = &v;
            sources[2]->applyUpdate(r, nullptr, context);
            sources[3]->applyUpdate(r, nullptr, context);
            kit.collector->queueUpdates(&list);
            if (list != nullptr) {
                CAudioParamCollector::destroyChangeList(list);
                delete list;
            }
            undo->submit(data);
            if (i % 4 == 3) {
                CPtrArray<CString> names;
                int32_t pos = 0;
                undo->getHistory(names, pos);
                undo->setHistoryPos(pos - 1, true);
                undo->setHistoryPos(pos, true);
            }
            sources[3]->setValue(0, nullptr, nullptr, v);
            ++mainRounds;
        });
    kit.deliver();

    EXPECT_GT(mainRounds, 0);
    EXPECT_EQ(kit.collector->getLockDepth(), 0);
    // Every deferral was delivered by some last release.
    EXPECT_EQ(host.delivered.load(), host.deferred.load());
    // The destination follows the sources as they stand.
    double sum = 0.0;
    for (CAudioParam* s : sources)
        sum += CAudioParam::readValue(s->getValues(), 0, 0, 0);
    EXPECT_EQ(CAudioParam::readValue(destination->getValues(), 0, 0, 0), sum);
    EXPECT_EQ(CAudioParam::readValue(destination->getAudioValues(), 0, 0, 0), sum);
    delete undo;
}

// The product's filter classes in the same race: the audio thread automates the band count and
// the host's oversampling mode, the editor the frequency range and the oversampling choice with
// undo data and queued lists. The multiband filter and the bypass filter share no parameter
// but live in one filter group.
TEST(ParamStress, ProductFiltersUnderAudioAutomationAndEditorWrites)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    info.storable = 1;
    auto param = [&](const char* name, double value) {
        CAudioParam* p = kit.floatParam(name, {value});
        p->setInfo(&info, nullptr, {});
        return p;
    };
    CAudioParam* count = param("band-count", 10.0);
    CAudioParam* low = param("min-freq", 20.0);
    CAudioParam* high = param("max-freq", 20000.0);
    param("bandwidth", 0.0);
    CAudioParam* choice = param("oversampling", 0.0);
    CAudioParam* hostMode = param("host-oversampling-mode", 0.0);
    CAudioParam* freqs = kit.floatParam("freqs", {0.0});
    CAudioParam* bypass = kit.floatParam("oversampling-bypass", {0.0});
    kit.floatParam("bw", {0.0});

    auto names = [](std::initializer_list<const char*> list) {
        CPtrArray<CString> out;
        for (const char* n : list)
            out.addCStr(n);
        return out;
    };
    CAudioParamFilterMB mb;
    ASSERT_EQ(mb.init(nullptr, kit.collector, names({"band-count", "min-freq", "max-freq", "bandwidth"}),
                      names({"freqs", "bw"})),
              nullptr);
    mb.attach();
    CAudioParamFilterBypassOS os;
    ASSERT_EQ(os.init(nullptr, kit.collector, names({"oversampling", "host-oversampling-mode"}),
                      names({"oversampling-bypass"})),
              nullptr);
    os.attach();
    CAudioParamUndo* undo = new CAudioParamUndo;
    ASSERT_EQ(undo->init(), nullptr);
    undo->setParamCollector(kit.collector);
    kit.env->setActive(true);

    const int64_t iterations = std::max<int64_t>(1, iterationCount() / 10);
    runSideBySide(
        iterations, std::max<int64_t>(1, iterations / 2),
        [&](int64_t i) {
            count->setValue(0, nullptr, nullptr, double(3 + i % 28));
            hostMode->setValue(0, nullptr, nullptr, double(i % 7) - 3.0);
            kit.deliver();
        },
        [&](int64_t i) {
            auto* data = new CAudioParamUndoData;
            data->name = "edit";
            auto* list = new CAudioParamChangeList;
            const CAudioParamUpdateContext context{data, list, 0};
            const double range[2] = {20.0 + double(i % 50), 20000.0 - double(i % 300)};
            CAudioParamUpdate r;
            r.group = 0;
            r.elementCount = 1;
            r.truncate = true;
            r.values = &range[0];
            low->applyUpdate(r, nullptr, context);
            r.values = &range[1];
            high->applyUpdate(r, nullptr, context);
            kit.collector->queueUpdates(&list);
            if (list != nullptr) {
                CAudioParamCollector::destroyChangeList(list);
                delete list;
            }
            undo->submit(data);
            if (i % 4 == 3) {
                CPtrArray<CString> history;
                int32_t pos = 0;
                undo->getHistory(history, pos);
                undo->setHistoryPos(pos - 1, true);
                undo->setHistoryPos(pos, true);
            }
            choice->setValue(0, nullptr, nullptr, double(i % 5));
        });
    kit.deliver();

    EXPECT_EQ(kit.collector->getLockDepth(), 0);
    // The destinations follow the sources as they stand.
    auto value = [](CAudioParam* p) { return CAudioParam::readValue(p->getValues(), 0, 0, 0); };
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    CAudioParamFilterMB::compute(*bands, value(count), value(low), value(high), 0.0, false);
    ASSERT_EQ(freqs->getValues().getElementCount(0), bands->count);
    for (int32_t i = 0; i < bands->count; ++i)
        EXPECT_EQ(freqs->getValues().getValues(0)[i], bands->freqs[i]) << i;
    const double expected =
        CAudioParamFilterBypassOS::bypassFor(std::round(value(choice)), std::round(value(hostMode)));
    EXPECT_EQ(value(bypass), expected);
    EXPECT_EQ(CAudioParam::readValue(bypass->getAudioValues(), 0, 0, 0), expected);
    delete undo;
}

} // namespace
} // namespace zel::test
