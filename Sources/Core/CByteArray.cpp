/*
 * Keeps bytes either in the object's own buffer or in a pool block, and the data pointer alone
 * tells which: null, inlineBuffer or a block. Resizing, assigning and moving all preserve this, so
 * releaseBlock can decide from the pointer whether there is anything to free. setCapacity carries
 * the contents over, while setSize, on which assign is built, drops them first.
 */
#include "Core/CByteArray.h"

#include <cstring>
#include <utility>

#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Platform/CProcess.h"

namespace zel {

CByteArray::CByteArray(const void* bytes, int32_t n)
{
    assign(bytes, n);
}

CByteArray::CByteArray(const CByteArray& other)
{
    assign(other.data, other.size);
}

CByteArray::CByteArray(CByteArray&& other) noexcept
{
    takeFrom(other);
}

CByteArray& CByteArray::operator=(const CByteArray& other)
{
    if (this != &other)
        assign(other.data, other.size);
    return *this;
}

CByteArray& CByteArray::operator=(CByteArray&& other) noexcept
{
    if (this != &other) {
        releaseBlock();
        takeFrom(other);
    }
    return *this;
}

CByteArray::~CByteArray()
{
    releaseBlock();
}

void CByteArray::setCapacity(int32_t n)
{
    if (n < 0)
        n = 0;
    if (data == nullptr) {
        data = n <= inlineBytes ? inlineBuffer : static_cast<uint8_t*>(allocBlock(size_t(n)));
    } else if (data == inlineBuffer) {
        if (n > inlineBytes) {
            auto* block = static_cast<uint8_t*>(allocBlock(size_t(n)));
            // size still holds the old count, at most 64 and less than n here, so the copy fits
            // the new block.
            std::memcpy(block, inlineBuffer, size_t(size));
            data = block;
        }
    } else {
        data = static_cast<uint8_t*>(reallocPoolBlock(data, size_t(n)));
    }
    size = n;
}

void CByteArray::setSize(int32_t n)
{
    if (n < 0)
        n = 0;
    releaseBlock();
    // With n 0 the pointer becomes inlineBuffer, not null as after clear.
    data = n > inlineBytes ? static_cast<uint8_t*>(allocBlock(size_t(n))) : inlineBuffer;
    size = n;
}

void CByteArray::growTo(int32_t n)
{
    // With size 64 and n 65 the growth rule gives 64 + 640 / 16 + 1 = 105, and getSize then
    // returns 105, not 65.
    if (n > size)
        setCapacity(growCapacity(size, n));
}

void CByteArray::assign(const void* bytes, int32_t n)
{
    // bytes may point into this array: copy them out before the old storage goes.
    const auto at = reinterpret_cast<uintptr_t>(bytes);
    const auto start = reinterpret_cast<uintptr_t>(data);
    if (n > 0 && data != nullptr && at >= start && at < start + uintptr_t(size)) {
        CByteArray copy(bytes, n);
        *this = std::move(copy);
        return;
    }
    setSize(n);
    if (n > 0) {
        // Fresh pages of a large copy are mapped in one call, not faulted one by one.
        CProcess::prefaultForWriting(data, size_t(n));
        std::memcpy(data, bytes, size_t(n));
    }
}

void CByteArray::clear() noexcept
{
    releaseBlock();
}

void CByteArray::releaseBlock() noexcept
{
    if (data != nullptr && data != inlineBuffer)
        freePoolBlock(data);
    data = nullptr;
    size = 0;
}

void CByteArray::takeFrom(CByteArray& other) noexcept
{
    if (other.data == other.inlineBuffer) {
        // Inline bytes are part of other and must be copied; a pool block just changes owner.
        std::memcpy(inlineBuffer, other.inlineBuffer, size_t(other.size));
        data = inlineBuffer;
    } else {
        data = other.data;
    }
    size = other.size;
    // Without this, other's destructor would free the block that now belongs here.
    other.data = nullptr;
    other.size = 0;
}

} // namespace zel
