/*
 * Keeps one palette colour and the editor's controls in step, in both directions. A list selection
 * or a palette change runs loadSelectedColor, which binds the colour and pushes its attributes
 * into the controls. Slider and checkbox events only raise pending flags, and onUpdateTimer turns
 * these into attribute writes. The pointer moves the model's hue, saturation and value through the
 * two point setters, and the next tick composes them into the readout's text and then into the
 * tone. Text changed in the readout goes to the tone at once, without waiting for a tick.
 */
#include "UI/Controls/CColorPicker.h"

#include <string>

#include "Core/CConsole.h"
#include "Core/CPtrArray.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

namespace zel {

namespace {

constexpr uint32_t kB = CDynamicColor::kEditBrightness;
constexpr uint32_t kC = CDynamicColor::kEditContrast;
constexpr uint32_t kE = CDynamicColor::kEditE;
constexpr uint32_t kO = CDynamicColor::kEditOpacity;
constexpr uint32_t kT = CDynamicColor::kEditTone;

// The number in a colour attribute; the fallback when it is absent or no number.
double numberOr(const CObject* object, const char* name, double fallback)
{
    if (object->attrs.find(name) == nullptr)
        return fallback;
    bool ok = false;
    const double v = object->getAttrString(name).toDouble(&ok);
    return ok ? v : fallback;
}

} // namespace

// Releases the references in the reverse of their declaration order, the edited colour first and
// the controls after it.
CColorPicker::~CColorPicker()
{
    color.reset();
    updateTimer.reset();
    specSelector.reset();
    spec.reset();
    opacityParam.reset();
    gradSelector.reset();
    grad.reset();
    enabledCheckbox.reset();
    editGroupTone.reset();
    editGroupOpacity.reset();
    editGroupEnabled.reset();
    editGroupContrast.reset();
    editGroupBrightness.reset();
    contrastParam.reset();
    colorReadout.reset();
    colorListObject.reset();
    colorList.reset();
    colorFill.reset();
    brightnessParam.reset();
}

void CColorPicker::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CColorPicker, "brightness-update", onBrightnessUpdate),
        // Declared in name order; the slots put the readout's handler first.
        ZEL_EVENT(CColorPicker, "color-index-update", onColorIndexUpdate),
        ZEL_EVENT(CColorPicker, "color-readout-changed", onColorReadoutChanged),
        ZEL_EVENT(CColorPicker, "contrast-update", onContrastUpdate),
        ZEL_EVENT(CColorPicker, "enabled-update", onEnabledUpdate),
        ZEL_EVENT(CColorPicker, "opacity-update", onOpacityUpdate),
        ZEL_EVENT(CColorPicker, "palette-updated-from-param", onPaletteUpdatedFromParam),
        ZEL_EVENT(CColorPicker, "update-timer", onUpdateTimer),
    };
    d->declare(schema);
}

CError* CColorPicker::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The guard has to start at 0, because syncFromReadout does nothing while it is set and the
    // markers would then never follow a loaded colour.
    isToneWriteGuard = 0;
    isSquareDrag = 0;
    isStripDrag = 0;
    // Everything counts as changed until the first tick.
    isBrightnessPending = isContrastPending = isEnablePending = isOpacityPending = isColorPending = 1;
    return nullptr;
}

CError* CColorPicker::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Each reference gets this view as its owner and the name of the attribute that holds the path
    // of its target. All bindings come before the first use below, since the point setters and the
    // first load resolve them.
    auto bind = [this](auto& target, const char* attribute) {
        target.init(this, CString::emptyString, CString::emptyString, this, CString(attribute));
        target.setRequired(true);
    };
    bind(colorFill, "color-fill");
    bind(colorList, "color-list");
    bind(colorListObject, "color-list-object");
    bind(colorReadout, "color-readout");
    bind(grad, "grad");
    bind(gradSelector, "grad-selector");
    bind(spec, "spec");
    bind(specSelector, "spec-selector");
    bind(updateTimer, "update-timer");
    bind(brightnessParam, "brightness-param");
    bind(contrastParam, "contrast-param");
    bind(enabledCheckbox, "enabled-checkbox");
    bind(opacityParam, "opacity-param");
    bind(editGroupBrightness, "edit-group-brightness");
    bind(editGroupContrast, "edit-group-contrast");
    bind(editGroupEnabled, "edit-group-enabled");
    bind(editGroupOpacity, "edit-group-opacity");
    bind(editGroupTone, "edit-group-tone");

    // The origin gives the model a defined start before any colour is loaded: saturation 0, value
    // 1 and hue 1. Without it composeText could work on a hue colour that was never computed.
    const double origin[2] = {0.0, 0.0};
    if (CError* e = setGradientPoint(origin))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setSpectrumPoint(origin))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // The first name is the sender's event, the second an event of this class, which must match an
    // entry declared in declareAttributes.
    colorListObject.listen(CString("selected-paragraph-changed"), CString("color-index-update"));
    brightnessParam.listen(CString("value-changed"), CString("brightness-update"));
    colorReadout.listen(CString("text-changed"), CString("color-readout-changed"));
    contrastParam.listen(CString("value-changed"), CString("contrast-update"));
    enabledCheckbox.listen(CString("state-changed"), CString("enabled-update"));
    opacityParam.listen(CString("value-changed"), CString("opacity-update"));
    updateTimer.listen(CString("tick"), CString("update-timer"));

    // Loads the colour that is already selected, since no selection event announces it. The
    // palette is listened to only after this first load.
    if (CError* e = runEvent(CString("color-index-update")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    listenObject(CString("ui.palette"), CString("palette-updated-from-param"), CString("palette-updated-from-param"));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The colour and the controls

uint32_t CColorPicker::getEditFlags()
{
    // Unbound (no selection yet) is no error: the reference is only checked once it has a path.
    if (color.getOwner() == nullptr)
        return 0;
    CDynamicColor* c = color.resolve();
    return c != nullptr ? c->getEditFlags() : 0;
}

// Each end falls back on its own, so a colour that only sets a maximum of 40 gets the range -25 to
// 40.
void CColorPicker::getBrightnessRange(const CDynamicColor* c, double& min, double& max)
{
    min = numberOr(c, "editable-brightness-min", -25.0);
    max = numberOr(c, "editable-brightness-max", 25.0);
}

// A parameter that does not resolve reads as 0.0. A tick then writes the rounded minimum
// brightness, a contrast of 1.0 or an opacity of 0.0.
double CColorPicker::sliderValue(CUIParam* param)
{
    return param != nullptr ? param->getAttrDouble("shared-attribute-value") : 0.0;
}

// A window scale of 0 or less counts as 1.0, because the model divides pointer positions by this
// number.
double CColorPicker::getScale() const
{
    const double scale = getWindowScale();
    return scale > 0.0 ? scale : 1.0;
}

void CColorPicker::printTargetNull() const
{
    const CString& name = getFullName();
    if (name.isEmpty()) {
        consolePrint("target null", true);
        return;
    }
    CString line("target null // ");
    line.append(name);
    // The narrowed text is kept in a named local so that its characters stay alive during the
    // print call.
    CString narrow;
    narrow.assignNarrowed(line);
    consolePrint(narrow.narrowChars(), true);
}

// Reads the selected item, binds the colour it names and copies that colour into every control
// that resolves. Controls that do not resolve are skipped. The first failing attribute write ends
// the load, leaving the later controls as they were.
CError* CColorPicker::loadSelectedColor()
{
    CTextView* listView = colorListObject.resolve();
    // A missing view or editor gives -1, which the range check below turns into an empty item, so
    // nothing is loaded and the colour bound before stays bound.
    const int32_t index = listView != nullptr && listView->getEditor() != nullptr ? listView->getEditor()->selectedParagraph : -1;
    CString item;
    if (CValueList* list = colorList.resolve()) {
        if (index >= 0 && index < list->getValueCount())
            item = *list->getValues()[index];
    }
    // An item holds a label and an object name: "Background;back" would bind "ui.palette.back".
    // Any other number of parts ends the load.
    CPtrArray<CString> parts;
    item.split(parts, ';', false, true);
    // Headings of the list carry no ";": they choose nothing.
    if (parts.getCount() != 2)
        return nullptr;

    // From here on the ticks write to the new colour. If it does not resolve, the controls keep
    // the values of the previous one and no error is returned.
    color.init(this, CString::concat(CString("ui.palette."), *parts[1]), CString::emptyString, this, CString::emptyString);
    color.setRequired(true);
    CDynamicColor* c = color.resolve();
    if (c == nullptr)
        return nullptr;
    const uint32_t flags = c->getEditFlags();
    const bool isOn = c->getAttrDouble("brightness") > 0.0;
    double bmin = 0.0, bmax = 0.0;
    getBrightnessRange(c, bmin, bmax);

    auto fail = [this](CError* e) { return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString); };
    // The readout must get its text before syncFromReadout runs at the end, because the markers
    // are placed from that text and not from the colour itself.
    if (CReadOut* readout = colorReadout.resolve())
        if (CError* e = readout->setAttr(CString("title"), c->getAttrString("tone"), true))
            return fail(e);
    // The slider works on 0 to 1, so the brightness is placed within the colour's own range: 0 in
    // a range of -25 to 25 becomes 0.5.
    if (CUIParam* p = brightnessParam.resolve())
        if (CError* e = p->setAttrDouble(CString("shared-attribute-value"),
                                         CColorPickerModel::brightnessToSlider(c->getAttrDouble("brightness"), bmin, bmax), true))
            return fail(e);
    // The checkbox state is derived from the brightness, on for anything above 0. The parent of
    // the button carries the same state in its "checked" attribute, so both must be set together.
    if (CButton* box = enabledCheckbox.resolve()) {
        if (CError* e = box->setAttrInt(CString("is-active"), isOn ? 1 : 0, true))
            return fail(e);
        if (box->parent != nullptr)
            if (CError* e = box->parent->setAttrInt(CString("checked"), isOn ? 1 : 0, true))
                return fail(e);
    }
    // The contrast slider runs backwards: a contrast of 0.25 puts it at 0.75. The tick applies the
    // same subtraction, so the two places must change together.
    if (CUIParam* p = contrastParam.resolve())
        if (CError* e = p->setAttrDouble(CString("shared-attribute-value"), 1.0 - c->getAttrDouble("contrast"), true))
            return fail(e);
    if (CUIParam* p = opacityParam.resolve())
        if (CError* e = p->setAttrDouble(CString("shared-attribute-value"), c->getAttrDouble("opacity"), true))
            return fail(e);
    // Without an editable tone the square and the strip get opacity 0 and their markers are
    // hidden. The pointer handlers check the tone flag on their own when a press arrives.
    const int32_t toneOn = (flags & kT) != 0 ? 1 : 0;
    for (CTarget<CPicture*>* picture : {&grad, &spec})
        if (CPicture* v = picture->resolve())
            if (CError* e = v->setAttrInt(CString("opacity"), toneOn, true))
                return fail(e);
    for (CTarget<CPicture*>* marker : {&gradSelector, &specSelector})
        if (CPicture* v = marker->resolve())
            if (CError* e = v->setAttrInt(CString("is-hidden"), 1 - toneOn, true))
                return fail(e);
    // The enable group depends on the brightness flag too, because its checkbox writes the
    // brightness attribute.
    const struct {
        CTarget<CView*>* group;
        uint32_t flag;
    } groups[] = {{&editGroupBrightness, kB}, {&editGroupContrast, kC}, {&editGroupEnabled, kB},
                  {&editGroupOpacity, kO}, {&editGroupTone, kT}};
    for (const auto& g : groups)
        if (CView* v = g.group->resolve())
            if (CError* e = v->setAttrInt(CString("opacity"), (flags & g.flag) != 0 ? 1 : 0, true))
                return fail(e);
    // On/off colours show the checkbox in place of the brightness slider.
    const bool isSwitch = (flags & kE) != 0;
    // The opacity set above tells whether brightness can be edited at all, while "is-hidden"
    // chooses which of the two groups stands for it.
    if (CView* v = editGroupBrightness.resolve())
        if (CError* e = v->setAttrInt(CString("is-hidden"), isSwitch ? 1 : 0, true))
            return fail(e);
    if (CView* v = editGroupEnabled.resolve())
        if (CError* e = v->setAttrInt(CString("is-hidden"), isSwitch ? 0 : 1, true))
            return fail(e);

    if (CError* e = syncFromReadout())
        return fail(e);
    // The loads above came back as control changes; the slider brightness and the checkbox
    // stay pending, so the next tick writes them back in their whole-number form.
    isContrastPending = 0;
    isOpacityPending = 0;
    isColorPending = 0;
    return nullptr;
}

// Turns the readout's text into hue, saturation and value, then into pixel points, and feeds these
// to the same setters the pointer uses. Text that does not parse leaves the markers and the model
// as they were.
CError* CColorPicker::syncFromReadout()
{
    // The tick sets the guard while it writes the tone. A reload during that write must not move
    // the markers to positions recomputed from the text, which has only 8 bits per channel and no
    // hue for greys.
    if (isToneWriteGuard != 0)
        return nullptr;
    CReadOut* readout = colorReadout.resolve();
    if (readout == nullptr)
        return nullptr;
    double rgb[3];
    if (!CColorPickerModel::parseText(readout->getAttrString("title"), rgb))
        return nullptr;
    double h = 0.0, s = 0.0, v = 0.0;
    CColorPickerModel::rgbToHsv(rgb[0], rgb[1], rgb[2], h, s, v);
    double stripY = 0.0, squareX = 0.0, squareY = 0.0;
    // The points are scaled up here because the setters divide by the scale again. The setters do
    // not mark the colour as pending, so loading a text does not compose it anew.
    CColorPickerModel::pointsOf(h, s, v, getScale(), stripY, squareX, squareY);
    const double stripPoint[2] = {0.0, stripY};
    if (CError* e = setSpectrumPoint(stripPoint))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const double squarePoint[2] = {squareX, squareY};
    if (CError* e = setGradientPoint(squarePoint))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The model clamps the point and answers in layout units, which are scaled back to pixels for the
// marker's borders. The model is updated even when the marker does not resolve.
CError* CColorPicker::setGradientPoint(const double* point)
{
    const double scale = getScale();
    const CColorPickerModel::CMarker marker = model.setGradientPoint(point[0], point[1], scale);
    if (CPicture* selector = gradSelector.resolve(); selector != nullptr && selector->area != nullptr) {
        selector->area->setOuterBorderLeft(marker.left * scale);
        selector->area->setOuterBorderTop(marker.top * scale);
        selector->invalidate();
    }
    return nullptr;
}

CError* CColorPicker::setSpectrumPoint(const double* point)
{
    const double scale = getScale();
    CColorFill* fill = colorFill.resolve();
    // The model also rebuilds the fill's shade table from the new hue, so the fill has to be
    // invalidated afterwards to show it. Without a fill the hue is still stored.
    const double top = model.setSpectrumPoint(point[1], scale, fill != nullptr ? &fill->color : nullptr);
    if (fill != nullptr)
        fill->invalidate();
    if (CPicture* selector = specSelector.resolve(); selector != nullptr && selector->area != nullptr) {
        selector->area->setOuterBorderTop(top * scale);
        selector->invalidate();
    }
    return nullptr;
}

// Writes the model's colour into the readout. The pending flag is cleared only after the text was
// accepted, so a failed write or a missing readout leaves the colour to a later tick.
CError* CColorPicker::composeColor()
{
    if (!isToneEditable())
        return nullptr;
    CReadOut* readout = colorReadout.resolve();
    if (readout == nullptr)
        return nullptr;
    if (CError* e = readout->setAttr(CString("title"), model.composeText(), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isColorPending = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

CError* CColorPicker::onBrightnessUpdate()
{
    // The slider is not read here. Several changes between two ticks therefore end in one write of
    // the value the slider has at the tick.
    isBrightnessPending = 1;
    return nullptr;
}

CError* CColorPicker::onContrastUpdate()
{
    isContrastPending = 1;
    return nullptr;
}

CError* CColorPicker::onEnabledUpdate()
{
    isEnablePending = 1;
    return nullptr;
}

CError* CColorPicker::onOpacityUpdate()
{
    isOpacityPending = 1;
    return nullptr;
}

CError* CColorPicker::onColorReadoutChanged()
{
    if (!isToneEditable())
        return nullptr;
    CDynamicColor* c = color.resolve();
    CReadOut* readout = colorReadout.resolve();
    if (c == nullptr || readout == nullptr)
        return nullptr;
    // The text is passed on as it stands, without being parsed here, and the markers are not moved
    // by this handler.
    if (CError* e = c->setAttr(CString("tone"), readout->getAttrString("title"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CColorPicker::onColorIndexUpdate()
{
    if (CError* e = loadSelectedColor())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CColorPicker::onPaletteUpdatedFromParam()
{
    // Everything is loaded again, not just the attribute that changed, so the controls also follow
    // changes made to the colour elsewhere.
    if (CError* e = loadSelectedColor())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Handles the pending kinds one after another, tone first. Each step looks the colour up again, so
// a binding changed by a handler during an earlier write is respected. A failing write ends the
// tick, and kinds not yet reached keep their flags for the next one.
CError* CColorPicker::onUpdateTimer()
{
    // Unbound (nothing selected yet) counts as no colour, without the reference's report.
    auto bound = [this]() -> CDynamicColor* { return color.getOwner() != nullptr ? color.resolve() : nullptr; };
    auto fail = [this](CError* e) { return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString); };

    if (isColorPending != 0) {
        CDynamicColor* c = bound();
        if (c == nullptr) {
            // Leaving here clears no flag, so all pending changes wait until a colour can be
            // found.
            printTargetNull();
            return nullptr;
        }
        if ((c->getEditFlags() & kT) != 0) {
            if (CError* e = composeColor())
                return fail(e);
            CReadOut* readout = colorReadout.resolve();
            // The guard covers just this one write and is lowered before the error is looked at,
            // so a failure cannot leave it set.
            isToneWriteGuard = 1;
            CError* e = readout != nullptr ? c->setAttr(CString("tone"), readout->getAttrString("title"), true) : nullptr;
            isToneWriteGuard = 0;
            if (e != nullptr)
                return fail(e);
        }
    }
    if (isBrightnessPending != 0) {
        // The flag is cleared before the write, so a change that arrives during the write raises
        // it again and is handled by the next tick.
        isBrightnessPending = 0;
        CDynamicColor* c = bound();
        if (c == nullptr) {
            printTargetNull();
            return nullptr;
        }
        const uint32_t flags = c->getEditFlags();
        // The brightness attribute has two possible writers. This flag pair picks the slider, the
        // pair in the enable step picks the checkbox, and they exclude each other.
        if ((flags & kB) != 0 && (flags & kE) == 0) {
            double bmin = 0.0, bmax = 0.0;
            getBrightnessRange(c, bmin, bmax);
            // The result is a whole number: a slider at 0.748 in a range of -25 to 25 writes 12,
            // not 12.4.
            const int32_t brightness = CColorPickerModel::sliderToBrightness(sliderValue(brightnessParam.resolve()), bmin, bmax);
            if (CError* e = c->setAttrInt(CString("brightness"), brightness, true))
                return fail(e);
        }
    }
    if (isContrastPending != 0) {
        isContrastPending = 0;
        CDynamicColor* c = bound();
        if (c == nullptr) {
            printTargetNull();
            return nullptr;
        }
        if ((c->getEditFlags() & kC) != 0)
            if (CError* e = c->setAttrDouble(CString("contrast"), 1.0 - sliderValue(contrastParam.resolve()), true))
                return fail(e);
    }
    if (isEnablePending != 0) {
        isEnablePending = 0;
        CDynamicColor* c = bound();
        if (c == nullptr) {
            printTargetNull();
            return nullptr;
        }
        const uint32_t flags = c->getEditFlags();
        if ((flags & kB) != 0 && (flags & kE) != 0) {
            CButton* box = enabledCheckbox.resolve();
            const bool checked = box != nullptr && box->isActiveFlag();
            // A checked box writes the maximum, an unchecked one the minimum. With limits of 0 and
            // 10 a written 10 loads as checked again, being above 0. Absent limits count as 0.0
            // here, not as -25 and 25.
            const double brightness = numberOr(c, checked ? "editable-brightness-max" : "editable-brightness-min", 0.0);
            if (CError* e = c->setAttrDouble(CString("brightness"), brightness, true))
                return fail(e);
        }
    }
    if (isOpacityPending != 0) {
        isOpacityPending = 0;
        CDynamicColor* c = bound();
        if (c == nullptr) {
            printTargetNull();
            return nullptr;
        }
        if ((c->getEditFlags() & kO) != 0)
            if (CError* e = c->setAttrDouble(CString("opacity"), sliderValue(opacityParam.resolve()), true))
                return fail(e);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The pointer on the square and the strip

CError* CColorPicker::onMousePress(CAttrMap* params)
{
    double at[2];
    // A press on the square or the strip ends here even when the tone cannot be edited, so the
    // base view does not see it. Otherwise it starts a drag, moves the marker at once and leaves
    // the tone to the next tick.
    if (CPicture* square = grad.resolve(); square != nullptr && square->getCursorPos(at, false, true)) {
        if (isToneEditable()) {
            isSquareDrag = 1;
            if (CError* e = setGradientPoint(at))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            isColorPending = 1;
        }
        return nullptr;
    }
    if (CPicture* strip = spec.resolve(); strip != nullptr && strip->getCursorPos(at, false, true)) {
        if (isToneEditable()) {
            isStripDrag = 1;
            if (CError* e = setSpectrumPoint(at))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            isColorPending = 1;
        }
        return nullptr;
    }
    if (CError* e = CView::onMousePress(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CColorPicker::onMouseMove(CAttrMap* params)
{
    double at[2];
    if (isSquareDrag != 0) {
        // Outside the square the point is clamped to its edges by the arithmetic.
        if (CPicture* square = grad.resolve()) {
            // The result is ignored on purpose: a drag goes on when the pointer leaves the square,
            // and only the position matters.
            square->getCursorPos(at, false, true);
            if (CError* e = setGradientPoint(at))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            isColorPending = 1;
        }
        return nullptr;
    }
    // With no drag running the move belongs to the base view. Moves during a drag are not passed
    // on.
    if (isStripDrag == 0) {
        if (CError* e = CView::onMouseMove(params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    if (isToneEditable()) {
        if (CPicture* strip = spec.resolve()) {
            strip->getCursorPos(at, false, true);
            if (CError* e = setSpectrumPoint(at))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            isColorPending = 1;
        }
    }
    return nullptr;
}

CError* CColorPicker::onMouseRelease(CAttrMap* params)
{
    // Both drags end before the base view is called, so an error there cannot leave one running. A
    // pending colour stays pending, so the last position still reaches the tone.
    isSquareDrag = 0;
    isStripDrag = 0;
    if (CError* e = CView::onMouseRelease(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
