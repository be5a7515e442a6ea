#include "Audio/CAudioParamLock.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"

namespace zel {

void CAudioParamLock::acquire(CAudioParam* target, CAudioParamLock* outer)
{
    release();
    param = target;
    if (outer != nullptr) {
        holder = outer->getOwner();
        return;
    }
    holder = nullptr;
    if (target == nullptr)
        return;
    CAudioParamCollector* collector = target->collector;
    if (collector != nullptr) {
        collector->enterLock(CAudioParamCollector::kParamLock);
        // Group before parameter, always: see CAudioParam::isFilterMember.
        if (target->isFilterMember()) {
            collector->getFilterGroupMutex().lock();
            groupTaken = true;
        }
    }
    target->mutex.lock();
    held = true;
}

void CAudioParamLock::release()
{
    CAudioParam* target = param;
    param = nullptr;
    holder = nullptr;
    if (!held)
        return;
    held = false;
    target->mutex.unlock();
    CAudioParamCollector* collector = target->collector;
    if (collector == nullptr)
        return;
    if (groupTaken) {
        groupTaken = false;
        collector->getFilterGroupMutex().unlock();
    }
    collector->release(CAudioParamCollector::kParamLock);
}

} // namespace zel
