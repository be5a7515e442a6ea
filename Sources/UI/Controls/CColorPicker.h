#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CColorPickerModel.h"

namespace zel {

class CButton;
class CColorFill;
class CDynamicColor;
class CPicture;
class CReadOut;
class CTextView;
class CUIParam;
class CValueList;

// The controller of the colour editor window (tag "ui:color-picker"). It draws nothing: the
// saturation/value square, the hue strip, their markers, the hue fill, the sliders with their
// UI parameters, the hexadecimal readout, the enable checkbox, the colour list and the groups
// framing the controls are views of the window named by its path attributes. The colour chosen
// in the list is loaded into the controls; the controls' changes only set pending flags, which
// each tick of "update-timer" writes into the dynamic colour as attributes, at most once per
// kind of change. Before a colour is bound its tone counts as not editable. Main thread only.
class CColorPicker : public CView {
public:
    CColorPicker() = default;
    ~CColorPicker() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;

    // ---- virtual operations of the colour picker, in schema order
    virtual CError* onBrightnessUpdate();
    virtual CError* onColorReadoutChanged();
    virtual CError* onColorIndexUpdate();
    virtual CError* onContrastUpdate();
    virtual CError* onEnabledUpdate();
    virtual CError* onOpacityUpdate();
    virtual CError* onPaletteUpdatedFromParam();
    virtual CError* onUpdateTimer();

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* loadSelectedColor();
    CError* syncFromReadout();
    // Points in pixels relative to the square or the strip.
    CError* setGradientPoint(const double* point);
    CError* setSpectrumPoint(const double* point);
    CError* composeColor();

    // The bound colour's editable flags (CDynamicColor::EditFlag); 0 without a bound colour.
    uint32_t getEditFlags();
    // The selected colour's editable brightness range: its attributes, -25 and +25 where absent.
    static void getBrightnessRange(const CDynamicColor* color, double& min, double& max);

    CTarget<CUIParam*> brightnessParam;
    CTarget<CColorFill*> colorFill;
    CTarget<CValueList*> colorList;
    CTarget<CTextView*> colorListObject;
    CTarget<CReadOut*> colorReadout;
    CTarget<CUIParam*> contrastParam;
    CTarget<CView*> editGroupBrightness;
    CTarget<CView*> editGroupContrast;
    CTarget<CView*> editGroupEnabled;
    CTarget<CView*> editGroupOpacity;
    CTarget<CView*> editGroupTone;
    CTarget<CButton*> enabledCheckbox;
    CTarget<CPicture*> grad;
    CTarget<CPicture*> gradSelector;
    CTarget<CUIParam*> opacityParam;
    CTarget<CPicture*> spec;
    CTarget<CPicture*> specSelector;
    // Only its "tick" is used: any object that sends one serves.
    CTarget<CObject*> updateTimer;
    // The colour under edit, "ui.palette." and the list item's object name.
    CTarget<CDynamicColor*> color;

    CColorPickerModel model;
    uint8_t isToneWriteGuard = 0;
    uint8_t isSquareDrag = 0;
    uint8_t isStripDrag = 0;
    uint8_t isBrightnessPending = 0;
    uint8_t isContrastPending = 0;
    uint8_t isEnablePending = 0;
    uint8_t isOpacityPending = 0;
    uint8_t isColorPending = 0;

private:
    bool isToneEditable() { return (getEditFlags() & 16u) != 0; }
    // The UI scale by which layout units become the pixels the pointer is measured in.
    double getScale() const;
    // The tick's console line for a step that finds no colour.
    void printTargetNull() const;
    // A UI parameter's value, the slider position 0 to 1.
    static double sliderValue(CUIParam* param);
};

} // namespace zel
