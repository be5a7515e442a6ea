#include "Audio/CAudioVizDataMeter.h"

#include "Core/CError.h"
#include "Other/MessageValues.h"

namespace zel {

CAudioVizDataMeter::~CAudioVizDataMeter() = default;

CError* CAudioVizDataMeter::write(COutputStream* stream) const
{
    if (CError* error = CAudioVizData::write(stream))
        return ZEL_PASS_ERROR(error);
    CError* error = msg::writeF64(stream, level);
    if (error == nullptr)
        error = msg::writeF64(stream, peak);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

CError* CAudioVizDataMeter::read(CInputStream* stream)
{
    if (CError* error = CAudioVizData::read(stream))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readF64(stream, level))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readF64(stream, peak))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
