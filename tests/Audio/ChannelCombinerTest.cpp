/*
 * Checks the folding of pooled blocks of doubles into one block: sum, average, maximum, minimum or
 * sum of squares, each compared with a plain loop over the samples. A combiner needs its pool and
 * frame count first; combine then runs a whole fold, while beginFold, foldIn and
 * combineChannelBuffers run it in steps with a scale given last. Ownership is checked with the
 * numbers: folded sources keep their one reference, intermediates return to the pool and the
 * caller releases the result. The pool set is declared before the sources, so it outlives their
 * blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CChannelCombiner.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;

constexpr int32_t kFrames = 37;

// Source blocks with distinct signed samples, held by the test until release().
class CSources {
public:
    // Samples are whole numbers from -5 to 5 plus s eighths: at frame 0, source 0 gives -5.0 and
    // source 1 gives 7 - 5 + 0.125 = 2.125. Small multiples of 1/8 and their sums are exact in a
    // double, so some tests can compare without a tolerance.
    CSources(CAudioBlockPool* pool, int32_t count)
    {
        for (int32_t s = 0; s < count; ++s) {
            double* block = pool->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                block[i] = double((s * 7 + i * 3) % 11) - 5.0 + 0.125 * s;
            blocks.push_back(block);
        }
    }
    ~CSources() { release(); }
    // Clearing the list makes a second call do nothing, so the destructor can follow an explicit
    // release without dropping a reference twice.
    void release()
    {
        for (double* b : blocks)
            releaseSharedBlock(b);
        blocks.clear();
    }
    const double* const* data() const { return blocks.data(); }
    std::vector<double*> blocks;
};

TEST(ChannelCombiner, ModesFromTheAttributeText)
{
    EXPECT_EQ(CChannelCombiner::modeFromText("avg"), EChannelComboMode::average);
    EXPECT_EQ(CChannelCombiner::modeFromText("max"), EChannelComboMode::maximum);
    // A missing attribute and an unknown word both mean sum; the match is case-sensitive, so "Avg"
    // counts as unknown.
    EXPECT_EQ(CChannelCombiner::modeFromText(nullptr), EChannelComboMode::sum);
    EXPECT_EQ(CChannelCombiner::modeFromText("sum"), EChannelComboMode::sum);
    EXPECT_EQ(CChannelCombiner::modeFromText("Avg"), EChannelComboMode::sum);
}

// Every mode against a sample-wise model, for source counts around the folds of four; the
// sources stay untouched and every intermediate block goes back to the pool.
TEST(ChannelCombiner, CombinesEverySourceCountInEveryMode)
{
    for (const EChannelComboMode mode : {EChannelComboMode::sum, EChannelComboMode::average, EChannelComboMode::maximum}) {
        // One source is left out because combine hands it on uncopied, which would break the
        // reference and ledger counts below.
        for (int32_t count = 2; count <= 10; ++count) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " count " << count);
            CLedgeredPoolSet set;
            CAudioBlockPool* pool = set.pool();
            CSources sources(pool, count);
            std::vector<std::vector<double>> before;
            for (double* b : sources.blocks)
                before.emplace_back(b, b + kFrames);
            CChannelCombiner combiner;
            combiner.blockPool = pool;
            combiner.frameCount = kFrames;
            double* result = combiner.combine(sources.data(), count, mode);
            for (int32_t i = 0; i < kFrames; ++i) {
                double sum = 0.0;
                double max = -1e300;
                for (int32_t s = 0; s < count; ++s) {
                    sum += before[size_t(s)][size_t(i)];
                    max = std::max(max, before[size_t(s)][size_t(i)]);
                }
                const double want = mode == EChannelComboMode::maximum ? max
                                    : mode == EChannelComboMode::average ? sum * (1.0 / count)
                                                                         : sum;
                ASSERT_NEAR(result[i], want, 1e-12) << i;
            }
            for (int32_t s = 0; s < count; ++s) {
                EXPECT_EQ(audioBlockHeader(sources.blocks[size_t(s)])->refCount, 1u);
                EXPECT_TRUE(std::equal(before[size_t(s)].begin(), before[size_t(s)].end(), sources.blocks[size_t(s)]));
            }
            EXPECT_EQ(audioBlockHeader(result)->refCount, 1u);
            EXPECT_EQ(combiner.pendingCount, 0);
            // Only the result is held besides the sources.
            EXPECT_EQ(set.ledger.held(), count + 1);
            releaseSharedBlock(result);
        }
    }
}

// The leveler's folds: minima, and sums of squares (plain and scaled as means) whose first
// block is squared into one of the combiner's own.
TEST(ChannelCombiner, MinimaAndSumsOfSquaresForEverySourceCount)
{
    enum class EKind { minimum, sumSquares, meanSquares };
    for (const EKind kind : {EKind::minimum, EKind::sumSquares, EKind::meanSquares}) {
        for (int32_t count = 1; count <= 9; ++count) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " count " << count);
            CLedgeredPoolSet set;
            CSources sources(set.pool(), count);
            CChannelCombiner combiner;
            combiner.blockPool = set.pool();
            combiner.frameCount = kFrames;
            double* result;
            if (kind == EKind::minimum) {
                // A lone source without squaring is returned itself, with a second reference and
                // no new block, so the checks below would not hold. The squared kinds do run with
                // one source, since the squares need a block of their own.
                if (count == 1)
                    continue;
                result = combiner.combine(sources.data(), count, EChannelComboMode::minimum);
            } else {
                // The flag affects more than the first source: the result holds the squares of all
                // of them. Samples -5.0 and 2.125 give 25 + 4.515625 = 29.515625.
                combiner.squareFirst = true;
                if (kind == EKind::sumSquares) {
                    result = combiner.combine(sources.data(), count, EChannelComboMode::sum);
                } else {
                    // The mean needs a scale at the end, so the fold is run in steps: begin, one
                    // foldIn per source, then the closing call. With four sources the factor is
                    // 0.25.
                    combiner.beginFold(EChannelComboMode::sum);
                    for (int32_t s = 0; s < count; ++s)
                        combiner.foldIn(sources.blocks[size_t(s)]);
                    result = combineChannelBuffers(combiner, 1.0 / count);
                }
            }
            for (int32_t i = 0; i < kFrames; ++i) {
                double min = 1e300;
                double sumSq = 0.0;
                for (int32_t s = 0; s < count; ++s) {
                    const double x = sources.blocks[size_t(s)][i];
                    min = std::min(min, x);
                    sumSq += x * x;
                }
                const double want = kind == EKind::minimum ? min : kind == EKind::sumSquares ? sumSq : sumSq / count;
                ASSERT_NEAR(result[i], want, 1e-12) << i;
            }
            for (double* b : sources.blocks)
                EXPECT_EQ(audioBlockHeader(b)->refCount, 1u);
            EXPECT_EQ(set.ledger.held(), count + 1);
            releaseSharedBlock(result);
        }
    }
}

TEST(ChannelCombiner, FiveSourcesFoldFourFirstAndReturnTheIntermediateBlock)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CSources sources(pool, 5);
    CChannelCombiner combiner;
    combiner.blockPool = pool;
    combiner.frameCount = kFrames;
    const int64_t allocatedBefore = set.ledger.allocated;
    double* result = combiner.combine(sources.data(), 5, EChannelComboMode::sum);
    EXPECT_EQ(set.ledger.allocated - allocatedBefore, 2); // the fold of four, then the result
    // The intermediate block lies in the free list of the class the result also uses.
    double* freed = pool->freeLists[CAudioBlockPool::sizeClassOf(kFrames * 8)];
    ASSERT_NE(freed, nullptr);
    // The intermediate block is an input of the last fold, so the result has to lie in a different
    // block.
    EXPECT_NE(freed, result);
    EXPECT_EQ(audioBlockHeader(freed)->isFree, 1);
    for (int32_t i = 0; i < kFrames; ++i) {
        const double four = sources.blocks[0][i] + sources.blocks[1][i] + sources.blocks[2][i] + sources.blocks[3][i];
        EXPECT_EQ(result[i], four + sources.blocks[4][i]);
    }
    releaseSharedBlock(result);
}

TEST(ChannelCombiner, OneSourceIsPassedOnWithOneMoreReference)
{
    CLedgeredPoolSet set;
    CSources sources(set.pool(), 1);
    CChannelCombiner combiner;
    combiner.blockPool = set.pool();
    combiner.frameCount = kFrames;
    EXPECT_EQ(combiner.combine(sources.data(), 0, EChannelComboMode::sum), nullptr);
    // The average of one source is the source itself, so its block is shared instead of copied.
    // The release below drops the added reference and leaves the first to CSources.
    double* result = combiner.combine(sources.data(), 1, EChannelComboMode::average);
    EXPECT_EQ(result, sources.blocks[0]);
    EXPECT_EQ(audioBlockHeader(result)->refCount, 2u);
    releaseSharedBlock(result);
}

TEST(ChannelCombiner, FinalFoldScalesAndSquaresAsAsked)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    CSources sources(pool, 3);
    const double* a = sources.blocks[0];
    const double* b = sources.blocks[1];
    const double* c = sources.blocks[2];
    for (const bool square : {false, true}) {
        for (int32_t waiting = 1; waiting <= 3; ++waiting) {
            SCOPED_TRACE(testing::Message() << "square " << square << " waiting " << waiting);
            CChannelCombiner combiner;
            combiner.blockPool = pool;
            combiner.frameCount = kFrames;
            combiner.squareFirst = square;
            // The waiting list is filled by hand to test the closing fold alone. ownsFirst keeps
            // its default, so the fold leaves source 0 to the test.
            for (int32_t w = 0; w < waiting; ++w)
                combiner.pending[w] = sources.blocks[size_t(w)];
            combiner.pendingCount = waiting;
            double* out = combineChannelBuffers(combiner, 0.5);
            for (int32_t i = 0; i < kFrames; ++i) {
                const double bb = square ? b[i] * b[i] : b[i];
                const double cc = square ? c[i] * c[i] : c[i];
                // The first waiting block is used as it stands even with squareFirst set; the
                // later ones are squared. At frame 0, a = -5, b = 2.125 and c = -1.75: three plain
                // blocks give -4.625 * 0.5 = -2.3125, while squaring gives (4.515625 - 5 + 3.0625)
                // * 0.5 = 1.2890625.
                const double want = waiting == 1 ? a[i] * 0.5 : waiting == 2 ? (bb + a[i]) * 0.5 : (bb + a[i] + cc) * 0.5;
                ASSERT_EQ(out[i], want) << i;
            }
            releaseSharedBlock(out);
        }
    }
    // A first block of the combiner's own is released by the fold.
    CChannelCombiner combiner;
    combiner.blockPool = pool;
    combiner.frameCount = kFrames;
    double* own = pool->alloc(kFrames * 8);
    std::fill(own, own + kFrames, 2.0);
    combiner.pending[0] = own;
    combiner.pending[1] = sources.blocks[1];
    combiner.pendingCount = 2;
    // This hands pending[0] to the fold, which releases it; pending[1] still belongs to CSources.
    combiner.ownsFirst = true;
    double* out = combineChannelBuffers(combiner, 1.0);
    EXPECT_EQ(audioBlockHeader(own)->isFree, 1);
    EXPECT_EQ(out[0], b[0] + 2.0);
    releaseSharedBlock(out);
}

TEST(ChannelCombiner, SteadyStateMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CLedgeredPoolSet set;
    CSources sources(set.pool(), 6);
    CChannelCombiner combiner;
    combiner.blockPool = set.pool();
    combiner.frameCount = kFrames;
    // A first run outside the counted scope lets the pool obtain its memory. Six is also the
    // largest count in the loop, so later runs can reuse the freed blocks.
    releaseSharedBlock(combiner.combine(sources.data(), 6, EChannelComboMode::average));
    test::CSystemCallScope scope;
    // The counts run from 2 to 6 and the modes through three values; 5 and 3 share no factor, so
    // 100 rounds cover all 15 pairs. Releasing each result at once keeps the free lists filled.
    for (int i = 0; i < 100; ++i)
        releaseSharedBlock(combiner.combine(sources.data(), 2 + i % 5, EChannelComboMode(i % 3)));
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
}

} // namespace
} // namespace zel
