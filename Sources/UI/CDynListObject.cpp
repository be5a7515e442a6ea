/*
 * Drops the cached lists before sending the event, so listeners that ask again get new rows.
 */
#include "UI/CDynListObject.h"

namespace zel {

CError* CDynListObject::notifyDynamicListUpdated()
{
    itemCache.clear();
    if (CError* e = sendEvent("dynamic-list-updated", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
