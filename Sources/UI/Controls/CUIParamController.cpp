/*
 * Turns drags, wheel steps, resets and one-shot scalings into writes of one component of a
 * parameter's normalised values, over a run of its elements. A drag goes through beginDrag, which
 * snapshots the values, then updateDrag or setAllValues, and ends in endDrag, which closes the
 * change and commits it. Drag writes pass through writeOrDefer: with a timer they wait in
 * deferredValues for the next tick, without one they go straight through shapeValue to
 * setElementValue. Wheel steps and one-shot scalings bracket their own change and skip the timer.
 * The schema handlers at the end expose the scale and shift gestures as events.
 */
#include "UI/Controls/CUIParamController.h"

#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaScale.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// Gives -1 for a null map, an absent attribute or one that does not read as an integer. resolveRun
// takes that -1 as "all elements", so events may leave out "element" and "element-count".
int32_t paramInt(CAttrMap* params, const char* name)
{
    CAttrValue* v = params != nullptr ? params->find(name) : nullptr;
    if (v == nullptr)
        return -1;
    bool ok = false;
    const int32_t n = v->asInt(&ok);
    return ok ? n : -1;
}

} // namespace

CUIParamController::CUIParamController() = default;

CUIParamController::~CUIParamController() = default;

void CUIParamController::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    // The "update-timer" entry is also the event that setTimerRate connects to the timer's "tick";
    // the two names must stay equal or deferred values wait until endDrag.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CUIParamController, "update-fps", attrUpdateFps),
        ZEL_EVENT_PARAMS(CUIParamController, "advance-scale", onAdvanceScale),
        ZEL_EVENT_PARAMS(CUIParamController, "advance-shift", onAdvanceShift),
        ZEL_EVENT(CUIParamController, "finish-scale", onFinishScale),
        ZEL_EVENT(CUIParamController, "finish-shift", onFinishShift),
        ZEL_EVENT_PARAMS(CUIParamController, "scale", onScale),
        ZEL_EVENT_PARAMS(CUIParamController, "start-scale", onStartScale),
        ZEL_EVENT_PARAMS(CUIParamController, "start-shift", onStartShift),
        ZEL_EVENT(CUIParamController, "update-timer", onUpdateTimer),
    };
    descriptor->declare(schema);
}

CError* CUIParamController::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isAxisZero = getAttrBool("is-axis-zero");
    minMaxEnabled = getAttrBool("is-param-min-max-enabled");
    useFirstElementReset = getAttrBool("use-first-element-reset");
    isVertical = getAttrBool("is-vertical");
    sensitivity = getAttrDouble("sensitivity");
    // An infinite or NaN sensitivity would spread through valueScale into every dragged value;
    // with 0 the drag simply leaves the values at their start.
    if (!std::isfinite(sensitivity))
        sensitivity = 0.0;
    forcedMaster.init(this, CString::emptyString, CString::emptyString, nullptr, CString("forced-master-controller"));
    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    globalSettings.setRequired(true);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, nullptr, CString("interface-client"));
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        multiChange.setClient(client);
    return nullptr;
}

// --- targets and element runs ----------------------------------------------------------------

void CUIParamController::resolveTargets()
{
    // No external control surface exists in this product: every element takes part in a scale
    // drag and the timer's rate is "update-fps" alone.
    if (uiParam == nullptr) {
        // The lookup is repeated on each call until it succeeds, so the parameter may come into
        // being after this controller. Once found, the pointer is kept.
        const CString& path = getAttrString("ui-param");
        uiParam = path.isEmpty() ? nullptr : dynamic_cast<CUIParam*>(findObject(path));
        // A parameter with exactly two values per element is edited through its second value, any
        // other through its first. All reads and writes below use this index.
        if (uiParam != nullptr)
            valueIndex = uiParam->getParamCount() == 2 ? 1 : 0;
    }
    if (countParam == nullptr) {
        const CString& path = getAttrString("ui-param-count");
        countParam = path.isEmpty() ? nullptr : dynamic_cast<CUIParam*>(findObject(path));
    }
}

CUIParam* CUIParamController::getUIParam()
{
    resolveTargets();
    return uiParam;
}

int32_t CUIParamController::getAllElementCount()
{
    resolveTargets();
    // The count parameter, when there is one, wins over the target's own element count. Its plain
    // value is rounded, so 3.6 gives 4 elements.
    if (countParam != nullptr)
        return roundToInt32(countParam->getPlainValues(0, -1)[0]);
    return uiParam != nullptr ? uiParam->getElementCount(-1) : 0;
}

void CUIParamController::resolveRun(int32_t& first, int32_t& count)
{
    // A -1 in either argument selects the whole run: first 3 with count -1 becomes 0 and all
    // elements, not "from 3 onwards".
    if (first == -1 || count == -1) {
        first = 0;
        count = getAllElementCount();
    }
    // A count parameter can hold a negative number; as 0 it makes the loops over the run do
    // nothing.
    if (count < 0)
        count = 0;
}

// Reads the edited component in the current group (-1), or 0.0 while the target cannot be found.
double CUIParamController::getNormValue(int32_t element)
{
    resolveTargets();
    return uiParam != nullptr ? uiParam->getNormValues(element, -1)[valueIndex] : 0.0;
}

double CUIParamController::getPlainValue(int32_t element)
{
    resolveTargets();
    return uiParam != nullptr ? uiParam->getPlainValues(element, -1)[valueIndex] : 0.0;
}

// The point that scaling leaves in place, as a normalised value: the position of plain 0 when the
// axis is zero, otherwise the middle between the lowest and highest element. Values 0.2, 0.3 and
// 0.8 give 0.5, not their mean. It falls back to 0.5 without a target, a bridge or elements.
double CUIParamController::getAxisValue()
{
    if (uiParam == nullptr)
        return 0.5;
    // An "is-axis-zero" set on the parameter itself overrides this controller's setting, even when
    // it is set to false.
    const CAttrValue* own = uiParam->attrs.find("is-axis-zero");
    const bool zero = own != nullptr ? uiParam->getAttrBool("is-axis-zero") : isAxisZero;
    if (zero) {
        CParamBridge* bridge = uiParam->getBridge();
        if (bridge == nullptr)
            return 0.5;
        const int32_t index = bridge->getValuesPerElement() >= 2 ? 1 : 0;
        return bridge->plainToNormClamped(index, 0.0);
    }
    int32_t first = -1;
    int32_t count = -1;
    resolveRun(first, count);
    if (count <= 0)
        return 0.5;
    // The bounds start at the opposite ends of the range, so that the first value within 0 to 1
    // replaces both.
    double lo = 1.0;
    double hi = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double v = uiParam->getNormValues(first + k, -1)[valueIndex];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    return (lo + hi) * 0.5;
}

void CUIParamController::rebuildActiveGroups()
{
    // An empty list means that only the current group is edited, which is the result of every
    // early return here.
    activeGroups.clear();
    if (!groupMode)
        return;
    const CString& path = getAttrString("active-audio-groups");
    auto* list = path.isEmpty() ? nullptr : dynamic_cast<CValueList*>(findObject(path));
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->getValueCount(); ++i) {
        CPtrArray<CString> parts;
        list->getFullValue(i).split(parts, ';', true, true);
        // An entry counts only if it splits at ';' into two parts, the second being a group number
        // from 1. "Lead;3" adds index 2.
        if (parts.getCount() != 2)
            continue;
        bool ok = false;
        const int32_t number = parts[1]->parseInt(0, &ok);
        // A group below 1 would be read as "the current group" and get the change twice.
        if (!ok || number < 1)
            continue;
        activeGroups.add(number - 1);
    }
}

// --- writing ------------------------------------------------------------------------------------

void CUIParamController::openChange()
{
    // Called before each drag write but opens only one change per drag, at the first write. A drag
    // that writes nothing therefore leaves nothing for endDrag to close or commit.
    if (changeOpen || uiParam == nullptr)
        return;
    // Must come before beginChange, which receives the list, and before setElementValue, which
    // walks it.
    rebuildActiveGroups();
    // When the master edits the same bridge and no groups are active, this controller opens no
    // change of its own. changeOpen stays false, so endDrag will not end a change that was never
    // begun here.
    if (activeGroups.isEmpty() && master != nullptr && master->uiParam != nullptr
        && master->uiParam->getBridge() == uiParam->getBridge())
        return;
    multiChange.addParam(uiParam);
    uiParam->beginChange(false, -1, &activeGroups, true);
    changeOpen = true;
}

// Sets the element in the current group and moves it by the same difference in the other active
// groups, which keeps their offsets. A step from 0.4 to 0.5 takes a group at 0.7 to 0.8. The
// caller must have resolved uiParam and rebuilt activeGroups; nothing is limited to 0 to 1 here.
void CUIParamController::setElementValue(int32_t element, double value)
{
    CUIParamValues values = uiParam->getNormValues(element, -1);
    // The old value has to be read before the write, as the other groups move by the difference.
    const double old = values[valueIndex];
    values[valueIndex] = value;
    uiParam->setNormValues(element, -1, values);
    const int32_t current = uiParam->getGroup();
    for (int32_t group : activeGroups) {
        // The current group already holds the new value and would otherwise get the difference a
        // second time.
        if (group == current)
            continue;
        CUIParamValues other = uiParam->getNormValues(element, group);
        other[valueIndex] += value - old;
        uiParam->setNormValues(element, group, other);
    }
}

// True only if the parameter is active and has a bridge with a discrete converter at this index.
// Callers rely on that and use the bridge after a true result without a null check.
bool CUIParamController::isDiscrete(int32_t index)
{
    CParamBridge* bridge = uiParam->isActive() ? uiParam->getBridge() : nullptr;
    const CAudioParamInfo* info = bridge != nullptr ? bridge->getInfo() : nullptr;
    if (info == nullptr || index < 0 || index >= info->converters.getCount())
        return false;
    const CAudioParamConverter* converter = info->converters[index];
    return converter != nullptr && converter->isDiscrete();
}

double CUIParamController::shapeValue(double value)
{
    CParamBridge* bridge = uiParam->getBridge();
    // Snaps to the nearest whole plain value. On a linear range of 0 to 10, 0.52 becomes 5.2, then
    // 5, and returns as 0.5.
    if (isDiscrete(valueIndex))
        value = bridge->plainToNorm(valueIndex, double(roundToInt32(bridge->normToPlain(valueIndex, value))));
    if (minMaxEnabled) {
        // The limits are plain values and are compared only after conversion through the bridge;
        // without a bridge they are taken as normalised already.
        const int32_t limitIndex = uiParam->getParamCount() >= 2 && isVertical ? 1 : 0;
        double lo = uiParam->getMinValue(limitIndex);
        double hi = uiParam->getMaxValue(limitIndex);
        if (bridge != nullptr) {
            lo = bridge->plainToNorm(limitIndex, lo);
            hi = bridge->plainToNorm(limitIndex, hi);
        }
        // The upper limit is applied last, so it wins if the two limits cross. A NaN value comes
        // out as the lower limit, because fmax returns its other argument.
        value = std::fmin(hi, std::fmax(lo, value));
    }
    return value;
}

void CUIParamController::writeOrDefer(int32_t element, double value)
{
    // With a timer, only the newest value per element is kept until the next tick, so a fast drag
    // writes at the timer's rate and not at the mouse's. The value is stored unshaped;
    // onUpdateTimer shapes it.
    if (timer != nullptr) {
        deferredValues.findOrInsert(uint32_t(element))->value = value;
        return;
    }
    openChange();
    setElementValue(element, shapeValue(value));
}

// --- gestures -----------------------------------------------------------------------------------

CError* CUIParamController::beginDrag(int32_t newMode, int32_t first, int32_t count,
                                      CUIParamController* masterController, bool overrideOrientation, bool vertical)
{
    resolveTargets();
    if (uiParam == nullptr)
        return nullptr;
    mode = newMode;
    // The run must be resolved before it is stored, because updateDrag and setAllValues walk
    // firstElement and draggedCount without looking at -1 again.
    resolveRun(first, count);
    firstElement = first;
    draggedCount = count;
    if (startValues.getCapacity() < count)
        startValues.setCapacity(growCapacity(startValues.getCapacity(), count));
    // Each drag update computes from these start values and not from the last written ones, so
    // snapping and limits do not add up over the drag.
    startValues.clear();
    for (int32_t k = 0; k < count; ++k)
        startValues.add(uiParam->getNormValues(first + k, -1)[valueIndex]);
    // Fixed for the whole drag. An axis taken anew from the moving values could drift while they
    // are being scaled.
    axisValue = getAxisValue();
    wrapCursor = mode != kModeSet;
    // A master passed by the caller takes precedence over the one named by
    // "forced-master-controller".
    master = masterController != nullptr ? masterController : forcedMaster.resolve();
    // As its own master, the controller would find its own bridge in openChange and, without
    // active groups, never open a change.
    if (master == this)
        master = nullptr;
    dragVertical = overrideOrientation ? vertical : isVertical;
    auto* owner = dynamic_cast<CView*>(parent);
    if (CError* e = dragInfo.beginDrag(owner != nullptr ? owner : this,
                                       master != nullptr ? &master->dragInfo : nullptr, dragVertical, wrapCursor,
                                       wrapCursor))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    changeOpen = false;
    // Set only once the tracker has started; after a failure updateDrag and setAllValues stay
    // without effect.
    dragging = true;
    CGlobalSettings* settings = globalSettings.resolve();
    const CViewArea* rootArea = rootCView != nullptr ? rootCView->area : area;
    const CViewAreaScale* scale = rootArea != nullptr ? rootArea->getScaleRecord() : nullptr;
    const double inverseBacking = scale != nullptr ? scale->inversePixelRatio : 1.0;
    // Only a master passed by the caller lends its sensitivity; with one found through
    // forcedMaster this controller's own still applies.
    const double factorSensitivity = masterController != nullptr ? masterController->sensitivity : sensitivity;
    // The tracker measures device pixels; the factor is per screen point.
    dragInfo.valueScale = (settings != nullptr ? settings->dragPrecisionFactor : 0.0) * inverseBacking
                          * factorSensitivity;
    return nullptr;
}

CError* CUIParamController::updateDrag(bool fine, bool invert, bool rangeGuard)
{
    // A drag in kModeSet gets its values from setAllValues, so tracked movement is ignored for it.
    if (!dragging || (mode != kModeScale && mode != kModeShift))
        return nullptr;
    resolveTargets();
    if (uiParam == nullptr)
        return nullptr;
    dragInfo.updateDrag(fine, true);
    // A controller with a master leaves wrapping the cursor to others, so that linked drags do not
    // each move it.
    if (wrapCursor && master == nullptr)
        dragInfo.wrapCursor();
    const CDragValue* tracked = dragInfo.values.getCount() > 0 ? dragInfo.values[0] : nullptr;
    const double movement = tracked == nullptr ? 0.0 : dragVertical ? tracked->valueY : tracked->valueX;
    // Example for a horizontal control: a valueScale of 0.0025 and a movement of 100 give 0.25,
    // negated to -0.25. A shift then adds 0.25 to each start value, and a scale uses the factor f
    // = 1.25.
    double d = dragInfo.valueScale * movement;
    if (!isVertical)
        d = -d;
    if (invert)
        d = -d;
    const double f = 1.0 - d;
    const int32_t percent = roundToInt32(100.0 * f);
    for (int32_t k = 0; k < draggedCount && k < startValues.getCount(); ++k) {
        const int32_t element = firstElement + k;
        double v = 0.0;
        if (mode == kModeScale) {
            // Stretches the distance from the axis: with axis 0.5 and f = 1.25, 0.7 becomes 0.75
            // and 0.3 becomes 0.25.
            v = (startValues[k] - axisValue) * f + axisValue;
            if (scaleReadout != nullptr) {
                CString title = CString::fromInt(percent, 0, 10);
                title.appendChar('%');
                if (CError* e = scaleReadout->setAttr(CString("title"), title, true))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
        } else {
            v = startValues[k] - d;
        }
        // Pinned where it overshoots, so that moving back changes the value at once.
        if (rangeGuard && (v < -0.0001 || v > 1.0001))
            dragInfo.setLimitFromValue();
        // Passed on even when outside 0 to 1; the range check above only pins the tracker, and
        // shapeValue applies limits only if they are enabled.
        writeOrDefer(element, v);
    }
    return nullptr;
}

CError* CUIParamController::endDrag()
{
    // Values still waiting for a tick are written first, while the change can still take them.
    // This flush may itself open the change, so changeOpen is tested afterwards. An error is
    // printed instead of returned, so that the change and the drag are still ended.
    if (timer != nullptr)
        printAndRelease(onUpdateTimer());
    if (changeOpen && uiParam != nullptr) {
        uiParam->endChange(true);
        multiChange.commit(CString());
        changeOpen = false;
    }
    if (dragging)
        dragInfo.endDrag();
    // With no dragged elements left, a later wheelStep no longer touches the old snapshot.
    draggedCount = 0;
    dragging = false;
    master = nullptr;
    return nullptr;
}

// Gives all dragged elements the same normalised value. It needs a beginDrag with kModeSet first
// and does nothing otherwise.
CError* CUIParamController::setAllValues(double value)
{
    resolveTargets();
    if (uiParam == nullptr || !dragging || mode != kModeSet || draggedCount < 1)
        return nullptr;
    for (int32_t k = 0; k < draggedCount; ++k)
        writeOrDefer(firstElement + k, value);
    return nullptr;
}

CError* CUIParamController::wheelStep(int32_t first, int32_t count, bool fine, double delta)
{
    resolveTargets();
    // Once a drag has opened its change the wheel is ignored, as the step below begins and ends a
    // change of its own.
    if (uiParam == nullptr || changeOpen)
        return nullptr;
    double step = 0.0;
    if (isDiscrete(valueIndex)) {
        CParamBridge* bridge = uiParam->getBridge();
        // One plain unit, measured as a difference because plain 0 need not lie at 0: on a linear
        // range of -5 to 5 it is 0.6 - 0.5 = 0.1. Only the direction of delta counts here, not its
        // size or the fine flag.
        step = bridge->plainToNorm(valueIndex, delta > 0.01 ? 1.0 : -1.0) - bridge->plainToNorm(valueIndex, 0.0);
    } else {
        CGlobalSettings* settings = globalSettings.resolve();
        const double wheel = settings != nullptr ? settings->mouseWheelPrecisionFactor : 0.0;
        const double shift = settings != nullptr ? settings->shiftKeyPrecisionFactor : 0.0;
        // Without global settings the factors are 0 and the step changes nothing.
        step = delta * wheel * (fine ? shift : 1.0);
    }
    resolveRun(first, count);
    rebuildActiveGroups();
    uiParam->beginChange(true, count == 1 ? first : -1, &activeGroups, false);
    for (int32_t k = 0; k < count; ++k) {
        const double v = uiParam->getNormValues(first + k, -1)[valueIndex] + step;
        // Limited before the write, so the other groups follow the limited difference: 0.95 plus
        // 0.1 stops at 1.0 and moves them by 0.05.
        setElementValue(first + k, std::fmin(1.0, std::fmax(0.0, v)));
    }
    uiParam->endChange(false);
    // A drag snapshot taken before the step moves with it.
    for (int32_t k = 0; k < draggedCount && k < startValues.getCount(); ++k) {
        const int32_t element = firstElement + k;
        // Only elements in both the wheel's run and the dragged run are adjusted.
        if (element >= first && element < first + count)
            startValues[k] += step;
    }
    return nullptr;
}

CError* CUIParamController::resetValues(int32_t first, int32_t count)
{
    resolveTargets();
    if (uiParam == nullptr)
        return nullptr;
    resolveRun(first, count);
    for (int32_t k = 0; k < count; ++k) {
        // Without active groups each element is reset once, with -1 standing for the current
        // group.
        if (activeGroups.isEmpty()) {
            uiParam->resetToDefault(first + k, true, useFirstElementReset, -1, -1);
            continue;
        }
        for (int32_t group : activeGroups)
            uiParam->resetToDefault(first + k, true, useFirstElementReset, group, -1);
    }
    return nullptr;
}

CError* CUIParamController::scaleValues(int32_t first, int32_t count, double scale)
{
    resolveTargets();
    if (uiParam == nullptr)
        return nullptr;
    // Read before any write, and over all elements even if only a part of them is scaled. With 0.3
    // and 0.7 the axis is 0.5, and a scale of 0.5 gives 0.4 and 0.6.
    const double axis = getAxisValue();
    resolveRun(first, count);
    rebuildActiveGroups();
    uiParam->beginChange(false, -1, &activeGroups, false);
    for (int32_t k = 0; k < count; ++k) {
        const double v = uiParam->getNormValues(first + k, -1)[valueIndex];
        setElementValue(first + k, (v - axis) * scale + axis);
    }
    uiParam->endChange(false);
    return nullptr;
}

void CUIParamController::addToMultiChange(CUIParam* param)
{
    // Parameters can join only while a drag's change is open, since endDrag commits the collection
    // together with that change.
    if (changeOpen && param != nullptr)
        multiChange.addParam(param);
}

// --- schema handlers ----------------------------------------------------------------------------

CError* CUIParamController::setTimerRate(int32_t fps)
{
    // A rate below 1 removes the timer, after which writeOrDefer writes directly again.
    if (fps < 1) {
        if (timer != nullptr) {
            // The timer's name is needed to stop listening, so this precedes its destruction. The
            // member is cleared before destroy so that nothing run from there finds the dying
            // timer through it.
            unlistenObject(timer->getFullName(), CString("tick"));
            CObject* old = timer;
            timer = nullptr;
            old->destroy();
        }
        return nullptr;
    }
    if (timer != nullptr) {
        if (CError* e = timer->setAttrInt(CString("fps"), fps, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    CAttrMap attrs;
    attrs.setInt(CString("fps"), fps);
    CObject* made = nullptr;
    CError* e = createChild(made, getAttrString("timer-tag"), CString("update-timer"), false, nullptr, &attrs);
    if (e != nullptr) {
        // A failed createChild may still have handed back an object, which must not stay behind.
        if (made != nullptr)
            made->destroy();
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // From here on drag writes are deferred; the listener on the next line is what brings them out
    // again at each tick.
    timer = made;
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CUIParamController::attrUpdateFps(CAttrValue* value)
{
    if (CError* e = setTimerRate(value->asInt()))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParamController::onUpdateTimer()
{
    resolveTargets();
    if (uiParam == nullptr) {
        deferredValues.clear();
        return nullptr;
    }
    for (auto it = deferredValues.begin(); it != deferredValues.end(); ++it) {
        // Opened inside the loop so that a tick with nothing waiting opens no change.
        openChange();
        setElementValue(int32_t(it->key), shapeValue(it->value));
    }
    deferredValues.clear();
    return nullptr;
}

// Resets the readout to "100%" and shows it by unhiding its parent. A readout that cannot be found
// is reported on the console and the drag goes on without it; the next start looks again.
CError* CUIParamController::showScaleReadout()
{
    if (scaleReadout == nullptr) {
        const CString& path = getAttrString("scale-readout");
        if (!path.isEmpty()) {
            scaleReadout = findObject(path);
            if (scaleReadout == nullptr) {
                CString line("Scale readout not found: ");
                line.append(path);
                CString narrow;
                narrow.assignNarrowed(line);
                consolePrint(narrow.narrowChars(), true);
            }
        }
    }
    if (scaleReadout == nullptr)
        return nullptr;
    if (CError* e = scaleReadout->setAttr(CString("title"), CString("100%"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (scaleReadout->parent != nullptr) {
        if (CError* e = scaleReadout->parent->setAttrInt(CString("is-hidden"), 0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CUIParamController::onStartScale(CAttrMap* params)
{
    if (CError* e = showScaleReadout())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = beginDrag(kModeScale, paramInt(params, "element"), paramInt(params, "element-count"), nullptr,
                              false, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttrMap* params)
{
    if (CError* e = updateDrag(params != nullptr && params->getBool(CString("is-shift")), false, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParamController::onFinishScale()
{
    if (CError* e = endDrag())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Hides the same parent that showScaleReadout made visible.
    if (scaleReadout != nullptr && scaleReadout->parent != nullptr) {
        if (CError* e = scaleReadout->parent->setAttrInt(CString("is-hidden"), 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CUIParamController::onStartShift(CAttrMap* params)
{
    if (CError* e = beginDrag(kModeShift, paramInt(params, "element"), paramInt(params, "element-count"), nullptr,
                              false, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParamController::onAdvanceShift(CAttrMap* params)
{
    // One handler serves both gestures, because updateDrag goes by the mode that beginDrag stored.
    return onAdvanceScale(params);
}

CError* CUIParamController::onFinishShift()
{
    if (CError* e = endDrag())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUIParamController::onScale(CAttrMap* params)
{
    // A missing "scale" counts as 0, which moves every element of the run onto the axis.
    const double scale = params != nullptr ? params->getDouble(CString("scale")) : 0.0;
    if (CError* e = scaleValues(paramInt(params, "element"), paramInt(params, "element-count"), scale))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
