/*
 * Keeps a grid of element processes in step with the input channels and a depth value, then runs
 * it one block at a time. Each channel group of the main port has its own grid: slots run across,
 * one per channel key in a channel stack and otherwise a single one, and levels run down, each
 * slot feeding the same slot one level below. Ports feed level 0, and the processes of the last
 * level are registered as sub processes of the stack. update() reconciles groups, ports and levels
 * in that order, then rebuilds two flat lists, each closed by a null entry, which process() walks
 * without touching the grid.
 */
#include "Audio/CAudioProcessStack.h"

#include <cmath>
#include <typeinfo>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBypassState.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Core/CError.h"

namespace zel {

namespace {

// Destroys a link that the stack made on a port of an element process, and tells the element.
void dropElementLink(CAudioProcessBase* process, uint32_t portId, CAudioLink* link)
{
    if (process == nullptr || link == nullptr)
        return;
    CAudioPort* port = process->getPort(portId);
    // A link the port no longer holds is left alone, so pendingChanges rises only when something
    // was really removed. The caller still has to clear or remove its own pointer to the link.
    const int32_t at = port->findLink(link);
    if (at < 0)
        return;
    port->removeLinkAt(at);
    ++process->pendingChanges;
    process->rebuildLinkList();
}

// A parameter value taken to the nearest integer, halves away from zero; NaN counts as 0.
int32_t roundedCount(double v)
{
    // NaN is the one value that differs from itself, so this comparison catches it.
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. In range, 2.5 gives 3 and -1.5 gives -2.
    if (r <= -2147483648.0)
        return INT32_MIN;
    if (r >= 2147483647.0)
        return INT32_MAX;
    return int32_t(r);
}

} // namespace

// The element owns its process, so removing an element record from a level destroys the process
// too. Callers therefore unlink the process first.
CStackElement::~CStackElement()
{
    delete process;
}

CAudioProcessStack::CAudioProcessStack() noexcept
{
    hasOwnOutput = 0;
    // Both lists get their terminators here, so process() and reset() find an end even before the
    // first update().
    runList.add(nullptr);
    feeds.add(CStackFeed{});
}

CAudioProcessStack::~CAudioProcessStack()
{
    feeds.clear();
    runList.clear();
    // Levels from the last, elements from the last; the element records delete their processes.
    for (int32_t gi = groups.getCount() - 1; gi >= 0; --gi) {
        CStackGroup* g = groups[gi];
        while (!g->levels.isEmpty())
            g->levels.removeAt(g->levels.getCount() - 1);
    }
    groups.clear();
    // Still set only if makeElement() never handed the premade process to an element; after a
    // handover it is null and the delete does nothing.
    delete premadeElement;
}

// True for one element per channel key, false for one element per group; a stack without a
// definition counts as the latter.
bool CAudioProcessStack::isChannelStack() const noexcept
{
    return def != nullptr && def->isChannelStack != 0;
}

CError* CAudioProcessStack::init()
{
    // Without a stack parameter nothing is subscribed; syncLevels() uses a depth of 1 while
    // depthValues is null. Otherwise a change shows up in depthChangeMask, which update() tests.
    if (def != nullptr && !def->stackParam.isEmpty())
        listenParam(CAudioProcessDefBaseInit::resolveParamName(def->stackParam, name), &depthValues, &depthChangeMask,
                    false, false);
    return nullptr;
}

// Builds the process for group 0, level 0 ahead of time, so that makeElement() can later take it
// instead of creating one. A channel stack is skipped, as is a second call while the first process
// is still waiting.
void CAudioProcessStack::premakeElement(int32_t channels)
{
    if (isChannelStack() || premadeElement != nullptr)
        return;
    if (CError* e = CAudioProcessDefBase::createProcess(def, &premadeElement, name, context, 0, 0, blockPool, true,
                                                        false)) {
        printErrors(e);
        releaseError(e);
    }
    // typeid matches the exact class only, so a class derived from CAudioProcess does not take
    // this branch. If creation failed, the dynamic_cast of null gives null and neither branch
    // runs.
    if (premadeElement != nullptr && typeid(*premadeElement) == typeid(CAudioProcess))
        static_cast<CAudioProcess*>(premadeElement)->premakeChildren(channels);
    else if (auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(premadeElement); terminal && channels > 0)
        terminal->stockModules(channels);
}

CAudioProcessBase* CAudioProcessStack::makeElement(const CStackGroup& g, uint32_t level, CStackElement* element)
{
    // The premade process was created for group 0 and level 0, so only that position may take it.
    // Clearing the member passes ownership to the element and makes sure it is used once.
    if (premadeElement != nullptr && g.group == 0 && level == 0 && element->process == nullptr) {
        element->process = premadeElement;
        premadeElement = nullptr;
        return element->process;
    }
    if (CError* e = CAudioProcessDefBase::createProcess(def, &element->process, name, context, g.group, level,
                                                        blockPool, true, false)) {
        // A failed creation is reported but not passed on. The element stays in its slot, possibly
        // with a null process, which is why callers test the result before linking it.
        printErrors(e);
        releaseError(e);
    }
    return element->process;
}

void CAudioProcessStack::retireElement(CStackElement* element, bool lastLevel)
{
    if (element->process == nullptr)
        return;
    // Only last-level processes are registered with the stack, so only they are taken out. The
    // process is unlinked but not destroyed; that happens when its element record is removed.
    if (lastLevel)
        removeSubProcess(element->process);
    element->process->unlinkAll();
}

void CAudioProcessStack::update()
{
    if (inputChanged == 0 && depthChangeMask == 0)
        return;
    // The order matters: syncPorts() needs the groups, and syncLevels() builds from the slots and
    // port entries that syncPorts() has settled. The feeds come last because they hold pointers to
    // links made or dropped on the way.
    syncGroups();
    runList.clear();
    for (CStackGroup* g : groups) {
        syncPorts(*g);
        syncLevels(*g);
        // Levels are listed from the top down, so an element runs after the one that feeds it.
        for (CStackLevel* level : g->levels)
            for (CStackElement* element : level->elements)
                if (element->process != nullptr)
                    runList.add(element->process);
    }
    runList.add(nullptr);
    rebuildFeeds();
}

void CAudioProcessStack::syncGroups()
{
    // One bit per group in use. With channels in groups 0 and 2 the mask is 5; if group 0 already
    // exists its bit is cleared, leaving 4, and only group 2 is created below.
    uint32_t wanted = 0;
    for (int32_t k = 0; k < mainPort->channelCount; ++k)
        wanted |= 1u << (mainPort->channels[k].group & 31);
    for (int32_t gi = 0; gi < groups.getCount();) {
        CStackGroup* g = groups[gi];
        const uint32_t bit = 1u << (g->group & 31);
        if ((wanted & bit) != 0) {
            wanted &= ~bit;
            ++gi;
            continue;
        }
        // Every element is unlinked before any is destroyed, the last level first so that
        // the stack's output links leave it.
        for (int32_t l = g->levels.getCount() - 1; l >= 0; --l)
            for (CStackElement* element : g->levels[l]->elements)
                retireElement(element, l == g->levels.getCount() - 1);
        while (!g->levels.isEmpty())
            g->levels.removeAt(g->levels.getCount() - 1);
        groups.removeAt(gi);
    }
    for (uint32_t n = 0; n < 32; ++n)
        if ((wanted & (1u << n)) != 0)
            groups.addNew()->group = n;
}

void CAudioProcessStack::syncPorts(CStackGroup& g)
{
    // Mark and sweep: syncPortEntry() marks the entry of each current port, and entries left
    // unmarked belong to ports that are gone.
    for (CStackPortEntry* entry : g.portEntries)
        entry->seen = 0;
    for (CAudioPort* port : ports)
        syncPortEntry(g, port);
    for (int32_t i = 0; i < g.portEntries.getCount();) {
        CStackPortEntry* entry = g.portEntries[i];
        if (entry->seen != 0) {
            ++i;
            continue;
        }
        // The port is gone: its keys leave the group, then its links leave level 0.
        while (entry->keyCount > 0)
            removeUse(g, entry->keys[--entry->keyCount]);
        if (!g.levels.isEmpty()) {
            for (CStackElement* element : g.levels[0]->elements) {
                dropElementLink(element->process, entry->portId, element->links[i]);
                // The links of a level 0 element run parallel to portEntries, so index i must
                // leave both lists together.
                element->links.removeAt(i);
            }
        }
        g.portEntries.removeAt(i);
    }
}

void CAudioProcessStack::syncPortEntry(CStackGroup& g, CAudioPort* port)
{
    CStackPortEntry* entry = nullptr;
    int32_t index = -1;
    for (int32_t i = 0; i < g.portEntries.getCount(); ++i) {
        if (g.portEntries[i]->portId == port->id) {
            entry = g.portEntries[i];
            index = i;
            break;
        }
    }
    if (entry == nullptr) {
        entry = g.portEntries.addNew();
        entry->portId = port->id;
        index = g.portEntries.getCount() - 1;
        // Level 0 elements that already exist get an empty place for the new port, keeping their
        // links parallel to portEntries.
        if (!g.levels.isEmpty())
            for (CStackElement* element : g.levels[0]->elements)
                element->links.add(nullptr);
    }
    entry->port = port;
    entry->seen = 1;

    // The mask folds channels with the same key into one bit, so a port counts at most once per
    // key in useCount.
    uint32_t wanted = 0;
    for (int32_t k = 0; k < port->channelCount; ++k)
        if (port->channels[k].group == g.group)
            wanted |= 1u << (uint32_t(port->channels[k].key) & 31);
    // Keys still wanted are struck from the mask, the others are shifted out. With keys 0, 1, 5
    // and a port now carrying 0, 5, 6, key 1 leaves, 5 moves up, and 6 remains in the mask to be
    // appended below.
    for (uint32_t i = 0; i < entry->keyCount;) {
        const uint32_t key = entry->keys[i];
        if ((wanted & (1u << key)) != 0) {
            wanted &= ~(1u << key);
            ++i;
            continue;
        }
        for (uint32_t j = i + 1; j < entry->keyCount; ++j)
            entry->keys[j - 1] = entry->keys[j];
        --entry->keyCount;
        removeUse(g, key);
    }
    for (uint32_t key = 0; key < 16; ++key) {
        if ((wanted & (1u << key)) == 0)
            continue;
        // The key is stored before addUse() runs, because a new element gets a link only for
        // entries whose keyCount is above 0.
        entry->keys[entry->keyCount++] = key;
        addUse(g, key);
    }

    if (g.levels.isEmpty())
        return;
    // Elements that existed before gain a link when the port brings its first key to this group
    // and lose it with the last one. Links just made by addUse() are not null and are left as they
    // are.
    for (CStackElement* element : g.levels[0]->elements) {
        CAudioLink*& link = element->links[index];
        if (entry->keyCount > 0 && link == nullptr && element->process != nullptr) {
            link = element->process->addInputLink(entry->portId, 0);
        } else if (entry->keyCount == 0 && link != nullptr) {
            dropElementLink(element->process, entry->portId, link);
            link = nullptr;
        }
    }
}

// Counts one more port using the key and adds an element only on the first use: of this key in a
// channel stack, of any key otherwise. Two ports that both carry key 0 thus share one element per
// level.
void CAudioProcessStack::addUse(CStackGroup& g, uint32_t key)
{
    key &= 15;
    ++g.useTotal;
    const uint32_t before = g.useCount[key]++;
    if (isChannelStack() ? before > 0 : g.useTotal > 1)
        return;
    const uint32_t s = g.elementCount;
    if (s >= 16)
        return;
    // The new slot goes at the end, and its number is also the element's index in each level.
    // slotOfKey and keyOfSlot are inverse maps and must change together.
    g.slotOfKey[key] = s;
    g.keyOfSlot[s] = key;
    ++g.elementCount;
    const int32_t levelCount = g.levels.getCount();
    // With no levels yet, only the slot is booked; syncLevels() creates its elements later from
    // elementCount.
    for (int32_t l = 0; l < levelCount; ++l) {
        CStackElement* element = g.levels[l]->elements.addNew();
        CAudioProcessBase* p = makeElement(g, uint32_t(l), element);
        if (l == 0) {
            for (const CStackPortEntry* entry : g.portEntries)
                element->links.add(entry->keyCount > 0 && p != nullptr ? p->addInputLink(entry->portId, 0) : nullptr);
        } else {
            CAudioProcessBase* previous = g.levels[l - 1]->elements[int32_t(s)]->process;
            if (previous != nullptr && p != nullptr)
                previous->addOutputLink(p, 0, 0);
        }
        if (l == levelCount - 1 && p != nullptr)
            addSubProcess(p);
    }
}

// Undoes addUse(): the element goes only when the last use does. A key with no recorded use is
// ignored, so the unsigned counts cannot wrap.
void CAudioProcessStack::removeUse(CStackGroup& g, uint32_t key)
{
    key &= 15;
    if (g.useCount[key] == 0)
        return;
    --g.useTotal;
    const uint32_t before = g.useCount[key]--;
    if (isChannelStack() ? before > 1 : g.useTotal > 0)
        return;
    const uint32_t s = g.slotOfKey[key];
    if (s >= g.elementCount)
        return;
    // Closes the gap so slots stay dense. With keys 0, 1, 5 in slots 0, 1, 2, removing key 1 moves
    // key 5 to slot 1, just as removeAt() shifts the elements below.
    for (uint32_t t = s + 1; t < g.elementCount; ++t) {
        --g.slotOfKey[g.keyOfSlot[t]];
        g.keyOfSlot[t - 1] = g.keyOfSlot[t];
    }
    --g.elementCount;
    const int32_t levelCount = g.levels.getCount();
    // The whole column is unlinked before any of its processes is destroyed, so no neighbour keeps
    // a link to a deleted one.
    for (int32_t l = levelCount - 1; l >= 0; --l)
        retireElement(g.levels[l]->elements[int32_t(s)], l == levelCount - 1);
    for (int32_t l = 0; l < levelCount; ++l)
        g.levels[l]->elements.removeAt(int32_t(s));
}

void CAudioProcessStack::syncLevels(CStackGroup& g)
{
    int32_t depth = 1;
    if (depthValues != nullptr) {
        // The depth stays 1 if readValue() leaves v untouched.
        double v = 1.0;
        CAudioBypassState::readValue(depthValues, g.group, 0, v);
        depth = roundedCount(v);
    }
    const int32_t had = g.levels.getCount();
    if (depth == had)
        return;
    // Another level is about to become the last, so the old one gives up its registration while
    // its processes still exist. That is why the retireElement() calls below pass false.
    if (had > 0)
        for (CStackElement* element : g.levels[had - 1]->elements)
            if (element->process != nullptr)
                removeSubProcess(element->process);
    // Zero or a negative depth removes all levels; the group keeps its slots and port entries, so
    // a later increase can rebuild from them.
    const int32_t target = depth > 0 ? depth : 0;
    if (target > had) {
        for (int32_t l = had; l < target; ++l) {
            CStackLevel* level = g.levels.addNew();
            for (uint32_t s = 0; s < g.elementCount; ++s) {
                CStackElement* element = level->elements.addNew();
                CAudioProcessBase* p = makeElement(g, uint32_t(l), element);
                if (l == 0) {
                    // Empty places keep the links parallel to portEntries; they are filled further
                    // down, once the levels stand.
                    for (int32_t i = 0; i < g.portEntries.getCount(); ++i)
                        element->links.add(nullptr);
                } else {
                    CAudioProcessBase* previous = g.levels[l - 1]->elements[int32_t(s)]->process;
                    if (previous != nullptr && p != nullptr)
                        previous->addOutputLink(p, 0, 0);
                }
            }
        }
    } else {
        // Going from 3 levels to 1 cuts the links from level 0 to level 1 first, then retires
        // levels 2 and 1, so the surviving level no longer points into those being destroyed.
        if (target > 0) {
            CStackLevel* last = g.levels[target - 1];
            CStackLevel* next = g.levels[target];
            for (int32_t s = 0; s < last->elements.getCount(); ++s) {
                CAudioProcessBase* from = last->elements[s]->process;
                CAudioProcessBase* to = next->elements[s]->process;
                if (from != nullptr && to != nullptr)
                    from->removeOutputLink(to, 0, 0);
            }
        }
        for (int32_t l = had - 1; l >= target; --l)
            for (CStackElement* element : g.levels[l]->elements)
                retireElement(element, false);
        while (g.levels.getCount() > target)
            g.levels.removeAt(g.levels.getCount() - 1);
    }
    if (target >= 1) {
        // Level 0 is new only when there were no levels before; otherwise its links are already up
        // to date from syncPorts().
        if (had == 0) {
            for (CStackElement* element : g.levels[0]->elements) {
                for (int32_t i = 0; i < g.portEntries.getCount(); ++i) {
                    const CStackPortEntry* entry = g.portEntries[i];
                    if (entry->keyCount >= 1 && element->process != nullptr && element->links[i] == nullptr)
                        element->links[i] = element->process->addInputLink(entry->portId, 0);
                }
            }
        }
        for (CStackElement* element : g.levels[target - 1]->elements)
            if (element->process != nullptr)
                addSubProcess(element->process);
    }
}

// Sets the format of each level 0 input link and records which port channel fills it. For a port
// with keys 0 and 1, a plain stack assigns both channels to one link and adds two feeds for it; a
// channel stack assigns one channel to the link of each key's element.
void CAudioProcessStack::rebuildFeeds()
{
    feeds.clear();
    const bool perChannel = isChannelStack();
    for (const CStackGroup* g : groups) {
        if (g->levels.isEmpty() || g->portEntries.isEmpty())
            continue;
        const CStackLevel* level0 = g->levels[0];
        for (int32_t i = 0; i < g->portEntries.getCount(); ++i) {
            const CStackPortEntry* entry = g->portEntries[i];
            if (entry->keyCount == 0)
                continue;
            const CAudioPort* port = entry->port;
            CAudioChannelDesc descs[16];
            CAudioChannel* const* sources[16] = {};
            uint32_t found = 0;
            for (uint32_t t = 0; t < entry->keyCount; ++t) {
                const uint32_t key = entry->keys[t];
                for (int32_t c = 0; c < port->channelCount; ++c) {
                    const CAudioChannel& ch = port->channels[c];
                    if (ch.group == g->group && uint32_t(ch.key) == key) {
                        descs[found] = CAudioChannelDesc{int32_t(key), g->group, inputLatency};
                        // The address of the port's channel pointer is stored, not the pointer
                        // itself, so process() reads its current value in each block. The break
                        // keeps the first channel if several share a key.
                        sources[found] = &port->inputs[c];
                        ++found;
                        break;
                    }
                }
            }
            if (!perChannel) {
                if (level0->elements.isEmpty())
                    continue;
                CAudioLink* link = level0->elements[0]->links[i];
                if (link == nullptr)
                    continue;
                CAudioPortFormat::assign(link, descs, int32_t(found), inputRate);
                for (uint32_t t = 0; t < found; ++t)
                    feeds.add(CStackFeed{link, sources[t]});
            } else {
                for (uint32_t t = 0; t < found; ++t) {
                    const uint32_t slot = g->slotOfKey[uint32_t(descs[t].code) & 15];
                    if (int32_t(slot) >= level0->elements.getCount())
                        continue;
                    CAudioLink* link = level0->elements[int32_t(slot)]->links[i];
                    if (link == nullptr)
                        continue;
                    CAudioPortFormat::assign(link, &descs[t], 1, inputRate);
                    feeds.add(CStackFeed{link, sources[t]});
                }
            }
        }
    }
    feeds.add(CStackFeed{});
}

void CAudioProcessStack::process()
{
    acquireInputs();
    for (const CStackFeed* f = feeds.data(); f->link != nullptr; ++f) {
        const CAudioChannel* channel = *f->source;
        CAudioChannel* slot = f->link->format.slotByCode[channel->key & 31];
        if (slot == nullptr || channel->data == nullptr)
            continue;
        // The element shares the input block instead of copying it, so the slot's reference is
        // taken before releaseInputs() runs.
        addSharedBlockRef(channel->data);
        slot->data = channel->data;
        f->link->frameCount = frameCount;
    }
    releaseInputs();
    // The elements run after the feeds are in place, in the order update() listed them, up to the
    // closing null.
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->process();
}

void CAudioProcessStack::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* const* p = runList.data(); *p != nullptr; ++p)
        (*p)->reset();
}

// Covers every level, not just the registered last one, by walking the groups. The elements stay
// in place; only their links are cut, before the stack's own.
void CAudioProcessStack::unlinkAll()
{
    for (CStackGroup* g : groups)
        for (CStackLevel* level : g->levels)
            for (CStackElement* element : level->elements)
                if (element->process != nullptr)
                    element->process->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

} // namespace zel
