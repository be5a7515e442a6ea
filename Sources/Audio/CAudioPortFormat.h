#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"

namespace zel {

class CAudioLink;

// The format a source last gave a link: rate, channels and where each channel code lands.
struct CAudioPortFormat {
    static constexpr int32_t kMaxSlots = 32;
    static constexpr int32_t kMaxGroups = 32;

    double sampleRate = 1.0; // 1.0 until a source assigns a format
    int32_t channelCount = 0;
    CAudioChannel slots[kMaxSlots];
    CAudioChannel* slotByCode[kMaxSlots] = {};

    // Gives the link a format. An unchanged format changes nothing; any difference raises the
    // owning process's change count. Descriptors beyond 32, with a code outside 0..31 or with
    // a group of 32 or more are left out with a console line.
    static void assign(CAudioLink* link, const CAudioChannelDesc* descs, int32_t count, double rate) noexcept;
    // The same with a port's channel records, whose keys are their codes.
    static void assign(CAudioLink* link, const CAudioChannel* channels, int32_t count, double rate) noexcept;
};

} // namespace zel
