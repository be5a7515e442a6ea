#include "Core/CAttrValue.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "Platform/CSpinLock.h"

namespace zel {

namespace {

// Serialises first conversions of attribute values; held for one conversion only.
CSpinLock conversionLock;

// Rounds half away from zero; NaN and results outside the target range give the most
// negative value, as the processor's conversion does.
int32_t roundToInt32(double x) noexcept
{
    double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return INT32_MIN;
    return static_cast<int32_t>(r);
}

int64_t roundToInt64(double x) noexcept
{
    double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

} // namespace

// Rows: stored type; columns: wanted form (bool, double, int, text, pointer, empty).
const CAttrValue::Converter CAttrValue::valueConversionTable[6][6] = {
    {nullptr, &CAttrValue::boolToDouble, &CAttrValue::boolToInt, &CAttrValue::boolToText, nullptr, nullptr},
    {&CAttrValue::doubleToBool, nullptr, &CAttrValue::doubleToInt, &CAttrValue::doubleToText, nullptr, nullptr},
    {&CAttrValue::intToBool, &CAttrValue::intToDouble, nullptr, &CAttrValue::intToText, nullptr, nullptr},
    {&CAttrValue::textToBool, &CAttrValue::textToDouble, &CAttrValue::textToInt, nullptr, nullptr, nullptr},
    {&CAttrValue::pointerFails, &CAttrValue::pointerFails, &CAttrValue::pointerFails, &CAttrValue::pointerFails, nullptr, nullptr},
    {&CAttrValue::emptyToBool, &CAttrValue::emptyToDouble, &CAttrValue::emptyToInt, &CAttrValue::emptyToText, nullptr, nullptr},
};

CAttrValue::CAttrValue(const CAttrValue& other)
{
    assignFrom(other);
}

CAttrValue& CAttrValue::operator=(const CAttrValue& other)
{
    if (this != &other)
        assignFrom(other);
    return *this;
}

void CAttrValue::setText(const CString& value)
{
    const uint8_t keep = uint8_t(flags & kBookkeepingMask);
    bool ok = false;
    int32_t n = value.parseInt(0, &ok);
    if (ok) {
        // Only the canonical decimal form is an int: "012", "+5", "0x1F" stay text.
        CString canonical = CString::fromInt(n);
        if (canonical.length() == value.length() && CString::compare(canonical, value) == 0) {
            intValue = n;
            type = kTypeInt;
            flags = uint8_t(keep | kHasInt);
            return;
        }
    }
    if (value.isEmpty()) {
        type = kTypeEmpty;
        flags = keep;
        return;
    }
    if (value == "true" || value == "false") {
        boolValue = value == "true" ? 1 : 0;
        type = kTypeBool;
        flags = uint8_t(keep | kHasBool);
        return;
    }
    text = value;
    type = kTypeText;
    flags = uint8_t(keep | kHasText);
}

void CAttrValue::assignFrom(const CAttrValue& other)
{
    // The forms other has published (another thread may be converting it meanwhile).
    const uint8_t forms = uint8_t(std::atomic_ref<uint8_t>(const_cast<uint8_t&>(other.flags)).load(std::memory_order_acquire) &
                                  ~kBookkeepingMask);
    type = other.type;
    flags = uint8_t((flags & kBookkeepingMask) | forms);
    if (forms & kHasDouble)
        doubleValue = other.doubleValue;
    if (forms & kHasPointer)
        pointerValue = other.pointerValue;
    if (forms & kHasInt)
        intValue = other.intValue;
    if (forms & kHasText)
        text = other.text;
    if (forms & kHasBool)
        boolValue = other.boolValue;
}

bool CAttrValue::convert(int wanted, uint8_t bit, void* out)
{
    // The attributes of shared objects (the product's definitions, read by every instance on
    // whatever thread the host builds it) are converted on first read: one conversion at a time
    // in the process, and its form's bit published after the form, so that a reader that sees
    // the bit sees the form.
    if (std::atomic_ref<uint8_t>(flags).load(std::memory_order_acquire) & bit)
        return true;
    Converter c = valueConversionTable[type][wanted];
    if (c == nullptr)
        return false;
    std::lock_guard<CSpinLock> guard(conversionLock);
    if (std::atomic_ref<uint8_t>(flags).load(std::memory_order_relaxed) & bit)
        return true;
    if (!(this->*c)(out))
        return false;
    std::atomic_ref<uint8_t>(flags).fetch_or(bit, std::memory_order_release);
    return true;
}

bool CAttrValue::asBool(bool* ok)
{
    bool good = convert(0, kHasBool, &boolValue);
    if (ok)
        *ok = good;
    return good && boolValue != 0;
}

double CAttrValue::asDouble(bool* ok)
{
    bool good = convert(1, kHasDouble, &doubleValue);
    if (ok)
        *ok = good;
    return good ? doubleValue : 0.0;
}

int32_t CAttrValue::asInt(bool* ok)
{
    bool good = convert(2, kHasInt, &intValue);
    if (ok)
        *ok = good;
    return good ? intValue : 0;
}

const CString& CAttrValue::asText(bool* ok)
{
    bool good = convert(3, kHasText, &text);
    if (ok)
        *ok = good;
    return good ? text : CString::emptyString;
}

// A bool read as a double gives 1.0 or 0.0, matching its int form.
bool CAttrValue::boolToDouble(void* out)
{
    *static_cast<double*>(out) = boolValue ? 1.0 : 0.0;
    return true;
}

bool CAttrValue::boolToInt(void* out)
{
    *static_cast<int32_t*>(out) = boolValue ? 1 : 0;
    return true;
}

bool CAttrValue::boolToText(void* out)
{
    *static_cast<CString*>(out) = boolValue ? "true" : "false";
    return true;
}

bool CAttrValue::doubleToBool(void* out)
{
    *static_cast<uint8_t*>(out) = (doubleValue >= 0.5 || doubleValue <= -0.5) ? 1 : 0;
    return true;
}

bool CAttrValue::doubleToInt(void* out)
{
    *static_cast<int32_t*>(out) = roundToInt32(doubleValue);
    return true;
}

bool CAttrValue::doubleToText(void* out)
{
    *static_cast<CString*>(out) = formatFixedPoint(roundToInt64(doubleValue * 10000.0), 4);
    return true;
}

bool CAttrValue::intToBool(void* out)
{
    *static_cast<uint8_t*>(out) = intValue != 0 ? 1 : 0;
    return true;
}

bool CAttrValue::intToDouble(void* out)
{
    *static_cast<double*>(out) = intValue;
    return true;
}

bool CAttrValue::intToText(void* out)
{
    *static_cast<CString*>(out) = CString::fromInt(intValue);
    return true;
}

bool CAttrValue::textToBool(void* out)
{
    bool ok = false;
    bool b = text.toBool(false, &ok);
    *static_cast<uint8_t*>(out) = b ? 1 : 0;
    return ok;
}

bool CAttrValue::textToDouble(void* out)
{
    bool ok = false;
    *static_cast<double*>(out) = text.toDouble(&ok);
    return ok;
}

bool CAttrValue::textToInt(void* out)
{
    bool ok = false;
    *static_cast<int32_t*>(out) = text.parseInt(0, &ok);
    return ok;
}

bool CAttrValue::pointerFails(void*)
{
    return false;
}

bool CAttrValue::emptyToBool(void* out)
{
    *static_cast<uint8_t*>(out) = 0;
    return true;
}

bool CAttrValue::emptyToDouble(void* out)
{
    *static_cast<double*>(out) = 0.0;
    return true;
}

bool CAttrValue::emptyToInt(void* out)
{
    *static_cast<int32_t*>(out) = 0;
    return true;
}

bool CAttrValue::emptyToText(void* out)
{
    static_cast<CString*>(out)->setLength(0, false);
    return true;
}

} // namespace zel
