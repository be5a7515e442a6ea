#pragma once

#include <cstdint>

namespace zel {

class CAudioBlockPool;

// How the sources that meet on one channel are combined ("input-combo-mode"); the leveler also
// folds its channels to their minimum.
enum class EChannelComboMode : uint8_t { sum, average, maximum, minimum };

// The state with which several channel blocks are folded into one work block, up to four
// blocks a pass over the samples. Blocks are referenced, never copied in; the blocks it makes
// come from blockPool.
class CChannelCombiner {
public:
    CAudioBlockPool* blockPool = nullptr;
    int32_t frameCount = 0;   // samples a block; set before each combination
    // Sum of squares: every source is squared as it is folded (the first into a block of the
    // combiner's own, which then holds squares), so only sums may set it.
    bool squareFirst = false;
    double* pending[3] = {nullptr, nullptr, nullptr}; // [0] is the running result
    int32_t pendingCount = 0;
    bool ownsFirst = false; // pending[0] is a block of the combiner's own, released after use

    // "avg" and "max" select their modes; an absent attribute or any other text is a sum.
    static EChannelComboMode modeFromText(const char* text) noexcept;

    // Combines count source blocks (taken in the order given) into a new block of one holder,
    // which the caller releases. One source is passed on with one more reference (under
    // squareFirst, squared into a new block); no source gives null.
    double* combine(const double* const* sources, int32_t count, EChannelComboMode mode) noexcept;

    // The same one source at a time: beginFold, foldIn for each of count sources (count at least
    // 2), then finishFold (or combineChannelBuffers with a scale of the caller's, for sums)
    // gives the new block.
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
