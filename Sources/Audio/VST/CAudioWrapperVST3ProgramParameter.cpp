#include "Audio/VST/CAudioWrapperVST3ProgramParameter.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* reg, const void* from)
    : registry(reg), sender(from), programCount(reg->getProgramCount())
{
    static const char16_t kTitle[] = u"Program";
    info.id = kProgramListId;
    for (size_t i = 0; i < sizeof(kTitle) / sizeof(kTitle[0]); ++i)
        info.title[i] = static_cast<TChar>(kTitle[i]);
    info.shortTitle[0] = 0;
    info.units[0] = 0;
    info.stepCount = programCount > 1 ? programCount - 1 : 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
    valueNormalized = toNormalized(reg->getCurrentProgram());
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue normValue) const
{
    return programCount > 1 ? normValue * (programCount - 1) : 0.0;
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue plainValue) const
{
    return programCount > 1 ? plainValue / (programCount - 1) : 0.0;
}

int32_t CAudioWrapperVST3ProgramParameter::programOf(ParamValue normValue) const
{
    // Clamped before the cast: NaN, an infinity or a value far outside the list has no
    // integer to become.
    const double plain = toPlain(normValue);
    if (!(plain > 0.0))
        return 0;
    return static_cast<int32_t>(std::round(std::min(plain, double(std::max(programCount - 1, 0)))));
}

bool CAudioWrapperVST3ProgramParameter::setNormalized(ParamValue normValue)
{
    if (!CAudioWrapperVST3Parameter::exchangeValue(valueNormalized, normValue))
        return false;
    changed();
    return true;
}

void CAudioWrapperVST3ProgramParameter::setStoredNormalized(ParamValue normValue) noexcept
{
    CAudioWrapperVST3Parameter::storeValue(valueNormalized, normValue);
}

ParamValue CAudioWrapperVST3ProgramParameter::getStoredNormalized() const noexcept
{
    return CAudioWrapperVST3Parameter::loadValue(valueNormalized);
}

void CAudioWrapperVST3ProgramParameter::changed(int32 message)
{
    // A program the host picks from its list is the program as stored, whatever the user, a
    // script or automation moved before: the host shows it by that name, and re-reads every
    // value after it. What was moved belongs to no program and is let go.
    registry->setCurrentProgram(programOf(getStoredNormalized()), sender, false);
    Parameter::changed(message);
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue normValue, String128 text) const
{
    // A value beyond the list names no program (and one that is no number none either).
    const double plain = toPlain(normValue);
    CString name = plain > -0.5 && plain < programCount - 0.5 ? registry->getProgramName(programOf(normValue)) : CString();
    const int32_t colon = name.find(CString(":"));
    if (colon >= 0)
        name = name.mid(colon + 1);
    CAudioWrapperVST3Parameter::toHostText(name, text);
}

bool CAudioWrapperVST3ProgramParameter::fromString(const TChar*, ParamValue&) const
{
    return false;
}

} // namespace zel
