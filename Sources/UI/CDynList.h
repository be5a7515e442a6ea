#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAttrMap;
class CError;

// Whether a list title can be chosen: not the separator row "[IMG=is.button#HR:Action]" and not
// an unavailable item ("[N/A]..."), which viewers show but never choose.
bool isSelectableTitle(const CString& title);

// What a provider knows of one item beyond its title: a number it attaches (-1 when none) and
// whether it declares the item not available.
struct CDynListItemState {
    int32_t value = -1;
    bool isMarked = false;
};

// The dynamic-list interface: a tree of titled item lists named by 32-bit list ids (-1 is the
// root; an item may open another list as its sub-list), produced on demand. Consumers (text
// views and their popups, buttons with item lists, control arrays) ask for titles whenever they
// lay out and rebuild on the provider's "dynamic-list-updated"; the item cache keeps the item
// states of the lists read so far until the provider's next change. Main thread only, no lock.
class CDynList : public CCheckedObject {
public:
    using ItemStates = CTreeMap<int32_t, CDynListItemState>;

    CDynList() = default;
    CDynList(const CDynList&) = delete;
    CDynList& operator=(const CDynList&) = delete;
    virtual ~CDynList();

    // ---- virtual operations, in slot order
    // The item shown as selected in the list; -1 for none.
    virtual int32_t getSelectedItem(int32_t listId);
    // The extra parameters that travel with the choice of an item; the default leaves the map
    // empty.
    virtual CError* getItemEventParams(int32_t listId, int32_t index, CAttrMap* params);
    // The list an item opens, or -1 for a plain item; by default every item of the root opens
    // list 0.
    virtual int32_t getItemListId(int32_t listId, int32_t index);
    // Appends the list's titles, item 0 first, recording item states in the cache as it goes.
    virtual void getItemTitles(int32_t listId, CPtrArray<CString>& titles) = 0;
    // Makes sure the cache holds the list's item states.
    virtual void updateItemCache(int32_t listId);

    // ---- the queries every consumer uses
    // Marks read false and values -1 for lists and items without a state; an uncached list is
    // read first.
    bool isItemMarked(int32_t listId, int32_t index);
    int32_t getItemValue(int32_t listId, int32_t index);
    // The title at the index, read afresh; empty out of range.
    CString getItemTitle(int32_t listId, int32_t index);

    // The list's cache entry, emptied (created when missing): consumers clear it before reading
    // the titles they show.
    void clearItemCache(int32_t listId);
    // The state of one item, its list's entry created when missing (providers, while they
    // produce titles).
    CDynListItemState& itemState(int32_t listId, int32_t index);

    CTreeMap<int32_t, ItemStates> itemCache;

private:
    const CDynListItemState* findState(int32_t listId, int32_t index);
};

} // namespace zel
