#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioVizSlot.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class COutputStream;

// The export slots every instance of the process shares: 48 slots, their owners, the records
// waiting in them, the listens importers leave for the owners and the names editors show.
// Made by the first collector that exports and kept until the library is unloaded.
//
// Locks: the manager mutex guards every slot's names and is taken on main threads only; the
// change count is atomic, so the owners' audio threads read and raise it without the mutex.
// A slot's own spin locks guard its owner, data and listens (see CAudioVizSlot).
class CAudioVizSlotManager : public CCheckedObject {
public:
    static constexpr int32_t kSlotCount = 48;

    // The manager, made when missing, and a new instance id (1, 2, ...; never reused).
    static CAudioVizSlotManager* join(int32_t& instanceId);
    // Null until the first join.
    static CAudioVizSlotManager* get() noexcept;
    // At unload, after every instance is gone.
    static void releaseManager() noexcept;

    // The slot when it was free and is now owned by the instance; null when another owns it.
    CAudioVizSlot* attach(int32_t index, int32_t instanceId);
    // Frees the slot when the instance owns it, dropping its pending data, and moves the change
    // count so that an instance waiting for the slot tries again. Any thread.
    void detach(int32_t index, int32_t instanceId);
    // Main thread of an importer: one listen more or less of a key through a slot, for the
    // owner's next block.
    void addListen(int32_t index, const CString& key);
    void removeListen(int32_t index, const CString& key);
    // Main thread: the instance's names, by slot index; slots the map leaves out lose the
    // instance's name.
    void setSlotNames(const CTreeMap<int32_t, CString>& names, int32_t instanceId);
    // The "export-slot-names" payload: u32 count, then u32 index and the shown name of every
    // named slot in ascending index.
    CError* writeSlotNames(COutputStream* stream);

    // Moves whenever what writeSlotNames shows may have changed, and when a slot is left.
    uint32_t getChangeCount() const noexcept { return changeCount.load(std::memory_order_acquire); }
    CAudioVizSlot* getSlot(int32_t index) noexcept
    {
        return index >= 0 && index < kSlotCount ? &slots[index] : nullptr;
    }
    // The shown name of a slot, empty when it has none (tests and diagnostics).
    CString getShownName(int32_t index);

private:
    CAudioVizSlotManager() = default;
    ~CAudioVizSlotManager() = default;

    void changeListen(int32_t index, const CString& key, int32_t delta);
    void raiseChangeCount() noexcept { changeCount.fetch_add(1, std::memory_order_acq_rel); }

    std::recursive_mutex mutex;
    std::atomic<uint32_t> changeCount{0};
    CAudioVizSlot slots[kSlotCount];
    // Guarded by the process-wide mutex of join.
    int32_t instanceCounter = 0;
};

} // namespace zel
