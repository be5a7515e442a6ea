#pragma once

#include "Core/CAppData.h"

namespace zel {

// The store of everything of the maker: "<vendor>/", defaults "AppDataGlobal_<item>".
class CAppDataGlobal : public CAppData {
public:
    // The group is not part of this store's path.
    CAppDataGlobal(const CString& vendor, const CString& group);
};

} // namespace zel
