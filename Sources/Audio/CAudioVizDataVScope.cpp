#include "Audio/CAudioVizDataVScope.h"

#include <algorithm>

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// The elements reserved at once from a stream of unknown length (a quarter megabyte); the
// reserve then doubles with what arrived.
constexpr int32_t kElementPiece = 1 << 16;

// Reads a u32 count and that many 4-byte elements into array.
template <typename T>
CError* readArray(CInputStream* stream, CArray<T>& array)
{
    static_assert(sizeof(T) == 4);
    uint32_t count = 0;
    if (CError* error = msg::readU32(stream, count))
        return ZEL_PASS_ERROR(error);
    // The count comes from outside: it must fit in what the stream still holds.
    const int64_t bytes = int64_t(count) * 4;
    if (bytes >= (int64_t(1) << 31) || stream->exceedsBytesLeft(bytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioVizDataVScope_read_InvalidCount Unsupported file or file read error.");
    array = CArray<T>();
    // A stream that cannot tell its length (a pipe) gets the array in growing pieces, each
    // read before the next is reserved: a false count ends at the stream's end, not in a
    // reservation of gigabytes.
    const int32_t piece = stream->knownBytesLeft() < 0 ? kElementPiece : int32_t(count);
    int32_t have = 0;
    while (have < int32_t(count)) {
        const int32_t next = int32_t(std::min<int64_t>(count, std::max<int64_t>(piece, 2 * int64_t(have))));
        array.setCapacity(next);
        array.setCount(next);
        if (CError* error = stream->read(array.data() + have, (next - have) * 4))
            return ZEL_PASS_ERROR(error);
        have = next;
    }
    return nullptr;
}

} // namespace

CAudioVizDataVScope::~CAudioVizDataVScope() = default;

CError* CAudioVizDataVScope::write(COutputStream* stream) const
{
    if (CError* error = CAudioVizData::write(stream))
        return ZEL_PASS_ERROR(error);
    CError* error = msg::writeU32(stream, uint32_t(data.getCount()));
    if (error == nullptr && !data.isEmpty())
        error = stream->write(data.data(), data.getCount() * 4);
    if (error == nullptr)
        error = msg::writeU32(stream, uint32_t(sizes.getCount()));
    if (error == nullptr && !sizes.isEmpty())
        error = stream->write(sizes.data(), sizes.getCount() * 4);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

CError* CAudioVizDataVScope::read(CInputStream* stream)
{
    if (CError* error = CAudioVizData::read(stream))
        return ZEL_PASS_ERROR(error);
    // Read aside: a record that does not read whole keeps the picture it held.
    CArray<float> readData;
    CArray<int32_t> readSizes;
    if (CError* error = readArray(stream, readData))
        return ZEL_PASS_ERROR(error);
    if (CError* error = readArray(stream, readSizes))
        return ZEL_PASS_ERROR(error);
    std::swap(data, readData);
    std::swap(sizes, readSizes);
    const int64_t needed = neededElements();
    if (needed < 0 || needed > data.getCount()) {
        std::swap(data, readData);
        std::swap(sizes, readSizes);
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioVizDataVScope_read_InvalidData Unsupported file or file read error.");
    }
    rebuildViews(false);
    return nullptr;
}

int64_t CAudioVizDataVScope::neededElements() const noexcept
{
    int64_t total = 0;
    for (int32_t size : sizes) {
        if (size < 0)
            return -1;
        total += int64_t(size) * size;
        if (total >= (int64_t(1) << 31))
            return -1;
    }
    return total;
}

void CAudioVizDataVScope::rebuildViews(bool allocate)
{
    const int32_t n = sizes.getCount();
    views.clear();
    if (views.getCapacity() < n)
        views.setCapacity(n);
    views.setCount(n);
    int32_t offset = 0;
    for (int32_t i = 0; i < n; ++i) {
        views[i] = CView{offset, sizes[i]};
        offset += sizes[i] * sizes[i];
    }
    if (allocate) {
        data = CArray<float>();
        data.setCapacity(offset);
        data.setCount(offset);
        for (float& element : data)
            element = 0.0f;
    }
}

} // namespace zel
