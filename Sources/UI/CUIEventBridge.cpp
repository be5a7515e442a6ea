#include "UI/CUIEventBridge.h"

#include <atomic>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Core/CTreeMap.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/CMainLoop.h"
#include "Platform/CSpinLock.h"

namespace zel {

namespace {

struct PendingEvents {
    uint64_t thread = 0; // the bridge's thread, the only one that may run its events
    CTreeMap<int32_t, CAttrMap*> byId; // owned parameter sets
};

// Shared by every editor of the process. The lock is held for map operations only: never while
// a parameter set is copied or deleted, an event runs or the main loop is called.
struct BridgeTable {
    CSpinLock lock;
    CTreeMap<const CUIEventBridge*, PendingEvents> bridges;
    uint32_t nextId = 1; // wraps after 2^32 posts
};

std::atomic<uint64_t>& requeues()
{
    static std::atomic<uint64_t> count{0};
    return count;
}

BridgeTable& table()
{
    static BridgeTable t;
    return t;
}

class CTableLock {
public:
    explicit CTableLock(BridgeTable& t) noexcept : lock(t.lock) { lock.lock(); }
    ~CTableLock() { lock.unlock(); }
    CTableLock(const CTableLock&) = delete;
    CTableLock& operator=(const CTableLock&) = delete;

private:
    CSpinLock& lock;
};

void deleteAll(CTreeMap<int32_t, CAttrMap*>& byId)
{
    for (auto it = byId.begin(); it != byId.end(); ++it)
        delete it->value;
    byId.clear();
}

} // namespace

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* h) : handler(h)
{
    BridgeTable& t = table();
    const uint64_t thread = CObjectContext::currentThread();
    CTableLock guard(t);
    t.bridges.findOrInsert(this)->value.thread = thread;
}

CUIEventBridge::~CUIEventBridge()
{
    discardPending();
    CWorkerThreadPool::deleteIdleList();
}

CError* CUIEventBridge::post(const CAttrMap& params)
{
    BridgeTable& t = table();
    auto* copy = new CAttrMap(params);
    CAttrMap* displaced = nullptr;
    int32_t id = 0;
    {
        CTableLock guard(t);
        auto* entry = t.bridges.find(this);
        if (entry != nullptr) {
            id = int32_t(t.nextId++);
            bool isNew = false;
            auto* slot = entry->value.byId.findOrInsert(id, &isNew);
            // Only after the counter wrapped can an id still be waiting.
            if (!isNew)
                displaced = slot->value;
            slot->value = copy;
            copy = nullptr;
        }
    }
    delete displaced;
    if (copy != nullptr) {
        delete copy; // discarded: dropped without error
        return nullptr;
    }
    schedule(this, id);
    return nullptr;
}

void CUIEventBridge::schedule(CUIEventBridge* bridge, int32_t id)
{
    CMainLoop* loop = CMainLoop::getMain();
    if (loop == nullptr) {
        // The library is being unloaded: nothing will ever deliver it.
        BridgeTable& t = table();
        CAttrMap* params = nullptr;
        {
            CTableLock guard(t);
            if (auto* entry = t.bridges.find(bridge)) {
                if (auto* slot = entry->value.byId.find(id)) {
                    params = slot->value;
                    entry->value.byId.erase(slot);
                }
            }
        }
        delete params;
        return;
    }
    loop->post([bridge, id] {
        if (CError* e = runPosted(bridge, id)) {
            printErrors(e);
            releaseError(e);
        }
    }, CMainLoop::Purpose::view);
}

CError* CUIEventBridge::runPosted(CUIEventBridge* bridge, int32_t id)
{
    BridgeTable& t = table();
    const uint64_t self = CObjectContext::currentThread();
    CAttrMap* params = nullptr;
    bool elsewhere = false;
    {
        CTableLock guard(t);
        auto* entry = t.bridges.find(bridge);
        if (entry != nullptr) {
            if (entry->value.thread != self) {
                elsewhere = true;
            } else if (auto* slot = entry->value.byId.find(id)) {
                params = slot->value;
                entry->value.byId.erase(slot);
            }
        }
    }
    if (elsewhere) {
        // Another thread pumped the main loop (a host or test that drives instances on more
        // than one thread): the tree may only be touched on its own thread, so wait for it.
        requeues().fetch_add(1, std::memory_order_relaxed);
        schedule(bridge, id);
        return nullptr;
    }
    if (params == nullptr)
        return nullptr;
    // The bridge was in the table and this is its thread, so it is alive; the event may
    // destroy it (closing the editor), so nothing of it is used after the call.
    CError* e = bridge->handler->runBridgedEvent(params);
    delete params;
    if (e != nullptr)
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

void CUIEventBridge::moveThread(uint64_t from, uint64_t to)
{
    BridgeTable& t = table();
    std::vector<CUIEventBridge*> moved;
    {
        CTableLock guard(t);
        for (auto it = t.bridges.begin(); it != t.bridges.end(); ++it) {
            if (it->value.thread == from) {
                it->value.thread = to;
                moved.push_back(const_cast<CUIEventBridge*>(it->key));
            }
        }
    }
    // The holders outside the table lock: the bridges are alive, since this runs on their thread.
    for (CUIEventBridge* bridge : moved)
        if (bridge->handler != nullptr)
            bridge->handler->setBridge(bridge, to);
}

uint64_t CUIEventBridge::getRequeueCount()
{
    return requeues().load(std::memory_order_relaxed);
}

void CUIEventBridge::discardPending()
{
    BridgeTable& t = table();
    CTreeMap<const CUIEventBridge*, PendingEvents>::Node* entry = nullptr;
    {
        CTableLock guard(t);
        entry = t.bridges.find(this);
        if (entry != nullptr)
            t.bridges.unlink(entry);
    }
    if (entry == nullptr)
        return;
    deleteAll(entry->value.byId);
    CTreeMap<const CUIEventBridge*, PendingEvents>::destroyNode(entry);
}

uint32_t CUIEventBridge::peekNextId()
{
    BridgeTable& t = table();
    CTableLock guard(t);
    return t.nextId;
}

int32_t CUIEventBridge::getPendingCount() const
{
    BridgeTable& t = table();
    CTableLock guard(t);
    auto* entry = t.bridges.find(this);
    return entry != nullptr ? entry->value.byId.getCount() : 0;
}

} // namespace zel
