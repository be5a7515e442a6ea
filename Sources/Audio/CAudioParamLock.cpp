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
    held = true;
    if (collector != nullptr) {
        collector->enterLock(CAudioParamCollector::kParamLock);
        // A filter source or destination is locked by the group mutex alone: members never
        // wait for each other's mutexes, in whatever order a filter takes them.
        if (target->isFilterMember()) {
            collector->getFilterGroupMutex().lock();
            groupTaken = true;
            return;
        }
    }
    target->mutex.lock();
}

void CAudioParamLock::release()
{
    CAudioParam* target = param;
    param = nullptr;
    holder = nullptr;
    if (!held)
        return;
    held = false;
    CAudioParamCollector* collector = target->collector;
    if (groupTaken) {
        groupTaken = false;
        collector->getFilterGroupMutex().unlock();
    } else {
        target->mutex.unlock();
    }
    if (collector != nullptr)
        collector->release(CAudioParamCollector::kParamLock);
}

} // namespace zel
