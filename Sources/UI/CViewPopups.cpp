// The view's side of popups and window commands: toggling popups, recording them, passing
// results back, commanding its window, the pointer and the error popup.

#include <cmath>
#include <string>

#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/TextHelpers.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewHost.h"
#include "UI/CViewWindow.h"
#include "UI/EventParams.h"

namespace zel {

namespace {

// A result forwarded more often than this is going round in a circle.
constexpr int32_t kMaxPopupResultHops = 32;

// Absent parameters, a missing or unreadable number, infinity and NaN all come out as 0, so window
// positions computed from it stay finite.
double numberOf(CAttrMap* params, const char* name)
{
    CAttrValue* v = params != nullptr ? params->find(CString(name)) : nullptr;
    bool ok = false;
    const double d = v != nullptr ? v->asDouble(&ok) : 0.0;
    return ok && std::isfinite(d) ? d : 0.0;
}

} // namespace

// Looked up by path on each call and not kept, so callers ask again after running events that may
// close windows. A missing root, an empty path or an object of another type gives null.
CViewWindow* CView::getViewWindow() const
{
    if (rootCView == nullptr)
        return nullptr;
    const CString& path = rootCView->getAttrString("window");
    return path.isEmpty() ? nullptr : dynamic_cast<CViewWindow*>(rootCView->findObject(path));
}

CView* CView::getTopRootView() const
{
    CViewWindow* window = getViewWindow();
    return window != nullptr ? window->getTopRootView() : nullptr;
}

CHIDInfo* CView::getHIDInfo() const
{
    return viewHost != nullptr ? &viewHost->getHIDInfo() : nullptr;
}

void CView::showCursor(bool isShow)
{
    if (viewHost != nullptr)
        viewHost->showCursor(isShow);
}

void CView::moveMouseCursor(const double* p)
{
    CViewWindow* window = getViewWindow();
    if (window == nullptr)
        return;
    // Run first, since actual-x and actual-y are read from the window object just below.
    printAndDrop(window->getWindowObject()->runEvent(CString("update-window-origin")));
    const double r = window->getInversePixelRatio();
    CAttrMap params;
    // From window pixels to the platform's units, then by the window's position: 300 with an
    // inverse ratio of 0.5 and actual-x 100 gives 250.
    params.setDouble(CString("x"), r * p[0] + window->getWindowObject()->getAttrDouble("actual-x"));
    params.setDouble(CString("y"), r * p[1] + window->getWindowObject()->getAttrDouble("actual-y"));
    printAndDrop(window->getWindowObject()->runEvent(CString("move-mouse-cursor"), &params));
}

// The offset counts from the view's top left corner, not from where the pointer is now. Without an
// area it counts from the window's origin.
void CView::moveMouseCursorBy(const double* p)
{
    const double* total = area != nullptr ? area->getTotalRect() : nullptr;
    const double moved[2] = {p[0] + (total != nullptr ? total[0] : 0.0), p[1] + (total != nullptr ? total[1] : 0.0)};
    moveMouseCursor(moved);
}

bool CView::getCursorPos(double* out, bool useClip, bool relative)
{
    // Without a shown window or a host the position is -1, -1 and the result false.
    CViewWindow* window = getViewWindow();
    if (window == nullptr || !window->isWindowShown() || viewHost == nullptr) {
        out[0] = -1.0;
        out[1] = -1.0;
        return false;
    }
    // Brings the window's position up to date before it is subtracted from the pointer's.
    printAndDrop(window->updateActualPos(false));
    const double ratio = window->getPixelRatio();
    // The reverse of moveMouseCursor: pointer 250, window at 100 and ratio 2 give 300.
    out[0] = ratio * (viewHost->getHIDInfo().x - window->getLastActualPos()[0]);
    out[1] = ratio * (viewHost->getHIDInfo().y - window->getLastActualPos()[1]);
    // In window coordinates the window itself answers whether the pointer is inside; the view's
    // rectangle plays no part.
    if (!relative)
        return window->isPointerInWindow();
    const double* r = area == nullptr ? nullptr : (useClip ? area->getClipRect() : area->getTotalRect());
    // out still holds window coordinates here, although relative ones were asked for.
    if (r == nullptr)
        return false;
    out[0] -= r[0];
    out[1] -= r[1];
    // The 0.01 margin on both sides absorbs rounding from the ratio, so the far edge itself counts
    // as inside: a width of 100 accepts 100.005. When the pointer is outside, out is filled all
    // the same.
    return out[0] > -0.01 && out[1] > -0.01 && out[0] < r[2] + 0.01 && out[1] < r[3] + 0.01;
}

// Gives 0, 0 for a missing or hidden window, so the result alone does not tell that case from a
// window at the origin.
void CView::getWindowActualPos(double* out) const
{
    out[0] = 0.0;
    out[1] = 0.0;
    CViewWindow* window = getViewWindow();
    if (window == nullptr || !window->isWindowShown())
        return;
    const double* pos = window->getActualPos();
    out[0] = pos[0];
    out[1] = pos[1];
}

CError* CView::runMouseWheel(CAttrMap* params)
{
    if (!isScrollable)
        return nullptr;
    // The wheel goes to the bar of the view's own vertical scroller. A view that cannot scroll or
    // has no bar ignores it without an error.
    auto* bar = dynamic_cast<CView*>(findObject(CString(".scroller-v.bar")));
    if (bar == nullptr)
        return nullptr;
    if (CError* e = bar->runEvent(CString("mouse-wheel"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CView::showError(CError* error, const CString& title, bool allowCopy)
{
    CString text;
    // False means there was no text to show, and no popup is opened.
    if (!takeErrorText(error, text, false))
        return false;
    showErrorPopup(text, title, allowCopy);
    return true;
}

void CView::showErrorPopup(const CString& text, const CString& title, bool allowCopy)
{
    CAttrMap params;
    // onPopupToggle hands this on to openWindow, so a failure to open the error popup does not
    // itself ask to be shown.
    params.setInt(CString("do-showerror"), 0);
    // An error popup already open is closed and replaced; a plain toggle would only close it and
    // lose the new message.
    params.setInt(CString("is-popup-toggle-always-create"), 1);
    params.setText(CString("popup-tag"), getAttrString("win-error-message-tag"));
    const CString trimmedTitle = title.trimmed();
    if (!trimmedTitle.isEmpty())
        params.setText(CString("title"), trimmedTitle);
    // The parameter hides the copy button, so the flag is turned round.
    params.setInt(CString("is-copy-to-clipboard-hidden"), allowCopy ? 0 : 1);
    params.setText(CString("title-message"), text.trimmed());
    params.setText(CString("owner-window"), rootCView != nullptr ? rootCView->getFullName() : CString::emptyString);
    printAndDrop(runEvent(CString("popup-toggle"), &params));
}

// ---------------------------------------------------------------------------------------------
// Events

CError* CView::onPopupToggle(CAttrMap* params)
{
    // Closes the popup that is open and opens a new one only if none was, or if always-create is
    // set. The path of the closed one is kept, as openWindow has to wait for it.
    const CString tag = params != nullptr ? params->getText(CString("popup-tag")) : CString::emptyString;
    const bool alwaysCreate = parsedFlagOf(params, "is-popup-toggle-always-create");
    CString closed;
    // A view without a window never opened a popup, and can open none.
    if (getViewWindow() == nullptr)
        return nullptr;

    // A local popup is closed whatever tag was asked for.
    if (localPopupWindow != nullptr) {
        CObject* local = findObject(*localPopupWindow);
        if (local == nullptr) {
            // The path leads nowhere any more, so the record is dropped and the request goes on as
            // if nothing had been open.
            delete localPopupWindow;
            localPopupWindow = nullptr;
            isLocalPopupOpen = 0;
        } else {
            // Taken before the close, after which the object may be gone.
            closed = local->getFullName();
            if (CError* e = local->runEvent(CString("close-window")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (!alwaysCreate) {
                delete localPopupWindow;
                localPopupWindow = nullptr;
                isLocalPopupOpen = 0;
                // Closed by its opener: not every such close reports back as "popup-closed".
                if (CError* e = runCommand(CString("popup-closed"), nullptr))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
                return nullptr;
            }
        }
    }
    CViewWindow* window = getViewWindow();
    // Reached when no local popup was closed. The map belongs to the top root view, so a popup
    // with this tag opened by another view under it is closed as well.
    if (closed.isEmpty() && window != nullptr) {
        CView* top = getTopRootView();
        auto* node = top != nullptr ? top->popupWindows.find(tag) : nullptr;
        // An entry whose window no longer exists gives null and counts as not open.
        auto* open = node != nullptr ? dynamic_cast<CViewWindow*>(findObject(node->value)) : nullptr;
        if (open != nullptr) {
            closed = open->getWindowObject()->getFullName();
            if (CError* e = open->getWindowObject()->runEvent(CString("close-window")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (!alwaysCreate)
                return nullptr;
        }
    }
    // Fetched again, because the close events above may have changed what the path finds. An empty
    // tag can close a popup but opens none.
    window = getViewWindow();
    if (tag.isEmpty() || window == nullptr || area == nullptr)
        return nullptr;

    const bool doShowError = parsedFlagOf(params, "do-showerror");
    CAttrMap q;
    // Edited as a copy, so the caller's parameters stay as they were.
    if (params != nullptr)
        q = *params;
    // These steer this method and are not meant for the popup; "is-manual-coords" is set again
    // below when it applies.
    for (const char* key : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"})
        q.remove(CString(key));
    q.setText(CString("opener"), getFullName());
    const CViewAreaScale* rec = rootCView != nullptr && rootCView->area != nullptr ? rootCView->area->getScaleRecord() : nullptr;
    const double s = rec != nullptr ? rec->scale : 1.0;
    const double inverseRatio = rec != nullptr ? rec->inversePixelRatio : 1.0;
    const double* t = area->getTotalRect();
    double x = 0.0;
    double y = 0.0;
    if (parsedFlagOf(params, "is-manual-coords")) {
        // With manual coordinates the shift is the whole position in the window, not a distance
        // from this view.
        x = numberOf(params, "shift-x") * s;
        y = numberOf(params, "shift-y") * s;
        q.setInt(CString("is-manual-coords"), 1);
    } else {
        // Otherwise the popup hangs from the view's bottom left corner. With top 20, height 30,
        // shift-y 4 and scale 2, y is 20 + 30 + 8 = 58.
        x = t[0] + numberOf(params, "shift-x") * s;
        y = t[1] + t[3] + numberOf(params, "shift-y") * s;
    }
    // From window pixels to the platform's units: y 58 with an inverse ratio of 0.5 and actual-y
    // 100 gives 129.
    q.setDouble(CString("window-x"), x * inverseRatio + window->getWindowObject()->getAttrDouble("actual-x"));
    q.setDouble(CString("window-y"), y * inverseRatio + window->getWindowObject()->getAttrDouble("actual-y"));
    // The width is passed unscaled: a view 120 wide at scale 2 with width-modif 10 gives (20 +
    // 120) / 2 = 70. A zero scale falls back to "compact", avoiding the division.
    if (parsedFlagOf(params, "is-same-width") && s != 0.0)
        q.setDouble(CString("popup-width"), (numberOf(params, "width-modif") * s + t[2]) / s);
    else
        q.setText(CString("popup-width"), CString("compact"));
    q.setText(CString("window-tag"), tag);
    if (viewHost == nullptr)
        return nullptr;
    // The number keeps the names of popups under one owner apart.
    const CString childName = CString::concatFromCStr("popup-", CString::fromInt(viewHost->takePopupNumber()));
    CView* owner = this;
    // This window is placed under the top root view, while "opener" still names this view.
    if (tag == "ui:spectrum-editor") {
        if (CView* top = getTopRootView())
            owner = top;
    }
    if (CError* e = viewHost->openWindow(owner->getFullName(), tag, childName, &q, closed, doShowError))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::onPopupCreated(CAttrMap* params)
{
    const CString window = params != nullptr ? params->getText(CString("window")) : CString::emptyString;
    // A local popup is recorded in the view itself and not in the top root's map, so it needs no
    // window lookup.
    if (parsedFlagOf(params, "is-local-popup")) {
        delete localPopupWindow;
        localPopupWindow = window.isEmpty() ? nullptr : new CString(window);
        isLocalPopupOpen = 1;
        if (CError* e = runCommand(CString("popup-created"), params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    if (getViewWindow() == nullptr)
        return nullptr;
    if (CView* top = getTopRootView()) {
        const CString tag = params != nullptr ? params->getText(CString("window-tag")) : CString::emptyString;
        // Overwrites an earlier entry, so each tag leads to its newest window; onPopupToggle looks
        // here for the one to close.
        top->popupWindows.findOrInsert(tag)->value = window;
    }
    if (CError* e = runCommand(CString("popup-created"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::onPopupResult(CAttrMap* params)
{
    // The view's own commands see the result first, then the target, and the window closes last.
    // An error on the way returns early and leaves the popup open.
    const CString source = params != nullptr ? params->getText(CString("source")) : CString::emptyString;
    // Counts the forwards so far, 0 for a fresh result. A count of 32 still passes; 33 ends the
    // chain.
    const int32_t hops = params != nullptr ? params->getInt(CString("popup-result-hops")) : 0;
    // Every forward rewrites "source", so a circle through other views would never meet the
    // first check: the hop count ends it.
    if ((!source.isEmpty() && source == getFullName()) || hops > kMaxPopupResultHops) {
        printLineWithName("Infinite loop caused by popup-result-target", getFullName());
        return nullptr;
    }
    if (CError* e = runCommand(CString("popup-result"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString& targetPath = getAttrString("popup-result-target");
    // A target path that finds nothing is passed over without an error.
    if (CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath)) {
        CAttrMap forwarded;
        if (params != nullptr)
            forwarded = *params;
        // Names this view as the sender, so a result that comes straight back is caught by the
        // source check.
        forwarded.setText(CString("source"), getFullName());
        forwarded.setInt(CString("popup-result-hops"), hops + 1);
        if (CError* e = target->runEvent(CString("popup-result"), &forwarded))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CViewWindow* window = getViewWindow()) {
        if (CError* e = window->getWindowObject()->runEvent(CString("popup-close")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CView::onPopupClosed()
{
    // Stored popup paths are left alone here; onPopupToggle copes with those that no longer lead
    // to an object.
    if (CError* e = runCommand(CString("popup-closed"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::onCloseWindow()
{
    // A view without a window has nothing to close, which counts as success.
    if (CViewWindow* window = getViewWindow()) {
        if (CError* e = window->getWindowObject()->runEvent(CString("close-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CView::onMinimizeWindow()
{
    // As with closing, a missing window is no error.
    if (CViewWindow* window = getViewWindow()) {
        if (CError* e = window->getWindowObject()->runEvent(CString("minimize-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Agrees to the closing at once by answering the closer with "confirm-close-window"; nothing is
// asked of the user here.
CError* CView::onPreCloseWindow(CAttrMap* params)
{
    const CString closerPath = params != nullptr ? params->getText(CString("window-closer")) : CString::emptyString;
    CObject* closer = nullptr;
    // closer is used below without a null test, so this relies on a missing object being reported
    // as an error.
    if (CError* e = findObjectChecked(closer, closerPath))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CAttrMap reply;
    // The id is handed back unchanged, 0 when absent, so the closer can match the answer to its
    // request.
    reply.setInt(CString("queue-id"), params != nullptr ? params->getInt(CString("queue-id")) : 0);
    reply.setText(CString("window"), getFullName());
    if (CError* e = closer->runEvent(CString("confirm-close-window"), &reply))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
