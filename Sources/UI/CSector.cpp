/*
 * Looks up and searches a sector's view lists; findList leaves the tree as it is, while listOf
 * inserts an empty list for a new key.
 */
#include "UI/CSector.h"

namespace zel {

CSector::~CSector() = default;

CSectorViewList* CSector::findList(int32_t key) const
{
    auto* node = viewsByZ.find(key);
    return node != nullptr ? &node->value : nullptr;
}

CSectorViewList& CSector::listOf(int32_t key)
{
    return viewsByZ.findOrInsert(key)->value;
}

bool CSector::isCached(const CView* view) const noexcept
{
    for (const CView* v : cachedViews)
        if (v == view)
            return true;
    return false;
}

} // namespace zel
