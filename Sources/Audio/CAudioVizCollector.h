#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/COwnedUpdateListener.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioVizData;
class CAudioVizSlot;
class CAudioVizSlotManager;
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
//
// Export slots (on when "export-slot-param" names a parameter): each channel group may export
// its keys' records through one of the process-wide slots to editors of other instances, and
// this instance's editors may import keys of other instances' slots. The audio thread reaches
// the slots through their spin locks only; slot names are made on the main thread.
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

    // Listens of one key through one export slot (a delta while pending, a count once merged).
    struct CImportListen {
        int32_t slot;
        int32_t count;
    };
    using CImportListens = CTreeMap<CString, CArray<CImportListen>>;

    // Follows the export-slot parameter: new slot indexes for the next block, and new names.
    class CExportSlotParamListener : public COwnedUpdateListener<CAudioVizCollector> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CExportSlotParamListener() override;
        void onUpdate(const void* record) override;
    };
    // Follows a parameter the slot names are made of.
    class CNameParamListener : public COwnedUpdateListener<CAudioVizCollector> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CNameParamListener() override;
        void onUpdate(const void* record) override;
    };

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
    // Main thread: listens through an export slot of another instance; nothing without export
    // slots.
    void addImportListen(int32_t slot, const CString& key);
    void removeImportListen(int32_t slot, const CString& key);

    // Joins the process-wide export slots with the named parameters (init does this when
    // "export-slot-param" is not empty; a collector made outside a tree calls it after setLinks).
    void setupExportSlots(const CString& slotParamName, const CString& option1Name, const CString& option2Name);
    // Main thread: makes this instance's slot names from its parameters when one of them
    // changed since the last call (the main-loop timer and every writeVizData call it).
    void updateSlotNamesIfChanged();
    void updateSlotNames();
    CAudioVizSlotManager* getSlotManager() const noexcept { return slotManager; }
    int32_t getInstanceId() const noexcept { return instanceId; }
    // Audio thread, and tests while nothing processes: the slot bound for a channel group.
    CAudioVizSlot* getBoundSlot(int32_t group) const noexcept
    {
        return group >= 0 && group < kGroupCount ? boundSlots[group] : nullptr;
    }
    bool isRetryPending() const noexcept { return retry != 0; }

    // Caller holds the environment's lock: takes the pending listen changes (null when none)
    // and the rebind flag, for process.
    void takeBlockChanges(CListenChanges*& changes, uint8_t& rebind) noexcept;
    // The per-block step on the audio thread: applies the taken changes. The caller then
    // frees them with destroyListenChanges.
    void process(const CListenChanges* changes, uint8_t rebind);
    static void destroyListenChanges(CListenChanges* changes) noexcept;
    // Audio thread, once the block has run and its records are queued: counts it. A look at the
    // count that finds it moved then finds the block's records too, the last block's included.
    void countBlock() noexcept;
    // A block without records: takes under the environment's lock, processes, frees, counts.
    void processBlock();

    // Blocks processed so far (countBlock), counted lock-free for the main thread: an unchanged
    // count means no record, no audio time and no listen change came since the last look.
    uint32_t getBlockCount() const noexcept { return blockCount.load(std::memory_order_acquire); }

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
    // Audio thread: the export-slot part of the block step.
    void processExportSlots(uint8_t rebind);
    void rebindExportSlots();
    void applySlotListenCounts(CAudioVizSlot* slot, int32_t group, int32_t sign);
    // Main thread: writes the records this instance imports from export slots.
    void writeImports(COutputStream* stream);
    void changeImportListen(int32_t slot, const CString& key, int32_t delta);
    // Caller holds the export-slot parameter's lock: its slot indexes, for the next block.
    void storeWantedSlots(const CAudioParam* slotParam);
    void leaveExportSlots();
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
    std::atomic<uint32_t> blockCount{0};
    uint64_t enableTimer = 0;
    bool timerInstalled = false;

    // Held by the writer while it reads export slots.
    std::recursive_mutex mutex;

    // Export slots; null when off.
    CAudioVizSlotManager* slotManager = nullptr;
    int32_t instanceId = 0;
    // The manager's change count as the writer and the audio thread last saw it.
    uint32_t writerSeenCount = UINT32_MAX;
    uint32_t audioSeenCount = UINT32_MAX;
    // Guarded by the environment's lock: the slot indexes the parameter asks for.
    int32_t wantedSlots[kGroupCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Audio thread: the indexes taken with the rebind flag, those in force, and the slots bound.
    int32_t takenSlots[kGroupCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t slotIndexes[kGroupCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CAudioVizSlot* boundSlots[kGroupCount] = {};
    int32_t boundCount = 0;
    // Audio thread: set when a slot could not be attached; retried when the change count moves.
    uint8_t retry = 0;
    // The parameters: export slot, group names, instance name, host track name, options 1, 2.
    static constexpr int32_t kExportParamCount = 6;
    CAudioParam* exportParams[kExportParamCount] = {};
    CUpdateListener* exportListeners[kExportParamCount] = {};
    // Set by the name listeners on any thread; the names are made on the main thread.
    std::atomic<bool> namesChanged{false};
    // Set when the instance left the slots (deinit): no names are made afterwards.
    bool slotsLeft = false;
    // Guards pendingImports: listens of this instance's editors through slots, for the writer.
    CSpinLock importLock;
    CImportListens* pendingImports = nullptr;
    // The writer's, under mutex.
    CImportListens importCounts;
};

} // namespace zel
