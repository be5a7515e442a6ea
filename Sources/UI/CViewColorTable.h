#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CColor;
class CDynamicPalette;

// A view's colour references and the palette colours resolved from them, one row per colour
// state met so far. Resolution is lazy (resolve): changes only mark the
// table dirty. Owned by one view; views with "shared-color" point to the table of another.
class CViewColorTable : public CCheckedObject {
public:
    CViewColorTable();

    // Brings the table's resolved colours up to date: lazily, only when it changed or the root's
    // palette was replaced. Problems go to the console.
    static void resolve(CViewColorTable* table);
    CViewColorTable(const CViewColorTable&) = delete;
    CViewColorTable& operator=(const CViewColorTable&) = delete;

    void setBaseColorName(const CString& name);
    // Grows the list with empty references up to index; marks the table dirty when it changed.
    void setSlotColorName(int32_t index, const CString& reference);
    // The index of the colour state, appended (dirty) when it is new.
    int32_t findOrAddState(const CString& name);
    // The palette name of a reference in a colour state.
    CString colorNameOf(const CString& reference, const CString& stateName) const;

    CString baseColorName;
    CArray<CColor*> colors;
    CPtrArray<CString> colorNames;
    CPtrArray<CString> slotColorNames;
    CPtrArray<CString> stateNames;
    int32_t stateIndex = 0;
    CColor* disabledColor = nullptr;
    CString disabledColorName;
    CColor* disabledTextColor = nullptr;
    CString disabledTextColorName;
    CDynamicPalette* palette = nullptr;
    double gradientPhase = 0.0;
    double resolveTime = 0.0;
    uint8_t isDirty = 1;
    CArray<CColor*> rawColors;
    CViewColorTable* rootColorTable = nullptr;
    CArray<CColor*> slotColors;
    CString ownerName;
};

} // namespace zel
