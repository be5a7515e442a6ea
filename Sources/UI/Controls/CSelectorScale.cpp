/*
 * Shows the current scale on a drop-down button and turns a chosen entry into a stored setting.
 * Changes of "scale" and "scale2" only refresh the button through updateDropdownButton, so a
 * stored value does not trigger another store. A choice goes through onSelectScale to applyScale,
 * which checks the range, notifies the windows, saves, and notifies them again; a change of
 * "scale-usesr" refreshes the button and then applies the current "scale" the same way.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>

#include "Core/CPtrArray.h"
#include "Core/CSharedAttribute.h"
#include "Core/Numeric.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"

namespace zel {

CSelectorScale::~CSelectorScale()
{
    // Reset in the reverse order of their init in initChilds.
    sharedAttribute2.reset();
    sharedAttribute.reset();
    dropdownButton.reset();
}

void CSelectorScale::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CSelectorScale, "scale", attrScale),
        ZEL_ATTR(CSelectorScale, "scale2", attrScale2),
        ZEL_ATTR(CSelectorScale, "scale-usesr", attrScaleUsesr),
        ZEL_EVENT_PARAMS(CSelectorScale, "select-scale", onSelectScale),
    };
    d->declare(schema);
}

CError* CSelectorScale::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    dropdownButton.init(this, CString::emptyString, CString::emptyString, this, CString("dropdown-button-path"));
    sharedAttribute.init(this, CString::emptyString, CString::emptyString, this, CString("shared-attribute"));
    sharedAttribute2.init(this, CString::emptyString, CString::emptyString, this, CString("shared-attribute2"));
    if (CError* e = updateDropdownButton())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::attrScale(CAttrValue*)
{
    if (CError* e = updateDropdownButton())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::attrScale2(CAttrValue*)
{
    if (CError* e = updateDropdownButton())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::attrScaleUsesr(CAttrValue*)
{
    if (CError* e = updateDropdownButton())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = applyScale(getAttrDouble("scale")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::onSelectScale(CAttrMap* params)
{
    const CString text = params != nullptr ? params->getText(CString("text")) : CString();
    CPtrArray<CString> parts;
    text.split(parts, ';', true, true);
    // An entry such as "125%;1.25" splits into two parts, and the second is the factor. Any other
    // number of parts is ignored without an error.
    if (parts.getCount() != 2)
        return nullptr;
    bool ok = false;
    const double scale = parts[1]->toDouble(&ok);
    // No number: nothing to apply (applyScale refuses what the windows would not take).
    if (!ok)
        return nullptr;
    if (CError* e = applyScale(scale))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelectorScale::updateDropdownButton()
{
    CButton* button = dropdownButton.resolve();
    if (button == nullptr)
        return nullptr;
    const double percent = roundHalfAway(getAttrDouble("scale") * 100.0);
    // Converting a double outside the int32_t range is undefined, so the percentage is checked
    // first; a scale that is not finite or far too large shows as "0%". A scale of 1.25 gives 125
    // and the text "125%".
    const bool fits = std::isfinite(percent) && std::fabs(percent) < 2.0e9;
    const CString shown = CString::concat(CString::fromInt(fits ? int32_t(percent) : 0), "%");
    if (CError* e = button->setAttr(CString("title"), shown, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    auto* list = dynamic_cast<CValueList*>(findObject(CString(".ui-scale-titles")));
    if (list == nullptr)
        return nullptr;
    const CPtrArray<CString>& titles = list->getValues();
    const CString separator(";");
    for (int32_t i = 0; i < titles.getCount(); ++i) {
        const CString& title = *titles[i];
        int32_t last = -1;
        for (int32_t at = title.find(separator, 0); at >= 0; at = title.find(separator, at + 1))
            last = at;
        // Only the text before the last ";" is compared, so "125%;1.25" matches "125%". The first
        // match is selected; without one "selected-item" keeps its previous value.
        if (last < 0 || !(title.mid(0, last) == shown))
            continue;
        if (CError* e = button->setAttrInt(CString("selected-item"), i, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        break;
    }
    return nullptr;
}

CError* CSelectorScale::sendWindowScaleMode(int32_t mode)
{
    auto* shared = dynamic_cast<CWindowSharedData*>(viewHost);
    if (shared == nullptr)
        return nullptr;
    // A handler may close windows: the list is copied and every entry looked up again.
    CPtrArray<CString> names;
    for (const CString* name : shared->windows)
        names.add(*name);
    for (const CString* name : names) {
        auto* window = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (window == nullptr || window->isClosing)
            continue;
        CAttrMap params;
        params.setInt(CString("mode"), mode);
        // The first failing window ends the walk, and the windows after it do not get the event.
        if (CError* e = window->runEvent(CString("update-window-scale"), &params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CSelectorScale::applyScale(double scale)
{
    // Both targets have to resolve, although only sharedAttribute is written below.
    if (sharedAttribute.resolve() == nullptr || sharedAttribute2.resolve() == nullptr)
        return nullptr;
    // The windows take 0.5 to 4 only; anything else stored would be dropped by every reader.
    if (!std::isfinite(scale) || scale < 0.5 || scale > 4.0)
        return nullptr;
    const double visual = root != nullptr ? root->getAttrDouble("VisualScale") : 0.0;
    // True for any "VisualScale" other than zero: 0 <= 0 holds and gives false, while 1 <= 2.2e-16
    // fails and gives true. Without a root the value is 0, so the windows are told.
    const bool hostScale = !(std::fabs(visual) <= std::fabs(visual) * 2.2204460492503131e-16);
    if (!hostScale) {
        // Mode 1 has to go out before the store and mode 2 after it, since the windows record
        // their position under the old scale and lay themselves out under the new one. An error in
        // this first walk returns before anything is stored.
        if (CError* e = sendWindowScaleMode(1))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Rounds to four decimal places: 1.25 becomes 12500. The range check above keeps the result
    // between 5000 and 40000.
    const int64_t fixed = int64_t(roundHalfAway(scale * 10000.0));
    // The first walk may have destroyed anything: the store is looked up again.
    if (CSharedAttribute* shared = sharedAttribute.resolve())
        shared->saveValue(formatFixedPoint(fixed, 4));
    if (!hostScale) {
        if (CError* e = sendWindowScaleMode(2))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
