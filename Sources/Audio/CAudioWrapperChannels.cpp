#include "Audio/CAudioEnv.h"
#include "Audio/CAudioWrapper.h"

namespace zel {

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

void CAudioWrapper::importChannelLabels() {}

void CAudioWrapper::updateRouting(CAudioParamUndoData* undoData, CAudioParamChangeList* changeList)
{
    CAudioParamUpdateContext context;
    context.undoData = undoData;
    context.changeList = changeList;
    refreshChannelConfig(nullptr, context);
}

void CAudioWrapper::refreshChannelConfig(const void* sender, const CAudioParamUpdateContext& context)
{
    std::lock_guard<std::recursive_mutex> guard(labelMutex);
    rebuildChannelConfig(false, sender, context);
}

void CAudioWrapper::rebuildChannelConfig(bool force, const void*, const CAudioParamUpdateContext&)
{
    if (force)
        routingRebuiltOnce = true;
}

} // namespace zel
