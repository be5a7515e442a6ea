/*
 * Connects named events and attributes to virtual handlers and supplies their default behaviour.
 * Most pointer events pass through runBoundCommands, which runs the commands bound under the
 * event's name; entering and leaving also switch the state "hover". Focus, key, wheel and
 * extra-button events do nothing until a subclass overrides them. init must have run before the
 * flags reflect the attributes. Errors are passed up the call chain with the view's full name
 * added where they enter this layer.
 */
#include "UI/CViewBaseCtlEvents.h"

namespace zel {

// The base layer declares its entries first. The table is static, so it is built once and remains
// valid after the call. A handler that is missing from it cannot be reached by name through this
// layer's schema.
void CViewBaseCtlEvents::declareAttributes(CClassDescriptor* d)
{
    CViewBaseState::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CViewBaseCtlEvents, "is-click-through", setClickThrough),
        ZEL_EVENT(CViewBaseCtlEvents, "blur", onBlur),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "focus", onFocus),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "key-press", onKeyPress),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "key-release", onKeyRelease),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-cancel", onMouseCancel),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-cancel-r", onMouseCancelR),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-enter", onMouseEnter),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-enter-top", onMouseEnterTop),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-exit", onMouseExit),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-exit-top", onMouseExitTop),
        ZEL_EVENT(CViewBaseCtlEvents, "mouse-top-exit", onMouseTopExit),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-move", onMouseMove),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-press", onMousePress),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-press-r", onMousePressR),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-release", onMouseRelease),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-release-r", onMouseReleaseR),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-wheel", onMouseWheel),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-xbutton-press", onMouseXButtonPress),
        ZEL_EVENT_PARAMS(CViewBaseCtlEvents, "mouse-xbutton-release", onMouseXButtonRelease),
    };
    d->declare(schema);
}

// Copies the attributes into plain bytes once the base layer is initialised. Of the five, only
// click-through has a setter in this layer's schema; the others are not refreshed by anything in
// this layer after init.
CError* CViewBaseCtlEvents::init()
{
    if (CError* e = CViewBaseState::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isClickThrough = getAttrBool("is-click-through") ? 1 : 0;
    isFocusable = getAttrBool("is-focusable") ? 1 : 0;
    isIntercepting = getAttrBool("is-intercepting") ? 1 : 0;
    isInterceptingAllowChilds = getAttrBool("is-intercepting-allow-childs") ? 1 : 0;
    isInterceptingHoverOther = getAttrBool("is-intercepting-hover-other") ? 1 : 0;
    return nullptr;
}

// The window is found through the root view's "window" attribute and is told by an event, so this
// view's own focus state is not touched here. A view without a root, or a root whose window is not
// found, counts as success, as there is nothing to release.
CError* CViewBaseCtlEvents::releaseFocus()
{
    if (rootView == nullptr)
        return nullptr;
    CObject* window = findObject(rootView->getAttrString("window"));
    if (window == nullptr)
        return nullptr;
    if (CError* e = window->runEvent("focus-lost"))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// params goes straight to the commands and is null for events that carry none.
CError* CViewBaseCtlEvents::runBoundCommands(const char* eventName, CAttrMap* params)
{
    if (CError* e = runCommand(eventName, params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBaseCtlEvents::setClickThrough(CAttrValue* value)
{
    bool ok = false;
    const bool on = value != nullptr ? value->asBool(&ok) : false;
    // A null value or one that cannot be read as a boolean turns the flag off instead of raising
    // an error.
    isClickThrough = ok && on ? 1 : 0;
    return nullptr;
}

CError* CViewBaseCtlEvents::onBlur()
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onFocus(CAttrMap*)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onKeyPress(CAttrMap*)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onKeyRelease(CAttrMap*)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseCancel()
{
    return runBoundCommands("mouse-cancel", nullptr);
}

CError* CViewBaseCtlEvents::onMouseCancelR()
{
    return runBoundCommands("mouse-cancel-r", nullptr);
}

// The bound commands run before the state changes, so they still see the view without "hover". If
// one fails, the state is not set.
CError* CViewBaseCtlEvents::onMouseEnter()
{
    if (CError* e = runBoundCommands("mouse-enter", nullptr))
        return e;
    if (CError* e = setState("hover", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseEnterTop()
{
    return nullptr;
}

// Mirrors onMouseEnter: the commands run while "hover" is still set, and a failing command leaves
// it set.
CError* CViewBaseCtlEvents::onMouseExit()
{
    if (CError* e = runBoundCommands("mouse-exit", nullptr))
        return e;
    if (CError* e = unsetState("hover", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseExitTop()
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseTopExit()
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseMove(CAttrMap* params)
{
    return runBoundCommands("mouse-move", params);
}

CError* CViewBaseCtlEvents::onMousePress(CAttrMap* params)
{
    return runBoundCommands("mouse-press", params);
}

CError* CViewBaseCtlEvents::onMousePressR(CAttrMap* params)
{
    return runBoundCommands("mouse-press-r", params);
}

CError* CViewBaseCtlEvents::onMouseRelease(CAttrMap* params)
{
    return runBoundCommands("mouse-release", params);
}

CError* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap* params)
{
    return runBoundCommands("mouse-release-r", params);
}

// The wheel parameters are dropped here and no bound commands run, unlike for press, release and
// move.
CError* CViewBaseCtlEvents::onMouseWheel(CAttrMap*)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseXButtonPress(CAttrMap*)
{
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseXButtonRelease(CAttrMap*)
{
    return nullptr;
}

} // namespace zel
