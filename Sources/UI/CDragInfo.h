#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "UI/CHIDInfoUpdateHandler.h"

namespace zel {

class CError;
class CGlobalSettings;
class CHIDInfo;
class CView;

// One tracked value of a drag: the movement of the last update, per-record multipliers, the
// limited value and the unlimited running sum.
struct CDragValue {
    double deltaX = 0.0;
    double deltaY = 0.0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double valueX = 0.0;
    double valueY = 0.0;
    double rawX = 0.0;
    double rawY = 0.0;
};

// Measures a mouse drag for a value control in window pixels from the editor's pointer record,
// with fine steps, limits and the cursor hidden and put back. Main thread only.
class CDragInfo : public CHIDInfoUpdateHandler {
public:
    CDragInfo();
    ~CDragInfo() override;

    CError* beginDrag(CView* dragView, CDragInfo* masterInfo, bool vertical, bool hideCursor, bool restoreCursor);
    void updateDrag(bool isFine, bool useCursorScale);
    void endDrag();
    void wrapCursor();
    void setLimits(double min, double max);
    void setLimitFromValue();
    void onHIDInfoUpdate() override;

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
    CHIDInfo* hidInfo() const;
    void pointerPosition(double& x, double& y) const;
    void clearLimits();
    void apply(CDragValue& v);
};

} // namespace zel
