/*
 * Turns a press, moves and a release into window positions. The press stores where the window and
 * the pointer were, and every move is computed from those two points rather than added to the
 * previous move, so errors do not build up. The flag taken in init gates dragging in all three
 * handlers, and each resolves the window anew.
 */
#include "UI/Controls/CWinDrag.h"

#include "UI/CWindowSharedData.h"

namespace zel {

CWinDrag::~CWinDrag()
{
    window.reset();
}

CError* CWinDrag::init()
{
    if (CError* e = CFrame::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    window.init(rootCView, CString::emptyString, CString::emptyString, nullptr, CString("window"));
    window.setRequired(true);
    // Read once: a later change of the root's flag does not reach this frame by itself. Without a
    // root view dragging stays off.
    isDragPermitted = rootCView != nullptr && rootCView->isWindowDraggable != 0 ? 1 : 0;
    return nullptr;
}

bool CWinDrag::readPointer(double* out) const
{
    if (viewHost == nullptr)
        return false;
    out[0] = viewHost->getHIDInfo().x;
    out[1] = viewHost->getHIDInfo().y;
    return true;
}

CError* CWinDrag::onMousePress(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-press"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isDragPermitted == 0)
        return nullptr;
    CObject* target = window.resolve();
    double pointer[2];
    if (target == nullptr || !readPointer(pointer))
        return nullptr;
    // Set only once the window and pointer are both known, so moves have valid start points. With
    // the window at 300 and the press at 420, a pointer at 450 gives 300 + 30 = 330.
    isDragging = 1;
    windowStart[0] = target->getAttrDouble("actual-x");
    windowStart[1] = target->getAttrDouble("actual-y");
    grabPoint[0] = pointer[0];
    grabPoint[1] = pointer[1];
    return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap* params)
{
    // Unlike press and release, the move's command runs only during a permitted drag.
    if (isDragging == 0 || isDragPermitted == 0)
        return nullptr;
    if (CError* e = runCommand(CString("mouse-move"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Resolved again: the window may have gone since the press (a command may close it).
    CObject* target = window.resolve();
    double pointer[2];
    if (target == nullptr || !readPointer(pointer))
        return nullptr;
    // "x" only marks its handler pending; "y"'s handler reads both and moves the window once.
    if (CError* e = target->setAttrDouble(CString("x"), windowStart[0] + (pointer[0] - grabPoint[0]), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = target->setAttrDouble(CString("y"), windowStart[1] + (pointer[1] - grabPoint[1]), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-release"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isDragPermitted == 0)
        return nullptr;
    // Also reached when no drag began, so a plain click still constrains the window.
    isDragging = 0;
    if (CObject* target = window.resolve()) {
        if (CError* e = target->runEvent(CString("constrain-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
