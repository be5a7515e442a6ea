#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "UI/CHIDInfoUpdateHandler.h"

namespace zel {

class CError;
class CGlobalSettings;
class CView;

// One value a drag tracks.
struct CDragValue {
    double deltaX = 0.0; // the movement of the last update
    double deltaY = 0.0;
    double scaleX = 1.0; // multipliers of the movement
    double scaleY = 1.0;
    double valueX = 0.0; // limited
    double valueY = 0.0;
    double rawX = 0.0; // every delta since the record was made, not limited
    double rawY = 0.0;
};

// Measures a mouse drag for a value control: pointer movement in window pixels becomes a
// per-update delta (fine mode: the Shift-key precision), accumulated into values with optional
// limits. It may hide the cursor during the drag, put it back where the drag began, centre it
// or let the window wrap it at the screen's edges; a jump of the pointer made by the program is
// never taken for movement. In tablet mode the cursor is never hidden or moved.
//
// Main thread only.
class CDragInfo : public CHIDInfoUpdateHandler {
public:
    CDragInfo();
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // master: a tracker whose movement this one follows, or null. Clears the limits.
    CError* beginDrag(CView* dragged, CDragInfo* masterInfo, bool vertical, bool hideCursor, bool restoreCursor);
    void updateDrag(bool isFine, bool useCursorScale);
    void endDrag();
    // The cursor back to the origin; the next update measures from there.
    void resetCursor();
    // rect: x, y, width, height relative to the view, window pixels.
    void centerCursor(const double* rect);
    void wrapCursor();
    // The limits stop the running sum on the drag axis.
    void setLimits(double min, double max);
    // The value may not go further past where it now is.
    void setLimitFromValue();

    void onHIDInfoUpdate() override;

    CDragValue* first() const { return values.first(); }

    double valueScale = 1.0;
    uint8_t hasMinX = 0;
    uint8_t hasMinY = 0;
    uint8_t hasMaxX = 0;
    uint8_t hasMaxY = 0;
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    CPtrArray<CDragValue> values;
    CTarget<CGlobalSettings*> globalSettings;
    uint8_t isBounded = 0;
    uint8_t isCursorHiddenByDrag = 0;
    uint8_t isRestoreCursor = 0;
    uint8_t isDragging = 0;
    uint8_t isVertical = 0;
    double currentX = 0.0;
    double currentY = 0.0;
    CDragInfo* master = nullptr;
    uint8_t isHideCursor = 0;
    double originX = 0.0;
    double originY = 0.0;
    CView* view = nullptr;

private:
    // The pointer in the view's window pixels.
    void pointerInWindow(double& x, double& y) const;
    bool isTabletMode();
    void clearLimits() noexcept;
    void applyDelta(CDragValue& v) const noexcept;
    void freshRecord();
};

} // namespace zel
