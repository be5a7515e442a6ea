#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "BenchKit.h"

namespace {

using namespace zel;

// An instance's collector with `count` float parameters, each with a format and one process
// listener, as the audio graph would have them.
struct Instance {
    explicit Instance(int count)
    {
        collector.setEnv(&env);
        for (int i = 0; i < count; ++i) {
            CAudioParam* p = collector.findParam(CString::fromInt(i));
            const double zero = 0.0;
            CAudioParamUpdate r;
            r.group = CAudioParamUpdate::allGroups;
            r.elementCount = 1;
            r.truncate = true;
            r.values = &zero;
            p->applyUpdate(r, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
            nodes[i] = p->addListener(nullptr, &changed[i], &masks[i], -1, -1);
            params[i] = p;
        }
        env.setActive(true);
    }
    ~Instance()
    {
        for (int i = 0; i < 8; ++i)
            if (params[i] != nullptr)
                params[i]->removeListener(nodes[i]);
    }

    // One host automation point: the write, then the take and delivery before the sub-block.
    void automateAndDeliver(CAudioParam* p, double v)
    {
        p->setValue(0, nullptr, nullptr, v);
        bench::deliverParams(collector);
    }

    CAudioEnv env;
    CAudioParamCollector collector;
    CAudioParam* params[8] = {};
    CAudioParamListenerNode* nodes[8] = {};
    uint8_t changed[8] = {};
    uint32_t masks[8] = {};
};

// ns per automated write plus its delivery on the audio thread.
void BM_AutomatedWriteAndDeliver(benchmark::State& state)
{
    Instance instance(2);
    double v = 0.0;
    for (auto _ : state) {
        instance.automateAndDeliver(instance.params[0], v);
        v += 1e-6;
    }
    benchmark::DoNotOptimize(instance.changed[0]);
}

// The same while an editor thread keeps writing another parameter: the writes contend for the
// environment's lock and the collector's lock count, and the audio thread also delivers the
// editor's updates.
void BM_AutomatedWriteAndDeliverWithEditor(benchmark::State& state)
{
    Instance instance(2);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        double w = 0.0;
        while (!stop.load(std::memory_order_relaxed)) {
            instance.params[1]->setValue(0, nullptr, nullptr, w);
            w += 1e-6;
        }
    });
    double v = 0.0;
    for (auto _ : state) {
        instance.automateAndDeliver(instance.params[0], v);
        v += 1e-6;
    }
    stop = true;
    editor.join();
    // Whatever the editor queued after the last delivery.
    CAudioParamChangeList* list = instance.collector.takePendingUpdates();
    CAudioParamCollector::destroyChangeList(list);
    delete list;
}

BENCHMARK(BM_AutomatedWriteAndDeliver);
BENCHMARK(BM_AutomatedWriteAndDeliverWithEditor)->UseRealTime();

} // namespace
