/*
 * Supplies the defaults of a list provider and answers queries about item states from a cache kept
 * per list. The cache fills as a side effect of producing titles, so a query on a list without an
 * entry first runs the title production.
 */
#include "UI/CDynList.h"

#include "Core/CAttrMap.h"
#include "Core/CError.h"

namespace zel {

bool isSelectableTitle(const CString& title)
{
    return !(title == "[IMG=is.button#HR:Action]") && !(title.mid(0, 5) == "[N/A]");
}

CDynList::~CDynList() = default;

int32_t CDynList::getSelectedItem(int32_t)
{
    return -1;
}

CError* CDynList::getItemEventParams(int32_t, int32_t, CAttrMap* params)
{
    if (params != nullptr)
        params->clear();
    return nullptr;
}

int32_t CDynList::getItemListId(int32_t listId, int32_t)
{
    return listId == -1 ? 0 : -1;
}

void CDynList::updateItemCache(int32_t listId)
{
    // The titles are thrown away; the call is made for the states the provider records meanwhile.
    CPtrArray<CString> scratch;
    getItemTitles(listId, scratch);
}

const CDynListItemState* CDynList::findState(int32_t listId, int32_t index)
{
    // Only a missing entry triggers a read. A list emptied by clearItemCache still has its entry,
    // so its items report -1 and unmarked until its titles are produced again.
    if (itemCache.find(listId) == nullptr)
        updateItemCache(listId);
    const auto* list = itemCache.find(listId);
    if (list == nullptr)
        return nullptr;
    const auto* item = list->value.find(index);
    return item != nullptr ? &item->value : nullptr;
}

bool CDynList::isItemMarked(int32_t listId, int32_t index)
{
    const CDynListItemState* state = findState(listId, index);
    return state != nullptr && state->isMarked;
}

int32_t CDynList::getItemValue(int32_t listId, int32_t index)
{
    const CDynListItemState* state = findState(listId, index);
    return state != nullptr ? state->value : -1;
}

CString CDynList::getItemTitle(int32_t listId, int32_t index)
{
    CPtrArray<CString> titles;
    getItemTitles(listId, titles);
    if (index < 0 || index >= titles.getCount())
        return CString();
    return *titles[index];
}

void CDynList::clearItemCache(int32_t listId)
{
    itemCache.findOrInsert(listId)->value.clear();
}

CDynListItemState& CDynList::itemState(int32_t listId, int32_t index)
{
    return itemCache.findOrInsert(listId)->value.findOrInsert(index)->value;
}

} // namespace zel
