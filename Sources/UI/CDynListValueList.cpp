/*
 * Presents a value list as a dynamic list. create looks at what the owner's attribute names: for a
 * value list it makes a wrapper child and binds the reference to that, otherwise it binds the
 * reference through the attribute itself. Afterwards "values-changed" from the value list reaches
 * onValuesChanged, goes on as "dynamic-list-updated", and viewers fetch the rows through
 * getItemTitles.
 */
#include "UI/CDynListValueList.h"

#include "Core/TextHelpers.h"
#include "UI/CValueList.h"

namespace zel {

CDynListValueList::~CDynListValueList()
{
    valueList.reset();
}

void CDynListValueList::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CDynListValueList, "values-changed", onValuesChanged),
    };
    d->declare(schema);
}

CError* CDynListValueList::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    valueList.init(this, CString::emptyString, CString("values-changed"), this, CString("value-list"));
    valueList.setRequired(true);
    // Without this the rows would be right once but never follow later changes of the values.
    valueList.listen(CString("values-changed"), CString("values-changed"));
    return nullptr;
}

CError* CDynListValueList::onValuesChanged()
{
    if (CError* e = notifyDynamicListUpdated())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CDynListValueList::getItemTitles(int32_t listId, CPtrArray<CString>& titles)
{
    CValueList* list = valueList.resolve();
    if (list == nullptr)
        return;
    const CString separator = list->getAttrString("separator-char");
    const CPtrArray<CString>& texts = list->getFullValues();
    for (int32_t i = 0; i < texts.getCount(); ++i) {
        const CString& text = *texts[i];
        // Splits at the last separator: with "|", "A|B|7" gives the title "A|B" and the value 7.
        // In "A|x" the tail is no number, so the title is still "A" but the value is the row
        // index.
        const int32_t at = separator.isEmpty() ? -1 : findLast(text, separator);
        int32_t value = i;
        if (at >= 0) {
            bool ok = false;
            value = text.mid(at + separator.length()).parseInt(i, &ok);
            if (!ok)
                value = i;
            titles.add(text.mid(0, at));
        } else {
            titles.add(text);
        }
        CDynListItemState& state = itemState(listId, i);
        state.value = value;
        state.isMarked = false;
    }
}

CError* CDynListValueList::create(CObject* owner, CTarget<CDynListObject*>& reference, const CString& attrName,
                                  const CString& handlerName, bool required)
{
    const CString path = owner->getAttrString(attrName);
    CObject* found = path.isEmpty() ? nullptr : owner->findObject(path);
    if (auto* list = dynamic_cast<CValueList*>(found)) {
        CAttrMap attrs;
        // The child's init looks up its value list by this attribute, so it has to be among the
        // attributes passed at creation.
        attrs.setText(CString("value-list"), list->getFullName());
        CDynListValueList* child = nullptr;
        if (CError* e = owner->createChild(child, owner->getAttrString("dynlist-value-list-tag"),
                                           CString("dynlist-value-list"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, owner->getFullName(), CString::emptyString);
        reference.init(owner, child->getFullName(), handlerName, owner, CString::emptyString);
    } else {
        reference.init(owner, CString::emptyString, handlerName, owner, attrName);
    }
    reference.setRequired(required);
    // An optional list that does not resolve is no error, and its listener is still set up; only a
    // required one falls through to the message below.
    if (reference.resolve() != nullptr || !required) {
        if (!handlerName.isEmpty())
            reference.listen(CString("dynamic-list-updated"), handlerName);
        return nullptr;
    }
    return ZEL_ADD_ERROR(nullptr, owner->getFullName(),
                         "@zelstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
                         "'%2' (in '%3').",
                         attrName, path, owner->getFullName());
}

} // namespace zel
