/*
 * Keeps an ordered list of texts in two parallel forms: the full text, and a title cut at the last
 * separator. The first build, a changed capacity and the update event all go through rebuild,
 * which gathers the items, trims them, derives the titles and sends "values-changed" only when
 * something differs. setValues bypasses that path and fills both forms directly.
 */
#include "UI/CValueList.h"

#include "Core/CError.h"
#include "Core/TextHelpers.h"

namespace zel {

namespace {

bool sameTexts(const CPtrArray<CString>& a, const CPtrArray<CString>& b)
{
    if (a.getCount() != b.getCount())
        return false;
    for (int32_t i = 0; i < a.getCount(); ++i) {
        if (a[i]->length() != b[i]->length() || !(*a[i] == *b[i]))
            return false;
    }
    return true;
}

} // namespace

CValueList::CValueList() = default;

CValueList::~CValueList() = default;

void CValueList::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CValueList, "max-capacity", attrMaxCapacity),
        ZEL_EVENT(CValueList, "update-values", onUpdateValues),
    };
    descriptor->declare(schema);
}

CError* CValueList::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    addEmptyValue = getAttrBool("add-empty-value");
    addManualItems = getAttrBool("is-add-manual-items");
    separator = getAttrString("separator-char");
    return nullptr;
}

CError* CValueList::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Sent after the first rebuild, so a non-empty list has already sent "values-changed" by the
    // time this event goes out.
    if (CError* e = sendEvent(CString("value-list-ready"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue* value)
{
    // Zero or a negative capacity means no limit, as rebuild trims only for values above 0.
    const int32_t capacity = value->asInt();
    if (capacity == maxCapacity)
        return nullptr;
    maxCapacity = capacity;
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CValueList::onUpdateValues()
{
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CValueList::updateValues(CPtrArray<CString>& items)
{
    // With manual items on, rebuild has already collected the text content as fixed items;
    // collecting it here too would list each twice.
    if (!addManualItems)
        collectTextContent(this, items);
    return nullptr;
}

// An index outside the list gives the empty string, which a caller cannot tell from an empty
// title.
const CString& CValueList::getValue(int32_t index) const noexcept
{
    return index >= 0 && index < titles.getCount() ? *titles[index] : CString::emptyString;
}

const CString& CValueList::getFullValue(int32_t index) const noexcept
{
    return index >= 0 && index < fullTexts.getCount() ? *fullTexts[index] : CString::emptyString;
}

CError* CValueList::rebuild()
{
    CPtrArray<CString> items;
    if (addEmptyValue)
        items.addCStr("---");
    if (addManualItems)
        collectTextContent(this, items);
    // Items gathered so far are exempt from the capacity: with the "---" entry, two manual items
    // and a capacity of 5, up to 8 items stay.
    fixedItemCount = items.getCount();
    if (CError* e = updateValues(items))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (maxCapacity > 0)
        while (items.getCount() > maxCapacity + fixedItemCount)
            items.removeAt(items.getCount() - 1);

    // Copied before the cut below, so index i means the same item in both lists. With separator
    // "/", "a/b/c" keeps its full text and gets the title "a/b".
    CPtrArray<CString> full;
    full.appendCopies(items);
    if (!separator.isEmpty()) {
        for (CString* item : items) {
            const int32_t at = findLast(*item, separator);
            if (at >= 0)
                *item = item->mid(0, at);
        }
    }
    // Both lists are compared because a change behind the separator, "a/b" to "a/c", leaves the
    // title the same.
    if (sameTexts(titles, items) && sameTexts(fullTexts, full))
        return nullptr;
    titles = std::move(items);
    fullTexts = std::move(full);
    if (CError* e = sendEvent(CString("values-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Applies no separator or capacity and sends the event even for equal items; the next rebuild
// replaces these values.
CError* CValueList::setValues(const CPtrArray<CString>& items)
{
    titles.clear();
    titles.appendCopies(items);
    fullTexts.clear();
    fullTexts.appendCopies(items);
    if (CError* e = sendEvent(CString("values-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Joins neighbouring content and breaks into one item, "x[BR]y", until a paragraph ends it. The
// paragraph's own content attribute is appended to that pending text, and its children then form
// separate items.
void CValueList::collectTextContent(const CObject* object, CPtrArray<CString>& items)
{
    CString text;
    for (const CObject* child : object->children) {
        if (child->tag == "content") {
            text.append(child->getAttrString("value"));
        } else if (child->tag == "ui:textview-br") {
            text.append(CString("[BR]"));
        } else if (child->tag == "ui:textview-p") {
            const CString& content = child->getAttrString("content");
            if (!content.isEmpty())
                text.append(content);
            if (!text.isEmpty()) {
                items.add(text);
                text = CString();
            }
            collectTextContent(child, items);
        }
    }
    if (!text.isEmpty())
        items.add(text);
}

} // namespace zel
