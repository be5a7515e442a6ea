#pragma once

#include "Core/CAppData.h"

namespace zel {

// The store of this product: "<vendor>/<group>/<product>/", defaults "AppDataLocal_<item>";
// also read from the "<product>/" folder beside the bundle when that exists.
class CAppDataLocal : public CAppData {
public:
    CAppDataLocal(const CString& vendor, const CString& group, const CString& product);
};

} // namespace zel
