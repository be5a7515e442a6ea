#pragma once

#include <cstdint>

namespace zel {

class CAudioBlockPool;
class CAudioLink;

// The raised-cosine crossfade of the graph's layouts and routes: the share of the side fading in
// at frame t of a transition whose crossfade starts after `delay` frames and lasts `length`
// frames: 0 before, 0.5 − 0.5·cos(π·(t − delay)/length) during, 1 from its end on. The side
// fading out gets the rest, so that the two always add up to one.
double fadeShareAt(int32_t t, int32_t delay, int32_t length) noexcept;

// The same for the n frames from `from` on, into share[0..n): made once per block and applied
// to every link the fade scales. Inside the crossfade the weights follow the recurrence
// g' = 2·cos(π/length)·g − g_prev, started afresh from two cosines every few frames so that its
// rounding stays at the cosine's.
void fillFadeShare(double* share, int32_t from, int32_t n, int32_t delay, int32_t length) noexcept;

// Multiplies the blocks the given links carry (n frames) by share[i] at frame i, or by
// 1 − share[i] when fadingOut, each block once however many of the links hold it. A block that
// also has holders beyond these links (one a source keeps, or one passed through from elsewhere)
// must not hear the fade: the links get a scaled copy from the pool instead. Where every gain of
// the block is 0 the blocks are cleared; where every one is 1 nothing is touched. Any number of
// links and blocks. Runs on the audio thread: pool blocks only.
void fadeLinkBlocks(CAudioLink* const* links, int32_t linkCount, int32_t n, CAudioBlockPool& pool,
                    const double* share, bool fadingOut) noexcept;

// Room for the links a fade collects, sized from the graph: inside the object for as many as
// one process can have, beyond that a block of the instance's pool.
class CFadeLinks {
public:
    CFadeLinks(CAudioBlockPool& pool, int32_t capacity) noexcept;
    ~CFadeLinks();
    CFadeLinks(const CFadeLinks&) = delete;
    CFadeLinks& operator=(const CFadeLinks&) = delete;

    CAudioLink** data() noexcept { return links; }

private:
    static constexpr int32_t kInside = 17;
    CAudioLink* inside[kInside] = {};
    CAudioLink** links = inside;
    double* block = nullptr;
};

} // namespace zel
