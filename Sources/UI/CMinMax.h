#pragma once

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace zel {

// A value range in display units with its scale description (tag "ui:min-max"), for a display
// such as a meter scale. The range is the whole display range of the child UI parameter
// "ui-param-param-min-max", else the current values of "ui-param-min" and "ui-param-max", else
// the attributes "min" and "max". "min-max-update" is sent whenever the range or the scale
// power actually changes.
class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    CMinMax();
    ~CMinMax() override;

    CError* init() override;
    CError* initChilds() override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    virtual CError* attrMin(CAttrValue* value);
    virtual CError* attrMax(CAttrValue* value);
    virtual CError* attrScalePower(CAttrValue* value);

    bool isLog() const noexcept { return log; }
    double getMin() const noexcept { return minValue; }
    double getMax() const noexcept { return maxValue; }
    double getScalePower() const noexcept { return scalePower; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    CError* recompute();
    CError* setIfChanged(double& field, double value);
    void setActive(CUIParam* param, bool on);

    bool log = false;
    bool minActive = false;
    bool maxActive = false;
    bool rangeActive = false;
    double minValue = 0.0;
    double maxValue = 0.0;
    double scalePower = 0.0;
    CUIParam* minParam = nullptr;
    CUIParam* maxParam = nullptr;
    CUIParam* rangeParam = nullptr;
};

} // namespace zel
