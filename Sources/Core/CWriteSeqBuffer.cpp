/*
 * Collects bytes and UTF-8 text in a chain of blocks, so growing never moves what is already
 * written. The chain starts with firstBlock; later blocks come from allocBlock. Writes go to the
 * last block through writePtr and freeBytes, and openBlock closes it by recording its fill and
 * adding that to closedBytes. A closed block's length is therefore its used field, while the last
 * one's is currentCapacity - freeBytes, and code that reads the chain must keep the two apart.
 */
#include "Core/CWriteSeqBuffer.h"

#include <cstdio>
#include <cstring>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Utf8Encode.h"

namespace zel {

CWriteSeqBuffer::CWriteSeqBuffer() noexcept
    : currentCapacity(firstBlockSize)
    , freeBytes(firstBlockSize)
    , writePtr(firstBlock)
{
    blocks.add(Block{firstBlock, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer()
{
    releaseBlocks();
}

void CWriteSeqBuffer::releaseBlocks() noexcept
{
    // Starts at 1 because block 0 is firstBlock, which did not come from allocBlock.
    for (int32_t i = 1; i < blocks.getCount(); ++i)
        freePoolBlock(blocks[i].data);
}

int32_t CWriteSeqBuffer::nextBlockCapacity() const noexcept
{
    return blocks.getCount() < smallBlockLimit ? smallBlockSize : largeBlockSize;
}

void CWriteSeqBuffer::openBlock(int32_t used, int32_t capacity)
{
    // The caller passes the fill because it differs: write fills the old block completely, while
    // encode may leave a few bytes unused.
    blocks[blocks.getCount() - 1].used = used;
    closedBytes += used;
    uint8_t* block = static_cast<uint8_t*>(allocBlock(static_cast<size_t>(capacity)));
    blocks.add(Block{block, 0});
    currentCapacity = capacity;
    freeBytes = capacity;
    writePtr = block;
}

CError* CWriteSeqBuffer::refuseWrite(int64_t count) const
{
    // With 100 bytes left below sizeLimit, a count of 100 passes and 101 is refused. Callers ask
    // before they change anything, so a refused write leaves the buffer as it was.
    if (count <= int64_t(sizeLimit) - getSize())
        return nullptr;
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CWriteSeqBuffer_write_TooLarge The data exceeds the size a buffer can hold.");
}

CError* CWriteSeqBuffer::write(const void* data, int32_t count)
{
    if (count <= 0)
        return nullptr;
    if (CError* error = refuseWrite(count))
        return error;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    if (count <= freeBytes) {
        std::memcpy(writePtr, source, static_cast<size_t>(count));
        writePtr += count;
        freeBytes -= count;
        return nullptr;
    }
    // The head tops up the current block and the rest goes into a single new one, enlarged if the
    // rest exceeds the usual capacity. With 10 bytes free and 50 to write, 10 go here and 40 into
    // the new block.
    const int32_t head = freeBytes;
    if (head > 0)
        std::memcpy(writePtr, source, static_cast<size_t>(head));
    const int32_t remaining = count - head;
    int32_t capacity = nextBlockCapacity();
    if (remaining > capacity)
        capacity = remaining;
    openBlock(currentCapacity, capacity);
    std::memcpy(writePtr, source + head, static_cast<size_t>(remaining));
    writePtr += remaining;
    freeBytes -= remaining;
    return nullptr;
}

namespace {

int32_t utf8Length(uint8_t c) noexcept
{
    return c < 0x80 ? 1 : 2;
}

// Encodes into a scratch array just for the length, so the measurement agrees with what encode
// later writes.
int32_t utf8Length(uint32_t c) noexcept
{
    uint8_t scratch[4];
    return encodeUtf8Char(c, scratch);
}

} // namespace

// A block is closed as soon as the widest character might not fit, so it may end with up to
// MaxBytes - 1 bytes unused; its used count says how many were filled.
template <class Char, int32_t MaxBytes>
CError* CWriteSeqBuffer::encode(const Char* text, bool withNul)
{
    // Measured first, so that text that does not fit leaves nothing half written.
    int64_t length = withNul ? 1 : 0;
    // Stops once the sum passes sizeLimit: refuseWrite rejects such a length anyway, and the rest
    // of the text need not be read.
    for (const Char* p = text; *p != 0 && length <= sizeLimit; ++p)
        length += utf8Length(*p);
    if (CError* error = refuseWrite(length))
        return error;
    for (const Char* p = text; *p != 0; ++p) {
        // Keeps a character from being split across blocks. With MaxBytes 4 and 3 bytes free, the
        // block is closed at capacity - 3 even if the next character needs one byte.
        if (freeBytes < MaxBytes)
            openBlock(currentCapacity - freeBytes, nextBlockCapacity());
        const int32_t n = encodeUtf8Char(*p, writePtr);
        writePtr += n;
        freeBytes -= n;
    }
    if (withNul) {
        if (freeBytes < 1)
            openBlock(currentCapacity, nextBlockCapacity());
        *writePtr++ = 0;
        --freeBytes;
    }
    return nullptr;
}

// Each input byte is taken as a character from 0 to 255, so 0x41 stays one byte and 0xE9 becomes
// two. Text that is already UTF-8 would be encoded a second time.
CError* CWriteSeqBuffer::writeText(const char* text, bool withNul)
{
    return encode<uint8_t, 2>(reinterpret_cast<const uint8_t*>(text), withNul);
}

CError* CWriteSeqBuffer::writeText(const uint32_t* text, bool withNul)
{
    return encode<uint32_t, 4>(text, withNul);
}

int32_t CWriteSeqBuffer::getSize() const noexcept
{
    // Never above sizeLimit: every write is checked against it.
    return static_cast<int32_t>(closedBytes + (currentCapacity - freeBytes));
}

CError* CWriteSeqBuffer::writeTo(COutputStream* target) const
{
    const int32_t last = blocks.getCount() - 1;
    for (int32_t i = 0; i < last; ++i) {
        if (blocks[i].used <= 0)
            continue;
        // On failure the blocks before this one have already gone to the target; the buffer itself
        // is unchanged.
        if (CError* error = target->write(blocks[i].data, blocks[i].used))
            return ZEL_PASS_ERROR(error);
    }
    const int32_t tail = currentCapacity - freeBytes;
    if (tail > 0) {
        if (CError* error = target->write(blocks[last].data, tail))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

// The destination must have room for getSize() bytes; no terminator is added.
void CWriteSeqBuffer::copyToBuffer(void* destination) const
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    const int32_t last = blocks.getCount() - 1;
    for (int32_t i = 0; i < last; ++i) {
        std::memcpy(out, blocks[i].data, static_cast<size_t>(blocks[i].used));
        out += blocks[i].used;
    }
    std::memcpy(out, blocks[last].data, static_cast<size_t>(currentCapacity - freeBytes));
}

void CWriteSeqBuffer::copyTo(CByteArray& array)
{
    array.setSize(getSize());
    uint8_t* out = array.getData();
    const int32_t last = blocks.getCount() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t n = i < last ? blocks[i].used : currentCapacity - freeBytes;
        if (n > 0)
            std::memcpy(out, blocks[i].data, static_cast<size_t>(n));
        out += n;
        // Each allocated block is freed once copied, so the chain must be rebuilt from firstBlock
        // below before the buffer is used again.
        if (i > 0)
            freePoolBlock(blocks[i].data);
    }
    blocks.clear();
    blocks.add(Block{firstBlock, 0});
    closedBytes = 0;
    currentCapacity = firstBlockSize;
    freeBytes = firstBlockSize;
    writePtr = firstBlock;
}

void CWriteSeqBuffer::reset() noexcept
{
    // Must come before the clear, which drops the only pointers to the allocated blocks.
    releaseBlocks();
    blocks.clear();
    blocks.add(Block{firstBlock, 0});
    closedBytes = 0;
    currentCapacity = firstBlockSize;
    freeBytes = firstBlockSize;
    writePtr = firstBlock;
}

void CWriteSeqBuffer::printToStdout() const
{
    const int32_t last = blocks.getCount() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t n = i < last ? blocks[i].used : currentCapacity - freeBytes;
        // Written by length, so zero bytes inside the data do not end the output.
        if (n > 0)
            std::fwrite(blocks[i].data, 1, static_cast<size_t>(n), stdout);
    }
    std::fflush(stdout);
}

} // namespace zel
