#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamUpdate.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioParam;

// One update waiting for the audio thread: a copy of the record with its own values (up to 8
// held inline, so queuing an ordinary float write takes one pool block and nothing else) and
// its own data items.
struct CAudioParamQueuedUpdate : public CCheckedObject {
    CAudioParam* param = nullptr;
    // values and items point into this entry.
    CAudioParamUpdate update;
    CArray<double> values;
    CAudioParamData items;
    CAudioParamQueuedUpdate* next = nullptr;
    // A host's automation point (CAudioParamCollector::queueAutomation) or another value the
    // host set itself (CAudioParamUpdateContext::hostsOwn), not a setting written on the main
    // thread (a program, a state, an edit).
    uint8_t isHostPoint = 0;
    // The parameter's entry before this one in the pending list (the collector's index).
    CAudioParamQueuedUpdate* previousOfParam = nullptr;

    // A copy of the record; string and raw ids are renumbered into the entry's own items.
    static CAudioParamQueuedUpdate* create(CAudioParam* param, const CAudioParamUpdate& record);

    // Folds a later entry of the same parameter and group into this one without taking or
    // giving back memory, as it runs under the lock the audio thread spins on: in place when
    // the merged values fit this entry's buffer, or by taking over the later entry's values
    // and items when its range replaces this one's whole. The later entry is then the caller's
    // to free (holding what this one gave up). False, and nothing changed, when the formats
    // differ, the ranges leave a gap, or the merge would need memory; the caller appends then,
    // which the audio thread applies to the same result.
    bool merge(CAudioParamQueuedUpdate& later) noexcept;

private:
    bool isItemType() const noexcept { return update.dataType == 1 || update.dataType == 2; }
};

} // namespace zel
