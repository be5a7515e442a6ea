#pragma once

#include <cstdint>

namespace zel {

class CAudioBlockPool;

// How the sources that meet on one channel are combined ("input-combo-mode").
enum class EChannelComboMode : uint8_t { sum, average, maximum };

// The state with which several channel blocks are folded into one work block, up to four
// blocks a pass over the samples. Blocks are referenced, never copied in; the blocks it makes
// come from blockPool.
class CChannelCombiner {
public:
    CAudioBlockPool* blockPool = nullptr;
    int32_t frameCount = 0;   // samples a block; set before each combination
    bool squareFirst = false; // pending[1] and pending[2] are squared when folded (sum of squares)
    double* pending[3] = {nullptr, nullptr, nullptr}; // [0] is the running result
    int32_t pendingCount = 0;
    bool ownsFirst = false; // pending[0] is a block of the combiner's own, released after use

    // "avg" and "max" select their modes; an absent attribute or any other text is a sum.
    static EChannelComboMode modeFromText(const char* text) noexcept;

    // Combines count source blocks (taken in the order given) into a new block of one holder,
    // which the caller releases. One source is passed on with one more reference; no source
    // gives null.
    double* combine(const double* const* sources, int32_t count, EChannelComboMode mode) noexcept;

    // The same one source at a time: beginFold, foldIn for each of count sources (count at least
    // 2), then finishFold gives the new block.
    void beginFold(EChannelComboMode mode) noexcept;
    void foldIn(const double* source) noexcept;
    double* finishFold(int32_t count) noexcept;

private:
    EChannelComboMode foldMode = EChannelComboMode::sum;
};

// The final fold of the waiting blocks into a new block of frameCount samples, each sample
// scaled: a, (b + a) or (b + a + c) — with squareFirst, b and c squared. A block of the
// combiner's own in pending[0] loses its reference. The waiting list is emptied.
double* combineChannelBuffers(CChannelCombiner& combiner, double scale) noexcept;

} // namespace zel
