#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace zel {

class CColorSwatch;
class CGlobalSettings;
class CMultiChangeDisplay;
struct CImageDrawJob;
class CParamBridge;
class CParamGroupSelector;
class CUIParamController;
class CValueList;

// The rotary control (tag "ui:knob"): one element of one UI parameter, drawn from the images of
// its image set. A press near the centre drags linearly, a press on the ring radially when the
// global "radial-knob-mode" is on, a double-click resets; linked knobs follow a gesture, the right
// button or Ctrl takes them along, and every value change goes through the child
// ".ui-param-controller". Hovering fades a highlight in and out over 0.15 s of the window's UI
// clock and may show value labels. Main thread only, apart from draw.
class CKnob : public CView, public CUIParamUpdateHandler {
public:
    // Plain values of the knob's element by channel group, taken at a press.
    struct GroupValues {
        CArray<int32_t> groupsToChange; // each once
        CArray<int32_t> groups;
        CArray<double> values;
        void clear()
        {
            groupsToChange.clear();
            groups.clear();
            values.clear();
        }
    };

    // One layer of the next paint: where it goes and what the window prepared of it.
    struct Layer {
        int32_t position[2] = {0, 0};
        CImageDrawJob* job = nullptr;
    };

    static constexpr int32_t kStylePlain = 1;
    static constexpr int32_t kStyleLayered = 2;
    static constexpr int32_t kStyleTeeth = 4;
    // The image ranges, in the order of the ranges array.
    enum Range {
        RangeBase, RangeIndicator, RangeLED, RangeColor, RangeColorHover, RangeHairlines, RangeHairlineZero,
        RangeKnobPointer, RangeKnobLight, RangeKnobTeeth, RangeKnobStatic, RangeKnobStaticColor, RangeCount
    };
    // Seconds a hover fade takes from one end to the other.
    static constexpr double kFadeSeconds = 0.15;

    CKnob();
    ~CKnob() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;

    // ---- the update handler
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    // ---- handlers of the schema, in slot order
    virtual CError* attrElement(CAttrValue* value);
    virtual CError* onAdjustValue(CAttrMap* params);
    virtual CError* onKnobLabelValuesChange();
    virtual CError* onReadoutEnter();
    virtual CError* onReadoutExit();
    virtual CError* onWindowRender();

    static void declareAttributes(CClassDescriptor* descriptor);

    // ---- mouse (CKnobGestures.cpp)
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;

    CError* startDrag(bool forcedLinear, bool doubleClick, bool alt, CKnob* masterKnob, bool overrideOrientation,
                      bool vertical, double x, double y);
    CError* endKnobDrag();
    CError* updateLinkedDrag(bool ctrl, bool alt, double x, double y);
    // The element's plain value in the current group minus the press snapshot's.
    double getGroupDelta();
    // Writes the press snapshot plus d into its groups, inside the change the controller holds.
    void applyGroupDelta(double d);
    // The radial law: the normalised value of a turn fraction a (0 left, 0.25 up, clockwise).
    static double radialValue(double a, double zoneStart, double zoneEnd);
    double radialValueAt(double x, double y) const;

    // ---- drawing (CKnobDrawing.cpp)
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;
    // The frame of a range at position p in 0..1; -1 when the range is empty.
    static int32_t frameAt(int32_t first, int32_t last, double p);
    // The zero mark of a range lo..hi on the outer radius from the image origin; false (out
    // untouched) when there is none.
    static bool zeroMarkPosition(double lo, double hi, const int32_t* origin, double radius, int32_t* out);

    // ---- state
    bool isEffectivelyDisabled() const;
    void collectGroupValues(GroupValues& out, bool currentOnly);
    void writeGroupValues(const GroupValues& values, double delta);
    void resolveLinkedKnobs();
    CUIParamController* getController() const noexcept { return controller; }
    CUIParam* getUIParam() const noexcept { return uiParam; }
    const CPtrArray<CTarget<CKnob*>>& getLinkedKnobs() const noexcept { return linkedKnobs; }

    double centerX = 0.0;
    double centerY = 0.0;
    int32_t dragType = 0;
    CTarget<CColorSwatch*> colorSwatch;
    int32_t colorIndex = 0;
    double cachedValue = -1.0;
    double pixelCenterX = 0.0;
    double pixelCenterY = 0.0;
    double pixelInnerRadius = 0.0;
    double pixelOuterRadius = 0.0;
    GroupValues pressSnapshot;
    double pressViewX = 0.0;
    double pressViewY = 0.0;
    int32_t element = 0;
    CTarget<CGlobalSettings*> globalSettings;
    double hoverAmount = 0.0;
    double fadeStart = -1.0;
    bool fadeTarget = false;
    double innerRadius = 0.0;
    bool ctrlAtPress = false;
    bool hover = false;
    bool animating = false;
    bool knobLabelsEnabled = false;
    bool labelsShown = false;
    bool linkInversed = false;
    bool overReadout = false;
    bool dragInverted = false;
    bool usePointerColor = false;
    bool linkedDragActive = false;
    bool renderSubscribed = false;
    CTarget<CView*> labelMin;
    CTarget<CView*> labelMax;
    CTarget<CValueList*> labelValues;
    CView* knobLabels = nullptr;
    CPtrArray<CTarget<CKnob*>> linkedKnobs;
    CTarget<CMultiChangeDisplay*> multiChangeDisplay;
    double outerRadius = 0.0;
    CUIParam* uiParam = nullptr;
    CUIParamController* controller = nullptr;
    double zoneStart = 0.0;
    double zoneEnd = 0.0;

    // drawing fields
    int32_t imageOrigin[2] = {0, 0};
    int32_t zeroMark[2] = {0, 0};
    int32_t ranges[RangeCount][2] = {};
    CArray<Layer> layers;
    int32_t imageStyle = kStylePlain;
    CColor pointerColor;
    int64_t pointerColorStamp = -1;

private:
    CError* updateDisabled();
    CError* updateHoverState();
    CError* updateFade();
    CError* updateLabels();
    CError* showMultiChangeDisplay(CMultiChangeDisplay* display, bool show);
    bool resolvedLinkedKnobs = false;
    // Drawing helpers.
    void addLayer(int32_t imageIndex, int32_t layerIndex, double opacity, const int32_t* position);
    int32_t currentRangeStart() const;
    CError* refreshMultiChangeItems();
};

} // namespace zel
