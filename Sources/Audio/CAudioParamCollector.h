#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CRecursiveSpinLock.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAppData;
class CAudioEnv;
class CAudioExtParamHostBridge;
class CAudioParamChangeList;
class CAudioParamRegistry;
struct CAudioParamListenerNode;
struct CAudioParamQueuedUpdate;
struct CAudioParamUpdate;

// Creates and owns every live parameter of an instance, one per full name, and announces their
// changes: listeners attach to it with the parameter as update id. It carries the parameter
// lock protocol (a count of holders across all threads, each parameter's mutex, the filter-group
// mutex, host notifications deferred until the last holder lets go), the updates pending for
// the audio thread and the pool of process listener nodes.
class CAudioParamCollector : public CObject, public CUpdateNotifier {
public:
    class CSharedParam;

    // Kinds of release.
    static constexpr int32_t kParamLock = 0;
    static constexpr int32_t kRegistryHold = 1;
    // Nodes per chunk of the listener pool.
    static constexpr int32_t kListenerChunk = 256;

    // Both bases bring the pool allocation operators; they are the same.
    using CObject::operator new;
    using CObject::operator delete;

    CAudioParamCollector();
    ~CAudioParamCollector() override;

    // Finds the environment named by "env" (required).
    CError* init() override;
    // For a collector made outside a tree.
    void setEnv(CAudioEnv* environment) noexcept { env = environment; }
    CAudioEnv* getEnv() const noexcept { return env; }

    // The parameter of that name, created (empty, without format) on first request, and then
    // offered to the registries once they are bound. Never null; its address never changes.
    CAudioParam* findParam(const CString& name);
    // The parameter of that name when one was requested before, else null; creates nothing.
    CAudioParam* findExistingParam(const CString& name);
    // The parameters requested so far whose names begin with `prefix`, added to out.
    void findParamsNamed(const CString& prefix, CArray<CAudioParam*>& out);
    // findParam after following the renames (at most kMaxRemapHops of them; a cycle stops there).
    CAudioParam* findParamRemapped(const CString& name);
    bool isParamRemapped(const CString& name);
    // One more use of the rename from -> to (the target is set to `to`).
    void addRemap(const CString& from, const CString& to);
    // One use less; the entry goes with its last use.
    void releaseRemap(const CString& from);
    // The uses of the rename of that name; 0 when there is none.
    int32_t getRemapUseCount(const CString& from);
    int32_t getParamCount();

    // --- Registries ---
    // Enters a registry; registries with a longer hierarchy come first, equal ones in the
    // order they entered.
    void addRegistry(CAudioParamRegistry* registry);
    // Removes its first occurrence; one that is not entered changes nothing.
    void removeRegistry(CAudioParamRegistry* registry);
    // The registry with that full name, or null.
    CAudioParamRegistry* findRegistry(const CString& fullName);
    // Once: offers every parameter to the registries, then lets each apply its initial
    // program. A second call does nothing.
    void bindParams();
    bool isBound();

    // Shared parameters in application data.
    void addSharedParam(const CString& path, CAppData* store, const CString& dataName);

    // --- Updates for the audio thread ---
    // hostsOwn: the host's own value (CAudioParamUpdateContext::hostsOwn), queued as its points are.
    void queueUpdate(CAudioParam* param, const CAudioParamUpdate& update, bool immediate, bool hostsOwn = false);
    // Audio thread: host automation for the audio copy, queued behind the writes queued before
    // it, under the pending-update spin lock only. Answers the parameter's count of queued
    // writes at that moment, which the editors' side of the point compares later.
    uint64_t queueAutomation(CAudioParam* param, const CAudioParamUpdate& update);
    // Audio thread: the same for a point that repeats the value the audio copy holds, which
    // matters only while a write of the parameter waits in the pending list to change that
    // value. Queued then (true, with the count in writesSeen), dropped otherwise (false); the
    // look and the queueing take the lock once.
    bool queueAutomationOverPendingWrite(CAudioParam* param, const CAudioParamUpdate& update, uint64_t& writesSeen);
    // Under the parameter's lock: whether no write was queued for the parameter since
    // queueAutomation answered writesSeen.
    bool isLatestWrite(CAudioParam* param, uint64_t writesSeen);
    // The parameter's count of queued writes now, for a later isLatestWrite: a value kept for
    // the blocks to take is left when a write came after it.
    uint64_t writesQueued(CAudioParam* param);
    // Hands over a whole list; *list is left empty or null.
    void queueUpdates(CAudioParamChangeList** list);
    // The audio thread's take: the pending list (or null), which the caller then delivers,
    // destroys with destroyChangeList and deletes.
    CAudioParamChangeList* takePendingUpdates();
    // Whether updates wait for the audio thread's next take. Any thread.
    bool hasPendingUpdates();
    // Audio thread: applies the list to the audio values and marks listener nodes; no lock.
    static void deliverUpdates(CAudioParamChangeList** list);
    static void destroyChangeList(CAudioParamChangeList* list);
    // Marks the listener nodes of a parameter for a delivered record.
    static void markListeners(CAudioParam* param, const CAudioParamUpdate& update);
    static void markListenersLocked(CAudioParam* param, const CAudioParamUpdate& update);

    // --- The lock protocol ---
    // Raises the lock count; CAudioParamLock::acquire's first step.
    void enterLock(int32_t kind);
    // Lowers the count of the kind; the release that leaves no holder delivers the deferred
    // notifications, on this thread, outside every collector lock.
    void release(int32_t kind);
    // A registry hold around preset work: the count, then the registry's map mutex.
    void beginRegistryHold(std::recursive_mutex& registryMutex);
    void endRegistryHold(std::recursive_mutex& registryMutex);
    // Appends a host notification, marked with whether the listener takes the calling thread's
    // change for its host's; only a release delivers, on whichever thread, with that mark.
    // told: a value that stands by a write whose own notification went out already, told
    // again; never the user's edit, whichever thread tells it.
    void deferNotification(CAudioExtParamHostBridge* listener, uint32_t index, double value, bool told = false);
    std::recursive_mutex& getFilterGroupMutex() noexcept { return filterGroupMutex; }
    int32_t getLockDepth();

    // The group mask bit of a group (all bits for the all-groups number).
    static uint32_t groupBit(int32_t group) noexcept;

    static constexpr int32_t kMaxRemapHops = 64;

    // A thread that may call the system: makes chunks of listener nodes until at least `count`
    // are free, for processes another thread that may not will make.
    void stockListenerNodes(int32_t count);

private:
    friend class CAudioParam;

    // A rename and the number of processes that registered it.
    struct CRemapEntry {
        CString target;
        int32_t useCount = 0;
    };

    struct CDeferred {
        CAudioExtParamHostBridge* listener;
        uint32_t index;
        double value;
        bool hostChange;
    };

    // The target of a merge for an entry: the latest pending entry of the parameter and group
    // after the parameter's latest all-groups entry, found through the index by parameter.
    // Environment lock held.
    CAudioParamQueuedUpdate* findMergeTarget(const CAudioParamQueuedUpdate* entry) const noexcept;
    // Enters an entry appended to the pending list into the index. Environment lock held.
    void indexEntry(CAudioParamQueuedUpdate* entry) noexcept;
    // Merges or appends one entry into the pending list, which exists; true when merged (the
    // entry is then the caller's to free). Environment lock held; takes and frees no memory.
    bool mergeOrAppend(CAudioParamQueuedUpdate* entry, bool active) noexcept;
    // Makes `fresh` the pending list when there is none; otherwise leaves it to the caller
    // (who frees it after the lock). Environment lock held.
    void ensurePendingList(CAudioParamChangeList*& fresh) noexcept;
    static void freeEntry(CAudioParamQueuedUpdate* entry) noexcept;

    // Enumerated registries first, up to the first that claims it; then every other one.
    // Collector mutex held.
    void offerParam(const CString& name, CAudioParam* param);
    void rebuildRegistryList();

    CAudioParamListenerNode* takeListenerNode();
    void returnListenerNode(CAudioParamListenerNode* node);

    CAudioEnv* env = nullptr;
    // Guarded by the environment's lock.
    CAudioParamChangeList* pendingUpdates = nullptr;
    // Raised whenever the pending list is taken or replaced, which voids every parameter's
    // index entry (CAudioParam::pendingLatest) at once. Guarded by the environment's lock.
    uint64_t pendingGeneration = 1;
    // Guards params, remaps, the registries and bound. Registry hooks (registerParam,
    // applyInitialProgram) run under it.
    // Processes made on the processing thread look names up here: short sections only.
    CRecursiveSpinLock mutex;
    CTreeMap<CString, CAudioParam> params;
    CTreeMap<CString, CRemapEntry> remaps;
    bool bound = false;
    // By the length of their hierarchy text, each tier in registration order.
    CTreeMap<int32_t, CArray<CAudioParamRegistry*>> registryTiers;
    // The tiers from the longest to the shortest.
    CArray<CAudioParamRegistry*> registries;
    // The lock of every filter source and destination (see CAudioParam::isFilterMember).
    std::recursive_mutex filterGroupMutex;

    CSpinLock listenerPoolLock;
    CArray<CAudioParamListenerNode*> listenerChunks;
    CAudioParamListenerNode* freeListenerNodes = nullptr;
    int32_t freeListenerCount = 0;
    void addListenerChunk();

    // Guarded by lockSpin, which is held only for a count or an append.
    CSpinLock lockSpin;
    CArray<CDeferred>* deferredNotifications = nullptr;
    int32_t registryHoldCount = 0;
    int32_t paramLockDepth = 0;

    CPtrArray<CSharedParam> sharedParams;
};

} // namespace zel
