#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// A logarithmic mapping between plain and normalised values, shaped by a power p over the
// whole range, or, with a split point t in (0, 1], two plain logarithmic halves that meet at the
// plain value 1.0 (0 dB for a gain) exactly at t, the power then shaping the lower half only.
// Both bounds must be positive.
class CAudioParamConverterLog : public CAudioParamConverter {
public:
    // Reads "scale-power" (1.0 when absent or not a number; must be above 0) and
    // "scale-threshold" (-1.0 when absent or not a number; at most 1).
    CError* init() override;

    double normToValue(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const override;

    double getScalePower() const noexcept { return scalePower; }
    double getScaleThreshold() const noexcept { return scaleThreshold; }

protected:
    bool powerIsOne() const noexcept;

    double scalePower = 1.0;
    double scaleThreshold = -1.0;
};

} // namespace zel
