#include "Audio/VST/CAudioWrapperVST3Parameter.h"

#include "Audio/CAudioExtParam.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(CAudioExtParam* ext, ParamID id) : extParam(ext)
{
    const bool bypass = ext->getExtName() == "Bypass";
    info.id = id;
    toHostText(ext->getExtName(), info.title);
    info.shortTitle[0] = 0;
    toHostText(ext->getUnitLabel(), info.units);
    info.stepCount = bypass ? 1 : ext->getStepCount();
    info.defaultNormalizedValue = ext->getNormValue();
    info.unitId = kRootUnitId;
    // Named states are a list, so that hosts draw their lanes in steps and show the names; a
    // switch (the bypass among them) is its one step.
    info.flags = ParameterInfo::kCanAutomate | (bypass ? ParameterInfo::kIsBypass : 0) |
                 (!bypass && ext->isList() ? ParameterInfo::kIsList : 0);
    valueNormalized = ext->getNormValue();
}

bool CAudioWrapperVST3Parameter::setNormalized(ParamValue normValue)
{
    if (!exchangeValue(valueNormalized, normValue))
        return false;
    changed();
    return true;
}

bool CAudioWrapperVST3Parameter::exchangeValue(ParamValue& value, ParamValue normValue) noexcept
{
    if (normValue > 1.0)
        normValue = 1.0;
    else if (normValue < 0.0)
        normValue = 0.0;
    return std::atomic_ref<ParamValue>(value).exchange(normValue) != normValue;
}

void CAudioWrapperVST3Parameter::changed(int32 message)
{
    extParam->setNormValue(getStoredNormalized());
    Parameter::changed(message);
}

void CAudioWrapperVST3Parameter::toString(ParamValue normValue, String128 text) const
{
    toHostText(extParam->getValueText(normValue), text);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* text, ParamValue& normValue) const
{
    normValue = extParam->parseValueText(fromHostText(text));
    return true;
}

void CAudioWrapperVST3Parameter::toHostText(const CString& from, String128 to)
{
    // UTF-16, as the host reads it: characters beyond the basic plane as surrogate pairs, and
    // only whole characters within the 127 units before the terminator.
    constexpr int32_t kLast = 127;
    int32_t n = 0;
    for (int32_t i = 0; i < from.length(); ++i) {
        const uint32_t c = from.charAt(i);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            if (n + 1 > kLast)
                break;
            to[n++] = static_cast<TChar>(0xFFFD);
        } else if (c > 0xFFFF) {
            if (n + 2 > kLast)
                break;
            to[n++] = static_cast<TChar>(0xD800 + ((c - 0x10000) >> 10));
            to[n++] = static_cast<TChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (n + 1 > kLast)
                break;
            to[n++] = static_cast<TChar>(c);
        }
    }
    to[n] = 0;
}

CString CAudioWrapperVST3Parameter::fromHostText(const TChar* text)
{
    CString s;
    if (text == nullptr)
        return s;
    for (; *text; ++text) {
        const uint32_t unit = static_cast<uint16_t>(*text);
        const uint32_t next = static_cast<uint16_t>(text[1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            s.appendCodePoint(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++text;
        } else {
            s.appendCodePoint(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
    }
    return s;
}

} // namespace zel
