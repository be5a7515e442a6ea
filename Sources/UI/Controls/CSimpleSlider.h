#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CViewPreparedImage.h"

namespace zel {

class CGlobalSettings;
class CMultiChangeDisplay;
class CUIParamController;

// A linear control (tag "ui:simple-slider"): a track of three images and a handle that moves
// along it with one normalised value. Images by frame of the view's range: 0 handle, 1 handle
// while dragging, 2 track start, 3 track middle, 4 track end, 5 handle shadow. It draws and
// hit-tests; value changes go through its child ".ui-param-controller". A press on the central
// 80 % of the handle grabs it (a press beside it does nothing), a double-click there resets, the
// wheel steps wherever the cursor is. Main thread only, apart from draw.
class CSimpleSlider : public CView, public CUIParamUpdateHandler {
public:
    static constexpr int32_t kFrameHandle = 0;
    static constexpr int32_t kFrameHandleDragged = 1;
    static constexpr int32_t kFrameTrackStart = 2;
    static constexpr int32_t kFrameTrackMiddle = 3;
    static constexpr int32_t kFrameTrackEnd = 4;
    static constexpr int32_t kFrameShadow = 5;

    CSimpleSlider();
    ~CSimpleSlider() override;

    CError* init() override;
    CError* initChilds() override;

    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;
    // Handler of "ui-style-shadow-hidden".
    virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    // The compact size follows the handle image (frame 0).
    CError* updateContentSize();

    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;

    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // Whether a point in view coordinates lies on the central 80 % of the handle.
    bool isOnHandle(double x, double y) const;
    CUIParamController* getController() const noexcept { return controller; }

    double grabOffset[2] = {0.0, 0.0};
    int32_t handleCenter[2] = {0, 0};
    int32_t origin[2] = {0, 0};
    double handleSize[2] = {0.0, 0.0};
    double travel = 0.0;
    int32_t trackPositions[3][2] = {};
    int32_t trackRegions[3] = {-1, -1, -1};
    CViewPreparedImage images[6];
    CTarget<CGlobalSettings*> globalSettings;
    bool hovered = false;
    bool shadowHidden = false;
    bool vertical = false;
    CTarget<CMultiChangeDisplay*> multiChangeDisplay;
    double value = 0.0;
    CUIParamController* controller = nullptr;

private:
    CError* setColorAndState(const char* color, const char* state);
    // The handle centre along the axis from the value.
    void placeHandle();
};

} // namespace zel
