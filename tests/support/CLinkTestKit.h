#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPortFormat.h"

namespace zel::test {

// Stands in for a source process: the format of a link.
inline void giveFormat(CAudioLink* link, std::initializer_list<CAudioChannelDesc> channels, double rate)
{
    std::vector<CAudioChannelDesc> descs(channels);
    CAudioPortFormat::assign(link, descs.data(), int32_t(descs.size()), rate);
}

// Stands in for a source process writing one block: slot k gets a fresh block with
// value(k, t) for the frames of block number `block`.
template <typename F>
void writeLink(CAudioLink* link, CAudioBlockPool* pool, uint32_t frames, int64_t block, F value)
{
    for (int32_t k = 0; k < link->format.channelCount; ++k) {
        double* data = pool->alloc(int32_t(frames) * 8);
        for (uint32_t i = 0; i < frames; ++i)
            data[i] = value(k, block * int64_t(frames) + int64_t(i));
        link->format.slots[k].data = data;
    }
    link->frameCount = frames;
}

} // namespace zel::test
