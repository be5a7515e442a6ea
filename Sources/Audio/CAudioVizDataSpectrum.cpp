#include "Audio/CAudioVizDataSpectrum.h"

#include <algorithm>

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// The values reserved at once from a stream of unknown length (half a megabyte); the reserve
// then doubles with what arrived.
constexpr int32_t kGrowPiece = 1 << 16;

} // namespace

CAudioVizDataSpectrum::~CAudioVizDataSpectrum() = default;

CError* CAudioVizDataSpectrum::write(COutputStream* stream) const
{
    if (CError* error = CAudioVizData::write(stream))
        return ZEL_PASS_ERROR(error);
    CError* error = msg::writeU32(stream, uint32_t(values.getCount()));
    if (error == nullptr && !values.isEmpty())
        error = stream->write(values.data(), values.getCount() * int32_t(sizeof(double)));
    if (error == nullptr)
        error = msg::writeF64(stream, param1);
    if (error == nullptr)
        error = msg::writeU32(stream, param2);
    if (error == nullptr)
        error = msg::writeU32(stream, param3);
    if (error == nullptr)
        error = msg::writeF64(stream, param4);
    if (error == nullptr)
        error = msg::writeU32(stream, param5);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

CError* CAudioVizDataSpectrum::read(CInputStream* stream)
{
    if (CError* error = CAudioVizData::read(stream))
        return ZEL_PASS_ERROR(error);
    uint32_t count = 0;
    if (CError* error = msg::readU32(stream, count))
        return ZEL_PASS_ERROR(error);
    // The count comes from outside: it must fit in what the stream still holds.
    const int64_t bytes = int64_t(count) * int64_t(sizeof(double));
    if (bytes >= (int64_t(1) << 31) || stream->exceedsBytesLeft(bytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioVizDataSpectrum_read_InvalidCount Unsupported file or file read error.");
    values = CArray<double>();
    // A stream that cannot tell its length (a pipe) gets the array in growing pieces, each
    // read before the next is reserved: a false count ends at the stream's end, not in a
    // reservation of gigabytes.
    const int32_t piece = stream->knownBytesLeft() < 0 ? kGrowPiece : int32_t(count);
    int32_t have = 0;
    while (have < int32_t(count)) {
        const int32_t next = int32_t(std::min<int64_t>(count, std::max<int64_t>(piece, 2 * int64_t(have))));
        values.setCapacity(next);
        values.setCount(next);
        if (CError* error = stream->read(values.data() + have, (next - have) * int32_t(sizeof(double))))
            return ZEL_PASS_ERROR(error);
        have = next;
    }
    if (CError* error = msg::readF64(stream, param1))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, param2))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, param3))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readF64(stream, param4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, param5))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
