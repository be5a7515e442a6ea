/*
 * Builds the data path from the vendor folder alone, leaving the group out.
 */
#include "Core/CAppDataGlobal.h"

namespace zel {

CAppDataGlobal::CAppDataGlobal(const CString& vendor, const CString& /*group*/)
    : CAppData(CString::concat(vendor, "/"), CString(), "AppDataGlobal_")
{
}

} // namespace zel
