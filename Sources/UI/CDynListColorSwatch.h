#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynList.h"

namespace zel {

// A colour swatch that also offers its colours as a dynamic list (list 0), for lists that put a
// group's colour in front of its name. A colour's title is the "title" of the child that names
// it, else the colour's name; titles come in index order.
class CDynListColorSwatch : public CColorSwatch, public CDynList {
public:
    using CColorSwatch::operator new;
    using CColorSwatch::operator delete;

    // Appends the titles of list listId; only list 0 has items.
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override;
};

} // namespace zel
