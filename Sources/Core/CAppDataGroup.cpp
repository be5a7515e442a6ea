#include "Core/CAppDataGroup.h"

namespace zel {

namespace {

CString withSlash(const CString& text)
{
    return CString::concat(text, "/");
}

} // namespace

CAppDataGroup::CAppDataGroup(const CString& vendor, const CString& group)
    : CAppData(CString::concat(withSlash(vendor), withSlash(group)), CString(), "AppDataGroup_")
{
}

} // namespace zel
