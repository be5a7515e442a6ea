#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAttrMap;
class CHIDInfoUpdateHandler;
class CWindowSystem;

// The pointer, button and modifier record of one editor (kept in its window shared data),
// updated from every mouse and key event. Positions are global screen points, origin at the
// top left of the main screen.
//
// Main thread only.
class CHIDInfo : public CCheckedObject {
public:
    // "x", "y" (0.0 when missing or not numeric); unless positionOnly, also the buttons and
    // modifiers; then lastX, lastY := x, y.
    void updateFromParams(CAttrMap* params, bool positionOnly);
    // The three modifier flags only ("is-alt", "is-ctrl", "is-shift").
    void updateModifiersFromParams(CAttrMap* params);
    // Modifiers and buttons as the window system sees them now; the position too with
    // readPosition, and with both flags lastX, lastY follow it. Nothing changes while the
    // pointer cannot be read (it is on another screen of the display).
    void updateFromSystem(CWindowSystem& system, bool readPosition, bool syncLast);
    // The program moved the pointer: position and last position jump there, then every
    // registered handler is told, in registration order.
    void movePointer(double newX, double newY);
    // The paint pass: movement is measured from here on.
    void syncLast() noexcept
    {
        lastX = x;
        lastY = y;
    }

    void addUpdateHandler(CHIDInfoUpdateHandler* handler);
    void removeUpdateHandler(CHIDInfoUpdateHandler* handler);
    bool isRegistered(const CHIDInfoUpdateHandler* handler) const noexcept;

    int32_t cursorHideCount = 0;
    uint8_t isAlt = 0;
    uint8_t isCtrl = 0; // the Command key where there is one
    uint8_t isCursorHidden = 0;
    uint8_t isButtonL = 0;
    uint8_t isButtonR = 0;
    uint8_t isShift = 0;
    double x = 0.0;
    double y = 0.0;
    double lastX = 0.0;
    double lastY = 0.0;
    CArray<CHIDInfoUpdateHandler*> updateHandlers; // not owned
};

} // namespace zel
