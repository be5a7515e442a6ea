/*
 * Provides the linear mapping between plain, normalised and display values, plus the clamping,
 * rounding and scaling helpers for converters. Display conversions go through the virtual
 * normToValue and valueToNorm, so a subclass that overrides those changes the display mapping too.
 * Range limits are read from the parameter information on each call.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>
#include <limits>

#include "Audio/CAudioParamInfo.h"

namespace zel {

namespace {

// The index is the exponent; powerOfTen relies on 11 being the last one.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

} // namespace

CError* CAudioParamConverter::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    label = getAttrString("label");
    discrete = getAttrBool("is-discrete") ? 1 : 0;
    return nullptr;
}

// With bounds -60 and 12, a norm of 0.5 gives -60 + 0.5 * 72 = -24. Reversed bounds work as well:
// 10 and 0 with 0.25 give 7.5.
double CAudioParamConverter::normToValue(const CAudioParamInfo& info, int32_t index, double norm) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    return a + norm * (b - a);
}

double CAudioParamConverter::valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    return (value - a) / (b - a);
}

double CAudioParamConverter::normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const
{
    return normToValue(info, index, norm);
}

double CAudioParamConverter::displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const
{
    return valueToNorm(info, index, clampToRange(info, index, display));
}

double CAudioParamConverter::lowerBound(const CAudioParamInfo& info, int32_t index) noexcept
{
    return index >= 0 && index < info.minValues.getCount() ? info.minValues[index] : 0.0;
}

double CAudioParamConverter::upperBound(const CAudioParamInfo& info, int32_t index) noexcept
{
    return index >= 0 && index < info.maxValues.getCount() ? info.maxValues[index] : 0.0;
}

double CAudioParamConverter::clampToRange(const CAudioParamInfo& info, int32_t index, double v) noexcept
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    // Tested first because NaN fails both comparisons below and would be returned unchanged.
    if (std::isnan(v))
        return a;
    const double lo = a < b ? a : b;
    const double hi = a < b ? b : a;
    return v < lo ? lo : v > hi ? hi : v;
}

double CAudioParamConverter::roundHalfAway(double x) noexcept
{
    // 2.5 becomes floor(3.0) = 3 and -2.5 becomes -floor(3.0) = -3. NaN fails both tests and falls
    // through to x.
    return x >= 0.0 ? std::floor(x + 0.5) : x < 0.0 ? -std::floor(0.5 - x) : x;
}

int64_t CAudioParamConverter::round64(double x) noexcept
{
    const double r = roundHalfAway(x);
    if (std::isnan(r))
        return 0;
    // 2^63 is exact as a double; everything at or beyond it saturates.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(r);
}

int32_t CAudioParamConverter::round32(double x) noexcept
{
    const double r = roundHalfAway(x);
    if (std::isnan(r))
        return 0;
    // The limits are tested before the cast, since converting an out-of-range double to an integer
    // is undefined in C++. Both are exact as doubles.
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

CString CAudioParamConverter::fixed(int64_t n, int32_t decimals)
{
    return formatFixedPoint(n, decimals);
}

// Exponents outside the table take its nearest end: -2 gives 1 and 15 gives 1e11.
double CAudioParamConverter::powerOfTen(int32_t decimals) noexcept
{
    if (decimals < 0)
        return 1.0;
    if (decimals > 11)
        return kPowersOfTen[11];
    return kPowersOfTen[decimals];
}

int32_t CAudioParamConverter::normaliseForm(int32_t form) noexcept
{
    // Relies on the form constants being consecutive from kFormFull to kFormPrecise; a form added
    // beyond that range would read as full.
    return form >= kFormFull && form <= kFormPrecise ? form : kFormFull;
}

} // namespace zel
