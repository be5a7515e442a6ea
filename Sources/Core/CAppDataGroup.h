#pragma once

#include "Core/CAppData.h"

namespace zel {

// The store of the maker's plug-in family: "<vendor>/<group>/", defaults "AppDataGroup_<item>".
class CAppDataGroup : public CAppData {
public:
    CAppDataGroup(const CString& vendor, const CString& group);
};

} // namespace zel
