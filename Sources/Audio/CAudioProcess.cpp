#include "Audio/CAudioProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CLinkFade.h"
#include "Core/CConsole.h"
#include "Core/CError.h"

namespace zel {

CAudioProcessChild::~CAudioProcessChild()
{
    delete process;
    process = nullptr;
}

CAudioProcess::CAudioProcess() noexcept
{
    // The children that feed the output carry the output links; without them port 0 passes
    // straight through.
    hasOwnOutput = 0;
}

CAudioProcess::~CAudioProcess()
{
    if (auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr) {
        CAudioProcess* self = this;
        env->sectionAsker.compare_exchange_strong(self, nullptr);
    }
    premadeOwner.store(kPremadeAudio);
    dropPremade();
    releaseRetiringSection();
    runSequence.clear();
    usedChildren.clear();
    bypassById.clear();
    bypassStates.clear();
    childList.clear();
    for (auto& node : childrenByName) {
        CAudioProcessChild* child = node.value;
        node.value = nullptr;
        COwnedItem<CAudioProcessChild>::destroy(child);
    }
    childrenByName.clear();
    outputRoutes.clear();
}

CError* CAudioProcess::init()
{
    const CAudioProcessDef* processDef = CObject::castObject<CAudioProcessDef>(def);
    if (processDef == nullptr)
        return ZEL_ADD_ERROR(nullptr, name,
                             "@zelstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class "
                             "supplied.");
    for (CAudioProcessDefBase* childDef : processDef->childDefs) {
        if (childDef->isPrototype != 0)
            continue;
        if (CError* e = addProcess(childDef->getShortName(), childDef))
            return ZEL_ADD_ERROR(e, name, CString::emptyString);
    }
    for (const CAudioProcessBypassStateDef* stateDef : processDef->bypassStateDefs)
        addBypassState(stateDef);
    findSection();
    return nullptr;
}

CError* CAudioProcess::addProcess(const CString& shortName, CAudioProcessDefBase* childDef)
{
    if (childrenByName.find(shortName) != nullptr)
        return ZEL_ADD_ERROR(nullptr, name, "@zelstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.",
                             shortName);
    CAudioProcessChild* child = COwnedItem<CAudioProcessChild>::create();
    child->fullName = CString::concat(CString::concat(name, "."), shortName);
    child->isJunction = childDef->tag == "audio:modNode" ? 1 : 0;
    child->def = childDef;
    childrenByName.findOrInsert(shortName)->value = child;
    childList.add(child);
    dirty = 1;
    return nullptr;
}

void CAudioProcess::addBypassState(const CAudioProcessBypassStateDef* stateDef)
{
    CAudioBypassState* state = bypassStates.addNew();
    state->groupIndex = groupIndex;
    state->def = stateDef;
    listenParam(CAudioProcessDefBaseInit::resolveParamName(stateDef->param, name), &state->paramValue,
                &state->paramChanged, false, false);
    if (!stateDef->andParam.isEmpty())
        listenParam(CAudioProcessDefBaseInit::resolveParamName(stateDef->andParam, name), &state->andParamValue,
                    &state->andParamChanged, false, false);
    bypassById.findOrInsert(stateDef->id)->value = state;
}

void CAudioProcess::acquireChild(CAudioProcessChild* child)
{
    // A child keeps its process while a section crossover counts its routes anew.
    if (++usedChildren.findOrInsert(child)->value != 1 || child == nullptr || child->process != nullptr)
        return;
    bool twin = false;
    for (const CAudioProcessChild* c : twinChildren)
        twin = twin || c == child;
    if (CAudioProcessBase* made = takePremade(child, twin)) {
        child->process = made;
        ++childrenTaken;
    } else {
        ++childrenMade;
        if (CError* e = CAudioProcessDefBase::createProcess(child->def, &child->process, child->fullName, context,
                                                            groupIndex, elementIndex, blockPool, false, false, twin)) {
            printErrors(e);
            releaseError(e);
        }
    }
    if (child->process != nullptr)
        child->process->bandHold = bandHold;
    if (inSection(child))
        joinSection(child->process);
}

void CAudioProcess::releaseChild(CAudioProcessChild* child)
{
    auto* node = usedChildren.find(child);
    if (node == nullptr || --node->value > 0)
        return;
    usedChildren.remove(node);
    if (child == nullptr || child->process == nullptr)
        return;
    cutRetiringLinksInto(child->process);
    child->process->unlinkAll();
    delete child->process;
    child->process = nullptr;
}

void CAudioProcess::update()
{
    for (const CAudioBypassState* state : bypassStates)
        if (state->paramChanged != 0 || state->andParamChanged != 0)
            dirty = 1;
    if (isOutputFadeRunning()) {
        // A change during the crossfade waits for its end: cut short, the old sources would jump.
        // One that waits for a band layout has not been heard yet, and a newer routing, written
        // after it, replaces it at once.
        if (outputFadeWaits == kFadeWaits && dirty != 0)
            cancelOutputFade();
        else if (outputFadeDone < outputFadeFrames)
            return;
        else
            finishOutputFade();
    }
    if (sectionFirst >= 0 && !updateSection())
        return;
    if (dirty == 0)
        return;
    dirty = 0;
    rebuild();
}

void CAudioProcess::process()
{
    acquireInputs();
    releaseInputs();
    if (isSectionTransitionRunning()) {
        runWithSection();
        // The settling and the crossover end on the blocks they see, which a skipped graph would
        // not give them.
        noteUnrestedIn(context);
    } else {
        for (CAudioProcessBase* child : runSequence)
            child->process();
    }
    if (isOutputFadeRunning()) {
        fadeOutput();
        // The fade ends on the blocks it sees, which a skipped graph would not give it: one that
        // goes on past this run is told by the frames it leaves, whatever the host's cut, and a
        // sub-block begins where it ends, so that the old routes go at a fixed frame too.
        if (outputFadeDone < outputFadeFrames) {
            noteUnrestedIn(context);
            if (!outputFadeWaitsForLayout() && context != nullptr && context[0] != nullptr)
                static_cast<CAudioEnv*>(context[0])->cutSubBlockAfterRun(outputFadeFrames - outputFadeDone, frameCount);
        }
    }
    sectionHasRun = 1;
    if (isSectionChangeWaiting != 0)
        paramsChanged = 1;
}

void CAudioProcess::reset()
{
    // State starts clean: the new section takes over at once, and the next change is made in
    // place until something has been heard.
    if (isSectionTransitionRunning())
        finishSectionTransition();
    sectionHasRun = 0;
    CAudioProcessBase::reset();
    // Nothing is left to fade from once the signal state is cleared.
    if (isOutputFadeRunning())
        finishOutputFade();
    for (CAudioProcessBase* child : runSequence)
        child->reset();
}

void CAudioProcess::unlinkAll()
{
    for (const auto& node : usedChildren)
        if (node.key != nullptr && node.key->process != nullptr)
            node.key->process->unlinkAll();
    for (CAudioProcessBase* p : retiringSection)
        p->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

// --- Route counting ----------------------------------------------------------------

bool CAudioProcess::isStateActive(int32_t id) const noexcept
{
    const auto* node = bypassById.find(id);
    return node != nullptr && node->value->isActive(elementIndex);
}

bool CAudioProcess::isTakenOut(const CAudioProcessChild* child) const noexcept
{
    return isStateActive(child->def->bypassStateId);
}

void CAudioProcess::addRoute(CAudioProcessChild* dest, CAudioProcessChild* source, uint32_t sourcePort,
                             uint32_t destPort)
{
    CArray<CAudioRoute>& routes = dest != nullptr ? dest->routes : outputRoutes;
    for (CAudioRoute& r : routes) {
        if (r.source == source && r.sourcePort == sourcePort && r.destPort == destPort) {
            ++r.uses;
            return;
        }
    }
    routes.add(CAudioRoute{source, sourcePort, destPort, 1, 0});
}

void CAudioProcess::routeThroughNode(CAudioProcessChild* junction, CAudioProcessChild* dest, uint32_t p)
{
    resolveNode(junction, dest, p, 0);
}

void CAudioProcess::resolveNode(CAudioProcessChild* junction, CAudioProcessChild* dest, uint32_t p, int32_t depth)
{
    // Junctions feeding each other in a circle would never end; a chain longer than the number
    // of children must be one.
    if (depth > childList.getCount())
        return;
    for (int32_t i = 0; i < junction->routes.getCount(); ++i) {
        const CAudioRoute r = junction->routes[i];
        if (r.uses <= 0)
            continue;
        if (r.source != nullptr && r.source->isJunction != 0)
            resolveNode(r.source, dest, p, depth + 1);
        else if (r.source != nullptr)
            addRoute(dest, r.source, 0, p);
        else if (dest != nullptr)
            addRoute(dest, nullptr, 0, p);
    }
}

void CAudioProcess::countAutoChain(const CAudioProcessDef& processDef)
{
    if (processDef.isAutoLinks == 0)
        return;
    chain.clear();
    for (CAudioProcessChild* child : childList)
        if (child->def->isOutOfOrder == 0 && !isTakenOut(child))
            chain.add(child);
    const int32_t n = chain.getCount();
    if (n == 0)
        return;
    // Junctions first, so that their routes exist when the others resolve through them.
    if (chain[0]->isJunction != 0)
        addRoute(chain[0], nullptr, 0, 0);
    for (int32_t i = 1; i < n; ++i)
        if (chain[i]->isJunction != 0)
            addRoute(chain[i], chain[i - 1], 0, 0);
    if (chain[0]->isJunction == 0)
        addRoute(chain[0], nullptr, 0, 0);
    for (int32_t i = 1; i < n; ++i) {
        if (chain[i]->isJunction != 0)
            continue;
        if (chain[i - 1]->isJunction == 0)
            addRoute(chain[i], chain[i - 1], 0, 0);
        else
            routeThroughNode(chain[i - 1], chain[i], 0);
    }
    if (chain[n - 1]->isJunction == 0)
        addRoute(nullptr, chain[n - 1], 0, 0);
    else
        routeThroughNode(chain[n - 1], nullptr, 0);
}

void CAudioProcess::countLinks(const CAudioProcessDef& processDef)
{
    // Only the links of no state group apply: no other group is ever active.
    const auto* group = processDef.linkGroups.find(-1);
    if (group == nullptr)
        return;
    for (int pass = 0; pass < 2; ++pass) {
        for (const CAudioProcessLinkDef* link : group->value) {
            bool off = false;
            for (int32_t id : link->bypassStateIds)
                off = off || isStateActive(id);
            if (off)
                continue;
            const bool fromInput = link->srcName == "*";
            const bool toOutput = link->dstName == "*";
            if (fromInput && toOutput)
                continue;
            CAudioProcessChild* source = nullptr;
            if (!fromInput) {
                const auto* node = childrenByName.find(link->srcName);
                if (node == nullptr || isTakenOut(node->value))
                    continue;
                source = node->value;
            }
            CAudioProcessChild* dest = nullptr;
            if (!toOutput) {
                const auto* node = childrenByName.find(link->dstName);
                if (node == nullptr || isTakenOut(node->value))
                    continue;
                dest = node->value;
            }
            const bool intoJunction = dest != nullptr && dest->isJunction != 0;
            if (pass == 0) {
                if (intoJunction)
                    addRoute(dest, source, uint32_t(link->srcPort), uint32_t(link->dstPort));
            } else if (!intoJunction) {
                if (source != nullptr && source->isJunction != 0)
                    routeThroughNode(source, dest, uint32_t(link->dstPort));
                else
                    addRoute(dest, source, uint32_t(link->srcPort), uint32_t(link->dstPort));
            }
        }
    }
}

void CAudioProcess::cutOffUnfedChildren()
{
    const int32_t limit = childList.getCount();
    for (CAudioProcessChild* start : childList) {
        CAudioProcessChild* at = start;
        bool fed = false;
        // A circle of port-0 routes would never reach the input; after as many steps as there
        // are children the start counts as cut off.
        for (int32_t steps = 0; at != nullptr && steps <= limit; ++steps) {
            const CAudioRoute* main = nullptr;
            for (const CAudioRoute& r : at->routes) {
                if (r.destPort == 0 && r.uses >= 1) {
                    main = &r;
                    break;
                }
            }
            if (main == nullptr)
                break;
            if (main->source == nullptr) {
                fed = true;
                break;
            }
            at = main->source;
        }
        if (!fed)
            for (CAudioRoute& r : start->routes)
                r.uses = 0;
    }
}

// --- Connections -------------------------------------------------------------------

void CAudioProcess::applyRoutes(CArray<CAudioRoute>& routes, CAudioProcessChild* dest)
{
    CAudioProcessBase* target = dest != nullptr ? dest->process : nullptr;
    for (int32_t i = 0; i < routes.getCount();) {
        const CAudioRoute r = routes[i];
        if (r.uses >= 1) {
            ++i;
            continue;
        }
        routes.removeAt(i);
        if (r.prevUses <= 0)
            continue;
        CAudioProcessBase* from = r.source != nullptr ? r.source->process : nullptr;
        if (r.source == nullptr) {
            if (target != nullptr)
                disconnectInput(r.sourcePort, target, r.destPort);
        } else if (dest != nullptr) {
            if (from != nullptr && target != nullptr)
                from->removeOutputLink(target, r.destPort, r.sourcePort);
        } else if (from != nullptr) {
            removeSubProcess(from);
        }
        if (r.source != nullptr)
            releaseChild(r.source);
        releaseChild(dest);
        target = dest != nullptr ? dest->process : nullptr;
    }
    for (const CAudioRoute& r : routes) {
        if (r.prevUses >= 1)
            continue;
        acquireChild(dest);
        target = dest != nullptr ? dest->process : nullptr;
        if (r.source != nullptr) {
            acquireChild(r.source);
            CAudioProcessBase* from = r.source->process;
            // A child whose process could not be made takes part in no connection.
            if (from == nullptr)
                continue;
            if (dest == nullptr)
                addSubProcess(from);
            else if (target != nullptr)
                from->addOutputLink(target, r.destPort, r.sourcePort);
        } else if (target != nullptr) {
            connectInput(r.sourcePort, target, r.destPort);
        }
    }
}

void CAudioProcess::computeRunOrder()
{
    for (CAudioProcessChild* child : childList)
        child->seqIndex = -1;
    int32_t keys = 0;
    for (const auto& node : usedChildren) {
        if (node.key != nullptr)
            node.key->seqIndex = keys;
        ++keys;
    }
    scheduled.clear();
    for (int32_t i = 0; i < keys; ++i)
        scheduled.add(0);
    runSequence.clear();

    int32_t marked = 0;
    for (bool progress = true; progress;) {
        progress = false;
        int32_t position = 0;
        for (const auto& node : usedChildren) {
            const int32_t at = position++;
            if (scheduled[at] != 0)
                continue;
            const CArray<CAudioRoute>& routes = node.key != nullptr ? node.key->routes : outputRoutes;
            bool ready = true;
            for (const CAudioRoute& r : routes) {
                if (r.source != nullptr && (r.source->seqIndex < 0 || scheduled[r.source->seqIndex] == 0)) {
                    ready = false;
                    break;
                }
            }
            if (!ready)
                continue;
            scheduled[at] = 1;
            ++marked;
            progress = true;
            if (node.key != nullptr && node.key->process != nullptr)
                runSequence.add(node.key->process);
        }
    }
    if (marked < keys) {
        char line[1280];
        if (name.isEmpty()) {
            consolePrint("process seq err", true);
        } else {
            CString narrow;
            narrow.assignNarrowed(name);
            std::snprintf(line, sizeof line, "%s // %s", "process seq err", narrow.narrowChars());
            consolePrint(line, true);
        }
    }
    if (isSectionTransitionRunning())
        placeRetiringSection();
}

void CAudioProcess::rebuild()
{
    const CAudioProcessDef* processDef = CObject::castObject<CAudioProcessDef>(def);
    if (processDef == nullptr)
        return;
    for (CAudioProcessChild* child : childList) {
        for (CAudioRoute& r : child->routes) {
            r.prevUses = r.uses;
            r.uses = 0;
        }
    }
    for (CAudioRoute& r : outputRoutes) {
        r.prevUses = r.uses;
        r.uses = 0;
    }
    countAutoChain(*processDef);
    countLinks(*processDef);
    cutOffUnfedChildren();
    if (isSectionDetachPending != 0)
        detachSection();
    startOutputFade();
    connectRoutes();
}

void CAudioProcess::connectRoutes()
{
    for (const auto& node : childrenByName)
        if (node.value->isJunction == 0)
            applyRoutes(node.value->routes, node.value);
    applyRoutes(outputRoutes, nullptr);
    computeRunOrder();
}

// --- Output crossfade ------------------------------------------------------------------

namespace {

bool routeGone(const CAudioRoute& r) noexcept
{
    return r.prevUses >= 1 && r.uses == 0;
}

bool routeAdded(const CAudioRoute& r) noexcept
{
    return r.uses >= 1 && r.prevUses == 0;
}

void addOnce(CArray<CAudioProcessChild*>& list, CAudioProcessChild* child)
{
    for (const CAudioProcessChild* c : list)
        if (c == child)
            return;
    list.add(child);
}

bool holdsOutLink(const CAudioProcessBase& container, const CAudioOutLink& l) noexcept
{
    for (int32_t i = 0; i < container.outLinkCount; ++i) {
        const CAudioOutLink& own = container.outLinks[i];
        if (own.target == l.target && own.targetPort == l.targetPort && own.sourcePort == l.sourcePort)
            return true;
    }
    return false;
}

// The links by which a child writes into the container's output targets: its own, or those of
// the processes it hands its output links to. Links into its siblings are left out. Without a
// list, only their count.
void collectOutputLinks(const CAudioProcessBase& container, const CAudioProcessBase* process, CAudioLink** links,
                        int32_t& count)
{
    if (process->hasOwnOutput == 0) {
        for (const CAudioProcessBase* sub : process->subProcesses)
            collectOutputLinks(container, sub, links, count);
        return;
    }
    for (int32_t i = 0; i < process->outLinkCount; ++i)
        if (process->outLinkLinks[i] != nullptr && holdsOutLink(container, process->outLinks[i])) {
            if (links != nullptr)
                links[count] = process->outLinkLinks[i];
            ++count;
        }
}

} // namespace

void CAudioProcess::startOutputFade()
{
    const CAudioProcessDef* processDef = CObject::castObject<CAudioProcessDef>(def);
    if (processDef == nullptr || processDef->crossfadeSeconds <= 0.0)
        return;
    fadingOutSources.clear();
    fadingInSources.clear();
    for (const CAudioRoute& r : outputRoutes) {
        if (!routeGone(r) && !routeAdded(r))
            continue;
        // The input handed straight on has no block of the container's own to scale.
        if (r.source == nullptr)
            return;
        addOnce(routeGone(r) ? fadingOutSources : fadingInSources, r.source);
    }
    bool carried = !fadingOutSources.isEmpty() && !fadingInSources.isEmpty();
    for (const CAudioProcessChild* out : fadingOutSources)
        for (const CAudioProcessChild* in : fadingInSources)
            carried = carried && out != in;
    // Kept beside a new route into the same input, an old one would be added to it, not faded.
    for (const CAudioProcessChild* child : childList) {
        if (child->isJunction != 0)
            continue;
        for (const CAudioRoute& gone : child->routes)
            for (const CAudioRoute& added : child->routes)
                carried = carried && !(routeGone(gone) && routeAdded(added) && gone.destPort == added.destPort);
    }
    if (!carried) {
        fadingOutSources.clear();
        fadingInSources.clear();
        return;
    }
    auto hold = [](CArray<CAudioRoute>& routes) {
        for (CAudioRoute& r : routes) {
            if (routeGone(r)) {
                r.uses = r.prevUses;
                r.isHeld = 1;
            }
        }
    };
    for (CAudioProcessChild* child : childList)
        if (child->isJunction == 0)
            hold(child->routes);
    hold(outputRoutes);
    outputFadeFrames = std::max(int32_t(std::lround(processDef->crossfadeSeconds * inputRate)), 1);
    outputFadeDone = 0;
    // Written as a setting in this run (not a host's automation point), the routing may have
    // come with a new band count: the block's split tells once it has run.
    outputFadeWaits = 0;
    auto* env = context != nullptr ? static_cast<const CAudioEnv*>(context[0]) : nullptr;
    if (env == nullptr)
        return;
    outputFadeRun = env->graphRuns;
    for (const CAudioParamListenerNode* node : paramListeners)
        if (node->param != nullptr && node->param->getSettingWriteRun() == env->graphRuns)
            outputFadeWaits = kFadeMayWait;
}

bool CAudioProcess::outputFadeWaitsForLayout() noexcept
{
    if (outputFadeWaits == 0)
        return false;
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    // The split that saw a new count in the routing's run holds its old layout: the routing
    // came with that count.
    if (outputFadeWaits == kFadeMayWait) {
        const bool withChange = env->changeRun == outputFadeRun;
        outputFadeWaits = env->bandLayoutsHeld > 0 && withChange ? kFadeWaits : 0;
        // Came with a program's or a state's values that keep the band layout: the routes cross
        // over in the change's crossfade all the same, beside the Output gain and the settings
        // that came with them, which move over that length from this run on. Over the routing's
        // own shorter length, the new route was heard whole while the level was still on its way
        // from the old one's: louder than both settings when the old level was the higher.
        // (A graph's first run is 1: a change run of 0 marks none, as where no host drives the
        // graph.)
        if (outputFadeWaits == 0 && withChange && env->changeRun != 0 && outputFadeDone == 0)
            outputFadeFrames = std::max(int32_t(std::lround(CAudioProcessMB::kCrossfadeSeconds * inputRate)), 1);
    }
    if (outputFadeWaits == 0)
        return false;
    if (env->bandLayoutsHeld > 0)
        return true;
    // The new layout is heard from this block's first frame on (CAudioProcessMB::
    // processTransition): the routes cross over with it, over its crossfade.
    outputFadeWaits = 0;
    outputFadeFrames = std::max(int32_t(std::lround(CAudioProcessMB::kCrossfadeSeconds * inputRate)), 1);
    return false;
}

void CAudioProcess::cancelOutputFade()
{
    endOutputFade(true);
}

void CAudioProcess::finishOutputFade()
{
    endOutputFade(false);
}

void CAudioProcess::endOutputFade(bool cancelled)
{
    // Finished, the held routes are cut. Cancelled, the routes added for the crossfade are
    // connected (their prevUses 0): counted as used before, they are cut by the next connection;
    // the held ones are the routes again.
    auto settle = [cancelled](CArray<CAudioRoute>& routes) {
        for (CAudioRoute& r : routes) {
            if (!cancelled) {
                r.prevUses = r.uses;
                if (r.isHeld != 0) {
                    r.uses = 0;
                    r.isHeld = 0;
                }
            } else if (r.isHeld != 0) {
                r.isHeld = 0;
            } else if (r.prevUses == 0) {
                r.prevUses = r.uses;
                r.uses = 0;
            } else {
                r.uses = r.prevUses;
            }
        }
    };
    for (CAudioProcessChild* child : childList)
        if (child->isJunction == 0)
            settle(child->routes);
    settle(outputRoutes);
    fadingOutSources.clear();
    fadingInSources.clear();
    outputFadeFrames = 0;
    outputFadeDone = 0;
    outputFadeWaits = 0;
    connectRoutes();
}

void CAudioProcess::fadeOutput()
{
    const int32_t n = int32_t(frameCount);
    const bool waits = outputFadeWaitsForLayout();
    const int32_t from = outputFadeDone;
    const int32_t length = outputFadeFrames;
    if (n > 0) {
        // The new sources' share of each frame, made once for all their links and the old ones'
        // (none while the crossfade waits for a band layout).
        double* share = blockPool->allocRun(n * int32_t(sizeof(double)));
        fillFadeShare(share, from, n, waits ? n : 0, length);
        for (int32_t set = 0; set < 2; ++set) {
            const bool fadingOut = set == 0;
            // A side that keeps its whole share over the block is left as it is.
            if (fadingOut ? share[n - 1] == 0.0 : share[0] == 1.0)
                continue;
            const CArray<CAudioProcessChild*>& sources = fadingOut ? fadingOutSources : fadingInSources;
            int32_t linkCount = 0;
            for (const CAudioProcessChild* child : sources)
                if (child->process != nullptr)
                    collectOutputLinks(*this, child->process, nullptr, linkCount);
            CFadeLinks links(*blockPool, linkCount);
            linkCount = 0;
            for (const CAudioProcessChild* child : sources)
                if (child->process != nullptr)
                    collectOutputLinks(*this, child->process, links.data(), linkCount);
            fadeLinkBlocks(links.data(), linkCount, n, *blockPool, share, fadingOut);
        }
        releaseSharedBlock(share);
    }
    if (waits)
        return;
    outputFadeDone = std::min(from + n, length);
    // The next block's update step removes the old routes.
    if (outputFadeDone >= length)
        paramsChanged = 1;
}

} // namespace zel
