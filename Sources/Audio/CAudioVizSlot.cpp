#include "Audio/CAudioVizSlot.h"

#include "Audio/CAudioVizData.h"

namespace zel {

CAudioVizSlot::~CAudioVizSlot()
{
    releaseData(takeData());
    COwnedItem<CListenDeltas>::destroy(pendingListens);
    COwnedItem<CListenDeltas>::destroy(listenCounts);
}

void CAudioVizSlot::appendChain(CAudioVizSlotEntry*& head, CAudioVizSlotEntry*& tail, CAudioVizSlotEntry* first,
                                CAudioVizSlotEntry* last) noexcept
{
    if (first == nullptr)
        return;
    if (tail == nullptr)
        head = first;
    else
        tail->next = first;
    tail = last;
    tail->next = nullptr;
}

void CAudioVizSlot::putData(const CString& key, CAudioVizData* record, int32_t readerCount, double time)
{
    CAudioVizSlotEntry* entry = COwnedItem<CAudioVizSlotEntry>::create();
    entry->time = time;
    entry->record = record;
    entry->readerCount = readerCount;
    dataLock.lock();
    if (pendingData == nullptr)
        pendingData = COwnedItem<CPendingData>::create();
    CEntryList& list = pendingData->findOrInsert(key)->value;
    entry->previous = list.newest;
    if (list.newest != nullptr)
        list.newest->next = entry;
    else
        list.oldest = entry;
    list.newest = entry;
    dataLock.unlock();
}

void CAudioVizSlot::expire(double now)
{
    const double limit = now - kExpirySeconds;
    CAudioVizSlotEntry* head = nullptr;
    CAudioVizSlotEntry* tail = nullptr;
    dataLock.lock();
    if (pendingData != nullptr) {
        auto* node = pendingData->first();
        while (node != nullptr) {
            auto* following = CPendingData::next(node);
            CEntryList& list = node->value;
            CAudioVizSlotEntry* last = nullptr;
            for (CAudioVizSlotEntry* e = list.oldest; e != nullptr && e->time < limit; e = e->next)
                last = e;
            if (last != nullptr) {
                CAudioVizSlotEntry* first = list.oldest;
                list.oldest = last->next;
                if (list.oldest != nullptr)
                    list.oldest->previous = nullptr;
                else
                    list.newest = nullptr;
                appendChain(head, tail, first, last);
            }
            if (list.oldest == nullptr)
                pendingData->remove(node);
            node = following;
        }
    }
    dataLock.unlock();
    releaseEntries(head);
}

CAudioVizSlotEntry* CAudioVizSlot::eraseKey(const CString& key)
{
    if (pendingData == nullptr)
        return nullptr;
    auto* node = pendingData->find(key);
    if (node == nullptr)
        return nullptr;
    CAudioVizSlotEntry* chain = node->value.oldest;
    pendingData->remove(node);
    return chain;
}

CAudioVizSlot::CPendingData* CAudioVizSlot::takeData()
{
    dataLock.lock();
    CPendingData* taken = pendingData;
    pendingData = nullptr;
    dataLock.unlock();
    return taken;
}

void CAudioVizSlot::releaseData(CPendingData* taken)
{
    if (taken == nullptr)
        return;
    CAudioVizSlotEntry* head = nullptr;
    CAudioVizSlotEntry* tail = nullptr;
    for (auto& node : *taken)
        appendChain(head, tail, node.value.oldest, node.value.newest);
    COwnedItem<CPendingData>::destroy(taken);
    releaseEntries(head);
}

void CAudioVizSlot::releaseEntries(CAudioVizSlotEntry* chain)
{
    if (chain == nullptr)
        return;
    // The records to destroy are chained through their own link, outside the lock.
    CAudioVizData* dead = nullptr;
    dataLock.lock();
    for (CAudioVizSlotEntry* e = chain; e != nullptr; e = e->next) {
        if (e->record != nullptr && --e->record->refCount <= 0) {
            e->record->next = dead;
            dead = e->record;
        }
    }
    dataLock.unlock();
    while (dead != nullptr) {
        CAudioVizData* following = dead->next;
        delete dead;
        dead = following;
    }
    while (chain != nullptr) {
        CAudioVizSlotEntry* following = chain->next;
        COwnedItem<CAudioVizSlotEntry>::destroy(chain);
        chain = following;
    }
}

void CAudioVizSlot::releaseRecord(CAudioVizData* record)
{
    dataLock.lock();
    const bool last = --record->refCount <= 0;
    dataLock.unlock();
    if (last)
        delete record;
}

} // namespace zel
