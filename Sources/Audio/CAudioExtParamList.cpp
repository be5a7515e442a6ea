/*
 * Keeps a flat array of those children that are host parameters, appending each as it is added and
 * dropping it by pointer match before the base class removes the child.
 */
#include "Audio/CAudioExtParamList.h"

#include "Audio/CAudioExtParam.h"

namespace zel {

CError* CAudioExtParamList::onChildAdded(CObject* child)
{
    if (auto* p = dynamic_cast<CAudioExtParam*>(child))
        params.add(p);
    return nullptr;
}

void CAudioExtParamList::removeChild(CObject* child)
{
    if (auto* p = dynamic_cast<CAudioExtParam*>(child)) {
        for (int32_t i = 0; i < params.getCount(); ++i) {
            if (params[i] == p) {
                params.removeAt(i);
                break;
            }
        }
    }
    CObject::removeChild(child);
}

} // namespace zel
