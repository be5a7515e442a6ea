/*
 * At init, writes this object's colour reference into the parent view's colour table, which must
 * already exist, and passes resolve requests on to that table class.
 */
#include "UI/CViewColorSlot.h"

#include "UI/CView.h"
#include "UI/CViewColorTable.h"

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
    // Set only after the checks, so it stays null when init fails.
    view = owner;
    CString reference;
    // The leading "/" makes the table use the name without its base colour name: "Red" is stored
    // as "/Red".
    if (getAttrBool("is-color-abs-path"))
        reference = "/";
    reference.append(getAttrString("color"));
    owner->colorTable->setSlotColorName(index, reference);
    return nullptr;
}

void CViewColorSlot::resolveColor(CViewColorTable* table)
{
    CViewColorTable::resolve(table);
}

} // namespace zel
