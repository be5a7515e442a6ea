/*
 * Computes raised-cosine fade weights and applies them to the audio blocks that a list of links
 * carries. fillFadeShare() makes one block's weights, and fadeLinkBlocks() multiplies them in,
 * finding each distinct block once and swapping in a copy where others still hold it. The weights
 * must never fall within a block, because only the first and last are tested for the shortcuts.
 * CFadeLinks holds the link list and must outlive its use.
 */
#include "Audio/CLinkFade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"

namespace zel {

namespace {

// Frames between fresh starts of the recurrence: its rounding grows with the square of the
// frames it runs, about 2e-13 after this many.
constexpr int32_t kRecurrenceRun = 64;

// Whether the block at channel k of link l is held by an earlier place in the list: the fade
// then has scaled it already (and a copy it made replaced it at every place).
bool heldEarlier(CAudioLink* const* links, int32_t l, int32_t k, const double* block) noexcept
{
    // Earlier links are searched over all their channels, link l only up to channel k.
    for (int32_t m = 0; m <= l; ++m) {
        const CAudioPortFormat& format = links[m]->format;
        const int32_t end = m < l ? format.channelCount : k;
        for (int32_t j = 0; j < end; ++j)
            if (format.slots[j].data == block)
                return true;
    }
    return false;
}

} // namespace

double fadeShareAt(int32_t t, int32_t delay, int32_t length) noexcept
{
    if (t < delay)
        return 0.0;
    if (t - delay >= length)
        return 1.0;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * double(t - delay) / double(length));
}

void fillFadeShare(double* share, int32_t from, int32_t n, int32_t delay, int32_t length) noexcept
{
    const double x = std::numbers::pi / double(length);
    const double mul = 2.0 * std::cos(x);
    int32_t i = 0;
    for (; i < n && from + i < delay; ++i)
        share[i] = 0.0;
    while (i < n && from + i - delay < length) {
        const int32_t phase = from + i - delay;
        // With delay 10, length 100 and 128 frames from 0: ten zeros, a run of 64, a run of 36,
        // then 18 ones.
        const int32_t run = std::min({n - i, length - phase, kRecurrenceRun});
        double g = 0.5 * std::cos(x * double(phase));
        double previous = 0.5 * std::cos(x * double(phase - 1));
        for (int32_t j = 0; j < run; ++j, ++i) {
            share[i] = 0.5 - g;
            const double next = mul * g - previous;
            previous = g;
            g = next;
        }
    }
    for (; i < n; ++i)
        share[i] = 1.0;
}

void fadeLinkBlocks(CAudioLink* const* links, int32_t linkCount, int32_t n, CAudioBlockPool& pool,
                    const double* share, bool fadingOut) noexcept
{
    if (n <= 0 || linkCount <= 0)
        return;
    // The share only rises: its ends tell a block that keeps or loses the whole side.
    const double firstGain = fadingOut ? 1.0 - share[0] : share[0];
    const double lastGain = fadingOut ? 1.0 - share[n - 1] : share[n - 1];
    if (firstGain == 1.0 && lastGain == 1.0)
        return;
    const bool silent = firstGain == 0.0 && lastGain == 0.0;
    for (int32_t l = 0; l < linkCount; ++l) {
        CAudioPortFormat& format = links[l]->format;
        for (int32_t k = 0; k < format.channelCount; ++k) {
            double* block = format.slots[k].data;
            if (block == nullptr || heldEarlier(links, l, k, block))
                continue;
            // Counts the slots in these links that hold the block; each slot stands for one
            // reference.
            uint32_t holders = 0;
            for (int32_t m = 0; m < linkCount; ++m)
                for (int32_t j = 0; j < links[m]->format.channelCount; ++j)
                    holders += links[m]->format.slots[j].data == block ? 1u : 0u;
            double* target = block;
            // More references than slots means an outside holder. With refCount 3 and two slots,
            // the copy gets a second reference and the block keeps 1.
            if (audioBlockHeader(block)->refCount > holders) {
                target = pool.allocRun(n * int32_t(sizeof(double)));
                for (uint32_t extra = 1; extra < holders; ++extra)
                    addSharedBlockRef(target);
                // Cannot reach zero here, so the block stays valid as the source of the scaling
                // below.
                audioBlockHeader(block)->refCount -= holders;
                for (int32_t m = 0; m < linkCount; ++m)
                    for (int32_t j = 0; j < links[m]->format.channelCount; ++j)
                        if (links[m]->format.slots[j].data == block)
                            links[m]->format.slots[j].data = target;
            }
            // Clearing avoids reading the source at all, whether target is the block itself or a
            // fresh copy.
            if (silent) {
                std::memset(target, 0, size_t(n) * sizeof(double));
            } else if (fadingOut) {
                for (int32_t i = 0; i < n; ++i)
                    target[i] = block[i] * (1.0 - share[i]);
            } else {
                for (int32_t i = 0; i < n; ++i)
                    target[i] = block[i] * share[i];
            }
        }
    }
}

CFadeLinks::CFadeLinks(CAudioBlockPool& pool, int32_t capacity) noexcept
{
    // Up to 17 links use the inside array; block then stays null and the destructor releases
    // nothing.
    if (capacity <= kInside)
        return;
    block = pool.alloc(capacity * int32_t(sizeof(CAudioLink*)));
    links = reinterpret_cast<CAudioLink**>(block);
}

CFadeLinks::~CFadeLinks()
{
    if (block != nullptr)
        releaseSharedBlock(block);
}

} // namespace zel
