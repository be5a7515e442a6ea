#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockLedger.h"
#include "Core/CCheckedObject.h"

namespace zel {

// Free lists of work blocks by size class: 128 classes of 512-byte steps up to 65536 bytes and
// one list of large blocks. Blocks are never given back to the system while the pool lives,
// so after warm-up every request is one list pop. A request whose class is empty takes the
// smallest larger free block before a new one is made, so blocks made for the longest runs also
// serve every shorter one; a large request takes the first large block that fits. Used by one instance's audio thread (and its set-up and teardown):
// no lock. Other threads reach it only through the lock-free hand-in list: blocks the main thread
// makes beforehand for work the audio thread will take on, and blocks let go where that thread
// no longer runs, which the pool links into its lists when it next runs short.
class CAudioBlockPool : public CCheckedObject {
public:
    static constexpr int32_t kClassBytes = 512;
    static constexpr int32_t kLargeClass = 128;
    static constexpr int32_t kListCount = 129;
    static constexpr int32_t kMaxClassedBytes = kClassBytes * kLargeClass; // 65536
    static constexpr int32_t kMaxLargeBytes = INT32_MAX; // capacities are i32
    // Room for the header and for aligning the samples to 16 bytes.
    static constexpr int32_t kAllocationOverhead = 48;

    CAudioBlockPool() noexcept;
    CAudioBlockPool(const CAudioBlockPool&) = delete;
    CAudioBlockPool& operator=(const CAudioBlockPool&) = delete;
    ~CAudioBlockPool();

    // The samples of a block of at least `bytes` bytes, 16-byte aligned, with one holder. The
    // contents are whatever the block held last. A request of 0 bytes or less takes class 0.
    // For blocks whose size does not follow the run (state, coefficients, taps, rings).
    double* alloc(int32_t bytes) noexcept;

    // The same for a run's work, whose size follows the frames of the current run. Under a
    // shorter run than the longest (setRunFrames), it takes only a block that would also
    // serve the longest run, and a block it has to make is made at that size (capped at the
    // largest class for a classed request): a short sub-block that builds new processes would
    // otherwise leave blocks too small for the full blocks after it, which would then make
    // theirs on the audio thread.
    double* allocRun(int32_t bytes) noexcept;

    // The frames of the current run and of the longest run the instance can get. A run as long
    // as the longest, or either count below 1, scales nothing: allocRun is then alloc.
    void setRunFrames(int32_t longestFrames, int32_t frames) noexcept
    {
        runLongestFrames = longestFrames;
        runFrames = frames;
    }

    // Links a block whose last holder let go into its list; under a CHandInScope, hands it in.
    void pushFree(double* block) noexcept;

    // Any thread: hands a block in, to be linked into its list by the pool's own thread.
    void handIn(double* block) noexcept;
    // Main thread: makes `count` free blocks that serve a request of `bytes` (written once, so
    // that their pages are mapped) and hands them in.
    void reserveElsewhere(int32_t bytes, int32_t count) noexcept;
    // Main thread: makes and hands in as many blocks for a request of `bytes` as the free ones of
    // its class (listed or handed in) fall short of `count`. Read between the audio thread's
    // blocks, the free count holds every block the playing graph does not keep from block to
    // block; read during one, fewer, and a few more blocks are made than needed.
    void reserveFreeElsewhere(int32_t bytes, int32_t count) noexcept;
    // Any thread: a block for a request of `bytes` that only `owner` will use (its pages written
    // once, so that they are mapped), made without reading or writing the pool: for work whose
    // owner may be gone before the block reaches it. The owner's thread links it in with
    // adoptLoose; freeLoose lets go of one that never got there.
    static double* makeLoose(CAudioBlockPool* owner, int32_t bytes) noexcept;
    static void freeLoose(double* block) noexcept;
    // The pool's own thread: a block of makeLoose for this pool joins its free list.
    void adoptLoose(double* block) noexcept;
    // The blocks of a class the graph of the last census holds at once, each run's work at the
    // last reserveScaled scale: what its blocks may take of the class beside what is kept from
    // block to block. Not while a census runs.
    int32_t censusStockOf(int32_t sizeClass) const noexcept;
    // The free blocks of a class, listed or handed in (large ones whatever their size).
    int32_t freeCountOf(int32_t sizeClass) const noexcept
    {
        return freeCounts[sizeClass].load(std::memory_order_relaxed);
    }
    // While one lives on a thread, the last release of a block there hands the block in rather
    // than linking it into its pool's lists: for a thread that destroys processes while the
    // pool's own thread runs.
    class CHandInScope {
    public:
        CHandInScope() noexcept;
        ~CHandInScope();
        CHandInScope(const CHandInScope&) = delete;
        CHandInScope& operator=(const CHandInScope&) = delete;

    private:
        bool outer;
    };

    // The size class of a request: 0..127, or kLargeClass above 65536 bytes.
    static int32_t sizeClassOf(int32_t bytes) noexcept
    {
        if (bytes <= 0)
            return 0;
        return bytes > kMaxClassedBytes ? kLargeClass : (bytes - 1) >> 9;
    }

    // The census: while it runs, the pool records for each requested size how many blocks of
    // that size were held at once at most. A run of the graph over one frame under a census
    // tells how many blocks each longer run holds, and reserveScaled makes them beforehand, on
    // the thread that activates the instance, instead of in its first block. Not for the
    // audio thread while it processes.
    void beginCensus() noexcept;
    void endCensus() noexcept;
    // Makes free blocks (written once, so their pages are mapped) until every size class
    // holds the census's peak count for each size recorded, scaled by `scale`; sizes that
    // scale beyond the classed ones are left to be made on first use.
    void reserveScaled(int32_t scale) noexcept;

    static constexpr int32_t kCensusSizes = 64;
    struct CCensusEntry {
        int32_t bytes = 0;
        int32_t held = 0;
        int32_t peak = 0;
        // Asked for as a run's work (allocRun), whose size follows the frames of the run.
        uint8_t run = 0;
    };
    // The blocks one part of the graph held at once at most during a census, by requested size:
    // the span starts where that part starts taking blocks and ends where it is done.
    struct CCensusSpan {
        CCensusEntry entries[kCensusSizes]; // held: at the start; peak: the part's own
        int32_t count = 0;
        int32_t savedPeaks[kCensusSizes] = {};
    };
    bool isCensusRunning() const noexcept { return censusRunning != 0; }
    // Each census's own number: a part of the graph that counts what it holds counts it once.
    uint32_t getCensusNumber() const noexcept { return censusNumber; }
    // A block taken before the census and held through it (a delay line's ring filled by runs
    // before the census) counted as if taken in it: a census that follows runs of the graph
    // counts what one before them would have seen taken.
    void countHeldInCensus(double* block, int32_t bytes) noexcept;
    void beginCensusSpan(CCensusSpan& span) noexcept;
    // span.entries then hold, per size, the blocks the part held at once beyond those held
    // when it started (in peak); the census goes on with its own peaks.
    void endCensusSpan(CCensusSpan& span) noexcept;
    // The scale of the last reserveScaled: the frames of the longest run over the census's one.
    int32_t reservedScale() const noexcept { return lastScale; }
    // Main thread, while the pool's thread runs: makes and hands in `copies` times the blocks the
    // last census held at once, each run's work at the last reserveScaled scale times
    // `runFactor` (a part of the graph that will run at a higher rate), so that a second graph
    // of that shape can run beside the one whose blocks the lists hold. Reads only what the
    // census alone writes.
    void reserveCensusElsewhere(double runFactor, int32_t copies) noexcept;
    // The same, but only as far as the free blocks of each size fall short of `copies` times
    // the census's count at runFactor and `plainCopies` times it at the census's own rate, and
    // beyond those of `more` (sizes as the census's, counts in peak) at runFactor: blocks made
    // for an earlier transition and given back serve again. `besideCount` blocks for a request
    // of `besideBytes` come on top of those: work that no census of the playing graph saw (what
    // a change will add to it).
    void reserveCensusFreeElsewhere(double runFactor, int32_t copies, int32_t plainCopies,
                                    const CCensusSpan* more = nullptr, int32_t besideBytes = 0,
                                    int32_t besideCount = 0) noexcept;

    double* freeLists[kListCount];      // first free block of each class; the link is in its samples
    CAudioBlockLedger* ledger = nullptr; // not owned; null unless a test attaches one

private:
    // A block for a request of `bytes` that takes only blocks of at least `fitBytes` (not
    // below `bytes`) and makes new ones at that size.
    double* take(int32_t bytes, int32_t fitBytes, bool run) noexcept;
    // A listed block for the class of fitBytes (or a larger one), or null.
    double* takeListed(int32_t& sizeClass, int32_t fitBytes) noexcept;
    // Links every handed-in block into its list; false when none was handed in.
    bool linkHandedIn() noexcept;
    double* makeBlock(int32_t sizeClass, int32_t capacity) noexcept;
    void countAlloc(double* block, int32_t bytes, bool run) noexcept;

    CCensusEntry census[kCensusSizes];
    int32_t censusCount = 0;
    uint8_t censusRunning = 0;
    uint32_t censusNumber = 0;
    int32_t runLongestFrames = 0;
    int32_t runFrames = 0;
    int32_t lastScale = 1;
    // Linked through their samples, as the free lists are.
    std::atomic<double*> handedIn{nullptr};
    // By class, the free blocks in the lists and in the hand-in list: kept by whichever thread
    // moves a block in or out, read by the main thread (reserveFreeElsewhere).
    std::atomic<int32_t> freeCounts[kListCount] = {};
    // The sizes of census entries, each run's work at `scale`, capped at the largest request.
    template <class F>
    static void forEachCensusSize(const CCensusEntry* entries, int32_t count, double scale, F&& f) noexcept;
};

// Drops one holder; the last one returns the block to its pool's free list. A release of a
// block that is already free is refused (and counted by the ledger).
void releaseSharedBlock(double* block) noexcept;

// The same for the block a pointer holds; nothing when it is null. The pointer is not cleared.
inline void releaseSharedBlockRef(double* const* blockRef) noexcept
{
    if (*blockRef != nullptr)
        releaseSharedBlock(*blockRef);
}

} // namespace zel
