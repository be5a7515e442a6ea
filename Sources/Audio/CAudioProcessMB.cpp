#include "Audio/CAudioProcessMB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioBypassState.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CLinkFade.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModThetaComp.h"
#include "Core/CError.h"

namespace zel {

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

CAudioProcessBase* entryAt(const CArray<CAudioProcessBase*>& processes, uint32_t p)
{
    return int32_t(p) < processes.getCount() ? processes[int32_t(p)] : nullptr;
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

// A process of a layout being faded out, and everything inside it, keeps its settings.
void holdParams(CAudioProcessBase* process)
{
    if (process == nullptr)
        return;
    process->holdsParams = 1;
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            holdParams(child->process);
}

// The links that carry a process's output: its own, or those of the processes it hands its
// output links to.
// The links a band's output leaves by; without a list, only their count.
void collectOutputLinks(const CAudioProcessBase* process, CAudioLink** links, int32_t& count)
{
    if (process->hasOwnOutput) {
        for (int32_t i = 0; i < process->outLinkCount; ++i)
            if (process->outLinkLinks[i] != nullptr) {
                if (links != nullptr)
                    links[count] = process->outLinkLinks[i];
                ++count;
            }
        return;
    }
    for (const CAudioProcessBase* sub : process->subProcesses)
        collectOutputLinks(sub, links, count);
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

CAudioProcessMB::CAudioProcessMB() noexcept
{
    hasOwnOutput = 0;
    runList.add(nullptr);
}

CAudioProcessMB::~CAudioProcessMB()
{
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
    return nullptr;
}

int32_t CAudioProcessMB::bandCountFor(const CAudioParamStorage* count, const CAudioParamStorage* freqs, uint32_t group,
                                      double sampleRate, bool eachBandFiltered) noexcept
{
    double c = 1.0;
    CAudioBypassState::readValue(count, group, 0, c);
    // Halves away from zero; a count that is no number asks for one band.
    const double wanted = c == c ? std::round(c) : 1.0;

    // The frequencies: the group's elements, or the defaults when the group has none.
    const double* values = nullptr;
    int32_t n = 0;
    int32_t stride = 1;
    if (freqs != nullptr && freqs->isFormatValid()) {
        const int32_t g = freqs->isSingleGroup() ? 0 : int32_t(group & 0x7FFFFFFF);
        stride = freqs->getElementSize() > 0 ? freqs->getElementSize() : 1;
        if (g < freqs->getGroupCount() && freqs->getElementCount(g) > 0) {
            values = freqs->getValues(g);
            n = freqs->getElementCount(g);
        } else {
            values = freqs->getElementDefaults().data();
            n = freqs->getElementDefaults().getCount() / stride;
        }
    }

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

bool CAudioProcessMB::isPassThrough(uint32_t p) const noexcept
{
    for (int32_t port : passThroughPorts)
        if (uint32_t(port) == p)
            return true;
    return false;
}

void CAudioProcessMB::makeBandProcess(CAudioProcessDefBase* processDef, const CString& processName, uint32_t bandIndex,
                                      CAudioProcessBase** slot)
{
    if (CError* e = CAudioProcessDefBase::createProcess(processDef, slot, processName, context, groupIndex, bandIndex,
                                                        blockPool, true, true)) {
        printErrors(e);
        releaseError(e);
    }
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
        makeBandProcess(lpDef, lpName, b, &lp);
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
    makeBandProcess(lpDef, lpName, b, &lp);
    CAudioProcessBase*& hp = slotAt(band.hpProcesses, p);
    makeBandProcess(hpDef, hpName, b, &hp);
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
        makeBandProcess(preDef, preName, b, &pre);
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
    makeBandProcess(def, modName, band->index, &band->modProcess);
    updateBandPorts(*band, portPresent, last);
    if (band->modProcess != nullptr)
        addSubProcess(band->modProcess);
}

void CAudioProcessMB::setBandCount(int32_t count)
{
    const int32_t had = bands.getCount();
    if (count == had)
        return;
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
    const auto addProcesses = [this](const CMultibandBand* band) {
        for (const CArray<CAudioProcessBase*>* processes : {&band->lpProcesses, &band->preProcesses, &band->hpProcesses})
            for (CAudioProcessBase* p : *processes)
                if (p != nullptr)
                    runList.add(p);
        if (band->modProcess != nullptr)
            runList.add(band->modProcess);
    };
    for (const CMultibandBand* band : fadingBands)
        addProcesses(band);
    for (const CMultibandBand* band : bands)
        addProcesses(band);
    runList.add(nullptr);
}

void CAudioProcessMB::update()
{
    const bool transitionOver = isTransitionRunning() && transitionFrames >= settleFrames() + crossfadeFrameCount();
    if (inputChanged == 0 && freqChangeMask == 0 && countChangeMask == 0 && !transitionOver && isChangePending == 0)
        return;
    const int32_t count = bandCountFor(countValues, freqValues, groupIndex, inputRate, hpDef == nullptr);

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
    if (count != bands.getCount()) {
        if (bands.isEmpty() || inputChanged != 0) {
            // Nothing is heard yet (or the input itself changed): the layout is made at once.
            setBandCount(count);
        } else if (!isTransitionRunning()) {
            startTransition(count);
        } else if (transitionFrames < settleFrames()) {
            // The new layout is not heard yet: it is made again for the newest count and
            // settles from the start.
            removeBandsOf(bands);
            while (bands.getCount() < count)
                addBand(bands.getCount() == count - 1);
            transitionFrames = 0;
        } else {
            isChangePending = 1;
        }
    }
    rebuildRunList();
}

int32_t CAudioProcessMB::settleFrames() const noexcept
{
    return int32_t(std::lround(kSettleSeconds * inputRate));
}

int32_t CAudioProcessMB::crossfadeFrameCount() const noexcept
{
    return std::max(int32_t(std::lround(kCrossfadeSeconds * inputRate)), 1);
}

void CAudioProcessMB::startTransition(int32_t count)
{
    fadingBands = std::move(bands);
    for (const CMultibandBand* band : fadingBands) {
        for (const CArray<CAudioProcessBase*>* processes : {&band->lpProcesses, &band->preProcesses, &band->hpProcesses})
            for (CAudioProcessBase* p : *processes)
                holdParams(p);
        holdParams(band->modProcess);
    }
    while (bands.getCount() < count)
        addBand(bands.getCount() == count - 1);
    transitionFrames = 0;
}

void CAudioProcessMB::finishTransition()
{
    wiringSet = &fadingBands;
    removeBandsOf(fadingBands);
    wiringSet = &bands;
    transitionFrames = 0;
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
    acquireInputs();
    releaseInputs();
    if (isTransitionRunning()) {
        processTransition();
        return;
    }
    // Bands that have not run yet (all sequences empty) build their sequences as they take
    // their inputs, so the first block runs in step too and the census at activation counts
    // the blocks the bands hold together.
    if (runInStep != 0 && sharedStepCount() >= 0) {
        processInStep(bands);
        return;
    }
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->process();
}

void CAudioProcessMB::processTransition()
{
    // The new layout takes over on the blocks it sees, which a skipped graph would not give it.
    noteUnrestedIn(context);
    // Each layout runs as it runs alone (in step where it can), and its bands' outputs are
    // scaled once all of them are made; a band's output is read by nothing inside the split. The
    // new layout thus holds from its first block the work blocks it holds after the crossfade:
    // run band by band until then, its first block in step afterwards would take them from the
    // system, long after the change.
    // The new layout's share of each frame of this block, made once for every band of both
    // layouts: none while it settles, then the crossfade.
    const int32_t n = int32_t(frameCount);
    double* share = nullptr;
    if (n > 0) {
        share = blockPool->allocRun(n * int32_t(sizeof(double)));
        fillFadeShare(share, transitionFrames, n, settleFrames(), crossfadeFrameCount());
    }
    for (int32_t set = 0; set < 2; ++set) {
        const bool fadingOut = set == 0;
        const CPtrArray<CMultibandBand>& layout = fadingOut ? fadingBands : bands;
        if (runInStep != 0 && sharedStepCount(layout) >= 0) {
            processInStep(layout);
        } else {
            for (const CMultibandBand* band : layout) {
                for (const CArray<CAudioProcessBase*>* processes : {&band->lpProcesses, &band->preProcesses, &band->hpProcesses})
                    for (CAudioProcessBase* p : *processes)
                        if (p != nullptr)
                            p->process();
                if (band->modProcess != nullptr)
                    band->modProcess->process();
            }
        }
        // A layout that keeps its whole share over the block (the old one while the new one
        // settles) is left as it is.
        const bool whole = share != nullptr && (fadingOut ? share[n - 1] == 0.0 : share[0] == 1.0);
        if (share != nullptr && !whole)
            for (const CMultibandBand* band : layout)
                if (band->modProcess != nullptr)
                    fadeBandOutput(*band, fadingOut, share);
    }
    if (share != nullptr)
        releaseSharedBlock(share);
    transitionFrames += int32_t(frameCount);
    // The next block's update step removes the old layout.
    if (transitionFrames >= settleFrames() + crossfadeFrameCount())
        paramsChanged = 1;
}

void CAudioProcessMB::fadeBandOutput(const CMultibandBand& band, bool fadingOut, const double* share)
{
    int32_t linkCount = 0;
    collectOutputLinks(band.modProcess, nullptr, linkCount);
    CFadeLinks links(*blockPool, linkCount);
    linkCount = 0;
    collectOutputLinks(band.modProcess, links.data(), linkCount);
    fadeLinkBlocks(links.data(), linkCount, int32_t(frameCount), *blockPool, share, fadingOut);
}

int32_t CAudioProcessMB::sharedStepCount(const CPtrArray<CMultibandBand>& set) noexcept
{
    // A single band has nothing to share a call with.
    if (set.getCount() < 2)
        return -1;
    const CAudioProcess* first = nullptr;
    for (const CMultibandBand* band : set) {
        // Exactly the plain container, whose process() is its inputs and then its sequence.
        if (band->modProcess == nullptr || typeid(*band->modProcess) != typeid(CAudioProcess))
            return -1;
        const auto* mod = static_cast<const CAudioProcess*>(band->modProcess);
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
    return first->runSequence.getCount();
}

bool CAudioProcessMB::splitFiltersBankable(const CPtrArray<CMultibandBand>& set) const noexcept
{
    if (hpDef != nullptr || preDef != nullptr)
        return false;
    for (const CMultibandBand* band : set)
        for (const CAudioProcessBase* p : band->lpProcesses)
            if (p != nullptr && typeid(*p) != typeid(CModFilterIIR))
                return false;
    return true;
}

void CAudioProcessMB::processInStep(const CPtrArray<CMultibandBand>& set)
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
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->reset();
}

void CAudioProcessMB::unlinkAll()
{
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

} // namespace zel
