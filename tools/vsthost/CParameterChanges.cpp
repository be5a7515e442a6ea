/*
 * Holds one block's parameter changes in queues that are all built up front and then reused block
 * after block. The first queues, as many as are in use, belong to the current block; the rest wait
 * with stale contents. A point goes in by finding or claiming its parameter's queue, which then
 * sorts it in by offset. The vector never grows after construction, so queue pointers handed out
 * stay valid.
 */
#include "vsthost/CParameterChanges.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

CParameterChanges::CParameterChanges(int32 maxQueues, int32 maxPointsPerQueue)
{
    queues.reserve(size_t(maxQueues));
    for (int32 i = 0; i < maxQueues; ++i)
        queues.emplace_back(maxPointsPerQueue);
}

void CParameterChanges::clear() noexcept
{
    // The queues keep their old id and points; addParameterData resets each one when it is claimed
    // again.
    used = 0;
}

bool CParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    int32 pointIndex = 0;
    return queue != nullptr && queue->addPoint(sampleOffset, value, pointIndex) == kResultOk;
}

int32 PLUGIN_API CParameterChanges::getParameterCount()
{
    return used;
}

IParamValueQueue* PLUGIN_API CParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && index < used ? &queues[size_t(index)] : nullptr;
}

IParamValueQueue* PLUGIN_API CParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (int32 i = 0; i < used; ++i) {
        if (queues[size_t(i)].getParameterId() == id) {
            index = i;
            return &queues[size_t(i)];
        }
    }
    // With every queue taken, index is left as the caller set it.
    if (used == int32(queues.size()))
        return nullptr;
    index = used;
    queues[size_t(used)].reset(id);
    return &queues[size_t(used++)];
}

tresult PLUGIN_API CParameterChanges::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IParameterChanges)
    QUERY_INTERFACE(iid, obj, IParameterChanges::iid, IParameterChanges)
    *obj = nullptr;
    return kNoInterface;
}

CParameterChanges::CQueue::CQueue(int32 capacity) : points(size_t(capacity)) {}

void CParameterChanges::CQueue::reset(ParamID id) noexcept
{
    paramId = id;
    count = 0;
}

tresult PLUGIN_API CParameterChanges::CQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    sampleOffset = points[size_t(index)].offset;
    value = points[size_t(index)].value;
    return kResultOk;
}

tresult PLUGIN_API CParameterChanges::CQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Searching from the end makes points that arrive in order cheap. With offsets 0, 64 and 128,
    // adding 32 stops at 1, and 64 and 128 move up one place.
    int32 at = count;
    while (at > 0 && points[size_t(at - 1)].offset > sampleOffset)
        --at;
    if (at > 0 && points[size_t(at - 1)].offset == sampleOffset) {
        points[size_t(at - 1)].value = value;
        index = at - 1;
        return kResultOk;
    }
    // Checked after the replacement above, so a full queue still accepts a new value at an offset
    // it holds.
    if (count == int32(points.size()))
        return kResultFalse;
    for (int32 i = count; i > at; --i)
        points[size_t(i)] = points[size_t(i - 1)];
    points[size_t(at)] = {sampleOffset, value};
    ++count;
    index = at;
    return kResultOk;
}

tresult PLUGIN_API CParameterChanges::CQueue::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IParamValueQueue)
    QUERY_INTERFACE(iid, obj, IParamValueQueue::iid, IParamValueQueue)
    *obj = nullptr;
    return kNoInterface;
}

} // namespace zel
