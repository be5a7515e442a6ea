#pragma once

#include "Core/CObject.h"

namespace zel {

class CView;
class CViewColorTable;

// The colour reference of one colour slot of its parent view ("ui:view-color-slot"), written
// into the view's colour table at init; and the resolution of colour tables against the palette.
class CViewColorSlot : public CObject {
public:
    CError* init() override;

    // CViewColorTable::resolve.
    static void resolveColor(CViewColorTable* table);

    // Null until init found the parent view.
    CView* view = nullptr;
};

} // namespace zel
