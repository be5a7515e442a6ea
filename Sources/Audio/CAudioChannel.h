#pragma once

#include <cstdint>

namespace zel {

// One channel of an output format. The code is output port * 16 + key.
struct CAudioChannelDesc {
    int32_t code = 0;
    uint32_t group = 0;
    int32_t latency = 0;
};

// A link slot or a port channel record: one channel of one block as it travels.
struct CAudioChannel {
    static constexpr int32_t kKeyCount = 16;

    int32_t key = -1;    // 0..15; -1 marks a free port channel record
    uint32_t group = 0;  // parameter group, carried unchanged along links
    int32_t latency = 0; // samples at the channel's rate
    int32_t aux = 0;     // link slot: the source's output port; port channel: number of sources
    CAudioChannel* nextMix = nullptr;
    double* data = nullptr; // the work block of the current block
};

} // namespace zel
