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
    info.stepCount = bypass ? 1 : 0;
    info.defaultNormalizedValue = ext->getNormValue();
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate | (bypass ? ParameterInfo::kIsBypass : 0);
    valueNormalized = ext->getNormValue();
}

void CAudioWrapperVST3Parameter::changed(int32 message)
{
    extParam->setNormValue(valueNormalized);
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
    constexpr int32_t kLast = 127;
    int32_t n = from.length() < kLast ? from.length() : kLast;
    for (int32_t i = 0; i < n; ++i)
        to[i] = static_cast<TChar>(from.charAt(i) & 0xFF);
    to[n] = 0;
}

CString CAudioWrapperVST3Parameter::fromHostText(const TChar* text)
{
    CString s;
    if (text)
        for (; *text; ++text)
            s.appendCodePoint(static_cast<uint16_t>(*text));
    return s;
}

} // namespace zel
