#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

struct CAudioParamQueuedUpdate;

// An owned list of queued updates for the audio thread, in the order they were made.
// CAudioParamCollector::destroyChangeList frees the entries; the owner frees the header.
class CAudioParamChangeList : public CCheckedObject {
public:
    CAudioParamQueuedUpdate* head = nullptr;
    CAudioParamQueuedUpdate* tail = nullptr;

    void append(CAudioParamQueuedUpdate* entry) noexcept;
    bool isEmpty() const noexcept { return head == nullptr; }
    int32_t getCount() const noexcept;
};

} // namespace zel
