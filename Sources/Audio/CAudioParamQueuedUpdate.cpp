/*
 * Copies a parameter update into an entry that owns its values and items, and folds a later update
 * into an entry that is still waiting. create fills the entry from a caller's record; merge then
 * combines two such entries without taking memory, and returns false when it cannot, leaving both
 * as they were. Both methods keep update.values pointing into the entry's own array, or null when
 * there is nothing to point at.
 */
#include "Audio/CAudioParamQueuedUpdate.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

// Values of one element of the record's format.
int32_t valuesPerElement(const CAudioParamUpdate& record) noexcept
{
    return record.elementSize > 0 ? record.elementSize : 0;
}

// At least the values the array holds inline, so that a merge of small ranges grows in place.
void setValueCount(CArray<double>& array, int32_t count)
{
    if (array.getCapacity() < count)
        array.setCapacity(std::max(count, CArray<double>::inlineCount));
    array.setCount(count);
}

} // namespace

CAudioParamQueuedUpdate* CAudioParamQueuedUpdate::create(CAudioParam* param, const CAudioParamUpdate& record)
{
    auto* entry = new CAudioParamQueuedUpdate;
    entry->param = param;
    entry->update = record;
    entry->update.values = nullptr;
    entry->update.items = &entry->items;
    if (record.elementCount < 1 || record.values == nullptr) {
        entry->update.elementCount = std::max(record.elementCount, 0);
        // A record without values is queued as empty whatever count it states, so that no reader
        // follows the count into a null array.
        if (record.values == nullptr)
            entry->update.elementCount = 0;
        return entry;
    }
    const int32_t count = record.elementCount * valuesPerElement(record);
    setValueCount(entry->values, count);
    if (entry->isItemType()) {
        static const CAudioParamData noItems;
        const CAudioParamData& source = record.items != nullptr ? *record.items : noItems;
        // The ids in the record refer to the source's items. Each item is copied into the entry's
        // own set and its new id is stored in the value's place.
        for (int32_t i = 0; i < count; ++i)
            entry->values[i] = entry->items.copyItem(CAudioParamData::idFromValue(record.values[i]), source);
    } else if (count > 0) {
        std::memcpy(entry->values.data(), record.values, size_t(count) * sizeof(double));
    }
    entry->update.values = count > 0 ? entry->values.data() : nullptr;
    return entry;
}

bool CAudioParamQueuedUpdate::merge(CAudioParamQueuedUpdate& laterEntry) noexcept
{
    const CAudioParamUpdate& later = laterEntry.update;
    if (later.elementSize != update.elementSize || later.dataType != update.dataType
        || later.singleGroup != update.singleGroup || later.singleElement != update.singleElement)
        return false;
    if (later.elementCount < 0 || (later.elementCount > 0 && later.values == nullptr))
        return false;
    const int64_t ef = update.firstElement;
    const int64_t ec = update.elementCount;
    const int64_t uf = later.firstElement;
    const int64_t uc = later.elementCount;
    int64_t first = 0;
    int64_t end = 0;
    if (uf <= ef) {
        if (!later.truncate && uf + uc < ef)
            return false;
        first = uf;
        end = later.truncate ? uf + uc : std::max(ef + ec, uf + uc);
    } else {
        // Touching ranges merge, ranges with a gap do not: an entry holding elements 4 to 7 takes
        // a later range that starts at 8, but not one that starts at 9.
        if (uf > ef + ec)
            return false;
        first = ef;
        end = later.truncate ? uf + uc : std::max(ef + ec, uf + uc);
    }
    const bool truncate = update.truncate || later.truncate;
    const int32_t size = valuesPerElement(update);

    // The later range replaces this one's whole: its values and items are taken over.
    if (first == uf && end == uf + uc) {
        // The arrays change places by moves, so the old buffer leaves with laterEntry and nothing
        // is freed here. The item sets swap contents, which keeps both update.items pointers
        // right.
        CArray<double> mine(static_cast<CArray<double>&&>(values));
        values = static_cast<CArray<double>&&>(laterEntry.values);
        laterEntry.values = static_cast<CArray<double>&&>(mine);
        items.swap(laterEntry.items);
        update.firstElement = later.firstElement;
        update.elementCount = later.elementCount;
        update.truncate = truncate;
        update.values = uc > 0 && size > 0 ? values.data() : nullptr;
        laterEntry.update.values = laterEntry.values.isEmpty() ? nullptr : laterEntry.values.data();
        return true;
    }
    // Items would be copied into this entry's set, which takes memory.
    if (isItemType())
        return false;
    const int64_t newCount = end - first;
    if (newCount * size > int64_t(values.getCapacity()))
        return false;

    // In place: this entry's elements move up when the later range starts before them, then
    // the later values are written over their range.
    values.setCount(int32_t(newCount * size));
    double* data = values.data();
    if (first < ef && size > 0) {
        // With elements 4 to 7 here and a later range of 2 to 4, first is 2 and keepFrom is 5:
        // elements 5 to 7 move from index 1 to index 3, and the later values then fill indexes 0
        // to 2. The ranges can overlap, hence memmove.
        const int64_t keepFrom = uf + uc; // this entry's first element that survives
        if (keepFrom < ef + ec)
            std::memmove(data + (keepFrom - first) * size, data + (keepFrom - ef) * size,
                         size_t((ef + ec - keepFrom) * size) * sizeof(double));
    }
    if (uc > 0 && size > 0)
        std::memcpy(data + (uf - first) * size, later.values, size_t(uc * size) * sizeof(double));
    update.firstElement = int32_t(first);
    update.elementCount = int32_t(newCount);
    update.truncate = truncate;
    update.values = newCount > 0 && size > 0 ? values.data() : nullptr;
    return true;
}

} // namespace zel
