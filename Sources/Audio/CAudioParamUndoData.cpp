#include "Audio/CAudioParamUndoData.h"

#include <algorithm>
#include <cstring>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Core/CByteArray.h"

namespace zel {

namespace {

// The stored element count that an undo record takes for the group: 0 when absent, without
// format, for a group that does not exist or holds no elements.
int32_t storedCount(const CAudioParamStorage& values, int32_t group, bool absent)
{
    if (absent || !values.isFormatValid() || group < 0 || group >= values.getGroupCount())
        return 0;
    return values.getElementCount(group);
}

// Copies the group's values into out; item ids are copied into items under new ids.
void copyValues(CArray<double>& out, CAudioParamData& items, const CAudioParamStorage& values, int32_t group,
                int32_t count)
{
    const int32_t n = count * values.getElementSize();
    out.setCapacity(std::max(n, out.getCapacity()));
    out.setCount(n);
    if (n == 0)
        return;
    const double* from = values.getValues(group);
    if (CAudioParamStorage::isItemType(values.getDataType())) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = items.copyItem(CAudioParamData::idFromValue(from[i]), values.getItems());
    } else {
        std::copy(from, from + n, out.data());
    }
}

void removeItemsOf(CArray<double>& values, CAudioParamData& items)
{
    for (double v : values)
        items.removeItem(CAudioParamData::idFromValue(v));
}

} // namespace

void CAudioParamUndoGroup::copyFrom(const CAudioParamUndoGroup& other)
{
    group = other.group;
    elementSize = other.elementSize;
    dataType = other.dataType;
    singleGroup = other.singleGroup;
    singleElement = other.singleElement;
    beforeCount = other.beforeCount;
    afterCount = other.afterCount;
    beforeValues = other.beforeValues;
    afterValues = other.afterValues;
    items.assign(other.items);
}

CAudioParamUndoGroup* CAudioParamUndoParam::findGroup(int32_t group) const
{
    const auto* node = byGroup.find(group);
    return node != nullptr ? node->value : nullptr;
}

CAudioParamUndoGroup* CAudioParamUndoParam::addGroup(int32_t group)
{
    CAudioParamUndoGroup* record = groups.addNew();
    record->group = group;
    byGroup.findOrInsert(group)->value = record;
    return record;
}

void CAudioParamUndoData::recordBefore(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                                       bool absent)
{
    CAudioParamUndoParam& param = params.findOrInsert(paramName)->value;
    if (param.findGroup(group) != nullptr)
        return;
    CAudioParamUndoGroup* record = param.addGroup(group);
    record->elementSize = values.getElementSize();
    record->dataType = values.getDataType();
    record->singleGroup = values.isSingleGroup() ? 1 : 0;
    record->singleElement = values.isSingleElement() ? 1 : 0;
    record->afterCount = 0;
    record->beforeCount = storedCount(values, group, absent);
    copyValues(record->beforeValues, record->items, values, group, record->beforeCount);
}

void CAudioParamUndoData::recordAfter(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                                      bool absent)
{
    CTreeMap<CString, CAudioParamUndoParam>::Node* node = params.find(paramName);
    if (node == nullptr)
        return;
    CAudioParamUndoGroup* record = node->value.findGroup(group);
    if (record == nullptr)
        return;
    if (record->elementSize != values.getElementSize() || record->dataType != values.getDataType()
        || record->singleGroup != (values.isSingleGroup() ? 1 : 0)
        || record->singleElement != (values.isSingleElement() ? 1 : 0))
        return;
    if (CAudioParamStorage::isItemType(record->dataType))
        removeItemsOf(record->afterValues, record->items);
    record->afterCount = storedCount(values, group, absent);
    copyValues(record->afterValues, record->items, values, group, record->afterCount);
}

int32_t CAudioParamUndoData::getGroupRecordCount() const
{
    int32_t n = 0;
    for (const auto& entry : params)
        n += entry.value.groups.getCount();
    return n;
}

namespace {

bool sameValue(const CAudioParamUndoGroup& g, int32_t i)
{
    const double before = g.beforeValues[i], after = g.afterValues[i];
    if (g.dataType == CAudioParamStorage::dataString)
        return g.items.getString(CAudioParamData::idFromValue(before)) == g.items.getString(CAudioParamData::idFromValue(after));
    if (g.dataType == CAudioParamStorage::dataRaw) {
        const CByteArray& a = g.items.getRaw(CAudioParamData::idFromValue(before));
        const CByteArray& b = g.items.getRaw(CAudioParamData::idFromValue(after));
        return a.getSize() == b.getSize()
               && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), size_t(a.getSize())) == 0);
    }
    // Bit for bit, so that a NaN written again counts as unchanged and -0 as changed.
    return std::memcmp(&before, &after, sizeof before) == 0;
}

} // namespace

bool CAudioParamUndoData::changesNothing() const
{
    for (const auto& entry : params)
        for (const CAudioParamUndoGroup* g : entry.value.groups) {
            if (g->beforeCount != g->afterCount)
                return false;
            const int32_t n = g->beforeCount * g->elementSize;
            if (g->beforeValues.getCount() < n || g->afterValues.getCount() < n)
                return false;
            for (int32_t i = 0; i < n; ++i)
                if (!sameValue(*g, i))
                    return false;
        }
    return true;
}

bool CAudioParamUndoData::merge(const CAudioParamUndoData& newer)
{
    if (params.getCount() != newer.params.getCount())
        return false;
    for (const auto& entry : params) {
        const auto* other = newer.params.find(entry.key);
        if (other == nullptr || other->value.groups.getCount() != entry.value.groups.getCount())
            return false;
        for (int32_t i = 0; i < entry.value.groups.getCount(); ++i) {
            const CAudioParamUndoGroup* a = entry.value.groups[i];
            const CAudioParamUndoGroup* b = other->value.groups[i];
            if (a->group != b->group || a->afterCount != b->afterCount || a->elementSize != b->elementSize
                || a->dataType != b->dataType || a->singleGroup != b->singleGroup
                || a->singleElement != b->singleElement)
                return false;
        }
    }
    for (auto& entry : params) {
        const auto* other = newer.params.find(entry.key);
        for (int32_t i = 0; i < entry.value.groups.getCount(); ++i) {
            CAudioParamUndoGroup* a = entry.value.groups[i];
            const CAudioParamUndoGroup* b = other->value.groups[i];
            if (CAudioParamStorage::isItemType(a->dataType)) {
                removeItemsOf(a->afterValues, a->items);
                a->afterValues.setCapacity(std::max(b->afterValues.getCount(), a->afterValues.getCapacity()));
                a->afterValues.setCount(b->afterValues.getCount());
                for (int32_t k = 0; k < b->afterValues.getCount(); ++k)
                    a->afterValues[k] = a->items.copyItem(CAudioParamData::idFromValue(b->afterValues[k]), b->items);
            } else {
                a->afterValues = b->afterValues;
            }
        }
    }
    return true;
}

void CAudioParamUndoData::apply(CAudioParamCollector* collector, bool after)
{
    if (collector == nullptr)
        return;
    auto* changes = new CAudioParamChangeList;
    const CAudioParamUpdateContext context{nullptr, changes, 0};
    for (auto& entry : params) {
        CAudioParam* param = collector->findParam(entry.key);
        for (const CAudioParamUndoGroup* g : entry.value.groups) {
            const int32_t count = after ? g->afterCount : g->beforeCount;
            const CArray<double>& v = after ? g->afterValues : g->beforeValues;
            CAudioParamUpdate r;
            r.group = g->group;
            r.firstElement = 0;
            r.elementCount = count;
            r.truncate = true;
            r.sender = this;
            r.elementSize = g->elementSize;
            r.dataType = g->dataType;
            r.singleGroup = g->singleGroup != 0;
            r.singleElement = g->singleElement != 0;
            r.values = count > 0 ? v.data() : nullptr;
            r.items = &g->items;
            param->applyUpdate(r, nullptr, context);
        }
    }
    collector->queueUpdates(&changes);
    if (changes != nullptr) {
        CAudioParamCollector::destroyChangeList(changes);
        delete changes;
    }
}

void CAudioParamUndoData::applyBefore(CAudioParamCollector* collector)
{
    apply(collector, false);
}

void CAudioParamUndoData::applyAfter(CAudioParamCollector* collector)
{
    apply(collector, true);
}

CAudioParamUndoData* CAudioParamUndoData::clone() const
{
    auto* copy = new CAudioParamUndoData;
    copy->name = name;
    copy->mergeable = mergeable;
    copy->mergeId = mergeId;
    for (const auto& entry : params) {
        CAudioParamUndoParam& p = copy->params.findOrInsert(entry.key)->value;
        for (const CAudioParamUndoGroup* g : entry.value.groups)
            p.addGroup(g->group)->copyFrom(*g);
        for (const auto& t : entry.value.touched)
            p.touched.findOrInsert(t.key)->value = t.value;
    }
    return copy;
}

void CAudioParamUndoData::collectTouched(CArray<const CTreeMap<int32_t, CAudioParam*>*>& out) const
{
    for (const auto& entry : params)
        out.add(&entry.value.touched);
}

} // namespace zel
