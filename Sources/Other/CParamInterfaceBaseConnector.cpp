#include "Other/CParamInterfaceBaseConnector.h"

#include <iterator>
#include <utility>

#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "Other/CParamInterfaceEndpoint.h"
#include "Platform/CMainLoop.h"

namespace zel {

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector()
{
    for (CClientEntry& entry : clients)
        COwnedItem<CPtrArray<CDataBlock>>::destroy(entry.queue);
}

void CParamInterfaceBaseConnector::setBase(CParamInterfaceEndpoint* object)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    base = object;
}

CError* CParamInterfaceBaseConnector::processClientData(CMemoryReader& message)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (base == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object "
                             "defined.");
    return base->runMessage(message, getFullName());
}

int32_t CParamInterfaceBaseConnector::findClient(int32_t clientId) const noexcept
{
    // Binary search: the registry stays sorted by id.
    int32_t lo = 0;
    int32_t hi = clients.getCount() - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (clients[mid].id == clientId)
            return mid;
        if (clients[mid].id < clientId)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void CParamInterfaceBaseConnector::append(CClientEntry& entry, CDataBlock* block)
{
    if (entry.queue == nullptr)
        entry.queue = COwnedItem<CPtrArray<CDataBlock>>::create();
    entry.queue->adopt(block);
}

bool CParamInterfaceBaseConnector::readNewsCount(uint32_t& count)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return base != nullptr && base->readNewsCount(count);
}

void CParamInterfaceBaseConnector::sendToClient(int32_t clientId, CDataBlock& block)
{
    // The clients queued for on their own thread: only that thread removes a client, so they
    // are still there after the lock. More than a few editors of one instance on one thread
    // are not told; they find the message at their next tick.
    CParamInterfaceClientConnectorUni* here[4];
    int32_t hereCount = 0;
    auto note = [&](const CClientEntry& entry) noexcept {
        if (hereCount < int32_t(std::size(here)) && entry.connector != nullptr && entry.connector->isOwnThread())
            here[hereCount++] = entry.connector;
    };
    queueLock.lock();
    if (clientId == allClients) {
        const int32_t n = clients.getCount();
        for (int32_t i = 0; i < n; ++i) {
            CDataBlock* queued = i + 1 < n ? COwnedItem<CDataBlock>::create(block)
                                           : COwnedItem<CDataBlock>::create(std::move(block));
            append(clients[i], queued);
            note(clients[i]);
        }
    } else {
        const int32_t i = findClient(clientId);
        if (i >= 0) {
            append(clients[i], COwnedItem<CDataBlock>::create(std::move(block)));
            note(clients[i]);
        }
    }
    queueLock.unlock();
    // A dropped message (no such client) is released here, outside the lock.
    block.clear();
    if (hereCount == 0)
        return;
    // Telling a client's timer touches the editor's state: only inside a host entry had without
    // waiting. Another thread's entry is the editor running there (the thread that serves the
    // host's loop), which takes the message at its timer's next pass; so a host's controller
    // call neither races with the editor nor waits for it.
    const CMainLoop::CHostEntry entry(CMainLoop::CHostEntry::attempt);
    if (!entry.entered())
        return;
    for (int32_t i = 0; i < hereCount; ++i)
        here[i]->onMessageQueued();
}

bool CParamInterfaceBaseConnector::popMessage(int32_t clientId, CDataBlock& out)
{
    out.clear();
    CDataBlock* oldest = nullptr;
    queueLock.lock();
    const int32_t i = findClient(clientId);
    if (i >= 0 && clients[i].queue != nullptr && !clients[i].queue->isEmpty())
        oldest = clients[i].queue->detachAt(0);
    queueLock.unlock();
    if (oldest == nullptr)
        return false;
    out = std::move(*oldest);
    COwnedItem<CDataBlock>::destroy(oldest);
    return true;
}

int32_t CParamInterfaceBaseConnector::peekMessageSize(int32_t clientId)
{
    int32_t size = 0;
    queueLock.lock();
    const int32_t i = findClient(clientId);
    if (i >= 0 && clients[i].queue != nullptr && !clients[i].queue->isEmpty())
        size = clients[i].queue->first()->getSize();
    queueLock.unlock();
    return size;
}

int32_t CParamInterfaceBaseConnector::registerClient(CParamInterfaceClientConnectorUni* client)
{
    queueLock.lock();
    int32_t id;
    if (lastClientId < 0)
        id = 0;
    else
        id = nextFreeId(lastClientId, maxClientId, [this](int32_t candidate) {
            return findClient(candidate) >= 0;
        });
    if (id >= 0) {
        lastClientId = id;
        clients.add(CClientEntry{id, client, nullptr});
        // Keep ascending id order after a wrap.
        for (int32_t i = clients.getCount() - 1; i > 0 && clients[i - 1].id > clients[i].id; --i)
            std::swap(clients[i - 1], clients[i]);
    }
    queueLock.unlock();
    return id;
}

void CParamInterfaceBaseConnector::removeClient(int32_t clientId)
{
    CPtrArray<CDataBlock>* queue = nullptr;
    queueLock.lock();
    const int32_t i = findClient(clientId);
    if (i >= 0) {
        queue = clients[i].queue;
        clients.removeAt(i);
    }
    queueLock.unlock();
    // The pending messages are freed outside the lock.
    COwnedItem<CPtrArray<CDataBlock>>::destroy(queue);
}

} // namespace zel
