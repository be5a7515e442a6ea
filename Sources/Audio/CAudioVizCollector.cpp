#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Other/MessageValues.h"
#include "Platform/CMainLoop.h"

namespace zel {

CAudioVizCollector::CAudioVizCollector() = default;

CAudioVizCollector::~CAudioVizCollector()
{
    // Listeners of the name notifier may be on other threads: leave the registry first.
    leaveRegistry();
    if (timerInstalled) {
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(enableTimer);
    }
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
    if (CError* error = findObjectByAttr(env, CString("env"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = findObjectByAttr(paramCollector, CString("param-collector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    enableInfo = &enableDef->getInfo();
    if (CMainLoop* loop = CMainLoop::getMain())
        timerInstalled = loop->addTimer(kEnableTimerNs, &onEnableTimer, this, enableTimer) == 0;
    return nullptr;
}

void CAudioVizCollector::deinit()
{
    if (timerInstalled) {
        timerInstalled = false;
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(enableTimer);
    }
    // What the audio thread decided last still reaches the parameters.
    applyEnableSwitches();
    CObject::deinit();
}

void CAudioVizCollector::onEnableTimer(uint64_t, void* user)
{
    static_cast<CAudioVizCollector*>(user)->applyEnableSwitches();
}

CAudioVizCollector::CKeyEntry* CAudioVizCollector::findOrAddListener(const CString& key)
{
    keyLock.lock();
    bool isNew = false;
    auto* node = keys.findOrInsert(key, &isNew);
    CKeyEntry* entry = &node->value;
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

void CAudioVizCollector::addImportListen(int32_t, const CString&) {}

void CAudioVizCollector::removeImportListen(int32_t, const CString&) {}

void CAudioVizCollector::queueListenChange(CKeyEntry* entry, int32_t delta)
{
    if (entry == nullptr || env == nullptr)
        return;
    // A listen and an unlisten of one key between two blocks fold into one delta.
    env->lock.lock();
    if (pendingListens == nullptr)
        pendingListens = COwnedItem<CListenChanges>::create();
    bool found = false;
    for (CListenChange& change : *pendingListens) {
        if (change.entry == entry) {
            change.delta += delta;
            found = true;
            break;
        }
    }
    if (!found)
        pendingListens->add(CListenChange{entry, delta});
    env->lock.unlock();
}

void CAudioVizCollector::takeBlockChanges(CListenChanges*& changes, uint8_t& rebind) noexcept
{
    changes = pendingListens;
    pendingListens = nullptr;
    rebind = rebindPending;
    rebindPending = 0;
}

void CAudioVizCollector::destroyListenChanges(CListenChanges* changes) noexcept
{
    COwnedItem<CListenChanges>::destroy(changes);
}

void CAudioVizCollector::process(const CListenChanges* changes, uint8_t)
{
    if (changes == nullptr)
        return;
    for (const CListenChange& change : *changes)
        changeListenCount(change.entry, change.delta, -1);
}

void CAudioVizCollector::processBlock()
{
    CListenChanges* changes = nullptr;
    uint8_t rebind = 0;
    env->lock.lock();
    takeBlockChanges(changes, rebind);
    env->lock.unlock();
    process(changes, rebind);
    destroyListenChanges(changes);
}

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
        queueLock.lock();
        if (queues != nullptr) {
            if (auto* node = queues->find(entry)) {
                dropped = std::move(node->value);
                queues->erase(node);
            }
        }
        queueLock.unlock();
    }
    // The parameter is written on the main thread: its mutex may be held by an editor.
    entry->enableWanted.store(switchTo, std::memory_order_release);
    enableDirty.store(true, std::memory_order_release);
}

void CAudioVizCollector::applyEnableSwitches()
{
    if (!enableDirty.exchange(false, std::memory_order_acq_rel))
        return;
    CArray<CKeyEntry*> switched;
    keyLock.lock();
    for (auto& node : keys) {
        if (node.value.enableWanted.load(std::memory_order_acquire) >= 0)
            switched.add(&node.value);
    }
    keyLock.unlock();
    for (CKeyEntry* entry : switched) {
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
    if (record.elementSize == 1 && record.dataType == CAudioParamInfo::kDataFloat)
        param->applyUpdate(record, &lock, context);
    lock.release();
}

void CAudioVizCollector::submitData(CKeyEntry* entry, CAudioVizData* record)
{
    if (record == nullptr)
        return;
    // Without export slots only local listeners count; slot listens are never raised here.
    if (entry == nullptr || entry->listenCount == entry->slotListenTotal) {
        delete record;
        return;
    }
    CAudioVizData* dropped = nullptr;
    record->slot = CAudioVizData::localSlot;
    queueLock.lock();
    if (queues == nullptr)
        queues = COwnedItem<CRecordQueues>::create();
    CPtrArray<CAudioVizData>& queue = queues->findOrInsert(entry)->value;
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
        if (auto* node = queues->find(const_cast<CKeyEntry*>(entry)))
            count = node->value.getCount();
    }
    queueLock.unlock();
    return count;
}

CError* CAudioVizCollector::writeVizData(COutputStream* stream, double rate)
{
    applyEnableSwitches();
    double time = 0.0;
    if (env != nullptr) {
        env->lock.lock();
        time = env->subBlockEndTime;
        env->requestedVizRate = rate;
        env->lock.unlock();
    }
    queueLock.lock();
    CRecordQueues* taken = queues;
    queues = nullptr;
    queueLock.unlock();

    CError* error = msg::writeF64(stream, time);
    if (error == nullptr && taken != nullptr) {
        for (auto& node : *taken) {
            const CPtrArray<CAudioVizData>& queue = node.value;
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
    if (error == nullptr)
        error = msg::writeU32(stream, 0);
    // Records are freed outside every lock.
    COwnedItem<CRecordQueues>::destroy(taken);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream* stream)
{
    if (CError* error = msg::writeU32(stream, 0))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

void CAudioVizCollector::reset()
{
    queueLock.lock();
    CRecordQueues* taken = queues;
    queues = nullptr;
    queueLock.unlock();
    COwnedItem<CRecordQueues>::destroy(taken);
}

} // namespace zel
