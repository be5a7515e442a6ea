/*
 * Maps between a normalised position and a positive value by interpolating between logarithms,
 * with an optional power curve or a split at the value 1.0. init reads and checks the two
 * settings, and both mapping methods then depend on them. normToValue and valueToNorm mirror each
 * other branch by branch and have to be changed together. A threshold of 0 or below selects the
 * single unsplit curve.
 */
#include "Audio/Converters/CAudioParamConverterLog.h"

#include <cmath>

namespace zel {

CError* CAudioParamConverterLog::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    bool ok = false;
    const CString& powerText = getAttrString("scale-power");
    const double power = powerText.toDouble(&ok);
    // A text that is no number falls back to 1.0 and so passes the check below; a readable power
    // of 0 or less is an error, since normToValue divides by it.
    scalePower = ok ? power : 1.0;
    const CString& thresholdText = getAttrString("scale-threshold");
    const double threshold = thresholdText.toDouble(&ok);
    scaleThreshold = ok ? threshold : -1.0;
    if (scalePower <= 0.0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute "
                             "value %1 specified.",
                             powerText);
    if (scaleThreshold > 1.0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' "
                             "attribute value %1 specified.",
                             thresholdText);
    return nullptr;
}

bool CAudioParamConverterLog::powerIsOne() const noexcept
{
    // The tolerance grows with the power and is about 4.4e-16 near 1.0. A match lets the mappings
    // skip pow.
    return std::fabs(scalePower - 1.0) <= (std::fabs(scalePower) + 1.0) * 2.2204461e-16;
}

double CAudioParamConverterLog::normToValue(const CAudioParamInfo& info, int32_t index, double norm) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    const double t = scaleThreshold;
    double lo = a;
    double hi = b;
    double e;
    if (t <= 0.0) {
        // With bounds 20 and 20000 and power 1, a norm of 0.5 gives 20 * sqrt(1000), about 632.
        e = powerIsOne() ? norm : std::pow(norm, 1.0 / scalePower);
    } else if (norm >= t) {
        // The upper part runs from 1.0 to b without the power. With t = 0.5 and b = 4, a norm of
        // 0.75 gives e = 0.5 and the value 2.
        lo = 1.0;
        // With t = 1 the upper half is the single point 1.0, where the lower half ends.
        e = t < 1.0 ? (norm - t) / (1.0 - t) : 0.0;
    } else {
        hi = 1.0;
        e = powerIsOne() ? norm / t : std::pow(norm / t, 1.0 / scalePower);
    }
    return std::exp(std::log(hi / lo) * e + std::log(lo));
}

double CAudioParamConverterLog::valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    const double t = scaleThreshold;
    // Inverse of the upper part: with t = 0.5 and b = 4, the value 2 gives 0.5 + 0.5 * 0.5 = 0.75.
    if (t > 0.0 && value >= 1.0)
        return t + (1.0 - t) * std::log(value) / std::log(b);
    const double x = t > 0.0 ? std::log(value / a) / std::log(1.0 / a) : std::log(value / a) / std::log(b / a);
    // Raising to scalePower undoes the 1 / scalePower exponent in normToValue.
    const double shaped = powerIsOne() ? x : std::pow(x, scalePower);
    return t > 0.0 ? t * shaped : shaped;
}

} // namespace zel
