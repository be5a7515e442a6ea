// The channels part of CAudioWrapper: channel counts and names, and the routing they default to.
#include <mutex>

#include "Audio/CAudioChannelNames.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioRoutingDefaults.h"
#include "Audio/CAudioRoutingValues.h"
#include "Audio/CAudioWrapper.h"

namespace zel {

namespace {

// Undo records of the label import are never folded into another entry.
constexpr uint32_t kLabelImportNoMergeId = ~uint32_t(0);

// A routing parameter that exists in the product and holds values of the expected kind.
bool isLive(const CAudioParam* param, int32_t dataType)
{
    if (param == nullptr)
        return false;
    const CAudioParamInfo* info = param->getInfo();
    return info != nullptr && info->dataType == dataType && param->getValues().isFormatValid();
}

// Element e of group 0 (value 0 of the element), or missing when the group has no such element.
double elementOf(const CAudioParam* param, int32_t e, double missing)
{
    const CAudioParamStorage& values = param->getValues();
    if (values.getGroupCount() < 1 || e >= values.getElementCount(0))
        return missing;
    return values.getValues(0)[e * values.getElementSize()];
}

// The text of string element e of group 0; empty when the group has no such element.
CString textOf(const CAudioParam* param, int32_t e)
{
    const CAudioParamStorage& values = param->getValues();
    if (values.getGroupCount() < 1 || e >= values.getElementCount(0))
        return CString();
    return values.getItems().getString(CAudioParamData::idFromValue(values.getValues(0)[e * values.getElementSize()]));
}

bool sameText(const CString& a, const CString& b)
{
    return a.length() == b.length() && a == b;
}

// One write of elements 0..count-1 of group 0 in the parameter's own format.
CAudioParamUpdate updateOf(const CAudioParam* param, int32_t count, const double* values,
                           const CAudioParamData* items, const void* sender)
{
    const CAudioParamInfo* info = param->getInfo();
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = count;
    update.sender = sender;
    update.elementSize = info->elementSize;
    update.dataType = info->dataType;
    update.singleGroup = info->singleGroup != 0;
    update.singleElement = info->singleElement != 0;
    update.values = values;
    update.items = items;
    return update;
}

// Writes the names as string items: main names first, then the sidechain names.
CAudioParamUpdate namesUpdate(const CAudioParam* param, const CAudioChannelNames& names, CAudioParamData& items,
                              double* ids, const void* sender)
{
    int32_t n = 0;
    for (int32_t i = 0; i < names.getMainCount(); ++i)
        ids[n++] = items.addString(names.getMainName(i));
    for (int32_t j = 0; j < names.getSidechainCount(); ++j)
        ids[n++] = items.addString(names.getSidechainName(j));
    return updateOf(param, n, ids, &items, sender);
}

} // namespace

// --- channel counts --------------------------------------------------------------------------

int32_t CAudioWrapper::getIntChannelCount()
{
    return intChannelCount;
}

int32_t CAudioWrapper::getGroupCount()
{
    return groupCount;
}

int32_t CAudioWrapper::getInputChannelCount()
{
    env->lock.lock();
    const int32_t n = inputChannelCount;
    env->lock.unlock();
    return n;
}

int32_t CAudioWrapper::getOutputChannelCount()
{
    env->lock.lock();
    const int32_t n = outputChannelCount;
    env->lock.unlock();
    return n;
}

int32_t CAudioWrapper::getSidechainChannelCount()
{
    env->lock.lock();
    const int32_t n = sidechainChannelCount;
    env->lock.unlock();
    return n;
}

// --- channel names -------------------------------------------------------------------------

void CAudioWrapper::setChannelNames(const CPtrArray<CString>& mainNames, const CPtrArray<CString>& sidechainNames)
{
    // Built before the mutex is taken: under it only the pointer changes.
    auto* names = new CAudioChannelNames(mainNames, sidechainNames, true);
    std::lock_guard<std::recursive_mutex> guard(labelMutex);
    channelNames.publish(names);
}

CAudioChannelNames* CAudioWrapper::acquireChannelNames()
{
    std::lock_guard<std::recursive_mutex> guard(labelMutex);
    return channelNames.acquire();
}

void CAudioWrapper::importChannelLabels()
{
    CAudioParam* param = inChannelNamesParam;
    if (param == nullptr)
        return;
    CAudioChannelNames* names = acquireChannelNames();
    const int32_t mainCount = names->getMainCount();
    const int32_t total = mainCount + names->getSidechainCount();

    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    CAudioParamUndoData* record = nullptr;
    if (total > 0 && isLive(param, CAudioParamStorage::dataString)) {
        bool same = true;
        for (int32_t i = 0; same && i < mainCount; ++i)
            same = sameText(textOf(param, i), names->getMainName(i));
        for (int32_t j = 0; same && j < names->getSidechainCount(); ++j)
            same = sameText(textOf(param, mainCount + j), names->getSidechainName(j));
        if (!same) {
            record = new CAudioParamUndoData;
            record->name = CString("Channel label import");
            record->mergeable = 0;
            record->mergeId = kLabelImportNoMergeId;
            CAudioParamData items;
            CArray<double> ids;
            ids.setCapacity(total);
            ids.setCount(total);
            const CAudioParamUpdate update = namesUpdate(param, *names, items, ids.data(), getSender());
            param->applyUpdate(update, &lock, CAudioParamUpdateContext{record, nullptr, 0});
        }
    }
    // Released before the history takes the entry: the undo object's mutex comes before any
    // parameter lock in the model's lock order.
    lock.release();
    names->release();
    if (record != nullptr)
        interfaceBase->submit(record);
}

// --- default routing -----------------------------------------------------------------------

void CAudioWrapper::updateRouting(CAudioParamUndoData* undoData, CAudioParamChangeList* changeList)
{
    CAudioParamUpdateContext context;
    context.undoData = undoData;
    context.changeList = changeList;
    refreshChannelConfig(nullptr, context);
}

void CAudioWrapper::refreshChannelConfig(const void* sender, const CAudioParamUpdateContext& context)
{
    // The names are read from a set taken under the label mutex (rebuildChannelConfig), so
    // the mutex need not be held across the parameter writes.
    rebuildChannelConfig(false, sender, context);
}

void CAudioWrapper::rebuildChannelConfigForBlock(bool onMainThread)
{
    if (onMainThread)
        rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
    else
        raiseHostValues(kHostRouting);
}

void CAudioWrapper::rebuildChannelConfig(bool force, const void* sender, const CAudioParamUpdateContext& context)
{
    if (force)
        routingRebuiltOnce.store(true, std::memory_order_release);
    else if (!routingRebuiltOnce.load(std::memory_order_acquire))
        return;
    if (!useRouting)
        return;

    // The locks in the model's order for these parameters; released last taken first.
    CAudioParam* const order[] = {inChannelNamesParam, groupNamesParam,  inRoutingParam,
                                  groupingParam,       outRoutingParam,  useMidSide ? msPairsParam : nullptr,
                                  useSidechain ? sidechainParam : nullptr,
                                  useSidechain ? sidechainMuteParam : nullptr};
    const bool wanted[] = {true, true, true, true, true, useMidSide, useSidechain, useSidechain};
    constexpr int32_t kCount = int32_t(sizeof(order) / sizeof(order[0]));
    CAudioParamLock locks[kCount];
    int32_t taken = 0;
    bool ok = true;
    for (int32_t i = 0; ok && i < kCount; ++i) {
        if (!wanted[i])
            continue;
        if (order[i] == nullptr) {
            ok = false;
            break;
        }
        locks[i].acquire(order[i], nullptr);
        taken = i + 1;
        ok = isLive(order[i], i < 2 ? CAudioParamStorage::dataString : CAudioParamStorage::dataFloat);
    }

    CAudioChannelNames* names = ok ? acquireChannelNames() : nullptr;
    if (ok) {
        const int32_t n = intChannelCount;
        CAudioRoutingValues values;
        for (int32_t k = 0; k < CAudioRoutingValues::kGroupNames; ++k)
            values.groupNames[k] = textOf(groupNamesParam, k);
        for (int32_t i = 0; i < n && i < CAudioRoutingValues::kMaxChannels; ++i) {
            values.inRouting[i] = elementOf(inRoutingParam, i, 0.0);
            values.outRouting[i] = elementOf(outRoutingParam, i, 0.0);
            values.grouping[i] = elementOf(groupingParam, i, -1.0);
            if (useMidSide)
                values.msPairs[i] = elementOf(msPairsParam, i, -1.0);
            if (useSidechain) {
                values.sidechain[i] = elementOf(sidechainParam, i, -1.0);
                values.sidechainMute[i] = elementOf(sidechainMuteParam, i, 0.0);
            }
        }
        const bool namesSet = names->isFromHost();
        if (CAudioRoutingDefaults::isDefault(values, n, useMidSide, useSidechain, namesSet)
            && CAudioRoutingDefaults::build(values, n, names->getMainCount(), names->getSidechainCount(),
                                            useSidechain, namesSet)) {
            const int32_t total = names->getMainCount() + names->getSidechainCount();
            CAudioParamData nameItems;
            CArray<double> ids;
            ids.setCapacity(total);
            ids.setCount(total);
            inChannelNamesParam->applyUpdate(namesUpdate(inChannelNamesParam, *names, nameItems, ids.data(), sender),
                                             &locks[0], context);

            CAudioParamData groupItems;
            double groupIds[CAudioRoutingValues::kGroupNames];
            for (int32_t k = 0; k < CAudioRoutingValues::kGroupNames; ++k)
                groupIds[k] = groupItems.addString(values.groupNames[k]);
            groupNamesParam->applyUpdate(
                updateOf(groupNamesParam, CAudioRoutingValues::kGroupNames, groupIds, &groupItems, sender), &locks[1],
                context);

            inRoutingParam->applyUpdate(updateOf(inRoutingParam, n, values.inRouting, nullptr, sender), &locks[2],
                                        context);
            if (useSidechain) {
                sidechainParam->applyUpdate(updateOf(sidechainParam, n, values.sidechain, nullptr, sender), &locks[6],
                                            context);
                sidechainMuteParam->applyUpdate(
                    updateOf(sidechainMuteParam, n, values.sidechainMute, nullptr, sender), &locks[7], context);
            }
            outRoutingParam->applyUpdate(updateOf(outRoutingParam, n, values.outRouting, nullptr, sender), &locks[4],
                                         context);
            groupingParam->applyUpdate(updateOf(groupingParam, n, values.grouping, nullptr, sender), &locks[3],
                                       context);
        }
    }
    if (names != nullptr)
        names->release();
    // Notifications the model deferred are delivered when the outermost lock goes.
    for (int32_t i = taken - 1; i >= 0; --i)
        locks[i].release();
}

} // namespace zel
