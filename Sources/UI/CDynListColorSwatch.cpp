/*
 * Gathers the titles of the colour children in a map keyed by index, then appends them in map
 * order.
 */
#include "UI/CDynListColorSwatch.h"

namespace zel {

void CDynListColorSwatch::getItemTitles(int32_t listId, CPtrArray<CString>& titles)
{
    if (listId != 0)
        return;
    CTreeMap<int32_t, CString> byIndex;
    for (const CObject* child : children) {
        if (!child->getAttrBool("is-color"))
            continue;
        const CString& title = child->getAttrString("title");
        // Children with the same index share one entry, so the later one's title stays.
        byIndex.findOrInsert(child->getAttrInt("index"))->value = title.isEmpty() ? child->getAttrString("color") : title;
    }
    for (const auto& node : byIndex)
        titles.add(node.value);
}

} // namespace zel
