// The worst audio-thread stall of a multiband process: the block whose update step changes the
// band count from 3 to 30, and the one that changes it back, each with 30 or 3 bands of a
// unity filter and a unity band process. Reported in microseconds per change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "BenchKit.h"

namespace {

using namespace zel;

constexpr int32_t kFrames = 512;

// Passes port 0 on to its output links by reference, as a unity-gain module does.
class CUnityProcess : public CAudioProcessBase {
public:
    // Works only when the input has changed. It repeats the input's channels with their keys and
    // groups, and hands on the input latency unchanged because this process adds no delay.
    void update() override
    {
        if (inputChanged == 0)
            return;
        CAudioChannelDesc descs[CAudioPort::kMaxChannels];
        for (int32_t k = 0; k < mainPort->channelCount; ++k)
            descs[k] = CAudioChannelDesc{mainPort->channels[k].key, mainPort->channels[k].group, inputLatency};
        setOutputFormat(descs, mainPort->channelCount, inputRate);
    }
    // No samples are copied: the output slots point at the input's own block. Each slot filled
    // takes a reference of its own, and this must happen before releaseInputs() gives up the
    // input's hold on the block.
    void process() override
    {
        acquireInputs();
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            double* block = mainPort->inputs[k]->data;
            for (int32_t l = 0; l < outLinkCount; ++l) {
                // The mask keeps the index within 0 to 31. A link whose format has no slot for
                // that code is skipped, and no reference is taken for it.
                CAudioChannel* slot = outLinkLinks[l]->format.slotByCode[mainPort->channels[k].key & 31];
                if (slot == nullptr)
                    continue;
                addSharedBlockRef(block);
                slot->data = block;
                outLinkLinks[l]->frameCount = frameCount;
            }
        }
        releaseInputs();
    }
};

class CUnityDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        return new CUnityProcess;
    }
};

void registerTags()
{
    // The static initialiser runs once per process, so building a second graph does not register
    // the class again.
    static const bool done = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        static const CCreatorTableRow table[] = {
            {"bench:unity", &createObjectOf<CUnityDef>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        if (CError* e = CCreatorRegistry::registerTable(table))
            releaseError(e);
        return true;
    }();
    (void)done;
}

// Creates the child, sets its attributes and only then calls init(), so that init() finds them in
// place.
CObject* addDef(CObject* parent, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs)
{
    CObject* child = nullptr;
    if (CError* e = parent->addChild(child, "bench:unity", name, false))
        releaseError(e);
    for (const auto& [attr, value] : attrs)
        if (CError* e = child->setAttr(attr, value, true))
            releaseError(e);
    if (CError* e = child->init())
        releaseError(e);
    return child;
}

// A multiband process between a hand-filled stereo input link and a unity sink. The band count is
// a parameter, so the same graph can be switched between counts without being rebuilt.
struct MultibandGraph : bench::CBenchInstance {
    CObject* root = nullptr;
    CAudioProcessBase* mb = nullptr;
    CUnityProcess sink;
    CAudioLink* in = nullptr;
    CAudioParam* count = nullptr;

    MultibandGraph()
    {
        registerTags();
        root = new CObject;
        root->initRoot(new CObjectContext);
        // The parameter names given here are the last parts of the paths set below, under the
        // process name plugin.mb, and .lp refers to the child added next.
        CObject* def = addDef(root, "mb", {{"is-multiband", "true"}, {"multiband-freq-param", "freqs"},
                                           {"multiband-count-param", "count"}, {"multiband-lp", ".lp"}});
        addDef(def, "lp", {{"is-prototype", "true"}});
        std::vector<double> freqs;
        // Thirty frequencies, 40 to 1200 in steps of 40, cover the largest count used, so a change
        // of bands alters the count parameter alone.
        for (int32_t b = 0; b < 30; ++b)
            freqs.push_back(40.0 * double(b + 1));
        setParam("plugin.mb.freqs", freqs);
        count = setParam("plugin.mb.count", {3.0});
        if (CError* e = CAudioProcessDefBase::createProcess(static_cast<CAudioProcessDefBase*>(def), &mb, "plugin.mb",
                                                            context, 0, 0, set.getPool(0), false, false))
            releaseError(e);
        // The sink is a plain member not made through createProcess(), so its pool is set by hand.
        sink.blockPool = set.getPool(0);
        mb->addOutputLink(&sink, 0, 0);
        in = mb->addInputLink(0, 0);
        const CAudioChannelDesc descs[2] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(in, descs, 2, 48000.0);
    }
    // The process is unlinked before it is deleted, while the sink at the other end of its output
    // link is still alive. The definition tree it was created from goes last.
    ~MultibandGraph()
    {
        mb->unlinkAll();
        delete mb;
        root->destroy();
    }

    // Puts a newly allocated block in each input slot, then runs the multiband process before the
    // sink, which consumes what the first has put on the link. The sink has no output links, so it
    // only acquires and releases its inputs.
    void block()
    {
        for (int32_t k = 0; k < in->format.channelCount; ++k) {
            double* data = set.getPool(0)->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                data[i] = 0.25;
            in->format.slots[k].data = data;
        }
        in->frameCount = kFrames;
        mb->process();
        sink.process();
    }

    // The time of the block that applies a new band count, in seconds.
    double change(double bands)
    {
        // The new value is set and delivered before the clock starts. The measured time covers
        // block() as a whole, including the filling of the input and the sink's part.
        count->setValue(0, nullptr, nullptr, bands);
        deliver();
        const auto start = std::chrono::steady_clock::now();
        block();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void BM_MultibandBandCountChange(benchmark::State& state)
{
    MultibandGraph graph;
    // Runs a few blocks at the starting count of 3, so the work of the very first blocks stays out
    // of the measured changes.
    for (int i = 0; i < 3; ++i)
        graph.block();
    const bool up = state.range(0) != 0;
    for (auto _ : state) {
        // Set up the other count untimed, then time the change this run measures.
        if (up) {
            graph.change(3.0);
            state.SetIterationTime(graph.change(30.0));
        } else {
            graph.change(30.0);
            state.SetIterationTime(graph.change(3.0));
        }
    }
    state.SetLabel(up ? "3 to 30 bands" : "30 to 3 bands");
}
// Manual time makes the result count only what SetIterationTime() receives; otherwise the opposite
// change that prepares each iteration would be included. Argument 1 measures 3 to 30 bands,
// argument 0 the way back.
BENCHMARK(BM_MultibandBandCountChange)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
