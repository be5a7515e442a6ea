#include "Audio/CAudioProcessMB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBypassState.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessMBBands.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Filters/CAudioFilterStage.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModThetaComp.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"

namespace zel {

using multiband::entryAt;
using multiband::forEachProcessOf;
using multiband::isSplitParam;

namespace {

void destroyProcesses(CArray<CAudioProcessBase*>& processes)
{
    for (int32_t i = processes.getCount() - 1; i >= 0; --i) {
        delete processes[i];
        processes[i] = nullptr;
    }
    processes.clear();
}

// Grows an array of process slots with null entries so that index p exists.
CAudioProcessBase*& slotAt(CArray<CAudioProcessBase*>& processes, uint32_t p)
{
    while (processes.getCount() <= int32_t(p))
        processes.add(nullptr);
    return processes[int32_t(p)];
}

void retire(CAudioProcessBase*& process)
{
    if (process == nullptr)
        return;
    process->unlinkAll();
    delete process;
    process = nullptr;
}

// Links between band processes; a process that could not be made takes part in nothing.
void link(CAudioProcessBase* from, CAudioProcessBase* to, uint32_t targetPort)
{
    if (from != nullptr && to != nullptr)
        from->addOutputLink(to, targetPort, 0);
}

void unlink(CAudioProcessBase* from, CAudioProcessBase* to, uint32_t targetPort)
{
    if (from != nullptr && to != nullptr)
        from->removeOutputLink(to, targetPort, 0);
}

// Works out, where a layout is made off the audio thread, which of its processes' parameters
// holdSplitParams keeps, so that the block that lets a layout go while it takes in the next does
// not compare their names.
void markSplitParams(CAudioProcessBase* process, const CString& splitPrefix)
{
    if (process == nullptr || splitPrefix.isEmpty())
        return;
    for (CAudioParamListenerNode* node : process->paramListeners)
        isSplitParam(node, splitPrefix);
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            markSplitParams(child->process, splitPrefix);
}

// A process of a layout that keeps its own settings, and each inside it, that leaves a change
// for the new layout goes through its update step again.
void markWaitingChanges(CAudioProcessBase* process)
{
    if (process == nullptr || process->keepsLayoutSettings == 0)
        return;
    if (process->levelWaits != 0)
        process->paramsChanged = 1;
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            markWaitingChanges(child->process);
}

template <typename T>
void ensureRoom(CArray<T>& list, int32_t capacity)
{
    if (list.getCapacity() < capacity)
        list.setCapacity(capacity);
}

} // namespace

CMultibandBand::~CMultibandBand()
{
    delete modProcess;
    modProcess = nullptr;
    destroyProcesses(hpProcesses);
    destroyProcesses(lpProcesses);
    destroyProcesses(preProcesses);
}

void CMultibandBand::runOffTheAudioThread()
{
    CAudioBlockPool::CHandInScope handIn;
    for (CArray<CAudioProcessBase*>* processes : {&preProcesses, &hpProcesses, &lpProcesses})
        for (CAudioProcessBase* p : *processes)
            if (p != nullptr)
                p->unlinkAll();
    if (modProcess != nullptr)
        modProcess->unlinkAll();
    delete this;
}

// --- layouts made on the main thread ------------------------------------------------------

void CMultibandLayoutRequest::runOffTheAudioThread()
{
    int32_t seen = state.load(std::memory_order_acquire);
    for (;;) {
        // Its process was destroyed after it asked.
        if (seen == kAbandoned) {
            delete this;
            return;
        }
        // No longer wanted, unless the audio thread asks again before it is settled.
        if (seen == kWithdrawn) {
            if (state.compare_exchange_weak(seen, kIdle, std::memory_order_acq_rel))
                return;
            continue;
        }
        if (seen != kAsked)
            return;
        if (state.compare_exchange_weak(seen, kBuilding, std::memory_order_acq_rel))
            break;
    }
    int32_t expected = kBuilding;
    const int32_t count = askedCount.load(std::memory_order_acquire);
    buildBands(count, built);
    reserveFor(count);
    builtCount = count;
    if (state.compare_exchange_strong(expected, kReady, std::memory_order_acq_rel))
        return;
    while (!built.isEmpty())
        built.detachAt(built.getCount() - 1)->runOffTheAudioThread();
    delete this;
}

void CMultibandLayoutRequest::buildBands(int32_t count, CPtrArray<CMultibandBand>& out) const
{
    auto make = [this](CAudioProcessDefBase* processDef, const CString& processName, CMultibandBand& band,
                       CAudioProcessBase** slot) {
        if (CError* e = CAudioProcessDefBase::createProcess(processDef, slot, processName, context, groupIndex,
                                                            band.index, blockPool, true, true)) {
            printErrors(e);
            releaseError(e);
        }
        if (*slot != nullptr)
            (*slot)->bandHold = &band.hold;
    };
    auto passesThrough = [this](int32_t p) {
        for (int32_t port : passThroughPorts)
            if (port == p)
                return true;
        return false;
    };
    for (int32_t b = 0; b < count; ++b) {
        CMultibandBand* band = out.addNew();
        band->index = uint32_t(b);
        band->madeAsLast = b == count - 1 ? 1 : 0;
        make(def, modName, *band, &band->modProcess);
        int32_t flags = 0;
        for (int32_t p = 0; p < portCount; ++p) {
            band->portFlags.add(portPresent[p]);
            if (portPresent[p] == 0)
                continue;
            flags = p + 1;
            // As wirePort wires a band of a split without a high-pass cascade.
            if (passesThrough(p) || count == 1)
                continue;
            CAudioProcessBase*& lp = slotAt(band->lpProcesses, uint32_t(p));
            make(lpDef, lpName, *band, &lp);
            link(lp, band->modProcess, uint32_t(p));
        }
        band->portFlags.setCount(flags);
        if (!band->lpProcesses.isEmpty())
            while (band->lpProcesses.getCount() < flags)
                band->lpProcesses.add(nullptr);
        // A plain container makes its children at its first update: here, rather than in the
        // band's first block on the audio thread. (One with bypass states reads parameters
        // there, which only the audio thread may.)
        auto* container = band->modProcess != nullptr && typeid(*band->modProcess) == typeid(CAudioProcess)
                              ? static_cast<CAudioProcess*>(band->modProcess)
                              : nullptr;
        if (container != nullptr && container->bypassStates.isEmpty())
            container->update();
        forEachProcessOf(*band, [&](CAudioProcessBase* p) { markSplitParams(p, splitPrefix); });
    }
}

namespace {

// The modules a band's terminals place in their first update and take for their first
// crossfade, made and prepared here as the terminals' spares, so that the audio thread's runs of
// the layout take them, with the filter designs of their first update for a run at `rate`;
// answers how many.
int32_t stockModulesOf(CAudioProcessBase* process, int32_t channels, double rate)
{
    if (process == nullptr)
        return 0;
    int32_t made = 0;
    if (auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(process)) {
        made += terminal->stockModules(channels);
        terminal->prepareFirstUpdate(rate);
    }
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            made += stockModulesOf(child->process, channels, rate);
    return made;
}

// Counts, by memory-pool class, the process, its ports and the links into them, and those of a
// container's children, and their parameter listener nodes.
void countProcessBlocks(const CAudioProcessBase* process, int32_t (&byClass)[kPoolClassCount], int32_t& listeners)
{
    if (process == nullptr)
        return;
    listeners += process->paramListeners.getCount();
    const size_t bytes = poolBlockCapacity(dynamic_cast<const void*>(process));
    if (bytes <= kMaxPooledBlockSize)
        ++byClass[poolClassForSize(bytes)];
    for (const CAudioPort* port : process->ports) {
        ++byClass[poolClassForSize(sizeof(CAudioPort))];
        byClass[poolClassForSize(sizeof(CAudioLink))] += port->links.getCount();
    }
    if (const auto* container = dynamic_cast<const CAudioProcess*>(process))
        for (const CAudioProcessChild* child : container->childList)
            countProcessBlocks(child->process, byClass, listeners);
}

} // namespace

void CMultibandLayoutRequest::reserveFor(int32_t count) const
{
    if (count <= 0)
        return;
    // The processes just made took their blocks and listener nodes from the free ones stocked
    // for the audio thread, which a new section's split draws on too (it makes its first layout
    // there, at once): as many of each are made again, beside what this layout's first run takes.
    int32_t stock[kPoolClassCount] = {};
    int32_t listeners = 0;
    for (const CMultibandBand* band : built)
        forEachProcessOf(*band, [&](const CAudioProcessBase* p) { countProcessBlocks(p, stock, listeners); });
    if (auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr)
        collector->stockListenerNodes(listeners);
    // The first run on the audio thread places each terminal's modules, which are made here,
    // gives them module slots and links, and designs the filters: objects of the memory pools,
    // shared by the whole process. A stock of the small classes is made and let go here, where
    // the system may be called (this thread's build has just taken many).
    int32_t modules = 0;
    for (const CMultibandBand* band : built) {
        forEachProcessOf(*band,
                         [&](CAudioProcessBase* p) { modules += stockModulesOf(p, std::max(channelCount, 1), inputRate); });
    }
    // Each module gets a slot, a filter module its designed stages and the small records of its
    // settings (tree nodes, strings).
    const int32_t perModule = 8 + 4 * modules;
    stock[poolClassForSize(sizeof(CModuleSlot))] += perModule;
    stock[poolClassForSize(sizeof(CAudioFilterStage))] += perModule;
    for (size_t k = 0; k < 8; ++k)
        stock[k] += perModule;
    for (size_t k = 8; k < 64; ++k)
        stock[k] += 8 + count;
    // The links into the new bands and out of them to the destinations.
    stock[poolClassForSize(sizeof(CAudioLink))] += 8 + 8 * count;
    for (size_t k = 0; k < kPoolClassCount; ++k)
        if (stock[k] > 0)
            stockPoolClass(k, stock[k]);
    if (bandsMeasured <= 0)
        return;
    // During the crossfade both layouts run, and the bands of each may crossfade their modules
    // to new settings (the split's, released as the new layout takes over) with spares that take
    // blocks of their own. The free blocks of each size are topped up to that, so that blocks
    // given back by layouts taken out serve again and nothing is made twice.
    const int32_t wanted = 2 * (playingCount + count);
    const int32_t scale = std::max(blockPool->reservedScale(), 1);
    // Blocks that follow the frames of a run follow the rate too.
    const double rateScale = measuredRate > 0.0 && inputRate > measuredRate ? inputRate / measuredRate : 1.0;
    int32_t byClass[CAudioBlockPool::kListCount] = {};
    for (int32_t i = 0; i < blocksMeasured.count; ++i) {
        const CAudioBlockPool::CCensusEntry& e = blocksMeasured.entries[i];
        if (e.bytes <= 0 || e.peak <= 0)
            continue;
        // A run's work follows its frames (the census ran one); other blocks keep their size.
        const double bytes = e.run != 0 ? std::ceil(double(e.bytes) * double(scale) * rateScale) : double(e.bytes);
        if (bytes > double(CAudioBlockPool::kMaxLargeBytes - CAudioBlockPool::kAllocationOverhead))
            continue;
        const int32_t k = CAudioBlockPool::sizeClassOf(int32_t(bytes));
        byClass[k] += int32_t((int64_t(e.peak) * wanted + bandsMeasured - 1) / bandsMeasured);
        blockPool->reserveFreeElsewhere(int32_t(bytes), byClass[k]);
    }
}

CAudioProcessMB::CAudioProcessMB() noexcept
{
    hasOwnOutput = 0;
    runList.add(nullptr);
}

CAudioProcessMB::~CAudioProcessMB()
{
    countHold(false);
    countGrowing(false);
    if (layoutRequest != nullptr) {
        int32_t seen = layoutRequest->state.load(std::memory_order_acquire);
        // Asked (withdrawn or not) or being made: the main thread's job frees it.
        auto queued = [](int32_t state) {
            return state == CMultibandLayoutRequest::kAsked || state == CMultibandLayoutRequest::kBuilding ||
                   state == CMultibandLayoutRequest::kWithdrawn;
        };
        while (queued(seen) && !layoutRequest->state.compare_exchange_weak(seen, CMultibandLayoutRequest::kAbandoned,
                                                                           std::memory_order_acq_rel)) {
        }
        if (!queued(seen))
            delete layoutRequest;
        layoutRequest = nullptr;
    }
    passThroughPorts.clear();
    while (!bands.isEmpty())
        bands.removeAt(bands.getCount() - 1);
    while (!fadingBands.isEmpty())
        fadingBands.removeAt(fadingBands.getCount() - 1);
    portPresent.clear();
    runList.clear();
}

CError* CAudioProcessMB::init()
{
    if (def->multibandFreqParam.isEmpty())
        return ZEL_ADD_ERROR(nullptr, name,
                             "@zelstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute "
                             "defined.");
    if (def->multibandCountParam.isEmpty())
        return ZEL_ADD_ERROR(nullptr, name,
                             "@zelstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute "
                             "defined.");
    listenParam(CAudioProcessDefBaseInit::resolveParamName(def->multibandFreqParam, name), &freqValues,
                &freqChangeMask, false, true);
    listenParam(CAudioProcessDefBaseInit::resolveParamName(def->multibandCountParam, name), &countValues,
                &countChangeMask, false, false);
    // The count's parameter group: the parameters that change with the split.
    splitPrefix = CString();
    const CAudioParamListenerNode* countNode =
        paramListeners.isEmpty() ? nullptr : paramListeners[paramListeners.getCount() - 1];
    countParam = countNode != nullptr ? countNode->param : nullptr;
    if (countNode != nullptr && countNode->param != nullptr) {
        const CString& countName = countNode->param->getName();
        int32_t dot = countName.length();
        while (dot > 0 && countName.charAt(dot - 1) != '.')
            --dot;
        if (dot > 0)
            splitPrefix = countName.mid(0, dot);
    }
    while (!keptSettings.isEmpty())
        keptSettings.removeAt(keptSettings.getCount() - 1);
    areSettingsKept[0] = areSettingsKept[1] = 0;
    if (auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr;
        collector != nullptr && !splitPrefix.isEmpty()) {
        CArray<CAudioParam*> named;
        collector->findParamsNamed(splitPrefix, named);
        for (const CAudioParam* param : named) {
            const CAudioParamStorage& values = param->getAudioValues();
            CKeptSetting* kept = keptSettings.addNew();
            kept->param = param;
            const int32_t groups =
                values.isFormatValid() && values.isSingleGroup() ? 1 : CAudioParamStorage::kMaxGroupCount;
            for (CAudioParamStorage& copy : kept->values)
                copy.reserveCopyRoom(groups, kKeptValues);
        }
    }
    settingsCountValues = nullptr;
    if (!def->multibandSettingsCountParam.isEmpty())
        listenParam(CAudioProcessDefBaseInit::resolveParamName(def->multibandSettingsCountParam, name),
                    &settingsCountValues, &settingsCountChangeMask, false, false);
    runList.clear();
    runList.add(nullptr);

    const CString& preText = def->getAttrString("multiband-pre");
    preDef = preText.isEmpty() ? nullptr : CObject::castObject<CAudioProcessDefBase>(def->findObject(preText));
    if (CError* e = def->findObjectByAttr<CAudioProcessDefBase>(lpDef, "multiband-lp", true))
        return ZEL_ADD_ERROR(e, name, CString::emptyString);
    const CString& hpText = def->getAttrString("multiband-hp");
    hpDef = hpText.isEmpty() ? nullptr : CObject::castObject<CAudioProcessDefBase>(def->findObject(hpText));

    lpName = CString::concat(name, ".lp");
    hpName = CString::concat(name, ".hp");
    preName = CString::concat(name, ".pre");
    modName = CString::concat(name, ".mod");

    passThroughPorts.clear();
    CPtrArray<CString> parts;
    def->getAttrString("multiband-pt-ports").split(parts, ',', true, true);
    for (const CString* part : parts) {
        bool ok = false;
        const int32_t port = part->parseInt(-1, &ok);
        if (ok && port >= 0)
            passThroughPorts.add(port);
    }

    if (layoutRequest == nullptr && context != nullptr && context[0] != nullptr) {
        layoutRequest = new CMultibandLayoutRequest;
        CMultibandLayoutRequest& r = *layoutRequest;
        r.def = def;
        r.lpDef = lpDef;
        r.lpName = lpName;
        r.modName = modName;
        r.splitPrefix = splitPrefix;
        r.context = context;
        r.groupIndex = groupIndex;
        r.blockPool = blockPool;
        for (int32_t port : passThroughPorts)
            r.passThroughPorts.add(port);
    }
    return nullptr;
}

namespace {

// The band frequencies of a group: its elements, or the defaults when the group has none.
struct CFrequencies {
    const double* values = nullptr;
    int32_t count = 0;
    int32_t stride = 1;
};

CFrequencies frequenciesOf(const CAudioParamStorage* freqs, uint32_t group) noexcept
{
    CFrequencies f;
    if (freqs == nullptr || !freqs->isFormatValid())
        return f;
    const int32_t g = freqs->isSingleGroup() ? 0 : int32_t(group & 0x7FFFFFFF);
    f.stride = freqs->getElementSize() > 0 ? freqs->getElementSize() : 1;
    if (g < freqs->getGroupCount() && freqs->getElementCount(g) > 0) {
        f.values = freqs->getValues(g);
        f.count = freqs->getElementCount(g);
    } else {
        f.values = freqs->getElementDefaults().data();
        f.count = freqs->getElementDefaults().getCount() / f.stride;
    }
    return f;
}

// The walk of bandCountFor for a count already read.
int32_t bandsFor(double wanted, const CFrequencies& freqs, double sampleRate, bool eachBandFiltered,
                 bool freqsFollowCount) noexcept
{
    const double* values = freqs.values;
    const int32_t n = freqs.count;
    const int32_t stride = freqs.stride;
    int32_t bands = 1;
    double previous = 0.0;
    const double nyquist = sampleRate / 2.0;
    for (int32_t i = 0; i < n && double(bands) < wanted; ++i) {
        const double f = values[int64_t(i) * stride];
        // Out of order, at or above half the rate, or no number: the walk stops.
        if (!(f < nyquist && f >= previous))
            break;
        previous = f;
        ++bands;
    }
    // A band without a frequency of its own would play the whole spectrum again beside the
    // others, where the frequencies are computed for the count and have not reached it yet.
    if (eachBandFiltered && freqsFollowCount && bands > 1 && bands - 1 >= n)
        --bands;
    // Split by a cascade, the last band is what the last split leaves. Filtered each at its own
    // frequency, the last band needs a frequency below half the rate as well: a filter held just
    // under it would spread over the whole spectrum and add to every other band.
    if (eachBandFiltered && bands > 1 && bands - 1 < n) {
        const double f = values[int64_t(bands - 1) * stride];
        if (!(f < nyquist))
            --bands;
    }
    return bands;
}

} // namespace

int32_t CAudioProcessMB::bandCountFor(const CAudioParamStorage* count, const CAudioParamStorage* freqs, uint32_t group,
                                      double sampleRate, bool eachBandFiltered, bool freqsFollowCount) noexcept
{
    double c = 1.0;
    CAudioBypassState::readValue(count, group, 0, c);
    // Halves away from zero; a count that is no number asks for one band.
    const double wanted = c == c ? std::round(c) : 1.0;
    return bandsFor(wanted, frequenciesOf(freqs, group), sampleRate, eachBandFiltered, freqsFollowCount);
}

bool CAudioProcessMB::freqsFollowCount() const noexcept
{
    // The count is a filter's source: the product's split, whose frequencies, bandwidth and gain
    // the band filter computes from it.
    return hpDef == nullptr && countParam != nullptr && countParam->isFilterMember();
}

int32_t CAudioProcessMB::countAsked() const noexcept
{
    // A host's point reaches the count straight on the audio thread, while the filters that
    // turn it into the frequencies run at the main thread's next turn, which a host that turns
    // no loop gives only at its next call. A layout made meanwhile on the audio thread (a section
    // that changes its factor in the same block) keeps to the bands the frequencies describe.
    return bandCountFor(countValues, freqValues, groupIndex, inputRate, hpDef == nullptr, freqsFollowCount());
}

int32_t CAudioProcessMB::countOfFrequencies() const noexcept
{
    const CFrequencies freqs = frequenciesOf(freqValues, groupIndex);
    return bandsFor(double(freqs.count), freqs, inputRate, hpDef == nullptr, true);
}

bool CAudioProcessMB::isPassThrough(uint32_t p) const noexcept
{
    for (int32_t port : passThroughPorts)
        if (uint32_t(port) == p)
            return true;
    return false;
}

void CAudioProcessMB::makeBandProcess(CMultibandBand& band, CAudioProcessDefBase* processDef,
                                      const CString& processName, CAudioProcessBase** slot)
{
    if (CError* e = CAudioProcessDefBase::createProcess(processDef, slot, processName, context, groupIndex, band.index,
                                                        blockPool, true, true)) {
        printErrors(e);
        releaseError(e);
    }
    if (*slot != nullptr)
        (*slot)->bandHold = &band.hold;
}

void CAudioProcessMB::wirePort(CMultibandBand& band, uint32_t p, bool)
{
    const bool last = band.madeAsLast != 0;
    CAudioProcessBase* mod = band.modProcess;
    const uint32_t b = band.index;
    CMultibandBand* previous = b > 0 ? (*wiringSet)[int32_t(b) - 1] : nullptr;
    if (isPassThrough(p) || (hpDef == nullptr && b == 0 && last)) {
        if (mod != nullptr)
            connectInput(p, mod, p);
        return;
    }
    if (hpDef == nullptr) {
        CAudioProcessBase*& lp = slotAt(band.lpProcesses, p);
        makeBandProcess(band, lpDef, lpName, &lp);
        if (lp != nullptr)
            connectInput(p, lp, 0);
        link(lp, mod, p);
        return;
    }
    if (last) {
        if (b == 0) {
            if (mod != nullptr)
                connectInput(p, mod, p);
        } else {
            link(entryAt(previous->hpProcesses, p), mod, p);
        }
        return;
    }
    CAudioProcessBase*& lp = slotAt(band.lpProcesses, p);
    makeBandProcess(band, lpDef, lpName, &lp);
    CAudioProcessBase*& hp = slotAt(band.hpProcesses, p);
    makeBandProcess(band, hpDef, hpName, &hp);
    for (CAudioProcessBase* filter : {lp, hp}) {
        if (b == 0) {
            if (filter != nullptr)
                connectInput(p, filter, 0);
        } else {
            link(entryAt(previous->hpProcesses, p), filter, 0);
        }
    }
    if (preDef != nullptr) {
        CAudioProcessBase*& pre = slotAt(band.preProcesses, p);
        makeBandProcess(band, preDef, preName, &pre);
        link(lp, pre, 0);
        link(pre, mod, p);
    } else {
        link(lp, mod, p);
    }
}

void CAudioProcessMB::unwirePort(CMultibandBand& band, uint32_t p, bool)
{
    const bool last = band.madeAsLast != 0;
    CAudioProcessBase* mod = band.modProcess;
    const uint32_t b = band.index;
    CMultibandBand* previous = b > 0 ? (*wiringSet)[int32_t(b) - 1] : nullptr;
    if (isPassThrough(p) || (hpDef == nullptr && b == 0 && last)) {
        if (mod != nullptr)
            disconnectInput(p, mod, p);
        return;
    }
    if (hpDef == nullptr) {
        CAudioProcessBase* lp = entryAt(band.lpProcesses, p);
        if (lp != nullptr)
            disconnectInput(p, lp, 0);
        unlink(lp, mod, p);
    } else if (last) {
        if (b == 0) {
            if (mod != nullptr)
                disconnectInput(p, mod, p);
        } else {
            unlink(entryAt(previous->hpProcesses, p), mod, p);
        }
        return;
    } else {
        CAudioProcessBase* lp = entryAt(band.lpProcesses, p);
        CAudioProcessBase* hp = entryAt(band.hpProcesses, p);
        CAudioProcessBase* pre = entryAt(band.preProcesses, p);
        for (CAudioProcessBase* filter : {lp, hp}) {
            if (filter == nullptr)
                continue;
            if (b == 0)
                disconnectInput(p, filter, 0);
            else
                unlink(entryAt(previous->hpProcesses, p), filter, 0);
        }
        if (pre != nullptr) {
            unlink(lp, pre, 0);
            unlink(pre, mod, p);
        } else {
            unlink(lp, mod, p);
        }
    }
    if (int32_t(p) < band.preProcesses.getCount())
        retire(band.preProcesses[int32_t(p)]);
    if (int32_t(p) < band.hpProcesses.getCount())
        retire(band.hpProcesses[int32_t(p)]);
    if (int32_t(p) < band.lpProcesses.getCount())
        retire(band.lpProcesses[int32_t(p)]);
}

void CAudioProcessMB::updateBandPorts(CMultibandBand& band, const CArray<uint8_t>& list, bool last)
{
    const int32_t listCount = list.getCount();
    const int32_t end = listCount > band.portFlags.getCount() ? listCount : band.portFlags.getCount();
    for (int32_t p = 0; p < end; ++p) {
        if (p >= listCount) {
            if (band.portFlags[p] != 0) {
                band.portFlags[p] = 0;
                unwirePort(band, uint32_t(p), last);
            }
        } else if (p >= band.portFlags.getCount()) {
            band.portFlags.add(list[p]);
            if (list[p] != 0)
                wirePort(band, uint32_t(p), last);
        } else if (band.portFlags[p] != list[p]) {
            band.portFlags[p] = list[p];
            if (list[p] != 0)
                wirePort(band, uint32_t(p), last);
            else
                unwirePort(band, uint32_t(p), last);
        }
    }
    int32_t count = band.portFlags.getCount();
    while (count > 0 && band.portFlags[count - 1] == 0)
        --count;
    band.portFlags.setCount(count);
    for (CArray<CAudioProcessBase*>* processes : {&band.preProcesses, &band.lpProcesses, &band.hpProcesses}) {
        if (processes->isEmpty())
            continue;
        // Entries beyond the flags were unwired above and are null.
        if (processes->getCount() > count)
            processes->setCount(count);
        while (processes->getCount() < count)
            processes->add(nullptr);
    }
}

void CAudioProcessMB::removeLastBand()
{
    CMultibandBand* band = bands[bands.getCount() - 1];
    const CArray<uint8_t> none{};
    updateBandPorts(*band, none, true);
    if (band->modProcess != nullptr) {
        removeSubProcess(band->modProcess);
        band->modProcess->unlinkAll();
    }
    bands.removeAt(bands.getCount() - 1);
}

void CAudioProcessMB::addBand(bool last)
{
    CMultibandBand* band = bands.addNew();
    band->index = uint32_t(bands.getCount() - 1);
    band->madeAsLast = last ? 1 : 0;
    makeBandProcess(*band, def, modName, &band->modProcess);
    updateBandPorts(*band, portPresent, last);
    if (band->modProcess != nullptr)
        addSubProcess(band->modProcess);
}

void CAudioProcessMB::setBandCount(int32_t count)
{
    const int32_t had = bands.getCount();
    if (count == had)
        return;
    layoutReplaced();
    if (count < had) {
        // The band that becomes the last one is wired differently with a high-pass cascade
        // (and as a single band), so it is made again.
        const int32_t keep = (hpDef != nullptr || count < 2) ? count - 1 : count;
        while (bands.getCount() > keep && bands.getCount() > 0)
            removeLastBand();
        if (count == 1 || hpDef != nullptr)
            addBand(true);
        return;
    }
    if (had == 1 || (had >= 1 && hpDef != nullptr))
        removeLastBand();
    while (bands.getCount() < count)
        addBand(bands.getCount() == count - 1);
}

void CAudioProcessMB::rebuildRunList()
{
    runList.clear();
    const auto add = [this](CAudioProcessBase* p) { runList.add(p); };
    for (const CMultibandBand* band : fadingBands)
        forEachProcessOf(*band, add);
    for (const CMultibandBand* band : linkedBands())
        forEachProcessOf(*band, add);
    runList.add(nullptr);
}

void CAudioProcessMB::noteCountSeen(int32_t count) noexcept
{
    // What is written with a new count is told apart from what follows it (CAudioEnv::changeRun)
    // only once something of the split has been heard: a split made with a new section starts
    // with the count of the moment. Only a count written as a setting (the editor's, a preset's)
    // comes with other settings: a host's automation point of the count brings none, and what
    // else reaches its run (another lane's point, the value the host hands the controller with
    // it) is heard as it would be a block later. (A program's or a state's run is marked by its
    // delivery.)
    if (countChangeMask == 0 || count == countSeen)
        return;
    countSeen = count;
    if (hasRun != 0 && context != nullptr && context[0] != nullptr) {
        auto* env = static_cast<CAudioEnv*>(context[0]);
        if (countParam == nullptr || countParam->getSettingWriteRun() == env->graphRuns)
            env->changeRun = env->graphRuns;
    }
    // What a layout that keeps its own settings left for the layout of the count before is read
    // by it now: that layout will not be heard.
    for (const CPtrArray<CMultibandBand>* set : {&fadingBands, &bands})
        for (const CMultibandBand* band : *set)
            forEachProcessOf(*band, [](CAudioProcessBase* p) { markWaitingChanges(p); });
}

void CAudioProcessMB::update()
{
    const bool transitionOver = joiningCount == 0 && isTransitionRunning() &&
                                isCrossfadeOver();
    if (inputChanged == 0 && freqChangeMask == 0 && countChangeMask == 0 && settingsCountChangeMask == 0 &&
        !transitionOver && isChangePending == 0 && askedCount == 0 && joiningCount == 0 && isGrowing == 0)
        return;
    if (countChangeMask != 0 && context != nullptr && context[0] != nullptr)
        countWrittenAt = static_cast<const CAudioEnv*>(context[0])->streamFrame;
    const int32_t count = countAsked();
    noteCountSeen(count);
    if (joiningCount > 0) {
        // A change of the input or of the count meets the whole layout linked: every path below
        // that replaces or rewires it expects that.
        const bool whole = inputChanged != 0 || count != bands.getCount() || !makesLayoutsElsewhere();
        joinBands(whole ? joiningCount : isTransitionRunning() ? bandsJoiningNow() : bandsJoiningPerBlock());
        transitionFrames = 0;
        // A first layout is whole: the new section that waited for it settles from here.
        if (joiningCount == 0 && !isTransitionRunning())
            countGrowing(false);
        if (!whole && freqChangeMask == 0 && countChangeMask == 0 && settingsCountChangeMask == 0 && askedCount == 0) {
            rebuildRunList();
            return;
        }
    }

    uint32_t highest = 0;
    for (const CAudioPort* port : ports)
        if (port->id > highest)
            highest = port->id;
    portPresent.clear();
    for (uint32_t p = 0; p <= highest; ++p)
        portPresent.add(0);
    for (const CAudioPort* port : ports)
        portPresent[int32_t(port->id)] = 1;

    // A new input structure, or the end of the crossfade: the old layout goes.
    if (isTransitionRunning() && (inputChanged != 0 || transitionOver))
        finishTransition();

    for (int32_t b = bands.getCount() - 1; b >= 0; --b)
        updateBandPorts(*bands[b], portPresent, b == bands.getCount() - 1);
    isChangePending = 0;
    if (growLayout(count, false)) {
        rebuildRunList();
        return;
    }
    if (count != bands.getCount()) {
        if (bands.isEmpty() || inputChanged != 0 || !makesLayoutsElsewhere()) {
            // Nothing is heard yet (or the input itself changed): the layout is made at once.
            withdrawLayoutRequest();
            if (bands.isEmpty() || !isTransitionRunning()) {
                beginMeasure();
                if (isLayoutHeld != 0) {
                    releaseHeldBands();
                    isLayoutHeld = 0;
                }
            }
            if (bands.isEmpty() || inputChanged != 0) {
                setBandCount(count);
            } else if (!isTransitionRunning()) {
                startTransition(count);
            } else if (transitionFrames < settleFrames() || isWaitingForSettings()) {
                // The new layout is not heard yet (past the settle, it may wait for its count's
                // settings): it is made again for the newest count and settles from the start.
                isUnheardHeld = 0;
                removeBandsOf(bands);
                layoutReplaced();
                while (bands.getCount() < count)
                    addBand(bands.getCount() == count - 1);
                transitionFrames = 0;
            } else {
                isChangePending = 1;
            }
        } else {
            changeCountElsewhere(count);
        }
    } else if (askedCount != 0) {
        // Back at the count that plays: a layout made meanwhile is not wanted.
        withdrawLayoutRequest();
        if (settingsFitLayout(count))
            releaseUnheardBands();
    }
    if (isLayoutHeld != 0 && count == bands.getCount() && !isTransitionRunning() && settingsFitLayout(count)) {
        releaseHeldBands();
        isLayoutHeld = 0;
    }
    holdAgainstOtherSettings(count);
    rebuildRunList();
}

bool CAudioProcessMB::settingsFitLayout(int32_t bandCount) const noexcept
{
    if (settingsCountValues == nullptr || context == nullptr || context[0] == nullptr)
        return true;
    // The frequencies come last of the settings made for a count, as many as the count: until
    // their number is the count's, some of them are another count's.
    double made = 0.0;
    CAudioBypassState::readValue(settingsCountValues, groupIndex, 0, made);
    if (freqValues == nullptr || !freqValues->isFormatValid())
        return true;
    const int32_t g = freqValues->isSingleGroup() ? 0 : int32_t(groupIndex & 0x7FFFFFFF);
    const int32_t freqCount = g < freqValues->getGroupCount() ? freqValues->getElementCount(g) : 0;
    if (freqCount == 0)
        return true;
    if (!(made == made) || std::lround(made) != freqCount)
        return false;
    return bandCountFor(settingsCountValues, freqValues, groupIndex, inputRate, hpDef == nullptr) == bandCount;
}

void CAudioProcessMB::beginMeasure()
{
    if (layoutRequest == nullptr || blockPool == nullptr || !blockPool->isCensusRunning() || isMeasuring != 0 ||
        layoutRequest->state.load(std::memory_order_acquire) != CMultibandLayoutRequest::kIdle)
        return;
    isMeasuring = 1;
    blockPool->beginCensusSpan(measureSpan);
}

void CAudioProcessMB::endMeasure()
{
    if (isMeasuring == 0)
        return;
    isMeasuring = 0;
    blockPool->endCensusSpan(measureSpan);
    CMultibandLayoutRequest& r = *layoutRequest;
    if (r.state.load(std::memory_order_acquire) != CMultibandLayoutRequest::kIdle || bands.isEmpty())
        return;
    r.blocksMeasured = measureSpan;
    r.bandsMeasured = bands.getCount();
    r.measuredRate = inputRate;
    reserveLinkRoom();
}

void CAudioProcessMB::reserveLinkRoom()
{
    // Two layouts of up to this many bands link in without growing a list on the audio thread.
    constexpr int32_t kRoom = 2 * 32;
    const int32_t portCount = std::max(portPresent.getCount(), 1);
    ensureRoom(runList, kRoom * (3 * portCount + 1) + 1);
    ensureRoom(subProcesses, kRoom);
    for (CAudioPort* port : ports)
        ensureRoom(port->forwards, kRoom);
    ensureRoom(forwardList, kRoom * portCount + 1);
    for (int32_t i = 0; i < outLinkCount; ++i) {
        CAudioProcessBase* target = outLinks[i].target;
        if (target == nullptr)
            continue;
        CAudioPort* port = target->getPort(outLinks[i].targetPort);
        ensureRoom(port->links, port->links.getCount() + kRoom);
        ensureRoom(target->inLinkList, target->inLinkList.getCount() + kRoom);
        ensureRoom(target->mixSources, target->mixSources.getCount() + kRoom * std::max(port->channelCount, 2));
    }
}

void CAudioProcessMB::removeBandsOf(CPtrArray<CMultibandBand>& set)
{
    CPtrArray<CMultibandBand>* wired = wiringSet;
    wiringSet = &set;
    const CArray<uint8_t> none{};
    while (!set.isEmpty()) {
        CMultibandBand* band = set[set.getCount() - 1];
        updateBandPorts(*band, none, true);
        if (band->modProcess != nullptr) {
            removeSubProcess(band->modProcess);
            band->modProcess->unlinkAll();
        }
        set.removeAt(set.getCount() - 1);
    }
    wiringSet = wired;
}

void CAudioProcessMB::process()
{
    // A layout made on the main thread came back (or none came in time): this block's update
    // step takes it.
    if (askedCount != 0) {
        // Offline, the frame at which it is due takes it, made or not (isMainThreadWaitOver).
        auto* env = static_cast<CAudioEnv*>(context[0]);
        const bool offline = env->offline.load(std::memory_order_relaxed);
        if (!isTakeDue())
            env->cutSubBlockAt(takeFrame());
        else if (offline || layoutRequest->state.load(std::memory_order_acquire) == CMultibandLayoutRequest::kReady)
            paramsChanged = 1;
    }
    acquireInputs();
    releaseInputs();
    // The newer layout has not come by the end of the settle: the new one is heard from this
    // block on, with every setting (its bands update as they run below).
    if (isUnheardHeld != 0 && transitionFrames >= settleFrames() && isNewLayoutFitted != 0)
        releaseUnheardBands();
    if (isTransitionRunning()) {
        processTransition();
    } else if (runInStep != 0 && sharedStepCount(linkedBands(), true) >= 0) {
        // Bands that have not run yet (their sequences empty) build their sequences as they take
        // their inputs, so their first block runs in step with the others too (a first layout
        // that grows has both), and the census at activation counts the blocks the bands hold
        // together.
        processInStep(linkedBands());
    } else {
        for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
            (*p)->process();
    }
    if (frameCount > 0)
        hasRun = 1;
    // What the layout read in this block (alone and not held, or new and not held unheard, it
    // reads every change), kept for a count change that brings the settings of another count
    // with it. A layout is never let read the settings of another count than its own.
    const bool readsSettings = isTransitionRunning() ? isUnheardHeld == 0 : isLayoutHeld == 0 && isGrowing == 0;
    if (readsSettings && joiningCount == 0 && !bands.isEmpty() && !keptSettings.isEmpty() &&
        settingsFitLayout(bands.getCount()))
        keepPlayingSettings();
    // The next block's update step adds the next bands of a growing layout.
    if (isGrowing != 0)
        paramsChanged = 1;
    endMeasure();
}

int32_t CAudioProcessMB::sharedStepCount(std::span<CMultibandBand* const> set, bool skipUnrun) noexcept
{
    // A single band has nothing to share a call with.
    if (set.size() < 2)
        return -1;
    const CAudioProcess* first = nullptr;
    for (const CMultibandBand* band : set) {
        // Exactly the plain container, whose process() is its inputs and then its sequence.
        if (band->modProcess == nullptr || typeid(*band->modProcess) != typeid(CAudioProcess))
            return -1;
        const auto* mod = static_cast<const CAudioProcess*>(band->modProcess);
        if (skipUnrun && mod->runSequence.isEmpty())
            continue;
        if (first == nullptr) {
            first = mod;
            continue;
        }
        const int32_t steps = first->runSequence.getCount();
        if (mod->runSequence.getCount() != steps)
            return -1;
        for (int32_t k = 0; k < steps; ++k)
            if (mod->runSequence[k]->def != first->runSequence[k]->def)
                return -1;
    }
    return first != nullptr ? first->runSequence.getCount() : 0;
}

bool CAudioProcessMB::splitFiltersBankable(std::span<CMultibandBand* const> set) const noexcept
{
    if (hpDef != nullptr || preDef != nullptr)
        return false;
    for (const CMultibandBand* band : set)
        for (const CAudioProcessBase* p : band->lpProcesses)
            if (p != nullptr && typeid(*p) != typeid(CModFilterIIR))
                return false;
    return true;
}

void CAudioProcessMB::processInStep(std::span<CMultibandBand* const> set)
{
    // The split filters feed only their own band and the next band's filters, which still run
    // after them. Without a high-pass cascade or pre-filters each band's filters read only the
    // split's inputs: the recursive ones of all bands are then run together.
    if (splitFiltersBankable(set)) {
        for (const CMultibandBand* band : set)
            for (CAudioProcessBase* p : band->lpProcesses)
                if (p != nullptr)
                    static_cast<CModFilterIIR*>(p)->startBanked(biquadBank);
        biquadBank.flush();
        for (const CMultibandBand* band : set)
            for (CAudioProcessBase* p : band->lpProcesses)
                if (p != nullptr)
                    static_cast<CModFilterIIR*>(p)->finishBanked();
    } else {
        for (const CMultibandBand* band : set)
            for (const CArray<CAudioProcessBase*>* processes : {&band->lpProcesses, &band->preProcesses, &band->hpProcesses})
                for (CAudioProcessBase* p : *processes)
                    if (p != nullptr)
                        p->process();
    }
    for (const CMultibandBand* band : set) {
        band->modProcess->acquireInputs();
        band->modProcess->releaseInputs();
    }
    // Taking the inputs may have rebuilt a band's sequence; then each band runs its own in turn.
    const int32_t steps = sharedStepCount(set);
    if (steps < 0) {
        for (const CMultibandBand* band : set)
            for (CAudioProcessBase* child : static_cast<const CAudioProcess*>(band->modProcess)->runSequence)
                child->process();
        return;
    }
    const CAudioProcess* first = static_cast<const CAudioProcess*>(set[0]->modProcess);
    for (int32_t k = 0; k < steps; ++k) {
        // The same definition at step k in every band: one class for all.
        if (dynamic_cast<CModThetaComp*>(first->runSequence[k]) == nullptr) {
            for (const CMultibandBand* band : set)
                static_cast<const CAudioProcess*>(band->modProcess)->runSequence[k]->process();
            continue;
        }
        for (const CMultibandBand* band : set)
            static_cast<CModThetaComp*>(static_cast<const CAudioProcess*>(band->modProcess)->runSequence[k])
                ->startBanked(bank);
        bank.flush();
        for (const CMultibandBand* band : set)
            static_cast<CModThetaComp*>(static_cast<const CAudioProcess*>(band->modProcess)->runSequence[k])
                ->finishBanked();
    }
}

void CAudioProcessMB::reset()
{
    CAudioProcessBase::reset();
    hasRun = 0;
    // With the signal state cleared there is nothing left to fade from: the new layout is the
    // one that plays, from the next sample on.
    if (isTransitionRunning()) {
        joinBands(joiningCount);
        finishTransition();
        rebuildRunList();
    }
    // A layout still growing is heard from the next block on: it is made whole.
    if (isGrowing != 0 &&
        growLayout(countAsked(), true))
        rebuildRunList();
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->reset();
}

void CAudioProcessMB::unlinkAll()
{
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->unlinkAll();
    // Bands not linked into the graph yet are in no list but link their own processes.
    for (const CMultibandBand* band : std::span(bands.end() - joiningCount, bands.end()))
        forEachProcessOf(*band, [](CAudioProcessBase* p) { p->unlinkAll(); });
    CAudioProcessBase::unlinkAll();
}

} // namespace zel
