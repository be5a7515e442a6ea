#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

class CView;

// The state one editor's windows share, the object "ui.window-shared-data". So far the UI time
// that views pace their animations by, and the hover queries a view makes after its layout
// changed; the rest of the shared state joins with the windows.
class CWindowSharedData : public CObject {
public:
    CError* initChilds() override;

    // Seconds since the framework started, on the raw monotonic clock.
    static double getTimeSinceStart() noexcept;
    // Reads the clock into uiTime; render ticks and paints call it.
    void updateUITime() noexcept { uiTime = getTimeSinceStart(); }
    // Tests drive morphs and animations with a time of their own.
    void setUITime(double seconds) noexcept { uiTime = seconds; }
    double getUITime() const noexcept { return uiTime; }

    // The topmost view under the pointer in the window (its window object); null while no
    // window tracks the pointer.
    CView* findViewAtCursor(CObject* window, uint8_t hintMode, uint8_t skipClickThrough);
    // Moves the hover chain to the view under the pointer; nothing while no window tracks it.
    CError* updateTopHover(CView* view);

    double uiTime = 0.0;
};

} // namespace zel
