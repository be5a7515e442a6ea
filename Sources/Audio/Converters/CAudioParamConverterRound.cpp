/*
 * Rounds the inherited mapping's result to a whole number, with halves going away from zero.
 */
#include "Audio/Converters/CAudioParamConverterRound.h"

namespace zel {

double CAudioParamConverterRound::normToValue(const CAudioParamInfo& info, int32_t index, double norm) const
{
    return roundHalfAway(CAudioParamConverter::normToValue(info, index, norm));
}

} // namespace zel
