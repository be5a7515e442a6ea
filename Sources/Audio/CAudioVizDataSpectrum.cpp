#include "Audio/CAudioVizDataSpectrum.h"

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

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
    values.setCapacity(int32_t(count));
    values.setCount(int32_t(count));
    if (count > 0) {
        if (CError* error = stream->read(values.data(), int32_t(bytes)))
            return ZEL_PASS_ERROR(error);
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
