// The whole effect at 48 kHz: 10 s of stereo noise with drum-like hits through the instance's
// main process and its output process, in blocks of 512, for 3, 10 and 30 bands at 1X to 8X,
// linear phase off and on. Reports the real-time factor (audio seconds per processing second)
// and the share of one core, and counts the system allocations after warm-up, which must stay
// at zero.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "product/CCreatorTables.h"
#include "support/CSystemCallCounter.h"

namespace zel {
extern const CResourceRow productResourceTable[];
}

namespace {

using namespace zel;

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 512;
constexpr int64_t kSeconds = 10;

bool check(CError* e)
{
    if (e == nullptr)
        return true;
    printErrors(e);
    releaseError(e);
    return false;
}

CObject* sharedTree()
{
    static CObject* shared = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        for (size_t t = 0; t < CCreatorTables::kTableCount; ++t)
            check(CCreatorRegistry::registerTable(CCreatorTables::get().getTable(t)));
        CResourceMap::loadTable(productResourceTable);
        auto* root = new CObject;
        CObject::setSharedObject(root);
        root->initRoot(nullptr);
        check(loadXMLData(root, "SharedData.xml", true));
        return root;
    }();
    return shared;
}

// Noise with a decaying hit every 4096 frames (about 12 per second), different per channel.
std::vector<double> drums(int32_t channel, int64_t frames)
{
    std::vector<double> v(static_cast<size_t>(frames));
    uint64_t x = 0x9E3779B97F4A7C15ull * uint64_t(channel + 1);
    for (int64_t t = 0; t < frames; ++t) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double noise = double(x & 0xFFFF) / 32768.0 - 1.0;
        v[size_t(t)] = (0.05 + 0.5 * std::exp(-double(t % 4096) / 300.0)) * noise;
    }
    return v;
}

class Instance {
public:
    Instance()
    {
        collector.setEnv(&env);
        context[0] = &env;
        context[1] = &set;
        context[2] = &collector;
        CObject* shared = sharedTree();
        CAudioProcessBase* made = nullptr;
        check(CAudioProcessDefBase::createProcess(
            static_cast<CAudioProcessDefBase*>(shared->findObject(CString("shared::audio.modMain"))), &made,
            "plugin.modMain", context, 0, 0, set.getPool(0), false, false));
        main = made;
        made = nullptr;
        check(CAudioProcessDefBase::createProcess(
            static_cast<CAudioProcessDefBase*>(shared->findObject(CString("shared::audio.modOutput"))), &made,
            "plugin.modOutput", context, 0, 0, set.getPool(0), false, false));
        output = made;
        input = main->addInputLink(0, 0);
        main->addOutputLink(output, 0, 0);
        const CAudioChannelDesc descs[2] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(input, descs, 2, kRate);
    }

    ~Instance()
    {
        main->unlinkAll();
        delete main;
        output->unlinkAll();
        delete output;
    }

    void setParam(const char* name, double value)
    {
        CAudioParam* p = collector.findParam(name);
        CAudioParamUpdate r;
        r.group = CAudioParamUpdate::allGroups;
        r.firstElement = 0;
        r.elementCount = 1;
        r.truncate = true;
        r.elementSize = 1;
        r.values = &value;
        p->applyUpdate(r, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        CAudioParamChangeList* list = collector.takePendingUpdates();
        CAudioParamCollector::deliverUpdates(&list);
        CAudioParamCollector::destroyChangeList(list);
        delete list;
    }

    void block(const double* left, const double* right)
    {
        CAudioBlockPool* pool = set.getPool(0);
        const double* sources[2] = {left, right};
        for (int32_t k = 0; k < 2; ++k) {
            double* data = pool->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                data[i] = sources[k][i];
            input->format.slots[k].data = data;
        }
        input->frameCount = kFrames;
        main->process();
        output->acquireInputs();
        benchmark::DoNotOptimize(output->mainPort);
        output->releaseInputs();
    }

    CAudioEnv env;
    CAudioParamCollector collector;
    CAudioBlockPoolSet set;
    void* context[4] = {};
    CAudioProcessBase* main = nullptr;
    CAudioProcessBase* output = nullptr;
    CAudioLink* input = nullptr;
};

// Arguments: band count, oversampling mode (1 = 1X .. 4 = 8X), linear phase (0/1).
void BM_Effect(benchmark::State& state)
{
    const int64_t frames = kSeconds * int64_t(kRate) / kFrames * kFrames;
    static const std::vector<double> left = drums(0, frames);
    static const std::vector<double> right = drums(1, frames);
    Instance instance;
    instance.setParam("plugin.modMain.oversampling", double(state.range(1)));
    instance.setParam("plugin.modMain.lp-oversampling-enable", double(state.range(2)));
    // The band parameters are global to the transient processor, which takes their defaults
    // when the first block makes it; the band count is set after that block.
    instance.block(left.data(), right.data());
    instance.setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(state.range(0)));
    for (int64_t t = kFrames; t < 16 * kFrames; t += kFrames)
        instance.block(left.data() + t, right.data() + t);
    const bool counting = test::systemCallCounterAvailable();
    if (counting)
        test::armSystemCallCounter();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t t = 0; t < frames; t += kFrames)
            instance.block(left.data() + t, right.data() + t);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const int64_t allocations = counting ? test::disarmSystemCallCounter().allocations : 0;
    const double audio = double(frames) / kRate * double(state.iterations());
    state.counters["rt_factor"] = audio / seconds;
    state.counters["core_pct"] = 100.0 * seconds / audio;
    state.counters["latency"] = double(instance.env.latency.load());
    state.counters["sys_allocs_after_warmup"] = double(allocations);
    if (allocations != 0)
        state.SkipWithError("system allocations in steady state");
}

BENCHMARK(BM_Effect)
    ->ArgNames({"bands", "os", "lin"})
    ->ArgsProduct({{3, 10, 30}, {1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
