/*
 * Links entries through their own next pointer, so appending allocates nothing.
 */
#include "Audio/CAudioParamChangeList.h"

#include "Audio/CAudioParamQueuedUpdate.h"

namespace zel {

void CAudioParamChangeList::append(CAudioParamQueuedUpdate* entry) noexcept
{
    // Drops the link from a former list; callers moving entries must read next first.
    entry->next = nullptr;
    if (tail != nullptr)
        tail->next = entry;
    else
        head = entry;
    tail = entry;
}

int32_t CAudioParamChangeList::getCount() const noexcept
{
    int32_t n = 0;
    for (const CAudioParamQueuedUpdate* e = head; e != nullptr; e = e->next)
        ++n;
    return n;
}

} // namespace zel
