/*
 * Shows one row per active channel group while a parameter changes in several of them. setShown
 * switches the view state and the controller's group mode together; updateItems does nothing until
 * that has succeeded. It then has collectRows build two parallel lists of labels and value texts,
 * fits the existing row views to them, and places the panel with placeX. The owner and the
 * controller are references set up in init and resolved at each use.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CUIParamController.h"

namespace zel {

CMultiChangeDisplay::CMultiChangeDisplay() = default;

CMultiChangeDisplay::~CMultiChangeDisplay() = default;

void CMultiChangeDisplay::declareAttributes(CClassDescriptor* descriptor)
{
    CFrame::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CMultiChangeDisplay, "element", attrElement),
        // Every view has it; declared again, it reaches this class's override.
        ZEL_ATTR(CMultiChangeDisplay, "offset-y", attrOffsetY),
    };
    descriptor->declare(schema);
}

CError* CMultiChangeDisplay::init()
{
    if (CError* e = CFrame::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    element = getAttrInt("element");
    shown = false;
    offsetY = getAttrDouble("offset-y");
    owner.init(this, CString::emptyString, CString::emptyString, nullptr, CString("owner-path"));
    controller.init(this, CString::emptyString, CString::emptyString, nullptr, CString("ui-param-controller-path"));
    return nullptr;
}

// A value that does not convert to an integer selects element 0 and is not reported as an error.
CError* CMultiChangeDisplay::attrElement(CAttrValue* value)
{
    bool ok = false;
    const int32_t n = value->asInt(&ok);
    element = ok ? n : 0;
    return nullptr;
}

CError* CMultiChangeDisplay::attrOffsetY(CAttrValue* value)
{
    bool ok = false;
    const double v = value->asDouble(&ok);
    // NaN and infinity are turned into 0 as well, since the value goes straight into the panel's
    // top border.
    offsetY = ok && std::isfinite(v) ? v : 0.0;
    return nullptr;
}

// Acts only on a change, so repeated calls with the same value do nothing. Without a controller
// neither the state nor the flag moves.
CError* CMultiChangeDisplay::setShown(bool show)
{
    CUIParamController* target = controller.resolve();
    if (target == nullptr)
        return nullptr;
    if (show && !shown) {
        // The state goes first because it can fail: on an error, group mode and the flag keep
        // their old values and the same call can be made again.
        if (CError* e = setState(CString("show"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        target->groupMode = true;
        shown = true;
    } else if (!show && shown) {
        if (CError* e = unsetState(CString("show"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        target->groupMode = false;
        shown = false;
    }
    return nullptr;
}

// Both lists are cleared first and filled in step, so labels[i] and values[i] belong to the same
// group. Without a controller or parameter they stay empty, which is no error; a missing group
// list is one.
CError* CMultiChangeDisplay::collectRows(CPtrArray<CString>& labels, CPtrArray<CString>& values)
{
    labels.clear();
    values.clear();
    CUIParamController* target = controller.resolve();
    CUIParam* param = target != nullptr ? target->getUIParam() : nullptr;
    if (param == nullptr)
        return nullptr;
    CValueList* list = nullptr;
    if (CError* e = findObjectByAttr(list, CString("active-audio-groups"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (list == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CMultiChangeDisplay_collectRows_NoList Active groups list '%1' not found.",
                             getAttrString("active-audio-groups"));
    for (int32_t i = 0; i < list->getValueCount(); ++i) {
        CPtrArray<CString> parts;
        list->getFullValue(i).split(parts, ';', true, true);
        // An entry has the form label;number. Anything that does not split into exactly two parts
        // yields no row.
        if (parts.getCount() != 2)
            continue;
        // Groups are numbered from 1 in the list and from 0 in the parameter: "Drums;3" gives the
        // label "Drums" and group 2.
        const int32_t group = parts[1]->parseInt(0, nullptr) - 1;
        labels.add(*parts[0]);
        CString text;
        param->getValueText(element, text, 0, group, 0);
        values.add(text);
    }
    return nullptr;
}

// The result is an offset from the owner's left edge. With an owner 40 wide at 10, a panel of 100
// and a parent of 300, centring gives -30, but -10 is the lower limit, so the panel starts at the
// parent's left edge. With the owner at 250 the upper limit, -50, wins and the panel ends at 300.
// A panel wider than its parent keeps the right edge aligned, because the upper limit is applied
// last.
double CMultiChangeDisplay::placeX(double ownerWidth, double ownerX, double width, double parentWidth) noexcept
{
    return std::min(parentWidth - width - ownerX, std::max(-ownerX, (ownerWidth - width) / 2.0));
}

CError* CMultiChangeDisplay::updateItems()
{
    CView* ownerView = owner.resolve();
    if (!shown || ownerView == nullptr)
        return nullptr;
    CPtrArray<CString> labels;
    CPtrArray<CString> values;
    if (CError* e = collectRows(labels, values))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CView* items = nullptr;
    if (CError* e = findObjectChecked(items, CString(".items")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Rows on their way out (hidden, destroyed later through the event bridge) no longer count.
    auto liveRows = [items]() {
        CArray<CObject*> rows;
        for (CObject* child : items->children)
            if (dynamic_cast<CView*>(child) != nullptr && child->getAttrInt("is-hidden") == 0)
                rows.add(child);
        return rows;
    };
    CArray<CObject*> rows = liveRows();
    // Existing rows are reused and only the shortfall is created. Each new view is appended to the
    // local array too, so the index used below matches the label's.
    while (rows.getCount() < labels.getCount()) {
        CView* made = nullptr;
        if (CError* e = items->createChild(made, getAttrString("multichange-item-tag"), CString("item"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        rows.add(made);
    }
    // Surplus rows are hidden before their release, so that a later call no longer counts them as
    // live. With four rows and two labels, rows 3 and 2 go, while 0 and 1 are rewritten below.
    for (int32_t i = rows.getCount() - 1; i >= labels.getCount(); --i) {
        if (CError* e = rows[i]->setAttrInt(CString("is-hidden"), 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        rows[i]->releaseBridged();
    }
    for (int32_t i = 0; i < labels.getCount(); ++i) {
        if (CError* e = rows[i]->setAttr(CString("group-name"), *labels[i], true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = rows[i]->setAttr(CString("value"), *values[i], true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Must follow the row changes and precede the measuring, as the panel's width is read from its
    // area just below.
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (area == nullptr || ownerView->area == nullptr)
        return nullptr;
    const double* ownerRect = ownerView->area->getTotalRect();
    const double width = area->getTotalRect()[2];
    // Without a parent area the panel's own width stands in, and placeX then returns -ownerX
    // whatever the owner's width.
    const double parentWidth = parentCView != nullptr && parentCView->area != nullptr
                                   ? parentCView->area->getTotalRect()[2]
                                   : width;
    const double scale = parentCView != nullptr ? parentCView->getScale() : getScale();
    area->setOuterBorderLeft(placeX(ownerRect[2], ownerRect[0], width, parentWidth));
    // The attribute is unscaled, unlike the measured rectangles: an offset of 8 at scale 1.5
    // becomes 12.
    area->setOuterBorderTop(offsetY * scale);
    return nullptr;
}

} // namespace zel
