#include "Audio/CAudioVizDataInfo.h"

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

CAudioVizDataInfo::~CAudioVizDataInfo() = default;

CError* CAudioVizDataInfo::write(COutputStream* stream) const
{
    if (CError* error = CAudioVizData::write(stream))
        return ZEL_PASS_ERROR(error);
    CError* error = stream->writeString(text);
    if (error == nullptr)
        error = msg::writeU32(stream, value);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

CError* CAudioVizDataInfo::read(CInputStream* stream)
{
    if (CError* error = CAudioVizData::read(stream))
        return ZEL_PASS_ERROR(error);
    if (CError* error = stream->readString(text))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, value))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
