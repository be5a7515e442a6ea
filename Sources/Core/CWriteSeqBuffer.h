#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/COutputStream.h"
#include "Core/CZelMemAllocator.h"

namespace zel {

class CByteArray;

// Output stream that collects everything written to it in a chain of blocks:
// 1024 bytes inside the object, then five blocks of 2048 bytes, then blocks of
// 32768 bytes (or the size of a larger single write). Bytes already written
// never move. A write fails only when the content would pass the size limit
// (INT32_MAX, the most an int32_t size can tell); it then writes nothing.
class CWriteSeqBuffer : public CZelMemAllocator, public COutputStream {
public:
    static constexpr int32_t firstBlockSize = 1024;
    static constexpr int32_t smallBlockSize = 2048;
    static constexpr int32_t largeBlockSize = 32768;
    // Blocks in the list (the first included) up to which new ones are small.
    static constexpr int32_t smallBlockLimit = 6;

    CWriteSeqBuffer() noexcept;
    ~CWriteSeqBuffer() override;
    CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
    CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;

    CError* write(const void* data, int32_t count) override;
    CError* writeText(const char* text, bool withNul) override;
    CError* writeText(const uint32_t* text, bool withNul) override;

    // Total bytes written.
    int32_t getSize() const noexcept;

    // Lowers the most bytes the buffer accepts (tests; at most INT32_MAX).
    void setSizeLimit(int32_t limit) noexcept { sizeLimit = limit; }

    // Writes every block in order to the target; stops at the first failure.
    CError* writeTo(COutputStream* target) const;

    // Flattens the content into the array (its old content discarded) and
    // leaves this buffer empty.
    void copyTo(CByteArray& array);

    // Copies the content to memory of at least getSize() bytes; keeps it.
    void copyToBuffer(void* destination) const;

    // Releases every block but the first and empties the buffer.
    void reset() noexcept;

    // Writes the content to the process's standard output.
    void printToStdout() const;

    // Number of blocks in the chain, the first one included.
    int32_t getBlockCount() const noexcept { return blocks.getCount(); }
    // Capacity of the block being filled.
    int32_t getCurrentCapacity() const noexcept { return currentCapacity; }

private:
    struct Block {
        uint8_t* data;
        int32_t used; // set when the block is closed
    };

    // Records the current block's used bytes and starts a new block of
    // capacity bytes.
    void openBlock(int32_t used, int32_t capacity);
    int32_t nextBlockCapacity() const noexcept;
    void releaseBlocks() noexcept;
    template <class Char, int32_t MaxBytes> CError* encode(const Char* text, bool withNul);
    CError* refuseWrite(int64_t count) const;

    int64_t closedBytes = 0; // bytes in the blocks before the current one
    int32_t sizeLimit = INT32_MAX;
    int32_t currentCapacity;
    int32_t freeBytes;
    uint8_t* writePtr;
    CArray<Block> blocks;
    alignas(16) uint8_t firstBlock[firstBlockSize];
};

} // namespace zel
