#include "UI/Controls/CStatusLineController.h"

namespace zel {

CError* CStatusLineController::onMouseEnter()
{
    if (CError* e = CFrame::onMouseEnter())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Anything but "bottom" (an unset or "full" placement too) goes to the bottom first.
    const bool atBottom = getAttrString("placement") == "bottom";
    if (CError* e = setAttr(CString("placement"), CString(atBottom ? "top" : "bottom"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
