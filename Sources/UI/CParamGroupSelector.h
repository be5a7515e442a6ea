#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace zel {

class CAudioInterfaceClient;
class CValueList;

// Decides which channel group the editor's controls show and edit (tag
// "ui:param-group-selector"). The group comes from its child UI parameter ".ui-param-group"
// (the plug-in's selected-group parameter), or from "group-index" while that parameter is not
// known; a value list of active groups ("Drums;3" stands for group 2) restricts it to those.
// UI parameters naming the selector take its group at init and follow "group-change".
class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
    CParamGroupSelector();
    ~CParamGroupSelector() override;

    CError* init() override;
    CError* initChilds() override;

    // Handler of "group-index": into the group parameter when it is active, else the fallback.
    virtual CError* attrGroupIndex(CAttrValue* value);
    // Handler of "update-group-count" (also run by the active list's "values-changed").
    virtual CError* onUpdateGroupCount();
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;

    // The group the selector stands for now.
    int32_t getGroupIndex();
    // The distinct non-negative groups of the active list, in list order.
    void getActiveGroups(CArray<int32_t>& out);
    int32_t getCurrentGroup() const noexcept { return currentGroup; }

    // The group of an active-list entry: the number after its last ";" minus 1, -1 when that
    // is no number, 0 without ";".
    static int32_t groupOfEntry(const CString& entry);

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    CError* reevaluate();

    CTarget<CValueList*> activeGroupsList;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    int32_t currentGroup = -1;
    int32_t fallbackGroup = 0;
    int32_t groupSlot = -1;
};

} // namespace zel
