#pragma once

#include <cstdint>

namespace zel {

// One timed host event of a block, as the host face queues it.
struct CAudioHostEvent {
    static constexpr uint32_t kTypeNone = 0;
    static constexpr uint32_t kTypeParam = 1;

    uint32_t offset = 0;   // frame from the start of the block
    uint32_t type = kTypeNone;
    uint32_t index = 0;    // externalised parameter index
    uint32_t reserved = 0;
    double value = 0.0;    // normalised 0..1
};
static_assert(sizeof(CAudioHostEvent) == 24);

// Orders events by offset. A plain difference of two u32 offsets would wrap for offsets more than
// 2^31 apart, so this compares.
int compareHostEvents(const void* a, const void* b) noexcept;

} // namespace zel
