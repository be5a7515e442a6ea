#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CHIDInfo.h"
#include "UI/CSector.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamValues.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewColorTable.h"

namespace zel {

namespace {

constexpr double kTolerance = 2.2204460492503131e-16;

// Snapped to 1/128 pixel, then to a whole pixel.
double snapPixel(double v) noexcept
{
    return roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
}

bool nearlyEqual(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kTolerance;
}

double clampTo(double v, double lo, double hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

CScrollerBar::CScrollerBar() = default;

CScrollerBar::~CScrollerBar()
{
    scrollTimer.reset();
    scrolledView.reset();
}

void CScrollerBar::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CScrollerBar, "scroll-step-size", attrScrollStepSize),
        ZEL_EVENT_PARAMS(CScrollerBar, "change-ratio-by", onChangeRatioBy),
        ZEL_EVENT_PARAMS(CScrollerBar, "scroll-start", onScrollStart),
        ZEL_EVENT(CScrollerBar, "scroll-stop", onScrollStop),
        ZEL_EVENT(CScrollerBar, "scroll-timer", onScrollTimer),
        ZEL_EVENT(CScrollerBar, "scrolled-view-changed", onScrolledViewChanged),
        ZEL_EVENT(CScrollerBar, "switch-snapshot", onSwitchSnapshot),
        ZEL_EVENT(CScrollerBar, "update-scroller", onUpdateScroller),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CScrollerBar::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The bar scrolls its view whether or not the stored scroll position exists.
    disableIfAbsent = false;
    offsetParamId = registerUIParam(CString(".ui-param-offset"), true);
    ratioParamId = registerUIParam(CString(".ui-param-ratio"), true);

    resizeable = getAttrBool("is-resizeable") ? 1 : 0;
    showRealRange = getAttrBool("is-show-real-range") ? 1 : 0;
    snapshotsEnabled = getAttrBool("is-snapshots-enabled") ? 1 : 0;
    vertical = getAttrBool("is-vertical") ? 1 : 0;
    fastFps = getAttrDouble("scroll-fast-fps");
    frameSize = getAttrDouble("scroll-frame-size");
    holdTime = getAttrDouble("scroll-hold-time");
    screensPerSecond = getAttrDouble("scroll-screens-per-second");
    stepSize = getAttrDouble("scroll-step-size");
    initTime = getUITime();

    for (int32_t& slot : partSlots)
        slot = addColorSlot();
    realRangeSlot = showRealRange ? addColorSlot() : -1;
    if (colorTable != nullptr && !isColorTableShared) {
        CPtrArray<CString>& names = colorTable->colorNames;
        while (names.getCount() < 2)
            names.addNew();
        *names[0] = CString();
        *names[1] = CString("Edge");
        colorTable->isDirty = 1;
    }

    if (CError* e = syncFromScrolledView())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (resizeable && parentCView != nullptr) {
        if (CError* e = parentCView->setState(CString("shown"), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // The parent names the view it scrolls; the bar is told when that view changes.
    scrolledView.init(parent != nullptr ? parent : static_cast<CObject*>(this), CString::emptyString,
                      CString("scrolled-view-changed"), this, CString("scrolled-view"));
    if (CView* view = scrolledView.resolve())
        listenObject(view->getFullName(), CString("update-scroller"), CString("update-scroller"));
    return nullptr;
}

CError* CScrollerBar::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    scrollTimer.init(this, CString::emptyString, CString::emptyString, nullptr, CString("scroll-timer"));
    scrollTimer.setRequired(true);
    scrollTimer.listen(CString("tick"), CString("scroll-timer"));
    scrollTimer.resolve();
    return nullptr;
}

CView* CScrollerBar::scrolledViewOf()
{
    return scrolledView.resolve();
}

double CScrollerBar::length() const noexcept
{
    return vertical ? lastTotalRect[3] : lastTotalRect[2];
}

double CScrollerBar::alongOf(CAttrMap* params) const
{
    if (params == nullptr)
        return 0.0;
    return params->getDouble(CString(vertical ? "y" : "x")) * getScale();
}

void CScrollerBar::repaint()
{
    invalidate();
    if (CView* view = scrolledView.resolve())
        view->invalidate();
}

// ---------------------------------------------------------------------------------------------
// Offset and ratio

CError* CScrollerBar::writeView(const char* axisX, const char* axisY, double value)
{
    CView* view = scrolledViewOf();
    if (view == nullptr)
        return nullptr;
    if (CError* e = view->setAttrDouble(CString(vertical ? axisY : axisX), value, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CScrollerBar::writeParam(int32_t slot, double value)
{
    if (!isTableMode() || !isUIParamActive())
        return;
    if (CUIParam* param = findUIParam(slot)) {
        CUIParamValues values;
        values[0] = value;
        param->setNormValues(0, -1, values);
    }
}

CError* CScrollerBar::setOffset(double value, bool apply, bool moveThumb)
{
    if (!(value == value))
        return nullptr;
    const double v = value < 0.0 ? 0.0 : std::min(value, 1.0 - ratio);
    if (nearlyEqual(v, offset))
        return nullptr;
    const double d = v - offset;
    offset = v;
    if (moveThumb) {
        if (thumbSize > ratio) {
            // An enlarged thumb moves at half speed but never lets the range out of it.
            thumbOffset += d * 0.5;
            if (d < 0.0 && thumbOffset > offset)
                thumbOffset = offset;
            if (d > 0.0 && thumbOffset + thumbSize < offset + ratio)
                thumbOffset = offset + ratio - thumbSize;
        } else {
            thumbOffset += d;
        }
        thumbOffset = clampTo(thumbOffset, 0.0, std::max(0.0, 1.0 - thumbSize));
    }
    if (apply) {
        if (CError* e = writeView("offset-x", "offset-y", offset))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        writeParam(offsetParamId, offset);
    }
    updateGeometry();
    repaint();
    return nullptr;
}

CError* CScrollerBar::setRatio(double value, int32_t mode, bool apply)
{
    const double L = length();
    if (!(L >= 0.1) || !(value == value))
        return nullptr;
    double minimum = 0.0;
    if (CView* view = scrolledView.resolve(); view != nullptr && view->area != nullptr)
        minimum = vertical ? view->area->getMinRatioY() : view->area->getMinRatioX();
    const double r = clampTo(value, minimum, 1.0);
    if (nearlyEqual(r, ratio))
        return nullptr;
    // A thumb is at least 40 units long, or the whole bar.
    const double m = std::min(L, 40.0 * getScale()) / L;
    const double oldRatio = ratio;
    const double oldOffset = offset;
    const double oldThumbOffset = thumbOffset;
    const double oldThumbEnd = thumbOffset + thumbSize;

    if (mode == Centre) {
        ratio = r;
        const double target = offset > 1.0 - r + 0.01 ? 1.0 - r : offset - (r - oldRatio) * 0.5;
        if (CError* e = setOffset(target, apply, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (r < m) {
            thumbSize = m;
            thumbOffset = clampTo(offset + (r - m) * 0.5, 0.0, 1.0 - m);
        } else {
            thumbSize = ratio;
            thumbOffset = offset;
        }
    } else if (mode == EndEdge) {
        ratio = std::min(r, 1.0 - offset);
        if (ratio > m) {
            thumbSize = ratio;
            thumbOffset = offset;
        } else {
            thumbSize = m;
            if (ratio > oldRatio)
                thumbOffset = std::max(oldThumbOffset, offset + ratio - m);
            thumbOffset = clampTo(thumbOffset, 0.0, 1.0 - m);
        }
    } else {
        double g = r - oldRatio;
        if (oldOffset - g < 0.0)
            g = oldOffset;
        const double newOffset = oldOffset - g;
        ratio = oldRatio + g;
        if (ratio > m) {
            thumbSize = ratio;
            thumbOffset = clampTo(newOffset, 0.0, 1.0 - ratio);
        } else {
            thumbSize = m;
            const bool keep = ratio > oldRatio && oldThumbOffset > oldOffset && oldThumbEnd > oldOffset + ratio;
            thumbOffset = clampTo(keep ? oldThumbOffset : oldThumbEnd - m, 0.0, 1.0 - m);
        }
        if (CError* e = setOffset(newOffset, apply, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    if (apply) {
        if (CError* e = writeView("ratio-x", "ratio-y", ratio))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        writeParam(ratioParamId, ratio);
    }
    if (!resizeable) {
        if (CError* e = showParent())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    updateGeometry();
    repaint();
    return nullptr;
}

// A fixed bar shows its scroller only while there is something to scroll; without animation
// while the editor opens.
CError* CScrollerBar::showParent()
{
    if (parentCView == nullptr)
        return nullptr;
    const bool immediate = getUITime() < initTime + 1.0;
    CError* e = ratio != 1.0 ? parentCView->setState(CString("shown"), immediate)
                             : parentCView->unsetState(CString("shown"), immediate);
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CScrollerBar::syncFromScrolledView()
{
    CView* view = scrolledViewOf();
    if (view == nullptr)
        return nullptr;
    double o = 0.0;
    double r = 1.0;
    if (view->area != nullptr && view->area->getIsScrollable()) {
        o = view->area->value(vertical ? CViewArea::OffsetY : CViewArea::OffsetX);
        r = view->area->value(vertical ? CViewArea::RatioY : CViewArea::RatioX);
    }
    if (CError* e = setOffset(o, false, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setRatio(r, Centre, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setOffset(o, false, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateGeometry();
    return nullptr;
}

CError* CScrollerBar::switchSnapshot()
{
    if (!snapshotsEnabled)
        return nullptr;
    CView* view = scrolledViewOf();
    if (view == nullptr)
        return nullptr;
    double o = 0.0;
    double r = 1.0;
    if (view->area != nullptr && view->area->getIsScrollable()) {
        o = view->area->value(vertical ? CViewArea::OffsetY : CViewArea::OffsetX);
        r = view->area->value(vertical ? CViewArea::RatioY : CViewArea::RatioX);
    }
    snapshots[snapshotIndex][0] = o;
    snapshots[snapshotIndex][1] = r;
    snapshotIndex ^= 1;
    const double newOffset = snapshots[snapshotIndex][0];
    const double newRatio = snapshots[snapshotIndex][1];
    if (CError* e = writeView("offset-x", "offset-y", newOffset))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = writeView("ratio-x", "ratio-y", newRatio))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = view->updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    writeParam(offsetParamId, newOffset);
    writeParam(ratioParamId, newRatio);
    hoverPart = NoPart;
    repaint();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Geometry

void CScrollerBar::getZone(int32_t part, double& start, double& end) const noexcept
{
    start = 0.0;
    end = 0.0;
    if (part >= 0 && part < 3) {
        start = zones[part].start;
        end = zones[part].end;
    }
}

void CScrollerBar::updateGeometry()
{
    const double L = length();
    if (!(L >= 0.1))
        return;
    auto alongSize = [this](int32_t frame) {
        double w = 0.0;
        double h = 0.0;
        getImageSize(frame, true, w, h, true);
        return vertical ? h : w;
    };
    const double c1 = alongSize(1);
    const double c2 = alongSize(2);
    const double g3 = resizeable ? alongSize(3) : 0.0;
    const double g4 = resizeable ? alongSize(4) : 0.0;
    const double z3 = roundHalfAway(0.6 * g3);
    const double z4 = roundHalfAway(0.6 * g4);

    const double t0 = thumbOffset * L;
    const double t1 = t0 + thumbSize * L;
    const double thickness = vertical ? lastTotalRect[2] : lastTotalRect[3];
    auto place = [&](int32_t slot, double start, double size, double across0, double across1) {
        if (slot < 2)
            return;
        const double rect[4] = {vertical ? across0 : start, vertical ? start : across0,
                                vertical ? across1 - across0 : size, vertical ? size : across1 - across0};
        setColorSlotRect(slot, rect);
    };
    if (realRangeSlot >= 0)
        place(realRangeSlot, offset * L, ratio * L, 0.4 * thickness, 0.6 * thickness);
    const double startCap = snapPixel(t0);
    const double endCap = snapPixel(t1 - c1);
    const double bodyStart = snapPixel(startCap + c2);
    place(partSlots[2], startCap, c2, 0.0, thickness);
    place(partSlots[1], endCap, c1, 0.0, thickness);
    place(partSlots[0], bodyStart, endCap - bodyStart, 0.0, thickness);
    place(partSlots[4], t0, g4, 0.0, thickness);
    place(partSlots[3], t1 - g3, g3, 0.0, thickness);

    zones[StartGripPart] = Zone{t0, t0 + z4};
    zones[BodyPart] = Zone{t0 + z4, t1 - z3};
    zones[EndGripPart] = Zone{t1 - z3, t1};

    for (int32_t frame = 0; frame < 5; ++frame) {
        const int32_t along = frame == 3 ? 1 : -1;
        getAlignedImageCoords(frame, true, vertical ? 0 : along, vertical ? along : 0, partSlots[frame],
                              imagePlacements[frame]);
    }
}

CError* CScrollerBar::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateGeometry();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool CScrollerBar::prepareDraw()
{
    const CString hilite("Hilite");
    const CString hover("Hover");
    auto prepare = [this](int32_t frame, const CString* state) {
        // The colour state of one frame: its table row, the view's own row otherwise.
        const int32_t saved = colorTable != nullptr ? colorTable->stateIndex : 0;
        if (state != nullptr && colorTable != nullptr && !isColorTableShared)
            colorTable->stateIndex = colorTable->findOrAddState(*state);
        prepareImage(images[frame], frame, true, 0, nullptr, 1.0);
        if (colorTable != nullptr)
            colorTable->stateIndex = saved;
    };
    for (int32_t frame = 0; frame < 3; ++frame)
        prepare(frame, hoverPart == BodyPart ? &hilite : nullptr);
    if (resizeable) {
        prepare(3, hoverPart == EndGripPart ? &hover : nullptr);
        prepare(4, hoverPart == StartGripPart ? &hover : nullptr);
    }
    return true;
}

void CScrollerBar::draw(CSector* sector)
{
    drawImage(sector, images[0], imagePlacements[0], partSlots[0], !vertical, vertical);
    drawImage(sector, images[1], imagePlacements[1], partSlots[1], false, false);
    drawImage(sector, images[2], imagePlacements[2], partSlots[2], false, false);
    if (resizeable) {
        drawImage(sector, images[3], imagePlacements[3], partSlots[3], false, false);
        drawImage(sector, images[4], imagePlacements[4], partSlots[4], false, false);
    }
    if (realRangeSlot >= 0 && colorTable != nullptr) {
        const CColor* color = realRangeSlot < colorTable->slotColorNames.getCount()
                                  ? getSlotColor(colorTable, realRangeSlot, sector->colorStateIndex)
                                  : getColorByIndex(colorTable, 1, sector->colorStateIndex);
        drawColorSlotRect(sector, realRangeSlot, color, 255);
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer

int32_t CScrollerBar::zoneAt(double along) const
{
    int32_t found = NoPart;
    for (int32_t part : {BodyPart, EndGripPart, StartGripPart})
        if (along >= zones[part].start && along < zones[part].end)
            found = part;
    return found;
}

void CScrollerBar::endMoveDrag()
{
    if (!dragByMove)
        return;
    dragByMove = 0;
    dragInfo.endDrag();
    dragPart = NoPart;
    invalidate();
}

void CScrollerBar::centreHiddenCursor()
{
    const CHIDInfo* hid = getHIDInfo();
    if (dragPart == NoPart || hid == nullptr || !hid->isCursorHidden)
        return;
    const Zone& zone = zones[dragPart];
    const double rect[4] = {vertical ? 0.0 : zone.start, vertical ? zone.start : 0.0,
                            vertical ? lastTotalRect[2] : zone.end - zone.start,
                            vertical ? zone.end - zone.start : lastTotalRect[3]};
    dragInfo.centerCursor(rect);
}

CError* CScrollerBar::beginDragAt(bool right, bool pan, bool press, double x, double y)
{
    const double L = length();
    const double along = (vertical ? y : x) * getScale();
    bool hit = false;
    for (int32_t part : {BodyPart, EndGripPart, StartGripPart}) {
        if (pan && part != BodyPart)
            continue;
        if (!(along >= zones[part].start && along < zones[part].end))
            continue;
        hit = true;
        if (part == dragPart)
            continue;
        dragPart = part;
        recentreCursor = !dragByMove && (part != BodyPart || right || pan || thumbSize > ratio) ? 1 : 0;
        if (CError* e = dragInfo.beginDrag(this, nullptr, vertical != 0, recentreCursor != 0, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (!resizeable)
            dragInfo.setLimits(-offset * L, (1.0 - ratio) * L);
        panCounter = 0;
    }
    if (press && !right && !hit && L >= 0.1) {
        const double direction = along < zones[BodyPart].start ? -1.0 : 1.0;
        if (CError* e = startRepeat(true, direction, along / L))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-move"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const double L = length();
    if (!(L >= 0.1) || params == nullptr)
        return nullptr;
    const double along = alongOf(params);
    const bool pan = params->getBool(CString("is-pan"));
    const int32_t button = params->getInt(CString("button"));
    if (button == 'L' && !buttonDown && rootCView != nullptr && rootCView->getAttrBool("is-popup-window")) {
        dragByMove = 1;
        if (CError* e = beginDragAt(false, pan, false, params->getDouble(CString("x")), params->getDouble(CString("y"))))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (dragPart == NoPart) {
        if (!pan) {
            const int32_t part = zoneAt(along);
            if (part != hoverPart) {
                hoverPart = part;
                invalidate();
            }
        }
    } else {
        if (pan)
            ++panCounter;
        dragInfo.updateDrag(params->getBool(CString("is-shift")), false);
        // A hidden cursor that would leave the bar goes back to where the drag began; a pan
        // does so every tenth move.
        if (recentreCursor && (pan ? panCounter % 10 == 0 : (along < 0.0 || along >= L)))
            dragInfo.resetCursor();
        const CDragValue* value = dragInfo.first();
        const double d = (value == nullptr ? 0.0 : (vertical ? value->deltaY : value->deltaX)) / L;
        CError* e = nullptr;
        if (dragPart == BodyPart) {
            if (resizeable && button == 'R')
                e = setRatio(vertical ? ratio - d : ratio + d, Centre, true);
            else
                e = setOffset(offset + d, true, true);
        } else if (dragPart == StartGripPart) {
            e = setRatio(ratio - d, StartEdge, true);
        } else {
            e = setRatio(ratio + d, EndEdge, true);
        }
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (repeating) {
        repeatTarget = along / L;
        const double size = std::fabs(repeatStep);
        repeatStep = along < zones[BodyPart].start ? -size : size;
    }
    return nullptr;
}

CError* CScrollerBar::onMousePress(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-press"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    endMoveDrag();
    buttonDown = 1;
    const bool pan = params != nullptr && params->getBool(CString("is-pan"));
    if (params != nullptr && params->getBool(CString("is-double-click")) && !pan && snapshotsEnabled)
        return switchSnapshot();
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    if (CError* e = beginDragAt(false, pan, true, x, y))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (pan)
        hoverPart = BodyPart;
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-press-r"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const bool pan = params != nullptr && params->getBool(CString("is-pan"));
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    if (CError* e = beginDragAt(true, pan, true, x, y))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    hoverPart = BodyPart;
    invalidate();
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-release"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    buttonDown = 0;
    centreHiddenCursor();
    dragPart = NoPart;
    if (params != nullptr && params->getBool(CString("is-pan"))) {
        hoverPart = NoPart;
        invalidate();
    }
    dragInfo.endDrag();
    repeating = 0;
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttrMap* params)
{
    if (CError* e = runCommand(CString("mouse-release-r"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    hoverPart = NoPart;
    invalidate();
    centreHiddenCursor();
    dragPart = NoPart;
    dragInfo.endDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseExit()
{
    if (hoverPart != NoPart) {
        hoverPart = NoPart;
        invalidate();
    }
    endMoveDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttrMap* params)
{
    if (dragPart != NoPart)
        return nullptr;
    hoverPart = NoPart;
    const double delta = params != nullptr ? params->getDouble(CString("delta")) : 0.0;
    if (resizeable) {
        if (CError* e = setRatio(ratio + 0.1 * delta, Centre, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    CView* view = scrolledViewOf();
    if (view == nullptr)
        return nullptr;
    // Half a screen per wheel unit: the height the view is given over its solved height, which
    // for a scrolled view is its content's. A collapsed view has no height to divide by and is
    // not scrolled.
    const double s = view->getScale();
    const double solved = view->lastTotalRect[3] / s;
    if (!(solved > 0.0))
        return nullptr;
    double given = view->getAttrDouble("height");
    if (!(given > 0.0))
        given = view->lastClipRect[3] / s;
    if (CError* e = setOffset(offset - 0.5 * delta * given / solved, true, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Repeat

CError* CScrollerBar::startRepeat(bool paging, double direction, double target)
{
    CUpdateTimer* timer = scrollTimer.resolve();
    const double q = stepSize;
    if (timer == nullptr || !(q > 0.0))
        return nullptr;
    const double amount = paging ? frameSize : double(timer->getIntervalMs()) * 0.001 * screensPerSecond;
    const double n = roundHalfAway(amount / q);
    const double k = roundHalfAway((paging ? frameSize : q) / q) * q;
    if (CError* e = setOffset(offset + k * ratio * direction, true, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    repeatRate = paging ? fastFps : 9999.0;
    repeatStep = direction * ratio * q * n;
    nextRepeatTime = getUITime() + holdTime;
    repeatTarget = target;
    repeating = 1;
    return nullptr;
}

CError* CScrollerBar::onScrollTimer()
{
    if (!repeating)
        return nullptr;
    const double now = getUITime();
    if (!(now > nextRepeatTime))
        return nullptr;
    // Paging stops once the pointer is inside the visible part; arrows aim at -1 and never do.
    if (repeatTarget < offset || repeatTarget > offset + ratio) {
        if (CError* e = setOffset(offset + repeatStep, true, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        nextRepeatTime = now + (repeatRate > 0.0 ? 1.0 / repeatRate : 0.0);
    }
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CAttrMap* params)
{
    const CAttrValue* value = params != nullptr ? params->find("delta") : nullptr;
    const double delta = value != nullptr ? params->getDouble(CString("delta")) : -1.0;
    return startRepeat(false, delta < 0.0 ? -1.0 : 1.0, -1.0);
}

CError* CScrollerBar::onScrollStop()
{
    repeating = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attributes and events

CError* CScrollerBar::attrScrollStepSize(CAttrValue* value)
{
    bool ok = false;
    const double v = value != nullptr ? value->asDouble(&ok) : 0.0;
    stepSize = ok && v == v ? v : 0.0;
    return nullptr;
}

CError* CScrollerBar::onChangeRatioBy(CAttrMap* params)
{
    if (!resizeable)
        return nullptr;
    const double delta = params != nullptr ? params->getDouble(CString("delta")) : 0.0;
    return setRatio(ratio + delta, Centre, true);
}

CError* CScrollerBar::onSwitchSnapshot()
{
    return switchSnapshot();
}

CError* CScrollerBar::onUpdateScroller()
{
    return syncFromScrolledView();
}

CError* CScrollerBar::onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* /*param*/, int32_t /*slotId*/)
{
    if (info.elementCount != 0 || !isUIParamActive())
        return nullptr;
    CUIParam* offsetParam = findUIParam(offsetParamId);
    CUIParam* ratioParam = findUIParam(ratioParamId);
    if (offsetParam == nullptr || ratioParam == nullptr || scrolledViewOf() == nullptr)
        return nullptr;
    if (CError* e = writeView("ratio-x", "ratio-y", ratioParam->getNormValues(0, -1)[0]))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = writeView("offset-x", "offset-y", offsetParam->getNormValues(0, -1)[0]))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return syncFromScrolledView();
}

CError* CScrollerBar::onScrolledViewChanged()
{
    if (findUIParam(offsetParamId) != nullptr && findUIParam(ratioParamId) != nullptr) {
        CUIParamUpdateInfo info;
        if (CError* e = onUIParamUpdate(info, nullptr, -1))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Setting the level it has forces the next update notification and queues the area.
    if (area != nullptr && area->getNetwork() != nullptr)
        area->setUnclipLevel(area->getUnclipLevel());
    return nullptr;
}

} // namespace zel
