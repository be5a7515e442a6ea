// The crossover of a container's oversampled section (see CAudioProcess.h): made on the audio
// thread inside the update step, from pool memory, like every other structural change of the
// container. The new section's processes are those the main thread made while it made the
// change's memory (premakeSection), or else made as the container's rebuild makes any child's,
// with the route bookkeeping of the section counted anew; the old ones keep every link they
// have, so that both feed the section's destinations, which add them up. The new ones start one
// a block while the new section settles unheard; until one has run, what it feeds takes the old
// section's latency rather than the none it carries. Once the crossover is over the old ones are
// unlinked from what stays and handed to the main thread to be deleted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <typeinfo>
#include <utility>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CLinkFade.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CError.h"

namespace zel {

namespace {

bool isResamplerDef(const CAudioProcessDefBase* def, bool upsampling)
{
    return def != nullptr && def->tag == "audio:modResampler" && def->getAttrBool("is-upsampler") == upsampling;
}

bool isUniformerDef(const CAudioProcessDefBase* def)
{
    return def != nullptr && def->tag == "audio:modLatencyUniformer";
}

// Holds (or releases) one process's own settings: held, its listeners leave changes unread;
// released, it reads every setting again at its next update, since those that came while it held
// were dropped.
void holdOwnParams(CAudioProcessBase& process, bool hold)
{
    process.holdsParams = hold ? 1 : 0;
    // A level-only process tells for itself which changes wait with the hold (runUpdate): its
    // listeners leave none unread.
    const bool levelOnly = process.def != nullptr && process.def->isLevelOnly != 0;
    for (CAudioParamListenerNode* node : process.paramListeners)
        node->isHeld = hold && !levelOnly ? 1 : 0;
    if (!hold) {
        process.updateRequested = 1;
        process.paramsChanged = 1;
    }
}

// Holds (or releases) the filter switches of a resampler's chain, which follow the linear-phase
// setting: a chain that plays on beside another one, or waits for the memory of a new one,
// keeps the kind of filters it has. Released, a switch reads its settings again at its next
// block.
void holdChainSwitches(CModResampler& resampler, bool hold)
{
    for (int32_t i = 0; i < resampler.getChildCount(); ++i) {
        auto* processSwitch = dynamic_cast<CModProcessSwitch*>(resampler.getChild(i));
        if (processSwitch != nullptr)
            holdOwnParams(*processSwitch, hold);
    }
}

// Holds (or releases) the settings of a section's processes, and of everything inside them, while
// another section replaces it: the old section plays on as it was until it has crossed over, as
// an old band layout does, so that it never plays the new settings at the old factor (a sound
// neither setting makes), and the work a change starts in its processes (new band layouts,
// filter designs, crossfades) is not done for a section on its way out. The resamplers follow
// their own hold (holdSectionChains), and a band split that is changing its layout already
// finishes that change. A band split at rest holds its bands as a layout that plays on beside
// another does, by the byte every process of a band reads (CMultibandBand::hold): only the
// processes outside the bands are visited, not the hundreds inside them. Released, those read
// every setting again; the bands' processes read what changed meanwhile at their next update.
void holdRetiringSettings(CAudioProcessBase* process, bool hold)
{
    // Held already (the section waited for its memory): everything inside is held too. The
    // types are told apart by their exact type, which none of them derives from.
    if (process == nullptr || (hold && process->holdsParams != 0))
        return;
    const std::type_info& type = typeid(*process);
    if (type == typeid(CModResampler))
        return;
    auto* split = type == typeid(CAudioProcessMB) ? static_cast<CAudioProcessMB*>(process) : nullptr;
    const bool splitAtRest = split != nullptr && !split->isTransitionRunning() && split->joiningCount == 0 &&
                             split->askedCount == 0 && split->isGrowing == 0;
    if (hold && split != nullptr && !splitAtRest)
        return;
    if (hold && process->context != nullptr && process->context[0] != nullptr) {
        auto* env = static_cast<CAudioEnv*>(process->context[0]);
        env->changeRun = env->graphRuns;
    }
    holdOwnParams(*process, hold);
    if (split != nullptr) {
        // A split that changed its layout meanwhile (a new input) holds its bands as that
        // change asks: they are left to it.
        if (splitAtRest)
            for (CMultibandBand* band : split->bands)
                band->hold = hold ? 2 : 0;
    } else if (type == typeid(CAudioProcessStack)) {
        for (CStackGroup* group : static_cast<CAudioProcessStack*>(process)->groups)
            for (CStackLevel* level : group->levels)
                for (CStackElement* element : level->elements)
                    holdRetiringSettings(element->process, hold);
    } else if (type == typeid(CAudioProcess)) {
        for (CAudioProcessChild* child : static_cast<CAudioProcess*>(process)->childList)
            holdRetiringSettings(child->process, hold);
    }
}

bool isAmong(const CArray<CAudioProcessBase*>& set, const CAudioProcessBase* p) noexcept
{
    for (const CAudioProcessBase* q : set)
        if (q == p)
            return true;
    return false;
}

// The links by which a process of a section writes to a process outside it: its own, those of the
// processes it hands its output links to, or, for a sequence without children, the links its
// input is handed on by. Without links they are only counted, so that the room for them can be
// made first.
template <class Inside>
void collectLeavingLinks(const CAudioProcessBase* process, const Inside& inside, CAudioLink** links, int32_t& count)
{
    const auto add = [&](CAudioLink* link) {
        if (links != nullptr)
            links[count] = link;
        ++count;
    };
    if (process->hasOwnOutput == 0 && !process->subProcesses.isEmpty()) {
        for (const CAudioProcessBase* sub : process->subProcesses)
            collectLeavingLinks(sub, inside, links, count);
        return;
    }
    if (process->hasOwnOutput == 0) {
        for (const CAudioPort* port : process->ports)
            if (port->id == 0)
                for (const CAudioForward& f : port->forwards)
                    if (!inside(f.target))
                        add(f.link);
        return;
    }
    for (int32_t i = 0; i < process->outLinkCount; ++i)
        if (process->outLinkLinks[i] != nullptr && !inside(process->outLinks[i].target))
            add(process->outLinkLinks[i]);
}

// Whether a linear-phase filter in the process still waits for the design the main thread makes
// for it: until then it passes its input through unfiltered. A filter that has just set its
// design up waits too until its next update has published the latency that came with it.
bool waitsForDesign(const CAudioProcessBase* process) noexcept
{
    if (const auto* sequence = dynamic_cast<const CModProcessSeq*>(process)) {
        for (int32_t i = 0; i < sequence->getChildCount(); ++i)
            if (waitsForDesign(sequence->getChild(i)))
                return true;
    } else if (const auto* processSwitch = dynamic_cast<const CModProcessSwitch*>(process)) {
        for (const CAudioProcessBase* child : processSwitch->children)
            if (waitsForDesign(child))
                return true;
    } else if (const auto* fir = dynamic_cast<const CModFilterFIR*>(process)) {
        if (fir->isFormatDirty != 0)
            return true;
        for (const CAudioModule* module : fir->runList)
            if (module != nullptr && static_cast<const CModFilterFIRModule*>(module)->waitsForDesign())
                return true;
    }
    return false;
}

} // namespace

void CAudioProcess::CRetiredSection::runOffTheAudioThread()
{
    CAudioBlockPool::CHandInScope handIn;
    // Linked only to each other now: each lets go of the others before any is deleted.
    for (CAudioProcessBase* p : processes)
        p->unlinkAll();
    for (CAudioProcessBase* p : processes)
        delete p;
    delete this;
}

int32_t CAudioProcess::sectionSettleFrames() const noexcept
{
    return int32_t(std::lround(kSectionSettleSeconds * inputRate));
}

int32_t CAudioProcess::sectionCrossfadeFrames() const noexcept
{
    return std::max(int32_t(std::lround(kSectionCrossfadeSeconds * inputRate)), 1);
}

void CAudioProcess::findSection()
{
    sectionFirst = -1;
    sectionLast = -1;
    for (int32_t i = 0; i < childList.getCount(); ++i) {
        if (sectionFirst < 0) {
            if (isResamplerDef(childList[i]->def, true))
                sectionFirst = i;
        } else if (isResamplerDef(childList[i]->def, false)) {
            // A latency uniformer right after the section belongs to it: each section then comes
            // out at the uniform latency, and the two meet aligned as they are.
            sectionLast = i;
            while (sectionLast + 1 < childList.getCount()
                   && isUniformerDef(childList[sectionLast + 1]->def))
                ++sectionLast;
            return;
        }
    }
    sectionFirst = -1;
}

bool CAudioProcess::inSection(const CAudioProcessChild* child) const noexcept
{
    if (child == nullptr || sectionFirst < 0)
        return false;
    for (int32_t i = sectionFirst; i <= sectionLast; ++i)
        if (childList[i] == child)
            return true;
    return false;
}

void CAudioProcess::joinSection(CAudioProcessBase* process) noexcept
{
    if (auto* resampler = dynamic_cast<CModResampler*>(process))
        resampler->sectionOwner = this;
}

bool CAudioProcess::sectionWantsChange() const noexcept
{
    // The resamplers decide, and the latency uniformer, which comes and goes with the
    // linear-phase setting: made in place, its delay would cut a gap into the output or play a
    // stretch twice, and the resamplers' filters would change their kind under the listener.
    for (int32_t i = sectionFirst; i <= sectionLast; ++i) {
        const CAudioProcessChild* child = childList[i];
        const bool resampler = isResamplerDef(child->def, true) || isResamplerDef(child->def, false);
        if (!resampler && !isUniformerDef(child->def))
            continue;
        if (isTakenOut(child) != (child->process == nullptr))
            return true;
        if (const auto* resampler = dynamic_cast<const CModResampler*>(child->process))
            if (resampler->wantedLength() != resampler->getChildCount())
                return true;
    }
    return false;
}

void CAudioProcess::holdSectionChains(bool hold)
{
    for (int32_t i = sectionFirst; i <= sectionLast; ++i) {
        if (auto* resampler = dynamic_cast<CModResampler*>(childList[i]->process)) {
            resampler->holdsChain = hold ? 1 : 0;
            holdChainSwitches(*resampler, hold);
            // Released, it reads the settings again at its next block.
            if (!hold)
                resampler->paramsChanged = 1;
        }
    }
}

bool CAudioProcess::updateSection()
{
    const bool wasWaiting = isSectionChangeWaiting != 0;
    isSectionChangeWaiting = 0;
    // A new input (rate, channels) starts everything afresh: the new section takes over at once.
    if (isSectionTransitionRunning() && inputChanged != 0)
        finishSectionTransition();
    if (isSectionTransitionRunning()) {
        const int32_t settle = sectionSettleFrames();
        if (sectionFrames >= settle + sectionCrossfadeFrames()) {
            finishSectionTransition();
        } else if (sectionFrames < settle) {
            // The new section is not heard yet: it follows a change in place and settles again.
            if (sectionWantsChange())
                sectionFrames = 0;
            return true;
        } else {
            // Cut short, the crossfade would jump: a change waits for its end (the new section's
            // chains are held meanwhile), and the end is looked for at every block.
            paramsChanged = 1;
            return false;
        }
    }
    if (sectionHasRun != 0 && sectionWantsChange()) {
        // Until the main thread has made the memory of the new section, the old one plays on
        // unchanged: a rebuild meanwhile would make the new children in place.
        if (!isSectionChangePrepared()) {
            holdSectionChains(true);
            for (int32_t i = sectionFirst; i <= sectionLast; ++i)
                holdRetiringSettings(childList[i]->process, true);
            isSectionChangeWaiting = 1;
            return false;
        }
        isSectionDetachPending = 1;
        dirty = 1;
    } else if (wasWaiting && !isSectionTransitionRunning()) {
        // The setting went back before the memory came: the section plays on as it is.
        holdSectionChains(false);
        for (int32_t i = sectionFirst; i <= sectionLast; ++i)
            holdRetiringSettings(childList[i]->process, false);
    }
    return true;
}

void CAudioProcess::noteSectionChangedInPlace() noexcept
{
    // Once heard, the new section's chains are held and change nothing in place.
    if (isSectionTransitionRunning() && sectionFrames < sectionSettleFrames())
        sectionFrames = 0;
}

bool CAudioProcess::isSectionChangePrepared() noexcept
{
    // Outside the plug-in core's blocks (a run on the main thread) the memory is made as the
    // section changes.
    if (!CFIRWorkshop::isDeferring())
        return true;
    auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr;
    if (env == nullptr)
        return true;
    // The main thread that answers makes the new section's processes too: it learns which of
    // them succeed a process that plays now before the ask is posted.
    if (isSectionAskNoted == 0 && !env->offline.load(std::memory_order_relaxed)
        && premadeOwner.load(std::memory_order_acquire) == kPremadeMain) {
        sectionHadProcess = 0;
        sectionChannels = 0;
        for (const CAudioPort* port : ports)
            if (port->id == 0)
                sectionChannels = port->channelCount;
        for (int32_t i = sectionFirst; i <= sectionLast && i - sectionFirst < 64; ++i)
            if (childList[i]->process != nullptr)
                sectionHadProcess |= uint64_t(1) << (i - sectionFirst);
        isSectionAskNoted = 1;
        env->sectionAsker.store(this, std::memory_order_release);
    }
    if (!env->isSectionChangePrepared())
        return false;
    isSectionAskNoted = 0;
    return true;
}

void CAudioProcess::premakeChild(int32_t index, bool sharesRegistrations, int32_t channels)
{
    const CAudioProcessChild* child = childList[index];
    CAudioProcessBase* made = nullptr;
    if (CError* e = CAudioProcessDefBase::createProcess(child->def, &made, child->fullName, context, groupIndex,
                                                        elementIndex, blockPool, false, false, sharesRegistrations)) {
        printErrors(e);
        releaseError(e);
    }
    if (auto* stack = dynamic_cast<CAudioProcessStack*>(made))
        stack->premakeElement(channels);
    else if (made != nullptr && typeid(*made) == typeid(CAudioProcess))
        static_cast<CAudioProcess*>(made)->premakeChildren(channels);
    else if (auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(made); terminal != nullptr && channels > 0)
        terminal->stockModules(channels);
    else if (auto* resampler = dynamic_cast<CModResampler*>(made))
        resampler->premakeChain(channels, inputRate);
    premade[index].process = made;
    premade[index].sharesRegistrations = sharesRegistrations ? 1 : 0;
}

void CAudioProcess::premakeRange(int32_t first, int32_t last, uint64_t sharing, int32_t channels)
{
    premade.clear();
    premade.setCapacity(childList.getCount());
    for (int32_t i = 0; i < childList.getCount(); ++i)
        premade.add(CPremadeChild{});
    for (int32_t i = first; i <= last; ++i)
        if (childList[i]->isJunction == 0)
            premakeChild(i, i - first < 64 && (sharing >> (i - first) & 1) != 0, channels);
}

void CAudioProcess::premakeSection()
{
    if (sectionFirst < 0 || premadeOwner.load(std::memory_order_acquire) != kPremadeMain)
        return;
    // The sharing mask knows the first 64 children of a section.
    premakeRange(sectionFirst, std::min(sectionLast, sectionFirst + 63), sectionHadProcess, sectionChannels);
    delete retiredJob;
    retiredJob = new CRetiredSection;
    // Room for the old section's processes and for the premade ones the rebuild leaves.
    retiredJob->processes.setCapacity(2 * (sectionLast - sectionFirst + 1));
    premadeOwner.store(kPremadeAudio, std::memory_order_release);
}

void CAudioProcess::premakeChildren(int32_t channels)
{
    premakeRange(0, childList.getCount() - 1, 0, channels);
    premadeOwner.store(kPremadeAudio, std::memory_order_release);
}

CAudioProcessBase* CAudioProcess::takePremade(const CAudioProcessChild* child, bool sharesRegistrations) noexcept
{
    if (premadeOwner.load(std::memory_order_acquire) != kPremadeAudio)
        return nullptr;
    for (int32_t i = 0; i < premade.getCount(); ++i) {
        if (childList[i] != child)
            continue;
        CAudioProcessBase* made = premade[i].process;
        if (made == nullptr || (premade[i].sharesRegistrations != 0) != sharesRegistrations)
            return nullptr;
        premade[i].process = nullptr;
        return made;
    }
    return nullptr;
}

void CAudioProcess::dropPremade(CRetiredSection* job)
{
    if (premadeOwner.load(std::memory_order_acquire) != kPremadeAudio)
        return;
    for (CPremadeChild& p : premade) {
        if (p.process == nullptr)
            continue;
        if (job != nullptr && job->processes.getCount() < job->processes.getCapacity()) {
            job->processes.add(p.process);
        } else {
            delete p.process;
            ++sectionProcessesDeletedInPlace;
        }
        p.process = nullptr;
    }
    premade.clear();
    delete retiredJob;
    retiredJob = nullptr;
    premadeOwner.store(kPremadeMain, std::memory_order_release);
}

void CAudioProcess::detachSection()
{
    isSectionDetachPending = 0;
    // The section's processes leave their children with every link they have, in run order.
    for (CAudioProcessBase* p : runSequence)
        for (int32_t i = sectionFirst; i <= sectionLast; ++i)
            if (childList[i]->process == p)
                retiringSection.add(p);
    for (int32_t i = sectionFirst; i <= sectionLast; ++i) {
        CAudioProcessChild* child = childList[i];
        if (child->isJunction != 0 || child->process == nullptr)
            continue;
        if (!isAmong(retiringSection, child->process))
            retiringSection.add(child->process);
        twinChildren.add(child);
        twinSources.add(child->process);
        child->process = nullptr;
        if (auto* node = usedChildren.find(child))
            usedChildren.remove(node);
    }
    if (retiringSection.isEmpty())
        return;
    for (CAudioProcessBase* p : retiringSection)
        holdRetiringSettings(p, true);
    // Every route into, out of or inside the section is made again for the new processes: taken
    // as new, with the uses it held taken back from the children outside (whose processes stay).
    auto takeBack = [this](CAudioProcessChild* endpoint) {
        if (inSection(endpoint))
            return;
        if (auto* node = usedChildren.find(endpoint); node != nullptr && node->value > 0)
            --node->value;
    };
    auto recount = [&](CArray<CAudioRoute>& routes, CAudioProcessChild* dest) {
        for (CAudioRoute& r : routes) {
            if (r.prevUses < 1 || !(inSection(dest) || inSection(r.source)))
                continue;
            for (int32_t u = 0; u < r.prevUses; ++u) {
                takeBack(dest);
                if (r.source != nullptr)
                    takeBack(r.source);
            }
            r.prevUses = 0;
        }
    };
    for (CAudioProcessChild* child : childList)
        if (child->isJunction == 0)
            recount(child->routes, child);
    recount(outputRoutes, nullptr);
    for (CAudioProcessBase* p : retiringSection)
        if (auto* resampler = dynamic_cast<CModResampler*>(p)) {
            resampler->holdsChain = 1;
            holdChainSwitches(*resampler, true);
        }
    markRetiringLinks();
    sectionFrames = 0;
    // The block that links the new section carries the rebuild: its first process starts at the
    // next one.
    sectionPartsStarted = 0;
    sectionPartsPublished = 0;
    sectionStartedFrames = 0;
    sectionFillFrames = 0;
    if (const auto* env = context != nullptr ? static_cast<const CAudioEnv*>(context[0]) : nullptr)
        sectionStartBlock = env->hostBlocks;
}

void CAudioProcess::markRetiringLinks()
{
    // The old section keeps its own latency and the new one plays at its own: what they feed
    // takes the new one's, and the crossfade goes from the one to the other as each comes.
    auto isRetiring = [this](const CAudioProcessBase* p) { return isAmong(retiringSection, p); };
    int32_t count = 0;
    for (const CAudioProcessBase* p : retiringSection)
        collectLeavingLinks(p, isRetiring, nullptr, count);
    CFadeLinks links(*blockPool, count);
    count = 0;
    for (const CAudioProcessBase* p : retiringSection)
        collectLeavingLinks(p, isRetiring, links.data(), count);
    for (int32_t i = 0; i < count; ++i) {
        links.data()[i]->isRetiring = 1;
        ++*links.data()[i]->changeCounter;
    }
}

void CAudioProcess::finishSectionTransition()
{
    // Registrations go to the processes that replace their owners under the same name; an owner
    // whose child has no process any more gives them back as it is deleted.
    for (int32_t k = 0; k < twinChildren.getCount(); ++k) {
        CAudioProcessBase* successor = twinChildren[k]->process;
        CAudioProcessBase* owner = twinSources[k];
        if (successor == nullptr)
            continue;
        while (!owner->remapNames.isEmpty())
            successor->remapNames.adopt(owner->remapNames.detachAt(owner->remapNames.getCount() - 1));
        while (!owner->ownedObjects.isEmpty())
            successor->ownedObjects.adopt(owner->ownedObjects.detachAt(owner->ownedObjects.getCount() - 1));
    }
    twinChildren.clear();
    twinSources.clear();
    CRetiredSection* job = nullptr;
    if (premadeOwner.load(std::memory_order_acquire) == kPremadeAudio)
        std::swap(job, retiredJob);
    // A crossover cut short (a new input) ends with parts that never ran: they run from now on.
    // Marked while the old section still stands, whose release frees links they may reach.
    for (int32_t c = sectionFirst; c <= sectionLast; ++c)
        if (childList[c]->process != nullptr)
            publishLeavingLatency(*childList[c]->process);
    dropPremade(job);
    releaseRetiringSection(job);
    retiringSection.clear();
    sectionFrames = 0;
    sectionFadeAfter = -1;
    holdSectionChains(false);
    computeRunOrder();
    // A change that waited for the end starts its own crossover, with its memory made.
    if (sectionWantsChange()) {
        if (isSectionChangePrepared()) {
            isSectionDetachPending = 1;
            dirty = 1;
        } else {
            holdSectionChains(true);
            isSectionChangeWaiting = 1;
        }
    }
}

void CAudioProcess::releaseRetiringSection(CRetiredSection* job)
{
    // What feeds the old section from outside it lets go first (the container's inputs and the
    // processes that stay), then every old process lets go of the others, and only then are they
    // deleted: none is left pointing at one already gone.
    for (CAudioPort* port : ports)
        for (int32_t f = port->forwards.getCount() - 1; f >= 0; --f)
            if (isAmong(retiringSection, port->forwards[f].target))
                disconnectInput(port->id, port->forwards[f].target, port->forwards[f].targetPort);
    for (const auto& node : usedChildren) {
        CAudioProcessBase* p = node.key != nullptr ? node.key->process : nullptr;
        if (p == nullptr)
            continue;
        for (int32_t l = p->outLinkCount - 1; l >= 0; --l) {
            const CAudioOutLink link = p->outLinks[l];
            if (isAmong(retiringSection, link.target))
                p->removeOutputLink(link.target, link.targetPort, link.sourcePort);
        }
    }
    // With a job the main thread made for them, the old processes are deleted there: a whole
    // section's objects (its stacks' elements, their band layouts, the resamplers' filters) are
    // more than a block can take beside both sections' work. Here they only let go of what
    // stays; the links among them go with them. The pool blocks they let go of there are handed
    // back to the pool, which takes them in when it next runs short.
    auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr;
    if (job != nullptr &&
        (env == nullptr || job->processes.getCapacity() - job->processes.getCount() < retiringSection.getCount())) {
        // The premade processes already in it never ran: they go with it wherever it goes.
        for (CAudioProcessBase* p : job->processes)
            delete p;
        sectionProcessesDeletedInPlace += job->processes.getCount();
        delete job;
        job = nullptr;
    }
    const auto goesWithJob = [&](const CAudioProcessBase* p) { return job != nullptr && isAmong(retiringSection, p); };
    for (CAudioProcessBase* p : retiringSection) {
        if (goesWithJob(p))
            cutLinksLeaving(*p, goesWithJob);
        else
            p->unlinkAll();
    }
    for (int32_t i = retiringSection.getCount() - 1; i >= 0; --i) {
        CAudioProcessBase* p = retiringSection[i];
        if (goesWithJob(p)) {
            job->processes.add(p);
        } else {
            delete p;
            ++sectionProcessesDeletedInPlace;
        }
    }
    if (job != nullptr)
        env->postJob(job);
    retiringSection.clear();
}

template <class Taken>
void CAudioProcess::cutLinksLeaving(CAudioProcessBase& p, const Taken& taken)
{
    for (int32_t l = p.outLinkCount - 1; l >= 0; --l) {
        const CAudioOutLink link = p.outLinks[l];
        if (!taken(link.target))
            p.removeOutputLink(link.target, link.targetPort, link.sourcePort);
    }
    // Inputs handed on to a process of this container, or to one its output feeds (a sequence
    // without children); those handed to the process's own children stay.
    const auto isOwnLevel = [this](const CAudioProcessBase* target) {
        for (const CAudioProcessChild* child : childList)
            if (child->process == target)
                return true;
        for (int32_t i = 0; i < outLinkCount; ++i)
            if (outLinks[i].target == target)
                return true;
        return isAmong(retiringSection, target);
    };
    for (CAudioPort* port : p.ports)
        for (int32_t f = port->forwards.getCount() - 1; f >= 0; --f) {
            const CAudioForward forward = port->forwards[f];
            if (isOwnLevel(forward.target) && !taken(forward.target))
                p.disconnectInput(port->id, forward.target, forward.targetPort);
        }
}

void CAudioProcess::cutRetiringLinksInto(const CAudioProcessBase* process)
{
    // The old section still feeds what it fed until the crossover ends, through links no route
    // counts: detachSection took their uses back from the children outside, so that the new
    // routing alone decides which of them stay. A child that routing lets go of (the output
    // meter whose source moves when linear phase is switched during a crossover) is deleted
    // with the links into it, and an old process that kept one would write into freed memory
    // at its next run, through it into another process's link or a free work block's list.
    for (CAudioProcessBase* p : retiringSection)
        cutLinksLeaving(*p, [process](const CAudioProcessBase* target) { return target != process; });
}

void CAudioProcess::placeRetiringSection()
{
    // The old section runs where the new one starts: both read the same sources, and what they
    // feed runs after the last of the new one.
    int32_t first = runSequence.getCount();
    for (int32_t i = 0; i < runSequence.getCount() && first == runSequence.getCount(); ++i)
        for (int32_t c = sectionFirst; c <= sectionLast; ++c)
            if (childList[c]->process == runSequence[i])
                first = i;
    const int32_t n = retiringSection.getCount();
    for (int32_t k = 0; k < n; ++k)
        runSequence.add(nullptr);
    for (int32_t i = runSequence.getCount() - 1; i >= first + n; --i)
        runSequence[i] = runSequence[i - n];
    for (int32_t k = 0; k < n; ++k)
        runSequence[first + k] = retiringSection[k];
    sectionFadeAfter = first + retiringSection.getCount() - 1;
    for (int32_t i = 0; i < runSequence.getCount(); ++i)
        for (int32_t c = sectionFirst; c <= sectionLast; ++c)
            if (childList[c]->process == runSequence[i])
                sectionFadeAfter = std::max(sectionFadeAfter, i);
}

void CAudioProcess::runWithSection()
{
    const int32_t settle = sectionSettleFrames();
    // A block that would start the crossfade before the new section is ready to be heard ends
    // just before it, the settling time held there: wound back after a block whose fade had
    // begun, the next one's would begin again, and the old section would fade towards a new
    // one that is silent or not filled yet, block after block.
    if (sectionFrames < settle && sectionFrames + int32_t(frameCount) > settle && !isNewSectionReady())
        sectionFrames = std::max(settle - int32_t(frameCount), 0);
    const bool wasSettling = sectionFrames < settle;
    auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr;
    if (env != nullptr)
        env->isSectionUnheard = wasSettling ? 1 : 0;
    // The new section's processes start one a host block, front to back, while it is not heard:
    // no block carries the first runs of all of them. One not started yet lets go of what it was
    // given and writes silence. None starts behind a linear-phase filter that still waits for its
    // design: the latency that comes with it would meet a band split growing its first layout
    // as a new input, which it makes whole at once. None starts while a band split of the new
    // section grows its first layout either: the host blocks its bands join in carry their first
    // runs.
    const bool firstOfHostBlock = env == nullptr || (env->hostBlocks != sectionStartBlock &&
                                                     env->hostBlocks != sectionRunBlock);
    if (env != nullptr)
        sectionRunBlock = env->hostBlocks;
    if (firstOfHostBlock && (env == nullptr || env->growingLayouts == 0) && !startedPartWaitsForDesign()) {
        if (env != nullptr)
            sectionStartBlock = env->hostBlocks;
        sectionPartsStarted = std::min(sectionPartsStarted + 1, int32_t(INT16_MAX));
    }
    int32_t part = 0;
    double* silence = nullptr; // one silent run for every part not started yet, made on first need
    for (int32_t i = 0; i < runSequence.getCount(); ++i) {
        CAudioProcessBase* p = runSequence[i];
        const bool isNew = isNewSectionProcess(p);
        if (part < sectionPartsStarted || !wasSettling || !isNew) {
            p->process();
            if (isNew && part >= sectionPartsPublished) {
                publishLeavingLatency(*p);
                sectionPartsPublished = part + 1;
                sectionStartedFrames = 0;
            }
        } else {
            p->releaseInputs();
            silenceLeavingLinks(*p, silence);
        }
        if (isNew)
            ++part;
        if (i == sectionFadeAfter) {
            // Held by the links alone, the silent run is faded once, not copied for each.
            if (silence != nullptr)
                releaseSharedBlock(std::exchange(silence, nullptr));
            fadeSection();
        }
    }
    if (silence != nullptr)
        releaseSharedBlock(silence);
    if (env != nullptr)
        env->isSectionUnheard = 0;
    sectionFrames += int32_t(frameCount);
    // The new section's band layouts settle once they are whole.
    if (wasSettling && env != nullptr && env->growingLayouts > 0)
        sectionFrames = 0;
    sectionStartedFrames = std::min(sectionStartedFrames + int32_t(frameCount), settle);
    if (wasSettling && sectionFrames >= settle && !isNewSectionReady())
        sectionFrames = settle - 1;
    // Once heard, the new section keeps its factor until the old one is gone.
    if (wasSettling && sectionFrames >= settle)
        holdSectionChains(true);
    if (sectionFrames >= settle + sectionCrossfadeFrames())
        paramsChanged = 1;
}

bool CAudioProcess::startedPartWaitsForDesign() const noexcept
{
    int32_t part = 0;
    for (const CAudioProcessBase* p : runSequence) {
        if (part >= sectionPartsStarted)
            return false;
        if (!isNewSectionProcess(p))
            continue;
        if (waitsForDesign(p))
            return true;
        ++part;
    }
    return false;
}

bool CAudioProcess::isNewSectionProcess(const CAudioProcessBase* p) const noexcept
{
    for (int32_t c = sectionFirst; c <= sectionLast; ++c)
        if (childList[c]->process == p)
            return true;
    return false;
}

void CAudioProcess::silenceLeavingLinks(const CAudioProcessBase& p, double*& silence)
{
    const int32_t n = int32_t(frameCount);
    if (n <= 0)
        return;
    const auto inside = [this](const CAudioProcessBase* q) { return isNewSectionProcess(q); };
    int32_t count = 0;
    collectLeavingLinks(&p, inside, nullptr, count);
    if (count == 0)
        return;
    CFadeLinks links(*blockPool, count);
    count = 0;
    collectLeavingLinks(&p, inside, links.data(), count);
    if (silence == nullptr) {
        silence = blockPool->allocRun(n * int32_t(sizeof(double)));
        std::memset(silence, 0, size_t(n) * sizeof(double));
    }
    for (int32_t l = 0; l < count; ++l) {
        CAudioLink* link = links.data()[l];
        for (int32_t k = 0; k < link->format.channelCount; ++k) {
            addSharedBlockRef(silence);
            releaseSharedBlockRef(&link->format.slots[k].data);
            link->format.slots[k].data = silence;
        }
        link->frameCount = uint32_t(n);
        // The latency on it is none of the process's yet: what it feeds reads it again once the
        // process has run.
        if (link->isUnstarted == 0) {
            link->isUnstarted = 1;
            ++*link->changeCounter;
        }
    }
}

void CAudioProcess::publishLeavingLatency(const CAudioProcessBase& p)
{
    const auto inside = [this](const CAudioProcessBase* q) { return isNewSectionProcess(q); };
    int32_t count = 0;
    collectLeavingLinks(&p, inside, nullptr, count);
    if (count == 0)
        return;
    CFadeLinks links(*blockPool, count);
    count = 0;
    collectLeavingLinks(&p, inside, links.data(), count);
    for (int32_t l = 0; l < count; ++l) {
        CAudioLink* link = links.data()[l];
        if (link->isUnstarted != 0) {
            link->isUnstarted = 0;
            ++*link->changeCounter;
        }
        for (int32_t k = 0; k < link->format.channelCount; ++k)
            sectionFillFrames = std::max(sectionFillFrames, link->format.slots[k].latency);
    }
}

bool CAudioProcess::isNewSectionReady() const noexcept
{
    // Every process has run, and the last to start has run as long as the section delays: the
    // delay lines behind a filter that waited (the latency uniformer's, a decimator's) are full.
    int32_t parts = 0;
    for (const CAudioProcessBase* p : runSequence)
        parts += isNewSectionProcess(p) ? 1 : 0;
    if (sectionPartsPublished < parts || sectionStartedFrames < sectionFillFrames)
        return false;
    // Its linear-phase filters come from the main thread: the new section is not heard before
    // they are in place, however long that takes.
    for (int32_t c = sectionFirst; c <= sectionLast; ++c)
        if (childList[c]->process != nullptr && waitsForDesign(childList[c]->process))
            return false;
    return true;
}

void CAudioProcess::fadeSection()
{
    const int32_t settle = sectionSettleFrames();
    const int32_t length = sectionCrossfadeFrames();
    const int32_t from = sectionFrames;
    const int32_t n = int32_t(frameCount);
    if (n <= 0)
        return;
    auto isRetiring = [this](const CAudioProcessBase* p) { return isAmong(retiringSection, p); };
    auto isCurrent = [this](const CAudioProcessBase* p) { return isNewSectionProcess(p); };
    const auto collect = [&](bool fadingOut, CAudioLink** links, int32_t& count) {
        if (fadingOut) {
            for (const CAudioProcessBase* p : retiringSection)
                collectLeavingLinks(p, isRetiring, links, count);
        } else {
            for (int32_t c = sectionFirst; c <= sectionLast; ++c)
                if (childList[c]->process != nullptr)
                    collectLeavingLinks(childList[c]->process, isCurrent, links, count);
        }
    };
    // The new section's share of each frame: none while it settles, then the raised cosine; the
    // old section's is the rest. Made once for the links of both.
    double* share = blockPool->allocRun(n * int32_t(sizeof(double)));
    fillFadeShare(share, from, n, settle, length);
    for (int32_t set = 0; set < 2; ++set) {
        const bool fadingOut = set == 0;
        // A side that keeps its whole share over the block is left as it is.
        if (fadingOut ? share[n - 1] == 0.0 : share[0] == 1.0)
            continue;
        int32_t linkCount = 0;
        collect(fadingOut, nullptr, linkCount);
        CFadeLinks links(*blockPool, linkCount);
        linkCount = 0;
        collect(fadingOut, links.data(), linkCount);
        fadeLinkBlocks(links.data(), linkCount, n, *blockPool, share, fadingOut);
    }
    releaseSharedBlock(share);
}

} // namespace zel
