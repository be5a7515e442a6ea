// The input part of CWindowRenderer: mouse, wheel, keys and focus routed to the views.
#include "UI/CWindowRenderer.h"

#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Platform/CWindowSystem.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"

namespace zel {

// ---------------------------------------------------------------------------------------------
// Input routing

namespace {

// The keys a window answers itself, in the codes the key events carry.
constexpr int32_t kKeyEscape = 0xE001;
// Under Ctrl, translateKey turns this code, like those of Escape and Return, into 0, so answerKey
// sees these keys only without Ctrl.
constexpr int32_t kKeyTab = 0xE005;
constexpr int32_t kKeyReturn = 0xE006;

// A view counts as disabled when it or an ancestor along parentCView is. Null counts as enabled,
// so callers test for a missing view themselves.
bool isDisabledChain(const CView* view) noexcept
{
    for (const CView* v = view; v != nullptr; v = v->parentCView)
        if (v->isDisabled)
            return true;
    return false;
}

// view is outer or lies inside it; a missing outer contains nothing.
bool isAtOrInside(const CView* view, const CView* outer)
{
    if (view == nullptr || outer == nullptr)
        return false;
    if (view == outer)
        return true;
    // Containment is read from the dotted full names, not by walking parents. With outer "a.b",
    // the view "a.b.c" passes: it is longer, has '.' at index 3 and starts with "a.b". "a.bc"
    // fails at index 3; without the dot test it would count as a child.
    const CString& a = view->getFullName();
    const CString& b = outer->getFullName();
    return a.length() > b.length() && a.charAt(b.length()) == '.' && a.mid(0, b.length()) == b;
}

// The shared state keeps views as paths and looks them up again here, because an event handler may
// remove a view between two uses. An empty path, an unknown one or an object that is no CView
// gives null, which callers treat as "no such view".
CView* viewAt(const CObject* from, const CString& path)
{
    return path.isEmpty() ? nullptr : dynamic_cast<CView*>(from->findObject(path));
}

// A parameter missing from the source adds no entry to the target, so the receiving view can tell
// "not given" from zero. A null source copies nothing.
void copyParam(CAttrMap& to, CAttrMap* from, const char* name)
{
    CAttrValue* v = from != nullptr ? from->find(CString(name)) : nullptr;
    if (v != nullptr)
        to.findOrInsert(CString(name)).assignFrom(*v);
}

// The view a wheel turn over hit goes to: past decorative views and views that let the pointer
// through, up to the first that takes input itself.
CView* wheelTargetOf(CView* hit)
{
    CView* target = hit;
    while (target != nullptr && (target->isDecorative || target->isClickThrough))
        target = target->parentCView;
    // Null when nothing was hit or when the whole chain up to the root is passed over; the wheel
    // turn then goes to no view.
    return target;
}

// Either the window or its root view can carry the block. A null window reports false, so a caller
// that needs a window must test for null as well.
bool isBlocked(const CWindowRenderer* w)
{
    return w != nullptr
           && (w->getAttrBool("is-blocked") || (w->rootView != nullptr && w->rootView->getAttrBool("is-blocked")));
}

} // namespace

// Writes the pointer's place in the view's own pixels as "x" and "y". Without a window or an area
// for the view, the values stay screen coordinates.
void CWindowRenderer::setLocalPosition(CAttrMap& params, CView* view)
{
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* w = ofView(view);
    double x = shared != nullptr ? shared->hidInfo.x : 0.0;
    double y = shared != nullptr ? shared->hidInfo.y : 0.0;
    if (w != nullptr && view->area != nullptr) {
        const double* pos = w->getActualPos();
        const double ratio = w->getPixelRatio();
        const double* total = view->area->getTotalRect();
        // Screen units become window pixels first, then the view's corner is taken off. Pointer at
        // 300, window at 100, ratio 2, view's left edge at 50: (300 - 100) * 2 - 50 = 350. The
        // edge is in pixels already, so it must not be scaled.
        x = (x - pos[0]) * ratio - total[0];
        y = (y - pos[1]) * ratio - total[1];
    }
    params.setDouble(CString("x"), x);
    params.setDouble(CString("y"), y);
}

// Keeps at most one press open, in pressedButton, and passes on only a press that opens it and the
// release that matches it. The choice of the view is left to routeButton.
CError* CWindowRenderer::onMouseButton(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    shared->hidInfo.updateFromParams(params, false);
    int32_t b = params != nullptr ? params->getInt(CString("button")) : 0;
    const bool down = params != nullptr && params->getBool(CString("is-button-down"));
    if (down) {
        // Remembered from the press because the release does not tell: a simulated right click is
        // released as 'L', and this flag turns it into 'R' below so that it matches the open
        // press.
        shared->isPressSimulatedRight = params->getBool(CString("is-right-click-simulated")) ? 1 : 0;
        if (CError* e = updateActualPos(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The release of an earlier press of this button was lost.
        if (shared->pressedButton == b)
            shared->pressedButton = CWindowSharedData::kNoButton;
        // A second button pressed during an open press is dropped. With 'L' open, a press of 'R'
        // returns here, and its release later fails the comparison with 'L' and is dropped too.
        if (shared->pressedButton != CWindowSharedData::kNoButton)
            return nullptr;
        // Set before routing, so handlers run by routeButton already see the new button state.
        shared->pressedButton = b;
    } else {
        if (b == 'L' && shared->isPressSimulatedRight)
            b = 'R';
        if (CError* e = updateActualPos(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (shared->pressedButton == b) {
            shared->pressedButton = CWindowSharedData::kNoButton;
        } else {
            // A release with no press open also ends a capture left behind; otherwise later moves
            // would keep going to the captured view. While another button is open, its capture
            // stays.
            if (shared->pressedButton == CWindowSharedData::kNoButton)
                shared->pressedViewPath = CString::emptyString;
            return nullptr;
        }
    }
    if (CError* e = routeButton(params, b, down))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Picks the view for a press or release in stages: the capturing view or the one under the
// pointer, then the corrections for an open popup, then, for a release, the test that it belongs
// to the clicked view. The shared data must resolve, as it is used here without a test. Handlers
// run in between may remove views, so the target is looked up again by name after several of them.
CError* CWindowRenderer::routeButton(CAttrMap* params, int32_t b, bool down)
{
    CWindowSharedData* shared = sharedData.resolve();
    CView* hit = shared->findViewAtCursor(this, 0, 1);
    // A view that has gone since the press resolves to null here, and the event is then routed as
    // if there had been no capture, click or opener.
    CView* capture = viewAt(this, shared->pressedViewPath);
    CView* clicked = viewAt(this, shared->clickedViewPath);
    CView* opener = viewAt(this, shared->popupOpenerPath);
    const bool popupOpen = shared->getPopupWindow() != nullptr;
    CView* popupRoot = shared->getPopupRootView();

    CView* target = nullptr;
    if (capture != nullptr) {
        target = capture;
        if (capture->isInterceptingAllowChilds) {
            // The view that took the press always hears its release, wherever the pointer is
            // (a drag may have wrapped it to the far side of the screen).
            if (hit == nullptr)
                target = down ? nullptr : capture;
            else if (isAtOrInside(hit, capture))
                target = hit;
        }
        // The capture ends with the release, and it is cleared before handlers run, so an early
        // return below cannot leave it in force.
        if (!down)
            shared->pressedViewPath = CString::emptyString;
    } else {
        if (down && params->getBool(CString("is-double-click"))) {
            if (CView* v = shared->findViewAtCursor(this, 0, 0)) {
                // The attribute holds the path of the object that takes the screenshot, looked up
                // from the view under the pointer. The press then goes on as an ordinary one.
                const CString& path = v->getAttrString("is-screenshot-on-double-click");
                if (!path.isEmpty()) {
                    if (CObject* taker = v->findObject(path)) {
                        if (CError* e = taker->runEvent(CString("take-screenshot")))
                            return ZEL_PASS_ERROR(e);
                    }
                }
            }
        }
        // Only views that let the pointer through are skipped here. Decorative ones are not,
        // unlike for the wheel and for moves.
        target = hit;
        while (target != nullptr && target->isClickThrough)
            target = target->parentCView;
        // A press on no view while a popup is open closes the popup and is used up by that; it
        // sets no clicked view.
        if (down && target == nullptr && popupOpen) {
            if (popupRoot != nullptr) {
                if (CError* e = popupRoot->runEvent(CString("close-window")))
                    return ZEL_PASS_ERROR(e);
            }
            return nullptr;
        }
    }
    if (!down && clicked != nullptr) {
        if (target != clicked) {
            // Pressing the opener, dragging into its popup and releasing there is one gesture that
            // picks an entry, so the opener gets no cancel for it. Elsewhere a release away from
            // the clicked view sends that view a cancel.
            const bool toPopup = popupOpen && clicked == opener && isAtOrInside(target, popupRoot);
            if (!toPopup && !isDisabledChain(clicked)) {
                if (CError* e = clicked->runEvent(CString(b == 'L' ? "mouse-cancel" : "mouse-cancel-r")))
                    return ZEL_PASS_ERROR(e);
            }
        }
        // Cleared so that one press is answered by one release. The tests below go on with the
        // local pointer.
        shared->clickedViewPath = CString::emptyString;
    }
    // With a drop-down open, letting go over the opener is the end of the click that opened it. It
    // is dropped here unless the opener has turned this behaviour off.
    if (!down && popupOpen && opener != nullptr && target == opener
        && !opener->getAttrBool("is-drop-down-behavior-disabled"))
        target = nullptr;
    if (target == nullptr)
        return nullptr;
    // Without a popup, a release over a view nested in the clicked one, in the same window, counts
    // for the clicked view, so a control still gets its release when a child lies under the
    // pointer.
    if (!down && !popupOpen && clicked != nullptr && target != clicked && isAtOrInside(target, clicked)
        && target->rootCView != nullptr && clicked->rootCView != nullptr
        && target->rootCView->getAttrString("window") == clicked->rootCView->getAttrString("window"))
        target = clicked;
    if (down && popupOpen && opener != nullptr && popupRoot != nullptr && !isAtOrInside(target, popupRoot)) {
        // The name is kept because closing the popup runs handlers that may remove the target. If
        // it survives, the press still reaches it, so one click both closes the popup and acts on
        // the view outside.
        const CString targetName = target->getFullName();
        if (CError* e = popupRoot->runEvent(CString("close-window")))
            return ZEL_PASS_ERROR(e);
        target = viewAt(this, targetName);
        if (target == nullptr)
            return nullptr;
    }
    if (!down) {
        // A release is delivered in two cases: over the view that took the press, or inside the
        // popup when the press was on its opener.
        const bool deliver = target == clicked
                             || (popupOpen && isAtOrInside(clicked, opener) && isAtOrInside(target, popupRoot));
        if (!deliver)
            return nullptr;
    }

    // The target may belong to another window than the one that got the event, so the block is
    // tested on the target's own window.
    CWindowRenderer* w = ofView(target);
    if (w == nullptr || isBlocked(w))
        return nullptr;
    CAttrMap out;
    setLocalPosition(out, target);
    copyParam(out, params, "is-alt");
    copyParam(out, params, "is-ctrl");
    copyParam(out, params, "is-shift");
    const CString targetName = target->getFullName();
    if (down) {
        // Recorded even for a disabled target, before the focus change runs handlers. The release
        // finds it by this path.
        shared->clickedViewPath = targetName;
        // A left press moves the key focus to the target; a right press does so too, except on a
        // text view, where the focus stays as it is. A helper window does not change the focus.
        if ((b == 'L' || (b == 'R' && !target->isTextView())) && !isHelperWindow) {
            if (CError* e = shared->setKeyFocus(target, false))
                return ZEL_PASS_ERROR(e);
            // Changing the focus can run handlers of the view that loses it, so the target may be
            // gone by now.
            target = viewAt(this, targetName);
            if (target == nullptr)
                return nullptr;
            // A popup answers Escape (a question Enter) with the keys it took as it opened; a
            // click into it takes them back from wherever they went meanwhile (another program's
            // window opened later), as a window manager gives a click its window's keys.
            CWindowRenderer* clickedWindow = ofView(target);
            if (clickedWindow != nullptr && clickedWindow->isPopupWindow)
                CWindowSharedData::acquireKeyOwner(clickedWindow);
        }
        // From here until the release, moves go to this view even with the pointer outside it, as
        // onMouseMove reads the same path.
        if (target->isIntercepting)
            shared->pressedViewPath = targetName;
        copyParam(out, params, "is-double-click");
    }
    // Any button other than 'L' takes the "-r" names. A positive "xbutton" replaces the name
    // below, while all the routing above is shared with the ordinary buttons.
    const char* name = b == 'L' ? (down ? "mouse-press" : "mouse-release") : (down ? "mouse-press-r" : "mouse-release-r");
    const int32_t xbutton = params->getInt(CString("xbutton"));
    if (xbutton > 0) {
        out.setInt(CString("xbutton"), xbutton);
        copyParam(out, params, "is-xbutton1");
        copyParam(out, params, "is-xbutton2");
        name = params->getBool(CString("is-button-down")) ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    // Tested last on purpose for the steps above: a press on a disabled view still closes a popup
    // and moves the focus, and only the event itself is withheld.
    if (isDisabledChain(target))
        return nullptr;
    if (CError* e = target->runEvent(CString(name), &out))
        return ZEL_PASS_ERROR(e);
    // The handler may have removed the view, so it is looked up again. Its areas are updated
    // before the lookups at the cursor below, which should see the layout the handler left.
    if ((target = viewAt(this, targetName)) != nullptr) {
        if (CError* e = target->updateAreaTree())
            return ZEL_PASS_ERROR(e);
    }

    // The event may have opened, hidden or moved views under a pointer that stands still, so the
    // hover is renewed without waiting for a move.
    CView* v = shared->findViewAtCursor(this, 0, 0);
    if (v != target) {
        if (CError* e = shared->updateTopHover(v))
            return ZEL_PASS_ERROR(e);
    }
    CView* h = shared->findViewAtCursor(this, 1, 0);
    if (h != target) {
        if (CError* e = shared->setHintView(h, nullptr))
            return ZEL_PASS_ERROR(e);
        // The pointer counts as outside the target's window until the next move sets the flag
        // again; onMouseExit allows for this by looking at the hover chain as well.
        if (CWindowRenderer* targetWindow = target != nullptr ? ofView(target) : nullptr)
            targetWindow->isPointerInside = 0;
    }
    return nullptr;
}

// Extra buttons share the press and release bookkeeping; routeButton tells them apart by "xbutton"
// when it names the event.
CError* CWindowRenderer::onMouseXButton(CAttrMap* params)
{
    return onMouseButton(params);
}

// A wheel turn is handled as a move with a nonzero "delta", so capture, popup and block rules hold
// for both.
CError* CWindowRenderer::onMouseWheel(CAttrMap* params)
{
    return onMouseMove(params);
}

// Finds the target from the capture or the view under the pointer, sends it "mouse-move" or
// "mouse-wheel", then renews the hover and the hint. Several early returns end it sooner, for
// example when the target's window is blocked.
CError* CWindowRenderer::onMouseMove(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    // storeWindowPosition saves nothing until this is set, so a window the mouse never moved over
    // leaves its stored position alone.
    isMouseSeen = 1;
    shared->hidInfo.updateFromParams(params, false);
    if (CError* e = updateActualPos(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A move from the platform with no button held while a press is open: its release never
    // came (taken by another client, or lost in a warp). The press ends here, before the move, so that the
    // move only hovers and a drag ends where the user let go.
    if (shared->pressedButton != CWindowSharedData::kNoButton && params != nullptr && params->find("is-button-l") != nullptr
        && params->getInt(CString("delta")) == 0 && !params->getBool(CString("is-button-l"))
        && !params->getBool(CString("is-button-r"))) {
        // The test above needs "is-button-l" to be present, as an event without it says nothing
        // about the buttons. Wheel turns, with a nonzero "delta", do not end a press.
        const int32_t lost = shared->pressedButton;
        shared->pressedButton = CWindowSharedData::kNoButton;
        // The release is made from a copy of the move's parameters, so the view gets the modifier
        // keys of this moment.
        CAttrMap release;
        for (auto it = params->begin(); it != params->end(); ++it)
            release.findOrInsert(it->key) = it->value;
        // A simulated right press is written as 'L', the form in which onMouseButton receives such
        // a release, while routeButton is given the open button 'R' as its argument.
        release.setInt(CString("button"), lost == 'R' && shared->isPressSimulatedRight ? 'L' : lost);
        release.setInt(CString("is-button-down"), 0);
        if (CError* e = routeButton(&release, lost, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The release may have run a handler that tears the window down, so the shared data must
        // still resolve before it is used further.
        if (sharedData.resolve() == nullptr)
            return nullptr;
    }
    // Read after the lost release was handled, which clears the capture; the move then only
    // hovers.
    CView* capture = viewAt(this, shared->pressedViewPath);
    CView* hit = shared->findViewAtCursor(this, 0, 0);
    CView* hintHit = shared->findViewAtCursor(this, 1, 0);
    CView* other = nullptr;
    CView* target = nullptr;
    if (capture != nullptr) {
        if (capture->isInterceptingHoverOther && hit != nullptr) {
            // The capturing view can let the view under the pointer follow the move as well, for
            // instance as the place a drag is over. It gets "mouse-move" after the target.
            other = hit;
            while (other != nullptr && other->isDecorative)
                other = other->parentCView;
        }
        if (capture->isInterceptingAllowChilds && hit == nullptr)
            return runOwnEvent("mouse-exit", nullptr);
        // With children allowed, a view inside the capturing one gets the move itself; anywhere
        // else the capturing view keeps it.
        if (capture->isInterceptingAllowChilds && isAtOrInside(hit, capture)) {
            target = hit;
        } else {
            target = capture;
            // While the cursor is hidden, the hint stays with the captured view instead of
            // whatever the unseen pointer lies over.
            if (shared->hidInfo.isCursorHidden)
                hintHit = capture;
        }
    } else {
        if (hit == nullptr)
            return runOwnEvent("mouse-exit", nullptr);
        target = hit;
    }
    // Decorative views take no moves, so the first ancestor that is not decorative gets them. A
    // view that lets presses through still gets moves and hover.
    while (target != nullptr && target->isDecorative)
        target = target->parentCView;
    if (target == nullptr)
        return nullptr;
    CWindowRenderer* w = ofView(target);
    if (w != nullptr && isBlocked(w))
        return nullptr;
    CWindowRenderer* popup = shared->getPopupWindow();
    // With a popup open, a view outside both the popup and its opener is hovered and hinted but
    // gets no "mouse-move" or "mouse-wheel".
    if (popup != nullptr && w != popup && !isAtOrInside(target, viewAt(this, shared->popupOpenerPath))) {
        if (CError* e = shared->updateTopHover(other != nullptr ? other : target))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = shared->setHintView(hintHit, nullptr))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    if (w == nullptr)
        return nullptr;
    w->isPointerInside = 1;
    if (!isDisabledChain(target)) {
        CAttrMap out;
        setLocalPosition(out, target);
        // The button is the one of the open press, not of this event; kNoButton stands for none.
        out.setInt(CString("button"), shared->pressedButton);
        for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
            copyParam(out, params, name);
        const int32_t d = params != nullptr ? params->getInt(CString("delta")) : 0;
        // Taken before the target's handler runs, since that handler may remove the other view;
        // the path is looked up again afterwards.
        const CString otherName = other != nullptr && other != target ? other->getFullName() : CString::emptyString;
        if (d != 0) {
            // A turn of the wheel is meant for the control under the pointer: views that let the
            // pointer through (a knob's value ring, a notifier laid over a readout) pass it on to
            // the view behind them, as a press does. Hover stays with the view under the pointer.
            CView* wheelTarget = capture != nullptr ? target : wheelTargetOf(shared->findViewAtCursor(this, 0, 1));
            // The walk to the parents can end in another window or on a disabled view; the turn is
            // then dropped and not given to the view in front.
            if (wheelTarget == nullptr || ofView(wheelTarget) != w || isDisabledChain(wheelTarget))
                wheelTarget = nullptr;
            if (wheelTarget != nullptr && wheelTarget != target) {
                // The position was worked out for the view in front. It is relative to the
                // receiving view, so the parameters are built anew for this one.
                out.clear();
                setLocalPosition(out, wheelTarget);
                out.setInt(CString("button"), shared->pressedButton);
                for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
                    copyParam(out, params, name);
            }
            // The size of the turn is dropped and only its direction passed on: a delta of 3
            // becomes 1, one of -3 becomes -1.
            out.setInt(CString("delta"), d > 0 ? 1 : -1);
            if (wheelTarget != nullptr) {
                if (CError* e = wheelTarget->runEvent(CString("mouse-wheel"), &out))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
        } else {
            const CString targetName = target->getFullName();
            if (CError* e = target->runEvent(CString("mouse-move"), &out))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (CView* o = viewAt(this, otherName)) {
                if (CError* e = o->runEvent(CString("mouse-move"), &out))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
            // Null if the handler removed the view, which skips the hover update below.
            target = viewAt(this, targetName);
        }
    }
    // During a capture the hovered view stays as it was, so dragging across other controls does
    // not light them up.
    if (capture == nullptr && target != nullptr) {
        if (CError* e = shared->updateTopHover(target))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = shared->setHintView(hintHit, nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::runOwnEvent(const char* name, CAttrMap* params)
{
    if (CError* e = runEvent(CString(name), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Takes the hover and hint away as the pointer leaves. While a view holds the capture nothing
// changes, since a drag may run outside the window and come back.
CError* CWindowRenderer::onMouseExit()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || isBlocked(this) || viewAt(this, shared->pressedViewPath) != nullptr)
        return nullptr;
    // A click leaves the pointer counted out of the window while the view under it stays
    // hovered; a pointer that leaves straight from there leaves no view of this window hovered.
    const bool hoversHere = !shared->hoverChain.isEmpty() && ofView(viewAt(this, *shared->hoverChain[0])) == this;
    if (!isPointerInside && !hoversHere)
        return nullptr;
    isPointerInside = 0;
    if (CError* e = shared->updateTopHover(nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = shared->setHintView(nullptr, this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Maps a key with its modifiers to the one code the views handle; 0 means the combination does
// nothing, and routeKey drops it. Ctrl+Shift+Z and Ctrl+Y both give 0xE019, so a view needs one
// case for the two.
int32_t CWindowRenderer::translateKey(int32_t k, bool ctrl, bool shift) noexcept
{
    // The codes listed without an assignment keep their value under Ctrl. Any other key with Ctrl
    // becomes 0, so it cannot be typed as a plain character.
    if (ctrl) {
        switch (k) {
        case 'A': case 'a': k = 0xE014; break;
        case 'C': case 'c': k = 0xE016; break;
        case 'V': case 'v': k = 0xE017; break;
        case 'X': case 'x': k = 0xE015; break;
        case 'Y': case 'y': k = 0xE019; break;
        case 'Z': case 'z': k = shift ? 0xE019 : 0xE018; break;
        case 0xE002: k = 0xE016; break;
        case 0xE003: case 0xE004: case 0xE007: case 0xE008: case 0xE00B: case 0xE00C: break;
        default: k = 0; break;
        }
    }
    // Runs on the result of the Ctrl step. Shift with 0xE002 gives 0xE017, the code of Ctrl+V, but
    // with Ctrl held as well the code is 0xE016 by now and stays so.
    if (shift) {
        if (k == 0xE002)
            k = 0xE017;
        else if (k == 0xE018)
            k = 0xE019;
    }
    return k;
}

// The key goes to the focused view if that view is in this window; otherwise the window answers it
// through answerKey.
CError* CWindowRenderer::routeKey(CAttrMap* params, bool isPress)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    const bool ctrl = params != nullptr && params->getBool(CString("is-ctrl"));
    const bool shift = params != nullptr && params->getBool(CString("is-shift"));
    const bool alt = params != nullptr && params->getBool(CString("is-alt"));
    const int32_t k = translateKey(params != nullptr ? params->getInt(CString("keycode")) : 0, ctrl, shift);
    if (k == 0 || k == 0xE00F || k == 0xE010)
        return nullptr;
    CView* receiver = viewAt(this, shared->keyFocusViewPath);
    if (receiver == nullptr || ofView(receiver) != this) {
        // The window answers on the press alone. If it also answered the release, one Tab would
        // move the focus twice.
        if (isPress)
            return answerKey(k, shift);
        return nullptr;
    }
    // A disabled view that holds the focus swallows the key; it does not fall through to the
    // window's default button.
    if (isDisabledChain(receiver))
        return nullptr;
    CAttrMap out;
    // The modifiers are written even when the event lacked them, as 0, and "keycode" carries the
    // translated code.
    out.setInt(CString("is-alt"), alt ? 1 : 0);
    out.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
    out.setInt(CString("is-shift"), shift ? 1 : 0);
    out.setInt(CString("keycode"), k);
    if (CError* e = receiver->runEvent(CString(isPress ? "key-press" : "key-release"), &out))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The keys of a window without a focused view: Escape closes a popup, Tab moves the marked button,
// Enter and Space press it. A window that is closing answers none.
CError* CWindowRenderer::answerKey(int32_t k, bool shift)
{
    if (rootView == nullptr || isClosing)
        return nullptr;
    // Escape leaves a popup (a list, a question).
    if (k == kKeyEscape && isPopupWindow)
        return runEvent(CString("close-window"));
    // The name is looked up below the root view. Without such a button, Tab, Enter and Space do
    // nothing here.
    const CString& name = rootView->getAttrString("default-button");
    auto* defaultButton = name.isEmpty() ? nullptr : dynamic_cast<CView*>(rootView->findObject(CString::concatFromCStr(".", name)));
    if (defaultButton == nullptr)
        return nullptr;
    if (k == kKeyTab) {
        CArray<CView*> list;
        questionButtons(defaultButton, list);
        if (list.isEmpty())
            return nullptr;
        const int32_t n = list.getCount();
        int32_t from = questionFocus;
        // A negative index means no Tab yet. The walk then starts from the default button, as it
        // does when the list has become shorter than the index.
        if (from < 0 || from >= n)
            for (int32_t i = 0; i < n; ++i)
                from = list[i] == defaultButton ? i : from;
        // Adding n - 1 steps back without a negative remainder. With three buttons and the default
        // at 0, Tab gives (0 + 1) % 3 = 1 and Shift+Tab gives (0 + 2) % 3 = 2.
        questionFocus = ((from < 0 ? 0 : from) + (shift ? n - 1 : 1)) % n;
        // The state is set or taken on every button of the list, so at most the one at
        // questionFocus is marked.
        for (int32_t i = 0; i < n; ++i) {
            CView* button = list[i];
            CError* e = i == questionFocus ? button->setState(CString("key-focus"), true)
                                           : button->unsetState(CString("key-focus"), true);
            if (e != nullptr)
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        return nullptr;
    }
    // Enter answers as a click on the focused button would, before any Tab on the default one;
    // Space only on a button that shows its focus: while none does, it presses nothing the user sees.
    if (k == kKeyReturn || (k == ' ' && questionFocus >= 0)) {
        CView* target = keyFocusButton(defaultButton);
        if (target != nullptr && !isDisabledChain(target))
            return target->runEvent(CString("mouse-release"));
    }
    return nullptr;
}

// Collects the default button's siblings that share its tag, in child order, leaving out disabled
// ones but keeping the default. questionFocus indexes this list, so answerKey and keyFocusButton
// must both build it here.
void CWindowRenderer::questionButtons(CView* defaultButton, CArray<CView*>& out) const
{
    CView* row = defaultButton->parentCView;
    if (row == nullptr) {
        out.add(defaultButton);
        return;
    }
    for (CObject* child : row->children) {
        auto* view = dynamic_cast<CView*>(child);
        if (view != nullptr && view->tag == defaultButton->tag && (view == defaultButton || !isDisabledChain(view)))
            out.add(view);
    }
}

CView* CWindowRenderer::keyFocusButton(CView* defaultButton) const
{
    if (questionFocus < 0)
        return defaultButton;
    CArray<CView*> list;
    questionButtons(defaultButton, list);
    // The list may have shrunk since the last Tab, if a button was disabled; an index past its end
    // falls back to the default button.
    return questionFocus < list.getCount() ? list[questionFocus] : defaultButton;
}

CError* CWindowRenderer::onKeyPress(CAttrMap* params)
{
    return onKey(params, true);
}

CError* CWindowRenderer::onKeyRelease(CAttrMap* params)
{
    return onKey(params, false);
}

CError* CWindowRenderer::onKey(CAttrMap* params, bool isPress)
{
    // The modifier state is shared by the windows, so it is updated even when this one is blocked
    // and ignores the key.
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->hidInfo.updateModifiersFromParams(params);
    if (isBlocked(this))
        return nullptr;
    if (CError* e = routeKey(params, isPress))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    // A missing, empty or unknown path gives null, which takes the focus away from any view.
    CView* view = viewAt(this, params != nullptr ? params->getText(CString("key-focus-view")) : CString::emptyString);
    if (CError* e = shared->setKeyFocus(view, params != nullptr && params->getBool(CString("is-tab"))))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onFocusLost()
{
    // Read and cleared before the early return, so a click noted for this loss of focus is not
    // counted for a later one.
    const bool byClick = focusLostByClick != 0;
    focusLostByClick = 0;
    CWindowSharedData* shared = sharedData.resolve();
    // An editor that just opened its on-screen keyboard keeps the focus.
    if (shared == nullptr || shared->uiTime < focusKeepDeadline)
        return nullptr;
    // Only a field of this window loses the keys with it: a popup that gave them to an edit box
    // opened over it leaves the box's field alone.
    CView* focused = viewAt(this, shared->keyFocusViewPath);
    if (focused != nullptr && ofView(focused) == this) {
        if (CError* e = shared->setKeyFocus(nullptr, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // A click took the keys: into a popup opened over this one (an edit box, a question), or
    // out of the editor (into another window). The next tick tells which, after the click is
    // handled here. The keys taken without a click (a window manager's own choice) close nothing.
    if (isPopupWindow && !isClosing && byClick) {
        if (CError* e = setAttrInt(CString("popup-deactivated"), 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Sends "auto-click" to the text view under a resting pointer, once per timeout. onResetAutoClick
// pushes the next one back by a full timeout.
CError* CWindowRenderer::onAutoClickTimer()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || rootView == nullptr)
        return nullptr;
    const double t = rootView->getAttrDouble("auto-click-timeout");
    // A value below 1.0 means the timer is not armed yet, and the first tick only arms it. At UI
    // time 20 with a timeout of 0.5, the first click is due at 20.5.
    if (nextAutoClickTime < 1.0) {
        nextAutoClickTime = shared->uiTime + t;
        return nullptr;
    }
    if (shared->uiTime < nextAutoClickTime)
        return nullptr;
    // Armed again before the view is examined, so a tick over no text view waits a full timeout
    // too.
    nextAutoClickTime = shared->uiTime + t;
    CView* v = shared->findViewAtCursor(this, 0, 0);
    while (v != nullptr && v->isClickThrough)
        v = v->parentCView;
    if (v == nullptr || !v->isTextView() || isDisabledChain(v) || ofView(v) != this || isBlocked(this))
        return nullptr;
    CAttrMap out;
    setLocalPosition(out, v);
    if (CError* e = v->runEvent(CString("auto-click"), &out))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr && rootView != nullptr)
        nextAutoClickTime = shared->uiTime + rootView->getAttrDouble("auto-click-timeout");
    return nullptr;
}

CError* CWindowRenderer::onDropFiles(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    shared->hidInfo.updateFromParams(params, true);
    if (CError* e = updateActualPos(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The nearest view up the chain that accepts files gets them, and the search stops there even
    // if its handler fails.
    for (CView* v = shared->findViewAtCursor(this, 0, 0); v != nullptr; v = v->parentCView) {
        if (v->getAttrBool("is-drop-files-enabled")) {
            // What the view makes of the files is its own business.
            if (CError* e = v->runEvent(CString("drop-files"), params))
                releaseError(e);
            break;
        }
    }
    return nullptr;
}

CError* CWindowRenderer::onMoveMouseCursor(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    // A missing, unreadable or infinite value becomes 0, so the pointer is not sent to a place
    // that is no number.
    auto number = [params](const char* name) {
        CAttrValue* v = params != nullptr ? params->find(CString(name)) : nullptr;
        bool ok = false;
        const double d = v != nullptr ? v->asDouble(&ok) : 0.0;
        return ok && std::isfinite(d) ? d : 0.0;
    };
    const double x = number("x");
    const double y = number("y");
    // The stored position is moved along with the real pointer, so code that reads it before the
    // next event already finds the new place.
    shared->hidInfo.movePointer(x, y);
    if (shared->windowSystem != nullptr)
        shared->windowSystem->warpPointer(x, y);
    return nullptr;
}

// Lets a drag go on past the screen's edge by carrying the pointer to the opposite side, each axis
// on its own.
CError* CWindowRenderer::onWrapAroundMouseCursor()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    const double px = shared->hidInfo.x;
    const double py = shared->hidInfo.y;
    CScreenRect s;
    if (!getScreenRectAtPoint(px, py, s, false))
        return nullptr;
    // On a work area from 0 to 1920, x = 1900 lies beyond 1850 and becomes 1900 - 1780 = 120,
    // while x = 20 becomes 1800. Both land inside the 70 unit margins, so the next call does not
    // throw the pointer straight back.
    double x = px;
    double y = py;
    if (px > s.x + s.width - 70.0)
        x = px - (s.width - 140.0);
    else if (px < s.x + 70.0)
        x = px + (s.width - 140.0);
    if (py > s.y + s.height - 70.0)
        y = py - (s.height - 140.0);
    else if (py < s.y + 70.0)
        y = py + (s.height - 140.0);
    if (x == px && y == py)
        return nullptr;
    CAttrMap params;
    params.setDouble(CString("x"), x);
    params.setDouble(CString("y"), y);
    // Sent as an event of the window, with the "x" and "y" that onMoveMouseCursor reads.
    return runOwnEvent("move-mouse-cursor", &params);
}

// Turns a wheel call from the host into the window's own "mouse-wheel" event. It returns true in
// each case, and as it has no way to hand an error on, a failure is printed and dropped.
bool CWindowRenderer::onHostMouseWheel(bool isDown)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return true;
    // The host gives only a direction, so the pointer, button and modifier state are read from the
    // window system first and then copied into the event.
    if (shared->windowSystem != nullptr)
        shared->hidInfo.updateFromSystem(*shared->windowSystem, false, false);
    CAttrMap params;
    params.setInt(CString("delta"), isDown ? -1 : 1);
    params.setDouble(CString("x"), shared->hidInfo.x);
    params.setDouble(CString("y"), shared->hidInfo.y);
    params.setInt(CString("is-button-l"), shared->hidInfo.isButtonL);
    params.setInt(CString("is-button-r"), shared->hidInfo.isButtonR);
    params.setInt(CString("is-alt"), shared->hidInfo.isAlt);
    params.setInt(CString("is-ctrl"), shared->hidInfo.isCtrl);
    params.setInt(CString("is-shift"), shared->hidInfo.isShift);
    printAndDrop(runEvent(CString("mouse-wheel"), &params));
    return true;
}

} // namespace zel
