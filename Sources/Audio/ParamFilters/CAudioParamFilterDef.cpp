#include "Audio/ParamFilters/CAudioParamFilterDef.h"

#include "Core/CError.h"

namespace zel {

CError* CAudioParamFilterDef::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Names are kept as written: a blank between two commas is a name of its own.
    getAttrString("src").split(sourceNames, ',', true, true);
    if (sourceNames.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
    getAttrString("dst").split(destinationNames, ',', true, true);
    if (destinationNames.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
    return nullptr;
}

} // namespace zel
