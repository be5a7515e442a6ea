/*
 * Links audio processes into a graph and prepares one process's input for each block. Linking
 * calls edit the ports, and pendingChanges tells acquireInputs to work the channels out anew.
 * acquireInputs then runs the update step, delays early slots to match the latest one, folds slots
 * of equal key into one channel and hands the result to the forwards; releaseInputs gives the
 * blocks back. A process without an output of its own passes port 0 through, or lets its
 * sub-processes write to its targets. Parameter writes reach update() through change flags, which
 * a held band layout can keep waiting.
 */
#include "Audio/CAudioProcessBase.h"

#include <algorithm>
#include <cstdio>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioSlotDelay.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"

namespace zel {

namespace {

constexpr int32_t kTimedEventChunk = 32;

// The value block of a parameter that has no definition: no groups, no values.
const CAudioParamStorage sharedEmptyValues{};

} // namespace

// The three lists get their closing null entry here, because the block loops stop at it and
// acquireInputs reads inLinkList[0] without a count. Port 0 exists from the start and counts as
// changed, so the first rebuild gives its forwards a format even when it finds no other
// difference.
CAudioProcessBase::CAudioProcessBase() noexcept
{
    mainPort = getPort(0);
    ++mainPort->formatChanges;
    inLinkList.add(nullptr);
    forwardList.add(CAudioForwardEntry{});
    delayList.add(nullptr);
}

CAudioProcessBase::~CAudioProcessBase()
{
    // The parameters hold nodes that point at this process's slots and flags, so the nodes are
    // taken off before anything else goes.
    dropParamListeners();
    if (auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr)
        for (const CString* remapName : remapNames)
            collector->releaseRemap(*remapName);
    for (CAudioTimedEvent* chunk : timedEventChunks)
        freePoolBlock(chunk);
    ownedObjects.clear();
    for (int32_t i = ports.getCount() - 1; i >= 0; --i) {
        // Links that forwards made live on other processes' ports; unlinkAll removed them.
        delete ports[i];
    }
}

// Clearing the list makes a second call harmless: the destructor calls this again even if it was
// called earlier.
void CAudioProcessBase::dropParamListeners()
{
    for (CAudioParamListenerNode* node : paramListeners)
        node->param->removeListener(node);
    paramListeners.clear();
}

CError* CAudioProcessBase::init()
{
    return nullptr;
}

void CAudioProcessBase::reset()
{
    for (CAudioSlotDelay* record : delayList)
        if (record != nullptr)
            record->line.reset();
}

void CAudioProcessBase::update() {}

void CAudioProcessBase::process() {}

void CAudioProcessBase::registerParams() {}

// Finds a port by id and makes it when there is none, so a caller never gets null. A lookup that
// must not leave a new port behind has to search the list itself, as disconnectInput does.
CAudioPort* CAudioProcessBase::getPort(uint32_t id)
{
    for (CAudioPort* port : ports)
        if (port->id == id)
            return port;
    CAudioPort* port = new CAudioPort(id);
    ports.add(port);
    return port;
}

// The link gets the address of this process's pendingChanges, the counter by which acquireInputs
// learns that its inputs need a rebuild. The flat list is renewed at once, since acquireInputs
// takes the frame count from its first entry before any rebuild.
CAudioLink* CAudioProcessBase::addInputLink(uint32_t portId, uint32_t sourcePort)
{
    CAudioLink* link = new CAudioLink(sourcePort, &pendingChanges);
    getPort(portId)->links.add(link);
    rebuildLinkList();
    return link;
}

// Records the target, then makes the connection in one of three ways: a process with its own
// output makes a link that it writes, one without sub-processes forwards its port 0, and one with
// sub-processes has each of them link to the target. The record is kept in all three cases, so
// that addSubProcess and removeSubProcess can switch between the last two.
void CAudioProcessBase::addOutputLink(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort)
{
    if (hasOwnOutput && outLinkCount >= kMaxOutLinks) {
        consolePrint("A process writes at most 17 output links; the link is left out.", true);
        return;
    }
    outLinks.add(CAudioOutLink{target, targetPort, sourcePort});
    outLinkCount = outLinks.getCount();
    lastOutLink = outLinkCount - 1;
    if (hasOwnOutput) {
        CAudioLink* link = target->addInputLink(targetPort, sourcePort);
        // outLinkLinks runs parallel to outLinks: entry i is the live link of record i. The limit
        // above keeps this index inside the fixed array.
        outLinkLinks[lastOutLink] = link;
        CAudioPortFormat::assign(link, outputChannels, outputChannelCount, outputRate);
    } else if (subProcesses.isEmpty()) {
        connectInput(0, target, targetPort);
    } else {
        for (CAudioProcessBase* sub : subProcesses)
            sub->addOutputLink(target, targetPort, sourcePort);
    }
}

// Makes the target read this port's channels directly. The format given here is the port's present
// one, which has no channels before the first rebuild; rebuildInputs assigns it again whenever
// rate, latency or layout changes.
void CAudioProcessBase::connectInput(uint32_t portId, CAudioProcessBase* target, uint32_t targetPort)
{
    CAudioPort* port = getPort(portId);
    CAudioLink* link = target->addInputLink(targetPort, 0);
    port->forwards.add(CAudioForward{target, targetPort, link});
    CAudioPortFormat::assign(link, port->channels, port->channelCount, inputRate);
    rebuildForwardList();
}

// Takes a link off the target's port and does nothing if the port no longer has it.
void CAudioProcessBase::dropTargetLink(CAudioProcessBase* target, uint32_t targetPort, CAudioLink* link)
{
    CAudioPort* port = target->getPort(targetPort);
    const int32_t at = port->findLink(link);
    if (at < 0)
        return;
    port->removeLinkAt(at);
    // mixSources and delayList of the target still name slots of the dropped link. The raised
    // counter makes acquireInputs rebuild both before it uses them.
    ++target->pendingChanges;
    target->rebuildLinkList();
}

// Undoes one addOutputLink, the first record that matches in all three values; an equal second
// link stays. Without a match nothing changes.
void CAudioProcessBase::removeOutputLink(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort)
{
    int32_t at = -1;
    for (int32_t i = 0; i < outLinkCount; ++i) {
        const CAudioOutLink& l = outLinks[i];
        if (l.target == target && l.targetPort == targetPort && l.sourcePort == sourcePort) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    outLinks.removeAt(at);
    outLinkCount = outLinks.getCount();
    lastOutLink = outLinkCount - 1;
    if (hasOwnOutput) {
        dropTargetLink(target, targetPort, outLinkLinks[at]);
        // Closes the gap so that the links stay parallel to outLinks. With three links and at = 1,
        // link 2 moves to place 1 and the places behind it follow, the last one becoming null.
        for (int32_t i = at; i < kMaxOutLinks - 1; ++i)
            outLinkLinks[i] = outLinkLinks[i + 1];
        outLinkLinks[kMaxOutLinks - 1] = nullptr;
    } else if (subProcesses.isEmpty()) {
        disconnectInput(0, target, targetPort);
    } else {
        for (CAudioProcessBase* sub : subProcesses)
            sub->removeOutputLink(target, targetPort, sourcePort);
    }
}

void CAudioProcessBase::disconnectInput(uint32_t portId, CAudioProcessBase* target, uint32_t targetPort)
{
    // Searched by hand rather than with getPort, which would make the port if it were missing.
    CAudioPort* port = nullptr;
    for (CAudioPort* p : ports)
        if (p->id == portId)
            port = p;
    if (port == nullptr)
        return;
    int32_t at = -1;
    for (int32_t i = 0; i < port->forwards.getCount(); ++i) {
        if (port->forwards[i].target == target && port->forwards[i].targetPort == targetPort) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    dropTargetLink(target, targetPort, port->forwards[at].link);
    port->forwards.removeAt(at);
    // A port other than port 0 left without links and forwards goes at the next rebuild.
    if (port->id != 0 && port->links.isEmpty() && port->forwards.isEmpty())
        ++pendingChanges;
    rebuildForwardList();
}

// The first sub-process ends the pass-through: port 0 is disconnected from every target before the
// sub-process is linked to it, or the target would receive the unprocessed input as well. Later
// sub-processes are added beside the first, and the target folds their outputs together.
void CAudioProcessBase::addSubProcess(CAudioProcessBase* sub)
{
    subProcesses.add(sub);
    const bool first = subProcesses.getCount() == 1;
    for (int32_t i = 0; i < outLinkCount; ++i) {
        const CAudioOutLink l = outLinks[i];
        if (first)
            disconnectInput(0, l.target, l.targetPort);
        sub->addOutputLink(l.target, l.targetPort, l.sourcePort);
    }
}

// The reverse of addSubProcess: the sub-process loses its links to all recorded targets, and when
// it was the last one, port 0 is forwarded to them again so that the signal goes on.
void CAudioProcessBase::removeSubProcess(CAudioProcessBase* sub)
{
    int32_t at = -1;
    for (int32_t i = 0; i < subProcesses.getCount(); ++i)
        if (subProcesses[i] == sub)
            at = i;
    if (at < 0)
        return;
    for (int32_t i = 0; i < outLinkCount; ++i)
        sub->removeOutputLink(outLinks[i].target, outLinks[i].targetPort, outLinks[i].sourcePort);
    subProcesses.removeAt(at);
    if (subProcesses.isEmpty())
        for (int32_t i = 0; i < outLinkCount; ++i)
            connectInput(0, outLinks[i].target, outLinks[i].targetPort);
}

// Removes the output links and forwards of this process; the links into it belong to its sources
// and stay.
void CAudioProcessBase::unlinkAll()
{
    while (outLinkCount > 0) {
        // A copy, because removeOutputLink takes the record out of the list while its values are
        // still needed. The sub-processes are cleared only after this loop, since the removal has
        // to reach the links they made.
        const CAudioOutLink l = outLinks[0];
        removeOutputLink(l.target, l.targetPort, l.sourcePort);
    }
    subProcesses.clear();
    for (CAudioPort* port : ports) {
        for (const CAudioForward& f : port->forwards)
            dropTargetLink(f.target, f.targetPort, f.link);
        port->forwards.clear();
    }
    rebuildForwardList();
}

void CAudioProcessBase::rebuildLinkList()
{
    inLinkList.clear();
    for (CAudioPort* port : ports)
        for (CAudioLink* link : port->links)
            inLinkList.add(link);
    inLinkList.add(nullptr);
}

// An entry copies the port's channel count, so the list has to be rebuilt whenever that count
// changes and not just when a forward comes or goes. rebuildInputs does so through formatChanges.
void CAudioProcessBase::rebuildForwardList()
{
    forwardList.clear();
    for (CAudioPort* port : ports)
        for (const CAudioForward& f : port->forwards)
            forwardList.add(CAudioForwardEntry{f.link, port->inputs, port->channelCount});
    forwardList.add(CAudioForwardEntry{});
}

// Stores the format as well as assigning it to the present links, so that a link added later by
// addOutputLink starts with the same one. A negative count is taken as no channels.
void CAudioProcessBase::setOutputFormat(const CAudioChannelDesc* channels, int32_t count, double rate)
{
    if (count > kMaxOutputChannels) {
        consolePrint("A process delivers at most 32 channels; the rest are left out.", true);
        count = kMaxOutputChannels;
    }
    outputChannelCount = std::max(count, 0);
    for (int32_t i = 0; i < outputChannelCount; ++i)
        outputChannels[i] = channels[i];
    outputRate = rate;
    if (hasOwnOutput)
        for (int32_t i = 0; i < outLinkCount; ++i)
            CAudioPortFormat::assign(outLinkLinks[i], outputChannels, outputChannelCount, outputRate);
}

// Refills the free list when it is empty. The chunks are kept until the destructor, since their
// nodes move between the free list and the pending list.
void CAudioProcessBase::stockTimedEvents()
{
    if (timedEventFree != nullptr)
        return;
    // Nodes come 32 at a time and are recycled, so counting events down never allocates.
    CAudioTimedEvent* chunk = static_cast<CAudioTimedEvent*>(allocBlock(sizeof(CAudioTimedEvent) * kTimedEventChunk));
    for (int32_t i = 0; i < kTimedEventChunk; ++i)
        chunk[i].next = i + 1 < kTimedEventChunk ? &chunk[i + 1] : nullptr;
    timedEventChunks.add(chunk);
    timedEventFree = chunk;
}

// Asks for *flag to be set to 1 once the given number of frames has passed. The flag must outlive
// the event, as there is no call here that withdraws one. Events are appended, so those due in the
// same update fire in the order of adding.
void CAudioProcessBase::addTimedEvent(int64_t frames, uint8_t* flag)
{
    stockTimedEvents();
    CAudioTimedEvent* event = timedEventFree;
    timedEventFree = event->next;
    event->frames = frames;
    event->flag = flag;
    event->next = nullptr;
    if (timedEventsTail != nullptr)
        timedEventsTail->next = event;
    else
        timedEvents = event;
    timedEventsTail = event;
    // Pending events keep the update step running.
    paramsChanged = 1;
}

// Connects a value slot and its change flag to a parameter. A remapped parameter, or one defined
// as global, gets a listener in the collector; anything else gets a fixed value block. The slot
// then points into the definition itself, which must therefore outlive the process.
void CAudioProcessBase::bindParam(const CAudioParamAllocDef* item, const CAudioParamStorage** slot,
                                  uint32_t* changeFlag)
{
    auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr;
    CString full = CString::concat(name, ".");
    full.append(item->getParamName());
    // A remapping wins over the definition, which is then not looked up at all.
    bool live = collector != nullptr && collector->isParamRemapped(full);
    const CAudioParamDef* paramDef = nullptr;
    if (!live && def != nullptr) {
        paramDef = dynamic_cast<const CAudioParamDef*>(def->findChild(item->getParamName()));
        live = paramDef != nullptr && paramDef->getInfo().global != 0;
    }
    if (!live || collector == nullptr) {
        // Fixed for the process's life: the defined values, or none.
        paramChangeFlags.add(changeFlag);
        *slot = paramDef != nullptr ? &paramDef->getInfo().defaultValues : &sharedEmptyValues;
        return;
    }
    CAudioParam* param = collector->findParamRemapped(full);
    // An index of -1 listens to all groups or elements; otherwise the listener is bound to this
    // process's own.
    paramListeners.add(param->addListener(slot, &paramsChanged, changeFlag,
                                          item->usesAllGroups() ? -1 : int32_t(groupIndex),
                                          item->usesAllElements() ? -1 : int32_t(elementIndex)));
}

// Finds the listener by the address of its change flag, which identifies one binding. A live
// parameter answers with its own current values rather than what the slot points at; a fixed one
// has no listener, so its slot is the answer.
const CAudioParamStorage* CAudioProcessBase::mainThreadValues(const CAudioParamStorage* slot,
                                                            const uint32_t* changeFlag) const noexcept
{
    for (const CAudioParamListenerNode* node : paramListeners)
        if (node->groupMask == changeFlag)
            return node->param != nullptr ? &node->param->getValues() : nullptr;
    return slot;
}

CAudioParam* CAudioProcessBase::mainThreadParam(const uint32_t* changeFlag) const noexcept
{
    for (const CAudioParamListenerNode* node : paramListeners)
        if (node->groupMask == changeFlag)
            return node->param;
    return nullptr;
}

// An index the definition does not allocate leaves slot and flag untouched, so the caller's
// initial values stay in force.
void CAudioProcessBase::regProcessParam(int32_t index, const CAudioParamStorage** slot, uint32_t* changeFlag)
{
    if (def == nullptr)
        return;
    if (auto* node = def->paramAllocs.find(index))
        bindParam(node->value, slot, changeFlag);
}

// Listens to a parameter by the name as given, without putting the process name before it as
// bindParam does. Without a collector the slot keeps what it had.
void CAudioProcessBase::listenParam(const CString& paramName, const CAudioParamStorage** slot, uint32_t* changeFlag,
                                    bool anyGroup, bool anyElement)
{
    auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr;
    if (collector == nullptr)
        return;
    CAudioParam* param = collector->findParamRemapped(paramName);
    paramListeners.add(param->addListener(slot, &paramsChanged, changeFlag, anyGroup ? -1 : int32_t(groupIndex),
                                          anyElement ? -1 : int32_t(elementIndex)));
}

// Builds a filter between parameters, with names resolved against this process's name plus the
// suffix. Until adopt the filter belongs to this method, hence the delete when init fails;
// afterwards ownedObjects deletes it with the process.
CError* CAudioProcessBase::addParamFilter(const CAudioParamFilterDef* filterDef, const CString& suffix)
{
    auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr;
    if (collector == nullptr)
        return nullptr;
    CAudioParamFilter* filter = filterDef->createFilter();
    const CString prefix = suffix.length() > 0 ? CString::concat(name, suffix) : name;
    CPtrArray<CString> sources;
    CPtrArray<CString> destinations;
    for (const CString* n : filterDef->getSourceNames())
        sources.add(CAudioProcessDefBaseInit::resolveParamName(*n, prefix));
    for (const CString* n : filterDef->getDestinationNames())
        destinations.add(CAudioProcessDefBaseInit::resolveParamName(*n, prefix));
    if (CError* e = filter->init(const_cast<CAudioParamFilterDef*>(filterDef), collector, sources, destinations)) {
        delete filter;
        return ZEL_ADD_ERROR(e, name, CString::emptyString);
    }
    // Attaching runs the filter once for each source that has its information already.
    filter->attach();
    ownedObjects.adopt(filter);
    return nullptr;
}

// Tells whether a level-only process must leave its changes unread because a band layout is held.
// If changeRun is 12, a setting written in run 12 waits for the layout, while one first seen in
// run 13 gives withChange false and is read at once.
bool CAudioProcessBase::levelWaitsForHold() noexcept
{
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    const bool held = (def->waitsForBandLayout != 0 && env->bandLayoutsHeld > 0) || holdsParams != 0;
    if (!held) {
        levelWaits = 0;
        return false;
    }
    // Written since the last update (the waits below leave no mark of their own): as a setting
    // in the run that brought the change held, with it (a program's or a state's level goes with
    // its layout); later, or as a host's automation point, on its own, heard at once by the old
    // and the new alike.
    if (paramsChanged != 0) {
        bool withChange = false;
        if (env->changeRun == env->graphRuns)
            for (const CAudioParamListenerNode* node : paramListeners)
                withChange = withChange || node->param->getSettingWriteRun() == env->graphRuns;
        levelWaits = withChange ? 1 : 0;
    }
    if (levelWaits == 0)
        return false;
    // The request brings runUpdate back at every block and makes the first update after the wait
    // read all settings. Clearing paramsChanged lets the next call tell a new write from the one
    // that already waits.
    updateRequested = 1;
    paramsChanged = 0;
    return true;
}

// The same decision for a process that keeps its layout settings, asked while holdLevel's kind of
// hold is 1. Listeners marked as held are left out, so their late writes cannot start or end a
// wait.
bool CAudioProcessBase::changeWaitsForLayout() noexcept
{
    const auto* env = static_cast<const CAudioEnv*>(context[0]);
    // Only a write in this run of a setting the layout reads does tell: the split's own (held)
    // come from the main thread later than the count, and leave what waits as it is, as do the
    // marks a wait leaves standing. A setting written with the count waits; a host's automation
    // point, never part of a program's or a state's change, is read at once, as the level-only
    // processes behind the split read theirs.
    if (paramsChanged != 0) {
        bool written = false;
        bool withChange = false;
        for (const CAudioParamListenerNode* node : paramListeners) {
            if (node->isHeld != 0)
                continue;
            written = written || node->param->getWriteRun() == env->graphRuns;
            withChange = withChange || node->param->getSettingWriteRun() == env->graphRuns;
        }
        if (written) {
            levelWaits = withChange && env->changeRun == env->graphRuns ? 1 : 0;
            // Remembers which count change this wait belongs to. A wait begun with changeRun 12
            // ends when changeRun becomes 20, unless a setting written in that same run starts a
            // new one.
            waitedChange = env->changeRun;
        }
    }
    // A newer count change took the place of the one it came with (a lane that keeps moving):
    // it is heard as a setting written after the count is, at once, rather than once the count
    // stops.
    if (levelWaits != 0 && env->changeRun != waitedChange)
        levelWaits = 0;

    if (levelWaits == 0)
        return false;
    // What changed stays marked, unread, without a call at every block: the split marks the
    // process again at the next count change (CAudioProcessMB::noteCountSeen).
    paramsChanged = 0;
    return true;
}

// The update step: decides whether changes may be read now, marks what has to be read, counts the
// timed events down, calls update() and clears the marks. A changed input passes all the waits,
// because the process cannot go on with settings worked out for another format.
void CAudioProcessBase::runUpdate()
{
    const bool hasEnv = def != nullptr && inputChanged == 0 && context != nullptr && context[0] != nullptr;
    if (hasEnv && def->isLevelOnly != 0) {
        if (levelWaitsForHold())
            return;
    } else if (hasEnv && def->waitsForBandLayout != 0 &&
               static_cast<const CAudioEnv*>(context[0])->bandLayoutsHeld > 0) {
        // Behind a band layout that keeps its settings, the changes wait until it is done (a new
        // input is taken at once); then every setting is read again, as a reset in between drops
        // the flags of what changed.
        updateRequested = 1;
        paramsChanged = 1;
        return;
    }
    if (hasEnv && keepsLayoutSettings != 0 && holdsParams == 1 && changeWaitsForLayout())
        return;
    // The hold level is 0 for none, 1 when held listeners are skipped, and 2 or more when no
    // setting is read; a changed input overrides it in each case.
    const uint8_t holds = holdLevel();
    const bool readsNone = holds >= 2 && inputChanged == 0;
    // A requested update reads everything, so all flags are raised, including those of fixed
    // values, which no parameter write would ever raise.
    if (updateRequested && !readsNone) {
        for (CAudioParamListenerNode* node : paramListeners)
            *node->groupMask = ~0u;
        for (uint32_t* flags : paramChangeFlags)
            *flags = ~0u;
    }

    CAudioTimedEvent* previous = nullptr;
    for (CAudioTimedEvent* event = timedEvents; event != nullptr;) {
        // Saved first, because a fired event's next pointer is reused for the free list.
        CAudioTimedEvent* next = event->next;
        if (event->frames <= 0) {
            *event->flag = 1;
            if (previous != nullptr)
                previous->next = next;
            else
                timedEvents = next;
            if (timedEventsTail == event)
                timedEventsTail = previous;
            event->next = timedEventFree;
            timedEventFree = event;
        } else {
            // Counted down after the test, so an event fires at the first update that finds it
            // used up. With 100 frames and blocks of 64 it goes to 36, then to -28, and fires in
            // the third update.
            event->frames -= int64_t(frameCount);
            previous = event;
        }
        event = next;
    }

    if (holds == 0 || inputChanged != 0) {
        update();
    } else if (holds == 1) {
        // Held listeners lose their marks before update(), which therefore sees just the others'
        // changes. When all listeners are held there is nothing to read and update() is left out.
        bool takesAny = false;
        for (CAudioParamListenerNode* node : paramListeners) {
            if (node->isHeld != 0)
                *node->groupMask = 0;
            else
                takesAny = true;
        }
        if (takesAny)
            update();
    }

    inputChanged = 0;
    // Holding every setting, what changed stays marked, and the process asks to update, until
    // the first update after the hold reads it; unless the hold drops it (3).
    if (readsNone) {
        if (holds == 3 && timedEvents == nullptr) {
            paramsChanged = 0;
            updateRequested = 0;
        }
        return;
    }
    if (updateRequested) {
        updateRequested = 0;
        for (uint32_t* flags : paramChangeFlags)
            *flags = 0;
    }
    for (CAudioParamListenerNode* node : paramListeners)
        *node->groupMask = 0;
    // Pending events need the countdown above at the next block too, so they keep the mark set
    // even when no parameter changed.
    paramsChanged = timedEvents != nullptr ? 1 : 0;
}

// Prepares the inputs of a block, in an order that matters: the rebuild comes before the update,
// which needs the new format; the delays come before the mix, so that aligned signals are added;
// and the forwards come last, since they pass on the mixed channels.
void CAudioProcessBase::acquireInputs()
{
    // Without links there is nothing to read; the frame count of the last block stays.
    if (inLinkList[0] != nullptr)
        frameCount = inLinkList[0]->frameCount;

    // A rebuild that finds the same layout, rate and latency returns false, so swapping a source
    // for an equal one does not force a full update.
    if (pendingChanges > 0 && rebuildInputs()) {
        inputChanged = 1;
        updateRequested = 1;
        runUpdate();
    } else if (paramsChanged || updateRequested) {
        runUpdate();
    }

    for (CAudioSlotDelay* record : delayList) {
        if (record == nullptr)
            break;
        runSlotDelay(record);
    }

    combineMixChannels();

    for (const CAudioForwardEntry& entry : forwardList) {
        if (entry.link == nullptr)
            break;
        for (int32_t k = 0; k < entry.channelCount; ++k) {
            CAudioChannel* input = entry.inputs[k];
            // The low four bits of the key choose the slot in the target link. A channel the link
            // has no slot for, or one without data in this block, is skipped.
            CAudioChannel* slot = entry.link->format.slotByCode[input->key & 15];
            if (slot == nullptr || input->data == nullptr)
                continue;
            // The target's releaseInputs gives this block back through its own link, so the
            // forward needs a hold of its own.
            addSharedBlockRef(input->data);
            slot->data = input->data;
        }
        entry.link->frameCount = frameCount;
    }
}

// Fills each mix record from its sources. rebuildInputs puts new records at the head of mixList
// but appends their sources, so both are read from the end: with a first record of 2 sources and a
// second of 3, the second takes entries 4 to 2 and the first takes 1 and 0.
void CAudioProcessBase::combineMixChannels()
{
    combiner.blockPool = blockPool;
    combiner.frameCount = int32_t(frameCount);
    combiner.squareFirst = false;
    // Each record's sources are the last of mixSources not yet taken, read backwards.
    int32_t end = mixSourceCount;
    for (CAudioChannel* record = mixList; record != nullptr; record = record->nextMix) {
        const int32_t count = record->aux;
        combiner.beginFold(inputComboMode);
        for (int32_t i = end - 1; i >= end - count; --i)
            combiner.foldIn(mixSources[i]->data);
        end -= count;
        record->data = combiner.finishFold(count);
    }
}

// Works out the ports' channels, the rate and the latency from the current links. Returns true
// when something changed that update() has to know about. The first link met sets the rate; the
// latency is the largest among the slots that count.
bool CAudioProcessBase::rebuildInputs()
{
    pendingChanges = 0;
    const double oldRate = inputRate;
    const int32_t oldLatency = inputLatency;
    inputLatency = 0;
    int32_t retiringLatency = 0;
    bool currentSeen = false;
    mixList = nullptr;
    mixSourceCount = 0;
    mixSources.clear();
    bool structural = false;
    bool rateSeen = false;
    // While a new section has not started, the old one still sets the latency.
    bool unstartedSeen = false;
    for (const CAudioPort* port : ports)
        for (const CAudioLink* link : port->links)
            unstartedSeen |= link->isUnstarted != 0;

    for (int32_t p = 0; p < ports.getCount();) {
        CAudioPort* port = ports[p];
        if (port->id != 0 && port->links.isEmpty() && port->forwards.isEmpty()) {
            delete port;
            ports.removeAt(p);
            structural = true;
            continue;
        }
        // Slots per key, in link order then slot order.
        int32_t perKey[CAudioChannel::kKeyCount] = {};
        for (CAudioLink* link : port->links) {
            if (!rateSeen) {
                inputRate = link->format.sampleRate;
                rateSeen = true;
            }
            for (int32_t k = 0; k < link->format.channelCount; ++k) {
                // A link carries slots of all the source's output groups; those of a group other
                // than the one it was made for are passed over.
                const CAudioChannel& slot = link->format.slots[k];
                if (slot.aux != int32_t(link->sourcePort))
                    continue;
                // With an old section at 512 frames and a new one at 256, the latency stays 512
                // while the new link is unstarted, since the old one then counts as current. Once
                // the new one has started, the retiring 512 is set aside and the latency becomes
                // 256.
                if (link->isUnstarted != 0) {
                    // No latency of its source's yet.
                } else if (link->isRetiring != 0 && !unstartedSeen) {
                    retiringLatency = std::max(retiringLatency, slot.latency);
                } else {
                    inputLatency = std::max(inputLatency, slot.latency);
                    currentSeen = true;
                }
                ++perKey[slot.key & 15];
            }
        }
        int32_t n = 0;
        // Going by key gives the port its channels in ascending key order, whatever the order of
        // the links.
        for (int32_t key = 0; key < CAudioChannel::kKeyCount; ++key) {
            const int32_t count = perKey[key];
            if (count == 0)
                continue;
            CAudioChannel* first = nullptr;
            CAudioChannel& record = port->channels[n];
            if (count > 1) {
                record.nextMix = mixList;
                mixList = &record;
                if (mixSources.getCapacity() < mixSourceCount + count)
                    mixSources.setCapacity(growCapacity(mixSources.getCapacity(), mixSourceCount + count));
            }
            for (CAudioLink* link : port->links) {
                for (int32_t k = 0; k < link->format.channelCount; ++k) {
                    CAudioChannel& slot = link->format.slots[k];
                    if (slot.aux != int32_t(link->sourcePort) || (slot.key & 15) != key)
                        continue;
                    if (first == nullptr)
                        first = &slot;
                    if (count > 1)
                        mixSources.add(&slot);
                }
            }
            if (record.key != key || record.group != first->group) {
                ++port->formatChanges;
                structural = true;
            }
            record.key = key;
            record.group = first->group;
            // For a mixed channel this is the number of sources combineMixChannels takes from
            // mixSources.
            record.aux = count;
            if (count > 1) {
                mixSourceCount += count;
                port->inputs[n] = &record;
            } else {
                // A single source needs no mixing: the input is the link's own slot, and no block
                // is copied.
                port->inputs[n] = first;
            }
            ++n;
        }
        if (n != port->channelCount) {
            // Records no longer used get key -1, so a channel that comes back later is seen as a
            // change.
            for (int32_t k = n; k < port->channelCount; ++k)
                port->channels[k].key = -1;
            ++port->formatChanges;
            structural = true;
        }
        port->channelCount = n;
        ++p;
    }

    // With retiring links alone, their latency is used after all; without any links it is 0.
    if (!currentSeen)
        inputLatency = retiringLatency;
    const bool rateChanged = inputRate != oldRate;
    const bool latencyChanged = inputLatency != oldLatency;
    bool forwardsChanged = false;
    for (CAudioPort* port : ports) {
        // After the slot delays all channels are equally late, so the forwards announce the common
        // latency rather than that of the original source.
        for (CAudioChannel& record : port->channels)
            record.latency = inputLatency;
        if (rateChanged || latencyChanged || port->formatChanges > 0) {
            port->formatChanges = 0;
            for (const CAudioForward& f : port->forwards)
                CAudioPortFormat::assign(f.link, port->channels, port->channelCount, inputRate);
            forwardsChanged = true;
        }
    }
    if (forwardsChanged)
        rebuildForwardList();

    if (rateChanged) {
        // The lines' fade length depends on the rate, so they are made anew instead of being kept
        // with their history.
        updateSlotDelays(true);
        return true;
    }
    updateSlotDelays(false);
    return structural || latencyChanged;
}

int32_t CAudioProcessBase::slotDelayChunks(int32_t delay, double rate) noexcept
{
    // As updateSlotDelays sets the lines up: the fade's length is their least span.
    return CDSPModDelay::ringChunks(std::max(delay, CDSPModDelay::latencyFadeFrames(rate)), kDelayChunkFrames);
}

// Gives a delay line to each slot that arrives earlier than inputLatency. With slots at latency 0
// and 64, the first is delayed by 64 frames and the second needs no line. Retiring and unstarted
// links get none. A line that still serves the same channel is kept, so its history survives the
// rebuild.
void CAudioProcessBase::updateSlotDelays(bool makeNew)
{
    delayList.clear();
    const int32_t fade = CDSPModDelay::latencyFadeFrames(inputRate);
    for (CAudioPort* port : ports) {
        for (CAudioLink* link : port->links) {
            int32_t k = 0;
            for (int32_t s = 0; s < link->format.channelCount; ++s) {
                CAudioChannel& slot = link->format.slots[s];
                const int32_t need = inputLatency - slot.latency;
                if (need <= 0 || slot.aux != int32_t(link->sourcePort) || link->isRetiring != 0 ||
                    link->isUnstarted != 0)
                    continue;
                // k counts the slots that need a delay, not all slots, so a link's records stay
                // packed from 0 and truncateDelays can drop the rest.
                if (link->delays.getCount() < k + 1) {
                    if (link->delays.getCapacity() < k + 1)
                        link->delays.setCapacity(growCapacity(link->delays.getCapacity(), k + 1));
                    link->delays.add(nullptr);
                }
                CAudioSlotDelay* record = link->delays[k];
                if (record == nullptr || makeNew) {
                    delete record;
                    record = new CAudioSlotDelay;
                    link->delays[k] = record;
                    record->line.init(blockPool, kDelayChunkFrames, fade, isCompInput != 0, fade);
                } else if (record->key != uint32_t(slot.key) || record->group != slot.group) {
                    // The old history belongs to another channel.
                    record->line.reset();
                }
                record->key = uint32_t(slot.key);
                record->group = slot.group;
                record->slot = &slot;
                record->line.outTap.set(need, 0.5);
                delayList.add(record);
                ++k;
            }
            link->truncateDelays(k);
        }
    }
    delayList.add(nullptr);
}

// Delays one slot for this block, in place when the slot is the block's sole holder. A slot
// without data is skipped, and its line does not move on.
void CAudioProcessBase::runSlotDelay(CAudioSlotDelay* record)
{
    double* in = record->slot->data;
    if (in == nullptr)
        return;
    const int32_t m = int32_t(frameCount);
    if (audioBlockHeader(in)->refCount != 1) {
        // A shared block stays as the other holders see it.
        double* out = blockPool->allocRun(m * int32_t(sizeof(double)));
        record->line.processBlock(in, out, m);
        releaseSharedBlock(in);
        record->slot->data = out;
    } else {
        record->line.processBlock(in, in, m);
    }
}

// Ends what acquireInputs began. The mixed blocks belong to the records and the others to the link
// slots, so both are released; a forwarded block lives on through the hold its target has.
void CAudioProcessBase::releaseInputs()
{
    for (CAudioChannel* record = mixList; record != nullptr; record = record->nextMix) {
        releaseSharedBlockRef(&record->data);
        record->data = nullptr;
    }
    for (CAudioLink* link : inLinkList) {
        if (link == nullptr)
            break;
        for (int32_t k = 0; k < link->format.channelCount; ++k) {
            // Cleared, so that a source that skips a block cannot make this a second release.
            releaseSharedBlockRef(&link->format.slots[k].data);
            link->format.slots[k].data = nullptr;
        }
    }
}

} // namespace zel
