#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamMultiChange.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace zel {

class CAudioInterfaceClient;
class CDynListObject;
class CUIParam;
class CValueList;

// A row of item views made from a run-time template (tag "ui:control-array"), item i bound to
// element i of the child UI parameter "ui-param-values": it shows the title of the value the
// element has and writes back what is chosen in its popup list. The titles of the choices come
// from a value list (or dynamic list); "ui-param-count" sets the number of items. In attribute
// mode the array's own "object-value" stands in for the UI parameter. The array draws nothing.
// Main thread only.
class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;

    CControlArray();
    ~CControlArray() override;

    CError* init() override;
    CError* initChilds() override;
    CError* setDisabled(bool value) override;
    CError* onDisabledChanged() override;
    CError* attrIsDisabled(CAttrValue* value) override;
    CError* onPopupResult(CAttrMap* params) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    virtual CError* attrElement(CAttrValue* value);
    virtual CError* attrSelectedObject(CAttrValue* value);
    virtual CError* onObjectTitleListUpdate();
    virtual CError* onObjectValueListUpdate();
    virtual CError* onSetObjectValueByString(CAttrMap* params);
    virtual CError* onToggleDefaultValue(CAttrMap* params);

    CError* setObjectCount(int32_t count);
    int32_t getObjectValue(int32_t index);
    CError* refreshValues();
    CError* updateDisabled(bool disabledAttribute);
    CError* ensureValueList();

    const CArray<CView*>& getItems() const noexcept { return items; }
    int32_t getSelectedObject() const noexcept { return selectedObject; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    // The view state "error" goes to the view at the item's "object-state-path", else the item.
    CView* stateViewOf(CView* item) const;
    bool isDisabledInTree() const;
    // The titles of list 0 of the value list, read afresh; none without a list.
    void fetchTitles(CPtrArray<CString>& titles);
    int32_t findItemByValue(int32_t value);
    int32_t roundedMinimum(CUIParam* param) const;

    int32_t element = 0;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool attrMode = false;
    bool callPopupResult = false;
    bool disableValuesUpdate = false;
    bool ignoreInactiveValues = false;
    bool uniqueValuesOnly = false;
    CArray<CView*> items; // children
    CString itemTag;
    CTarget<CValueList*> titleList;
    CTarget<CDynListObject*> valueList;
    CUIParamMultiChange combinedChange;
    CTreeMap<int32_t, CTreeMap<int32_t, double>> toggleMemory;
    int32_t selectedObject = -1;
    CUIParam* countParam = nullptr;    // a child
    CUIParam* selectedParam = nullptr; // a child
    CUIParam* valuesParam = nullptr;   // a child
    CString unknownValueText;
    CString valueSeparator;
};

} // namespace zel
