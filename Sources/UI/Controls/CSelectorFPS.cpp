/*
 * Ties the active button to a number. selectButtonByValue turns "value" into an index and sets
 * "active-button", which reaches setActiveButton with notify false; a click arrives there with
 * notify true and is saved. This split keeps a change of "value" from being stored again.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CButton.h"

namespace zel {

CSelectorFPS::~CSelectorFPS()
{
    sharedAttribute.reset();
}

void CSelectorFPS::declareAttributes(CClassDescriptor* d)
{
    CSelector::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CSelectorFPS, "value", attrValue),
    };
    d->declare(schema);
}

CError* CSelectorFPS::initChilds()
{
    // The base already calls the overridden setActiveButton, before sharedAttribute is
    // initialised; with notify false the override returns without resolving it.
    if (CError* e = CSelector::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    sharedAttribute.init(this, CString::emptyString, CString::emptyString, this, CString("shared-attribute"));
    if (CError* e = selectButtonByValue())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorFPS::attrValue(CAttrValue*)
{
    if (CError* e = selectButtonByValue())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorFPS::selectButtonByValue()
{
    const int32_t value = getAttrInt("value");
    int32_t found = -1;
    // The first match wins: titles "30" and "60" with value 60 give 1. Without a match found stays
    // -1 and no button is active.
    for (int32_t i = 0; i < buttons.getCount() && found < 0; ++i)
        if (buttons[i]->getAttrString("title").parseInt(0) == value)
            found = i;
    if (CError* e = setAttrInt(CString("active-button"), found, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorFPS::setActiveButton(int32_t index, bool notify)
{
    const int32_t before = activeIndex;
    if (CError* e = CSelector::setActiveButton(index, notify))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (activeIndex == before || !notify)
        return nullptr;
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (shared != nullptr && index >= 0 && index < buttons.getCount())
        shared->saveValue(buttons[index]->getAttrString("title"));
    return nullptr;
}

} // namespace zel
