#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CObject;

// One listener of one event of a sender: the handler copied from the listener's class at
// registration, and its name for bridged calls, which look it up again on arrival.
struct CListenerRecord {
    CEventHandler handler = nullptr;
    CEventHandlerParams handlerParams = nullptr;
    uint8_t takesParams = 0;
    CString handlerName;
    // The listener's full name, taken on its own thread at registration: deliveries from
    // other threads must not read the attributes of an object they do not own.
    CString listenerName;
};

// A same-thread call collected by a delivery and made by the drain of the thread that queued it.
struct CQueuedCall {
    CObject* listener;
    CEventHandler handler;
    CEventHandlerParams handlerParams;
    uint8_t takesParams;
    uint64_t thread;
    uint8_t done;
};

// Registry entry of one sender name.
struct CSenderEntry : CCheckedObject {
    // Recursive so that a handler called under it may send, listen and unlisten on the same
    // sender. Guards events, queue and readPos.
    std::recursive_mutex lock;
    // Registrations held here plus operations working on the entry. Changed under the registry
    // lock, and for registrations under the entry lock while an operation count keeps it above
    // zero; the entry is removed and destroyed only under the registry lock when it reaches 0.
    std::atomic<uint32_t> useCount{0};
    // Event name to the listeners by address.
    CTreeMap<CString, CTreeMap<CObject*, CListenerRecord>> events;
    CArray<CQueuedCall> queue;
    int32_t readPos = 0;
    // Deliveries working on the entry. A handler may destroy the tree, and with it the
    // context, while deliveries of its own thread still use the entry: the context then
    // leaves the entry to them (detached) and the last one to finish frees it.
    std::atomic<uint32_t> deliveries{0};
    std::atomic<bool> detached{false};
};

// The tree context shared by all objects of one tree: it numbers the objects and holds the
// listener registry. Owned by the tree's root.
class CObjectContext : public CCheckedObject {
public:
    // Takes the next serial and enters itself in the context map.
    CObjectContext();
    // Leaves the context map, then destroys the registry, except entries that deliveries of
    // this thread still use (a handler destroyed the tree): those are freed by the deliveries.
    ~CObjectContext();
    CObjectContext(const CObjectContext&) = delete;
    CObjectContext& operator=(const CObjectContext&) = delete;

    uint32_t getSerial() const noexcept { return serial; }

    uint32_t takeObjectId() noexcept;

    void addListener(CObject* listener, const CString& handlerName, const CString& sender,
                     const CString& event, const CEventEntry& record);
    void removeListener(CObject* listener, const CString& sender, const CString& event);
    // Delivers an event of the sender name to its listeners: posts to listeners of other
    // threads (all of them when alwaysPost), then calls this thread's listeners in ascending
    // order of their addresses. params gains "sender" and "event-name" when anyone listens.
    CError* sendEvent(const CString& sender, const CString& event, CAttrMap* params, bool alwaysPost);

    // The calling thread's identity, as bridge holders record their owner.
    static uint64_t currentThread() noexcept;

    // The context map: every living context by serial. A context found here may be used only
    // while the map is locked (its destructor takes the same lock to leave).
    static void lockContextMap();
    static void unlockContextMap();
    static CObjectContext* findContext(uint32_t serial);
    // Frees the context map at unload, once no thread makes or destroys contexts any more. The
    // contexts still in it are not destroyed; a context made or destroyed later starts a new map.
    static void releaseContextMap() noexcept;

private:
    CSenderEntry* acquireEntry(const CString& sender, bool create);
    void releaseEntry(const CString& sender, CSenderEntry* entry);

    uint32_t serial = 0;
    CSpinLock idLock;
    uint32_t nextId = 0;
    // Guards the registry map and the decision to remove an entry. Taken only for look-ups,
    // insertions, removals and use-count changes; never held while an entry lock is taken.
    std::recursive_mutex registryLock;
    CTreeMap<CString, CSenderEntry*> registry;
};

} // namespace zel
