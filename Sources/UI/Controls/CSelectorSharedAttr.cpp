/*
 * Maps a shared number to a button index by subtracting valueIncrement, and back by adding it. A
 * change of "value" passes through "active-button" to setActiveButton with notify false and is not
 * stored; a click comes with notify true and is. With an increment of 1, value 3 activates button
 * 2, and a click on button 0 stores "1".
 */
#include "UI/Controls/CSelectorSharedAttr.h"

#include "Core/CSharedAttribute.h"

namespace zel {

CSelectorSharedAttr::~CSelectorSharedAttr()
{
    sharedAttribute.reset();
}

void CSelectorSharedAttr::declareAttributes(CClassDescriptor* d)
{
    CSelector::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CSelectorSharedAttr, "value", attrValue),
    };
    d->declare(schema);
}

CError* CSelectorSharedAttr::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Has to be set before initChilds and attrValue, which both subtract it.
    valueIncrement = getAttrInt("value-incr");
    return nullptr;
}

CError* CSelectorSharedAttr::initChilds()
{
    if (CError* e = CSelector::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    sharedAttribute.init(this, CString::emptyString, CString::emptyString, this, CString("shared-attribute"));
    // Comes after the base has built the buttons and applied "active-button", so "value" decides
    // the initial choice.
    if (CError* e = setAttrInt(CString("active-button"), getAttrInt("value") - valueIncrement, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue* value)
{
    const int32_t v = value != nullptr ? value->asInt() : 0;
    if (CError* e = setAttrInt(CString("active-button"), v - valueIncrement, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorSharedAttr::setActiveButton(int32_t index, bool notify)
{
    const int32_t before = activeIndex;
    if (CError* e = CSelector::setActiveButton(index, notify))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A click on the button that is already active stores nothing.
    if (activeIndex == before || !notify)
        return nullptr;
    if (CSharedAttribute* shared = sharedAttribute.resolve())
        shared->saveValue(CString::fromInt(index + valueIncrement));
    return nullptr;
}

} // namespace zel
