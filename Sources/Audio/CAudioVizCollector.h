#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioEnv;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioVizData;
class COutputStream;

// The meeting point of an instance's visualisation records. Editors listen to keys (process
// paths) through the interface; meter modules submit records on the audio thread, which are
// queued per key (the newest 1024) while somebody listens; each "request-viz-data" writes and
// empties the queues. For every key a parameter "<key>-enable" is 1.0 while anybody listens,
// so the meters run only then.
//
// Threads: listens are queued on the main thread under the environment's spin lock and applied
// by the audio thread once per block (process). The audio thread takes only spin locks and pool
// blocks: when a key switches on or off it leaves the new enable value in the key's entry, and
// the main thread writes the parameter (a main-loop timer, and every writeVizData), so the audio
// thread never waits for a parameter mutex that an editor holds.
class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
    // Records kept per key between two requests.
    static constexpr int32_t kMaxQueued = 1024;
    // Channel groups of an instance.
    static constexpr int32_t kGroupCount = 8;
    // How often the main loop writes enable switches the audio thread left behind.
    static constexpr uint64_t kEnableTimerNs = 50000000;

    using CObject::operator new;
    using CObject::operator delete;

    // One key. Entries live as long as the collector, so an entry's address names its key.
    // The counts are changed and read on the audio thread only.
    struct CKeyEntry {
        CAudioVizCollector* owner = nullptr;
        int32_t listenCount = 0;
        // Listens that arrive through export slots, in all and per channel group.
        int32_t slotListenTotal = 0;
        int32_t slotListenCount[kGroupCount] = {};
        const CString* key = nullptr;
        // The enable value (0 or 1) the audio thread decided and the main thread has not yet
        // written; -1 when there is none.
        std::atomic<int32_t> enableWanted{-1};
    };

    // One queued listen change of a block.
    struct CListenChange {
        CKeyEntry* entry;
        int32_t delta;
    };
    using CListenChanges = CArray<CListenChange>;

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    // Finds "audio.param-enable-viz" in the shared tree and the objects named by "env" and
    // "param-collector"; installs the enable timer.
    CError* init() override;
    void deinit() override;

    // For a collector made outside a tree (and tests): the environment, the parameter
    // collector and the information the enable parameters get.
    void setLinks(CAudioEnv* environment, CAudioParamCollector* params, const CAudioParamInfo* enableInfo) noexcept;

    // The entry of a key, made with all counts 0 when missing. Main thread (and module set-up).
    CKeyEntry* findOrAddListener(const CString& key);
    // Queue one listen or unlisten of a key for the next block. Main thread.
    void addListen(CKeyEntry* entry);
    void removeListen(CKeyEntry* entry);
    // Listens through an export slot of another instance. Export slots are not built: the
    // product binds no export-slot parameter, so these change nothing.
    void addImportListen(int32_t slot, const CString& key);
    void removeImportListen(int32_t slot, const CString& key);

    // Caller holds the environment's lock: takes the pending listen changes (null when none)
    // and the rebind flag, for process.
    void takeBlockChanges(CListenChanges*& changes, uint8_t& rebind) noexcept;
    // The per-block step on the audio thread: applies the taken changes. The caller then
    // frees them with destroyListenChanges.
    void process(const CListenChanges* changes, uint8_t rebind);
    static void destroyListenChanges(CListenChanges* changes) noexcept;
    // The two steps above in one: takes under the environment's lock, processes, frees.
    void processBlock();

    // Audio thread: takes ownership of the record.
    void submitData(CKeyEntry* entry, CAudioVizData* record);

    // Main thread: the "viz-data" payload (f64 time, key groups, u32 0); empties the queues
    // and stores rate as the requested visualisation rate.
    CError* writeVizData(COutputStream* stream, double rate);
    // Main thread: the "export-slot-names" payload; without export slots the single u32 0.
    CError* writeExportSlotNames(COutputStream* stream);
    // Drops everything queued (processing stopped).
    void reset();

    // Main thread: writes the enable parameters of keys that switched since the last call.
    void applyEnableSwitches();

    // The number of records queued for a key (tests and diagnostics).
    int32_t getQueuedCount(const CKeyEntry* entry);

private:
    using CRecordQueues = CTreeMap<CKeyEntry*, CPtrArray<CAudioVizData>>;

    void queueListenChange(CKeyEntry* entry, int32_t delta);
    // Audio thread. group >= 0 for listens through the export slot of that group.
    void changeListenCount(CKeyEntry* entry, int32_t delta, int32_t group);
    void setEnableParam(CKeyEntry* entry, double value);
    static void onEnableTimer(uint64_t timer, void* user);

    CAudioEnv* env = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    const CAudioParamInfo* enableInfo = nullptr;

    // Guards keys, held only for a find-or-insert or a walk that copies entry pointers.
    CSpinLock keyLock;
    CTreeMap<CString, CKeyEntry> keys;

    // Guards queues, held for a find-or-insert and an append, or a pointer swap.
    CSpinLock queueLock;
    CRecordQueues* queues = nullptr;

    // Guarded by the environment's lock.
    CListenChanges* pendingListens = nullptr;
    uint8_t rebindPending = 1;

    // Set by the audio thread when some entry holds an enable value for the main thread.
    std::atomic<bool> enableDirty{false};
    uint64_t enableTimer = 0;
    bool timerInstalled = false;

    // Held by the writer while it reads export slots.
    std::recursive_mutex mutex;
};

} // namespace zel
