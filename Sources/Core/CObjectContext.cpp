#include "Core/CObjectContext.h"

#include <pthread.h>

#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"

namespace zel {

namespace {

struct CContextMap {
    // Guards map and serialCounter.
    std::recursive_mutex lock;
    CTreeMap<uint32_t, CObjectContext*> map;
    uint32_t serialCounter = 0;
};

// Made on first use by whichever thread makes the first context; freed by releaseContextMap,
// which the start-up code calls at unload in its own order.
std::atomic<CContextMap*> contextMapHolder{nullptr};

// The parameter names every delivery writes, made once: a delivery runs at each editor tick, and
// making a name from its characters costs more than the write. All fit a string's own buffer,
// so they hold no pool memory.
struct CDeliveryKeys {
    const CString sender{"sender"};
    const CString eventName{"event-name"};
    const CString listener{"listener"};
    const CString listenerId{"listener-id"};
    const CString listenerProc{"listener-proc"};
};

const CDeliveryKeys& deliveryKeys()
{
    static const CDeliveryKeys keys;
    return keys;
}

CContextMap& contextMap()
{
    CContextMap* m = contextMapHolder.load(std::memory_order_acquire);
    if (m != nullptr)
        return *m;
    CContextMap* made = new CContextMap;
    if (contextMapHolder.compare_exchange_strong(m, made, std::memory_order_acq_rel))
        return *made;
    delete made;
    return *m;
}

} // namespace

CObjectContext::CObjectContext()
{
    CContextMap& m = contextMap();
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    serial = ++m.serialCounter;
    m.map.findOrInsert(serial)->value = this;
}

CObjectContext::~CObjectContext()
{
    {
        CContextMap& m = contextMap();
        std::lock_guard<std::recursive_mutex> guard(m.lock);
        auto* node = m.map.find(serial);
        if (node != nullptr && node->value == this)
            m.map.remove(node);
    }
    for (auto& node : registry) {
        CSenderEntry* entry = node.value;
        if (entry->deliveries.load(std::memory_order_acquire) != 0)
            entry->detached.store(true, std::memory_order_release);
        else
            delete entry;
    }
    registry.clear();
}

void CObjectContext::lockContextMap()
{
    contextMap().lock.lock();
}

void CObjectContext::unlockContextMap()
{
    contextMap().lock.unlock();
}

void CObjectContext::releaseContextMap() noexcept
{
    delete contextMapHolder.exchange(nullptr, std::memory_order_acq_rel);
}

CObjectContext* CObjectContext::findContext(uint32_t serial)
{
    CContextMap& m = contextMap();
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    auto* node = m.map.find(serial);
    return node ? node->value : nullptr;
}

uint64_t CObjectContext::currentThread() noexcept
{
    return static_cast<uint64_t>(pthread_self());
}

uint32_t CObjectContext::takeObjectId() noexcept
{
    idLock.lock();
    uint32_t id = nextId++;
    idLock.unlock();
    return id;
}

CSenderEntry* CObjectContext::acquireEntry(const CString& sender, bool create)
{
    std::lock_guard<std::recursive_mutex> guard(registryLock);
    CSenderEntry* entry = nullptr;
    if (create) {
        auto* node = registry.findOrInsert(sender);
        if (node->value == nullptr)
            node->value = new CSenderEntry;
        entry = node->value;
    } else {
        auto* node = registry.find(sender);
        if (node == nullptr)
            return nullptr;
        entry = node->value;
    }
    entry->useCount.fetch_add(1, std::memory_order_relaxed);
    return entry;
}

void CObjectContext::releaseEntry(const CString& sender, CSenderEntry* entry)
{
    std::lock_guard<std::recursive_mutex> guard(registryLock);
    if (entry->useCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    auto* node = registry.find(sender);
    if (node != nullptr && node->value == entry)
        registry.remove(node);
    delete entry;
}

void CObjectContext::addListener(CObject* listener, const CString& handlerName, const CString& sender,
                                 const CString& event, const CEventEntry& record)
{
    CSenderEntry* entry = acquireEntry(sender, true);
    {
        std::lock_guard<std::recursive_mutex> guard(entry->lock);
        auto* eventNode = entry->events.findOrInsert(event);
        bool isNew = false;
        auto* recordNode = eventNode->value.findOrInsert(listener, &isNew);
        if (isNew)
            entry->useCount.fetch_add(1, std::memory_order_relaxed);
        CListenerRecord& r = recordNode->value;
        r.handler = record.handler;
        r.handlerParams = record.handlerParams;
        r.takesParams = record.takesParams;
        r.handlerName = handlerName;
        r.listenerName = listener->getFullName();
    }
    releaseEntry(sender, entry);
}

void CObjectContext::removeListener(CObject* listener, const CString& sender, const CString& event)
{
    CSenderEntry* entry = acquireEntry(sender, false);
    if (entry == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(entry->lock);
        auto* eventNode = entry->events.find(event);
        auto* recordNode = eventNode ? eventNode->value.find(listener) : nullptr;
        if (recordNode != nullptr) {
            int32_t pending = 0;
            for (int32_t i = entry->readPos; i < entry->queue.getCount(); ++i) {
                CQueuedCall& call = entry->queue[i];
                if (call.listener == listener)
                    call.done = 1;
                else if (!call.done)
                    ++pending;
            }
            if (pending == 0) {
                entry->queue.clear();
                entry->readPos = 0;
            }
            eventNode->value.remove(recordNode);
            if (eventNode->value.isEmpty())
                entry->events.remove(eventNode);
            // The registration's share; our own operation count keeps the entry alive.
            entry->useCount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    releaseEntry(sender, entry);
}

CError* CObjectContext::sendEvent(const CString& sender, const CString& event, CAttrMap* params,
                                  bool alwaysPost)
{
    CSenderEntry* entry = acquireEntry(sender, false);
    if (entry == nullptr)
        return nullptr;

    entry->deliveries.fetch_add(1, std::memory_order_acq_rel);
    const CDeliveryKeys& keys = deliveryKeys();
    params->setText(keys.sender, sender);
    params->setText(keys.eventName, event);
    const uint64_t self = currentThread();
    CError* error = nullptr;

    entry->lock.lock();
    auto* eventNode = entry->events.find(event);
    if (eventNode != nullptr) {
        for (auto& recordNode : eventNode->value) {
            CObject* listener = recordNode.key;
            const CListenerRecord& record = recordNode.value;
            uint64_t thread = 0;
            CObjectEventBridge* bridge = nullptr;
            if (listener->getEventBridge(thread, bridge) == nullptr)
                continue;
            if (thread == self && !alwaysPost) {
                CQueuedCall& call = entry->queue.addSlot();
                call = CQueuedCall{listener, record.handler, record.handlerParams, record.takesParams, self, 0};
                continue;
            }
            // A holder without a bridge cannot carry a call to its thread.
            if (bridge == nullptr)
                continue;
            params->setText(keys.listener, record.listenerName);
            params->setInt(keys.listenerId, int32_t(listener->objectId));
            params->setText(keys.listenerProc, record.handlerName);
            error = bridge->post(*params);
            if (error != nullptr)
                break;
        }
    }
    entry->lock.unlock();

    // Drain: make every pending call this thread queued for the sender, also those an
    // enclosing delivery of the same sender left, one call per lock hold so that other
    // threads delivering for the sender interleave.
    while (error == nullptr) {
        entry->lock.lock();
        CArray<CQueuedCall>& queue = entry->queue;
        int32_t i = entry->readPos;
        while (i < queue.getCount() && (queue[i].done || queue[i].thread != self))
            ++i;
        if (i >= queue.getCount()) {
            entry->lock.unlock();
            break;
        }
        queue[i].done = 1;
        while (entry->readPos < queue.getCount() && queue[entry->readPos].done)
            ++entry->readPos;
        // A copy: the handler may queue further calls, which can move the queue's storage.
        const CQueuedCall call = queue[i];
        CError* result = call.takesParams ? call.handlerParams(call.listener, params)
                                          : call.handler(call.listener);
        if (entry->readPos >= entry->queue.getCount()) {
            entry->queue.clear();
            entry->readPos = 0;
            entry->lock.unlock();
            error = result;
            break;
        }
        entry->lock.unlock();
        error = result;
    }

    // After a handler destroyed the tree, neither this context nor the sender's name exists
    // any more: only the entry, kept for the deliveries still running.
    const bool detached = entry->detached.load(std::memory_order_acquire);
    if (entry->deliveries.fetch_sub(1, std::memory_order_acq_rel) == 1 && detached) {
        delete entry;
        return error;
    }
    if (!detached)
        releaseEntry(sender, entry);
    return error;
}

} // namespace zel
