#include "UI/CViewColorTable.h"

namespace zel {

CViewColorTable::CViewColorTable()
    : disabledColorName("Disabled"), disabledTextColorName("DisabledText")
{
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
    while (slotColorNames.getCount() <= index) {
        slotColorNames.addNew();
        isDirty = 1;
    }
    if (*slotColorNames[index] == reference)
        return;
    *slotColorNames[index] = reference;
    isDirty = 1;
}

int32_t CViewColorTable::findOrAddState(const CString& name)
{
    for (int32_t i = 0; i < stateNames.getCount(); ++i)
        if (*stateNames[i] == name)
            return i;
    stateNames.add(name);
    isDirty = 1;
    return stateNames.getCount() - 1;
}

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

} // namespace zel
