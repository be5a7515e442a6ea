#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CViewPreparedImage.h"

namespace zel {

class CAttrMap;
class CAttrValue;
class CClassDescriptor;
class CUpdateTimer;

// The thumb track of a scroller (tag "ui:scroller-bar"), the child "bar" of a scroller frame
// whose "scrolled-view" names the view it scrolls. The visible part is an offset and a ratio
// along one axis, both fractions of the content; the bar keeps them in step with the scrolled
// view's "offset-x"/"offset-y" and "ratio-x"/"ratio-y" and with two optional UI parameters
// (".ui-param-offset", ".ui-param-ratio"). It drags, pages and repeats, wheels, zooms when
// resizeable, and swaps between two remembered views on a double click.
//
// A drag measures the pointer with a drag tracker (Shift: fine steps). Dragging a grip, a
// right-button or pan drag, or a thumb enlarged beyond its true range hides the cursor and warps
// it back to where the drag began whenever it would leave the bar; the release shows it again
// in the middle of the dragged part. Main thread only; the repeat timing reads the window's UI
// clock.
class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    enum Part : int32_t { NoPart = -1, BodyPart = 0, EndGripPart = 1, StartGripPart = 2 };
    enum RatioMode : int32_t { EndEdge = -1, Centre = 0, StartEdge = 1 };

    CScrollerBar();
    ~CScrollerBar() override;

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;

    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;

    // ---- virtual operations added, in schema order
    virtual CError* attrScrollStepSize(CAttrValue* value);
    virtual CError* onChangeRatioBy(CAttrMap* params);
    virtual CError* onScrollStart(CAttrMap* params);
    virtual CError* onScrollStop();
    virtual CError* onScrollTimer();
    virtual CError* onScrolledViewChanged();
    virtual CError* onSwitchSnapshot();
    virtual CError* onUpdateScroller();
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CView*>& getScrolledViewReference() const noexcept { return scrolledView; }
    const CTarget<CUpdateTimer*>& getScrollTimerReference() const noexcept { return scrollTimer; }

    CError* setOffset(double value, bool apply, bool moveThumb);
    CError* setRatio(double value, int32_t mode, bool apply);
    CError* syncFromScrolledView();
    void updateGeometry();
    CError* switchSnapshot();
    CError* beginDragAt(bool right, bool pan, bool press, double x, double y);
    CError* startRepeat(bool paging, double direction, double target);

    double getOffset() const noexcept { return offset; }
    double getRatio() const noexcept { return ratio; }
    double getThumbOffset() const noexcept { return thumbOffset; }
    double getThumbSize() const noexcept { return thumbSize; }
    bool isRepeating() const noexcept { return repeating != 0; }
    int32_t getHoverPart() const noexcept { return hoverPart; }
    int32_t getDragPart() const noexcept { return dragPart; }
    const CDragInfo& getDragInfo() const noexcept { return dragInfo; }
    // The colour slot of an image frame 0..4 (body, end cap, start cap, end grip, start grip),
    // 5 for the real range (-1 without it).
    int32_t getPartSlot(int32_t frame) const noexcept { return frame == 5 ? realRangeSlot : partSlots[frame]; }
    // Hit zones in view pixels along the axis: start and end of the body, end grip, start grip.
    void getZone(int32_t part, double& start, double& end) const noexcept;

private:
    struct Zone {
        double start = 0.0;
        double end = 0.0;
    };

    CView* scrolledViewOf();
    // The bar's length along its axis in window pixels.
    double length() const noexcept;
    // A position of an event ("x", "y", view coordinates) along the axis, in window pixels.
    double alongOf(CAttrMap* params) const;
    int32_t zoneAt(double along) const;
    CError* writeView(const char* axisX, const char* axisY, double value);
    void writeParam(int32_t slot, double value);
    CError* showParent();
    void repaint();
    void endMoveDrag();
    // A hidden cursor comes back in the middle of the dragged part's zone.
    void centreHiddenCursor();

    int32_t partSlots[5] = {-1, -1, -1, -1, -1};
    double repeatRate = 0.0;
    double repeatStep = 0.0;
    double repeatTarget = -1.0;
    double nextRepeatTime = 0.0;
    int32_t imagePlacements[5][2] = {};
    int32_t snapshotIndex = 0;
    CViewPreparedImage images[5];
    int32_t panCounter = 0;
    int32_t hoverPart = NoPart;
    uint8_t repeating = 0;
    uint8_t dragByMove = 0;
    uint8_t buttonDown = 0;
    uint8_t resizeable = 0;
    uint8_t showRealRange = 0;
    uint8_t snapshotsEnabled = 0;
    uint8_t vertical = 0;
    int32_t dragPart = NoPart;
    Zone zones[3];
    int32_t realRangeSlot = -1;
    CTarget<CView*> scrolledView;
    double fastFps = 0.0;
    double frameSize = 0.0;
    double holdTime = 0.0;
    double offset = 0.0;
    double ratio = 1.0;
    double screensPerSecond = 0.0;
    double stepSize = 0.0;
    CTarget<CUpdateTimer*> scrollTimer;
    double snapshots[2][2] = {{0.0, 1.0}, {0.0, 1.0}};
    double initTime = 0.0;
    int32_t offsetParamId = -1;
    int32_t ratioParamId = -1;
    double thumbOffset = 0.0;
    double thumbSize = 1.0;
    CDragInfo dragInfo;
    // The running drag hides the cursor and warps it back to the drag's origin.
    uint8_t recentreCursor = 0;
};

} // namespace zel
