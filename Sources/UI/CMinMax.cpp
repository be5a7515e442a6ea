/*
 * Keeps a minimum, a maximum and a scale power current and sends an event when one of them
 * changes. Child parameters are recognised by their short name as they register, and their
 * activation, deactivation and value changes all lead to recompute, which picks the source and
 * stores the new pair. The attribute handlers write the same fields through setIfChanged, so a
 * later recompute with a complete source overwrites them.
 */
#include "UI/CMinMax.h"

#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/UIValueRules.h"

namespace zel {

CMinMax::CMinMax() = default;

CMinMax::~CMinMax() = default;

void CMinMax::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CMinMax, "min", attrMin),
        ZEL_ATTR(CMinMax, "max", attrMax),
        ZEL_ATTR(CMinMax, "scale-power", attrScalePower),
    };
    descriptor->declare(schema);
}

CError* CMinMax::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // log is set only here, so a later change of the attribute does not reach it.
    log = getAttrBool("is-log");
    return nullptr;
}

CError* CMinMax::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = sendEvent(CString("min-max-ready"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CMinMax::onRegisterUIParam(CUIParam* param)
{
    const CString name = param->getShortName();
    if (name == "ui-param-min")
        minParam = param;
    else if (name == "ui-param-max")
        maxParam = param;
    else if (name == "ui-param-param-min-max")
        rangeParam = param;
}

void CMinMax::setActive(CUIParam* param, bool on)
{
    if (param == minParam)
        minActive = on;
    if (param == maxParam)
        maxActive = on;
    if (param == rangeParam)
        rangeActive = on;
    // The activation callbacks return nothing, so an error ends here: it is printed and then
    // released.
    if (CError* e = recompute()) {
        printErrors(e);
        releaseError(e);
    }
}

void CMinMax::onUIParamActivated(CUIParam* param)
{
    setActive(param, true);
}

void CMinMax::onUIParamDeactivated(CUIParam* param)
{
    setActive(param, false);
}

CError* CMinMax::onHandleUIParam(CUIParam*, int32_t, int32_t)
{
    if (CError* e = recompute())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CMinMax::recompute()
{
    double newMin = 0.0;
    double newMax = 0.0;
    // A registered range parameter wins even while it is inactive: the range then becomes 0 to 0
    // and the min and max pair is not consulted.
    if (rangeParam != nullptr) {
        CParamBridge* bridge = rangeParam->getBridge();
        if (rangeActive && bridge != nullptr) {
            newMin = bridge->normToDisplay(0, 0.0);
            newMax = bridge->normToDisplay(0, 1.0);
        }
    } else if (minParam != nullptr && maxParam != nullptr) {
        if (minActive && maxActive) {
            newMin = minParam->normToPlain(0, minParam->getNormValues(0, -1)[0]);
            newMax = maxParam->normToPlain(0, maxParam->getNormValues(0, -1)[0]);
        }
    } else {
        // With no source, or just one of the pair registered, the attribute values stay as they
        // are.
        return nullptr;
    }
    if (valuesEqual(minValue, newMin) && valuesEqual(maxValue, newMax))
        return nullptr;
    // Both ends are stored before the event, so its handlers see a matching pair.
    minValue = newMin;
    maxValue = newMax;
    if (CError* e = sendEvent(CString("min-max-update"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Each attribute sends its own event: when min and max are both set, handlers of the first event
// still see the old value of the other.
CError* CMinMax::setIfChanged(double& field, double value)
{
    if (valuesEqual(field, value))
        return nullptr;
    field = value;
    if (CError* e = sendEvent(CString("min-max-update"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CMinMax::attrMin(CAttrValue* value)
{
    return setIfChanged(minValue, value->asDouble());
}

CError* CMinMax::attrMax(CAttrValue* value)
{
    return setIfChanged(maxValue, value->asDouble());
}

CError* CMinMax::attrScalePower(CAttrValue* value)
{
    return setIfChanged(scalePower, value->asDouble());
}

} // namespace zel
