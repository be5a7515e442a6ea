/*
 * Gives a parent that implements CUIParamUpdateHandler one way to read and edit a value, whether
 * it sits behind a CParamBridge, in a shared attribute or as text held here for a simple
 * parameter. init binds the source and registers with the parent; initChilds starts listening to
 * the bridge and requests the first refresh. After that, attribute changes and events update the
 * bound state and end in handleUIParam, from which the parent can read back through the getters.
 * Edits run the other way, through the setters, bracketed by beginChange and endChange. Both
 * directions lean on checkActive, which keeps the active flag and the parent's view of it in step.
 */
#include "UI/CUIParam.h"

#include <algorithm>

#include "Audio/CAudioParamInfo.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/UIValueRules.h"

namespace zel {

CUIParam::CUIParam() = default;

CUIParam::~CUIParam() = default;

void CUIParam::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    // The two event names must match the strings passed to listenObject in init, initChilds and
    // attrBridge, or the notifications find no method here.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CUIParam, "bridge", attrBridge),
        ZEL_ATTR(CUIParam, "element", attrElement),
        ZEL_ATTR(CUIParam, "shared-attribute-value", attrSharedAttributeValue),
        ZEL_EVENT_PARAMS(CUIParam, "group-change", onGroupChange),
        ZEL_EVENT_PARAMS(CUIParam, "param-change", onParamChange),
    };
    descriptor->declare(schema);
}

// Ends the life of an error in callers that cannot return one, such as checkActive and
// setValueText. Null is accepted, so a call's result can be passed straight in.
void CUIParam::printAndRelease(CError* error)
{
    if (error == nullptr)
        return;
    printErrors(error);
    releaseError(error);
}

CError* CUIParam::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateOnAnyGroup = getAttrBool("is-update-on-any-group");
    simple = getAttrBool("is-simple-attr");
    // The range is read for simple parameters; toNormalised and setSimpleValue use it to map
    // between the plain number in the text and 0..1.
    simpleMin = simple ? getAttrDouble("simple-min-value") : 0.0;
    simpleMax = simple ? getAttrDouble("simple-max-value") : 1.0;

    handler = parent != nullptr ? dynamic_cast<CUIParamUpdateHandler*>(parent) : nullptr;
    if (handler == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CUIParam_init_NoHandler Parent object does not support ui-param.");

    // A shared attribute takes precedence: when its path is given, the bridge, element and group
    // selector are not looked up at all.
    const CString& sharedPath = getAttrString("shared-attribute");
    if (!sharedPath.isEmpty()) {
        sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (sharedAttribute == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CUIParam_init_BadSharedAttr Invalid parameter shared attribute '%1'.",
                                 sharedPath);
        active = true;
    } else {
        if (CError* e = findObjectByAttr(bridge, CString("bridge"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        elementBase = getAttrInt("element");
        active = bridge != nullptr;
        // The same attribute holds either a fixed group or the path of a selector object. "2"
        // parses as a number, so group stays 2 and nothing is listened to; other text is looked up
        // as an object.
        bool isNumber = false;
        const int32_t fixed = getAttrString("group-selector").parseInt(0, &isNumber);
        if (isNumber) {
            group = fixed;
        } else {
            if (CError* e = findObjectByAttr(groupSelector, CString("group-selector"), false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (groupSelector != nullptr) {
                // The current index is fetched here because the event reports later changes alone.
                group = groupSelector->getGroupIndex();
                listenObject(groupSelector->getFullName(), CString("group-change"), CString("group-change"));
            } else {
                group = 0;
            }
        }
    }

    // Registration comes before the activity report, so the handler knows this parameter when it
    // is told to activate or deactivate it.
    if (CError* e = handler->performRegisterUIParam(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (bridge != nullptr) {
        // Until now active meant just that a bridge was found; from here it also needs the
        // bridge's info. The result is reported even if unchanged, since checkActive reports
        // transitions only. A simple parameter without bridge or shared attribute is still
        // inactive at this point and turns active at its first checkActive.
        active = bridge->hasInfo();
        if (CError* e = reportActivity())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (sharedAttribute != nullptr) {
        if (CError* e = handler->activateUIParam(this))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CUIParam::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (handler == nullptr)
        return nullptr;
    if (bridge != nullptr)
        listenObject(bridge->getFullName(), CString("param-change"), CString("param-change"));
    // Offset 0 with count 0 is the pair passed wherever the source, group, element or text
    // changed, as opposed to the element range of a parameter event.
    if (CError* e = handler->handleUIParam(this, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = sendEvent(CString("ui-param-ready"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Uses handler without a test, so callers must have made sure it is not null.
CError* CUIParam::reportActivity()
{
    return active ? handler->activateUIParam(this) : handler->deactivateUIParam(this);
}

// Recomputes the state from the sources and tells the handler on a change. Since most getters and
// setters start here, even a read can call into the handler. A bridge parameter with element -1 is
// inactive although its bridge has info; a shared or simple one is always active.
bool CUIParam::checkActive()
{
    bool now = false;
    if (sharedAttribute != nullptr || simple)
        now = true;
    else if (bridge != nullptr)
        now = elementBase >= 0 && bridge->hasInfo();
    if (now != active) {
        // Stored before the report: a getter that the handler calls in reply then finds the state
        // unchanged and does not report again.
        active = now;
        if (handler != nullptr)
            printAndRelease(reportActivity());
    }
    return active;
}

// --- attributes and events ------------------------------------------------------------------

CError* CUIParam::attrBridge(CAttrValue*)
{
    // At init the bridge is bound by init and listened to by initChilds.
    if (initState < kStateChilds || handler == nullptr)
        return nullptr;
    // Must precede the assignment below, as the name to stop listening to is read from the old
    // bridge.
    if (bridge != nullptr)
        unlistenObject(bridge->getFullName(), CString("param-change"));
    CParamBridge* found = nullptr;
    if (CError* e = findObjectByAttr(found, CString("bridge"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    bridge = found;
    active = bridge != nullptr && bridge->hasInfo();
    if (CError* e = reportActivity())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = handler->handleUIParam(this, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (bridge != nullptr)
        listenObject(bridge->getFullName(), CString("param-change"), CString("param-change"));
    return nullptr;
}

CError* CUIParam::attrElement(CAttrValue* value)
{
    const int32_t element = value->asInt();
    if (element == elementBase)
        return nullptr;
    // The base is added to the offset in the bridge calls: base 4 and offset 1 address element 5.
    // Without a handler it is just stored.
    elementBase = element;
    if (handler == nullptr)
        return nullptr;
    if (CError* e = handler->handleUIParam(this, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue* value)
{
    const CString& text = value->asText();
    // Booleans become digits so that valueTextAsNumber reads them as 0 and 1.
    if (text == "false")
        valueText = CString("0");
    else if (text == "true")
        valueText = CString("1");
    else
        valueText = text;
    if (handler == nullptr)
        return nullptr;
    if (CError* e = handler->handleUIParam(this, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParam::onGroupChange(CAttrMap* params)
{
    bool ok = false;
    // A missing or non-numeric index selects group -1.
    int32_t index = params->getText(CString("index")).parseInt(-1, &ok);
    if (!ok)
        index = -1;
    if (index == group)
        return nullptr;
    group = index;
    checkActive();
    if (handler == nullptr)
        return nullptr;
    if (CError* e = handler->handleUIParam(this, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParam::onParamChange(CAttrMap* params)
{
    const int32_t updated = params->getInt(CString("group"));
    // With group 2, an event for group 3 is dropped unless updateOnAnyGroup is set or the bridge
    // has a single group. An event carrying 9999 passes whatever the group.
    if (updated != 9999 && updated != group && !updateOnAnyGroup && !(bridge != nullptr && bridge->isSingleGroup()))
        return nullptr;
    checkActive();
    if (handler == nullptr)
        return nullptr;
    // A replacing change passes count 0 like the full refreshes do, and its element-count is
    // ignored.
    const int32_t count = params->getBool(CString("is-replacing")) ? 0 : params->getInt(CString("element-count"));
    if (CError* e = handler->handleUIParam(this, params->getInt(CString("element-offset")), count))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- getters --------------------------------------------------------------------------------

int32_t CUIParam::getElementCount(int32_t g)
{
    if (sharedAttribute != nullptr || simple)
        return 1;
    if (bridge == nullptr || !checkActive())
        return 0;
    return bridge->getElementCount(groupOf(g));
}

int32_t CUIParam::getParamCount()
{
    if (sharedAttribute != nullptr || simple)
        return 1;
    if (bridge == nullptr || !checkActive())
        return 0;
    return bridge->getValuesPerElement();
}

// A simple parameter reports 0..1 here and in getMaxValue, not its simpleMin and simpleMax.
double CUIParam::getMinValue(int32_t valueIndex)
{
    if (simple)
        return 0.0;
    if (bridge == nullptr || !checkActive())
        return 0.0;
    const CAudioParamInfo* info = bridge->getInfo();
    // An index outside the info's list reads as 0.
    return valueIndex >= 0 && valueIndex < info->minValues.getCount() ? info->minValues[valueIndex] : 0.0;
}

double CUIParam::getMaxValue(int32_t valueIndex)
{
    if (simple)
        return 1.0;
    if (bridge == nullptr || !checkActive())
        return 0.0;
    const CAudioParamInfo* info = bridge->getInfo();
    return valueIndex >= 0 && valueIndex < info->maxValues.getCount() ? info->maxValues[valueIndex] : 0.0;
}

// Text that does not parse counts as 0.
double CUIParam::valueTextAsNumber() const
{
    bool ok = false;
    const double v = valueText.toDouble(&ok);
    return ok ? v : 0.0;
}

double CUIParam::toNormalised(double value) const
{
    // Equal bounds would divide by zero. Otherwise, with a range of 20..120, 45 gives 25 / 100 =
    // 0.25 and 150 is held at 1.
    if (simpleMax == simpleMin)
        return 0.0;
    return std::clamp((value - simpleMin) / (simpleMax - simpleMin), 0.0, 1.0);
}

CUIParamValues CUIParam::getNormValues(int32_t elementOffset, int32_t g)
{
    CUIParamValues values;
    if (!checkActive())
        return values;
    if (bridge != nullptr) {
        bridge->getNormValues(groupOf(g), elementOffset + elementBase, values.v);
        return values;
    }
    const double v = valueTextAsNumber();
    // Without a bridge just the first value is filled. A shared value that is not simple has no
    // range here and passes unscaled.
    values[0] = simple ? toNormalised(v) : v;
    return values;
}

CUIParamValues CUIParam::getPlainValues(int32_t elementOffset, int32_t g)
{
    CUIParamValues values;
    if (!checkActive())
        return values;
    if (bridge != nullptr) {
        bridge->getPlainValues(groupOf(g), elementOffset + elementBase, values.v);
        return values;
    }
    // The number stays in its own scale: text "45" in a range of 20..120 is 45 here and 0.25 in
    // getNormValues.
    values[0] = valueTextAsNumber();
    return values;
}

void CUIParam::getValueText(int32_t elementOffset, CString& out, int32_t textMode, int32_t g, int32_t valueIndex)
{
    // Cleared first, so an inactive parameter yields empty text and not what the caller had in
    // out.
    out = CString();
    if (!checkActive())
        return;
    if (bridge == nullptr) {
        out = valueText;
        return;
    }
    bridge->getValueText(groupOf(g), elementOffset + elementBase, valueIndex, out, textMode < 0 ? 0 : textMode);
}

CString CUIParam::getUnitLabel(int32_t valueIndex) const
{
    return bridge != nullptr ? bridge->getUnitLabel(valueIndex) : CString();
}

const CByteArray* CUIParam::getDataItem(int32_t elementOffset, int32_t valueIndex)
{
    if (bridge == nullptr || !checkActive())
        return nullptr;
    // Data items are read from the parameter's own group; the result points at the bridge's item,
    // so the caller must not delete it.
    const int32_t element = elementOffset + elementBase;
    if (element >= bridge->getElementCount(group))
        return nullptr;
    return &bridge->getDataItem(group, element, valueIndex);
}

double CUIParam::getDefaultValue(int32_t elementOffset, int32_t valueIndex)
{
    // No activity check here, so asking for a default never notifies the handler.
    if (bridge == nullptr)
        return 0.0;
    return bridge->getDefaultValue(elementOffset + elementBase, valueIndex);
}

double CUIParam::normToPlain(int32_t valueIndex, double norm)
{
    return bridge != nullptr ? bridge->normToDisplay(valueIndex, norm) : 0.0;
}

double CUIParam::plainToNormClamped(int32_t valueIndex, double display)
{
    return bridge != nullptr ? bridge->plainToNormClamped(valueIndex, display) : 0.0;
}

// --- changes --------------------------------------------------------------------------------

void CUIParam::beginChange(bool mergeable, int32_t mergeKey, const CArray<int32_t>* groups, bool keepEntry)
{
    // Calls nest, and the outermost one decides the settings. They are only noted here, with the
    // group list copied; the bridge hears of the change at the first write. For begin, begin,
    // write, end, end it gets one beginChange, at the write, and one submitChange, at the last
    // end.
    if (changeDepth == 0) {
        beginPending = true;
        pendingMergeable = mergeable;
        pendingMergeKey = mergeKey;
        pendingKeepEntry = keepEntry;
        pendingGroups.clear();
        if (groups != nullptr)
            pendingGroups = *groups;
    }
    ++changeDepth;
}

void CUIParam::clearPendingChange()
{
    beginPending = false;
    pendingMergeable = false;
    pendingMergeKey = -1;
    pendingKeepEntry = false;
    pendingGroups.clear();
}

void CUIParam::flushPendingChange()
{
    if (!beginPending)
        return;
    // Without an active bridge no change is opened, and the noted settings are dropped all the
    // same.
    if (bridge != nullptr && checkActive()) {
        bridge->beginChange(group, pendingMergeable, pendingMergeKey, pendingGroups.isEmpty() ? nullptr : &pendingGroups,
                            pendingKeepEntry);
        changeOpen = true;
    }
    clearPendingChange();
}

void CUIParam::endChange(bool doNotSubmit)
{
    // A surplus end is ignored, so the depth cannot go below zero.
    if (changeDepth == 0)
        return;
    // Inner ends only count down, and an outermost end submits nothing if no write opened a
    // change.
    if (--changeDepth != 0 || !changeOpen)
        return;
    if (!doNotSubmit && bridge != nullptr && checkActive())
        bridge->submitChange();
    changeOpen = false;
    clearPendingChange();
}

void CUIParam::setNormValues(int32_t elementOffset, int32_t g, const CUIParamValues& values)
{
    // Comes before the write so that the bridge has its change open when the first value arrives.
    flushPendingChange();
    if (!checkActive())
        return;
    if (bridge != nullptr)
        bridge->setNormValues(groupOf(g), elementOffset + elementBase, values.v);
    else
        setSimpleValue(values[0]);
}

void CUIParam::setPlainValues(int32_t elementOffset, int32_t g, const CUIParamValues& values)
{
    flushPendingChange();
    if (!checkActive())
        return;
    // Without a bridge the first value is stored as text with four decimals: 12.34567 becomes
    // 123457 ten-thousandths. No clamping to the simple range happens on this path.
    if (bridge != nullptr)
        bridge->setPlainValues(groupOf(g), elementOffset + elementBase, values.v);
    else
        setValueText(formatFixedPoint(roundToInt32(values[0] * 10000.0), 4));
}

void CUIParam::setDataString(int32_t elementOffset, const CString& text, int32_t valueIndex)
{
    flushPendingChange();
    if (!checkActive())
        return;
    if (bridge != nullptr)
        bridge->setDataString(group, elementOffset + elementBase, valueIndex, text);
    else
        setValueText(text);
}

void CUIParam::setDataRaw(int32_t elementOffset, int32_t valueIndex, const CByteArray& bytes)
{
    flushPendingChange();
    if (!checkActive())
        return;
    // Raw bytes have no text form here, so without a bridge nothing is written.
    if (bridge != nullptr)
        bridge->setDataRaw(group, elementOffset + elementBase, valueIndex, bytes);
}

void CUIParam::setSimpleValue(double value)
{
    // The inverse of toNormalised: 0.25 in a range of 20..120 becomes 45, and 1.5 is held at 120.
    // A shared value that is not simple is written as given.
    if (simple)
        value = simpleMin + std::clamp(value, 0.0, 1.0) * (simpleMax - simpleMin);
    setValueText(formatFixedPoint(roundToInt32(value * 10000.0), 4));
}

void CUIParam::setValueText(const CString& text)
{
    // The shared attribute takes the text, and valueText is not touched on this path.
    if (sharedAttribute != nullptr) {
        printAndRelease(sharedAttribute->saveValue(text));
        return;
    }
    if (!simple)
        return;
    printAndRelease(setAttr(CString("shared-attribute-value"), text, true));
    valueText = text;
    // Sent last, so a listener that reads the parameter finds the new text.
    printAndRelease(sendEvent(CString("value-changed"), false));
}

void CUIParam::resetToDefault(int32_t elementOffset, bool createUndo, bool useFirstElement, int32_t g, int32_t undoId)
{
    if (bridge != nullptr && checkActive()) {
        bridge->resetParam(groupOf(g), elementOffset + elementBase, undoId, createUndo, useFirstElement);
        return;
    }
    // An inactive bridge parameter is left alone; the text defaults below are for parameters
    // without a bridge.
    if (bridge != nullptr)
        return;
    double value = sharedAttribute != nullptr ? sharedAttribute->getAttrDouble("def-value")
                                              : getAttrDouble("simple-def-value");
    // The default is in plain scale while setSimpleValue expects 0..1, so it goes there and back:
    // 45 in 20..120 becomes 0.25, then 45 again. A default outside the range ends at the nearer
    // bound.
    if (simple)
        value = toNormalised(value);
    setSimpleValue(value);
}

} // namespace zel
