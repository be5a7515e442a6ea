/*
 * Hands out the process's export slots and keeps what instances leave in them. An instance joins
 * once for the shared manager and its id, then uses that id to own slots and to label its names.
 * Ownership and pending records change under a slot's data lock, listens under its listen lock and
 * names under the manager's mutex, so these paths do not hold each other up. Leaving a slot or
 * altering a shown name raises the change count, by which others learn that they should look
 * again.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// Guards making the manager and counting instances.
constinit std::mutex managerMutex;
// Read and written under managerMutex; null before the first join and again after releaseManager.
CAudioVizSlotManager* manager = nullptr;

// Position of the instance's name in the slot, or -1. Callers hold the manager's mutex and treat
// position 0 specially, since that entry is the shown one.
int32_t findName(const CAudioVizSlot& slot, int32_t instanceId)
{
    for (int32_t i = 0; i < slot.names.getCount(); ++i)
        if (slot.names[i]->instanceId == instanceId)
            return i;
    return -1;
}

} // namespace

CAudioVizSlotManager* CAudioVizSlotManager::join(int32_t& instanceId)
{
    std::lock_guard<std::mutex> guard(managerMutex);
    if (manager == nullptr)
        manager = new CAudioVizSlotManager;
    // Counting up before use makes the first id 1, which keeps ids apart from the -1 that marks a
    // free slot.
    instanceId = ++manager->instanceCounter;
    return manager;
}

CAudioVizSlotManager* CAudioVizSlotManager::get() noexcept
{
    std::lock_guard<std::mutex> guard(managerMutex);
    return manager;
}

void CAudioVizSlotManager::releaseManager() noexcept
{
    std::lock_guard<std::mutex> guard(managerMutex);
    delete manager;
    manager = nullptr;
}

CAudioVizSlot* CAudioVizSlotManager::attach(int32_t index, int32_t instanceId)
{
    CAudioVizSlot* slot = getSlot(index);
    if (slot == nullptr)
        return nullptr;
    slot->dataLock.lock();
    // Test and claim share one hold of the lock, so two instances cannot both find the slot free.
    // An instance that already owns the slot gets null as well.
    const bool free = slot->owner == -1;
    if (free)
        slot->owner = instanceId;
    slot->dataLock.unlock();
    return free ? slot : nullptr;
}

void CAudioVizSlotManager::detach(int32_t index, int32_t instanceId)
{
    CAudioVizSlot* slot = getSlot(index);
    if (slot == nullptr)
        return;
    CAudioVizSlot::CPendingData* taken = nullptr;
    slot->dataLock.lock();
    const bool owned = slot->owner == instanceId;
    if (owned) {
        // The owner and its records leave in the same hold, so the next owner cannot find the
        // former one's records. Waiting listens stay in the slot.
        slot->owner = -1;
        taken = slot->pendingData;
        slot->pendingData = nullptr;
    }
    slot->dataLock.unlock();
    if (!owned)
        return;
    slot->releaseData(taken);
    // The leaving owner's name goes with its next names update (main thread); the count moves
    // now, so that an instance waiting for this slot attaches it at its next block.
    raiseChangeCount();
}

void CAudioVizSlotManager::addListen(int32_t index, const CString& key)
{
    changeListen(index, key, 1);
}

void CAudioVizSlotManager::removeListen(int32_t index, const CString& key)
{
    changeListen(index, key, -1);
}

void CAudioVizSlotManager::changeListen(int32_t index, const CString& key, int32_t delta)
{
    CAudioVizSlot* slot = getSlot(index);
    if (slot == nullptr)
        return;
    slot->listenLock.lock();
    if (slot->pendingListens == nullptr)
        slot->pendingListens = COwnedItem<CAudioVizSlot::CListenDeltas>::create();
    bool isNew = false;
    auto* node = slot->pendingListens->findOrInsert(key, &isNew);
    // Deltas add up to a net change and a zero is not kept: +1, +1, -1 leaves 1, and a further -1
    // meets 1 == -(-1) and removes the key.
    if (isNew)
        node->value = delta;
    else if (node->value == -delta)
        slot->pendingListens->remove(node);
    else
        node->value += delta;
    slot->listenLock.unlock();
}

void CAudioVizSlotManager::setSlotNames(const CTreeMap<int32_t, CString>& names, int32_t instanceId)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    bool changed = false;
    for (int32_t s = 0; s < kSlotCount; ++s) {
        if (names.find(s) != nullptr)
            continue;
        CAudioVizSlot& slot = slots[s];
        const int32_t at = findName(slot, instanceId);
        if (at < 0)
            continue;
        slot.names.removeAt(at);
        // Removing entry 0 brings up another instance's name or none; removing a later one changes
        // nothing that editors see.
        if (at == 0 || slot.names.isEmpty())
            changed = true;
    }
    for (const auto& node : names) {
        CAudioVizSlot* slot = getSlot(node.key);
        if (slot == nullptr)
            continue;
        const int32_t at = findName(*slot, instanceId);
        if (at >= 0) {
            if (!(slot->names[at]->name == node.value)) {
                slot->names[at]->name = node.value;
                changed = changed || at == 0;
            }
        } else {
            // Emptiness has to be read before addNew; behind an existing name the new one is not
            // shown.
            changed = changed || slot->names.isEmpty();
            CAudioVizSlot::CNameEntry* entry = slot->names.addNew();
            entry->instanceId = instanceId;
            entry->name = node.value;
        }
    }
    if (changed)
        raiseChangeCount();
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream* stream)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The count goes out before the entries, so both passes run under one hold of the mutex;
    // otherwise a name set in between would make them disagree.
    uint32_t named = 0;
    for (const CAudioVizSlot& slot : slots)
        named += slot.names.isEmpty() ? 0 : 1;
    if (CError* error = msg::writeU32(stream, named))
        return ZEL_PASS_ERROR(error);
    for (int32_t s = 0; s < kSlotCount; ++s) {
        if (slots[s].names.isEmpty())
            continue;
        CError* error = msg::writeU32(stream, uint32_t(s));
        if (error == nullptr)
            error = stream->writeString(slots[s].names[0]->name);
        if (error != nullptr)
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CString CAudioVizSlotManager::getShownName(int32_t index)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    CAudioVizSlot* slot = getSlot(index);
    return slot != nullptr && !slot->names.isEmpty() ? slot->names[0]->name : CString();
}

} // namespace zel
