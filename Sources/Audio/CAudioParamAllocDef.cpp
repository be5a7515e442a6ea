/*
 * Reads a parameter's name, index and three flags from the object's attributes, stopping at the
 * first failure and returning it as an error carrying the object's full name.
 */
#include "Audio/CAudioParamAllocDef.h"

namespace zel {

CError* CAudioParamAllocDef::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    paramName = getAttrString("param-name");
    if (paramName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    index = getAttrInt("index");
    // Index 0 passes and -1 fails; the member already holds the rejected value, which the message
    // prints.
    if (index < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' "
                             "specified.",
                             paramName, CString::fromInt(index));
    useAllGroups = getAttrBool("use-all-groups") ? 1 : 0;
    useAllElements = getAttrBool("use-all-elements") ? 1 : 0;
    smoothUpdate = getAttrBool("is-smooth-update") ? 1 : 0;
    return nullptr;
}

} // namespace zel
