/*
 * Carries visualisation records from the audio thread to whoever listens, and switches the
 * matching enable parameters. Listen changes collect in a pending list that takeBlockChanges hands
 * to process once per block; the counts it updates let submitData decide whether a record is
 * queued, exported through a slot or deleted. writeVizData swaps the queues out on the main
 * thread, serialises them and appends records read from export slots. In the other direction the
 * audio thread leaves values and atomic dirty flags, which the timer or the next write acts on.
 * init or setLinks must run first, since listens queued without an environment are dropped.
 */
#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlot.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Other/MessageValues.h"
#include "Platform/CMainLoop.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel {

namespace {

// Where the export-slot parameters sit in exportParams.
enum : int32_t { kSlotParam, kGroupNamesParam, kInstanceNameParam, kTrackNameParam, kOption1Param, kOption2Param };

// Element g of the first group, rounded half away from zero: 0 when the parameter holds no values
// at all, its default for an element it does not have. Caller holds the parameter's lock.
int32_t roundedElement(const CAudioParam* param, int32_t element)
{
    const CAudioParamStorage& values = param->getValues();
    const double v = values.isFormatValid() ? CAudioParam::readValue(values, 0, element, 0) : 0.0;
    // The test is negated so that NaN, which fails both comparisons, also ends as 0. The open
    // bounds keep the rounded result inside int32_t: 2147483646.7 passes and becomes 2147483647.
    // In the normal range 2.5 gives 3 and -2.5 gives -3.
    if (!(v > -2147483648.0 && v < 2147483647.0))
        return 0;
    return int32_t(std::lround(v));
}

// The lock covers just the one read, so a caller that needs two texts holds one parameter's lock
// at a time.
CString lockedText(CAudioParam* param, int32_t element)
{
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    CString text = param->getStringValue(0, element);
    lock.release();
    return text;
}

} // namespace

// Unhooks in the derived destructor because the virtual onUpdate stops reaching this class once
// its destructor has ended.
CAudioVizCollector::CExportSlotParamListener::~CExportSlotParamListener()
{
    setNotifier(nullptr, 0);
}

void CAudioVizCollector::CExportSlotParamListener::onUpdate(const void* record)
{
    // The change runs under the parameter's lock, possibly on the audio thread: the indexes
    // are read here, and the names are left to the main thread.
    const auto* notification = static_cast<const CAudioParamNotification*>(record);
    // This takes the environment's lock while the parameter's lock is held. Code that holds the
    // environment's lock must therefore not acquire a parameter lock, or the two orders could
    // deadlock.
    owner->storeWantedSlots(notification->param);
    // Set after the indexes are stored; the release pairs with the exchange in
    // updateSlotNamesIfChanged.
    owner->namesChanged.store(true, std::memory_order_release);
    CMainLoop::noteActivity();
}

CAudioVizCollector::CNameParamListener::~CNameParamListener()
{
    setNotifier(nullptr, 0);
}

// Raises a flag and nothing more, because making the names takes the locks of several parameters
// and this call may already run under one of them.
void CAudioVizCollector::CNameParamListener::onUpdate(const void*)
{
    owner->namesChanged.store(true, std::memory_order_release);
    CMainLoop::noteActivity();
}

CAudioVizCollector::CAudioVizCollector() = default;

CAudioVizCollector::~CAudioVizCollector()
{
    // Listeners of the name notifier may be on other threads: leave the registry first.
    leaveRegistry();
    // After a deinit the flag is already false, so the timer is not removed a second time.
    if (timerInstalled) {
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(enableTimer);
    }
    // Must come before the listeners are deleted, as it still calls setNotifier on them. After a
    // deinit it runs again and finds no bound slots left to detach.
    leaveExportSlots();
    for (CUpdateListener*& listener : exportListeners) {
        delete listener;
        listener = nullptr;
    }
    COwnedItem<CImportListens>::destroy(pendingImports);
    COwnedItem<CRecordQueues>::destroy(queues);
    destroyListenChanges(pendingListens);
}

void CAudioVizCollector::setLinks(CAudioEnv* environment, CAudioParamCollector* params,
                                  const CAudioParamInfo* info) noexcept
{
    env = environment;
    paramCollector = params;
    enableInfo = info;
}

CError* CAudioVizCollector::init()
{
    if (CError* error = CObject::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CObject* shared = getSharedObject();
    CAudioParamDef* enableDef = nullptr;
    if (shared == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectChecked_FindError Unable to find object '%1' "
                             "('%2') at %3.",
                             CString("audio.param-enable-viz"), CString("audio.param-enable-viz"), getFullName());
    if (CError* error = shared->findObjectChecked(enableDef, CString("audio.param-enable-viz")))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // The environment and the parameter collector are looked up before the export slots are set
    // up, because setupExportSlots does nothing without a collector and storeWantedSlots drops its
    // result without an environment.
    if (CError* error = findObjectByAttr(env, CString("env"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = findObjectByAttr(paramCollector, CString("param-collector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    enableInfo = &enableDef->getInfo();
    const CString& slotParam = getAttrString("export-slot-param");
    if (!slotParam.isEmpty())
        setupExportSlots(slotParam, getAttrString("export-opt-param1"), getAttrString("export-opt-param2"));
    // The timer comes last, so the error returns above leave no timer behind, and its callback
    // finds the links in place. The flag is true only when the main loop accepted the timer with a
    // result of 0.
    if (CMainLoop* loop = CMainLoop::getMain())
        // Its work comes from blocks and parameter changes, which note it: while none come, it
        // keeps the idle pace that every instance's timers share.
        timerInstalled = loop->addPollTimer(kEnableTimerNs, &onEnableTimer, this, enableTimer) == 0;
    return nullptr;
}

void CAudioVizCollector::deinit()
{
    // The timer goes first, so the call to applyEnableSwitches below is the last one made on its
    // behalf.
    if (timerInstalled) {
        timerInstalled = false;
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(enableTimer);
    }
    // What the audio thread decided last still reaches the parameters.
    applyEnableSwitches();
    leaveExportSlots();
    CObject::deinit();
}

void CAudioVizCollector::onEnableTimer(uint64_t, void* user)
{
    // The user pointer is the collector that installed the timer, which is why the timer has to be
    // removed before the collector goes away.
    auto* collector = static_cast<CAudioVizCollector*>(user);
    collector->applyEnableSwitches();
    collector->updateSlotNamesIfChanged();
}

// Besides the main thread, the audio thread comes here through processExportSlots and
// applySlotListenCounts, so the spin lock must stay short. The entry keeps a pointer to the key
// string inside the map node, and callers keep the entry's address, so nodes must neither move nor
// be removed while the collector lives.
CAudioVizCollector::CKeyEntry* CAudioVizCollector::findOrAddListener(const CString& key)
{
    keyLock.lock();
    bool isNew = false;
    auto* node = keys.findOrInsert(key, &isNew);
    CKeyEntry* entry = &node->value;
    // Filled in before the lock is released, so that a walk over the keys does not meet an entry
    // without its key.
    if (isNew) {
        entry->owner = this;
        entry->key = &node->key;
    }
    keyLock.unlock();
    return entry;
}

void CAudioVizCollector::addListen(CKeyEntry* entry)
{
    queueListenChange(entry, 1);
}

void CAudioVizCollector::removeListen(CKeyEntry* entry)
{
    queueListenChange(entry, -1);
}

void CAudioVizCollector::addImportListen(int32_t slot, const CString& key)
{
    changeImportListen(slot, key, 1);
}

void CAudioVizCollector::removeImportListen(int32_t slot, const CString& key)
{
    changeImportListen(slot, key, -1);
}

// One change is recorded twice: in the slot, where the exporting instance picks it up at its next
// block, and in pendingImports, from which this instance's writer learns which slots to read. A
// slot number outside 0 to kSlotCount - 1 is ignored in both.
void CAudioVizCollector::changeImportListen(int32_t slot, const CString& key, int32_t delta)
{
    if (slotManager == nullptr || slot < 0 || slot >= CAudioVizSlotManager::kSlotCount)
        return;
    if (delta > 0)
        slotManager->addListen(slot, key);
    else
        slotManager->removeListen(slot, key);
    importLock.lock();
    if (pendingImports == nullptr)
        pendingImports = COwnedItem<CImportListens>::create();
    CArray<CImportListen>& pairs = pendingImports->findOrInsert(key)->value;
    bool found = false;
    // Changes for the same key and slot fold together: two adds and one remove leave a count of 1.
    // A pair that reaches 0 stays in the list, and writeImports skips it.
    for (CImportListen& pair : pairs) {
        if (pair.slot == slot) {
            pair.count += delta;
            found = true;
            break;
        }
    }
    // A pair may start at -1 when the add it undoes was merged by an earlier write.
    if (!found)
        pairs.add(CImportListen{slot, delta});
    importLock.unlock();
}

void CAudioVizCollector::setupExportSlots(const CString& slotParamName, const CString& option1Name,
                                          const CString& option2Name)
{
    // A second call changes nothing, so the listeners are created once.
    if (slotManager != nullptr || paramCollector == nullptr)
        return;
    slotManager = CAudioVizSlotManager::join(instanceId);
    writerSeenCount = UINT32_MAX;
    audioSeenCount = UINT32_MAX;
    // The order must match the parameter enum at the top, since the same index picks the name, the
    // parameter and the kind of listener.
    const CString names[kExportParamCount] = {slotParamName,
                                              CString("plugin.modMain.io-params.group-names"),
                                              CString("plugin.modMain.instance-name"),
                                              CString("plugin.modMain.host-track-name"),
                                              option1Name,
                                              option2Name};
    for (int32_t i = 0; i < kExportParamCount; ++i) {
        exportParams[i] = paramCollector->findParam(names[i]);
        if (i == kSlotParam)
            exportListeners[i] = new CExportSlotParamListener(this);
        else
            exportListeners[i] = new CNameParamListener(this);
        // The parameter's address serves as the key under which the collector notifies, so one
        // notifier can tell the six parameters apart.
        exportListeners[i]->setNotifier(paramCollector,
                                        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(exportParams[i])));
    }
    // The first read follows the hooking of the listeners, so a change made in between is either
    // seen here or reported to the listener. The lock is the one storeWantedSlots and
    // roundedElement expect to be held.
    CAudioParamLock lock;
    lock.acquire(exportParams[kSlotParam], nullptr);
    storeWantedSlots(exportParams[kSlotParam]);
    lock.release();
    updateSlotNames();
}

void CAudioVizCollector::storeWantedSlots(const CAudioParam* slotParam)
{
    // The parameter counts slots from 1 and uses 0 for none, while the code counts from 0: a value
    // of 3 becomes index 2, and 0 becomes -1. The values are converted before the spin lock is
    // taken, so the audio thread waits for no more than a short copy.
    int32_t indexes[kGroupCount];
    for (int32_t g = 0; g < kGroupCount; ++g)
        indexes[g] = roundedElement(slotParam, g) - 1;
    if (env == nullptr)
        return;
    env->lock.lock();
    for (int32_t g = 0; g < kGroupCount; ++g)
        wantedSlots[g] = indexes[g];
    // Tells the next takeBlockChanges to copy the indexes. Several changes between two blocks end
    // in one rebind with the latest values.
    rebindPending = 1;
    env->lock.unlock();
}

void CAudioVizCollector::updateSlotNamesIfChanged()
{
    // The flag is cleared before the parameters are read. A change that arrives during the work
    // sets it again and leads to another pass, instead of being wiped out afterwards.
    if (namesChanged.exchange(false, std::memory_order_acq_rel))
        updateSlotNames();
}

void CAudioVizCollector::updateSlotNames()
{
    // After leaving, a late change must not bring this instance's names back.
    if (slotManager == nullptr || slotsLeft)
        return;
    // Repeated here for direct calls such as the one from setupExportSlots, which would otherwise
    // be followed by a needless second pass.
    namesChanged.store(false, std::memory_order_release);
    int32_t indexes[kGroupCount];
    int32_t option1[kGroupCount];
    int32_t option2[kGroupCount];
    // The offset turns the slot number into an index from 0, as storeWantedSlots does; the two
    // options are taken as they are.
    const struct {
        int32_t param;
        int32_t* out;
        int32_t offset;
    } reads[] = {{kSlotParam, indexes, -1}, {kOption1Param, option1, 0}, {kOption2Param, option2, 0}};
    for (const auto& read : reads) {
        CAudioParamLock lock;
        lock.acquire(exportParams[read.param], nullptr);
        for (int32_t g = 0; g < kGroupCount; ++g)
            read.out[g] = roundedElement(exportParams[read.param], g) + read.offset;
        lock.release();
    }
    CString instanceName = lockedText(exportParams[kInstanceNameParam], 0);
    if (instanceName.isEmpty()) {
        // A backquote separates the options in a slot name; the host's text must not add one.
        const CString track = lockedText(exportParams[kTrackNameParam], 0);
        for (int32_t i = 0; i < track.length(); ++i) {
            const uint32_t c = track.charAt(i);
            instanceName.appendCodePoint(c == '`' ? uint32_t('\'') : c);
        }
    }
    CTreeMap<int32_t, CString> names;
    CAudioParamLock lock;
    lock.acquire(exportParams[kGroupNamesParam], nullptr);
    for (int32_t g = 0; g < kGroupCount; ++g) {
        // A group without a valid slot gets no name. With slot index 2, instance name Bass, group
        // name Main and options 1 and 0, the text becomes "3: Bass (Main)`opt1=1`opt2=0".
        if (indexes[g] < 0 || indexes[g] >= CAudioVizSlotManager::kSlotCount)
            continue;
        CString name = CString::fromInt(indexes[g] + 1);
        name.append(CString(": "));
        name.append(instanceName);
        name.append(CString(" ("));
        name.append(exportParams[kGroupNamesParam]->getStringValue(0, g));
        name.append(CString(")`opt1="));
        name.append(CString::fromInt(option1[g]));
        name.append(CString("`opt2="));
        name.append(CString::fromInt(option2[g]));
        // The map is keyed by slot, so when two groups choose the same slot the name of the higher
        // group remains.
        names.findOrInsert(indexes[g])->value = name;
    }
    lock.release();
    // Handed over after the parameter's lock is released, so the manager does its work without
    // holding up users of that parameter.
    slotManager->setSlotNames(names, instanceId);
}

// Changes the bindings without a lock, although the audio thread reads them in processExportSlots
// and submitData, so no block may be running. The manager pointer stays set, which lets the
// destructor call this again after deinit.
void CAudioVizCollector::leaveExportSlots()
{
    if (slotManager == nullptr)
        return;
    // The listeners are unhooked first, so that a parameter change cannot ask for a new rebind
    // while the slots are being given up.
    for (CUpdateListener* listener : exportListeners) {
        if (listener != nullptr)
            listener->setNotifier(nullptr, 0);
    }
    for (int32_t g = 0; g < kGroupCount; ++g) {
        if (boundSlots[g] != nullptr)
            slotManager->detach(slotIndexes[g], instanceId);
        boundSlots[g] = nullptr;
        slotIndexes[g] = -1;
    }
    boundCount = 0;
    slotsLeft = true;
    // A destroyed instance leaves no names behind, also in slots it named without owning.
    slotManager->setSlotNames(CTreeMap<int32_t, CString>(), instanceId);
}

void CAudioVizCollector::queueListenChange(CKeyEntry* entry, int32_t delta)
{
    if (entry == nullptr || env == nullptr)
        return;
    // The audio thread spins on the environment's lock: a list with room is made before it is
    // taken, and under it only entries are written and pointers swapped.
    CListenChanges* spare = nullptr;
    int32_t room = 8;
    for (;;) {
        // The first try asks for room for 8. If the pending list is full with 8 entries, that
        // spare is too small to take them plus one, so room becomes 18 and the second try moves
        // the 8 entries over and adds the ninth.
        if (spare == nullptr || spare->getCapacity() < room) {
            COwnedItem<CListenChanges>::destroy(spare);
            spare = COwnedItem<CListenChanges>::create();
            spare->setCapacity(room);
        }
        env->lock.lock();
        // The audio thread may have taken the list since the last block or the last try; the spare
        // then simply becomes the new list.
        if (pendingListens == nullptr) {
            pendingListens = spare;
            spare = nullptr;
        }
        // A listen and an unlisten of one key between two blocks fold into one delta.
        bool done = false;
        for (CListenChange& change : *pendingListens) {
            if (change.entry == entry) {
                // A delta that folds to 0 stays in the list and has no effect when applied, so a
                // listen undone within one block does not switch the key on and off.
                change.delta += delta;
                done = true;
                break;
            }
        }
        if (!done && pendingListens->getCount() < pendingListens->getCapacity()) {
            pendingListens->add(CListenChange{entry, delta});
            done = true;
        }
        if (!done && spare != nullptr && spare->getCapacity() > pendingListens->getCount()) {
            // The list is full: its entries move to the larger one made outside.
            spare->setCount(0);
            for (const CListenChange& change : *pendingListens)
                spare->add(change);
            spare->add(CListenChange{entry, delta});
            std::swap(spare, pendingListens);
            done = true;
        }
        const int32_t pendingCount = pendingListens->getCount();
        env->lock.unlock();
        if (done)
            break;
        // Another try with room for one more than the list holds now.
        room = std::max(room, 2 * (pendingCount + 1));
    }
    // Frees either the unused spare or, after the swap, the old list, with the spin lock no longer
    // held.
    COwnedItem<CListenChanges>::destroy(spare);
}

// Passes the whole list by pointer and resets the pending state, so each change is handed out
// once. The slot indexes are copied to takenSlots, which the audio thread can read without the
// lock and which also serves later retries.
void CAudioVizCollector::takeBlockChanges(CListenChanges*& changes, uint8_t& rebind) noexcept
{
    changes = pendingListens;
    pendingListens = nullptr;
    rebind = rebindPending;
    rebindPending = 0;
    if (rebind != 0) {
        for (int32_t g = 0; g < kGroupCount; ++g)
            takenSlots[g] = wantedSlots[g];
    }
}

void CAudioVizCollector::destroyListenChanges(CListenChanges* changes) noexcept
{
    COwnedItem<CListenChanges>::destroy(changes);
}

void CAudioVizCollector::process(const CListenChanges* changes, uint8_t rebind)
{
    if (slotManager != nullptr)
        processExportSlots(rebind);
    if (changes == nullptr)
        return;
    for (const CListenChange& change : *changes)
        changeListenCount(change.entry, change.delta, -1);
}

void CAudioVizCollector::processExportSlots(uint8_t rebind)
{
    bool doRebind = rebind != 0;
    // After a failed attach the manager's change count is compared in each block, and a new
    // attempt is made only when it has moved. If the count is 5 and was last seen as 5, the block
    // goes on without trying.
    if (retry != 0) {
        const uint32_t count = slotManager->getChangeCount();
        doRebind = doRebind || count != audioSeenCount;
        audioSeenCount = count;
    }
    if (doRebind)
        rebindExportSlots();
    if (boundCount == 0)
        return;
    const double now = env != nullptr ? env->playTime.load(std::memory_order_relaxed) : 0.0;
    for (int32_t g = 0; g < kGroupCount; ++g) {
        CAudioVizSlot* slot = boundSlots[g];
        if (slot == nullptr)
            continue;
        slot->expire(now);
        // Only the pointer is taken under the lock; whoever adds listens to the slot starts a new
        // map while this one is worked through.
        slot->listenLock.lock();
        CAudioVizSlot::CListenDeltas* taken = slot->pendingListens;
        slot->pendingListens = nullptr;
        slot->listenLock.unlock();
        if (taken == nullptr)
            continue;
        for (const auto& node : *taken) {
            // The slot keeps merged totals next to the deltas, because a later rebind needs the
            // full count to add it to or subtract it from this instance's entries. A key whose
            // total returns to 0 is removed.
            if (slot->listenCounts == nullptr)
                slot->listenCounts = COwnedItem<CAudioVizSlot::CListenDeltas>::create();
            auto* count = slot->listenCounts->findOrInsert(node.key);
            count->value += node.value;
            if (count->value == 0)
                slot->listenCounts->remove(count);
            CKeyEntry* entry = findOrAddListener(node.key);
            // Applied for the group that owns the binding: a delta of 2 on an unused key raises
            // its listen count from 0 to 2 and switches it on.
            changeListenCount(entry, node.value, g);
            // No slot listener is left for this key in any group, so its records in the slot have
            // no reader. They are unlinked under the data lock and released after it.
            if (entry->slotListenTotal == 0) {
                slot->dataLock.lock();
                CAudioVizSlotEntry* erased = slot->eraseKey(node.key);
                slot->dataLock.unlock();
                slot->releaseEntries(erased);
            }
        }
        COwnedItem<CAudioVizSlot::CListenDeltas>::destroy(taken);
    }
}

// A sign of 1 adds the slot's existing listens to the keys when a group binds to it, and -1 takes
// the same amounts away when the group leaves. The two must balance, or a key would stay enabled
// without listeners.
void CAudioVizCollector::applySlotListenCounts(CAudioVizSlot* slot, int32_t group, int32_t sign)
{
    if (slot->listenCounts == nullptr)
        return;
    for (const auto& node : *slot->listenCounts)
        changeListenCount(findOrAddListener(node.key), sign * node.value, group);
}

void CAudioVizCollector::rebindExportSlots()
{
    retry = 0;
    for (int32_t g = 0; g < kGroupCount; ++g) {
        // Indexes outside the slot range are treated as no slot, so later code can use slotIndexes
        // of a bound group without checking it.
        int32_t index = takenSlots[g];
        if (index < 0 || index >= CAudioVizSlotManager::kSlotCount)
            index = -1;
        // An unchanged index is skipped only if the group is bound or wants no slot. With index 4
        // kept from a failed attach, boundSlots is still null, so the group goes on to try again.
        if (index == slotIndexes[g] && (boundSlots[g] != nullptr || index == -1))
            continue;
        if (CAudioVizSlot* bound = boundSlots[g]) {
            --boundCount;
            // Subtracted before the detach, while the slot still belongs to this instance and its
            // counts are the ones that were added.
            applySlotListenCounts(bound, g, -1);
            slotManager->detach(slotIndexes[g], instanceId);
            boundSlots[g] = nullptr;
        }
        // Stored even if the attach below fails, so that the next rebind recognises the group as
        // waiting for this slot.
        slotIndexes[g] = index;
        if (index == -1)
            continue;
        CAudioVizSlot* slot = slotManager->attach(index, instanceId);
        if (slot == nullptr) {
            retry = 1;
            continue;
        }
        boundSlots[g] = slot;
        ++boundCount;
        applySlotListenCounts(slot, g, 1);
    }
}

void CAudioVizCollector::countBlock() noexcept
{
    // One writer, the audio thread: a plain increment, published for the main thread after the
    // block's records.
    blockCount.store(blockCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void CAudioVizCollector::processBlock()
{
    CListenChanges* changes = nullptr;
    uint8_t rebind = 0;
    // The environment's lock is held for the hand-over alone; applying and freeing the changes
    // happens after it. The environment must have been set, as it is used here without a check.
    env->lock.lock();
    takeBlockChanges(changes, rebind);
    env->lock.unlock();
    process(changes, rebind);
    destroyListenChanges(changes);
    countBlock();
}

// Listens through a slot are counted twice, in listenCount and in the slot counts, so the
// difference between the two totals is the number of local listeners. A switch value is chosen
// only when the count leaves or reaches 0: 0 with a delta of 3 gives 1, 2 with a delta of -2 gives
// 0, and 2 with a delta of -1 gives none.
void CAudioVizCollector::changeListenCount(CKeyEntry* entry, int32_t delta, int32_t group)
{
    int32_t switchTo = -1;
    if (delta > 0 && entry->listenCount == 0)
        switchTo = 1;
    else if (delta != 0 && entry->listenCount + delta == 0)
        switchTo = 0;
    entry->listenCount += delta;
    if (group >= 0 && group < kGroupCount) {
        entry->slotListenTotal += delta;
        entry->slotListenCount[group] += delta;
    }
    if (entry->listenCount < 0)
        entry->listenCount = 0;
    if (switchTo < 0)
        return;
    if (entry->listenCount == 0) {
        // Nobody listens any more: the key's queue goes at once.
        CPtrArray<CAudioVizData> dropped;
        CRecordQueues::Node* unlinked = nullptr;
        queueLock.lock();
        if (queues != nullptr) {
            if (auto* node = queues->find(entry)) {
                // The records move to a local array and the node is unlinked under the lock, and
                // both are freed after it. The writer takes the whole map under the same lock, so
                // a node belongs either to it or to this code.
                dropped = std::move(node->value);
                queues->unlink(node);
                unlinked = node;
            }
        }
        queueLock.unlock();
        if (unlinked != nullptr)
            CRecordQueues::destroyNode(unlinked);
    }
    // The parameter is written on the main thread: its mutex may be held by an editor.
    entry->enableWanted.store(switchTo, std::memory_order_release);
    // Raised after the value is stored, so a main thread that sees the flag also sees the value.
    // If a key switches on and off again before that, the later value replaces the earlier one.
    enableDirty.store(true, std::memory_order_release);
    CMainLoop::noteActivity();
}

void CAudioVizCollector::applyEnableSwitches()
{
    // Cleared before the walk, so that a switch decided during it raises the flag again and is
    // handled by the next call.
    if (!enableDirty.exchange(false, std::memory_order_acq_rel))
        return;
    // Entry pointers are collected under the spin lock and used after it, because setEnableParam
    // waits for a parameter lock and the audio thread may need keyLock meanwhile. The pointers
    // stay good since entries are not removed.
    CArray<CKeyEntry*> switched;
    keyLock.lock();
    for (auto& node : keys) {
        if (node.value.enableWanted.load(std::memory_order_acquire) >= 0)
            switched.add(&node.value);
    }
    keyLock.unlock();
    for (CKeyEntry* entry : switched) {
        // Takes the latest value and marks it as written in one step, so a newer decision from the
        // audio thread is either used now or left for the next call.
        const int32_t value = entry->enableWanted.exchange(-1, std::memory_order_acq_rel);
        if (value >= 0)
            setEnableParam(entry, double(value));
    }
}

void CAudioVizCollector::setEnableParam(CKeyEntry* entry, double value)
{
    if (paramCollector == nullptr)
        return;
    CAudioParam* param = paramCollector->findParam(CString::concat(*entry->key, "-enable"));
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamUpdateContext context{};
    // A parameter that has no information yet gets the shared one for enable parameters, under the
    // same lock as the write that depends on it.
    if (param->getInfo() == nullptr && enableInfo != nullptr)
        param->setInfo(enableInfo, &lock, context);
    CAudioParamUpdate record;
    record.group = 0;
    record.firstElement = 0;
    record.elementCount = 1;
    record.sender = this;
    if (const CAudioParamInfo* info = param->getInfo()) {
        record.elementSize = info->elementSize;
        record.dataType = info->dataType;
        record.singleGroup = info->singleGroup != 0;
        record.singleElement = info->singleElement != 0;
    }
    record.values = &value;
    // The record points at a single double on the stack, so a parameter with another element size
    // or data type is left unwritten, and the pointer is good only during this call.
    if (record.elementSize == 1 && record.dataType == CAudioParamInfo::kDataFloat)
        param->applyUpdate(record, &lock, context);
    lock.release();
}

void CAudioVizCollector::submitData(CKeyEntry* entry, CAudioVizData* record)
{
    if (record == nullptr)
        return;
    if (entry == nullptr) {
        delete record;
        return;
    }
    // With a listen count of 3 of which 2 come through slots, one listener is local and the record
    // must also be queued here; with 2 of 2 there is none.
    const bool localListeners = entry->listenCount != entry->slotListenTotal;
    // Compared as an unsigned number, so one range check protects the array accesses that follow.
    const uint32_t group = record->group;
    if (group < uint32_t(kGroupCount) && entry->slotListenCount[group] > 0 && boundSlots[group] != nullptr) {
        // Another instance imports this key through the group's slot: the record itself goes
        // there when nobody here listens, else a copy.
        CAudioVizData* exported = localListeners ? CAudioVizData::clone(record) : record;
        exported->slot = slotIndexes[group];
        exported->time = 0.0;
        const double now = env != nullptr ? env->playTime.load(std::memory_order_relaxed) : 0.0;
        boundSlots[group]->putData(*entry->key, exported, entry->slotListenCount[group], now);
        if (!localListeners)
            return;
    } else if (!localListeners) {
        // Nobody wants the record: there is no local listener, and its group has no bound slot
        // with listeners for this key.
        delete record;
        return;
    }
    CAudioVizData* dropped = nullptr;
    record->slot = CAudioVizData::localSlot;
    queueLock.lock();
    // The writer and reset leave the pointer null when they take the map, so the next record makes
    // a new one.
    if (queues == nullptr)
        queues = COwnedItem<CRecordQueues>::create();
    CPtrArray<CAudioVizData>& queue = queues->findOrInsert(entry)->value;
    // The oldest record sits at the front, so the 1025th pushes out the first. It is deleted after
    // the lock is released.
    if (queue.getCount() >= kMaxQueued)
        dropped = queue.detachAt(0);
    queue.adopt(record);
    queueLock.unlock();
    delete dropped;
}

int32_t CAudioVizCollector::getQueuedCount(const CKeyEntry* entry)
{
    int32_t count = 0;
    queueLock.lock();
    if (queues != nullptr) {
        // The cast only satisfies the key type of the map; the entry itself is not changed.
        if (auto* node = queues->find(const_cast<CKeyEntry*>(entry)))
            count = node->value.getCount();
    }
    queueLock.unlock();
    return count;
}

CError* CAudioVizCollector::writeVizData(COutputStream* stream, double rate)
{
    // Pending switches and names are dealt with first, so a client that keeps asking for data does
    // not depend on the timer for them.
    applyEnableSwitches();
    updateSlotNamesIfChanged();
    double time = 0.0;
    if (env != nullptr) {
        env->lock.lock();
        time = env->subBlockEndTime;
        env->requestedVizRate = rate;
        env->lock.unlock();
    }
    queueLock.lock();
    // Swapping the pointer keeps the audio thread from waiting for the stream, and records
    // submitted from now on go to a new map for the next request.
    CRecordQueues* taken = queues;
    queues = nullptr;
    queueLock.unlock();

    CError* error = msg::writeF64(stream, time);
    if (error == nullptr && taken != nullptr) {
        for (auto& node : *taken) {
            const CPtrArray<CAudioVizData>& queue = node.value;
            // A count of 0 ends the payload, so an empty queue must be left out or the reader
            // would stop there.
            if (queue.isEmpty())
                continue;
            error = msg::writeU32(stream, uint32_t(queue.getCount()));
            if (error == nullptr)
                error = stream->writeString(*node.key->key);
            for (int32_t i = 0; error == nullptr && i < queue.getCount(); ++i)
                error = CAudioVizData::writeFrame(stream, queue[i]);
            if (error != nullptr)
                break;
        }
    }
    // The records already taken are freed and not put back, so a failed write loses them.
    if (error != nullptr) {
        COwnedItem<CRecordQueues>::destroy(taken);
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    bool namesMoved = false;
    if (slotManager != nullptr) {
        const uint32_t count = slotManager->getChangeCount();
        namesMoved = count != writerSeenCount;
        writerSeenCount = count;
        writeImports(stream);
    }
    error = msg::writeU32(stream, 0);
    // Records are freed outside every lock.
    COwnedItem<CRecordQueues>::destroy(taken);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Listeners hear of the moved change count once the payload is complete. The count starts at
    // UINT32_MAX so that the first write after joining the slots normally reports a change.
    if (namesMoved)
        notify(nullptr);
    return nullptr;
}

// Works in two passes: the pending listen changes are merged into importCounts, then for each key
// the unread records are noted under the slot's data lock and written to the stream after it.
void CAudioVizCollector::writeImports(COutputStream* stream)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    importLock.lock();
    CImportListens* taken = pendingImports;
    pendingImports = nullptr;
    importLock.unlock();
    if (taken != nullptr) {
        for (const auto& node : *taken) {
            for (const CImportListen& change : node.value) {
                if (change.count == 0)
                    continue;
                // Looked up anew for each change, because removing the key below destroys the list
                // this reference points to.
                CArray<CImportListen>& pairs = importCounts.findOrInsert(node.key)->value;
                bool found = false;
                for (int32_t i = 0; i < pairs.getCount(); ++i) {
                    if (pairs[i].slot != change.slot)
                        continue;
                    found = true;
                    pairs[i].count += change.count;
                    // A count that falls to 0 or less ends the reading of that slot for this key.
                    if (pairs[i].count <= 0)
                        pairs.removeAt(i);
                    break;
                }
                if (!found && change.count > 0)
                    pairs.add(change);
                if (pairs.isEmpty())
                    importCounts.removeKey(node.key);
            }
        }
        COwnedItem<CImportListens>::destroy(taken);
    }

    struct CNoted {
        CAudioVizSlot* slot;
        CAudioVizData* record;
    };
    CArray<CNoted> noted;
    for (const auto& node : importCounts) {
        noted.clear();
        for (const CImportListen& pair : node.value) {
            CAudioVizSlot* slot = slotManager->getSlot(pair.slot);
            if (slot == nullptr)
                continue;
            // Everything newer than the newest record this instance took before, newest first.
            CAudioVizSlotEntry* spent = nullptr;
            slot->dataLock.lock();
            auto* list = slot->pendingData != nullptr ? slot->pendingData->find(node.key) : nullptr;
            CAudioVizSlotEntry* e = list != nullptr ? list->value.newest : nullptr;
            while (e != nullptr) {
                // The takers list holds the ids of instances that have read the entry. Since a
                // walk takes everything newer than its stopping point, older entries need no look
                // once this id is found.
                bool taken = false;
                for (int32_t id : e->takers)
                    taken = taken || id == instanceId;
                if (taken)
                    break;
                // Saved first, because the entry may be unlinked below and its links reused.
                CAudioVizSlotEntry* older = e->previous;
                noted.add(CNoted{slot, e->record});
                // The extra reference keeps the record alive until it is written, even if its
                // entry is released in the meantime.
                ++e->record->refCount;
                // With two readers, the first finds no takers and adds its id, and the second
                // finds one, reaches 2 and unlinks the entry.
                if (e->takers.getCount() + 1 >= e->readerCount) {
                    // The last reader: the entry leaves the slot.
                    if (e->previous != nullptr)
                        e->previous->next = e->next;
                    else
                        list->value.oldest = e->next;
                    if (e->next != nullptr)
                        e->next->previous = e->previous;
                    else
                        list->value.newest = e->previous;
                    // The next link now chains the unlinked entries, so they can be released
                    // together after the data lock without extra memory.
                    e->next = spent;
                    spent = e;
                } else {
                    e->takers.add(instanceId);
                }
                e = older;
            }
            // A key whose last entry was unlinked gives up its node as well, which is safe for the
            // later steps because they use only the noted records and the spent chain.
            if (list != nullptr && list->value.oldest == nullptr)
                slot->pendingData->remove(list);
            slot->dataLock.unlock();
            slot->releaseEntries(spent);
        }
        // A write error ends this key's records; what was noted is released all the same.
        CError* error = nullptr;
        for (const CNoted& n : noted) {
            // Each imported record forms a group of its own with a count of 1, in the same layout
            // as the local groups above it.
            error = msg::writeU32(stream, 1);
            if (error == nullptr)
                error = stream->writeString(node.key);
            if (error == nullptr)
                error = CAudioVizData::writeFrame(stream, n.record);
            if (error != nullptr)
                break;
        }
        releaseError(error);
        // Gives back the references taken during the walk, including those of records that were
        // not written after an error.
        for (const CNoted& n : noted)
            n.slot->releaseRecord(n.record);
    }
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream* stream)
{
    CError* error = slotManager != nullptr ? slotManager->writeSlotNames(stream) : msg::writeU32(stream, 0);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

// Drops the records but keeps the listen counts and bindings, so keys that are listened to fill up
// again when blocks resume. The bound slots are read without a lock, so processing has to be
// stopped.
void CAudioVizCollector::reset()
{
    queueLock.lock();
    CRecordQueues* taken = queues;
    queues = nullptr;
    queueLock.unlock();
    for (CAudioVizSlot* slot : boundSlots) {
        if (slot != nullptr)
            slot->releaseData(slot->takeData());
    }
    COwnedItem<CRecordQueues>::destroy(taken);
}

} // namespace zel
