#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace zel {

class CAudioVizData;

// One record waiting in an export slot for the instances that import its key. The record is
// shared with the readers that have noted it (its refCount counts them); the entry leaves the
// slot after readerCount takes, or when it grows too old.
struct CAudioVizSlotEntry {
    // The exporter's play time when the record was put, in seconds.
    double time = 0.0;
    CAudioVizData* record = nullptr;
    // Ids of the instances that have taken the record; none takes it twice.
    CArray<int32_t> takers;
    int32_t readerCount = 0;
    CAudioVizSlotEntry* next = nullptr;     // newer
    CAudioVizSlotEntry* previous = nullptr; // older
};

} // namespace zel
