/*
 * Turns colour names into colours of the root table's palette. Setters change the names and mark
 * the table dirty; resolve then looks everything up again, once per state, and fills flat lists.
 * Without changes to the names or the palette, resolve does no lookups.
 */
#include "UI/CViewColorTable.h"

#include "Core/CConsole.h"
#include "UI/CDynamicPalette.h"
#include "UI/UIClock.h"

namespace zel {

CViewColorTable::CViewColorTable()
    : disabledColorName("Disabled"), disabledTextColorName("DisabledText")
{
    // Entry 0 of each list exists from the start, so resolve yields colours even if no state or
    // slot was added.
    colorNames.addNew();
    slotColorNames.addNew();
    stateNames.addNew();
}

void CViewColorTable::setBaseColorName(const CString& name)
{
    if (baseColorName == name)
        return;
    baseColorName = name;
    isDirty = 1;
}

void CViewColorTable::setSlotColorName(int32_t index, const CString& reference)
{
    if (index < 0)
        return;
    // Fills any gap up to the index: index 3 in a list of one adds three entries.
    while (slotColorNames.getCount() <= index) {
        slotColorNames.addNew();
        isDirty = 1;
    }
    if (*slotColorNames[index] == reference)
        return;
    *slotColorNames[index] = reference;
    isDirty = 1;
}

// Returns the state's index, which selects its block of entries in the resolved lists.
int32_t CViewColorTable::findOrAddState(const CString& name)
{
    for (int32_t i = 0; i < stateNames.getCount(); ++i)
        if (*stateNames[i] == name)
            return i;
    stateNames.add(name);
    isDirty = 1;
    return stateNames.getCount() - 1;
}

// With base "Btn", reference "Text" and state "Over" this gives "BtnText_Over"; "/Red" skips the
// base and gives "Red_Over".
CString CViewColorTable::colorNameOf(const CString& reference, const CString& stateName) const
{
    CString name;
    if (reference.length() > 0 && reference.charAt(0) == '/') {
        name = reference.mid(1);
    } else {
        name = baseColorName;
        name.append(reference);
    }
    if (!stateName.isEmpty()) {
        name.appendChar('_');
        name.append(stateName);
    }
    return name;
}

void CViewColorTable::resolve(CViewColorTable* table)
{
    if (table == nullptr)
        return;
    const CViewColorTable* root = table->rootColorTable;
    if (root == nullptr) {
        consolePrint("RootColors IS NULL", true);
        return;
    }
    if (table->isDirty)
        table->resolveTime = uiSecondsSinceStart();
    if (!table->isDirty && table->palette == root->palette)
        return;
    // Cleared before the palette check, so a null palette is reported once; when the root gets
    // one, the pointers differ and the lookup runs.
    table->isDirty = 0;
    table->palette = root->palette;
    CDynamicPalette* palette = table->palette;
    if (palette == nullptr) {
        consolePrint("PALETTE IS NULL", true);
        return;
    }
    const int32_t states = table->stateNames.getCount();
    const int32_t colorCount = table->colorNames.getCount();
    const int32_t slotCount = table->slotColorNames.getCount();
    table->colors.clear();
    // State by state: colour c of state s lands at s * colorCount + c, so with two colours, colour
    // 1 of state 1 is entry 3. Null entries are kept to preserve these positions.
    for (int32_t s = 0; s < states; ++s) {
        const CString& state = *table->stateNames[s];
        for (int32_t c = 0; c < colorCount; ++c) {
            const CString& reference = *table->colorNames[c];
            CColor* color = nullptr;
            // Raw colours bypass the palette and are the same in each state.
            if (reference == "RAW")
                color = c < table->rawColors.getCount() ? table->rawColors[c] : nullptr;
            else
                color = palette->findColor(table->colorNameOf(reference, state), table->gradientPhase);
            table->colors.add(color);
        }
    }
    table->slotColors.clear();
    for (int32_t s = 0; s < states; ++s) {
        const CString& state = *table->stateNames[s];
        for (int32_t c = 0; c < slotCount; ++c)
            table->slotColors.add(palette->findColor(table->colorNameOf(*table->slotColorNames[c], state),
                                                     table->gradientPhase));
    }
    table->disabledColor = palette->findColor(table->disabledColorName, 0.0);
    table->disabledTextColor = palette->findColor(table->disabledTextColorName, 0.0);
}

} // namespace zel
