#include "Audio/CAudioParamInfo.h"

#include <cmath>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace zel {

namespace {

// Short state names are at most this many characters.
constexpr int32_t kShortNameLength = 7;

} // namespace

CError* CAudioParamInfo::parseConverterNames()
{
    CObject* shared = CObject::getSharedObject();
    for (const CString* path : converterNames) {
        CObject* found = shared != nullptr && !path->isEmpty() ? shared->findObject(*path) : nullptr;
        auto* converter = dynamic_cast<CAudioParamConverter*>(found);
        if (converter == nullptr)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter "
                                 "converter '%1' not found.",
                                 *path);
        converters.add(converter);
    }
    if (converters.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters "
                             "defined %1 (should be %2).",
                             CString::fromInt(converters.getCount()), CString::fromInt(elementSize));
    return nullptr;
}

CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText)
{
    minValues.clear();
    maxValues.clear();
    if (dataType == kDataString || dataType == kDataRaw) {
        for (int32_t i = 0; i < elementSize; ++i) {
            minValues.add(0.0);
            maxValues.add(kItemIdLimit);
        }
        return nullptr;
    }
    CPtrArray<CString> parts;
    minText.split(parts, ' ', true, true);
    if (parts.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values defined "
                             "%1 (should be %2).",
                             CString::fromInt(parts.getCount()), CString::fromInt(elementSize));
    for (int32_t i = 0; i < elementSize; ++i)
        minValues.add(converters[i]->textToRawValue(*this, i, *parts[i], nullptr));
    maxText.split(parts, ' ', true, true);
    if (parts.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values defined "
                             "%1 (should be %2).",
                             CString::fromInt(parts.getCount()), CString::fromInt(elementSize));
    for (int32_t i = 0; i < elementSize; ++i) {
        maxValues.add(converters[i]->textToRawValue(*this, i, *parts[i], nullptr));
        if (maxValues[i] == minValues[i])
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values "
                                 "difference detected in element %1.",
                                 CString::fromInt(i));
    }
    return nullptr;
}

CError* CAudioParamInfo::parseStateNames(const CString& text)
{
    if (text.isEmpty())
        return nullptr;
    CPtrArray<CString> states;
    text.split(states, ';', true, true);
    stateNames.clear();
    shortStateNames.clear();
    for (const CString* state : states) {
        CPtrArray<CString> pieces;
        state->split(pieces, '|', true, true);
        if (pieces.isEmpty()) {
            // Only "|" characters: the text itself, without a short form.
            stateNames.add(*state);
            shortStateNames.add(CString());
        } else if (pieces.getCount() == 1) {
            const CString full = pieces[0]->trimmed();
            stateNames.add(full);
            shortStateNames.add(full.mid(0, kShortNameLength));
        } else {
            stateNames.add(pieces[0]->trimmed());
            shortStateNames.add(pieces[1]->trimmed().mid(0, kShortNameLength));
        }
    }
    return nullptr;
}

bool CAudioParamInfo::findSwitchValue(const CString& text, double& value) const
{
    if (switchValues.isEmpty() || switchNames.isEmpty() || !(text == *switchNames[0]))
        return false;
    value = switchValues[0];
    return true;
}

bool CAudioParamInfo::findSwitchName(CString& text, double value) const
{
    if (switchValues.isEmpty() || switchNames.isEmpty())
        return false;
    const double v = switchValues[0];
    const double difference = std::fabs(value - v);
    if (!(difference < 0.005 * v || difference < 0.005))
        return false;
    text = *switchNames[0];
    return true;
}

} // namespace zel
