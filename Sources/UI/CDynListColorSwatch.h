#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "UI/CColorSwatch.h"

namespace zel {

// A colour swatch that also offers its colours as a list of titles (list 0), for lists that put
// a group's colour in front of its name. A colour's title is the "title" of the child that names
// it, else the colour's name; titles come in index order.
class CDynListColorSwatch : public CColorSwatch {
public:
    CError* initChilds() override;

    // Appends the titles of list listId; only list 0 has items.
    CError* getItemTitles(int32_t listId, CPtrArray<CString>& out);
    // Drops what was cached for list listId; the titles are read again on the next request.
    void clearItemCache(int32_t listId);

private:
    void collectTitles();

    bool titlesValid = false;
    CPtrArray<CString> titles;
};

} // namespace zel
