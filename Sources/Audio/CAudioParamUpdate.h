#pragma once

#include <cstdint>

namespace zel {

class CAudioParamData;

// The record of one write of parameter values. It owns nothing: values and items belong to
// whoever made the record (a writer, a decode buffer, a queued copy).
struct CAudioParamUpdate {
    // Group number that means every group.
    static constexpr int32_t allGroups = 9999;

    int32_t group = 0;
    int32_t firstElement = 0;
    int32_t elementCount = 0;
    // After the write the group has exactly firstElement + elementCount elements.
    bool truncate = false;
    // Who made the change; listeners ignore their own records. Never serialised.
    const void* sender = nullptr;
    int32_t elementSize = 1;
    int32_t dataType = 0;
    bool singleGroup = false;
    bool singleElement = false;
    // Float: elementSize x elementCount values; string and raw: one item id per element.
    const double* values = nullptr;
    const CAudioParamData* items = nullptr;
};

} // namespace zel
