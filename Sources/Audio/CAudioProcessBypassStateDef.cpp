/*
 * Turns the attributes of a bypass condition into numbers that can be tested against parameter
 * values. init() reads each of the two tests either as a range text, which goes through
 * parseRange(), or as a plain number when no range text is given. parseRange() settles the step
 * first and then has parseBound() convert each end to whole steps. contains() rounds a tested
 * value with the same step, so both sides compare as whole numbers.
 */
#include "Audio/CAudioProcessBypassStateDef.h"

#include <cmath>

#include "Core/CPtrArray.h"

namespace zel {

namespace {

// One bound: "*" opens it, otherwise a number held in whole steps. False for text that is no
// number or a bound that does not fit in 32 bits.
bool parseBound(const CString& text, double step, int32_t& bound, uint8_t& open)
{
    if (text == "*") {
        open = 1;
        return true;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        return false;
    const double steps = std::round(v / step);
    // The test is negated so that a NaN, which fails both comparisons, is refused too. It must
    // come before the cast, which is undefined for a value that int32_t cannot hold.
    if (!(steps >= -2147483648.0 && steps <= 2147483647.0))
        return false;
    bound = int32_t(steps);
    open = 0;
    return true;
}

} // namespace

bool CBypassRange::contains(double v) const noexcept
{
    // Halves round away from zero; a NaN lies beyond every closed bound.
    const double n = std::round(v / step);
    // An open end passes whatever low holds. For "(0;1]" at step 0.01 the bounds are 0 and 100:
    // 0.004 rounds to step 0 and is outside, 0.006 rounds to step 1 and is inside.
    const bool aboveLow = lowOpen != 0 || (lowInclusive != 0 ? double(low) <= n : double(low) < n);
    const bool belowHigh = highOpen != 0 || (highInclusive != 0 ? n <= double(high) : n < double(high));
    return aboveLow && belowHigh;
}

bool CAudioProcessBypassStateDef::parseRange(const CString& text, CBypassRange& range)
{
    // Cleared first and filled only at the end, so a failure on the way leaves no half-read range
    // from this call or an earlier one.
    range = CBypassRange();
    const int32_t n = text.length();
    // The shortest range text is "[*;*]", five characters.
    if (n < 5)
        return false;
    const uint32_t first = text.charAt(0);
    const uint32_t last = text.charAt(n - 1);
    if ((first != '[' && first != '(') || (last != ']' && last != ')'))
        return false;
    CPtrArray<CString> parts;
    text.mid(1, n - 2).split(parts, ';', true, true);
    if (parts.getCount() != 2 && parts.getCount() != 3)
        return false;

    CBypassRange r;
    r.lowInclusive = first == '[' ? 1 : 0;
    r.highInclusive = last == ']' ? 1 : 0;
    r.step = 0.01;
    // The optional third part is read before the bounds because they are stored as multiples of
    // it: "0.5" becomes 50 at step 0.01 but 5 at step 0.1.
    if (parts.getCount() == 3) {
        bool ok = false;
        r.step = parts[2]->trimmed().toDouble(&ok);
        // A step of 0 would divide every bound and tested value by zero.
        if (!ok || r.step == 0.0 || !std::isfinite(r.step))
            return false;
    }
    if (!parseBound(parts[0]->trimmed(), r.step, r.low, r.lowOpen))
        return false;
    if (!parseBound(parts[1]->trimmed(), r.step, r.high, r.highOpen))
        return false;
    // Only two closed ends can be in the wrong order. Equal ends pass, so "[1;1]" matches the
    // single step 100.
    if (r.lowOpen == 0 && r.highOpen == 0 && r.low > r.high)
        return false;
    r.valid = 1;
    range = r;
    return true;
}

CError* CAudioProcessBypassStateDef::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    id = getAttrInt("id");
    param = getAttrString("param");
    if (param.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
    const CString& rangeText = getAttrString("range");
    if (rangeText.isEmpty()) {
        value = getAttrDouble("value");
    } else if (!parseRange(rangeText, range)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value "
                             "'%1' specified.",
                             rangeText);
    }
    // This text is checked even when "and-param" is absent, so a malformed one still fails init().
    const CString& andRangeText = getAttrString("and-range");
    if (andRangeText.isEmpty()) {
        andValue = getAttrDouble("and-value");
    } else if (!parseRange(andRangeText, andRange)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute "
                             "value '%1' specified.",
                             andRangeText);
    }
    andParam = getAttrString("and-param");
    isInverted = getAttrBool("is-inverted") ? 1 : 0;
    return nullptr;
}

} // namespace zel
