/*
 * Folds any number of equally long sample blocks into one by sum, average, maximum or minimum,
 * reading at most four blocks in a pass. Sources wait as bare pointers in pending; when a fourth
 * arrives, all four are folded into a block from the pool, which becomes the running result in
 * pending[0]. The last pass then folds what still waits, applying the scale if there is one, and
 * hands the caller a block to release. ownsFirst tells whether pending[0] is such a running result
 * or still a source, and so whether it has to be released.
 */
#include "Audio/CChannelCombiner.h"

#include <algorithm>
#include <cstring>

#include "Audio/CAudioBlockPool.h"

namespace zel {

namespace {

// Folds two or three blocks (c may be null) into out, sample by sample.
void foldSum(double* out, const double* a, const double* b, const double* c, const double* d, int32_t n) noexcept
{
    // The optional blocks fill up in order: d is tested first and its branch reads c as well, so d
    // may be given only together with c.
    if (d != nullptr) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] + b[i] + c[i] + d[i];
    } else if (c != nullptr) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] + b[i] + c[i];
    } else {
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] + b[i];
    }
}

// a already holds squares; b, c and d are squared as they are added.
void foldSumSquares(double* out, const double* a, const double* b, const double* c, const double* d, int32_t n) noexcept
{
    // There are no null checks, so this serves only the full pass of four blocks.
    for (int32_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i] * b[i] + c[i] * c[i] + d[i] * d[i];
}

void foldMax(double* out, const double* a, const double* b, const double* c, const double* d, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i) {
        double m = std::max(a[i], b[i]);
        if (c != nullptr)
            m = std::max(m, c[i]);
        if (d != nullptr)
            m = std::max(m, d[i]);
        out[i] = m;
    }
}

void foldMin(double* out, const double* a, const double* b, const double* c, const double* d, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i) {
        double m = std::min(a[i], b[i]);
        if (c != nullptr)
            m = std::min(m, c[i]);
        if (d != nullptr)
            m = std::min(m, d[i]);
        out[i] = m;
    }
}

// Any mode but minimum folds to the maximum here, so callers ask isExtreme first.
void foldExtreme(EChannelComboMode mode, double* out, const double* a, const double* b, const double* c,
                 const double* d, int32_t n) noexcept
{
    if (mode == EChannelComboMode::minimum)
        foldMin(out, a, b, c, d, n);
    else
        foldMax(out, a, b, c, d, n);
}

bool isExtreme(EChannelComboMode mode) noexcept
{
    return mode == EChannelComboMode::maximum || mode == EChannelComboMode::minimum;
}

} // namespace

EChannelComboMode CChannelCombiner::modeFromText(const char* text) noexcept
{
    if (text != nullptr && std::strcmp(text, "avg") == 0)
        return EChannelComboMode::average;
    if (text != nullptr && std::strcmp(text, "max") == 0)
        return EChannelComboMode::maximum;
    return EChannelComboMode::sum;
}

double* CChannelCombiner::combine(const double* const* sources, int32_t count, EChannelComboMode mode) noexcept
{
    if (count <= 0)
        return nullptr;
    if (count == 1 && !squareFirst) {
        // The result is the source block itself, so writing to it would change the source too. The
        // added reference lets the caller release it just like a new block.
        addSharedBlockRef(sources[0]);
        return const_cast<double*>(sources[0]);
    }
    beginFold(mode);
    for (int32_t s = 0; s < count; ++s)
        foldIn(sources[s]);
    return finishFold(count);
}

void CChannelCombiner::beginFold(EChannelComboMode mode) noexcept
{
    foldMode = mode;
    pendingCount = 0;
    ownsFirst = false;
}

void CChannelCombiner::foldIn(const double* source) noexcept
{
    // The count is 0 only for the first source after beginFold, since a full pass leaves it at 1.
    if (pendingCount == 0 && squareFirst) {
        // The running result of a sum of squares holds squares from the start, so that the
        // later passes square only the blocks they bring in.
        double* squared = blockPool->allocRun(frameCount * int32_t(sizeof(double)));
        for (int32_t i = 0; i < frameCount; ++i)
            squared[i] = source[i] * source[i];
        pending[0] = squared;
        pendingCount = 1;
        ownsFirst = true;
        return;
    }
    // Only the pointer is kept and no reference is taken, so a source must stay alive and
    // unchanged until the pass that reads it.
    if (pendingCount < 3) {
        pending[pendingCount++] = const_cast<double*>(source);
        return;
    }
    // A fourth block: the four become one block of our own, which then waits alone. Averages
    // fold as sums; the scale comes with the last pass.
    double* folded = blockPool->allocRun(frameCount * int32_t(sizeof(double)));
    if (isExtreme(foldMode))
        foldExtreme(foldMode, folded, pending[0], pending[1], pending[2], source, frameCount);
    else if (squareFirst)
        foldSumSquares(folded, pending[0], pending[1], pending[2], source, frameCount);
    else
        foldSum(folded, pending[0], pending[1], pending[2], source, frameCount);
    // Released only now, because the fold above has just read it. While ownsFirst is false this is
    // a source, which is not ours to release.
    if (ownsFirst)
        releaseSharedBlock(pending[0]);
    pending[0] = folded;
    pendingCount = 1;
    ownsFirst = true;
}

double* CChannelCombiner::finishFold(int32_t count) noexcept
{
    // Scaling once at the end weighs all sources alike. For the values 1, 2, 3, 4, 5 the full pass
    // gives 10, then (5 + 10) * 0.2 gives 3.
    if (foldMode == EChannelComboMode::average)
        return combineChannelBuffers(*this, 1.0 / double(count));
    if (squareFirst)
        return combineChannelBuffers(*this, 1.0);

    double* result;
    // The last source completed a full pass, as with 4, 7 or 10 sources, so the running result is
    // handed over without a copy.
    if (pendingCount == 1 && ownsFirst) {
        result = pending[0];
    } else {
        result = blockPool->allocRun(frameCount * int32_t(sizeof(double)));
        if (pendingCount == 1) {
            // The lone block is a source here, so it is copied to give the caller a block of its
            // own.
            std::memcpy(result, pending[0], size_t(frameCount) * sizeof(double));
        } else {
            // pending[2] may still hold a pointer from an earlier pass, so it counts only when
            // three blocks wait.
            const double* third = pendingCount == 3 ? pending[2] : nullptr;
            if (isExtreme(foldMode))
                foldExtreme(foldMode, result, pending[0], pending[1], third, nullptr, frameCount);
            else
                foldSum(result, pending[0], pending[1], third, nullptr, frameCount);
        }
        if (ownsFirst)
            releaseSharedBlock(pending[0]);
    }
    pendingCount = 0;
    ownsFirst = false;
    return result;
}

double* combineChannelBuffers(CChannelCombiner& combiner, double scale) noexcept
{
    const int32_t n = combiner.frameCount;
    // Allocated while pending[0] is still held, so the output cannot be the block being read.
    double* out = combiner.blockPool->allocRun(n * int32_t(sizeof(double)));
    const double* a = combiner.pending[0];
    const double* b = combiner.pending[1];
    const double* c = combiner.pending[2];
    switch (combiner.pendingCount) {
    case 1:
        for (int32_t i = 0; i < n; ++i)
            out[i] = a[i] * scale;
        break;
    case 2:
        if (combiner.squareFirst) {
            // a is not squared again, since foldIn stored it as squares: sources 3 and 4 arrive as
            // a = 9 and b = 4 and give 25 before scaling.
            for (int32_t i = 0; i < n; ++i)
                out[i] = (b[i] * b[i] + a[i]) * scale;
        } else {
            for (int32_t i = 0; i < n; ++i)
                out[i] = (b[i] + a[i]) * scale;
        }
        break;
    case 3:
        if (combiner.squareFirst) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = (b[i] * b[i] + a[i] + c[i] * c[i]) * scale;
        } else {
            for (int32_t i = 0; i < n; ++i)
                out[i] = (b[i] + a[i] + c[i]) * scale;
        }
        break;
    default:
        // With nothing waiting the result is a block of zeros, not null.
        std::fill(out, out + n, 0.0);
        break;
    }
    if (combiner.ownsFirst && combiner.pendingCount > 0)
        releaseSharedBlock(combiner.pending[0]);
    combiner.pendingCount = 0;
    combiner.ownsFirst = false;
    return out;
}

} // namespace zel
