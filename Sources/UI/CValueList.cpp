#include "UI/CValueList.h"

#include "Core/CError.h"

namespace zel {

CError* CValueList::setValues(const CPtrArray<CString>& items)
{
    values.clear();
    values.appendCopies(items);
    lastValues.clear();
    lastValues.appendCopies(items);
    if (CError* e = sendEvent(CString("values-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
