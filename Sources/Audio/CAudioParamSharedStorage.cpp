/*
 * Reads which parameter is tied to which shared data item, and picks the application data store
 * that holds the item; an empty name or an unknown storage type makes the set-up fail.
 */
#include "Audio/CAudioParamSharedStorage.h"

#include "Core/Application/CAppGlobals.h"

namespace zel {

CError* CAudioParamSharedStorage::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The names are kept as members because getParamName and getDataName hand out references to
    // them after init.
    paramName = getAttrString("param");
    if (paramName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name "
                             "specified.");
    dataName = getAttrString("data-name");
    if (dataName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name "
                             "specified.");
    const CString& type = getAttrString("storage-type");
    // Only a pointer to the chosen store is kept, and nothing here frees it. An empty or missing
    // type ends in the error branch, as there is no default store.
    if (type == "local")
        store = CAppGlobals::getAppDataLocal();
    else if (type == "group")
        store = CAppGlobals::getAppDataGroup();
    else if (type == "global")
        store = CAppGlobals::getAppDataGlobal();
    else
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" "
                             "specified.",
                             type);
    return nullptr;
}

} // namespace zel
