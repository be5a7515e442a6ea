#include "Audio/CAudioParamCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollectorSharedParam.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamQueuedUpdate.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Core/CConsole.h"
#include "Core/CError.h"

namespace zel {

namespace {

// The pending list's lock and active flag; a collector without environment keeps its own
// lock and never counts as processing.
CSpinLock fallbackPendingLock;

CSpinLock& pendingLockOf(CAudioEnv* env) noexcept
{
    return env != nullptr ? env->lock : fallbackPendingLock;
}

} // namespace

CAudioParamCollector::CAudioParamCollector() = default;

CAudioParamCollector::~CAudioParamCollector()
{
    // Listeners of other objects may still be attached; nobody may attach from now on.
    leaveRegistry();
    sharedParams.clear();
    COwnedItem<CArray<CDeferred>>::destroy(deferredNotifications);
    deferredNotifications = nullptr;
    for (CAudioParamListenerNode* chunk : listenerChunks)
        freePoolBlock(chunk);
    listenerChunks.clear();
    params.clear();
    if (pendingUpdates != nullptr) {
        destroyChangeList(pendingUpdates);
        delete pendingUpdates;
        pendingUpdates = nullptr;
    }
}

CError* CAudioParamCollector::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CAudioEnv* found = nullptr;
    if (CError* e = findObjectByAttr<CAudioEnv>(found, CString("env"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    env = found;
    return nullptr;
}

// --- parameters --------------------------------------------------------------------

CAudioParam* CAudioParamCollector::findParam(const CString& name)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    CTreeMap<CString, CAudioParam>::Node* node = params.findOrInsert(name);
    CAudioParam& param = node->value;
    if (param.collector == nullptr) {
        param.name = &node->key;
        param.collector = this;
        if (bound)
            offerParam(node->key, &param);
    }
    return &param;
}

CAudioParam* CAudioParamCollector::findExistingParam(const CString& name)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    CTreeMap<CString, CAudioParam>::Node* node = params.find(name);
    return node != nullptr && node->value.collector != nullptr ? &node->value : nullptr;
}

void CAudioParamCollector::findParamsNamed(const CString& prefix, CArray<CAudioParam*>& out)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    for (auto& node : params)
        if (node.value.collector != nullptr && node.key.startsWith(prefix))
            out.add(&node.value);
}

void CAudioParamCollector::offerParam(const CString& name, CAudioParam* param)
{
    for (int32_t i = 0; i < registries.getCount(); ++i)
        if (registries[i]->isEnumerated() && registries[i]->registerParam(name, param))
            return;
    for (int32_t i = 0; i < registries.getCount(); ++i)
        if (!registries[i]->isEnumerated())
            registries[i]->registerParam(name, param);
}

void CAudioParamCollector::rebuildRegistryList()
{
    registries.clear();
    for (auto* tier = registryTiers.last(); tier != nullptr; tier = registryTiers.previous(tier))
        for (CAudioParamRegistry* r : tier->value)
            registries.add(r);
}

void CAudioParamCollector::addRegistry(CAudioParamRegistry* registry)
{
    if (registry == nullptr)
        return;
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    registryTiers.findOrInsert(registry->getHierarchy().length())->value.add(registry);
    rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistry* registry)
{
    if (registry == nullptr)
        return;
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    auto* tier = registryTiers.find(registry->getHierarchy().length());
    if (tier == nullptr)
        return;
    CArray<CAudioParamRegistry*>& list = tier->value;
    for (int32_t i = 0; i < list.getCount(); ++i) {
        if (list[i] == registry) {
            list.removeAt(i);
            break;
        }
    }
    rebuildRegistryList();
}

CAudioParamRegistry* CAudioParamCollector::findRegistry(const CString& fullName)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    for (CAudioParamRegistry* r : registries)
        if (r->getFullName() == fullName)
            return r;
    return nullptr;
}

void CAudioParamCollector::bindParams()
{
    CArray<CAudioParamRegistry*> order;
    {
        std::lock_guard<CRecursiveSpinLock> guard(mutex);
        if (bound)
            return;
        bound = true;
        for (auto& node : params)
            offerParam(node.key, &node.value);
        order = registries;
    }
    // Outside the collector's mutex: an initial program takes its registry's locks and then
    // finds parameters, the order every other registry operation keeps too.
    for (CAudioParamRegistry* r : order)
        r->applyInitialProgram();
}

bool CAudioParamCollector::isBound()
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    return bound;
}

CAudioParam* CAudioParamCollector::findParamRemapped(const CString& name)
{
    CString current = name;
    {
        std::lock_guard<CRecursiveSpinLock> guard(mutex);
        int32_t hop = 0;
        for (; hop < kMaxRemapHops; ++hop) {
            const CTreeMap<CString, CRemapEntry>::Node* node = remaps.find(current);
            if (node == nullptr || node->value.target == current)
                break;
            current = node->value.target;
        }
        // A chain that does not end within the limit is a cycle of renames (or one too long
        // to be meant): say so rather than loop; the name reached is used.
        if (hop == kMaxRemapHops && remaps.find(current) != nullptr) {
            CError* e = ZEL_ADD_ERROR(nullptr, getFullName(),
                                      "@zelstr_CAudioParamCollector_findParamRemapped_RemapCycle Parameter "
                                      "remapping of '%1' does not end.",
                                      name);
            printAndRelease(e);
        }
    }
    return findParam(current);
}

bool CAudioParamCollector::isParamRemapped(const CString& name)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    const CTreeMap<CString, CRemapEntry>::Node* node = remaps.find(name);
    return node != nullptr && !(node->value.target == name);
}

void CAudioParamCollector::addRemap(const CString& from, const CString& to)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    CRemapEntry& entry = remaps.findOrInsert(from)->value;
    entry.target = to;
    ++entry.useCount;
}

void CAudioParamCollector::releaseRemap(const CString& from)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    CTreeMap<CString, CRemapEntry>::Node* node = remaps.find(from);
    if (node == nullptr)
        return;
    if (node->value.useCount <= 1)
        remaps.remove(node);
    else
        --node->value.useCount;
}

int32_t CAudioParamCollector::getRemapUseCount(const CString& from)
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    const CTreeMap<CString, CRemapEntry>::Node* node = remaps.find(from);
    return node != nullptr ? node->value.useCount : 0;
}

int32_t CAudioParamCollector::getParamCount()
{
    std::lock_guard<CRecursiveSpinLock> guard(mutex);
    return params.getCount();
}

// --- the lock protocol -------------------------------------------------------------

void CAudioParamCollector::enterLock(int32_t kind)
{
    lockSpin.lock();
    if (kind == kParamLock)
        ++paramLockDepth;
    else
        ++registryHoldCount;
    lockSpin.unlock();
}

int32_t CAudioParamCollector::getLockDepth()
{
    lockSpin.lock();
    const int32_t depth = paramLockDepth;
    lockSpin.unlock();
    return depth;
}

void CAudioParamCollector::release(int32_t kind)
{
    for (;;) {
        lockSpin.lock();
        const int32_t depth = paramLockDepth - (1 - kind);
        const int32_t holds = registryHoldCount - kind;
        if (depth > 0 || holds > 0 || deferredNotifications == nullptr) {
            paramLockDepth = depth;
            registryHoldCount = holds;
            lockSpin.unlock();
            return;
        }
        // The counts stay raised while delivering: a lock taken and released by a host callback
        // does not deliver, and whatever it defers goes out in the next pass of this loop.
        CArray<CDeferred>* taken = deferredNotifications;
        deferredNotifications = nullptr;
        lockSpin.unlock();
        for (const CDeferred& d : *taken)
            d.listener->onExtParamChanged(d.index, d.value, d.hostChange);
        COwnedItem<CArray<CDeferred>>::destroy(taken);
    }
}

void CAudioParamCollector::beginRegistryHold(std::recursive_mutex& registryMutex)
{
    enterLock(kRegistryHold);
    registryMutex.lock();
}

void CAudioParamCollector::endRegistryHold(std::recursive_mutex& registryMutex)
{
    registryMutex.unlock();
    release(kRegistryHold);
}

void CAudioParamCollector::deferNotification(CAudioExtParamHostBridge* listener, uint32_t index, double value,
                                             bool told)
{
    // Asked here, on the thread that made the change: the release that delivers it may come on
    // another, which knows nothing of it.
    const bool hostChange = told || listener->isHostChange();
    lockSpin.lock();
    if (deferredNotifications == nullptr) {
        // From the pools: a host parameter automated on the audio thread defers from there.
        deferredNotifications = COwnedItem<CArray<CDeferred>>::create();
        deferredNotifications->setCapacity(2);
    }
    deferredNotifications->add(CDeferred{listener, index, value, hostChange});
    lockSpin.unlock();
}

// --- updates for the audio thread --------------------------------------------------

uint32_t CAudioParamCollector::groupBit(int32_t group) noexcept
{
    if (group == CAudioParamUpdate::allGroups)
        return ~uint32_t(0);
    return uint32_t(1) << (uint32_t(group) % 32u);
}

void CAudioParamCollector::freeEntry(CAudioParamQueuedUpdate* entry) noexcept
{
    delete entry;
}

CAudioParamQueuedUpdate* CAudioParamCollector::findMergeTarget(const CAudioParamQueuedUpdate* entry) const noexcept
{
    const CAudioParam* param = entry->param;
    const int32_t group = entry->update.group;
    if (group == CAudioParamUpdate::allGroups || param->pendingGeneration != pendingGeneration)
        return nullptr;
    // Only this parameter's entries, latest first, back to its latest all-groups entry.
    for (CAudioParamQueuedUpdate* e = param->pendingLatest; e != nullptr; e = e->previousOfParam) {
        if (e->update.group == CAudioParamUpdate::allGroups)
            return nullptr;
        if (e->update.group == group)
            return e;
    }
    return nullptr;
}

void CAudioParamCollector::indexEntry(CAudioParamQueuedUpdate* entry) noexcept
{
    CAudioParam* param = entry->param;
    if (param == nullptr)
        return;
    if (param->pendingGeneration != pendingGeneration) {
        param->pendingGeneration = pendingGeneration;
        param->pendingLatest = nullptr;
    }
    entry->previousOfParam = param->pendingLatest;
    param->pendingLatest = entry;
}

void CAudioParamCollector::ensurePendingList(CAudioParamChangeList*& fresh) noexcept
{
    if (pendingUpdates != nullptr)
        return;
    pendingUpdates = fresh;
    fresh = nullptr;
    ++pendingGeneration;
}

bool CAudioParamCollector::mergeOrAppend(CAudioParamQueuedUpdate* entry, bool active) noexcept
{
    if (!active && entry->param != nullptr) {
        CAudioParamQueuedUpdate* target = findMergeTarget(entry);
        if (target != nullptr && target->merge(*entry)) {
            target->isHostPoint &= entry->isHostPoint;
            return true;
        }
    }
    pendingUpdates->append(entry);
    indexEntry(entry);
    return false;
}

void CAudioParamCollector::queueUpdate(CAudioParam* param, const CAudioParamUpdate& update, bool immediate,
                                       bool hostsOwn)
{
    if (immediate) {
        param->audioValues.storeUpdate(update);
        markListeners(param, update);
        CSpinLock& lock = pendingLockOf(env);
        lock.lock();
        ++param->queuedWrites;
        lock.unlock();
        return;
    }
    // Everything that takes memory is made before the lock, which the audio thread takes too.
    CAudioParamQueuedUpdate* entry = CAudioParamQueuedUpdate::create(param, update);
    entry->isHostPoint = hostsOwn ? 1 : 0;
    auto* fresh = new CAudioParamChangeList;
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    ++param->queuedWrites;
    ensurePendingList(fresh);
    const bool merged = mergeOrAppend(entry, env != nullptr && env->active != 0);
    lock.unlock();
    if (merged)
        freeEntry(entry);
    delete fresh;
    // The next block may ask for what the write needs made (a layout, a section, designs).
    CPreparationThread::expectWork();
}

uint64_t CAudioParamCollector::queueAutomation(CAudioParam* param, const CAudioParamUpdate& update)
{
    // The copy comes from the pools: the audio thread takes nothing from the system here.
    CAudioParamQueuedUpdate* entry = CAudioParamQueuedUpdate::create(param, update);
    entry->isHostPoint = 1;
    auto* fresh = new CAudioParamChangeList;
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    const uint64_t seen = param->queuedWrites;
    ensurePendingList(fresh);
    // Never merged: the points of one block must reach the audio copy one sub-block each.
    mergeOrAppend(entry, true);
    lock.unlock();
    delete fresh;
    return seen;
}

bool CAudioParamCollector::queueAutomationOverPendingWrite(CAudioParam* param, const CAudioParamUpdate& update,
                                                           uint64_t& writesSeen)
{
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    if (pendingUpdates == nullptr || param->pendingGeneration != pendingGeneration || param->pendingLatest == nullptr) {
        lock.unlock();
        return false;
    }
    // A write waits, so the list is there and the entry is all that is needed. It comes from
    // the pools under the lock: only a queueing main thread can wait for it meanwhile, and the
    // common point (no write waiting) takes no memory at all.
    CAudioParamQueuedUpdate* entry = CAudioParamQueuedUpdate::create(param, update);
    entry->isHostPoint = 1;
    writesSeen = param->queuedWrites;
    // Never merged: the points of one block must reach the audio copy one sub-block each.
    mergeOrAppend(entry, true);
    lock.unlock();
    return true;
}

bool CAudioParamCollector::isLatestWrite(CAudioParam* param, uint64_t writesSeen)
{
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    const bool latest = param->queuedWrites == writesSeen;
    lock.unlock();
    return latest;
}

uint64_t CAudioParamCollector::writesQueued(CAudioParam* param)
{
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    const uint64_t writes = param->queuedWrites;
    lock.unlock();
    return writes;
}

void CAudioParamCollector::queueUpdates(CAudioParamChangeList** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    CAudioParamChangeList* given = *list;
    CAudioParamQueuedUpdate* merged = nullptr;
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    for (CAudioParamQueuedUpdate* e = given->head; e != nullptr; e = e->next)
        ++e->param->queuedWrites;
    if (pendingUpdates == nullptr) {
        pendingUpdates = given;
        *list = nullptr;
        ++pendingGeneration;
        for (CAudioParamQueuedUpdate* e = given->head; e != nullptr; e = e->next)
            indexEntry(e);
    } else {
        const bool active = env != nullptr && env->active != 0;
        CAudioParamQueuedUpdate* e = given->head;
        given->head = nullptr;
        given->tail = nullptr;
        while (e != nullptr) {
            CAudioParamQueuedUpdate* next = e->next;
            if (mergeOrAppend(e, active)) {
                // Freed after the lock is released.
                e->next = merged;
                merged = e;
            }
            e = next;
        }
    }
    lock.unlock();
    while (merged != nullptr) {
        CAudioParamQueuedUpdate* next = merged->next;
        freeEntry(merged);
        merged = next;
    }
    CPreparationThread::expectWork();
}

CAudioParamChangeList* CAudioParamCollector::takePendingUpdates()
{
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    CAudioParamChangeList* taken = pendingUpdates;
    pendingUpdates = nullptr;
    ++pendingGeneration;
    lock.unlock();
    return taken;
}

bool CAudioParamCollector::hasPendingUpdates()
{
    CSpinLock& lock = pendingLockOf(env);
    lock.lock();
    const bool pending = pendingUpdates != nullptr;
    lock.unlock();
    return pending;
}

void CAudioParamCollector::deliverUpdates(CAudioParamChangeList** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    // The records reach value stores all over the instance, which the blocks before a program
    // or state load seldom touched: the memory of all of them is asked for first, a level of
    // pointers at a time, so that its misses overlap rather than follow one another record by
    // record. (The listener lists are read only under their lock, below.)
    for (int32_t level = 0; level < CAudioParamStorage::kPrefetchLevels; ++level)
        for (const CAudioParamQueuedUpdate* e = (*list)->head; e != nullptr; e = e->next)
            e->param->audioValues.prefetchGroup(e->update.group, level);
    for (CAudioParamQueuedUpdate* e = (*list)->head; e != nullptr; e = e->next) {
        // A write that changes nothing the audio copy holds (a program or state that leaves a
        // setting as it was) sets no process updating: its processes would read the same
        // values again, rebuild their modules for them and crossfade to the sound they make.
        if (e->param->audioValues.holdsUpdate(e->update))
            continue;
        e->param->audioValues.storeUpdate(e->update);
        // The latest write tells: a host's point after a setting in one run is the point.
        const CAudioParamCollector* owner = e->param->collector;
        if (owner != nullptr && owner->env != nullptr) {
            e->param->settingWriteRun = e->isHostPoint == 0 ? owner->env->graphRuns : 0;
            e->param->writeRun = owner->env->graphRuns;
        }
        markListeners(e->param, e->update);
    }
}

void CAudioParamCollector::destroyChangeList(CAudioParamChangeList* list)
{
    if (list == nullptr)
        return;
    CAudioParamQueuedUpdate* e = list->head;
    list->head = nullptr;
    list->tail = nullptr;
    while (e != nullptr) {
        CAudioParamQueuedUpdate* next = e->next;
        freeEntry(e);
        e = next;
    }
}

void CAudioParamCollector::markListeners(CAudioParam* param, const CAudioParamUpdate& u)
{
    // Band layouts are made and destroyed on the main thread while the audio thread delivers:
    // the list is walked under the lock that guards its links (held there only for a link).
    CAudioParamCollector* owner = param->collector;
    if (owner != nullptr)
        owner->listenerPoolLock.lock();
    markListenersLocked(param, u);
    if (owner != nullptr)
        owner->listenerPoolLock.unlock();
}

void CAudioParamCollector::markListenersLocked(CAudioParam* param, const CAudioParamUpdate& u)
{
    const bool all = u.group == CAudioParamUpdate::allGroups;
    const uint32_t bit = groupBit(u.group);
    for (CAudioParamListenerNode* n = param->listenerHead; n != nullptr; n = n->next) {
        bool hit = all;
        if (!hit) {
            const bool group = u.group == n->group || n->group == -1 || (u.singleGroup && u.group == 0);
            const bool element = n->element == -1 || (u.singleElement && u.firstElement == 0)
                              || (n->element >= u.firstElement
                                  && (u.truncate || int64_t(n->element) < int64_t(u.firstElement) + u.elementCount));
            hit = group && element;
        }
        if (hit) {
            *n->changed = 1;
            *n->groupMask = bit;
        }
    }
}

// --- listener nodes ----------------------------------------------------------------

void CAudioParamCollector::addListenerChunk()
{
    // The audio thread spins on this lock while it delivers: memory is taken outside it.
    auto* chunk = static_cast<CAudioParamListenerNode*>(allocBlock(sizeof(CAudioParamListenerNode) * kListenerChunk));
    CArray<CAudioParamListenerNode*> grown;
    grown.setCapacity(listenerChunks.getCount() + 1);
    listenerPoolLock.lock();
    for (CAudioParamListenerNode* made : listenerChunks)
        grown.add(made);
    grown.add(chunk);
    listenerChunks = std::move(grown);
    for (int32_t i = kListenerChunk; i-- > 0;) {
        CAudioParamListenerNode* node = new (chunk + i) CAudioParamListenerNode();
        node->next = freeListenerNodes;
        freeListenerNodes = node;
    }
    freeListenerCount += kListenerChunk;
    listenerPoolLock.unlock();
}

CAudioParamListenerNode* CAudioParamCollector::takeListenerNode()
{
    listenerPoolLock.lock();
    while (freeListenerNodes == nullptr) {
        listenerPoolLock.unlock();
        addListenerChunk();
        listenerPoolLock.lock();
    }
    CAudioParamListenerNode* node = freeListenerNodes;
    freeListenerNodes = node->next;
    --freeListenerCount;
    listenerPoolLock.unlock();
    return node;
}

void CAudioParamCollector::stockListenerNodes(int32_t count)
{
    for (;;) {
        listenerPoolLock.lock();
        const int32_t have = freeListenerCount;
        listenerPoolLock.unlock();
        if (have >= count)
            return;
        addListenerChunk();
    }
}

void CAudioParamCollector::returnListenerNode(CAudioParamListenerNode* node)
{
    listenerPoolLock.lock();
    *node = CAudioParamListenerNode();
    node->next = freeListenerNodes;
    freeListenerNodes = node;
    ++freeListenerCount;
    listenerPoolLock.unlock();
}

} // namespace zel
