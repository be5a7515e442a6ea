#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"

namespace zel {

// Multiplies the blocks the given links carry by gain(i) at frame i of the block (n frames),
// each block once however many of the links hold it. A block that also has holders beyond these
// links (one a source keeps, or one passed through from elsewhere) must not hear the fade: the
// links get a scaled copy from the pool instead. silent: every gain is 0, the blocks are cleared.
// Runs on the audio thread: pool blocks only.
template <class Gain>
void fadeLinkBlocks(CAudioLink* const* links, int32_t linkCount, int32_t n, CAudioBlockPool& pool, bool silent,
                    const Gain& gain)
{
    constexpr int32_t kMaxBlocks = 64;
    double* done[kMaxBlocks];
    int32_t doneCount = 0;
    for (int32_t l = 0; l < linkCount; ++l) {
        CAudioPortFormat& format = links[l]->format;
        for (int32_t k = 0; k < format.channelCount; ++k) {
            double* block = format.slots[k].data;
            if (block == nullptr || std::find(done, done + doneCount, block) != done + doneCount)
                continue;
            uint32_t holders = 0;
            for (int32_t m = 0; m < linkCount; ++m)
                for (int32_t j = 0; j < links[m]->format.channelCount; ++j)
                    holders += links[m]->format.slots[j].data == block ? 1u : 0u;
            double* target = block;
            if (audioBlockHeader(block)->refCount > holders) {
                target = pool.allocRun(n * int32_t(sizeof(double)));
                for (uint32_t extra = 1; extra < holders; ++extra)
                    addSharedBlockRef(target);
                audioBlockHeader(block)->refCount -= holders;
                for (int32_t m = 0; m < linkCount; ++m)
                    for (int32_t j = 0; j < links[m]->format.channelCount; ++j)
                        if (links[m]->format.slots[j].data == block)
                            links[m]->format.slots[j].data = target;
            }
            if (silent) {
                std::memset(target, 0, size_t(n) * sizeof(double));
            } else {
                for (int32_t i = 0; i < n; ++i)
                    target[i] = block[i] * gain(i);
            }
            if (doneCount < kMaxBlocks)
                done[doneCount++] = target;
        }
    }
}

} // namespace zel
