/*
 * Nests the group's folder in the vendor's and passes no product path.
 */
#include "Core/CAppDataGroup.h"

namespace zel {

CAppDataGroup::CAppDataGroup(const CString& vendor, const CString& group)
    : CAppData(CString::concat(withSlash(vendor), withSlash(group)), CString(), "AppDataGroup_")
{
}

} // namespace zel
