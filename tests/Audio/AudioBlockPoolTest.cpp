#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;

CAudioBlockHeader* headerOf(double* block)
{
    return audioBlockHeader(block);
}

struct SizeCase {
    int32_t bytes;
    int32_t sizeClass;
    int32_t capacity;
};

TEST(AudioBlockPool, SizeClassesAndCapacities)
{
    const SizeCase cases[] = {
        {0, 0, 512}, // no class of its own: served as the smallest
        {1, 0, 512},       {512, 0, 512},       {513, 1, 1024},         {4096, 7, 4096},
        {4097, 8, 4608},   {65536, 127, 65536}, {65537, 128, 65537},    {100000, 128, 100000},
    };
    CLedgeredPoolSet set;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        double* block = set.pool()->alloc(c.bytes);
        CAudioBlockHeader* h = headerOf(block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_EQ(h->sizeClass, c.sizeClass);
        EXPECT_EQ(h->capacityBytes, c.capacity);
        EXPECT_EQ(h->refCount, 1u);
        EXPECT_EQ(h->ownerPool, set.pool());
        // The samples lie inside the allocation with the whole capacity after them.
        const auto raw = reinterpret_cast<uintptr_t>(h->rawAllocation);
        EXPECT_GE(reinterpret_cast<uintptr_t>(h), raw);
        EXPECT_LE(reinterpret_cast<uintptr_t>(block) + uintptr_t(c.capacity),
                  raw + uintptr_t(c.capacity) + CAudioBlockPool::kAllocationOverhead);
        for (int32_t i = 0; i < c.capacity / 8; ++i)
            block[i] = 1.0; // the whole capacity is writable (checked by the sanitizer build)
        releaseSharedBlock(block);
    }
}

TEST(AudioBlockPool, ReferenceCountingAndReuseOfTheLatestReleased)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* a = pool->alloc(4096);
    a[1] = 42.0; // a[0] carries the free-list link while the block is free
    addSharedBlockRef(a);
    addSharedBlockRef(a);
    releaseSharedBlock(a);
    releaseSharedBlock(a);
    EXPECT_EQ(headerOf(a)->refCount, 1u);
    EXPECT_EQ(set.ledger.held(), 1);
    releaseSharedBlock(a);
    EXPECT_EQ(set.ledger.held(), 0);

    // Free lists are stacks: the latest released block of the class comes back first, with its
    // old samples.
    double* b = pool->alloc(4000);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[1], 42.0);
    double* c = pool->alloc(3585); // same class 7, a new block
    EXPECT_NE(c, b);
    releaseSharedBlock(c);
    releaseSharedBlock(b);
    EXPECT_EQ(pool->alloc(4096), b);
    EXPECT_EQ(pool->alloc(4096), c);
    releaseSharedBlock(b);
    releaseSharedBlock(c);

    // A null holder releases nothing.
    double* none = nullptr;
    releaseSharedBlockRef(&none);
    double* held = pool->alloc(8);
    releaseSharedBlockRef(&held);
    EXPECT_EQ(held, pool->freeLists[headerOf(held)->sizeClass]); // released, pointer not cleared
}

// A size the pool has no free block of (a shorter sub-block than any before) takes the smallest
// larger free block, which goes back to its own list; only when no larger one is free is a new
// block made. Blocks reserved for the longest runs so serve every shorter one without the system.
TEST(AudioBlockPool, AnEmptyClassTakesTheSmallestLargerFreeBlock)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* c3 = pool->alloc(2048);
    double* c7 = pool->alloc(4096);
    double* large = pool->alloc(100000);
    releaseSharedBlock(c7);
    releaseSharedBlock(c3);
    releaseSharedBlock(large);

    double* a = pool->alloc(448);
    EXPECT_EQ(a, c3);
    EXPECT_EQ(headerOf(a)->sizeClass, 3);
    double* b = pool->alloc(1000);
    EXPECT_EQ(b, c7);
    // Classed requests never take a large block: a new one is made.
    double* c = pool->alloc(448);
    EXPECT_NE(c, large);
    EXPECT_EQ(headerOf(c)->sizeClass, 0);
    EXPECT_EQ(pool->freeLists[CAudioBlockPool::kLargeClass], large);
    releaseSharedBlock(a);
    releaseSharedBlock(b);
    EXPECT_EQ(pool->freeLists[3], c3);
    EXPECT_EQ(pool->freeLists[7], c7);
    // Its own class first, when it has a free block.
    releaseSharedBlock(c);
    EXPECT_EQ(pool->alloc(100), c);
    releaseSharedBlock(c);

    if (!test::systemCallCounterAvailable())
        return;
    test::CSystemCallScope scope;
    double* run[3] = {pool->alloc(8), pool->alloc(8), pool->alloc(8)};
    for (double* x : run)
        releaseSharedBlock(x);
    EXPECT_EQ(scope.take().allocations, 0);
    EXPECT_EQ(set.ledger.held(), 0);
}

// A block of the wanted class that another thread let go of (handed in) is taken before a
// larger listed one: taken in its stead, the larger one would be missing when its own size is
// asked for, and be made then on the audio thread.
TEST(AudioBlockPool, AnEmptyClassTakesAHandedInBlockOfItsClassBeforeALargerOne)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* c3 = pool->alloc(2048);
    double* c7 = pool->alloc(4096);
    releaseSharedBlock(c7);
    {
        CAudioBlockPool::CHandInScope elsewhere;
        releaseSharedBlock(c3);
    }
    EXPECT_EQ(pool->freeLists[3], nullptr);
    EXPECT_EQ(pool->freeLists[7], c7);
    double* a = pool->alloc(2048);
    EXPECT_EQ(a, c3);
    double* b = pool->alloc(4096);
    EXPECT_EQ(b, c7);
    releaseSharedBlock(a);
    releaseSharedBlock(b);
    EXPECT_EQ(set.ledger.held(), 0);
}

TEST(AudioBlockPool, LargeBlocksReuseOnlyTheFirstAndReplaceItWhenTooSmall)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* big = pool->alloc(100000);
    releaseSharedBlock(big);
    double* reused = pool->alloc(70000);
    EXPECT_EQ(reused, big);
    EXPECT_EQ(headerOf(reused)->capacityBytes, 100000);
    releaseSharedBlock(reused);
    double* larger = pool->alloc(200000);
    EXPECT_EQ(headerOf(larger)->capacityBytes, 200000);
    EXPECT_EQ(pool->freeLists[CAudioBlockPool::kLargeClass], nullptr); // the small one was freed
    releaseSharedBlock(larger);
}

// A run's request under a sub-block shorter than the longest is made for the longest run, so
// the full runs after it find their blocks; a fixed-size request under the same run keeps its
// own size.
TEST(AudioBlockPool, ARunRequestUnderAShortRunIsMadeForTheLongestRun)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* small = pool->alloc(64);
    releaseSharedBlock(small); // a free block of the short run's own class

    // 8 frames of a 512-frame maximum at 8X.
    pool->setRunFrames(512, 8);
    double* run = pool->allocRun(8 * 8 * 8);
    EXPECT_NE(run, small); // too small for the full run: not taken
    EXPECT_EQ(headerOf(run)->sizeClass, CAudioBlockPool::sizeClassOf(512 * 8 * 8));
    EXPECT_EQ(headerOf(run)->capacityBytes, 512 * 8 * 8);
    double* state = pool->alloc(600);
    EXPECT_EQ(headerOf(state)->capacityBytes, 1024);
    EXPECT_EQ(pool->alloc(64), small);
    // Scaled past the classes, a classed request stays in the largest class; a large one is
    // made large at the scaled size.
    double* capped = pool->allocRun(4096);
    EXPECT_EQ(headerOf(capped)->sizeClass, CAudioBlockPool::kLargeClass - 1);
    pool->setRunFrames(2, 1);
    double* large = pool->allocRun(70000);
    EXPECT_EQ(headerOf(large)->capacityBytes, 140000);
    // Rounded up: 2401 bytes of a 300-frame run are 4097.7 for 512 frames.
    pool->setRunFrames(512, 300);
    double* rounded = pool->allocRun(2401);
    EXPECT_EQ(headerOf(rounded)->sizeClass, 8);
    for (double* x : {run, state, small, capped, large, rounded})
        releaseSharedBlock(x);

    // The full run takes the block made under the short one.
    pool->setRunFrames(512, 512);
    double* full = pool->allocRun(512 * 8 * 8);
    EXPECT_EQ(full, run);
    // Outside a run a run request is an ordinary one: its own class first.
    pool->setRunFrames(0, 0);
    double* plain = pool->allocRun(64);
    EXPECT_EQ(plain, small);
    releaseSharedBlock(full);
    releaseSharedBlock(plain);
    EXPECT_EQ(set.ledger.held(), 0);
}

TEST(AudioBlockPool, ReleaseOfAFreeBlockIsRefusedAndCounted)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* a = pool->alloc(100);
    double* b = pool->alloc(100);
    releaseSharedBlock(a);
    releaseSharedBlock(b);
    releaseSharedBlock(a); // a wrong extra release
    EXPECT_EQ(set.ledger.doubleReleases, 1);
    // The list still holds each block once, so two requests get two different blocks.
    double* x = pool->alloc(100);
    double* y = pool->alloc(100);
    EXPECT_NE(x, y);
    EXPECT_EQ(pool->freeLists[0], nullptr);
    releaseSharedBlock(x);
    releaseSharedBlock(y);
    set.ledger.doubleReleases = 0; // counted as intended; the teardown check is for the rest
}

// In an address-sanitizer build a block that lies free (released, or handed in from another
// thread) is poisoned whole: a holder that writes into it after its last release is reported at
// that write, before the write can reach the free list's link. Taken again, it is writable.
TEST(AudioBlockPool, AWriteAfterReleaseIsReportedWhereItHappensUnderTheAddressSanitizer)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only an address-sanitizer build poisons free blocks";
#else
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    for (const bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "handed in" : "released");
        double* block = pool->alloc(4096);
        if (handedIn) {
            const CAudioBlockPool::CHandInScope scope;
            releaseSharedBlock(block);
        } else {
            releaseSharedBlock(block);
        }
        EXPECT_DEATH(block[0] = 1.0, "use-after-poison");
        EXPECT_DEATH(block[511] = 1.0, "use-after-poison");
        double* again = pool->alloc(4096);
        EXPECT_EQ(again, block);
        again[0] = again[511] = 1.0;
        releaseSharedBlock(again);
    }
#endif
}

TEST(AudioBlockPool, LedgerCountsBlocksStillHeldAtTeardown)
{
    CAudioBlockLedger ledger;
    auto* set = new CAudioBlockPoolSet;
    set->setLedger(&ledger);
    double* kept = set->getPool(0)->alloc(64);
    double* released = set->getPool(2)->alloc(64);
    releaseSharedBlock(released);
    EXPECT_EQ(ledger.held(), 1);
    delete set;
    EXPECT_EQ(ledger.heldAtTeardown, 1);
    (void)kept; // its memory is lost on purpose: the set does not free held blocks
}

TEST(AudioBlockPoolSet, GetPoolGrowsWithNullGaps)
{
    CLedgeredPoolSet set;
    EXPECT_EQ(set.get()->pools.getCount(), 0);
    CAudioBlockPool* p3 = set.get()->getPool(3);
    ASSERT_NE(p3, nullptr);
    ASSERT_EQ(set.get()->pools.getCount(), 4);
    EXPECT_EQ(set.get()->pools[0], nullptr);
    EXPECT_EQ(set.get()->pools[1], nullptr);
    EXPECT_EQ(set.get()->pools[2], nullptr);
    EXPECT_EQ(set.get()->getPool(3), p3);
    EXPECT_EQ(set.get()->getPool(-1), nullptr);
    // Beyond the eight entries inside the array, and pools keep their identity.
    CAudioBlockPool* p20 = set.get()->getPool(20);
    EXPECT_EQ(set.get()->pools.getCount(), 21);
    EXPECT_EQ(set.get()->getPool(3), p3);
    EXPECT_EQ(set.get()->getPool(20), p20);
    for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
        EXPECT_EQ(p20->freeLists[k], nullptr);
    // A block remembers its pool, so a release finds the right list.
    double* b = p20->alloc(1000);
    releaseSharedBlock(b);
    EXPECT_EQ(p20->freeLists[1], b);
    EXPECT_EQ(p3->freeLists[1], nullptr);
}

TEST(AudioBlockPool, SteadyStateMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    const int32_t sizes[] = {512 * 8, 64 * 8, 1000 * 8, 70000};
    auto cycle = [&] {
        double* blocks[4];
        for (int i = 0; i < 4; ++i)
            blocks[i] = pool->alloc(sizes[i]);
        addSharedBlockRef(blocks[1]);
        for (int i = 3; i >= 0; --i)
            releaseSharedBlock(blocks[i]);
        releaseSharedBlock(blocks[1]);
    };
    cycle(); // warm-up fills the lists
    {
        test::CSystemCallScope probe; // the counter sees what it should
        void* volatile p = std::malloc(24);
        std::free(p);
        const test::CSystemCallCounts counts = probe.take();
        EXPECT_EQ(counts.allocations, 1);
        EXPECT_EQ(counts.frees, 1);
    }
    test::CSystemCallScope scope;
    for (int i = 0; i < 100; ++i)
        cycle();
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

int32_t freeCount(const CAudioBlockPool* pool, int32_t sizeClass)
{
    int32_t n = 0;
    for (const double* b = pool->freeLists[sizeClass]; b != nullptr; b = test::linkOfFree(b))
        ++n;
    return n;
}

// A one-frame run under a census: blocks of one frame (8 bytes) and of four (32 bytes, an
// oversampled section) held at once, with a block from before the census coming back during it
// and one sized too large to scale. The reservation for 512-frame runs makes exactly the peaks
// in the scaled classes, counting free blocks already there; the ledger sees none of it.
TEST(AudioBlockPoolSet, CensusReservesThePeakOfEachSizeScaled)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    double* before = pool->alloc(8);
    double* spare = pool->alloc(4096);
    releaseSharedBlock(spare); // one free block of class 7 already there

    set.get()->beginCensus();
    CAudioBlockPool* later = set.pool(1); // a pool made during the census takes part
    double* a[3] = {pool->alloc(8), pool->alloc(8), pool->alloc(8)};
    releaseSharedBlock(before); // from before the census: not counted down
    releaseSharedBlock(a[0]);
    double* b = pool->alloc(8);
    double* q[2] = {pool->alloc(32), pool->alloc(32)};
    double* big = pool->alloc(1000);
    double* l = later->alloc(16);
    for (double* x : {a[1], a[2], b, q[0], q[1], big, l})
        releaseSharedBlock(x);
    set.get()->endCensus();
    const int64_t allocated = set.ledger.allocated;
    const int64_t released = set.ledger.released;

    set.get()->reserveScaled(512);
    EXPECT_EQ(freeCount(pool, CAudioBlockPool::sizeClassOf(512 * 8)), 3); // peak 3, one was there
    EXPECT_EQ(freeCount(pool, CAudioBlockPool::sizeClassOf(512 * 32)), 2);
    EXPECT_EQ(freeCount(later, CAudioBlockPool::sizeClassOf(512 * 16)), 1);
    EXPECT_EQ(pool->freeLists[CAudioBlockPool::kLargeClass], nullptr); // 512 000 bytes: left to first use
    EXPECT_EQ(set.ledger.allocated, allocated);
    EXPECT_EQ(set.ledger.released, released);

    // Again: nothing more is made.
    set.get()->reserveScaled(512);
    EXPECT_EQ(freeCount(pool, CAudioBlockPool::sizeClassOf(512 * 8)), 3);

    if (!test::systemCallCounterAvailable())
        return;
    test::CSystemCallScope scope;
    double* run[5] = {pool->alloc(512 * 8), pool->alloc(512 * 8), pool->alloc(512 * 8), pool->alloc(512 * 32),
                      pool->alloc(512 * 32)};
    for (double* x : run)
        releaseSharedBlock(x);
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
}

// Blocks beyond the census's, given by size and count as a census span gives them (a layout's
// own measure): the free blocks of each class are topped up to the census's peak and those
// together, a run's work at the census's scale times the run factor, other sizes as they are;
// a second call makes nothing more, and the blocks serve the run without the system.
TEST(AudioBlockPoolSet, CensusFreeBlocksAreToppedUpBeyondTheCensusByASpan)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    set.get()->beginCensus();
    double* held[2] = {pool->allocRun(8), pool->allocRun(8)};
    for (double* x : held)
        releaseSharedBlock(x);
    set.get()->endCensus();
    set.get()->reserveScaled(512);
    const int32_t run = CAudioBlockPool::sizeClassOf(512 * 8);
    ASSERT_EQ(pool->freeCountOf(run), 2);

    CAudioBlockPool::CCensusSpan more;
    more.entries[0] = CAudioBlockPool::CCensusEntry{8, 0, 3, 1};
    more.entries[1] = CAudioBlockPool::CCensusEntry{100, 0, 2, 0};
    more.count = 2;
    pool->reserveCensusFreeElsewhere(1.0, 0, 1, &more);
    EXPECT_EQ(pool->freeCountOf(run), 5);
    EXPECT_EQ(pool->freeCountOf(CAudioBlockPool::sizeClassOf(100)), 2);
    pool->reserveCensusFreeElsewhere(1.0, 0, 1, &more);
    EXPECT_EQ(pool->freeCountOf(run), 5);
    EXPECT_EQ(pool->freeCountOf(CAudioBlockPool::sizeClassOf(100)), 2);
    // At twice the census's rate the span's run blocks are twice as large.
    pool->reserveCensusFreeElsewhere(2.0, 0, 1, &more);
    EXPECT_EQ(pool->freeCountOf(CAudioBlockPool::sizeClassOf(2 * 512 * 8)), 3);

    if (!test::systemCallCounterAvailable())
        return;
    test::CSystemCallScope scope;
    double* blocks[5];
    for (double*& x : blocks)
        x = pool->alloc(512 * 8);
    for (double* x : blocks)
        releaseSharedBlock(x);
    EXPECT_EQ(scope.take().allocations, 0);
}

// Without a census, or with a scale below one, nothing is reserved.
TEST(AudioBlockPoolSet, NoCensusReservesNothing)
{
    CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    releaseSharedBlock(pool->alloc(8));
    set.get()->reserveScaled(512);
    set.get()->beginCensus();
    releaseSharedBlock(pool->alloc(8));
    set.get()->endCensus();
    set.get()->reserveScaled(0);
    for (int32_t k = 1; k < CAudioBlockPool::kListCount; ++k)
        EXPECT_EQ(pool->freeLists[k], nullptr) << k;
}

} // namespace
} // namespace zel
