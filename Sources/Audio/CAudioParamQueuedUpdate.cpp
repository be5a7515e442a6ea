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

void setValueCount(CArray<double>& array, int32_t count)
{
    if (array.getCapacity() < count)
        array.setCapacity(count);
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
        if (record.values == nullptr)
            entry->update.elementCount = 0;
        return entry;
    }
    const int32_t count = record.elementCount * valuesPerElement(record);
    setValueCount(entry->values, count);
    if (entry->isItemType()) {
        static const CAudioParamData noItems;
        const CAudioParamData& source = record.items != nullptr ? *record.items : noItems;
        for (int32_t i = 0; i < count; ++i)
            entry->values[i] = entry->items.copyItem(CAudioParamData::idFromValue(record.values[i]), source);
    } else if (count > 0) {
        std::memcpy(entry->values.data(), record.values, size_t(count) * sizeof(double));
    }
    entry->update.values = count > 0 ? entry->values.data() : nullptr;
    return entry;
}

bool CAudioParamQueuedUpdate::merge(const CAudioParamUpdate& later)
{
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
    bool truncate = update.truncate;
    if (uf <= ef) {
        if (!later.truncate && uf + uc < ef)
            return false;
        first = uf;
        end = later.truncate ? uf + uc : std::max(ef + ec, uf + uc);
        truncate = truncate || later.truncate;
    } else {
        if (uf > ef + ec)
            return false;
        first = ef;
        end = later.truncate ? uf + uc : std::max(ef + ec, uf + uc);
        truncate = truncate || later.truncate;
    }
    const int32_t size = valuesPerElement(update);
    const int64_t newCount = end - first;
    if (newCount * std::max(size, 1) >= (int64_t(1) << 28))
        return false;

    CArray<double> merged;
    setValueCount(merged, int32_t(newCount * size));
    const bool itemType = isItemType();
    static const CAudioParamData noItems;
    const CAudioParamData& laterItems = later.items != nullptr ? *later.items : noItems;
    // Elements of this entry that survive keep their items; the others give theirs up below.
    for (int64_t a = first; a < end; ++a) {
        double* to = merged.data() + (a - first) * size;
        if (a >= uf && a < uf + uc) {
            const double* from = later.values + (a - uf) * size;
            if (itemType)
                to[0] = items.copyItem(CAudioParamData::idFromValue(from[0]), laterItems);
            else
                std::copy(from, from + size, to);
        } else {
            const double* from = values.data() + (a - ef) * size;
            std::copy(from, from + size, to);
        }
    }
    if (itemType)
        for (int64_t a = ef; a < ef + ec; ++a)
            if (a < first || a >= end || (a >= uf && a < uf + uc))
                items.removeItem(CAudioParamData::idFromValue(values[int32_t((a - ef) * size)]));

    values = static_cast<CArray<double>&&>(merged);
    update.firstElement = int32_t(first);
    update.elementCount = int32_t(newCount);
    update.truncate = truncate;
    update.values = newCount > 0 && size > 0 ? values.data() : nullptr;
    return true;
}

} // namespace zel
