/*
 * Keeps a list of child views, one per object, and shows each object's value and its title on
 * them. The count comes from a title list, a count parameter or an attribute, and setObjectCount
 * creates or releases items to match. Values are read through getObjectValue, from the values
 * parameter or, in attribute mode, from one shared attribute, and refreshValues passes them to the
 * items. A popup choice takes the opposite way, from list index to parameter value. The value list
 * is created on demand, so code that maps values calls ensureValueList first.
 */
#include "UI/CControlArray.h"

#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/TextHelpers.h"
#include "UI/CDynList.h"
#include "UI/CDynListObject.h"
#include "UI/CDynListValueList.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/UIValueRules.h"

namespace zel {

CControlArray::CControlArray() = default;

// The references are dropped in the body, while the array's other members still exist.
CControlArray::~CControlArray()
{
    interfaceClient.reset();
    titleList.reset();
    valueList.reset();
}

void CControlArray::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CControlArray, "element", attrElement),
        ZEL_ATTR(CControlArray, "selected-object", attrSelectedObject),
        ZEL_EVENT(CControlArray, "object-title-list-update", onObjectTitleListUpdate),
        ZEL_EVENT(CControlArray, "object-value-list-update", onObjectValueListUpdate),
        ZEL_EVENT_PARAMS(CControlArray, "set-object-value-by-string", onSetObjectValueByString),
        ZEL_EVENT_PARAMS(CControlArray, "toggle-default-value", onToggleDefaultValue),
    };
    descriptor->declare(schema);
}

// Copies the flags and texts from the attributes into fields, which the later code reads instead
// of the attributes.
CError* CControlArray::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, nullptr, CString("interface-client"));
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        combinedChange.setClient(client);
    attrMode = getAttrBool("is-attr-mode");
    callPopupResult = getAttrBool("is-call-popup-result");
    disableValuesUpdate = getAttrBool("is-disable-values-update");
    ignoreInactiveValues = getAttrBool("is-ignore-inactive-values");
    uniqueValuesOnly = getAttrBool("is-unique-values-only");
    unknownValueText = getAttrString("unknown-value-char");
    valueSeparator = getAttrString("value-separator-char");
    itemTag = getAttrString("object-tag");
    // setObjectCount creates its items from this tag, so an array without one fails here and not
    // at the first item.
    if (itemTag.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

CError* CControlArray::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    titleList.init(this, CString::emptyString, CString::emptyString, nullptr, CString("object-title-list"));
    titleList.listen(CString("values-changed"), CString("object-title-list-update"));
    // A title list decides the count when there is one. Otherwise "object-count" does, unless a
    // count parameter is registered, which sets the count in onHandleUIParam; -1 stands for no
    // count given.
    if (CValueList* titles = titleList.resolve()) {
        if (CError* e = setObjectCount(titles->getValueCount()))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (countParam == nullptr && getAttrInt("object-count") != -1) {
        if (CError* e = setObjectCount(getAttrInt("object-count")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Sent after the items known so far have been created, so that a listener finds them in place.
    if (CError* e = sendEvent(CString("control-array-ready"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- helpers --------------------------------------------------------------------------------

bool CControlArray::isDisabledInTree() const
{
    // Starts at the array itself and climbs through its parents; one disabled view on the way is
    // enough.
    for (const CView* v = this; v != nullptr; v = v->parentCView)
        if (v->isDisabled)
            return true;
    return false;
}

// An item may name a view below it to carry the "error" state. A path that finds nothing, or an
// object that is no view, leaves the state on the item itself.
CView* CControlArray::stateViewOf(CView* item) const
{
    const CString& path = item->getAttrString("object-state-path");
    if (!path.isEmpty())
        if (auto* view = dynamic_cast<CView*>(item->findObject(path)))
            return view;
    return item;
}

// Drops the list's cached items before reading, so the titles reflect its present content. Without
// a list the result is empty.
void CControlArray::fetchTitles(CPtrArray<CString>& titles)
{
    titles.clear();
    CDynListObject* list = valueList.resolve();
    if (list == nullptr)
        return;
    list->clearItemCache(0);
    list->getItemTitles(0, titles);
}

// Turns a value into its position in the value list. The titles are fetched just for the number of
// items; of several items with the same value the first wins, and -1 means that none has it.
int32_t CControlArray::findItemByValue(int32_t value)
{
    CDynListObject* list = valueList.resolve();
    if (list == nullptr)
        return -1;
    CPtrArray<CString> titles;
    fetchTitles(titles);
    for (int32_t i = 0; i < titles.getCount(); ++i)
        if (list->getItemValue(0, i) == value)
            return i;
    return -1;
}

// The offset between the parameter's plain values and the array's zero-based ones. getObjectValue
// subtracts it and onPopupResult adds it, so both must use this same rounding.
int32_t CControlArray::roundedMinimum(CUIParam* param) const
{
    return roundToInt32(param->getMinValue(0));
}

// Does nothing when the list already resolves. Callers still check the resolved pointer
// afterwards, as success here is not taken as proof of a list.
CError* CControlArray::ensureValueList()
{
    if (valueList.getOwner() != nullptr && valueList.resolve() != nullptr)
        return nullptr;
    if (CError* e = CDynListValueList::create(this, valueList, CString("object-value-list"),
                                              CString("object-value-list-update"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- items ----------------------------------------------------------------------------------

CError* CControlArray::setObjectCount(int32_t count)
{
    // A negative count is taken as 0 and so releases every item.
    if (count < 0)
        count = 0;
    const int32_t current = items.getCount();
    if (count == current)
        return nullptr;
    if (count < current) {
        // All surplus items are hidden before the first is released, so an error while hiding
        // leaves the item list complete.
        for (int32_t i = count; i < current; ++i) {
            if (CError* e = items[i]->setAttrInt(CString("is-hidden"), 1, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        // Goes from the end down, so that shortening the list drops just the item released a
        // moment before.
        for (int32_t i = current - 1; i >= count; --i) {
            items[i]->releaseBridged();
            items.setCount(i);
        }
        if (area != nullptr && area->getNetwork() != nullptr)
            area->getNetwork()->queueLayout(area);
        return nullptr;
    }

    // The list has to exist before the loop: getObjectValue maps values through it, and the new
    // items are given its full name.
    if (CError* e = ensureValueList())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CPtrArray<CString> valueTitles;
    fetchTitles(valueTitles);
    CValueList* titles = titleList.resolve();
    CDynListObject* list = valueList.resolve();
    // Existing items stay as they are. Growing from 3 to 5 creates "object3" and "object4", whose
    // "object-index-incr" is 4 and 5.
    for (int32_t i = current; i < count; ++i) {
        CAttrMap attrs;
        attrs.setInt(CString("object-index"), i);
        attrs.setInt(CString("object-index-incr"), i + 1);
        attrs.setText(CString("object-title"),
                      titles != nullptr && i < titles->getValueCount() ? titles->getValue(i) : unknownValueText);
        const int32_t v = getObjectValue(i);
        attrs.setInt(CString("object-value"), v);
        bool unknown = true;
        if (isDisabledInTree()) {
            // Under a disabled view the items show no value title, as in refreshValues.
            attrs.setText(CString("object-value-title"), CString::emptyString);
        } else if (v >= 0 && v < valueTitles.getCount()) {
            attrs.setText(CString("object-value-title"), *valueTitles[v]);
            unknown = false;
        } else {
            attrs.setText(CString("object-value-title"), unknownValueText);
        }
        if (list != nullptr)
            attrs.setText(CString("object-value-list"), list->getFullName());
        CView* item = nullptr;
        if (CError* e = createChild(item, itemTag, CString::concatFromCStr("object", CString::fromInt(i)), true,
                                    nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        items.add(item);
        if (unknown) {
            if (CError* e = stateViewOf(item)->setState(CString("error"), true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    // One layout request covers the whole change; an array without an area or network has nothing
    // to queue it on.
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueLayout(area);
    return nullptr;
}

// In attribute mode the index plays no part: all items share "object-value". Otherwise the plain
// value is made zero-based and, with a value list, turned into a position in it. With minimum 1 a
// plain value of 4 becomes 3, and a list with the values 0, 3 and 5 gives position 1. The result
// is -1 without a values parameter or when the list lacks the value.
int32_t CControlArray::getObjectValue(int32_t index)
{
    if (attrMode)
        return getAttrInt("object-value");
    if (valuesParam == nullptr)
        return -1;
    const int32_t v = roundToInt32(valuesParam->getPlainValues(index, -1)[0]) - roundedMinimum(valuesParam);
    if (valueList.getOwner() != nullptr && valueList.resolve() != nullptr)
        return findItemByValue(v);
    return v;
}

// Writes the value and its title to every item and sets or clears the error state to match. It
// runs after any change of values, list or disabled state.
CError* CControlArray::refreshValues()
{
    // setDisabled and the parameter handlers can call this early; before the array is loaded there
    // is nothing to update.
    if (initState < kStateLoaded)
        return nullptr;
    if (CError* e = ensureValueList())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // With this flag the items keep what they last showed while the values parameter is missing or
    // inactive.
    if (ignoreInactiveValues && (valuesParam == nullptr || !valuesParam->checkActive()))
        return nullptr;
    const bool disabled = isDisabledInTree();
    for (int32_t i = 0; i < items.getCount(); ++i) {
        CView* item = items[i];
        const int32_t v = getObjectValue(i);
        if (CError* e = item->setAttrInt(CString("object-value"), v, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // Stays in place when there is no list or when the value lies outside it, -1 included.
        CString title = unknownValueText;
        if (valueList.resolve() != nullptr) {
            CPtrArray<CString> titles;
            fetchTitles(titles);
            if (v >= 0 && v < titles.getCount()) {
                title = *titles[v];
                // A title that isSelectableTitle turns down loses its first five characters before
                // it is shown.
                if (!isSelectableTitle(title))
                    title = title.mid(5);
                // Only the part before the last separator is shown: with "|" as separator,
                // "Bass|Sub|Deep" becomes "Bass|Sub". A title without one stays whole.
                const int32_t at = findLast(title, valueSeparator);
                if (at >= 0)
                    title = title.mid(0, at);
            }
        }
        // A disabled array blanks the title and leaves the error state as it was.
        if (disabled) {
            title = CString();
        } else {
            // The error state follows the text about to be shown: it is set when that equals the
            // unknown-value text and removed otherwise.
            CView* stateView = stateViewOf(item);
            CError* e = title.length() == unknownValueText.length() && title == unknownValueText
                            ? stateView->setState(CString("error"), false)
                            : stateView->unsetState(CString("error"), false);
            if (e != nullptr)
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (CError* e = item->setAttr(CString("object-value-title"), title, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// One inactive parameter disables the array whatever the attribute says. Parameters that were
// never registered do not count.
CError* CControlArray::updateDisabled(bool disabledAttribute)
{
    bool disabled = disabledAttribute;
    for (CUIParam* p : {countParam, selectedParam, valuesParam})
        if (p != nullptr && !p->checkActive())
            disabled = true;
    if (CError* e = setDisabled(disabled))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- view and handler overrides -------------------------------------------------------------

CError* CControlArray::setDisabled(bool value)
{
    if (CError* e = CView::setDisabled(value))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Has to follow the base class call, since refreshValues reads the disabled flags again
    // through isDisabledInTree.
    if (CError* e = refreshValues())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A view above the array disabled or enabled empties or restores the titles as the array's own
// flag does.
CError* CControlArray::onDisabledChanged()
{
    if (CError* e = CView::onDisabledChanged())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = refreshValues())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A missing value counts as not disabled, though an inactive parameter can still disable the
// array.
CError* CControlArray::attrIsDisabled(CAttrValue* value)
{
    if (CError* e = updateDisabled(value != nullptr && value->asBool()))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Sorts parameters into their roles by short name; other names are ignored. The later handlers
// compare these pointers instead of names.
void CControlArray::onRegisterUIParam(CUIParam* param)
{
    const CString name = param->getShortName();
    if (name == "ui-param-count")
        countParam = param;
    else if (name == "ui-param-selected-object")
        selectedParam = param;
    else if (name == "ui-param-values")
        valuesParam = param;
}

void CControlArray::onUIParamActivated(CUIParam*)
{
    // Starts from the attribute again, so with "is-disabled" off the array is enabled once its
    // last inactive parameter is active. This handler cannot return an error, so it is printed.
    printAndRelease(updateDisabled(getAttrBool("is-disabled")));
}

void CControlArray::onUIParamDeactivated(CUIParam*)
{
    printAndRelease(updateDisabled(getAttrBool("is-disabled")));
}

// The count is the plain value of element 0, with no minimum subtracted. A new selection is just
// stored, while new values refresh all items.
CError* CControlArray::onHandleUIParam(CUIParam* param, int32_t, int32_t)
{
    if (param == nullptr)
        return nullptr;
    if (param == countParam) {
        if (CError* e = setObjectCount(roundToInt32(param->getPlainValues(0, -1)[0])))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (param == selectedParam) {
        selectedObject = roundToInt32(param->getPlainValues(0, -1)[0]);
    } else if (param == valuesParam) {
        if (CError* e = refreshValues())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// --- schema handlers ------------------------------------------------------------------------

CError* CControlArray::attrElement(CAttrValue* value)
{
    element = value->asInt();
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttrValue* value)
{
    // A registered parameter owns the selection, so the attribute is ignored then.
    if (selectedParam == nullptr)
        selectedObject = value->asInt();
    return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate()
{
    CValueList* titles = titleList.resolve();
    if (titles == nullptr)
        return nullptr;
    // The count is matched first, so that the loop below also reaches the items created for new
    // titles.
    if (CError* e = setObjectCount(titles->getValueCount()))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (int32_t i = 0; i < items.getCount(); ++i) {
        const CString& title = i < titles->getValueCount() ? titles->getValue(i) : unknownValueText;
        if (CError* e = items[i]->setAttr(CString("object-title"), title, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// A changed list can move or rename values, so the items are refreshed in either mode. Without
// attribute mode or a values parameter there is nothing to show.
CError* CControlArray::onObjectValueListUpdate()
{
    if (attrMode) {
        if (CError* e = refreshValues())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (valuesParam != nullptr) {
        if (CError* e = onHandleUIParam(valuesParam, 0, 0))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Takes a popup's choice for the item named by "source" and stores its value in the shared
// attribute or in that item's element of the values parameter. A source that cannot be found
// stands for element 0.
CError* CControlArray::onPopupResult(CAttrMap* params)
{
    // Declared at function level because params may point to it until the end.
    CAttrMap none;
    if (params == nullptr)
        params = &none;
    CObject* source = findObject(params->getText(CString("source")));
    const int32_t k = source != nullptr ? source->getAttrInt("object-index") : 0;
    if (k < 0)
        return nullptr;
    // The choice is an index into the value list: without the list it cannot be mapped.
    if (CError* e = ensureValueList())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const int32_t index = params->getText(CString("index")).parseInt(0);
    CDynListObject* list = valueList.resolve();
    // The list translates the chosen index into a value; with no list, or when it answers -1, the
    // index itself is the value.
    int32_t value = list != nullptr ? list->getItemValue(0, index) : -1;
    if (value == -1)
        value = index;

    if (attrMode) {
        if (CError* e = setAttrInt(CString("object-value"), value, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = refreshValues())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The additions go into a copy, which leaves the caller's map as it came.
        CAttrMap out = *params;
        out.setInt(CString("object-value"), value);
        out.setText(CString("object-value-string"), list != nullptr ? list->getItemTitle(0, value) : CString());
        if (CError* e = runCommand(CString("popup-result"), &out))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }

    if (valuesParam != nullptr && !disableValuesUpdate) {
        // The reverse of getObjectValue: with minimum 1, the value 3 is written as 4.
        const double p = double(value + roundedMinimum(valuesParam));
        const bool combine = params->getBool(CString("combine-changes"));
        // A combined change registers the parameter before the change begins and is committed
        // after it has ended, so the order of these calls matters.
        if (combine)
            combinedChange.addParam(valuesParam);
        valuesParam->beginChange(false, -1, nullptr, combine);
        CUIParamValues values;
        values[0] = p;
        valuesParam->setPlainValues(k, -1, values);
        // Other items holding the same plain value are set to default-constructed values. This
        // happens before endChange, so it belongs to the same change as the choice itself.
        if (uniqueValuesOnly) {
            for (int32_t j = 0; j < items.getCount(); ++j) {
                if (j == k)
                    continue;
                const double c = valuesParam->getPlainValues(j, -1)[0];
                if (valuesEqual(c, p)) {
                    CUIParamValues zero;
                    valuesParam->setPlainValues(j, -1, zero);
                }
            }
        }
        valuesParam->endChange(combine);
        if (combine)
            combinedChange.commit(CString::emptyString);
    }
    // Reached outside attribute mode, which has run its command and returned above. The command
    // also runs when updating the parameter is switched off.
    if (callPopupResult) {
        if (CError* e = runCommand(CString("popup-result"), params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Looks for a list title equal to the given string and stores its position in "object-value". The
// whole title has to match, including the parts refreshValues cuts off for display. Without a
// match the attribute keeps its value.
CError* CControlArray::onSetObjectValueByString(CAttrMap* params)
{
    if (valueList.getOwner() == nullptr || valueList.resolve() == nullptr) {
        if (CError* e = ensureValueList())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (valueList.resolve() == nullptr)
        return nullptr;
    const CString text = params != nullptr ? params->getText(CString("string")) : CString();
    CPtrArray<CString> titles;
    fetchTitles(titles);
    for (int32_t i = 0; i < titles.getCount(); ++i) {
        if (titles[i]->length() == text.length() && *titles[i] == text) {
            if (CError* e = setAttrInt(CString("object-value"), i, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            // The first of several equal titles is taken.
            break;
        }
    }
    if (CError* e = refreshValues())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Switches one element between its default and the value it had before. With default 0 and current
// 7, the first call remembers 7 and writes 0, and the second writes 7 again.
CError* CControlArray::onToggleDefaultValue(CAttrMap* params)
{
    if (valuesParam == nullptr)
        return nullptr;
    const int32_t k = params != nullptr ? params->getText(CString("object-index")).parseInt(0) : 0;
    // Items send their own index; anything else names no element.
    if (k < 0 || k >= valuesParam->getElementCount(-1))
        return nullptr;
    const double cur = valuesParam->getPlainValues(k, -1)[0];
    // Remembered values are kept apart for each setting of the "element" attribute.
    CTreeMap<int32_t, double>& memory = toggleMemory.findOrInsert(element)->value;
    // Gives every index up to k an entry, starting at its default, so that the lookups of k below
    // always find a node.
    for (int32_t i = 0; i <= k; ++i) {
        bool isNew = false;
        auto* node = memory.findOrInsert(i, &isNew);
        if (isNew)
            node->value = valuesParam->getDefaultValue(i, 0);
    }
    const double def = valuesParam->getDefaultValue(k, 0);
    CUIParamValues values;
    // At the default the remembered value comes back; if none was stored yet, that is the default
    // itself and the value stays the same.
    if (valuesEqual(cur, def)) {
        values[0] = memory.find(k)->value;
    } else {
        memory.find(k)->value = cur;
        values[0] = def;
    }
    valuesParam->setPlainValues(k, -1, values);
    return nullptr;
}

} // namespace zel
