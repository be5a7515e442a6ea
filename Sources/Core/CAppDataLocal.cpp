/*
 * Nests product in group in vendor for the data path, and passes the product folder alone as
 * product path.
 */
#include "Core/CAppDataLocal.h"

namespace zel {

CAppDataLocal::CAppDataLocal(const CString& vendor, const CString& group, const CString& product)
    : CAppData(CString::concat(CString::concat(withSlash(vendor), withSlash(group)), withSlash(product)),
               withSlash(product), "AppDataLocal_")
{
}

} // namespace zel
