/*
 * Serves reads, skips and seeks from memory that the reader does not own. Each move is checked
 * against the size, or cut down to what is left, before the position changes, so a call that fails
 * copies nothing and leaves the position where it was. The read with a plain count is all or
 * nothing; the one with a count pointer delivers what remains and reports how much.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

#include "Core/CError.h"

namespace zel {

// Positions are worked out in 64 bits, so no count or position can wrap past the checks.

CMemoryReader::CMemoryReader(const void* bytes, int32_t byteCount) noexcept
    : data(static_cast<const uint8_t*>(bytes))
    , size(byteCount < 0 ? 0 : byteCount)
    , position(0)
{
}

CMemoryReader::~CMemoryReader() = default;

CError* CMemoryReader::skip(int32_t count)
{
    // A negative count steps back: at position 4 a skip of -4 lands on 0, while -5 is refused.
    const int64_t target = int64_t(position) + count;
    if (target > size || target < 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, count %2, size %3).",
                             CString::fromInt(position), CString::fromInt(count), CString::fromInt(size));
    position = static_cast<int32_t>(target);
    return nullptr;
}

CError* CMemoryReader::read(void* buffer, int32_t count)
{
    if (count < 0 || int64_t(position) + count > size)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count %2, size %3).",
                             CString::fromInt(position), CString::fromInt(count), CString::fromInt(size));
    // memcpy must not be given a null pointer, even for zero bytes.
    if (count > 0)
        std::memcpy(buffer, data + position, static_cast<size_t>(count));
    position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* buffer, uint32_t* count)
{
    // With size 10 and position 8, a request for 5 bytes sets *count to 2; at the end it becomes
    // 0, without an error.
    const int64_t left = position < size ? int64_t(size) - position : 0;
    if (int64_t(*count) > left)
        *count = static_cast<uint32_t>(left);
    if (*count > 0)
        std::memcpy(buffer, data + position, *count);
    position += static_cast<int32_t>(*count);
    return nullptr;
}

CError* CMemoryReader::getPosition(int64_t* pos)
{
    *pos = position;
    return nullptr;
}

CError* CMemoryReader::setPosition(int64_t pos)
{
    if (pos > size || pos < 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos %1, size %2).",
                             CString::fromInt64(pos), CString::fromInt(size));
    position = static_cast<int32_t>(pos);
    return nullptr;
}

CError* CMemoryReader::getSize(int64_t* result)
{
    *result = size;
    return nullptr;
}

} // namespace zel
