#include "Audio/CAudioVizDataVScope.h"

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// Reads a u32 count and that many 4-byte elements into array.
template <typename T>
CError* readArray(CInputStream* stream, CArray<T>& array)
{
    static_assert(sizeof(T) == 4);
    uint32_t count = 0;
    if (CError* error = msg::readU32(stream, count))
        return ZEL_PASS_ERROR(error);
    const int64_t bytes = int64_t(count) * 4;
    if (bytes >= (int64_t(1) << 31) || stream->exceedsBytesLeft(bytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioVizDataVScope_read_InvalidCount Unsupported file or file read error.");
    array = CArray<T>();
    array.setCapacity(int32_t(count));
    array.setCount(int32_t(count));
    if (count > 0) {
        if (CError* error = stream->read(array.data(), int32_t(bytes)))
            return ZEL_PASS_ERROR(error);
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
    if (CError* error = readArray(stream, data))
        return ZEL_PASS_ERROR(error);
    if (CError* error = readArray(stream, sizes))
        return ZEL_PASS_ERROR(error);
    const int64_t needed = neededElements();
    if (needed < 0 || needed > data.getCount()) {
        views.clear();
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
