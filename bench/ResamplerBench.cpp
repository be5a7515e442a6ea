// Cost of oversampling: an upsampler and a downsampler in series, as the effect's graph has
// them, with the recursive half-band filters, per input sample at 2X, 4X and 8X; and the time
// of the block in which the chains grow from 1X to 8X (children made, wired and run once).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "product/CCreatorTables.h"

namespace zel {
extern const CResourceRow productResourceTable[];
}

namespace {

using namespace zel;

constexpr int32_t kFrames = 512;
constexpr int32_t kChannels = 2;

bool check(CError* e)
{
    if (e == nullptr)
        return true;
    printErrors(e);
    releaseError(e);
    return false;
}

// A definition made as the document loader makes it; children are added by `children`.
template <typename F>
CObject* define(CObject* parent, const char* tag, const char* name,
                std::initializer_list<std::pair<const char*, const char*>> attrs, F children)
{
    CObject* object = nullptr;
    if (!check(parent->addChild(object, tag, name, false)) || object == nullptr)
        return nullptr;
    for (const auto& [key, value] : attrs)
        check(object->setAttr(key, value, false));
    children(object);
    if (check(object->init()) && check(object->initAttrs()))
        check(object->initChilds());
    return object;
}

void allocParam(CObject* def, int32_t index, const char* paramName)
{
    char name[16];
    std::snprintf(name, sizeof name, "alloc%d", int(index));
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(index));
    define(def, "audio:param-alloc", name, {{"index", text}, {"param-name", paramName}}, [](CObject*) {});
}

// The product's shared tree with the resampler definitions of the effect's graph added: the
// filter switches choose the recursive alternative, a half-band filter of the oversampling array.
CObject* sharedAudio()
{
    static CObject* audio = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        for (size_t t = 0; t < CCreatorTables::kTableCount; ++t)
            check(CCreatorRegistry::registerTable(CCreatorTables::get().getTable(t)));
        CResourceMap::loadTable(productResourceTable);
        CObject* shared = new CObject;
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        check(loadXMLData(shared, "SharedData.xml", true));
        CObject* a = shared->findChild("audio");
        define(a, "audio:modInterpolator", "modUpsamplerInterpolator", {}, [](CObject*) {});
        define(a, "audio:modDecimator", "modDownsamplerDecimator", {}, [](CObject*) {});
        for (const char* name : {"modUpsamplerFilterSteep", "modDownsamplerFilterSteep", "modResamplerFilterSoft"})
            define(a, "audio:modProcessSwitch", name,
                   {{"process-list", "0:.flt1"}, {"def-child-name", "mod"}}, [](CObject* def) {
                       define(def, "audio:modFilterIIR", "flt1",
                              {{"gen-array", "shared::audio.fltarray.hbf-oversample"}, {"xfade-length", "0.015"}},
                              [](CObject* flt) { allocParam(flt, 0, "index"); });
                       allocParam(def, 0, "index");
                       allocParam(def, 1, "count");
                   });
        for (bool up : {true, false})
            define(a, "audio:modResampler", up ? "modUpsampler" : "modDownsampler",
                   {{"is-upsampler", up ? "true" : "false"}}, [](CObject* def) {
                       allocParam(def, 0, "mode");
                       allocParam(def, 1, "host-mode");
                   });
        return a;
    }();
    return audio;
}

// One instance's upsampler and downsampler in series, fed two channels at 44100 Hz. "mode" is
// live; the soft filters (every filter but the first pair's) use the second half-band design.
class Chain {
public:
    Chain()
    {
        collector.setEnv(&env);
        mode = floatParam("plugin.oversampling", 1.0);
        floatParam("plugin.soft-index", 1.0);
        for (const char* r : {"plugin.up", "plugin.down"}) {
            collector.addRemap(CString::concat(r, ".mode"), "plugin.oversampling");
            // Children of the filter pairs beyond the first are numbered 3 and 5 on the way
            // from 1X to 8X.
            for (const char* f : {".modFilter3.mod.index", ".modFilter5.mod.index"})
                collector.addRemap(CString::concat(r, f), "plugin.soft-index");
        }
        context[0] = &env;
        context[1] = &set;
        context[2] = &collector;
        CObject* audio = sharedAudio();
        CAudioProcessBase* made = nullptr;
        check(CAudioProcessDefBase::createProcess(static_cast<CAudioProcessDefBase*>(audio->findChild("modUpsampler")),
                                                  &made, "plugin.up", context, 0, 0, set.getPool(0), false, false));
        up = made;
        made = nullptr;
        check(CAudioProcessDefBase::createProcess(static_cast<CAudioProcessDefBase*>(audio->findChild("modDownsampler")),
                                                  &made, "plugin.down", context, 0, 0, set.getPool(0), false, false));
        down = made;
        up->addOutputLink(down, 0, 0);
        sink.blockPool = set.getPool(0);
        down->addOutputLink(&sink, 0, 0);
        input = up->addInputLink(0, 0);
        const CAudioChannelDesc descs[kChannels] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(input, descs, kChannels, 44100.0);
    }
    ~Chain()
    {
        up->unlinkAll();
        down->unlinkAll();
        delete up;
        delete down;
    }

    void setMode(double v)
    {
        mode->setValue(0, nullptr, nullptr, v);
        CAudioParamChangeList* list = collector.takePendingUpdates();
        CAudioParamCollector::deliverUpdates(&list);
        CAudioParamCollector::destroyChangeList(list);
        delete list;
    }

    void block()
    {
        CAudioBlockPool* pool = set.getPool(0);
        for (int32_t k = 0; k < kChannels; ++k) {
            double* data = pool->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                data[i] = (phase++ & 63) < 32 ? 0.25 : -0.25;
            input->format.slots[k].data = data;
        }
        input->frameCount = kFrames;
        up->process();
        down->process();
        sink.acquireInputs();
        benchmark::DoNotOptimize(sink.mainPort->inputs[0]->data);
        sink.releaseInputs();
    }

    CAudioEnv env;
    CAudioParamCollector collector;
    CAudioBlockPoolSet set;
    void* context[4] = {};
    CAudioParam* mode = nullptr;
    CAudioProcessBase* up = nullptr;
    CAudioProcessBase* down = nullptr;
    CAudioProcessBase sink;
    CAudioLink* input = nullptr;
    uint32_t phase = 0;

private:
    CAudioParam* floatParam(const char* name, double value)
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
        return p;
    }
};

// Cost per input sample (both channels) of upsampler and downsampler together.
void BM_ResamplerChain(benchmark::State& state)
{
    Chain chain;
    chain.setMode(double(state.range(0))); // mode 2, 3, 4: 2X, 4X, 8X
    for (int i = 0; i < 20; ++i)
        chain.block();
    // Each filter pair must have made its recursive filter, or the figures measure nothing.
    auto* up = static_cast<CModResampler*>(chain.up);
    const int32_t expected = 2 * int32_t(state.range(0) - 1);
    if (up->getChildCount() != expected || static_cast<CModProcessSwitch*>(up->getChild(1))->children.getCount() != 1) {
        state.SkipWithError("the chain was not built");
        return;
    }
    for (auto _ : state)
        chain.block();
    state.counters["ns_per_input_sample"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 2 ? "2X" : state.range(0) == 3 ? "4X" : "8X");
}
BENCHMARK(BM_ResamplerChain)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// The block in which both chains grow from 1X to 8X: twelve children made, wired, designed
// and run once; the way back to 1X is not timed.
void BM_SwitchOneToEight(benchmark::State& state)
{
    Chain chain;
    for (int i = 0; i < 4; ++i)
        chain.block();
    for (auto _ : state) {
        state.PauseTiming();
        chain.setMode(1.0);
        chain.block();
        chain.setMode(4.0);
        state.ResumeTiming();
        chain.block();
    }
}
BENCHMARK(BM_SwitchOneToEight)->Unit(benchmark::kMicrosecond);

} // namespace
