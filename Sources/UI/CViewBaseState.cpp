/*
 * Keeps a view's set of active named states and turns it into attribute values. A change of the
 * set runs applyStates, which starts from the stored base values, lays the declared active states
 * over them, and then writes an attribute at once or starts a morph. Running morphs are advanced
 * by onTimer on the window's "render" event. When no morph is left running, the commands bound to
 * "state-ready" run, and these may change states again. All of this shares one CViewStateData,
 * created on first need; without it, state changes and commands have no effect.
 */
#include "UI/CViewBaseState.h"

#include <cmath>
#include <numbers>

#include "Core/CPtrArray.h"
#include "Core/CSharedAttribute.h"
#include "Core/Numeric.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"

namespace zel {

namespace {

// The cosine ease in and out of a morph's progress t in [0, 1].
double ease(double t) noexcept
{
    // The sine runs from -1 to 1 over half a period and is rescaled to 0..1: t = 0 gives 0, t =
    // 0.25 about 0.146, t = 0.5 gives 0.5 and t = 1 gives 1.
    return (std::sin(t * std::numbers::pi - std::numbers::pi * 0.5) + 1.0) * 0.5;
}

// The elapsed share of the interval, clamped to [0, 1] as ease requires: now = 12 between 10 and
// 14 gives 0.5, and now = 15 gives 1.
double progress(double now, double start, double end) noexcept
{
    const double span = end - start;
    // Written as a negated comparison so that a NaN span also counts as finished, like a zero or
    // negative one. This is how a morph of duration 0 gets its target value in its first step,
    // without a division by zero.
    if (!(span > 0.0))
        return 1.0;
    const double t = (now - start) / span;
    return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
}

// Ends with "%": the flag, and the text without it.
bool stripPercent(CString& text)
{
    if (text.length() == 0 || text.charAt(text.length() - 1) != '%')
        return false;
    text = text.mid(0, text.length() - 1);
    return true;
}

// Names that a state may not list in "state-attrs". The two durations are stored by addViewState
// under their own keys in the same map, so a listed attribute of that name would collide with
// them.
bool isReservedStateAttr(const CString& name)
{
    return name == "full-name" || name == "state-attrs" || name == "state-name" || name == "duration"
           || name == "morph-duration";
}

} // namespace

CViewBaseState::~CViewBaseState()
{
    delete stateData;
    stateData = nullptr;
}

// "timer" has to stay the name of the onTimer event, because listenRender passes it as the handler
// for the window's "render".
void CViewBaseState::declareAttributes(CClassDescriptor* d)
{
    CViewBasePlacement::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CViewBaseState, "set-state", onSetState),
        ZEL_EVENT(CViewBaseState, "timer", onTimer),
        ZEL_EVENT_PARAMS(CViewBaseState, "unset-state", onUnsetState),
    };
    d->declare(schema);
}

// The view owns this object and deletes it in its destructor. Views that use no states, visual
// attributes or commands keep the null pointer, so other methods test for it before use.
CViewStateData* CViewBaseState::ensureStateData()
{
    if (stateData == nullptr)
        stateData = new CViewStateData;
    return stateData;
}

CError* CViewBaseState::init()
{
    if (CError* e = CViewBasePlacement::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString& colorState = getAttrString("color-state");
    const CString& range = getAttrString("image-set-range");
    if (!colorState.isEmpty() || !range.isEmpty() || getAttrBool("has-view-states")) {
        CViewStateData* data = ensureStateData();
        data->baseVisual.colorState = colorState;
        data->baseVisual.imageSetRange = range;
        // All the visuals start out equal, since startVisualMorph takes current equal to next as
        // the sign that no cross-fade is under way.
        data->currentVisual = data->baseVisual;
        data->nextVisual = data->baseVisual;
        data->pendingVisual = data->baseVisual;
    }
    return nullptr;
}

CError* CViewBaseState::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Runs after the children's initialization, so that states they declared or set can take part.
    // It is not immediate: the declared durations apply to this first pass too.
    if (CError* e = applyStates(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Morphs of positive length need an override whose time advances: with a constant time, progress
// would stay at 0.
double CViewBaseState::getUITime()
{
    return 0.0;
}

CError* CViewBaseState::onSetState(CAttrMap* params)
{
    // Without parameters the names are empty, and setState then returns without touching the
    // active set.
    const CString names = params != nullptr ? params->getText("state") : CString();
    if (CError* e = setState(names, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CAttrMap* params)
{
    const CString names = params != nullptr ? params->getText("state") : CString();
    if (CError* e = unsetState(names, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CViewBaseState::isStateActive(const CString& name) const
{
    return stateData != nullptr && stateData->activeStates.contains(name);
}

// ---------------------------------------------------------------------------------------------
// The active set

CError* CViewBaseState::setState(const CString& names, bool isImmediate)
{
    if (stateData == nullptr || names.isEmpty())
        return nullptr;
    CPtrArray<CString> list;
    names.split(list, ' ', true, true);
    for (const CString* name : list)
        stateData->activeStates.findOrInsert(*name);
    if (CError* e = applyStates(isImmediate))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Names that are not active are simply passed over. The attributes fall back by themselves,
// because applyStates rebuilds them from the base values instead of undoing the removed state.
CError* CViewBaseState::unsetState(const CString& names, bool isImmediate)
{
    if (stateData == nullptr || names.isEmpty())
        return nullptr;
    CPtrArray<CString> list;
    names.split(list, ' ', true, true);
    for (const CString* name : list)
        stateData->activeStates.removeKey(*name);
    if (CError* e = applyStates(isImmediate))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Takes a single name: the test for being active uses the whole text, without splitting it at
// blanks.
CError* CViewBaseState::toggleState(const CString& name, bool isImmediate)
{
    if (stateData == nullptr || name.isEmpty())
        return nullptr;
    CError* e = stateData->activeStates.contains(name) ? unsetState(name, isImmediate) : setState(name, isImmediate);
    return e != nullptr ? ZEL_ADD_ERROR(e, getFullName(), CString::emptyString) : nullptr;
}

// Collects into outValues what a state object assigns: its two durations and the text of each
// attribute listed in its "state-attrs". An empty list or a reserved name is an error, and after
// an error outValues may be only partly filled.
CError* CViewBaseState::addViewState(CObject* stateObject, CAttrMap& outValues)
{
    // applyStates passes the same map for one state after another, so values of the previous state
    // must not remain.
    outValues.clear();
    CPtrArray<CString> names;
    stateObject->getAttrString("state-attrs").split(names, ' ', true, true);
    if (names.isEmpty()) {
        return ZEL_ADD_ERROR(
            nullptr, getFullName(),
            "@zelstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
            stateObject->getFullName());
    }
    outValues.setDouble("duration", stateObject->getAttrDouble("duration"));
    outValues.setDouble("morph-duration", stateObject->getAttrDouble("morph-duration"));
    for (const CString* name : names) {
        if (isReservedStateAttr(*name)) {
            return ZEL_ADD_ERROR(
                nullptr, getFullName(),
                "@zelstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name specified in "
                "state-attrs in %1",
                stateObject->getFullName());
        }
        outValues.setText(*name, stateObject->getAttrString(*name));
    }
    return nullptr;
}

// Registers the state object and records the view's own present value for each attribute the state
// can change. Declaring a name again replaces its object. applyStates later reads the object
// through the stored pointer, so it must be undeclared before it goes away.
CError* CViewBaseState::declareState(const CString& name, CViewState* stateObject)
{
    CViewStateData* data = ensureStateData();
    data->declaredStates.findOrInsert(name)->value = stateObject;
    // Only the keys of this map matter here; they tell which attributes need a base value. The two
    // durations are among them, so the view's own durations become the defaults of applyStates.
    CAttrMap scratch;
    if (CError* e = addViewState(stateObject, scratch))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (auto& node : scratch) {
        if (node.key == "state-name")
            continue;
        // Read at the moment of declaration, so it is a true base value only as long as no active
        // state has already changed the attribute.
        data->baseValues.setText(node.key, getAttrString(node.key));
    }
    return nullptr;
}

// Leaves the name in the active set if it is there, and keeps the base values. applyStates then
// finds no declaration for the name and skips it, so attributes return to their base at the next
// pass.
void CViewBaseState::undeclareState(const CString& name)
{
    if (stateData != nullptr)
        stateData->declaredStates.removeKey(name);
}

// Works in two passes: the first merges base values and active states into targets, the second
// sends each target to a morph or straight to the attribute. With a base opacity of 1 and an
// active state that sets 0.5, the target is 0.5; once that state is unset, the copied base makes
// it 1 again.
CError* CViewBaseState::applyStates(bool isImmediate)
{
    // Before the children stage the active set is only recorded; the call in initChilds applies
    // it.
    if (stateData == nullptr || initState < kStateChilds)
        return nullptr;
    CViewStateData* data = stateData;
    // A copy, so that merging the states leaves the base values intact for the next pass.
    CAttrMap targets(data->baseValues);
    double duration = data->baseValues.getDouble("duration");
    double morphDuration = data->baseValues.getDouble("morph-duration");

    CString stateNames;
    CAttrMap values;
    for (auto& active : data->activeStates) {
        if (!stateNames.isEmpty())
            stateNames.appendChar(' ');
        // Undeclared names are included here too, as the visual state carries the names of the
        // whole active set.
        stateNames.append(active.key);
        auto* declared = data->declaredStates.find(active.key);
        if (declared == nullptr)
            continue;
        if (CError* e = addViewState(declared->value, values))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The durations are not combined: the last declared state in the iteration order decides
        // both. With no such state the view's base durations stay.
        duration = values.getDouble("duration");
        morphDuration = values.getDouble("morph-duration");
        for (auto& entry : values) {
            if (entry.key == "duration" || entry.key == "morph-duration")
                continue;
            // Unlike other attributes, which the later state overwrites, the colour state is built
            // up. With a base of "Btn", a state text "Over" gives "BtnOver", while "/Red" discards
            // what was gathered so far and gives "Red".
            if (entry.key == "color-state") {
                const CString& text = entry.value.asText();
                CAttrValue& target = targets.findOrInsert("color-state");
                if (!text.isEmpty() && text.charAt(0) == '/') {
                    target.setText(text.mid(1));
                } else {
                    CString composed = target.asText();
                    composed.append(text);
                    target.setText(composed);
                }
                continue;
            }
            targets.findOrInsert(entry.key).assignFrom(entry.value);
        }
    }
    // Zero durations still go through the morph functions, whose first step then lands on the
    // target.
    if (isImmediate) {
        duration = 0.0;
        morphDuration = 0.0;
    }

    // Starts from the current visual so that a colour state or image range missing from the
    // targets keeps its value.
    CViewVisualState visual = data->currentVisual;
    visual.stateNames = stateNames;
    bool isVisualChanged = false;
    for (auto& entry : targets) {
        const CString text = entry.value.asText();
        CError* e = nullptr;
        if (entry.key == "color-state") {
            visual.colorState = text;
            // Set when the key is present, not when the text differs. Both visual attributes are
            // gathered first and started as one cross-fade after the loop.
            isVisualChanged = true;
        } else if (entry.key == "image-set-range") {
            visual.imageSetRange = text;
            isVisualChanged = true;
        } else if (entry.key == "opacity") {
            e = startNumericMorph(data->opacityChannel, entry.key, text, duration);
        } else if (entry.key == "width") {
            e = startNumericMorph(data->widthChannel, entry.key, text, duration);
        } else if (entry.key == "height") {
            e = startNumericMorph(data->heightChannel, entry.key, text, duration);
        } else {
            // Attributes without a morph channel take their new value at once, whatever the
            // duration.
            e = setAttr(entry.key, text, true);
        }
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (isVisualChanged) {
        if (CError* e = startVisualMorph(visual, morphDuration))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Morphs

CString CViewBaseState::getWindowSenderName() const
{
    if (rootView == nullptr)
        return CString();
    const CString& path = rootView->getAttrString("window");
    // Events are delivered by the sender's full name, which a path need not spell.
    const CObject* window = rootView->findObject(path);
    return window != nullptr ? window->getFullName() : path;
}

void CViewBaseState::listenRender()
{
    const CString window = getWindowSenderName();
    if (!window.isEmpty())
        listenObject(window, "render", "timer");
}

void CViewBaseState::unlistenRender()
{
    const CString window = getWindowSenderName();
    if (!window.isEmpty())
        unlistenObject(window, "render");
}

// Starts a cross-fade to the given visual, or queues it behind the running one. If the view is
// halfway from A to B when C is requested, B stays the next visual and C becomes pending; the fade
// to C begins once B is reached. A further request before then replaces C.
CError* CViewBaseState::startVisualMorph(const CViewVisualState& visual, double duration)
{
    CViewStateData* data = stateData;
    const double now = getUITime();
    if (data->currentVisual.isSameAs(data->nextVisual)) {
        data->nextVisual = visual;
        data->morphStart = now;
        data->morphEnd = now + duration;
    }
    data->pendingVisual = visual;
    data->pendingMorphDuration = duration;
    data->isVisualMorphRunning = true;
    // The first step is taken right away. If the requested visual equals the current one, it
    // clears the running flag, and "state-ready" runs here without waiting for a frame.
    stepVisualMorph();
    if (data->isVisualMorphRunning) {
        listenRender();
        return nullptr;
    }
    if (CError* e = runCommand("state-ready", nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Moves the cross-fade on by one frame. Reaching the next visual does not end the morph yet: the
// pending visual moves up, and the following call either fades towards it or finds both equal and
// clears the running flag.
void CViewBaseState::stepVisualMorph()
{
    CViewStateData* data = stateData;
    if (data->currentVisual.isSameAs(data->nextVisual)) {
        data->isVisualMorphRunning = false;
        invalidate();
        return;
    }
    const double now = getUITime();
    const double mix = ease(progress(now, data->morphStart, data->morphEnd));
    data->mix = mix;
    // The fade is cut short near its end: the eased mix passes 0.95 at about 86% of the time, so a
    // one-second morph switches after roughly 0.86 s.
    if (mix > 0.95) {
        data->currentVisual = data->nextVisual;
        data->nextVisual = data->pendingVisual;
        data->morphStart = now;
        data->morphEnd = now + data->pendingMorphDuration;
        // The visual just reached is now the current one, so the mix towards the next starts from
        // zero again.
        data->mix = 0.0;
    }
    invalidate();
}

// Restarts the channel from the attribute's present value, so a change of target midway continues
// without a jump: opacity at 0.4 on its way to 1 heads for a new target 0 from 0.4.
CError* CViewBaseState::startNumericMorph(CViewMorphChannel& channel, const CString& name, const CString& targetText,
                                          double duration)
{
    const double now = getUITime();
    channel.attrName = name;
    channel.isDone = false;
    channel.startTime = now;
    channel.endTime = now + duration;
    CString start = getAttrString(name);
    CString target = targetText;
    channel.isStartPercent = stripPercent(start);
    channel.isTargetPercent = stripPercent(target);
    channel.startValue = parseNumber(start);
    channel.targetValue = parseNumber(target);
    channel.currentValue = channel.startValue;
    // A percentage and a plain number have no common scale to interpolate on, as from "50%" to
    // "200", so the target is written at once and the channel is closed.
    if (channel.isStartPercent != channel.isTargetPercent) {
        channel.isDone = true;
        if (CError* e = writeChannelValue(channel, channel.targetValue))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    stateData->isNumericMorphRunning = true;
    // Steps the other channels as well, since the running flag is shared: "state-ready" may run
    // here only if none of them is still moving.
    if (CError* e = stepNumericMorphs())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (stateData->isNumericMorphRunning) {
        listenRender();
        return nullptr;
    }
    if (CError* e = runCommand("state-ready", nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Clears the shared flag first; each channel that is not finished sets it again, so afterwards it
// tells whether another frame is needed.
CError* CViewBaseState::stepNumericMorphs()
{
    CViewStateData* data = stateData;
    data->isNumericMorphRunning = false;
    if (CError* e = stepMorphChannel(data->opacityChannel))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = stepMorphChannel(data->widthChannel))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = stepMorphChannel(data->heightChannel))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBaseState::stepMorphChannel(CViewMorphChannel& channel)
{
    if (channel.isDone)
        return nullptr;
    const double now = getUITime();
    const double from = channel.startValue;
    const double to = channel.targetValue;
    double value = from + ease(progress(now, channel.startTime, channel.endTime)) * (to - from);
    // The ease's rounding must not carry the value past the target.
    if ((to >= from && value > to) || (to < from && value < to))
        value = to;
    // Strictly later than the end: at exactly endTime the target is already written, but the
    // channel closes on a later frame. A zero-duration morph therefore also stays running until
    // time has advanced.
    if (now > channel.endTime) {
        value = to;
        channel.isDone = true;
    } else {
        stateData->isNumericMorphRunning = true;
    }
    if (CError* e = writeChannelValue(channel, value))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Writes in the unit of the target, because the start value was either in the same unit or is no
// longer used.
CError* CViewBaseState::writeChannelValue(CViewMorphChannel& channel, double value)
{
    channel.currentValue = value;
    CError* e = nullptr;
    if (channel.isTargetPercent) {
        // Percentages are written with four decimals through an integer: 12.5 becomes 125000
        // ten-thousandths.
        const double tenThousandths = roundHalfAway(value * 10000.0);
        // Converting a double that is not finite or does not fit in 64 bits is undefined in C++,
        // so such values become 0. The bound lies just below 2^63, about 9.22e18.
        const int64_t n = std::isfinite(tenThousandths) && std::fabs(tenThousandths) < 9.2e18 ? int64_t(tenThousandths)
                                                                                              : 0;
        e = setAttr(channel.attrName, CString::concat(formatFixedPoint(n, 4), "%"), true);
    } else {
        e = setAttrDouble(channel.attrName, value, true);
    }
    return e != nullptr ? ZEL_ADD_ERROR(e, getFullName(), CString::emptyString) : nullptr;
}

// Advances both kinds of morph by one frame and, once neither is running, ends the subscription
// and reports "state-ready" a single time. The earlier state is remembered because this event can
// also arrive with no morph active, and then no command may run.
CError* CViewBaseState::onTimer()
{
    const bool wasMorphing =
        stateData != nullptr && (stateData->isVisualMorphRunning || stateData->isNumericMorphRunning);
    if (wasMorphing) {
        if (stateData->isVisualMorphRunning)
            stepVisualMorph();
        if (stateData->isNumericMorphRunning) {
            if (CError* e = stepNumericMorphs())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (stateData->isVisualMorphRunning || stateData->isNumericMorphRunning)
            return nullptr;
    }
    // Unsubscribed before "state-ready": a command that starts a new morph subscribes again and
    // must stay subscribed.
    if (isRenderKept == 0)
        unlistenRender();
    if (!wasMorphing)
        return nullptr;
    if (CError* e = runCommand("state-ready", nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Commands

void CViewBaseState::bindCommand(const CString& eventName, CViewCommand* command)
{
    CArray<CViewCommand*>& list = ensureStateData()->commands.findOrInsert(eventName)->value;
    for (CViewCommand* c : list)
        if (c == command)
            return;
    list.add(command);
}

void CViewBaseState::unbindCommand(const CString& eventName, CViewCommand* command)
{
    if (stateData == nullptr)
        return;
    auto* node = stateData->commands.find(eventName);
    if (node == nullptr)
        return;
    CArray<CViewCommand*>& list = node->value;
    for (int32_t i = 0; i < list.getCount(); ++i) {
        if (list[i] == command) {
            list.removeAt(i);
            break;
        }
    }
    // Drops the event's entry with its last command, so a node found earlier may be gone after an
    // unbind; runCommand looks it up again for this reason.
    if (list.isEmpty())
        stateData->commands.remove(node);
}

// Runs the event's commands in the order they were bound; an event with none is not an error. The
// first command that fails ends the run, and the rest are not tried.
CError* CViewBaseState::runCommand(const CString& eventName, CAttrMap* params)
{
    if (stateData == nullptr)
        return nullptr;
    auto* node = stateData->commands.find(eventName);
    if (node == nullptr)
        return nullptr;
    // A command may bind or unbind commands of this event (or destroy one): run the list as it
    // was, skipping any command unbound meanwhile.
    const CArray<CViewCommand*> list(node->value);
    for (CViewCommand* command : list) {
        auto* current = stateData->commands.find(eventName);
        bool isBound = false;
        if (current != nullptr)
            for (CViewCommand* c : current->value)
                isBound = isBound || c == command;
        // Only the pointer has been compared up to here. It is dereferenced after this check, so a
        // command that an earlier one unbound and destroyed is never touched.
        if (!isBound)
            continue;
        if (CError* e = runOneCommand(command, eventName, params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Carries out whatever the command's attributes ask for, in a fixed order: run an event, change
// states, set an attribute, toggle an attribute, reset a shared attribute. Several may be present
// in one command, and the first error skips those that follow.
CError* CViewBaseState::runOneCommand(CViewCommand* command, const CString& eventName, CAttrMap* params)
{
    CViewStateData* data = stateData;
    // Sampled before any action, so a morph started by this command does not affect its own
    // conditions.
    const bool isMorphing = data->isVisualMorphRunning || data->isNumericMorphRunning;
    const CString conditionSet = command->getAttrString("condition-state-set");
    // A command with a condition also requires that the view is at rest: with
    // "condition-state-set" naming "open", it runs only if "open" is active and no morph is
    // running. Commands without conditions run during morphs as well.
    if (!conditionSet.isEmpty() && (!data->activeStates.contains(conditionSet) || isMorphing))
        return nullptr;
    const CString conditionUnset = command->getAttrString("condition-state-unset");
    if (!conditionUnset.isEmpty() && (data->activeStates.contains(conditionUnset) || isMorphing))
        return nullptr;

    const CString runEventName = command->getAttrString("run-event");
    if (!runEventName.isEmpty()) {
        CPtrArray<CString> targets;
        command->getAttrString("run-event-target").split(targets, ' ', true, true);
        const bool isBridged = command->getAttrBool("is-run-event-bridged");
        for (const CString* path : targets) {
            CObject* target = findObject(*path);
            // Rebuilt for each target, so that one receiver gets no values left over from another.
            CAttrMap eventParams;
            if (CObject* source = command->findObject(command->getAttrString("run-event-params"))) {
                for (CObject* child : source->children) {
                    if (child->tag != "ui:param-data") {
                        return ZEL_ADD_ERROR(nullptr, getFullName(),
                                             "@zelstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', "
                                             "expected <param>.",
                                             child->tag);
                    }
                    eventParams.setText(child->getAttrString("attr"), child->getAttrString("value"));
                }
                const CString& popupTag = source->getAttrString("popup-tag");
                if (!popupTag.isEmpty())
                    eventParams.setText("popup-tag", popupTag);
            }
            // Forwarded parameters of the triggering event come last and so replace those of the
            // same name from the command's own parameter object. Names the event does not carry
            // are left out.
            if (params != nullptr) {
                CPtrArray<CString> forwarded;
                command->getAttrString("run-event-forward-params").split(forwarded, ' ', true, true);
                for (const CString* name : forwarded) {
                    if (CAttrValue* v = params->find(*name))
                        eventParams.findOrInsert(*name).assignFrom(*v);
                }
            }
            // A missing target is only printed and the remaining targets still get the event,
            // whereas an error from a target's runEvent ends the command.
            if (target == nullptr) {
                CString line("Target not found: '");
                line.append(*path);
                line = CString::concat(line, "' (command ");
                line.append(eventName);
                line = CString::concat(line, ")");
                printWithName(line);
                continue;
            }
            if (isBridged) {
                // A bridged event is posted with this view's full name as sender, instead of being
                // run directly on the target.
                target->postListenerEvent(getFullName(), runEventName, &eventParams);
                continue;
            }
            if (CError* e = target->runEvent(runEventName, &eventParams))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }

    struct StateAction {
        const char* attr;
        int32_t kind;
    };
    static const StateAction actions[] = {{"set-state", 0}, {"unset-state", 1}, {"toggle-state", 2}};
    for (const StateAction& action : actions) {
        const CString names = command->getAttrString(action.attr);
        if (names.isEmpty())
            continue;
        // The states changed are those of the target view, which may be another one. A path that
        // leads to no object, or to one without this state layer, is skipped silently.
        auto* target = dynamic_cast<CViewBaseState*>(findObject(command->getAttrString("state-target")));
        if (target == nullptr)
            continue;
        CError* e = action.kind == 0   ? target->setState(names, false)
                    : action.kind == 1 ? target->unsetState(names, false)
                                       : target->toggleState(names, false);
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    const CString setAttrName = command->getAttrString("set-attr");
    if (!setAttrName.isEmpty()) {
        CObject* target = findObject(command->getAttrString("set-attr-target"));
        // Falls back to this view if the path finds no object.
        if (target == nullptr)
            target = this;
        if (CError* e = target->setAttr(setAttrName, command->getAttrString("set-attr-value"), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    const CString toggleAttrName = command->getAttrString("toggle-attr");
    if (!toggleAttrName.isEmpty()) {
        CObject* target = findObject(command->getAttrString("toggle-attr-target"));
        if (target == nullptr)
            target = this;
        // Read as a boolean and written as 1 or 0, so any other value the attribute had is
        // normalized by the first toggle.
        const bool wasOn = target->getAttrBool(toggleAttrName);
        if (CError* e = target->setAttrInt(toggleAttrName, wasOn ? 0 : 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    const CString sharedPath = command->getAttrString("reset-shared-attr");
    if (!sharedPath.isEmpty()) {
        if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(sharedPath))) {
            const CString def = shared->getAttrString("def-value");
            if (CError* e = shared->saveValue(def))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

} // namespace zel
