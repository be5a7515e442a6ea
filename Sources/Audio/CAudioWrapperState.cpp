// The state part of CAudioWrapper: saving and loading state and presets, and the memory they need.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CAudioStateChunks.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/Processes/CLatencyDef.h"
#include "Audio/Processes/CModDecimator.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterFIRModule.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModFilterIIRModule.h"
#include "Audio/Processes/CModInterpolator.h"
#include "Audio/Processes/CModProcessSeq.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"

namespace zel {

CError* CAudioWrapper::saveState(COutputStream* stream)
{
    // The state holds what the host last automated or told, even before the main loop has run
    // (in an offline render, up to the points the blocks write themselves as each ends).
    writeToldValues(!leavesMakingToBlocks());
    applyPointsOffTheBlocks();
    if (CError* e = CAudioStateChunks::saveState(paramRegistry, stream))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::loadState(CInputStream* stream)
{
    const CLoadScope load(*this);
    bool changed = true;
    CError* e = CAudioStateChunks::loadState(paramRegistry, stream, &changed);
    load.finish(e == nullptr, changed);
    if (e != nullptr)
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::getChunk(CByteArray& out, bool preset, bool withHeader)
{
    if (CError* e = CAudioStateChunks::getChunk(paramRegistry, out, preset, withHeader))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::setChunk(const void* bytes, int32_t count, bool preset, bool withHeader)
{
    const CLoadScope load(*this);
    bool changed = true;
    CError* e = CAudioStateChunks::setChunk(paramRegistry, bytes, count, preset, withHeader, &changed);
    load.finish(e == nullptr, changed);
    if (e != nullptr)
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

namespace {

// The loads under way on this thread, the latest first (a load may run inside another's
// notifications).
thread_local CAudioWrapper::CLoadScope* loadsOfThisThread = nullptr;

} // namespace

CAudioWrapper::CLoadScope::CLoadScope(CAudioWrapper& wrapper) : w(wrapper), outer(loadsOfThisThread)
{
    // The blocks hold what the load writes until its transitions are asked for.
    w.statesLoading.fetch_add(1, std::memory_order_acq_rel);
    factorBefore = w.askedOversamplingFactor();
    w.env->lock.lock();
    playing = w.env->active != 0;
    w.env->lock.unlock();
    // What the host automated or told for blocks to come is written first, as before a capture:
    // the state's values stand over it, and what the load changed is judged against it.
    if (playing) {
        w.writeToldValues(!w.leavesMakingToBlocks());
        w.applyPointsOffTheBlocks();
    }
    loadsOfThisThread = this;
}

CAudioWrapper::CLoadScope::~CLoadScope()
{
    loadsOfThisThread = outer;
    w.statesLoading.fetch_sub(1, std::memory_order_acq_rel);
}

CAudioWrapper::CLoadScope* CAudioWrapper::CLoadScope::ofThisThread(const CAudioWrapper& wrapper) noexcept
{
    for (CLoadScope* load = loadsOfThisThread; load != nullptr; load = load->outer)
        if (&load->w == &wrapper)
            return load;
    return nullptr;
}

void CAudioWrapper::CLoadScope::finish(bool loaded, bool changed) const
{
    // A program the load switched to changed the values, even where the load then failed.
    // A state that leaves every value as it was (a host handing an instance its own state back)
    // starts no transition: nothing is made for one.
    if ((loaded && changed) || switched)
        w.prepareTransitionsAfterLoad(factorBefore, playing);
    if (loaded || switched)
        w.noteLoadQueued();
}

void CAudioWrapper::prepareTransitionsAfterLoad(int32_t factorBefore, bool playing)
{
    const bool newSection = askedOversamplingFactor() != factorBefore;
    // The state call does only what the host reads when it returns; what the new setting needs
    // made is left to the plug-in's thread while the old setting plays. A host may run no block
    // while the call lasts (Ardour's preset load) and skips the input of those it would have
    // run, and a host's main thread is its user's: memory made here costs either the time it
    // takes on a busy machine. The thread is woken to make the transitions' memory; the host's
    // calls before the next block leave it to the thread, neither making it nor waiting for it
    // (leavesJobsToPreparationThread): a host may hold its blocks back through the calls after
    // the state's too. Offline no block has a deadline, and the blocks alone decide where a
    // change starts. An instance that did not play makes nothing.
    if (playing && !env->offline.load(std::memory_order_relaxed))
        askTransitionStock(newSection);
    else
        prepareTransitions(newSection);
}

void CAudioWrapper::askTransitionStock(bool newSection)
{
    if (newSection)
        stockNewSection.store(true);
    stockBeforeBlock.store(true, std::memory_order_release);
    stockAsked.fetch_add(1);
    if (!isStockerPosted.exchange(true))
        env->postJob(&transitionStocker);
    // The job waits for no block: the blocks wait for it.
    CPreparationThread::expectWork();
}

namespace {

std::atomic<CAudioWrapper::CTransitionStockHook> transitionStockHook{nullptr};

} // namespace

void CAudioWrapper::setTransitionStockHook(CTransitionStockHook hook) noexcept
{
    transitionStockHook.store(hook, std::memory_order_release);
}

void CAudioWrapper::CTransitionStocker::runOffTheAudioThread()
{
    if (CTransitionStockHook hook = transitionStockHook.load(std::memory_order_acquire))
        hook(wrapper);
    wrapper->isStockerPosted.store(false);
    const uint32_t ask = wrapper->stockAsked.load();
    const bool newSection = wrapper->stockNewSection.exchange(false);
    // Made from the values that stand now: those of every load whose ask was read above, and
    // of any that came since, which ask again.
    wrapper->prepareTransitions(newSection);
    wrapper->stockMade.store(ask, std::memory_order_release);
}

namespace {

// Blocks of every memory-pool class below this one are stocked for a loaded state beyond the
// graph's own processes and modules: links, filter stages, strings and the small records of a
// new section.
constexpr size_t kStockedSmallClasses = 64;
constexpr int32_t kStockPerSmallClass = 32;
// And a few of every larger class: the module of a process that a setting switches on (the
// residue's subtraction) has no instance in the census's graph, one per channel and its spare.
constexpr int32_t kStockPerLargerClass = 4;
// The steps of a resampler at the largest factor: each an interpolator or decimator and a
// filter switch holding a recursive or a linear-phase filter.
constexpr int32_t kLargestChainSteps = 3;

// Counts an object of the memory pools into its class; larger ones (band splits, counted apart)
// are not pooled.
void countPooledObject(const void* object, CAudioWrapper::CGraphObjectCounts& counts)
{
    if (object == nullptr)
        return;
    const size_t capacity = poolBlockCapacity(object);
    if (capacity <= kMaxPooledBlockSize)
        ++counts.perClass[poolClassForSize(capacity)];
}

// An oversampled section's resamplers at the largest factor, whichever they have now (at 1X
// they are not made at all): each with its steps, each step an interpolator or a decimator and
// a filter switch holding a recursive or a linear-phase filter, with their ports and links.
void countLargestChains(CAudioWrapper::CGraphObjectCounts& counts)
{
    // The upsampler and the downsampler.
    if (sizeof(CModResampler) <= kMaxPooledBlockSize)
        counts.perClass[poolClassForSize(sizeof(CModResampler))] += 2;
    for (const size_t bytes : {sizeof(CModInterpolator), sizeof(CModDecimator), sizeof(CModProcessSwitch),
                               sizeof(CModProcessSwitch), sizeof(CModFilterIIR), sizeof(CModFilterIIR),
                               sizeof(CModFilterFIR), sizeof(CModFilterFIR)})
        if (bytes <= kMaxPooledBlockSize)
            counts.perClass[poolClassForSize(bytes)] += kLargestChainSteps;
    counts.perClass[poolClassForSize(sizeof(CAudioPort))] += 8 * kLargestChainSteps;
    counts.perClass[poolClassForSize(sizeof(CAudioLink))] += 8 * kLargestChainSteps;
    // A filter module per channel, and its spare for a crossfade.
    for (const size_t bytes : {sizeof(CModFilterIIRModule), sizeof(CModFilterFIRModule)})
        if (bytes <= kMaxPooledBlockSize)
            counts.perClass[poolClassForSize(bytes)] += 2 * 2 * kLargestChainSteps * std::max(counts.channels, 1);
}

// The blocks a process keeps beside itself: its name, its lists and the names it registers, and
// one more of its name's size for the names it puts together as it binds its parameters.
void countProcessRecords(const CAudioProcessBase& process, CAudioWrapper::CGraphObjectCounts& counts)
{
    auto string = [&](const CString& s, int32_t copies) {
        if (!s.isInline() && s.narrowChars() != nullptr)
            for (int32_t k = 0; k < copies; ++k)
                countPooledObject(s.narrowChars(), counts);
    };
    auto list = [&](const auto& a) {
        if (!a.isInline() && a.data() != nullptr)
            countPooledObject(a.data(), counts);
    };
    string(process.name, 2);
    counts.listeners += process.paramListeners.getCount();
    list(process.ports);
    list(process.subProcesses);
    list(process.outLinks);
    list(process.inLinkList);
    list(process.mixSources);
    list(process.forwardList);
    list(process.delayList);
    list(process.paramChangeFlags);
    list(process.paramListeners);
    for (const CString* remapped : process.remapNames) {
        countPooledObject(remapped, counts);
        string(*remapped, 1);
    }
}

template <class F>
void forEachBandProcess(const CMultibandBand& band, F& f);

// Calls f on `process` and on every process of the graph under it: a split's bands (of both
// layouts while it crosses over), a stack's elements, a container's children and the old
// section it retires, a sequence's and a switch's children.
template <class F>
void forEachGraphProcess(CAudioProcessBase* process, F& f)
{
    if (process == nullptr)
        return;
    f(process);
    if (const auto* split = dynamic_cast<const CAudioProcessMB*>(process)) {
        for (const CPtrArray<CMultibandBand>* set : {&split->bands, &split->fadingBands})
            for (const CMultibandBand* band : *set)
                forEachBandProcess(*band, f);
    } else if (const auto* stack = dynamic_cast<const CAudioProcessStack*>(process)) {
        for (const CStackGroup* group : stack->groups)
            for (const CStackLevel* level : group->levels)
                for (const CStackElement* element : level->elements)
                    forEachGraphProcess(element->process, f);
    } else if (const auto* container = dynamic_cast<const CAudioProcess*>(process)) {
        for (const CAudioProcessChild* child : container->childList)
            forEachGraphProcess(child->process, f);
        for (CAudioProcessBase* p : container->retiringSection)
            forEachGraphProcess(p, f);
    } else if (const auto* sequence = dynamic_cast<const CModProcessSeq*>(process)) {
        for (int32_t i = 0; i < sequence->getChildCount(); ++i)
            forEachGraphProcess(sequence->getChild(i), f);
    } else if (const auto* processSwitch = dynamic_cast<const CModProcessSwitch*>(process)) {
        for (CAudioProcessBase* child : processSwitch->children)
            forEachGraphProcess(child, f);
    }
}

// The processes of one band of a split.
template <class F>
void forEachBandProcess(const CMultibandBand& band, F& f)
{
    forEachGraphProcess(band.modProcess, f);
    for (const CArray<CAudioProcessBase*>* list : {&band.preProcesses, &band.lpProcesses, &band.hpProcesses})
        for (CAudioProcessBase* p : *list)
            forEachGraphProcess(p, f);
}

// The chunks of the latency lines a change of an oversampled section can make the graph hold.
// After the section, a process that takes the section's signal and one that went around it
// (the dry path of a bypass) lines the earlier up with the later: each slot of its links beside
// the widest gets a line once the section has a latency. The section's latency tables say how
// long at most (their value at the rate); a latency the process has now that is longer counts
// instead. None of them run while the section has no latency, so no census of that graph
// counts them.
int32_t latencyLineChunks(CAudioProcessBase* root)
{
    int32_t chunks = 0;
    auto count = [&](CAudioProcessBase* p) {
        const auto* container = dynamic_cast<const CAudioProcess*>(p);
        if (container == nullptr || container->sectionFirst < 0)
            return;
        const CArray<CAudioProcessChild*>& children = container->childList;
        for (int32_t i = container->sectionLast + 1; i < children.getCount(); ++i) {
            const CAudioProcessBase* after = children[i]->process;
            if (after == nullptr)
                continue;
            int32_t links = 0;
            int32_t slots = 0;
            int32_t widest = 0;
            for (const CAudioPort* port : after->ports) {
                for (const CAudioLink* link : port->links) {
                    ++links;
                    slots += link->format.channelCount;
                    widest = std::max(widest, link->format.channelCount);
                }
            }
            if (links < 2)
                continue;
            const double rounded = std::round(after->inputRate);
            const int32_t rate = rounded >= 1.0 && rounded < 2147483647.0 ? int32_t(rounded) : 0;
            int32_t reach = after->inputLatency;
            for (int32_t s = container->sectionFirst; s <= container->sectionLast && s < children.getCount(); ++s)
                if (const auto* table = dynamic_cast<const CLatencyDef*>(children[s]->def))
                    if (const CLatencyEntry* entry = rate > 0 ? table->findEntry(rate) : nullptr)
                        reach = std::max(reach, entry->latency);
            if (reach > 0)
                chunks += (slots - widest) * CAudioProcessBase::slotDelayChunks(reach, after->inputRate);
        }
    };
    forEachGraphProcess(root, count);
    return chunks;
}

// One process of the graph counted by class, apart from the processes under it.
void countProcessObjects(const CAudioProcessBase* process, CAudioWrapper::CGraphObjectCounts& counts)
{
    // The block starts where the most derived object does.
    countPooledObject(dynamic_cast<const void*>(process), counts);
    countProcessRecords(*process, counts);
    for (const CAudioPort* port : process->ports) {
        ++counts.perClass[poolClassForSize(sizeof(CAudioPort))];
        counts.perClass[poolClassForSize(sizeof(CAudioLink))] += port->links.getCount();
    }
    if (const auto* split = dynamic_cast<const CAudioProcessMB*>(process)) {
        ++counts.splits;
        // A new section makes a new split beside this one, whose first update makes the bands
        // of the count the new settings ask for at once, on the audio thread: the objects of
        // one inner band, for the bands beyond those counted here.
        if (split->bands.getCount() >= 1 && split->countParam != nullptr) {
            CAudioWrapper::CGraphObjectCounts band;
            band.channels = counts.channels;
            auto count = [&](const CAudioProcessBase* p) { countProcessObjects(p, band); };
            forEachBandProcess(*split->bands[0], count);
            // And the links from it into the split's destinations, which their ports hold.
            if (const CAudioProcessBase* mod = split->bands[0]->modProcess)
                band.perClass[poolClassForSize(sizeof(CAudioLink))] += mod->outLinkCount;
            for (size_t k = 0; k < kPoolClassCount; ++k)
                counts.bandPerClass[k] += band.perClass[k];
            counts.bandListeners += band.listeners;
            counts.bands = std::max(counts.bands, split->bands.getCount());
            counts.bandCountParam = split->countParam;
        }
        const CMultibandLayoutRequest* r = split->layoutRequest;
        if (r != nullptr && r->bandsMeasured > counts.bandBlocksBands) {
            counts.bandBlocks = r->blocksMeasured;
            counts.bandBlocksBands = r->bandsMeasured;
        }
    } else if (const auto* container = dynamic_cast<const CAudioProcess*>(process)) {
        if (container->sectionFirst >= 0)
            countLargestChains(counts);
    } else if (const auto* terminal = dynamic_cast<const CAudioProcessTerminalBase*>(process)) {
        // Once for the module, once for the spare a crossfade to new settings takes.
        for (const CAudioModule* module : terminal->runList)
            for (int32_t copy = 0; copy < 2; ++copy)
                countPooledObject(dynamic_cast<const void*>(module), counts);
        // A module per channel and its table of its parameters' change flags, each with its
        // spare, also where the terminal has no module now (a setting that switches its work on
        // makes them).
        const size_t flags = size_t(std::max(terminal->highestParamIndex + 1, 1)) * sizeof(void*);
        for (const size_t bytes : {flags, terminal->moduleBytes()})
            if (bytes <= kMaxPooledBlockSize)
                counts.perClass[poolClassForSize(bytes)] += 2 * std::max(counts.channels, 1);
    }
}

// The first value of the editors' side of a parameter, read under the parameter's lock: a state
// or program loaded on another thread replaces that side's value arrays under it.
double firstValueLocked(const CAudioParam* param)
{
    CAudioParamLock lock;
    // Taking the lock changes nothing of the parameter.
    lock.acquire(const_cast<CAudioParam*>(param), nullptr);
    return CAudioParam::readValue(param->getValues(), 0, 0, 0);
}

} // namespace

int32_t CAudioWrapper::askedBandCount() const
{
    if (censusObjects.bandCountParam == nullptr)
        return 0;
    const double count = firstValueLocked(censusObjects.bandCountParam);
    // A count that is no number asks for one band (as the split reads it).
    return count == count ? int32_t(std::clamp(std::round(count), 1.0, 1024.0)) : 1;
}

int32_t CAudioWrapper::askedOversamplingFactor() const
{
    if (oversamplingParam == nullptr || hostOversamplingModeParam == nullptr)
        return 1;
    const int32_t length =
        CModResampler::chainLength(firstValueLocked(oversamplingParam), firstValueLocked(hostOversamplingModeParam));
    return 1 << std::clamp(length / 2, 0, 3);
}

void CAudioWrapper::noteCensus()
{
    censusFactor = askedOversamplingFactor();
    censusObjects = CGraphObjectCounts{};
    env->lock.lock();
    censusObjects.channels = inputChannelCount;
    env->lock.unlock();
    auto count = [&](const CAudioProcessBase* p) { countProcessObjects(p, censusObjects); };
    forEachGraphProcess(modMain, count);
}

bool CAudioWrapper::layoutBlocks(int32_t bands, CAudioBlockPool::CCensusSpan& out) const
{
    const int32_t measured = censusObjects.bandBlocksBands;
    if (measured <= 0 || bands <= 0)
        return false;
    out = censusObjects.bandBlocks;
    for (int32_t i = 0; i < out.count; ++i)
        out.entries[i].peak = int32_t((int64_t(out.entries[i].peak) * bands + measured - 1) / measured);
    return true;
}

void CAudioWrapper::stockFirstCrossfades()
{
    auto stock = [](CAudioProcessBase* p) {
        if (auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p))
            terminal->stockCrossfade();
    };
    forEachGraphProcess(modMain, stock);
    // Let go, a held layout's bands all crossfade at once, each spare taking work blocks of its
    // own beside the module it replaces, while the census's blocks serve the graph: as many
    // again as the layout holds, by its split's measure.
    CAudioBlockPool::CCensusSpan layout;
    if (blockPool != nullptr && layoutBlocks(censusObjects.bandBlocksBands, layout))
        blockPool->reserveCensusFreeElsewhere(1.0, 0, 1, &layout);
}

void CAudioWrapper::prepareTransitions(bool newSection)
{
    // The preparation thread may stock the same pools for a section asked meanwhile.
    const std::lock_guard<CRecursiveMutex> prepared(preparationLock);
    env->lock.lock();
    const bool active = env->active != 0;
    env->lock.unlock();
    if (!active || blockPool == nullptr)
        return;
    // The playing graph's processes crossfade to new settings with spares beside them, while the
    // graph itself goes on taking its own work blocks: the free blocks of each size are topped up
    // to two graphs of the census's shape. A new factor makes a second graph, its runs at that
    // factor, which runs beside the playing one until it has taken over; its linear-phase
    // filters take blocks of their own as well (their convolution's partitions): that graph
    // twice over. Blocks made for an earlier transition and given back serve again.
    const double runFactor = std::max(double(askedOversamplingFactor()) / double(std::max(censusFactor, 1)), 1.0);
    // A layout of more bands than the census's holds more, and twice as much while its bands
    // crossfade at once (let go after a hold, where no main-thread turn makes its memory).
    const int32_t moreBands = std::max(askedBandCount() - censusObjects.bands, 0);
    CAudioBlockPool::CCensusSpan moreLayout;
    const bool more = layoutBlocks(2 * moreBands, moreLayout);
    // A new section may bring a latency (linear phase switched on): the delay lines that align
    // what went around it take their chunks in the block its latency first reaches them.
    const int32_t lineChunks = newSection ? latencyLineChunks(modMain) : 0;
    blockPool->reserveCensusFreeElsewhere(runFactor, newSection ? 2 : 0, 2, more ? &moreLayout : nullptr,
                                          CAudioProcessBase::kDelayChunkFrames * int32_t(sizeof(double)), lineChunks);
    // The objects of a second graph, made by the audio thread from the memory pools' lists, with
    // the bands its split makes for the count asked now beyond those of the census's.
    for (size_t k = 0; k < kPoolClassCount; ++k) {
        const int32_t wanted = censusObjects.perClass[k] + moreBands * censusObjects.bandPerClass[k] +
                               (k < kStockedSmallClasses ? kStockPerSmallClass : kStockPerLargerClass);
        if (wanted > 0)
            stockPoolClass(k, wanted);
    }
    CAudioProcessMB::stockShelf(censusObjects.splits);
    // The listener nodes of the processes a second graph registers.
    paramCollector->stockListenerNodes(censusObjects.listeners + moreBands * censusObjects.bandListeners);
}

void CAudioWrapper::CSectionPreparer::runOffTheAudioThread()
{
    const uint32_t ask = wrapper->env->takeSectionAsk();
    // Also served as the instance goes, after its graph.
    CAudioProcess* asker = wrapper->env->sectionAsker.exchange(nullptr, std::memory_order_acq_rel);
    if (wrapper->modMain != nullptr) {
        wrapper->prepareTransitions(true);
        if (asker != nullptr)
            asker->premakeSection();
    }
    wrapper->env->answerSectionAsk(ask);
}

} // namespace zel
