#include "Audio/CAudioBlockPool.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Core/CMemPool.h"
#include "Platform/CThreadMarks.h"

namespace zel {

namespace {

// In an address-sanitizer build a free block's samples are poisoned while it lies in a list or
// is handed in, its link too: whoever still writes or reads a block after its last holder let go
// is reported at that access, not later where the list hands out a broken link.
void poisonFree(double* block) noexcept
{
    ASAN_POISON_MEMORY_REGION(block, size_t(audioBlockHeader(block)->capacityBytes));
}

void unpoisonTaken(double* block) noexcept
{
    ASAN_UNPOISON_MEMORY_REGION(block, size_t(audioBlockHeader(block)->capacityBytes));
}

double* nextFree(double* block) noexcept
{
    double* next;
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(next));
    std::memcpy(&next, block, sizeof(next));
    ASAN_POISON_MEMORY_REGION(block, sizeof(next));
    return next;
}

void setNextFree(double* block, double* next) noexcept
{
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(next));
    std::memcpy(block, &next, sizeof(next));
    ASAN_POISON_MEMORY_REGION(block, sizeof(next));
}

// The threads inside a CHandInScope. Main threads set it, but every block that lets go of a
// block reads it: no thread_local, whose first access on an audio thread would allocate.
CThreadMarks<64> handingIn;

} // namespace

CAudioBlockPool::CHandInScope::CHandInScope() noexcept : outer(handingIn.get() != 0)
{
    handingIn.set(1);
}

CAudioBlockPool::CHandInScope::~CHandInScope()
{
    handingIn.set(outer ? 1 : 0);
}

CAudioBlockPool::CAudioBlockPool() noexcept
{
    std::memset(freeLists, 0, sizeof(freeLists));
}

CAudioBlockPool::~CAudioBlockPool()
{
    linkHandedIn();
    // Only free blocks are in the lists; blocks still held belong to their holders.
    for (double*& head : freeLists) {
        while (head != nullptr) {
            double* block = head;
            head = nextFree(block);
            unpoisonTaken(block);
            freePoolBlock(audioBlockHeader(block)->rawAllocation);
        }
    }
}

namespace {

double* makeOwnedBlock(CAudioBlockPool* owner, int32_t sizeClass, int32_t capacity) noexcept
{
    void* raw = allocBlock(size_t(capacity) + CAudioBlockPool::kAllocationOverhead);
    const uintptr_t samplesAt = ((reinterpret_cast<uintptr_t>(raw) + 32) & ~uintptr_t(15)) + 16;
    double* block = reinterpret_cast<double*>(samplesAt);
    CAudioBlockHeader* header = audioBlockHeader(block);
    header->rawAllocation = raw;
    header->ownerPool = owner;
    header->sizeClass = sizeClass;
    header->capacityBytes = capacity;
    header->refCount = 1;
    header->isFree = 0;
    header->censusSlot = 0;
    return block;
}

} // namespace

double* CAudioBlockPool::makeBlock(int32_t sizeClass, int32_t capacity) noexcept
{
    return makeOwnedBlock(this, sizeClass, capacity);
}

double* CAudioBlockPool::makeLoose(CAudioBlockPool* owner, int32_t bytes) noexcept
{
    const int32_t k = sizeClassOf(bytes);
    const int32_t capacity = k < kLargeClass ? (k + 1) * kClassBytes : bytes;
    double* block = makeOwnedBlock(owner, k, capacity);
    std::memset(block, 0, size_t(capacity));
    return block;
}

void CAudioBlockPool::freeLoose(double* block) noexcept
{
    if (block != nullptr)
        freePoolBlock(audioBlockHeader(block)->rawAllocation);
}

void CAudioBlockPool::adoptLoose(double* block) noexcept
{
    // Straight into the list, as reserveScaled's: the ledger counts what the graph takes and
    // gives back.
    CAudioBlockHeader* header = audioBlockHeader(block);
    header->isFree = 1;
    poisonFree(block);
    setNextFree(block, freeLists[header->sizeClass]);
    freeLists[header->sizeClass] = block;
    freeCounts[header->sizeClass].fetch_add(1, std::memory_order_relaxed);
}

double* CAudioBlockPool::alloc(int32_t bytes) noexcept
{
    return take(bytes, bytes, false);
}

double* CAudioBlockPool::allocRun(int32_t bytes) noexcept
{
    if (runFrames < 1 || runLongestFrames <= runFrames || bytes <= 0)
        return take(bytes, bytes, true);
    // Rounded up, so that the longest run's request, however its bytes follow the frames,
    // fits the block made now.
    int64_t fit = (int64_t(bytes) * runLongestFrames + runFrames - 1) / runFrames;
    if (bytes <= kMaxClassedBytes)
        fit = std::min<int64_t>(fit, kMaxClassedBytes);
    else
        fit = std::min<int64_t>(fit, kMaxLargeBytes);
    return take(bytes, int32_t(std::max<int64_t>(fit, bytes)), true);
}

double* CAudioBlockPool::takeListed(int32_t& k, int32_t fitBytes) noexcept
{
    double* block = freeLists[k];
    if (k < kLargeClass) {
        if (block == nullptr) {
            // A size this pool has not held yet (a shorter sub-block, another oversampling
            // factor) takes the smallest free block that is larger before making one: a new
            // block comes from the process-wide pools and, once their chunk is used up, from
            // the system, on the audio thread. The block keeps its class and returns to its
            // own list.
            for (int32_t larger = k + 1; larger < kLargeClass; ++larger) {
                if (freeLists[larger] != nullptr) {
                    k = larger;
                    block = freeLists[k];
                    break;
                }
            }
        }
        if (block != nullptr) {
            freeLists[k] = nextFree(block);
            freeCounts[k].fetch_sub(1, std::memory_order_relaxed);
        }
        return block;
    }
    // The first large block that fits, wherever it lies: blocks made beforehand for a transition
    // come in any order, and each one passed over would be replaced by the system's on this
    // thread. When none fits, take() replaces the first.
    for (double* previous = nullptr; block != nullptr; previous = block, block = nextFree(block)) {
        if (audioBlockHeader(block)->capacityBytes < fitBytes)
            continue;
        if (previous == nullptr)
            freeLists[k] = nextFree(block);
        else
            setNextFree(previous, nextFree(block));
        freeCounts[k].fetch_sub(1, std::memory_order_relaxed);
        return block;
    }
    return nullptr;
}

double* CAudioBlockPool::take(int32_t bytes, int32_t fitBytes, bool run) noexcept
{
    const int32_t wanted = sizeClassOf(fitBytes);
    // Blocks of the wanted class handed in from elsewhere come before a larger class's: taken
    // in their stead, those would be missing when their own size is asked for.
    if (freeLists[wanted] == nullptr && handedIn.load(std::memory_order_relaxed) != nullptr)
        linkHandedIn();
    int32_t k = wanted;
    double* block = takeListed(k, fitBytes);
    // Blocks made beforehand on another thread, or let go there, before one of the system's.
    if (block == nullptr && linkHandedIn()) {
        k = wanted;
        block = takeListed(k, fitBytes);
    }
    if (block == nullptr && k == kLargeClass && freeLists[k] != nullptr) {
        // No large block fits: the first is replaced, so that the list does not grow with
        // blocks too small for what the graph now asks.
        double* tooSmall = freeLists[k];
        freeLists[k] = nextFree(tooSmall);
        freeCounts[k].fetch_sub(1, std::memory_order_relaxed);
        unpoisonTaken(tooSmall);
        freePoolBlock(audioBlockHeader(tooSmall)->rawAllocation);
    }
    if (block != nullptr)
        unpoisonTaken(block);
    else
        block = k < kLargeClass ? makeBlock(k, (k + 1) * kClassBytes) : makeBlock(kLargeClass, fitBytes);
    audioBlockHeader(block)->isFree = 0;
    audioBlockHeader(block)->censusSlot = 0;
    if (censusRunning)
        countAlloc(block, bytes, run);
    if (ledger != nullptr)
        ++ledger->allocated;
    return block;
}

void CAudioBlockPool::countAlloc(double* block, int32_t bytes, bool run) noexcept
{
    int32_t i = 0;
    while (i < censusCount && (census[i].bytes != bytes || census[i].run != uint8_t(run)))
        ++i;
    if (i == censusCount) {
        if (censusCount == kCensusSizes)
            return; // sizes beyond the table are made on first use, as without a census
        census[censusCount++] = CCensusEntry{bytes, 0, 0, uint8_t(run)};
    }
    CCensusEntry& e = census[i];
    if (++e.held > e.peak)
        e.peak = e.held;
    audioBlockHeader(block)->censusSlot = uint8_t(i + 1);
}

void CAudioBlockPool::beginCensus() noexcept
{
    censusCount = 0;
    censusRunning = 1;
    ++censusNumber;
}

void CAudioBlockPool::countHeldInCensus(double* block, int32_t bytes) noexcept
{
    if (censusRunning == 0 || block == nullptr)
        return;
    // Its slot, if any, is an earlier census's.
    audioBlockHeader(block)->censusSlot = 0;
    countAlloc(block, bytes, false);
}

void CAudioBlockPool::endCensus() noexcept
{
    censusRunning = 0;
}

void CAudioBlockPool::beginCensusSpan(CCensusSpan& span) noexcept
{
    for (int32_t i = 0; i < censusCount; ++i) {
        span.savedPeaks[i] = census[i].peak;
        census[i].peak = census[i].held;
    }
    span.count = censusCount;
    for (int32_t i = 0; i < kCensusSizes; ++i)
        span.entries[i] = i < censusCount ? census[i] : CCensusEntry{};
}

void CAudioBlockPool::endCensusSpan(CCensusSpan& span) noexcept
{
    for (int32_t i = 0; i < censusCount; ++i) {
        const int32_t heldBefore = i < span.count ? span.entries[i].held : 0;
        const int32_t ownPeak = census[i].peak - heldBefore;
        span.entries[i] = CCensusEntry{census[i].bytes, heldBefore, ownPeak > 0 ? ownPeak : 0, census[i].run};
        if (i < span.count && span.savedPeaks[i] > census[i].peak)
            census[i].peak = span.savedPeaks[i];
    }
    span.count = censusCount;
}

void CAudioBlockPool::reserveScaled(int32_t scale) noexcept
{
    if (scale < 1)
        return;
    lastScale = scale;
    int32_t wanted[kLargeClass] = {};
    for (int32_t i = 0; i < censusCount; ++i) {
        const int64_t bytes = int64_t(census[i].bytes) * scale;
        if (census[i].bytes <= 0 || bytes > kMaxClassedBytes)
            continue;
        wanted[sizeClassOf(int32_t(bytes))] += census[i].peak;
    }
    for (int32_t k = 0; k < kLargeClass; ++k) {
        int32_t have = 0;
        for (double* b = freeLists[k]; b != nullptr && have < wanted[k]; b = nextFree(b))
            ++have;
        for (; have < wanted[k]; ++have) {
            const int32_t capacity = (k + 1) * kClassBytes;
            double* block = makeBlock(k, capacity);
            std::memset(block, 0, size_t(capacity));
            // Straight into the list: the ledger counts what the graph takes and gives back.
            audioBlockHeader(block)->isFree = 1;
            poisonFree(block);
            setNextFree(block, freeLists[k]);
            freeLists[k] = block;
            freeCounts[k].fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void CAudioBlockPool::pushFree(double* block) noexcept
{
    if (handingIn.get() != 0) {
        if (ledger != nullptr)
            ++ledger->released;
        handIn(block);
        return;
    }
    CAudioBlockHeader* header = audioBlockHeader(block);
    if (header->censusSlot != 0) {
        // A block of an earlier census may come back during a later one: never below zero.
        CCensusEntry& e = census[header->censusSlot - 1];
        if (e.held > 0)
            --e.held;
        header->censusSlot = 0;
    }
    header->isFree = 1;
    poisonFree(block);
    setNextFree(block, freeLists[header->sizeClass]);
    freeLists[header->sizeClass] = block;
    freeCounts[header->sizeClass].fetch_add(1, std::memory_order_relaxed);
    if (ledger != nullptr)
        ++ledger->released;
}

void CAudioBlockPool::handIn(double* block) noexcept
{
    CAudioBlockHeader* header = audioBlockHeader(block);
    // A census of this pool runs only while its own thread does not: no count to keep here.
    header->censusSlot = 0;
    header->isFree = 1;
    poisonFree(block);
    freeCounts[header->sizeClass].fetch_add(1, std::memory_order_relaxed);
    double* top = handedIn.load(std::memory_order_relaxed);
    do
        setNextFree(block, top);
    while (!handedIn.compare_exchange_weak(top, block, std::memory_order_release, std::memory_order_relaxed));
}

void CAudioBlockPool::reserveElsewhere(int32_t bytes, int32_t count) noexcept
{
    const int32_t k = sizeClassOf(bytes);
    const int32_t capacity = k < kLargeClass ? (k + 1) * kClassBytes : bytes;
    for (int32_t i = 0; i < count; ++i) {
        double* block = makeBlock(k, capacity);
        std::memset(block, 0, size_t(capacity));
        handIn(block);
    }
}

template <class F>
void CAudioBlockPool::forEachCensusSize(const CCensusEntry* entries, int32_t count, double scale, F&& f) noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        const CCensusEntry& e = entries[i];
        if (e.bytes <= 0 || e.peak <= 0)
            continue;
        const double bytes = e.run != 0 ? std::ceil(double(e.bytes) * scale) : double(e.bytes);
        if (bytes > double(kMaxLargeBytes - kAllocationOverhead))
            continue;
        f(int32_t(bytes), e.peak);
    }
}

int32_t CAudioBlockPool::censusStockOf(int32_t sizeClass) const noexcept
{
    int32_t stock = 0;
    forEachCensusSize(census, censusCount, double(std::max(lastScale, 1)), [&](int32_t bytes, int32_t peak) {
        if (sizeClassOf(bytes) == sizeClass)
            stock += peak;
    });
    return stock;
}

void CAudioBlockPool::reserveCensusElsewhere(double runFactor, int32_t copies) noexcept
{
    if (copies < 1 || censusRunning)
        return;
    const double scale = double(std::max(lastScale, 1)) * std::max(runFactor, 1.0);
    forEachCensusSize(census, censusCount, scale,
                      [&](int32_t bytes, int32_t peak) { reserveElsewhere(bytes, peak * copies); });
}

void CAudioBlockPool::reserveCensusFreeElsewhere(double runFactor, int32_t copies, int32_t plainCopies,
                                                 const CCensusSpan* more, int32_t besideBytes,
                                                 int32_t besideCount) noexcept
{
    if (censusRunning)
        return;
    // Sizes of one class add up: each is topped up to its own count beyond the ones before.
    int32_t wanted[kListCount] = {};
    if (besideCount > 0) {
        wanted[sizeClassOf(besideBytes)] = besideCount;
        reserveFreeElsewhere(besideBytes, besideCount);
    }
    const double plainScale = double(std::max(lastScale, 1));
    const double runScale = plainScale * std::max(runFactor, 1.0);
    for (const auto& [scale, n] : {std::pair{plainScale, plainCopies}, std::pair{runScale, copies}}) {
        if (n < 1)
            continue;
        forEachCensusSize(census, censusCount, scale, [&](int32_t bytes, int32_t peak) {
            const int32_t k = sizeClassOf(bytes);
            wanted[k] += peak * n;
            reserveFreeElsewhere(bytes, wanted[k]);
        });
    }
    if (more == nullptr)
        return;
    forEachCensusSize(more->entries, more->count, runScale, [&](int32_t bytes, int32_t peak) {
        const int32_t k = sizeClassOf(bytes);
        wanted[k] += peak;
        reserveFreeElsewhere(bytes, wanted[k]);
    });
}

void CAudioBlockPool::reserveFreeElsewhere(int32_t bytes, int32_t count) noexcept
{
    const int32_t have = freeCountOf(sizeClassOf(bytes));
    if (have < count)
        reserveElsewhere(bytes, count - have);
}

bool CAudioBlockPool::linkHandedIn() noexcept
{
    // Taken whole by the one thread that links: a push meanwhile lands in the next take.
    double* block = handedIn.exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr)
        return false;
    while (block != nullptr) {
        double* next = nextFree(block);
        const int32_t k = audioBlockHeader(block)->sizeClass;
        setNextFree(block, freeLists[k]);
        freeLists[k] = block;
        block = next;
    }
    return true;
}

void releaseSharedBlock(double* block) noexcept
{
    CAudioBlockHeader* header = audioBlockHeader(block);
    if (header->isFree) {
        // Linking it again would make the list hand the block to two owners.
        if (header->ownerPool->ledger != nullptr)
            ++header->ownerPool->ledger->doubleReleases;
        return;
    }
    if (header->refCount > 1) {
        --header->refCount;
        return;
    }
    header->ownerPool->pushFree(block);
}

} // namespace zel
