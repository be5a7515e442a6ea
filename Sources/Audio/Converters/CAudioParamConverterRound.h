#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// Whole-step values: a normalised value maps to the rounded plain value; a plain value maps
// back linearly.
class CAudioParamConverterRound : public CAudioParamConverter {
public:
    double normToValue(const CAudioParamInfo& info, int32_t index, double norm) const override;
};

} // namespace zel
