// The count changes of a band split (see CAudioProcessMB.h): the layouts asked of the main
// thread and linked in a few bands a block, the holds of the settings of a layout that plays on
// while another replaces it, and the transition from the one to the other.
#include "Audio/CAudioProcessMB.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMBBands.h"
#include "Audio/CLinkFade.h"
#include "Audio/Processes/CFIRWorkshop.h"

namespace zel {

using multiband::entryAt;
using multiband::forEachProcessOf;
using multiband::isSplitParam;

namespace {

// A process of a layout that plays on while another replaces it, and everything inside it, keeps
// the split's settings: the new layout brings them in as it crosses over. (Once anything has been
// heard it keeps every setting, through its band's hold.)
void holdSplitParams(CAudioProcessBase* process, const CString& splitPrefix)
{
    if (process == nullptr)
        return;
    process->holdsParams = 1;
    for (CAudioParamListenerNode* node : process->paramListeners)
        node->isHeld = isSplitParam(node, splitPrefix) ? 1 : 0;
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            holdSplitParams(child->process, splitPrefix);
}

// The opposite of holdSplitParams and of a band's hold: the process takes changes again, and at
// its next update reads what it dropped or left unread while it held: every setting after its
// band's hold (`readAll`), else the split's settings it held and what was left marked. What it
// read meanwhile is not read again: a smoothly changed setting (Mode) would start a crossfade to
// the sound it makes already, and a point of it a block later would wait for that to end.
void releaseParams(CAudioProcessBase* process, bool readAll)
{
    if (process == nullptr)
        return;
    if (process->keepsLayoutSettings != 0) {
        // Back to the parameters' own values.
        process->keepsLayoutSettings = 0;
        process->levelWaits = 0;
        for (CAudioParamListenerNode* node : process->paramListeners)
            if (node->slot != nullptr && node->param != nullptr)
                *node->slot = &node->param->getAudioValues();
    }
    if (readAll || process->holdsParams != 1) {
        process->updateRequested = 1;
    } else {
        for (CAudioParamListenerNode* node : process->paramListeners)
            if (node->isHeld != 0)
                *node->groupMask = ~0u;
    }
    process->holdsParams = 0;
    process->paramsChanged = 1;
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            releaseParams(child->process, readAll);
}

// Whether each of the split's settings that the process and everything inside it reads has a
// kept copy (keptOf).
template <class F>
bool hasKeptCopies(CAudioProcessBase* process, const CString& splitPrefix, const F& keptOf)
{
    if (process == nullptr)
        return true;
    for (CAudioParamListenerNode* node : process->paramListeners)
        if (isSplitParam(node, splitPrefix) && node->slot != nullptr && keptOf(node->param) == nullptr)
            return false;
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            if (!hasKeptCopies(child->process, splitPrefix, keptOf))
                return false;
    return true;
}

// The process, and everything inside it, holds the split's settings and reads them from their
// kept copies (CAudioProcessMB::keepOwnSettings). One that held every setting and dropped what
// changed meanwhile reads every other setting again.
template <class F>
void keepSplitParams(CAudioProcessBase* process, const CString& splitPrefix, const F& keptOf, bool readAgain)
{
    if (process == nullptr)
        return;
    process->holdsParams = 1;
    process->keepsLayoutSettings = 1;
    if (readAgain) {
        process->updateRequested = 1;
        process->paramsChanged = 1;
    }
    for (CAudioParamListenerNode* node : process->paramListeners) {
        const bool split = isSplitParam(node, splitPrefix);
        node->isHeld = split ? 1 : 0;
        if (split && node->slot != nullptr)
            *node->slot = keptOf(node->param);
    }
    if (auto* container = dynamic_cast<CAudioProcess*>(process))
        for (CAudioProcessChild* child : container->childList)
            keepSplitParams(child->process, splitPrefix, keptOf, readAgain);
}

// Where port p of the multiband process feeds a band made without a high-pass cascade: its
// filter of that port, or (a pass-through port, a single band) the band's own process.
CAudioProcessBase* feedOf(const CMultibandBand& band, uint32_t p, uint32_t& targetPort)
{
    if (CAudioProcessBase* lp = entryAt(band.lpProcesses, p)) {
        targetPort = 0;
        return lp;
    }
    targetPort = p;
    return band.modProcess;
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

// Pointers of a layout (its bands' hold bytes, band processes, output links), sorted once and
// then searched.
template <size_t N>
struct CSortedSet {
    const void* items[N];
    int32_t count = 0;
    bool add(const void* p) noexcept
    {
        if (count >= int32_t(N))
            return false;
        items[count++] = p;
        return true;
    }
    void sort() noexcept { std::sort(items, items + count); }
    bool has(const void* p) const noexcept { return std::binary_search(items, items + count, p); }
};

// The processes of a band that write its output forget the links they wrote: those are gone from
// the destinations, and the main thread that deletes the band finds nothing of the graph to
// unlink.
void forgetOutputLinks(CAudioProcessBase* process)
{
    process->outLinks.clear();
    process->outLinkCount = 0;
    process->lastOutLink = -1;
    if (process->hasOwnOutput) {
        for (CAudioLink*& link : process->outLinkLinks)
            link = nullptr;
        return;
    }
    for (CAudioProcessBase* sub : process->subProcesses)
        forgetOutputLinks(sub);
}

} // namespace

bool CAudioProcessMB::growLayout(int32_t count, bool whole)
{
    // The split's first update always finds a new input; a later one is a change of it.
    bool newInput = inputChanged != 0;
    if (isGrowing == 0) {
        const auto* env = context != nullptr ? static_cast<const CAudioEnv*>(context[0]) : nullptr;
        if (whole || !bands.isEmpty() || count <= bandsJoiningPerBlock() || env == nullptr ||
            env->isSectionUnheard == 0 || !makesLayoutsElsewhere())
            return false;
        countGrowing(true);
        newInput = false;
    }
    if (bands.isEmpty()) {
        CPtrArray<CMultibandBand> made;
        if (takeReadyLayout(count, made)) {
            bands = std::move(made);
            layoutReplaced();
            joiningCount = bands.getCount();
            joinBands(whole || newInput ? joiningCount : bandsJoiningPerBlock());
        } else if (whole || newInput || isMainThreadWaitOver()) {
            // Heard from the next block on, a new input, or an offline render whose main thread
            // does not answer: made here, at once.
            withdrawLayoutRequest();
            countGrowing(false);
            setBandCount(count);
            return true;
        } else {
            if (askedCount != count)
                askForLayout(count);
            return true;
        }
    } else if (whole) {
        joinBands(joiningCount);
    }
    if (joiningCount == 0)
        countGrowing(false);
    // Another count meanwhile: replaced as any layout heard.
    return bands.getCount() == count;
}

void CAudioProcessMB::countGrowing(bool on) noexcept
{
    if ((isGrowing != 0) == on)
        return;
    isGrowing = on ? 1 : 0;
    if (context != nullptr && context[0] != nullptr)
        static_cast<CAudioEnv*>(context[0])->growingLayouts += on ? 1 : -1;
}

int32_t CAudioProcessMB::bandsJoiningPerBlock() const noexcept
{
    return std::clamp(int32_t(frameCount) / kFramesPerJoiningBand, 1, kMaxBandsJoiningPerBlock);
}

int32_t CAudioProcessMB::bandsJoiningNow() const noexcept
{
    return std::min(bandsJoiningPerBlock(), std::max((joiningCount + 1) / 2, 1));
}

bool CAudioProcessMB::makesLayoutsElsewhere() const noexcept
{
    // Inside the plug-in core's blocks, where filter designs are left to the main thread too.
    return layoutRequest != nullptr && hpDef == nullptr && preDef == nullptr && CFIRWorkshop::isDeferring() &&
           portPresent.getCount() <= CMultibandLayoutRequest::kMaxPorts;
}

void CAudioProcessMB::changeCountElsewhere(int32_t count)
{
    // A change during the crossfade waits for its end: cut short, the old bands would jump.
    // (Past the settle, a new layout waiting for its count's settings has not begun it.)
    if (isTransitionRunning() && transitionFrames >= settleFrames() && !isWaitingForSettings()) {
        isChangePending = 1;
        return;
    }
    CPtrArray<CMultibandBand> made;
    // A layout whose count the frequencies do not describe yet waits for them: its bands would
    // tune to the frequencies of another count until they come. The main thread that makes the
    // layout also computes them, so this is a block at most where it turns.
    const bool freqsAgree = !freqsFollowCount() || countOfFrequencies() == count;
    if (!freqsAgree || !isTakeDue() || !takeReadyLayout(count, made)) {
        if (askedCount != count) {
            askForLayout(count);
        } else if (isMainThreadWaitOver()) {
            // Not made by the frame at which an offline render takes it: made here, as outside
            // the plug-in core's blocks. The layout asked of the main thread is not wanted any more.
            withdrawLayoutRequest();
            if (isLayoutHeld != 0) {
                releaseHeldBands();
                isLayoutHeld = 0;
            }
            if (!isTransitionRunning()) {
                startTransition(count);
            } else {
                isUnheardHeld = 0;
                retireBands(bands);
                layoutReplaced();
                while (bands.getCount() < count)
                    addBand(bands.getCount() == count - 1);
                transitionFrames = 0;
            }
            return;
        }
        // Until it comes the playing layout plays on as it was: the changes made with the count
        // (or after it) come with the new layout, which reads them when it is made.
        if (!isTransitionRunning() && isLayoutHeld == 0) {
            holdLayoutParams(bands);
            isLayoutHeld = hasRun != 0 ? 2 : 1;
        } else if (isTransitionRunning()) {
            holdUnheardBands();
        }
        return;
    }
    if (isTransitionRunning()) {
        // The new layout is not heard yet: the one made for the newest count takes its place
        // and settles from the start.
        isUnheardHeld = 0;
        retireBands(bands);
        layoutReplaced();
        bands = std::move(made);
        joiningCount = bands.getCount();
        joinBands(joinsWhole() ? joiningCount : bandsJoiningNow());
        transitionFrames = 0;
        return;
    }
    fadingBands = std::move(bands);
    layoutFades();
    // Held while the layout was made, as it is held now, unless something was heard since.
    if (isLayoutHeld != (hasRun != 0 ? 2 : 1))
        holdLayoutParams(fadingBands);
    isLayoutHeld = 0;
    bands = std::move(made);
    joiningCount = bands.getCount();
    joinBands(joinsWhole() ? joiningCount : bandsJoiningNow());
    transitionFrames = 0;
}

int32_t CAudioProcessMB::longestHostBlock() const noexcept
{
    // Before any host block (the plug-in core's own runs): as long a block as hosts send offline.
    constexpr int32_t kUnsaidLongestBlock = 8192;
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    return env->hostLongestBlock > 0 ? env->hostLongestBlock : kUnsaidLongestBlock;
}

int64_t CAudioProcessMB::takeFrame() const noexcept
{
    // The block of the point makes the frequencies as it ends, the next one the layout.
    return askedAtFrame + 2 * int64_t(longestHostBlock());
}

bool CAudioProcessMB::isTakeDue() const noexcept
{
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    return !env->offline.load(std::memory_order_relaxed) || env->streamFrame >= takeFrame();
}

bool CAudioProcessMB::joinsWhole() const noexcept
{
    // Offline, where a block has no deadline, so that when the new layout settles and crosses
    // over depends on no block's length.
    return static_cast<const CAudioEnv*>(context[0])->offline.load(std::memory_order_relaxed);
}

bool CAudioProcessMB::isMainThreadWaitOver() const noexcept
{
    // In real time the audio thread never allocates: the old layout plays on until the main
    // thread turns.
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    return env->offline.load(std::memory_order_relaxed) && env->streamFrame >= takeFrame();
}

void CAudioProcessMB::askForLayout(int32_t count)
{
    CMultibandLayoutRequest& r = *layoutRequest;
    askedCount = count;
    // The frequencies of a higher count come a block after the point that wrote it (see
    // countAsked): the layout is asked at the frame of that point, where the host's cut moves
    // it by nothing.
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    askedAtFrame = env->streamFrame - countWrittenAt <= longestHostBlock() ? countWrittenAt : env->streamFrame;
    r.askedCount.store(count, std::memory_order_release);
    // Asked already or being made: the newest count is read when it is made, or the layout
    // made is found stale when it comes back.
    int32_t seen = r.state.load(std::memory_order_acquire);
    if (seen != CMultibandLayoutRequest::kIdle && seen != CMultibandLayoutRequest::kWithdrawn)
        return;
    r.portCount = std::min(portPresent.getCount(), CMultibandLayoutRequest::kMaxPorts);
    for (int32_t p = 0; p < r.portCount; ++p)
        r.portPresent[p] = portPresent[p];
    r.inputRate = inputRate;
    r.channelCount = mainPort != nullptr ? mainPort->channelCount : 0;
    r.playingCount = bands.getCount();
    // A withdrawn request is still in the main thread's queue: asked again, it runs as asked.
    if (seen == CMultibandLayoutRequest::kWithdrawn &&
        r.state.compare_exchange_strong(seen, CMultibandLayoutRequest::kAsked, std::memory_order_acq_rel))
        return;
    r.state.store(CMultibandLayoutRequest::kAsked, std::memory_order_release);
    static_cast<CAudioEnv*>(context[0])->postJob(&r);
}

void CAudioProcessMB::withdrawLayoutRequest()
{
    if (askedCount == 0 || layoutRequest == nullptr)
        return;
    int32_t seen = CMultibandLayoutRequest::kAsked;
    if (layoutRequest->state.compare_exchange_strong(seen, CMultibandLayoutRequest::kWithdrawn,
                                                     std::memory_order_acq_rel)) {
        askedCount = 0;
        return;
    }
    // Made already: back, to be destroyed. Being made: found stale when it comes back.
    CPtrArray<CMultibandBand> unwanted;
    takeReadyLayout(-1, unwanted);
}

bool CAudioProcessMB::takeReadyLayout(int32_t count, CPtrArray<CMultibandBand>& out)
{
    if (askedCount == 0 || layoutRequest == nullptr ||
        layoutRequest->state.load(std::memory_order_acquire) != CMultibandLayoutRequest::kReady)
        return false;
    CMultibandLayoutRequest& r = *layoutRequest;
    CPtrArray<CMultibandBand> made(std::move(r.built));
    const int32_t madeFor = r.builtCount;
    r.state.store(CMultibandLayoutRequest::kIdle, std::memory_order_release);
    askedCount = 0;
    if (madeFor == count) {
        out = std::move(made);
        return true;
    }
    // Made for a count asked before the last: back, to be destroyed.
    auto* env = static_cast<CAudioEnv*>(context[0]);
    while (!made.isEmpty())
        env->postJob(made.detachAt(made.getCount() - 1));
    return false;
}

void CAudioProcessMB::linkBand(CMultibandBand& band, bool attach)
{
    for (int32_t p = 0; p < band.portFlags.getCount(); ++p) {
        if (band.portFlags[p] == 0)
            continue;
        uint32_t targetPort = 0;
        CAudioProcessBase* target = feedOf(band, uint32_t(p), targetPort);
        if (target == nullptr)
            continue;
        if (attach)
            connectInput(uint32_t(p), target, targetPort);
        else
            disconnectInput(uint32_t(p), target, targetPort);
    }
    if (band.modProcess == nullptr)
        return;
    if (attach)
        addSubProcess(band.modProcess);
    else
        removeSubProcess(band.modProcess);
}

void CAudioProcessMB::joinBands(int32_t count)
{
    for (; count > 0 && joiningCount > 0; --count, --joiningCount)
        linkBand(*bands[bands.getCount() - joiningCount], true);
}

void CAudioProcessMB::retireBands(CPtrArray<CMultibandBand>& set)
{
    auto* env = static_cast<CAudioEnv*>(context[0]);
    if (!cutBandsOut(set)) {
        // Every band's process would leave: the split's ports are linked to its destinations
        // again as the last one goes, band by band.
        while (!set.isEmpty()) {
            CMultibandBand* band = set.detachAt(set.getCount() - 1);
            linkBand(*band, false);
            env->postJob(band);
        }
        return;
    }
    while (!set.isEmpty())
        env->postJob(set.detachAt(set.getCount() - 1));
}

bool CAudioProcessMB::cutBandsOut(const CPtrArray<CMultibandBand>& set)
{
    // Each list of the graph is filtered once for the whole layout rather than searched and
    // rebuilt once a band, which for a large layout cost about as much as a block's run of it,
    // in the block that ends a crossover. What stays inside a band (its filters' input links,
    // the links among its processes) is left to the main thread that deletes it. A layout of
    // more bands or links than these goes band by band.
    CSortedSet<64> holds; // the bands' hold bytes, which every process of a band points to
    CSortedSet<64> mods;
    CSortedSet<512> links;
    for (const CMultibandBand* band : set) {
        if (!holds.add(&band->hold))
            return false;
        if (band->modProcess == nullptr)
            continue;
        int32_t count = 0;
        collectOutputLinks(band->modProcess, nullptr, count);
        CAudioLink* found[CAudioProcessBase::kMaxOutLinks * 4];
        if (count > int32_t(std::size(found)) || !mods.add(band->modProcess))
            return false;
        count = 0;
        collectOutputLinks(band->modProcess, found, count);
        for (int32_t i = 0; i < count; ++i)
            if (!links.add(found[i]))
                return false;
    }
    holds.sort();
    mods.sort();
    links.sort();
    int32_t staying = 0;
    for (CAudioProcessBase* sub : subProcesses)
        staying += mods.has(sub) ? 0 : 1;
    if (staying == 0)
        return false;
    // The split's ports stop feeding the layout's filters (or, unfiltered, its band processes).
    bool forwardsCut = false;
    for (CAudioPort* port : ports) {
        int32_t kept = 0;
        for (int32_t i = 0; i < port->forwards.getCount(); ++i) {
            const CAudioForward& f = port->forwards[i];
            if (f.target == nullptr || !holds.has(f.target->bandHold))
                port->forwards[kept++] = f;
        }
        if (kept != port->forwards.getCount()) {
            port->forwards.setCount(kept);
            forwardsCut = true;
            if (port->id != 0 && port->links.isEmpty() && port->forwards.isEmpty())
                ++pendingChanges;
        }
    }
    if (forwardsCut)
        rebuildForwardList();
    // The destinations lose the layout's links.
    for (int32_t i = 0; i < outLinkCount; ++i) {
        CAudioProcessBase* target = outLinks[i].target;
        if (target == nullptr)
            continue;
        CAudioPort* port = target->getPort(outLinks[i].targetPort);
        bool cut = false;
        for (int32_t k = port->links.getCount() - 1; k >= 0; --k) {
            if (links.has(port->links[k])) {
                port->removeLinkAt(k);
                cut = true;
            }
        }
        if (cut) {
            ++target->pendingChanges;
            target->rebuildLinkList();
        }
    }
    for (const CMultibandBand* band : set)
        if (band->modProcess != nullptr)
            forgetOutputLinks(band->modProcess);
    int32_t kept = 0;
    for (int32_t i = 0; i < subProcesses.getCount(); ++i)
        if (!mods.has(subProcesses[i]))
            subProcesses[kept++] = subProcesses[i];
    subProcesses.setCount(kept);
    return true;
}

void CAudioProcessMB::countHold(bool on) noexcept
{
    if (context == nullptr || context[0] == nullptr || (isHoldCounted != 0) == on)
        return;
    isHoldCounted = on ? 1 : 0;
    static_cast<CAudioEnv*>(context[0])->bandLayoutsHeld += on ? 1 : -1;
}

void CAudioProcessMB::holdLayoutParams(const CPtrArray<CMultibandBand>& set)
{
    // Once something has been heard, or where the split's settings are not told apart, every
    // setting is held: by the bands, whose processes read their hold, rather than process by
    // process (the block that holds a layout plays both, and a layout of many bands has
    // hundreds of processes, cold in memory). Such a layout reads every setting again when it
    // is let go (releaseBands) or is taken out, so its processes drop what is marked on them
    // meanwhile rather than keep it for later.
    if (hasRun != 0 || splitPrefix.isEmpty()) {
        if (hasRun != 0)
            countHold(true);
        if (hasRun != 0 && keepOwnSettings(set))
            return;
        for (CMultibandBand* band : set)
            band->hold = 3;
        return;
    }
    for (const CMultibandBand* band : set)
        forEachProcessOf(*band, [&](CAudioProcessBase* p) { holdSplitParams(p, splitPrefix); });
}

bool CAudioProcessMB::keepOwnSettings(const CPtrArray<CMultibandBand>& set)
{
    const int32_t copy = &set == &fadingBands ? 1 - bandsCopy : bandsCopy;
    if (areSettingsKept[copy] == 0 || splitPrefix.isEmpty())
        return false;
    const auto keptOf = [this, copy](const CAudioParam* param) { return keptValuesOf(param, copy); };
    for (const CMultibandBand* band : set) {
        bool found = true;
        forEachProcessOf(*band, [&](CAudioProcessBase* p) { found = found && hasKeptCopies(p, splitPrefix, keptOf); });
        if (!found)
            return false;
    }
    for (CMultibandBand* band : set) {
        const bool readAgain = band->hold == 3;
        band->hold = 0;
        forEachProcessOf(*band, [&](CAudioProcessBase* p) { keepSplitParams(p, splitPrefix, keptOf, readAgain); });
    }
    return true;
}

void CAudioProcessMB::keepPlayingSettings() noexcept
{
    areSettingsKept[bandsCopy] = 0;
    for (CKeptSetting* kept : keptSettings)
        if (!kept->values[bandsCopy].copyFloatValues(kept->param->getAudioValues()))
            return;
    areSettingsKept[bandsCopy] = 1;
}

const CAudioParamStorage* CAudioProcessMB::keptValuesOf(const CAudioParam* param, int32_t copy) const noexcept
{
    for (const CKeptSetting* kept : keptSettings)
        if (kept->param == param)
            return &kept->values[copy];
    return nullptr;
}

void CAudioProcessMB::releaseHeldBands()
{
    countHold(false);
    releaseBands(bands);
}

void CAudioProcessMB::releaseBands(const CPtrArray<CMultibandBand>& set)
{
    for (CMultibandBand* band : set) {
        const bool readAll = band->hold != 0;
        band->hold = 0;
        forEachProcessOf(*band, [readAll](CAudioProcessBase* p) { releaseParams(p, readAll); });
    }
}

void CAudioProcessMB::holdUnheardBands()
{
    if (isUnheardHeld != 0)
        return;
    isUnheardHeld = 1;
    for (CMultibandBand* band : bands)
        band->hold = 2;
}

void CAudioProcessMB::releaseUnheardBands()
{
    if (isUnheardHeld == 0)
        return;
    isUnheardHeld = 0;
    // Its processes kept what changed meanwhile, unread, and read it at their next update.
    for (CMultibandBand* band : bands)
        band->hold = 0;
}

int32_t CAudioProcessMB::settleFrames() const noexcept
{
    return int32_t(std::lround(kSettleSeconds * inputRate));
}

int32_t CAudioProcessMB::crossfadeFrameCount() const noexcept
{
    return std::max(int32_t(std::lround(kCrossfadeSeconds * inputRate)), 1);
}

int32_t CAudioProcessMB::crossfadeFrom(int32_t blockFrames) noexcept
{
    // The crossfade starts with the first block after the settle, not inside a block: the
    // processes behind the split that waited for it start their own fades with a block too.
    // Nor while the settings are another count's than the new layout's: it would cross over
    // with them.
    if (transitionFrames < settleFrames())
        crossfadeStart = -1;
    else if (crossfadeStart < 0 && isNewLayoutFitted != 0)
        crossfadeStart = transitionFrames;
    return crossfadeStart >= 0 ? crossfadeStart : transitionFrames + blockFrames;
}

bool CAudioProcessMB::isCrossfadeOver() const noexcept
{
    return crossfadeStart >= 0 && transitionFrames >= crossfadeStart + crossfadeFrameCount();
}

bool CAudioProcessMB::isWaitingForSettings() const noexcept
{
    return isTransitionRunning() && crossfadeStart < 0 && !settingsFitLayout(bands.getCount());
}

void CAudioProcessMB::holdAgainstOtherSettings(int32_t count)
{
    if (bands.isEmpty()) {
        isNewLayoutFitted = 1;
        return;
    }
    const bool fits = settingsFitLayout(bands.getCount());
    isNewLayoutFitted = fits ? 1 : 0;
    if (isTransitionRunning()) {
        if (!fits)
            holdUnheardBands();
        else if (count == bands.getCount() && askedCount == 0 && transitionFrames < settleFrames())
            releaseUnheardBands();
        return;
    }
    // The count came back to the layout's before its settings did, or the main thread made
    // another count's settings from a point this layout never saw: it keeps its own.
    if (!fits && isLayoutHeld == 0) {
        holdLayoutParams(bands);
        isLayoutHeld = hasRun != 0 ? 2 : 1;
    }
}

void CAudioProcessMB::startTransition(int32_t count)
{
    fadingBands = std::move(bands);
    layoutFades();
    holdLayoutParams(fadingBands);
    while (bands.getCount() < count)
        addBand(bands.getCount() == count - 1);
    transitionFrames = 0;
}

void CAudioProcessMB::finishTransition()
{
    countHold(false);
    if (settingsFitLayout(bands.getCount())) {
        releaseUnheardBands();
    } else {
        // Alone now, it keeps what it plays as a layout held for a count change does.
        isUnheardHeld = 0;
        holdLayoutParams(bands);
        isLayoutHeld = hasRun != 0 ? 2 : 1;
    }
    if (makesLayoutsElsewhere()) {
        retireBands(fadingBands);
    } else {
        wiringSet = &fadingBands;
        removeBandsOf(fadingBands);
        wiringSet = &bands;
    }
    transitionFrames = 0;
}

void CAudioProcessMB::processTransition()
{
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
        fillFadeShare(share, transitionFrames, n, crossfadeFrom(n), crossfadeFrameCount());
    }
    for (int32_t set = 0; set < 2; ++set) {
        const bool fadingOut = set == 0;
        const std::span<CMultibandBand* const> layout =
            fadingOut ? std::span<CMultibandBand* const>(fadingBands.begin(), fadingBands.end()) : linkedBands();
        if (runInStep != 0 && sharedStepCount(layout, true) >= 0) {
            processInStep(layout);
        } else {
            for (const CMultibandBand* band : layout)
                forEachProcessOf(*band, [](CAudioProcessBase* p) { p->process(); });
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
    // The new layout is heard from this block on: what waited behind the old one follows it now,
    // from the same frame (those processes run after the split, in this block).
    if (crossfadeStart >= 0)
        countHold(false);
    transitionFrames += int32_t(frameCount);
    // The crossfade starts with a block (see crossfadeFrom): one begins where the settle ends,
    // whatever the host's cut, so that the crossfade starts a fixed time after the new layout;
    // and one where it ends, so that the old layout goes at a fixed frame too.
    if (auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr) {
        const int32_t unsettled = settleFrames() - transitionFrames;
        if (unsettled > 0)
            env->cutSubBlockAfterRun(unsettled, frameCount);
        else if (crossfadeStart >= 0)
            env->cutSubBlockAfterRun(crossfadeStart + crossfadeFrameCount() - transitionFrames, frameCount);
    }
    // The next block's update step links more of the new layout in, or removes the old one.
    if (joiningCount > 0 || isCrossfadeOver())
        paramsChanged = 1;
    // The new layout takes over on the blocks it sees, which a skipped graph would not give it:
    // until its crossfade is over, as the frames it has run tell, whatever the host's cut.
    if (joiningCount > 0 || isChangePending != 0 || !isCrossfadeOver())
        noteUnrestedIn(context);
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

} // namespace zel
