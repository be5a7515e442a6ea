/*
 * Passes mouse events on to up to two other views. Each handler is generated by a macro near the
 * end and calls forwardEvent, which uses the event's enum value as the index into both the fixed
 * name table and the names read at init. The parent runs the event under its standard name, then
 * the target runs it under the configured one. Init has to come first, since it fills the names,
 * the parent pointer and the target reference.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

namespace zel {

namespace {

// Pairs the name the parent is sent with the attribute that holds the name for the target.
struct CForwardedEvent {
    const char* event;
    const char* attribute;
};

// Indexed by Event, so the rows must keep the enum's order: kMove is 6, and row 6 is "mouse-move".
// A swapped row still compiles but forwards the wrong event, and a missing one leaves null names
// at the end.
constexpr CForwardedEvent kEvents[CMouseMoveNotifier::kEventCount] = {
    {"mouse-cancel", "mouse-cancel-event"},
    {"mouse-cancel-r", "mouse-cancel-r-event"},
    {"mouse-enter", "mouse-enter-event"},
    {"mouse-enter-top", "mouse-enter-top-event"},
    {"mouse-exit", "mouse-exit-event"},
    {"mouse-exit-top", "mouse-exit-top-event"},
    {"mouse-move", "mouse-move-event"},
    {"mouse-press", "mouse-press-event"},
    {"mouse-press-r", "mouse-press-r-event"},
    {"mouse-release", "mouse-release-event"},
    {"mouse-release-r", "mouse-release-r-event"},
    {"mouse-top-exit", "mouse-top-exit-event"},
    {"mouse-wheel", "mouse-wheel-event"},
    {"mouse-xbutton-press", "mouse-xbutton-press-event"},
    {"mouse-xbutton-release", "mouse-xbutton-release-event"},
};

} // namespace

CMouseMoveNotifier::~CMouseMoveNotifier()
{
    targetView.reset();
}

CError* CMouseMoveNotifier::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Null means the parent is not told; forwardEvent tests only this pointer, so the flag is not
    // read again per event.
    parentTarget = getAttrBool("is-send-to-parent") ? parentCView : nullptr;
    for (int32_t i = 0; i < kEventCount; ++i)
        forwardedNames[i] = getAttrString(kEvents[i].attribute);
    targetView.init(this, CString::emptyString, CString::emptyString, this, CString("target-view"));
    return nullptr;
}

CError* CMouseMoveNotifier::forwardEvent(Event event, CAttrMap* params)
{
    // The parent first: when it fails, the target is not told either.
    if (parentTarget != nullptr) {
        // Handlers without parameters pass null, which selects the runEvent overload that takes
        // only the name.
        CError* e = params != nullptr ? parentTarget->runEvent(CString(kEvents[event].event), params)
                                      : parentTarget->runEvent(CString(kEvents[event].event));
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Resolved anew for each event; no target or an empty name ends the forwarding without an
    // error.
    CView* target = targetView.resolve();
    const CString& name = forwardedNames[event];
    if (target != nullptr && !name.isEmpty()) {
        CError* e = params != nullptr ? target->runEvent(name, params) : target->runEvent(name);
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

#define ZEL_NOTIFIER_FORWARD(method, event)                                   \
    CError* CMouseMoveNotifier::method()                                      \
    {                                                                         \
        if (CError* e = forwardEvent(event, nullptr))                         \
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);     \
        return nullptr;                                                       \
    }
// Same as above for events that carry parameters; the caller's map is handed on as it is, so
// parent and target receive the same object.
#define ZEL_NOTIFIER_FORWARD_PARAMS(method, event)                            \
    CError* CMouseMoveNotifier::method(CAttrMap* params)                      \
    {                                                                         \
        if (CError* e = forwardEvent(event, params))                          \
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);     \
        return nullptr;                                                       \
    }

ZEL_NOTIFIER_FORWARD(onMouseCancel, kCancel)
ZEL_NOTIFIER_FORWARD(onMouseCancelR, kCancelR)
ZEL_NOTIFIER_FORWARD(onMouseEnter, kEnter)
ZEL_NOTIFIER_FORWARD(onMouseEnterTop, kEnterTop)
ZEL_NOTIFIER_FORWARD(onMouseExit, kExit)
ZEL_NOTIFIER_FORWARD(onMouseExitTop, kExitTop)
ZEL_NOTIFIER_FORWARD(onMouseTopExit, kTopExit)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseMove, kMove)
ZEL_NOTIFIER_FORWARD_PARAMS(onMousePress, kPress)
ZEL_NOTIFIER_FORWARD_PARAMS(onMousePressR, kPressR)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseRelease, kRelease)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseReleaseR, kReleaseR)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseWheel, kWheel)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseXButtonPress, kXButtonPress)
ZEL_NOTIFIER_FORWARD_PARAMS(onMouseXButtonRelease, kXButtonRelease)

#undef ZEL_NOTIFIER_FORWARD
#undef ZEL_NOTIFIER_FORWARD_PARAMS

} // namespace zel
