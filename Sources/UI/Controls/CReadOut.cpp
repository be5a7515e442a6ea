#include "UI/Controls/CReadOut.h"

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CUIParamController.h"

namespace zel {

CReadOut::CReadOut() = default;

CReadOut::~CReadOut() = default;

void CReadOut::declareAttributes(CClassDescriptor* d)
{
    CTextView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CReadOut, "element", attrElement),
    };
    d->declare(schema);
}

CError* CReadOut::init()
{
    if (CError* e = CTextView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    element = -1;
    const CString bridge = getAttrString("bridge");
    const CString bridgeDef = getAttrString("bridge-def");
    const CString groupSelector = getAttrString("group-selector");
    const CString shared = getAttrString("shared-attribute");
    dragDisabled = getAttrBool("is-ui-param-controller-drag-disabled") ? 1 : 0;
    hasSharedAttribute = shared.isEmpty() ? 0 : 1;
    const CString tag = getAttrString("ui-param-tag");

    if (!bridge.isEmpty() || !shared.isEmpty()) {
        CAttrMap attrs;
        attrs.setText(CString("bridge"), bridge);
        attrs.setText(CString("group-selector"), groupSelector);
        attrs.setText(CString("shared-attribute"), shared);
        const CString& sharedName = getAttrString("shared-attribute-name");
        if (!sharedName.isEmpty()) {
            // A live reference: the object model re-applies it whenever that attribute changes.
            CString reference = CString::concatFromCStr("{*/", shared);
            reference.append(CString(" "));
            reference.append(sharedName);
            reference.append(CString("}"));
            attrs.setText(CString("shared-attribute-value"), reference);
        }
        CUIParam* made = nullptr;
        if (CError* e = createChild(made, tag, CString("ui-param"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (getAttrBool("needs-ui-param-controller")) {
            CAttrMap controllerAttrs;
            controllerAttrs.setInt(CString("is-vertical"), getAttrBool("is-vertical-controller") ? 1 : 0);
            controllerAttrs.setText(CString("ui-param"), made->getFullName());
            controllerAttrs.setDouble(CString("update-fps"), getAttrDouble("update-fps"));
            // Given after the template's attributes, which are only the controller's defaults.
            CObject* madeController = nullptr;
            CError* e = createChild(madeController, getAttrString("ui-param-controller-tag"),
                                    CString("ui-param-controller"), true, &controllerAttrs, nullptr);
            if (madeController != nullptr)
                madeController->initAttrMap = nullptr;
            if (e != nullptr)
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            controller = dynamic_cast<CUIParamController*>(madeController);
        }
    }
    if (!bridgeDef.isEmpty()) {
        CAttrMap attrs;
        attrs.setText(CString("bridge"), bridgeDef);
        attrs.setText(CString("group-selector"), groupSelector);
        CUIParam* made = nullptr;
        if (CError* e = createChild(made, tag, CString("ui-param-def"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CReadOut::initChilds()
{
    if (CError* e = CTextView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setElement(getAttrInt("element")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CReadOut::onRegisterUIParam(CUIParam* param)
{
    const CString name = param->getShortName();
    if (name == "ui-param")
        uiParam = param;
    else if (name == "ui-param-def")
        defaultUIParam = param;
}

void CReadOut::onUIParamActivated(CUIParam* param)
{
    if (param != uiParam)
        return;
    if (CError* e = updateDisabledState()) {
        printErrors(e);
        releaseError(e);
    }
}

void CReadOut::onUIParamDeactivated(CUIParam* param)
{
    onUIParamActivated(param);
}

CError* CReadOut::onHandleUIParam(CUIParam* /*param*/, int32_t /*elementOffset*/, int32_t /*elementCount*/)
{
    return updateValueText();
}

CError* CReadOut::onMousePress(CAttrMap* params)
{
    if (controller != nullptr && !dragDisabled) {
        if (CError* e = controller->beginDrag(CUIParamController::kModeShift, element, 1, nullptr, false, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CTextView::onMousePress(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::onMouseMove(CAttrMap* params)
{
    if (controller != nullptr && !dragDisabled) {
        const bool fine = params != nullptr && params->getBool(CString("is-shift"));
        if (CError* e = controller->updateDrag(fine, false, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CTextView::onMouseMove(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::onMouseRelease(CAttrMap* params)
{
    if (controller != nullptr && !dragDisabled) {
        if (CError* e = controller->endDrag())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CTextView::onMouseRelease(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::onMouseWheel(CAttrMap* params)
{
    if (controller != nullptr) {
        const bool fine = params != nullptr && params->getBool(CString("is-shift"));
        const double delta = params != nullptr ? params->getDouble(CString("delta")) : 0.0;
        if (CError* e = controller->wheelStep(element, 1, fine, delta))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CTextView::onMouseWheel(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::attrElement(CAttrValue* value)
{
    return setElement(value != nullptr ? value->asInt() : 0);
}

CError* CReadOut::setElement(int32_t newElement)
{
    if (uiParam == nullptr || newElement == element)
        return nullptr;
    element = newElement;
    if (CError* e = updateDisabledState())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateValueText())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::updateDisabledState()
{
    const bool disabled = element < 0 || uiParam == nullptr || !uiParam->checkActive();
    if (CError* e = setDisabled(disabled))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The value text with the unit its converter names, as the host shows the parameter ("40.0 ms").
CString CReadOut::withUnit(const CString& text) const
{
    const CString unit = uiParam != nullptr ? uiParam->getUnitLabel(0) : CString();
    if (text.isEmpty() || unit.isEmpty())
        return text;
    return CString::concat(CString::concat(text, " "), unit);
}

// An edited text without the unit that the display added, so the converter reads a number.
CString CReadOut::withoutUnit(const CString& text) const
{
    const CString unit = uiParam != nullptr ? uiParam->getUnitLabel(0) : CString();
    const int32_t n = text.length(), u = unit.length();
    if (u == 0 || n < u || !(text.mid(n - u) == unit))
        return text;
    return text.mid(0, n - u).trimmed();
}

CError* CReadOut::updateValueText()
{
    valueText = CString();
    if (uiParam != nullptr && element >= 0) {
        uiParam->getValueText(element, valueText, -1, -1, 0);
        valueText = withUnit(valueText);
    }
    if (valueText.isEmpty()) {
        valueText = getAttrString("default-value");
        if (valueText.isEmpty() && element >= 0 && defaultUIParam != nullptr)
            defaultUIParam->getValueText(element, valueText, -1, -1, 0);
    }
    if (CError* e = setAttr(CString("title"), valueText, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOut::notifyTextChanged()
{
    CTextEditor* model = getEditor();
    model->updateLayout();
    const CString edited = model->getParagraphCount() > 0 ? model->getParagraph(0).text : CString();
    if (uiParam != nullptr) {
        CString current;
        uiParam->getValueText(element, current, -1, -1, 0);
        CString next = edited.isEmpty() ? getAttrString("default-value") : withoutUnit(edited);
        // The display shows the value until the written one comes back.
        CString shown = withUnit(current);
        if (defaultUIParam != nullptr && current.isEmpty())
            defaultUIParam->getValueText(element, shown, -1, -1, 0);
        if (CError* e = setAttr(CString("title"), shown, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (!(next == current)) {
            uiParam->beginChange(false, -1, nullptr, false);
            uiParam->setDataString(element, next, 0);
            uiParam->endChange(false);
        }
    } else if (!hasSharedAttribute) {
        if (CError* e = setAttr(CString("title"), edited, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CTextView::notifyTextChanged())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
