/*
 * Keeps the state that an editor's windows have in common: which are open, blocked, focused,
 * hinted and hovered, how fast their timers run, and the image records of a paint. Windows and
 * views are mostly remembered by full name and looked up at each use, so one that has gone is
 * simply not found. State is stored before events are sent, because handlers may call back in or
 * destroy views. For images, a paint takes records, queues them with addPrepareJob, has them
 * filled by runPrepareJobs and returns them with recycleImageDrawJobs.
 */
#include "UI/CWindowSharedData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

#include "Core/Application/CAppGlobals.h"
#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CPersistentThread.h"
#include "Core/CWorkerThread.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/TextHelpers.h"
#include "Other/CImageLayer.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CRecursiveMutex.h"
#include "Platform/CWindowSystem.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/UIClock.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

// The keyboard owner of the whole process: the editors of several instances share one keyboard.
CRecursiveMutex keyOwnerLock;
// Touched only while keyOwnerLock is held. The window is not owned by this pointer.
CWindowRenderer* keyOwner = nullptr;

// A view lies inside another when its full name continues the other's with "."; the empty
// path contains everything.
bool isInside(const CString& path, const CString& outer)
{
    if (outer.isEmpty())
        return true;
    // The character after the prefix must be a dot: "a.b.c" lies inside "a.b", but "a.bc" does
    // not. A path is not inside itself; isAtOrInside adds that case.
    if (path.length() <= outer.length() || path.charAt(outer.length()) != '.')
        return false;
    return path.mid(0, outer.length()) == outer;
}

bool isAtOrInside(const CString& path, const CString& outer)
{
    return path == outer || isInside(path, outer);
}

// The store's chunks are raw memory given back without destructors.
static_assert(std::is_trivially_destructible_v<CImageDrawJob>);

} // namespace

CWindowSharedData::~CWindowSharedData()
{
    // The free and used lists only point into these chunks, so giving back the chunks releases
    // each record once.
    for (CImageDrawJob* chunk : imageDrawJobChunks)
        ::operator delete(chunk);
}

void CWindowSharedData::keepPace()
{
    // Noted for the next onTimerPass, which takes it as a sign of work and resets it. If the
    // timers are slowed down, they return to full pace right here rather than at that pass.
    paceKept = 1;
    pacer.noteWork();
    if (idlePaced)
        setIdlePace(false);
}

void CWindowSharedData::onTimerPass(const CUpdateTimerGroup* group)
{
    const int32_t ms = group->getIntervalMs();
    // Groups that are this slow by themselves are never slowed further, so their passes say
    // nothing about idleness.
    if (ms >= kIdlePaceMs)
        return;
    // A held button may wait for its repeat or the drag's next move without anything to draw.
    if (paceKept || pressedButton != kNoButton) {
        // The note is used up by one pass: to stay at full pace, work has to be reported again.
        paceKept = 0;
        pacer.noteWork();
        return;
    }
    if (idlePaced)
        return;
    // The pacer counts quiet time in nanoseconds, so a pass of a 20 ms group adds 20000000. When
    // it reports that the quiet has lasted long enough, the groups are slowed.
    if (pacer.noteQuietPass(uint64_t(ms) * 1000000))
        setIdlePace(true);
}

void CWindowSharedData::setIdlePace(bool on)
{
    idlePaced = on ? 1 : 0;
    for (CObject* child : children) {
        // Only groups faster than the idle pace are touched. Their own interval is read again to
        // restore them, so setPace must leave getIntervalMs as it was.
        auto* group = dynamic_cast<CUpdateTimerGroup*>(child);
        if (group != nullptr && group->getIntervalMs() < kIdlePaceMs)
            printAndRelease(group->setPace(on ? kIdlePaceMs : group->getIntervalMs()));
    }
}

CError* CWindowSharedData::initChilds()
{
    // The base class comes first; the members below are added on top of what it sets up.
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The editor's builder hands the platform side over on the editor's root object, as the
    // host's parent window: the document makes this object, and its windows open before the
    // load returns.
    if (windowSystem == nullptr) {
        if (CAttrValue* value = root->attrs.find("WindowSystemPtr"))
            windowSystem = static_cast<CWindowSystem*>(value->getPtr());
    }
    // Both helpers are given a name here, and closeWindow and openWindow look them up by just
    // these names, so the two places must change together.
    windowCloser.init(this, CString(".window-closer"), CString::emptyString, nullptr, CString::emptyString);
    windowOpener.init(this, CString(".window-opener"), CString::emptyString, nullptr, CString::emptyString);
    updateUITime();
    return nullptr;
}

double CWindowSharedData::getTimeSinceStart() noexcept
{
    return uiSecondsSinceStart();
}

// ---------------------------------------------------------------------------------------------
// Windows

CWindowRenderer* CWindowSharedData::findWindow(const CString& path) const
{
    // The empty path is how the stored names say "none", so it is answered at once and not looked
    // up.
    if (path.isEmpty())
        return nullptr;
    // Null also when the object has gone or is of another type; callers have to test the result.
    return dynamic_cast<CWindowRenderer*>(findObject(path));
}

CView* CWindowSharedData::findView(const CString& path) const
{
    if (path.isEmpty())
        return nullptr;
    return dynamic_cast<CView*>(findObject(path));
}

CError* CWindowSharedData::addWindow(CWindowRenderer* window)
{
    // New windows go to the end, so the list stays in opening order. updateBlockedWindows relies
    // on this to find the newest modal window, and closeWindow to close the newest first.
    windows.add(window->getFullName());
    if (CError* e = updateBlockedWindows())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::onWindowClosed(CWindowRenderer* window)
{
    const CString& name = window->getFullName();
    // The name is taken out before the blocked states are worked out again; a closed modal window
    // would otherwise go on blocking the others.
    for (int32_t i = 0; i < windows.getCount(); ++i) {
        if (*windows[i] == name) {
            windows.removeAt(i);
            break;
        }
    }
    // The error is held back until the main window's path has been dealt with, so a failure here
    // cannot leave the path of a closed window behind.
    CError* error = updateBlockedWindows();
    // Closing the main window only forgets it: the editor lives in the host's process.
    if (!mainWindowPath.isEmpty() && mainWindowPath == name)
        mainWindowPath = CString::emptyString;
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowSharedData::setMainWindow(CWindowRenderer* window)
{
    mainWindowPath = window != nullptr ? window->getFullName() : CString::emptyString;
}

CWindowRenderer* CWindowSharedData::getMainWindow() const
{
    return findWindow(mainWindowPath);
}

void CWindowSharedData::setPopup(CObject* opener, CWindowRenderer* popup)
{
    // Both paths are replaced together; passing null for both clears the popup.
    popupOpenerPath = opener != nullptr ? opener->getFullName() : CString::emptyString;
    popupWindowPath = popup != nullptr ? popup->getFullName() : CString::emptyString;
}

CWindowRenderer* CWindowSharedData::getPopupWindow() const
{
    return findWindow(popupWindowPath);
}

CView* CWindowSharedData::getPopupRootView() const
{
    CWindowRenderer* popup = getPopupWindow();
    return popup != nullptr ? popup->rootView : nullptr;
}

CView* CWindowSharedData::findViewAtCursor(CObject* windowObject, uint8_t hintMode, uint8_t skipClickThrough)
{
    const double x = hidInfo.x;
    const double y = hidInfo.y;
    CWindowRenderer* target = nullptr;
    CScreenRect r;
    // An open popup under the cursor wins over the window that was asked about, even if that
    // window is blocked. Its left and top edges belong to it, its right and bottom edges do not.
    if (CWindowRenderer* popup = getPopupWindow()) {
        const CScreenRect pr = popup->getWindowRect();
        if (pr.x <= x && x < pr.x + pr.width && pr.y <= y && y < pr.y + pr.height) {
            target = popup;
            r = pr;
        }
    }
    if (target == nullptr) {
        auto* window = dynamic_cast<CWindowRenderer*>(windowObject);
        // A blocked window has no view at the cursor, whether the mark is on the window or on its
        // root view.
        if (window == nullptr || window->getAttrBool("is-blocked")
            || (window->rootView != nullptr && window->rootView->getAttrBool("is-blocked")))
            return nullptr;
        target = window;
        r = window->getWindowRect();
    }
    CView* root = target->rootView;
    if (root == nullptr || root->area == nullptr || target->sectorMap == nullptr)
        return nullptr;
    const CViewArea* area = root->area;
    const CViewAreaScale* rec = area->getScaleRecord();
    // Border widths are held in pixels while the cursor and the window rectangle are in screen
    // units, hence the inverse ratio. Without a scale record both factors are 1.
    const double s = rec != nullptr ? rec->inversePixelRatio : 1.0;
    const double p = rec != nullptr ? rec->pixelRatio : 1.0;
    if (!(x > r.x + area->value(CViewArea::InnerBorderLeft) * s && y > r.y + area->value(CViewArea::InnerBorderTop) * s
          && x < r.x + r.width - area->value(CViewArea::InnerBorderRight) * s
          && y < r.y + r.height - area->value(CViewArea::InnerBorderBottom) * s))
        return nullptr;
    // From screen units to pixels inside the window: a cursor at x 130 over a window at x 100 with
    // a pixel ratio of 2 looks at pixel 60.
    return target->sectorMap->findViewAt(hintMode != 0, skipClickThrough != 0, (x - r.x) * p, (y - r.y) * p);
}

CError* CWindowSharedData::openWindow(const CString& openerViewPath, const CString& windowTag,
                                      const CString& childName, CAttrMap* params, const CString& waitForPath,
                                      bool isShowError)
{
    CWindowOpener* opener = nullptr;
    if (CError* e = findObjectChecked(opener, CString(".window-opener")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    windowOpener.resolve();
    if (CError* e = opener->openWindow(openerViewPath, windowTag, childName, params, waitForPath, isShowError))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::closeWindow(CWindowRenderer* window)
{
    CWindowCloser* closer = nullptr;
    if (CError* e = findObjectChecked(closer, CString(".window-closer")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Nothing to close is not an error.
    if (window == nullptr || window->rootView == nullptr)
        return nullptr;
    const CString rootName = window->rootView->getFullName();
    const int32_t queue = closer->createQueue(window->getFullName());
    // Queues the window and all windows inside it, modal ones first and, within each pass, the
    // newest first. If root views "a", "a.b" (modal) and "a.c" were opened in that order, closing
    // "a" queues "a.b", "a.c", "a".
    for (int pass = 0; pass < 2; ++pass) {
        const bool wantModal = pass == 0;
        for (int32_t i = windows.getCount() - 1; i >= 0; --i) {
            CWindowRenderer* w = nullptr;
            if (CError* e = findObjectChecked(w, *windows[i]))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (w->rootView == nullptr)
                continue;
            const CString& name = w->rootView->getFullName();
            if (!isAtOrInside(name, rootName))
                continue;
            if (w->rootView->getAttrBool("is-modal-window") == wantModal)
                closer->addToQueue(queue, name);
        }
    }
    // Closing starts only after the queue is complete, so the list of windows is not walked while
    // it shrinks.
    if (CError* e = closer->performCloseQueue(queue))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::updateBlockedWindows()
{
    CArray<CWindowRenderer*> list;
    for (const CString* path : windows) {
        CWindowRenderer* w = nullptr;
        if (CError* e = findObjectChecked(w, *path))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        list.add(w);
    }
    CWindowRenderer* modal = nullptr;
    // No break: the last match stays, which is the modal window opened most recently.
    for (CWindowRenderer* w : list)
        if (w->rootView != nullptr && w->rootView->getAttrBool("is-modal-window"))
            modal = w;
    const CString modalRoot = modal != nullptr ? modal->rootView->getFullName() : CString::emptyString;
    for (CWindowRenderer* w : list) {
        if (w->rootView == nullptr)
            continue;
        // The modal window and those inside it stay usable. Without a modal window this is false
        // for each one, so the loop also lifts earlier blocks.
        const bool blocked = modal != nullptr && w != modal && !isInside(w->rootView->getFullName(), modalRoot);
        if (CError* e = w->rootView->setAttrInt(CString("is-blocked"), blocked ? 1 : 0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (modal == nullptr)
        return nullptr;
    // With a modal window open, the hint and the hover state are cleared, as they may belong to a
    // window that has just been blocked.
    if (CError* e = setHintView(nullptr, nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateTopHover(nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Focus, hint, hover

CError* CWindowSharedData::setKeyFocus(CView* view, bool isTab)
{
    // Works in two steps: first the paths and the keyboard owner are changed, then "blur" and
    // "focus" are sent, so that handlers already see the new focus.
    CView* old = findView(keyFocusViewPath);
    if (old == view)
        return nullptr;
    CWindowRenderer* oldWindow = old != nullptr ? CWindowRenderer::ofView(old) : nullptr;
    CWindowRenderer* newWindow = view != nullptr ? CWindowRenderer::ofView(view) : nullptr;

    bool blurOld = false;
    // The old view hears of the loss only if its window is still in the list. For a window that
    // has been closed there is neither an event nor a release.
    if (old != nullptr && !keyFocusWindowPath.isEmpty()) {
        bool listed = false;
        for (const CString* w : windows)
            listed = listed || *w == keyFocusWindowPath;
        if (listed) {
            blurOld = !isDisabledInChain(old);
            // The release comes before the new window acquires. Within one window the keys are
            // thus given up and taken again.
            if (oldWindow != nullptr)
                releaseKeyOwner(oldWindow);
        }
    }
    bool focusNew = false;
    // A view that cannot take the focus, or is disabled itself or through a parent, leaves no view
    // focused; its window is still remembered.
    if (view != nullptr && view->isFocusable && !isDisabledInChain(view)) {
        keyFocusViewPath = view->getFullName();
        if (newWindow != nullptr) {
            acquireKeyOwner(newWindow);
            keyFocusWindowPath = newWindow->getFullName();
        } else {
            keyFocusWindowPath = CString::emptyString;
        }
        focusNew = true;
    } else {
        keyFocusViewPath = CString::emptyString;
        keyFocusWindowPath = newWindow != nullptr ? newWindow->getFullName() : CString::emptyString;
    }
    // The old view loses the focus before the new one is told it has it. An error from "blur" is
    // returned at once and "focus" is not sent.
    if (blurOld) {
        if (CError* e = old->runEvent(CString("blur")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (focusNew) {
        CAttrMap params;
        params.setInt(CString("is-tab"), isTab ? 1 : 0);
        if (CError* e = view->runEvent(CString("focus"), &params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CWindowSharedData::setHintView(CView* view, CWindowRenderer* window)
{
    if (findView(hintViewPath) == view)
        return nullptr;
    hintViewPath = view != nullptr ? view->getFullName() : CString::emptyString;
    // The window is the one given, else the view's own, else the one that showed the last hint.
    // The last case lets setHintView(nullptr, nullptr) clear the line where the hint was.
    CWindowRenderer* w = window;
    if (w == nullptr && view != nullptr)
        w = CWindowRenderer::ofView(view);
    if (w == nullptr)
        w = findWindow(hintWindowPath);
    if (w == nullptr)
        return nullptr;
    hintWindowPath = w->getFullName();
    if (CError* e = updateHintText())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::updateHintText()
{
    CWindowRenderer* w = findWindow(hintWindowPath);
    if (w == nullptr || w->rootView == nullptr)
        return nullptr;
    CView* root = w->rootView;
    const CString& statusPath = root->getAttrString("window-status-path");
    // A window without a status line (a settings window, a popup list) shows no hints; only a
    // path that names nothing is a fault of the document.
    if (statusPath.isEmpty())
        return nullptr;
    // The path is taken relative to the window's root view, hence the leading dot.
    CObject* status = root->findObject(CString::concatFromCStr(".", statusPath));
    if (status == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
    CString text;
    // The nearest hint counts, starting at the view and going up its parents. If none has one, or
    // there is no view, the text stays empty and clears the line.
    for (CView* v = findView(hintViewPath); v != nullptr; v = v->parentCView) {
        const CString& hint = v->getAttrString("hint");
        if (!hint.isEmpty()) {
            text = hint;
            break;
        }
    }
    if (CError* e = status->setAttr(CString("title"), text, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::updateTopHover(CView* view)
{
    // Called from a handler while a hover update is running. Only the last such request is kept,
    // by name because the view may be gone by the time it is served.
    if (isHoverUpdating) {
        pendingHoverViewPath = view != nullptr ? view->getFullName() : CString::emptyString;
        isHoverUpdatePending = 1;
        return nullptr;
    }
    CError* error = runHoverUpdate(view);
    // Requests made by the handlers of a pass run after it, each as a pass of its own.
    for (int32_t guard = 0; error == nullptr && isHoverUpdatePending && guard < 64; ++guard) {
        isHoverUpdatePending = 0;
        error = runHoverUpdate(findView(pendingHoverViewPath));
    }
    // Whatever is still waiting after an error or at the limit is dropped and does not surface in
    // a later call.
    isHoverUpdatePending = 0;
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowSharedData::runHoverUpdate(CView* view)
{
    if (view == nullptr && hoverChain.isEmpty())
        return nullptr;
    // The chain runs from the topmost view at index 0 to the outermost parent. With the same top
    // nothing has changed, and no events are sent.
    if (!hoverChain.isEmpty() && view != nullptr && findView(*hoverChain[0]) == view)
        return nullptr;
    isHoverUpdating = 1;
    // Looked up now, because the loop below takes names out of the old chain.
    CView* oldTop = hoverChain.isEmpty() ? nullptr : findView(*hoverChain[0]);

    CPtrArray<CString> chain;
    CArray<CView*> entered;
    for (CView* v = view; v != nullptr; v = v->parentCView) {
        const CString& name = v->getFullName();
        chain.add(name);
        bool wasHovered = false;
        for (int32_t i = 0; i < hoverChain.getCount(); ++i) {
            // Names found in both chains are removed from the old one, so what stays there has
            // been left. Going from c, b, a to d, b, a enters d and leaves only c behind to exit.
            if (*hoverChain[i] == name) {
                hoverChain.removeAt(i);
                wasHovered = true;
                break;
            }
        }
        // A disabled view joins the chain without "mouse-enter".
        if (!wasHovered && !isDisabledInChain(v))
            entered.add(v);
    }
    CArray<CView*> exited;
    for (const CString* name : hoverChain) {
        CView* v = findView(*name);
        if (v == nullptr)
            continue;
        bool wasEntered = false;
        for (int32_t i = 0; i < entered.getCount(); ++i) {
            if (entered[i] == v) {
                entered.removeAt(i);
                wasEntered = true;
                break;
            }
        }
        if (!wasEntered)
            exited.add(v);
    }
    // The new chain is in place before the first event, so it is already valid for a handler that
    // reads it.
    hoverChain = std::move(chain);

    // Every event may destroy views: each is looked up again by name before it is sent.
    CPtrArray<CString> exitedNames, enteredNames, topExitNames;
    for (CView* v : exited)
        exitedNames.add(v->getFullName());
    for (CView* v : entered)
        enteredNames.add(v->getFullName());
    // Each view of the new chain except its topmost one is sent "mouse-top-exit", whether or not
    // it was on top before.
    for (int32_t i = 1; i < hoverChain.getCount(); ++i)
        topExitNames.add(*hoverChain[i]);
    const CString oldTopName = oldTop != nullptr ? oldTop->getFullName() : CString::emptyString;
    const CString newTopName = hoverChain.isEmpty() ? CString::emptyString : *hoverChain[0];

    CError* error = nullptr;
    // Sends nothing more after the first error and skips views that no longer exist. Since it
    // records the error instead of returning, the code always gets as far as resetting
    // isHoverUpdating.
    auto send = [&](const CString& name, const char* event) {
        if (error != nullptr)
            return;
        if (CView* v = findView(name))
            error = v->runEvent(CString(event));
    };
    for (const CString* n : exitedNames)
        send(*n, "mouse-exit");
    for (const CString* n : enteredNames)
        send(*n, "mouse-enter");
    for (const CString* n : topExitNames)
        send(*n, "mouse-top-exit");
    // The events for the topmost view come last and only when that view has changed: first the old
    // one, then the new one.
    if (!(oldTopName == newTopName)) {
        if (!oldTopName.isEmpty())
            send(oldTopName, "mouse-exit-top");
        if (!newTopName.isEmpty())
            send(newTopName, "mouse-enter-top");
    }
    // If this stayed set, updateTopHover would only store requests and never run another pass.
    isHoverUpdating = 0;
    return error;
}

// ---------------------------------------------------------------------------------------------
// Cursor, modal pump, keyboard owner

void CWindowSharedData::showCursor(bool isShow)
{
    if (isShow) {
        // Hiding is counted, and each show must pair with an earlier hide. After hide, hide, show
        // the count is 1 and the cursor stays hidden; the next show makes it visible.
        if (hidInfo.cursorHideCount <= 0) {
            printLineWithName("ERROR: Number of cursor hide/show calls mismatch", getFullName());
            return;
        }
        --hidInfo.cursorHideCount;
    } else {
        ++hidInfo.cursorHideCount;
    }
    // The platform is called only when the state really changes, not on each nested call. The flag
    // is kept even without a window system.
    if (hidInfo.cursorHideCount > 0 && !hidInfo.isCursorHidden) {
        if (windowSystem != nullptr)
            windowSystem->setCursorHidden(true);
        hidInfo.isCursorHidden = 1;
    } else if (hidInfo.cursorHideCount == 0 && hidInfo.isCursorHidden) {
        if (windowSystem != nullptr)
            windowSystem->setCursorHidden(false);
        hidInfo.isCursorHidden = 0;
    }
}

void CWindowSharedData::showCursorForced()
{
    if (hidInfo.cursorHideCount <= 0)
        return;
    printLineWithName("Cursor is hidden in showCursorForced()", getFullName());
    if (windowSystem != nullptr)
        windowSystem->setCursorHidden(false);
    // The count is dropped altogether, so a show that was still to come for an earlier hide will
    // be reported as a mismatch.
    hidInfo.cursorHideCount = 0;
    hidInfo.isCursorHidden = 0;
}

bool CWindowSharedData::runModalLoop(bool, int32_t count)
{
    // A nested call made from a message being handled does not pump again; it only says that the
    // loop goes on.
    if (isInModalDispatch)
        return true;
    // The host's loop owns the thread: what is already queued runs, nothing waits for more.
    if (count > 0) {
        if (CMainLoop* loop = CMainLoop::getMain()) {
            isInModalDispatch = 1;
            // Runs at most count steps and stops early once pump finds nothing to do. With a count
            // of 0 only the windows are checked.
            for (int32_t i = 0; i < count && loop->pump() > 0; ++i) {
            }
            isInModalDispatch = 0;
        }
    }
    // The answer is true as long as at least one listed window exists and is not closing.
    for (const CString* path : windows) {
        CWindowRenderer* w = findWindow(*path);
        if (w != nullptr && !w->isClosing)
            return true;
    }
    return false;
}

void CWindowSharedData::acquireKeyOwner(CWindowRenderer* window)
{
    // The lock is recursive, so the platform call below may lead back into these methods on the
    // same thread without a deadlock.
    keyOwnerLock.lock();
    // The owner asks again when the platform gave its keys to another window meanwhile (another
    // program's window opened later took them).
    CPlatformWindow* platform = window != nullptr ? window->getPlatformWindow() : nullptr;
    if (keyOwner != window || (platform != nullptr && !platform->hasKeyFocus())) {
        keyOwner = window;
        if (platform != nullptr)
            platform->setKeyFocus(true);
    }
    keyOwnerLock.unlock();
}

void CWindowSharedData::releaseKeyOwner(CWindowRenderer* window)
{
    keyOwnerLock.lock();
    // Only the present owner can give the keys up. If another window has taken them meanwhile, a
    // late release from the old one changes nothing.
    if (keyOwner == window && window != nullptr) {
        keyOwner = nullptr;
        if (window->getPlatformWindow() != nullptr)
            window->getPlatformWindow()->setKeyFocus(false);
    }
    keyOwnerLock.unlock();
}

CWindowRenderer* CWindowSharedData::getKeyOwner()
{
    keyOwnerLock.lock();
    // Copied under the lock, but the owner may change as soon as the lock is released.
    CWindowRenderer* owner = keyOwner;
    keyOwnerLock.unlock();
    return owner;
}

// ---------------------------------------------------------------------------------------------
// Image records

CImageDrawJob* CWindowSharedData::takeImageDrawJob()
{
    CImageDrawJob* job = nullptr;
    // Recycled records are used first; new memory is touched only when none is free.
    if (!freeImageDrawJobs.isEmpty()) {
        job = freeImageDrawJobs[freeImageDrawJobs.getCount() - 1];
        freeImageDrawJobs.setCount(freeImageDrawJobs.getCount() - 1);
    } else {
        // Raw memory: a record is made when it is first taken, so that a paint of a few hundred
        // images touches (and the system maps) only the pages of those.
        if (lastChunkUsed == imageDrawJobChunk) {
            // A full last chunk is the sign to allocate another, so lastChunkUsed has to start out
            // equal to imageDrawJobChunk for the very first one. Chunks never move, which keeps
            // the pointers handed out valid.
            imageDrawJobChunks.add(static_cast<CImageDrawJob*>(::operator new(sizeof(CImageDrawJob) * imageDrawJobChunk)));
            lastChunkUsed = 0;
        }
        job = new (&imageDrawJobChunks[imageDrawJobChunks.getCount() - 1][lastChunkUsed++]) CImageDrawJob;
    }
    *job = CImageDrawJob{};
    // The record counts as used until recycleImageDrawJobs, which onPaint calls at the end of the
    // paint; a pointer to it must not be kept longer.
    usedImageDrawJobs.add(job);
    return job;
}

void CWindowSharedData::addPrepareJob(CImageDrawJob* job, CImageLayer* layer, const CColor* color,
                                      bool ignoreColorOpacity, double opacity, double scale, bool isImmediate)
{
    if (job == nullptr)
        return;
    job->layer = layer;
    job->scale = scale;
    // Starts out empty and stays so if there is no layer or colour, or if the layer cannot be
    // prepared later.
    job->source = CLayerPaintSource{};
    if (layer == nullptr || color == nullptr)
        return;
    // A run-length layer draws as it is; a copy made before serves every later paint.
    CImageLayer* ready = isImmediate ? layer->getScaled(scale) : layer->findScaled(scale);
    // With isImmediate the scaled copy is made on the spot if need be; otherwise only an existing
    // one is looked for, and a missing one is left to runPrepareJobs.
    if (ready != nullptr) {
        CLinearBitmap::prepareLayerSource(job->source, *ready, *color, ignoreColorOpacity, opacity);
        return;
    }
    CPrepareScaleGroup* group = nullptr;
    // Groups are matched by the exact scale, as each worker prepares all layers of its group at
    // that one scale.
    for (CPrepareScaleGroup* g : prepareGroups)
        if (g->scale == scale) {
            group = g;
            break;
        }
    if (group == nullptr) {
        group = prepareGroups.addNew();
        group->scale = scale;
    }
    job->opacity = opacity;
    // Only the pointer is stored, so the colour must stay alive and unchanged until runPrepareJobs
    // has run.
    job->color = color;
    job->ignoreColorOpacity = ignoreColorOpacity ? 1 : 0;
    // Jobs are gathered under their layer: several views that show one image at one scale cost a
    // single scaled copy.
    group->pendingLayers.findOrInsert(layer)->value.add(job);

    // The cost estimate of the paint's preparation: pixels made, and pixels read and written by
    // the resampler times the bytes of a pixel.
    const CImageLayerData& source = layer->sourceFor(scale);
    const uint64_t n = uint64_t(std::max(source.width, 0)) * uint64_t(std::max(source.height, 0));
    if (scale == source.scale) {
        group->scaledPixels += n;
    } else {
        const CImageLayerGeometry g = layer->getScaledGeometry(scale);
        const uint64_t m = uint64_t(g.width) * uint64_t(g.height);
        // A 100 x 100 source with format 4 scaled to 50 x 50 adds 2500 to scaledPixels and
        // max(10000, 2500) * 4 = 40000 to sourceWork. The sums grow with each job, also for a
        // second one on the same layer.
        group->scaledPixels += m;
        group->sourceWork += std::max(n, m) * uint64_t(std::max(source.format, 1));
    }
}

namespace {

// A preparation worker: rasterises waiting layers of one group until none is left.
class CPrepareThread : public CWorkerThread {
public:
    CPrepareThread(CWindowSharedData* owner, CPrepareScaleGroup* g) : shared(owner), group(g) {}
    CError* run() override
    {
        while (shared->prepareNextLayer(group)) {
        }
        return nullptr;
    }

private:
    CWindowSharedData* shared;
    CPrepareScaleGroup* group;
};

} // namespace

void CWindowSharedData::runPrepareJobs(int32_t maxWorkers)
{
    // Must be finished before any sector is drawn, since the sources filled here are read while
    // drawing. Groups are worked off one after the other.
    lastPrepareJobs = 0;
    for (CPrepareScaleGroup* group : prepareGroups) {
        if (group->pendingLayers.isEmpty())
            continue;
        const double cost = 14.0 * double(group->sourceWork) + 35.0 * double(group->scaledPixels);
        // The estimate is used up here, so that the next paint starts counting from zero.
        group->sourceWork = 0;
        group->scaledPixels = 0;
        // The number of helpers is limited by the cost, by maxWorkers and by the waiting layers
        // less one, which this thread takes. A sourceWork of 100000 and 20000 scaledPixels cost
        // 2100000, times 1.25e-6 is 2.6, so 3 helpers if at least 4 layers wait.
        const double jobs = std::min({double(group->pendingLayers.getCount() - 1), std::round(cost * 1.25e-6),
                                      double(maxWorkers)});
        if (jobs < 1.0) {
            while (prepareNextLayer(group)) {
            }
            continue;
        }
        CWorkerThreadPool pool;
        for (int32_t i = 0; i < int32_t(jobs); ++i) {
            auto* job = new CPrepareThread(this, group);
            if (CError* e = pool.addJob(job)) {
                // Fewer helpers: this thread does the rest.
                delete job;
                printErrors(e);
                releaseError(e);
                break;
            }
            ++lastPrepareJobs;
        }
        for (int32_t i = 0; i < pool.getThreadCount(); ++i)
            pool.getThread(i)->startJob();
        // This thread works along, so the group is finished even if no helper could be added.
        while (prepareNextLayer(group)) {
        }
        // The helpers may still be busy with their last layers; the wait makes sure that all
        // sources are filled. Errors are printed and not passed on, and the paint continues.
        if (CError* e = pool.waitForAll(true)) {
            printErrors(e);
            releaseError(e);
        }
    }
}

bool CWindowSharedData::prepareNextLayer(CPrepareScaleGroup* group)
{
    // Takes one layer with all its jobs under the lock and does the slow scaling outside it. As a
    // layer is removed together with its jobs, no two threads write to the same record.
    prepareLock.lock();
    auto* node = group->pendingLayers.first();
    if (node == nullptr) {
        prepareLock.unlock();
        return false;
    }
    CImageLayer* layer = node->key;
    CArray<CImageDrawJob*> jobs(std::move(node->value));
    // Counted before the erase: two or more means that at least one layer remains for the next
    // call.
    const bool more = group->pendingLayers.getCount() >= 2;
    group->pendingLayers.erase(node);
    prepareLock.unlock();

    // Safe on several threads at once; the copy stays with the layer.
    CImageLayer* prepared = layer->getScaled(group->scale);
    // If no copy could be made, the jobs keep the empty source they got in addPrepareJob.
    if (prepared != nullptr)
        for (CImageDrawJob* job : jobs)
            CLinearBitmap::prepareLayerSource(job->source, *prepared, *job->color, job->ignoreColorOpacity != 0,
                                              job->opacity);
    return more;
}

void CWindowSharedData::recycleImageDrawJobs()
{
    for (CPrepareScaleGroup* group : prepareGroups) {
        // Layers still waiting, for instance after a failed paint, point to records that are about
        // to be reused, so they are dropped first. The groups themselves stay for the next paint.
        group->pendingLayers.clear();
        group->scaledPixels = 0;
        group->sourceWork = 0;
    }
    // All records become free at once; none is destroyed, and takeImageDrawJob resets each one
    // when it hands it out again.
    for (CImageDrawJob* job : usedImageDrawJobs)
        freeImageDrawJobs.add(job);
    usedImageDrawJobs.clear();
}

} // namespace zel
