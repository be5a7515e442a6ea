#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace zel {

class CParamGroupSelector;
class CUIParam;
class CValueList;

// The common base of the level meter views: a view without drawing of its own that owns the
// meter's listeners, combines the first listener's channels into one summary peak and level,
// publishes them as the texts "sum-peak" and "sum-value" (and, optionally, one text per channel
// in a value list), follows the group selector and can be frozen. Main thread only.
class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;

    CLevelMeterBase();
    ~CLevelMeterBase() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    void onRegisterUIParam(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;
    CError* updateSummary() override;
    bool isInverted() override;
    bool isMultibandDisplay() override;
    bool isRawData() override;
    bool isZeroBase() override;
    void onGroupsChanged() override;
    // Keeps a threshold table that nothing in this editor reads; here for derived meters.
    virtual void updateThresholds();
    virtual CError* attrAcceptSingleBand(CAttrValue* value);
    // "source": the object whose "is-active" the meter switches off on a group change;
    // "state": 0 (or missing) pauses every listener, anything else lets them run.
    virtual CError* onFreeze(CAttrMap* params);
    virtual CError* onGroupChange();

    // "-inf" below -222.1, else the value printed with "out-format" (at most 31 characters),
    // "-0.00" written without its sign.
    CString formatValue(double value) const;

    double getSummaryPeak() const noexcept { return summaryPeak; }
    double getSummaryLevel() const noexcept { return summaryLevel; }

    static void declareAttributes(CClassDescriptor* descriptor);

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CParamGroupSelector*>& getGroupSelectorReference() const noexcept { return groupSelector; }
    const CTarget<CValueList*>& getOutValueListReference() const noexcept { return outValueList; }
    const CTarget<CObject*>& getFreezeSourceReference() const noexcept { return freezeSource; }

protected:
    CError* updateOutValueList();

    bool inverted = false;
    bool multibandDisplay = false;
    bool zeroBase = false;
    CTarget<CParamGroupSelector*> groupSelector;
    double summaryPeak = -300.0;
    double summaryLevel = -300.0;
    CUIParam* bandCountParam = nullptr; // a child
    CTarget<CObject*> freezeSource;
    bool exportPeaks = false;
    bool rawData = false;
    bool surroundCombo = false;
    bool alwaysShowAllChannels = false;
    CString outFormat;
    CTarget<CValueList*> outValueList;
    CUIParam* showAllChannelsParam = nullptr; // a child
    CValueList* channelNames = nullptr;

private:
    // The summary's texts as last printed, and the values they were printed from: a value that
    // comes again (a held peak, a steady level) is not printed again at every delivery.
    struct CPrintedValue {
        double value = 0.0;
        CString text;
        bool isSet = false;
    };
    const CString& printValue(CPrintedValue& printed, double value) const;

    CPrintedValue printedPeak;
    CPrintedValue printedLevel;
};

} // namespace zel
