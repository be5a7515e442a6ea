#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace zel {

// A frame by which the user moves the window it lives in (tag "ui:window-drag"), the root of
// most of the editor's own windows and popups: a press starts a drag when the root view is
// draggable ("is-window-draggable"), each move sets the window object's "x" and "y" from the
// window's position at the press plus the pointer's travel in screen points, and the release
// asks the window to pull itself back onto the screen ("constrain-window").
// Main thread only.
class CWinDrag : public CFrame {
public:
    CWinDrag() = default;
    ~CWinDrag() override;

    CError* init() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;

    // Screen points of the pointer at the press.
    double grabPoint[2] = {};
    // The root view's draggable flag, taken at init.
    uint8_t isDragPermitted = 0;
    uint8_t isDragging = 0;
    // The window object, named by the root view's "window".
    CTarget<CObject*> window;
    // The window's "actual-x" and "actual-y" at the press.
    double windowStart[2] = {};

private:
    // The pointer in screen points from the window's shared record; false without one.
    bool readPointer(double* out) const;
};

} // namespace zel
