#pragma once

#include <cstdint>

#include "Audio/CAudioVizSlotEntry.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioVizData;

// One of the process-wide export slots. The exporting instance that owns it puts the records
// of the keys other instances import into its pending data; importers take them on their main
// threads and leave their listen changes for the owner's next block.
//
// The owner touches the slot on its audio thread, so both locks are spin locks, held only for
// list and map surgery and reference counts; records are destroyed after the lock is let go.
class CAudioVizSlot {
public:
    // Entries older than this (in the exporter's play time) are dropped at its next block.
    static constexpr double kExpirySeconds = 0.75;

    // A key's entries, oldest to newest.
    struct CEntryList {
        CAudioVizSlotEntry* oldest = nullptr;
        CAudioVizSlotEntry* newest = nullptr;
    };
    using CPendingData = CTreeMap<CString, CEntryList>;
    using CListenDeltas = CTreeMap<CString, int32_t>;

    // The shown name an instance gives the slot; the first entry is the one editors see.
    struct CNameEntry {
        int32_t instanceId = 0;
        CString name;
    };

    CAudioVizSlot() = default;
    ~CAudioVizSlot();
    CAudioVizSlot(const CAudioVizSlot&) = delete;
    CAudioVizSlot& operator=(const CAudioVizSlot&) = delete;

    // Owner's audio thread: appends a record at the newest end of the key; the slot takes the
    // caller's reference.
    void putData(const CString& key, CAudioVizData* record, int32_t readerCount, double time);
    // Owner's audio thread: drops every entry put before now - kExpirySeconds.
    void expire(double now);
    // Caller holds dataLock: unlinks every entry of the key and returns them, chained through
    // next, for releaseEntries once the lock is let go.
    CAudioVizSlotEntry* eraseKey(const CString& key);
    // Takes the whole pending data away (under dataLock).
    CPendingData* takeData();
    // Releases every entry of data taken away, and the map.
    void releaseData(CPendingData* taken);
    // Lowers the references of the chained entries' records under dataLock, then destroys the
    // records whose last reference went and frees the entries. Caller holds no lock.
    void releaseEntries(CAudioVizSlotEntry* chain);
    // Lowers one reference of a record held by a reader (under dataLock) and destroys it when
    // that was the last. Caller holds no lock.
    void releaseRecord(CAudioVizData* record);

    // Guards owner, pendingData and the refCount of the records in it.
    CSpinLock dataLock;
    // Guards pendingListens.
    CSpinLock listenLock;

    // Filled by importers, taken whole by the owner's block.
    CListenDeltas* pendingListens = nullptr;
    // The owner's block only: listens per key through this slot, kept across owners.
    CListenDeltas* listenCounts = nullptr;
    // Instance id of the exporting owner, -1 when free.
    int32_t owner = -1;
    // Guarded by the manager's mutex.
    CPtrArray<CNameEntry> names;
    CPendingData* pendingData = nullptr;

private:
    static void appendChain(CAudioVizSlotEntry*& head, CAudioVizSlotEntry*& tail, CAudioVizSlotEntry* first,
                            CAudioVizSlotEntry* last) noexcept;
};

} // namespace zel
