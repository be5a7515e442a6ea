#include "UI/CViewColorSlot.h"

#include "Core/CConsole.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"

namespace zel {

CError* CViewColorSlot::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    auto* owner = dynamic_cast<CView*>(parent);
    if (owner == nullptr || owner->colorTable == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    const int32_t index = getAttrInt("slot-index");
    if (index < 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewColorSlot_init_InvalidSlotIndex Invalid slot-index '%1'.",
                             getAttrString("slot-index"));
    }
    view = owner;
    CString reference;
    if (getAttrBool("is-color-abs-path"))
        reference = "/";
    reference.append(getAttrString("color"));
    owner->colorTable->setSlotColorName(index, reference);
    return nullptr;
}

void CViewColorSlot::resolveColor(CViewColorTable* table)
{
    if (table == nullptr)
        return;
    const CViewColorTable* root = table->rootColorTable;
    if (root == nullptr) {
        consolePrint("RootColors IS NULL", true);
        return;
    }
    if (table->isDirty)
        table->resolveTime = CWindowSharedData::getTimeSinceStart();
    if (!table->isDirty && table->palette == root->palette)
        return;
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
    for (int32_t s = 0; s < states; ++s) {
        const CString& state = *table->stateNames[s];
        for (int32_t c = 0; c < colorCount; ++c) {
            const CString& reference = *table->colorNames[c];
            CColor* color = nullptr;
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
