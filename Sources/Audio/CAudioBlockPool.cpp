#include "Audio/CAudioBlockPool.h"

#include <cstring>

#include "Core/CMemPool.h"

namespace zel {

namespace {

double* nextFree(double* block) noexcept
{
    double* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

void setNextFree(double* block, double* next) noexcept
{
    std::memcpy(block, &next, sizeof(next));
}

} // namespace

CAudioBlockPool::CAudioBlockPool() noexcept
{
    std::memset(freeLists, 0, sizeof(freeLists));
}

CAudioBlockPool::~CAudioBlockPool()
{
    // Only free blocks are in the lists; blocks still held belong to their holders.
    for (double*& head : freeLists) {
        while (head != nullptr) {
            double* block = head;
            head = nextFree(block);
            freePoolBlock(audioBlockHeader(block)->rawAllocation);
        }
    }
}

double* CAudioBlockPool::makeBlock(int32_t sizeClass, int32_t capacity) noexcept
{
    void* raw = allocBlock(size_t(capacity) + kAllocationOverhead);
    const uintptr_t samplesAt = ((reinterpret_cast<uintptr_t>(raw) + 32) & ~uintptr_t(15)) + 16;
    double* block = reinterpret_cast<double*>(samplesAt);
    CAudioBlockHeader* header = audioBlockHeader(block);
    header->rawAllocation = raw;
    header->ownerPool = this;
    header->sizeClass = sizeClass;
    header->capacityBytes = capacity;
    header->refCount = 1;
    header->isFree = 0;
    return block;
}

double* CAudioBlockPool::alloc(int32_t bytes) noexcept
{
    const int32_t k = sizeClassOf(bytes);
    double* block = freeLists[k];
    if (k < kLargeClass) {
        if (block != nullptr) {
            freeLists[k] = nextFree(block);
        } else {
            block = makeBlock(k, (k + 1) * kClassBytes);
        }
    } else {
        // Only the first large block is tried; a too small one is replaced.
        if (block != nullptr) {
            freeLists[k] = nextFree(block);
            CAudioBlockHeader* header = audioBlockHeader(block);
            if (header->capacityBytes < bytes) {
                freePoolBlock(header->rawAllocation);
                block = nullptr;
            }
        }
        if (block == nullptr)
            block = makeBlock(kLargeClass, bytes);
    }
    audioBlockHeader(block)->isFree = 0;
    if (ledger != nullptr)
        ++ledger->allocated;
    return block;
}

void CAudioBlockPool::pushFree(double* block) noexcept
{
    CAudioBlockHeader* header = audioBlockHeader(block);
    header->isFree = 1;
    setNextFree(block, freeLists[header->sizeClass]);
    freeLists[header->sizeClass] = block;
    if (ledger != nullptr)
        ++ledger->released;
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
