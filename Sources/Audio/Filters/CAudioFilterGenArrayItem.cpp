/*
 * Checks and resolves one entry of a generator array: its parent, the generator it names and its
 * index. The array reads the index after its children are initialised, so it has to be set here.
 */
#include "Audio/Filters/CAudioFilterGenArrayItem.h"

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"

namespace zel {

CError* CAudioFilterGenArrayItem::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (castObject<CAudioFilterGenArray>(parent) == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class "
                             "parent expected.");
    }
    if (CError* e = findObjectByAttr<CAudioFilterGen>(gen, "fltgen", true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    index = getAttrInt("index");
    // Only the upper end is checked. A negative index passes, and the array then leaves the item
    // out of its table.
    if (index > kMaxIndex) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterGenArrayItem_init_IndexRange Filter generator index '%1' is "
                             "out of range.",
                             getAttrString("index"));
    }
    return nullptr;
}

} // namespace zel
