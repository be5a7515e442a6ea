#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioLink;
class CAudioProcessBase;

// A pass-through connection of a port: the port's channel blocks go on to a link of another
// process's port.
struct CAudioForward {
    CAudioProcessBase* target = nullptr;
    uint32_t targetPort = 0;
    CAudioLink* link = nullptr; // the link made on the target's port
};

// An input port: its incoming links and, per channel key, one input block a block.
class CAudioPort : public CCheckedObject {
public:
    static constexpr int32_t kMaxChannels = CAudioChannel::kKeyCount;

    explicit CAudioPort(uint32_t portId) noexcept : id(portId) {}
    CAudioPort(const CAudioPort&) = delete;
    CAudioPort& operator=(const CAudioPort&) = delete;
    // Destroys the links, last first.
    ~CAudioPort();

    // Destroys and removes the link at index i.
    void removeLinkAt(int32_t i) noexcept;
    // The index of a link of this port, or -1.
    int32_t findLink(const CAudioLink* link) const noexcept;

    uint32_t id; // 0 is the main port
    CArray<CAudioLink*> links; // owned
    CArray<CAudioForward> forwards;
    // Channel k's input: the one link slot feeding it, or channels[k] when sources combine.
    CAudioChannel* inputs[kMaxChannels] = {};
    CAudioChannel channels[kMaxChannels];
    int32_t channelCount = 0;
    int32_t formatChanges = 0; // channel changes not yet passed on to the forwards
};

} // namespace zel
