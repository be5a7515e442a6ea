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

    // A copy of the record; string and raw ids are renumbered into the entry's own items.
    static CAudioParamQueuedUpdate* create(CAudioParam* param, const CAudioParamUpdate& record);

    // Folds a later record of the same parameter and group into this entry; false (and
    // nothing changed) when the formats differ or the ranges leave a gap.
    bool merge(const CAudioParamUpdate& later);

private:
    bool isItemType() const noexcept { return update.dataType == 1 || update.dataType == 2; }
};

} // namespace zel
