#pragma once

#include <cstdint>

#include "Audio/CAudioPortFormat.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioSlotDelay;

// One incoming connection of a port. The source writes one block a slot (one reference each);
// the target aligns, combines and releases them.
class CAudioLink : public CCheckedObject {
public:
    CAudioLink(uint32_t sourcePort, int32_t* changeCounter) noexcept;
    CAudioLink(const CAudioLink&) = delete;
    CAudioLink& operator=(const CAudioLink&) = delete;
    // Destroys the delay lines, whose ring blocks lose their references.
    ~CAudioLink();

    // Destroys the delay records from index n on.
    void truncateDelays(int32_t n) noexcept;

    uint32_t sourcePort;    // only slots of this output port feed the target port
    int32_t* changeCounter; // the owning process's pendingChanges
    CAudioPortFormat format;
    uint32_t frameCount = 0; // frames of the blocks the source last wrote
    CArray<CAudioSlotDelay*> delays; // owned; null entries are not made yet
    // Set on a link out of an oversampled section that a new one is replacing: its latency may
    // differ from the new section's (the linear-phase setting switched), and aligned to it, it
    // would fall silent until its delay line filled. The target neither delays it nor counts
    // its latency while another link feeds it; the crossfade carries the step instead.
    uint8_t isRetiring = 0;
    // Set on a link out of a new oversampled section whose source has not run yet: its latency
    // is not the source's until the source's first update puts it there. The target neither
    // delays it nor counts its latency, and counts its retiring links' meanwhile, so that what it
    // reports stays the old section's rather than dropping to nothing for the few blocks the new
    // section's processes take to start.
    uint8_t isUnstarted = 0;
};

} // namespace zel
