/*
 * Settles on one group index and announces it when it changes. A candidate comes from the child
 * parameter's plain value or from fallbackGroup, and getGroupIndex then holds it against the
 * active list. Updates of that parameter, list changes and client events lead to reevaluate, which
 * compares the outcome with currentGroup and sends "group-change" only on a difference. Setting
 * the attribute while the parameter is active merely writes the parameter, and currentGroup moves
 * in a later reevaluate.
 */
#include "UI/CParamGroupSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/UIValueRules.h"

namespace zel {

CParamGroupSelector::CParamGroupSelector() = default;

CParamGroupSelector::~CParamGroupSelector() = default;

void CParamGroupSelector::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CParamGroupSelector, "group-index", attrGroupIndex),
        ZEL_EVENT(CParamGroupSelector, "update-group-count", onUpdateGroupCount),
    };
    descriptor->declare(schema);
}

CError* CParamGroupSelector::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    disableIfAbsent = false;
    groupSlot = registerUIParam(CString(".ui-param-group"), true);
    // No group has been announced yet: with -1 here, even a first result of 0 counts as a change.
    currentGroup = -1;
    interfaceClient.init(this, CString::emptyString, CString::emptyString, nullptr, CString("interface-client"));
    interfaceClient.listen(CString("update-group-count"), CString("update-group-count"));
    activeGroupsList.init(this, CString::emptyString, CString::emptyString, nullptr, CString("active-groups-list"));
    activeGroupsList.listen(CString("values-changed"), CString("update-group-count"));
    return nullptr;
}

CError* CParamGroupSelector::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    activeGroupsList.resolve();
    if (CError* e = sendEvent(CString("group-selector-ready"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Entries count groups from 1, the result from 0. The scan runs to the end so that the last ";"
// decides: "A;7;2" gives 1, not 6. "Drums;0" gives -1, just like text that is no number.
int32_t CParamGroupSelector::groupOfEntry(const CString& entry)
{
    int32_t at = -1;
    for (int32_t i = 0; i < entry.length(); ++i)
        if (entry.charAt(i) == ';')
            at = i;
    if (at < 0)
        return 0;
    bool ok = false;
    const int32_t number = entry.mid(at + 1).parseInt(0, &ok);
    return ok ? number - 1 : -1;
}

// A negative fallback is returned as it is, before the list is looked at, and an absent or empty
// list restricts nothing. Otherwise a candidate missing from the list gives way to the first
// usable entry: with "A;2" and "B;4", candidate 5 becomes 1, while candidate 3 stays.
int32_t CParamGroupSelector::getGroupIndex()
{
    int32_t group = 0;
    CUIParam* param = isTableMode() && isUIParamActive() ? getSlotUIParam(groupSlot) : nullptr;
    if (param != nullptr) {
        group = roundToInt32(param->getPlainValues(0, -1)[0]);
    } else {
        group = fallbackGroup;
        if (group < 0)
            return group;
    }
    CValueList* list = activeGroupsList.resolve();
    if (list == nullptr || list->getValueCount() == 0)
        return group;
    int32_t firstActive = -1;
    for (int32_t i = 0; i < list->getValueCount(); ++i) {
        const int32_t entryGroup = groupOfEntry(list->getValue(i));
        if (entryGroup >= 0 && firstActive < 0)
            firstActive = entryGroup;
        if (entryGroup == group)
            return group;
    }
    return firstActive >= 0 ? firstActive : 0;
}

void CParamGroupSelector::getActiveGroups(CArray<int32_t>& out)
{
    out.clear();
    CValueList* list = activeGroupsList.resolve();
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->getValueCount(); ++i) {
        const int32_t group = groupOfEntry(list->getValue(i));
        if (group < 0)
            continue;
        // Several entries may name one group: "A;2", "B;2" and "C;1" give 1, 0.
        bool known = false;
        for (int32_t g : out)
            known = known || g == group;
        if (!known)
            out.add(group);
    }
}

CError* CParamGroupSelector::reevaluate()
{
    const int32_t group = getGroupIndex();
    if (group == currentGroup)
        return nullptr;
    // Stored before the event goes out, so a handler that asks for the current group gets the new
    // one, and a nested call with the same result stops above. If sending fails, the new group
    // stays.
    currentGroup = group;
    CAttrMap params;
    params.setInt(CString("index"), group);
    if (CError* e = sendEvent(CString("group-change"), &params, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue* value)
{
    const int32_t index = value->asInt();
    CUIParam* param = getSlotUIParam(groupSlot);
    if (param != nullptr && isUIParamActive()) {
        // fallbackGroup is left alone on this path, so it keeps its older number for when the
        // parameter is no longer active.
        CUIParamValues values;
        values[0] = double(index);
        param->setPlainValues(0, -1, values);
        return nullptr;
    }
    fallbackGroup = index;
    if (CError* e = reevaluate())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CParamGroupSelector::onUpdateGroupCount()
{
    if (CError* e = reevaluate())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CParamGroupSelector::onUIParamUpdate(const CUIParamUpdateInfo&, CUIParam*, int32_t slotId)
{
    if (slotId != groupSlot)
        return nullptr;
    if (CError* e = reevaluate())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
