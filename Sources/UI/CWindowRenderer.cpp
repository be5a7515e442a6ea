/*
 * Connects one root view with its platform window. init finds the root view, registers with the
 * shared window data and takes over the popup role where needed; initChilds finds the timers;
 * showWindow makes the platform window once the root view has a size and starts listening to the
 * timers. From then on platform events enter through onWindowEvent and run as named events on this
 * object. Popups share one record of the current popup, which is taken in init and given back in
 * uncoverPopup. detachFromParent undoes all this, and its order matters.
 */
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Audio/CParamInterfaceClient.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CObjectContext.h"
#include "Core/TextHelpers.h"
#include "Other/CParamInterfaceClientConnector.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CWindowEvent.h"
#include "UI/CGlobalSettings.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"

namespace zel {


CWindowRenderer::~CWindowRenderer()
{
    // The sink is cleared first so that the platform window cannot call back into this
    // half-destroyed object while it goes down.
    if (platformWindow != nullptr)
        platformWindow->setEventSink(nullptr);
    platformWindow.reset();
}

void CWindowRenderer::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    // The names listed here are the ones that runEvent and the attribute setters reach, including
    // the events onWindowEvent forwards by name. Both "x" and "y" lead to the same setter.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CWindowRenderer, "fps", setFps),
        ZEL_ATTR(CWindowRenderer, "is-retina-mode", setIsRetinaMode),
        ZEL_ATTR(CWindowRenderer, "x", setPosition),
        ZEL_ATTR(CWindowRenderer, "y", setPosition),
        ZEL_EVENT(CWindowRenderer, "activate-window", onActivateWindow),
        ZEL_EVENT(CWindowRenderer, "auto-click-timer", onAutoClickTimer),
        ZEL_EVENT_PARAMS(CWindowRenderer, "change-key-focus", onChangeKeyFocus),
        ZEL_EVENT(CWindowRenderer, "close-app", onCloseApp),
        ZEL_EVENT(CWindowRenderer, "close-window", onCloseWindow),
        ZEL_EVENT(CWindowRenderer, "constrain-window", onConstrainWindow),
        ZEL_EVENT(CWindowRenderer, "content-ready", onContentReady),
        ZEL_EVENT(CWindowRenderer, "deactivate-timer", onDeactivateTimer),
        ZEL_EVENT(CWindowRenderer, "deactivate-window", onDeactivateWindow),
        ZEL_EVENT_PARAMS(CWindowRenderer, "drop-files", onDropFiles),
        ZEL_EVENT(CWindowRenderer, "focus-lost", onFocusLost),
        ZEL_EVENT_PARAMS(CWindowRenderer, "key-press", onKeyPress),
        ZEL_EVENT_PARAMS(CWindowRenderer, "key-release", onKeyRelease),
        ZEL_EVENT(CWindowRenderer, "minimize-window", onMinimizeWindow),
        ZEL_EVENT_PARAMS(CWindowRenderer, "mouse-button", onMouseButton),
        ZEL_EVENT(CWindowRenderer, "mouse-exit", onMouseExit),
        ZEL_EVENT_PARAMS(CWindowRenderer, "mouse-move", onMouseMove),
        ZEL_EVENT_PARAMS(CWindowRenderer, "mouse-wheel", onMouseWheel),
        ZEL_EVENT_PARAMS(CWindowRenderer, "mouse-xbutton", onMouseXButton),
        ZEL_EVENT_PARAMS(CWindowRenderer, "move-mouse-cursor", onMoveMouseCursor),
        ZEL_EVENT_PARAMS(CWindowRenderer, "paint", onPaint),
        ZEL_EVENT(CWindowRenderer, "perform-close-window", onPerformCloseWindow),
        ZEL_EVENT_PARAMS(CWindowRenderer, "popup-changed", onPopupChanged),
        ZEL_EVENT(CWindowRenderer, "popup-close", onPopupClose),
        ZEL_EVENT(CWindowRenderer, "popup-position-timer", onPopupPositionTimer),
        ZEL_EVENT(CWindowRenderer, "render-timer", onRenderTimer),
        ZEL_EVENT(CWindowRenderer, "reset-auto-click", onResetAutoClick),
        ZEL_EVENT(CWindowRenderer, "update-actual-pos-timer", onUpdateActualPosTimer),
        ZEL_EVENT(CWindowRenderer, "update-pixel-size", onUpdatePixelSize),
        ZEL_EVENT_PARAMS(CWindowRenderer, "update-window-bounds", onUpdateWindowBounds),
        ZEL_EVENT(CWindowRenderer, "update-window-origin", onUpdateWindowOrigin),
        ZEL_EVENT_PARAMS(CWindowRenderer, "update-window-scale", onUpdateWindowScale),
        ZEL_EVENT(CWindowRenderer, "wrap-around-mouse-cursor", onWrapAroundMouseCursor),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CWindowRenderer::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    char line[96];
    std::snprintf(line, sizeof(line), "Open window on: %.4f s", CWindowSharedData::getTimeSinceStart());
    printLineWithName(line, getFullName());

    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    sharedData.init(this, CString("ui.window-shared-data"), CString::emptyString, nullptr, CString::emptyString);
    // Read before the early return below and before initAttrs, both of which depend on it.
    isMainWindow = getAttrBool("is-main-window") ? 1 : 0;

    // The window object must be a direct child of its root view; everything else here starts from
    // that view.
    rootView = dynamic_cast<CView*>(parent);
    if (rootView == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CWindow_init_NoRootView Unable to find root view.");
    // Nothing of a window works without the editor's shared state.
    CWindowSharedData* shared = nullptr;
    if (CError* e = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // This path is how ofView gets from any view back to its window, so it is set before other
    // objects are told of the window.
    if (CError* e = rootView->setAttr(CString("window"), getFullName(), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateScale(true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    sectorMap = rootView->sectorMap;
    if (sectorMap == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CWindow_init_NoSectorMap Unable to find sector map.");
    uniqueName = rootView->getAttrString("unique-name");
    if (CError* e = shared->addWindow(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    uint64_t thread = 0;
    CObjectEventBridge* bridge = nullptr;
    // Events of a window are handled on the thread that makes it, so a bridge that belongs to
    // another thread counts as none and init fails.
    if (getEventBridge(thread, bridge) == nullptr || bridge == nullptr || thread != CObjectContext::currentThread())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    eventBridge = bridge;

    // The root view's attributes give the starting position, which goes to the base and the
    // requested position alike before "x" and "y" are set from it.
    basePos[0] = double(rootView->getAttrInt("window-x"));
    basePos[1] = double(rootView->getAttrInt("window-y"));
    requestedPos[0] = basePos[0];
    requestedPos[1] = basePos[1];
    if (CError* e = setAttrDouble(CString("x"), basePos[0], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), basePos[1], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // Kept as numbers read once from the root view: later changes of these attributes do not reach
    // the window.
    isHelperWindow = rootView->getAttrBool("is-helper-window") ? 1 : 0;
    isPopupWindow = rootView->getAttrBool("is-popup-window") ? 1 : 0;
    if (isPopupWindow) {
        // The popup this one opens over (a list's sub-list, a preset manager's edit box) is the
        // popup again once this one closes.
        coveredPopupOpener = shared->popupOpenerPath;
        coveredPopupWindow = shared->popupWindowPath;
        const CString& openerPath = rootView->getAttrString("opener");
        shared->setPopup(openerPath.isEmpty() ? nullptr : findObject(openerPath), this);
    }
    // Whether the position is remembered is decided by the root view, separately for the plain and
    // the global store.
    isWindowPositionStored = rootView->getAttrBool("is-window-position-stored") ? 1 : 0;
    isWindowPositionStoredGlobally = rootView->getAttrBool("is-window-position-stored-globally") ? 1 : 0;
    // Only the main window goes on to load the audio side's values, so popups do not repeat that
    // work.
    if (!isMainWindow)
        return nullptr;

    // The editor starts from the audio side's current values.
    if (auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client")))) {
        if (CParamInterfaceClientConnector* connector = client->getConnector()) {
            // Polling comes first and processing second, so the editor is up to date when init
            // returns. Without a client or a connector the step is skipped and init still
            // succeeds.
            if (CError* e = connector->pollBaseData())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            if (CError* e = connector->onProcessBaseData())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

CError* CWindowRenderer::initAttrs()
{
    if (CError* e = CObject::initAttrs())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The flag was read in init. A missing shared data object is passed over here, because init
    // has already failed without it.
    if (isMainWindow) {
        if (CWindowSharedData* shared = sharedData.resolve())
            shared->setMainWindow(this);
    }
    return nullptr;
}

CError* CWindowRenderer::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The auto-click and deactivate timers are required only where they are used: with a positive
    // timeout, and in popups. Elsewhere their pointers stay null, and the code that walks the
    // timers skips them.
    if (rootView != nullptr && rootView->getAttrDouble("auto-click-timeout") > 0.0) {
        if (CError* e = findObjectChecked(autoClickTimer, CString(".auto-click-timer")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (isPopupWindow) {
        if (CError* e = findObjectChecked(deactivateTimer, CString(".deactivate-timer")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = findObjectChecked(renderTimer, CString(".render-timer")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(actualPosTimer, CString(".update-actual-pos-timer")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A rate set before this point was only stored by setFps, so it is handed to the timers now
    // that they are known.
    if (CError* e = applyFps())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Stores the frame rate within 1 to 240 and passes it on to the timers. 500 becomes 240 and 0
// becomes 1, while text that is no number, or NaN, which fails v == v, gives 40.
CError* CWindowRenderer::setFps(CAttrValue* value)
{
    bool ok = false;
    const double v = value->asDouble(&ok);
    // The setting is a file of the user's: 0 would file the render timer at 1,000,000 ms.
    fps = ok && v == v ? std::clamp(v, 1.0, 240.0) : 40.0;
    // The timers are not looked up before the children exist; initChilds applies the stored value
    // later.
    if (initState < kStateChilds)
        return nullptr;
    if (CError* e = applyFps())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Gives the frame rate to the timers that exist. The popup position timer has no field and is
// looked up each time; the timer that rereads the window's place is left out and keeps its own
// rate.
CError* CWindowRenderer::applyFps()
{
    CObject* popupTimer = findChild(CString("popup-position-timer"));
    for (CObject* timer : {static_cast<CObject*>(renderTimer), static_cast<CObject*>(autoClickTimer),
                           static_cast<CObject*>(deactivateTimer), popupTimer}) {
        if (timer == nullptr)
            continue;
        if (CError* e = timer->setAttrDouble(CString("fps"), fps, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Takes the window out of everything that knows it, from the outside in. The position is stored
// while the platform window still exists, the popup and window records are updated while the
// shared data can still be resolved, and the base class comes last because getTopWindow needs the
// parent links.
void CWindowRenderer::detachFromParent()
{
    {
        // A window that closes waits a moment at most for a lock another program holds.
        const CAppData::CClosingScope closing;
        storeWindowPosition();
    }
    if (rootView != nullptr) {
        // The top window's root view keeps the open popups by window tag. The entry must go, or
        // the tag would still lead to this closed window.
        const CString& windowTag = rootView->getAttrString("window-tag");
        if (!windowTag.isEmpty()) {
            CWindowRenderer* top = getTopWindow();
            if (top != nullptr && top->rootView != nullptr)
                top->rootView->popupWindows.removeKey(windowTag);
        }
    }
    if (CWindowSharedData* shared = sharedData.resolve()) {
        // A popup removed without closing (an edit box its owner hid).
        if (isPopupWindow && shared->getPopupWindow() == this)
            uncoverPopup(shared);
        // Detaching cannot return an error, so it is printed and the clean-up goes on.
        printAndDrop(shared->onWindowClosed(this));
    }
    destroyPlatformWindow(false);
    sharedData.reset();
    globalSettings.reset();
    CObject::detachFromParent();
}

// Goes from a view to its root view and from there by the "window" path to the window object. Null
// when the view has no root, when the path is empty or finds nothing, or when the object found is
// of another class.
CWindowRenderer* CWindowRenderer::ofView(const CView* view)
{
    if (view == nullptr || view->rootCView == nullptr)
        return nullptr;
    const CString& path = view->rootCView->getAttrString("window");
    return path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(view->rootCView->findObject(path));
}

CWindowRenderer* CView::getWindowRenderer() const
{
    return CWindowRenderer::ofView(this);
}

CView* CWindowRenderer::getTopRootView()
{
    CWindowRenderer* top = getTopWindow();
    return top != nullptr ? top->rootView : nullptr;
}

// A window belongs to another one when its root view hangs under a view of that window. A root
// view whose parent is no view has no owner, which is what ends the climb in getTopWindow.
CWindowRenderer* CWindowRenderer::getOwnerWindow() const
{
    if (rootView == nullptr)
        return nullptr;
    auto* ownerView = dynamic_cast<CView*>(rootView->parent);
    return ownerView != nullptr ? ofView(ownerView) : nullptr;
}

// Climbs from owner to owner. For a sub-list opened from a list in the main window it passes the
// list and returns the main window; for a window without an owner it returns the window itself.
CWindowRenderer* CWindowRenderer::getTopWindow()
{
    CWindowRenderer* w = this;
    // Bounded: a window tree is never deeper than its view tree.
    for (int32_t guard = 0; guard < 1024; ++guard) {
        CWindowRenderer* owner = w->getOwnerWindow();
        if (owner == nullptr || owner == w)
            break;
        w = owner;
    }
    return w;
}

// Without a view area or a scale record the ratio is 1.0, so callers can multiply by it at any
// time.
double CWindowRenderer::getPixelRatio() const noexcept
{
    const CViewAreaScale* rec = rootView != nullptr && rootView->area != nullptr ? rootView->area->getScaleRecord() : nullptr;
    return rec != nullptr ? rec->pixelRatio : 1.0;
}

double CWindowRenderer::getInversePixelRatio() const noexcept
{
    const CViewAreaScale* rec = rootView != nullptr && rootView->area != nullptr ? rootView->area->getScaleRecord() : nullptr;
    return rec != nullptr ? rec->inversePixelRatio : 1.0;
}

// The size comes from the clip rectangle, whose elements 2 and 3 are used as width and height. The
// 0.0 given without an area makes showWindow wait.
double CWindowRenderer::getRootWidth() const noexcept
{
    return rootView != nullptr && rootView->area != nullptr ? rootView->area->getClipRect()[2] : 0.0;
}

double CWindowRenderer::getRootHeight() const noexcept
{
    return rootView != nullptr && rootView->area != nullptr ? rootView->area->getClipRect()[3] : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Showing, popups, window events

CError* CWindowRenderer::showWindow()
{
    // A window that is not ready is no error: the call returns quietly and a later one can
    // succeed. Ready means that the children exist and the root view measures at least 1 by 1.
    if (initState < kStateChilds || rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    if (getRootWidth() < 1.0 || getRootHeight() < 1.0)
        return nullptr;
    if (CError* e = checkRootSize())
        return ZEL_PASS_ERROR(e);
    // A window already on the screen is only placed again; it gets no second platform window and
    // no second set of timer connections.
    if (isShown) {
        if (CError* e = updatePlacement())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    CWindowSharedData* shared = sharedData.resolve();
    if (isPopupWindow && shared != nullptr) {
        // The on-screen keyboard an edit field opens must leave the field its focus: the field's
        // window keeps it until its focus-keep deadline.
        auto* focusWindow = dynamic_cast<CWindowRenderer*>(
            shared->keyFocusWindowPath.isEmpty() ? nullptr : findObject(shared->keyFocusWindowPath));
        // With a deadline of 12.5 the focus stays at UI time 12.3 and is cleared at 12.5 or later.
        // If no window holds the focus it is cleared as well.
        const bool isKept = focusWindow != nullptr && shared->uiTime < focusWindow->focusKeepDeadline;
        if (!isKept) {
            if (CError* e = shared->setKeyFocus(nullptr, false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (CError* e = createWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A stored position can only be applied to a window that exists, and the sector map and frame
    // rectangle that follow are worked out after it.
    if (CError* e = restoreWindowPosition())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    sectorMap->resize(rootView, getRootWidth(), getRootHeight(), getPixelRatio());
    computeFrameRect(frameRect);
    if (CError* e = attachToParentView())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    listenToTimers(true);
    openTime = CWindowSharedData::getTimeSinceStart();
    // Set last, after every step that can fail, so a window that was only partly set up does not
    // count as shown.
    isShown = 1;
    return nullptr;
}

// Connects or disconnects the ticks of the four timers held in fields, each with its own event of
// this window. Using one table for both directions keeps the two lists from drifting apart.
void CWindowRenderer::listenToTimers(bool listen)
{
    const struct {
        CObject* timer;
        const char* handler;
    } timers[] = {
        {autoClickTimer, "auto-click-timer"},
        {deactivateTimer, "deactivate-timer"},
        {renderTimer, "render-timer"},
        {actualPosTimer, "update-actual-pos-timer"},
    };
    for (const auto& t : timers) {
        if (t.timer == nullptr)
            continue;
        if (listen)
            listenObject(t.timer->getFullName(), CString("tick"), CString(t.handler));
        else
            unlistenObject(t.timer->getFullName(), CString("tick"));
    }
}

// Shows the window, brings it to the front unless it is embedded in a host, and then keeps it
// within bounds.
CError* CWindowRenderer::onContentReady()
{
    if (CError* e = showWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (!isEmbedded && platformWindow != nullptr)
        platformWindow->orderFront();
    if (CError* e = constrainWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CWindowSharedData* shared = sharedData.resolve();
    CAttrMap params;
    // Replays the pointer position from the shared data as a mouse move, so the new window reacts
    // to a pointer that already rests over it. Without shared data the position is 0, 0.
    params.setDouble(CString("x"), shared != nullptr ? shared->hidInfo.x : 0.0);
    params.setDouble(CString("y"), shared != nullptr ? shared->hidInfo.y : 0.0);
    if (CError* e = onMouseMove(&params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Only the main window passes the mode on; the others just update their own scale, so the setting
// does not travel in circles. A value that cannot be read as a flag counts as off.
CError* CWindowRenderer::setIsRetinaMode(CAttrValue* value)
{
    bool ok = false;
    const bool on = value->asBool(&ok) && ok;
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr && shared->getMainWindow() == this) {
        CPtrArray<CString> names;
        // The names are copied and each window is looked up again, because setting the attribute
        // runs code that may change the list or remove a window.
        names.appendCopies(shared->windows);
        for (const CString* name : names) {
            CWindowRenderer* w = shared->findWindow(*name);
            if (w == nullptr || w == this)
                continue;
            if (CError* e = w->setAttrInt(CString("is-retina-mode"), on ? 1 : 0, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (CError* e = updateScale(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Only marks the popup as left; the closing is up to onDeactivateTimer. In between,
// onActivateWindow can take the mark back when the focus merely moved to a window inside the
// popup.
CError* CWindowRenderer::onDeactivateWindow()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->getPopupWindow() != this)
        return nullptr;
    if (CError* e = setAttrInt(CString("popup-deactivated"), 1, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onActivateWindow()
{
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
    CView* popupRoot = popup != nullptr ? popup->rootView : nullptr;
    if (popupRoot == nullptr || rootView == nullptr)
        return nullptr;
    const CString& mine = rootView->getFullName();
    const CString& theirs = popupRoot->getFullName();
    // Inside means the popup itself or a path below it. For a popup "a.b", the root view "a.b.c"
    // is inside, but "a.bc" is not, because the character after the shared part must be a dot.
    const bool inside = rootView == popupRoot
                        || (mine.length() > theirs.length() && mine.charAt(theirs.length()) == '.'
                            && mine.mid(0, theirs.length()) == theirs);
    if (!inside)
        return nullptr;
    if (CError* e = popup->setAttrInt(CString("popup-deactivated"), 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Acts on the mark set by onDeactivateWindow, one tick or less later.
CError* CWindowRenderer::onDeactivateTimer()
{
    if (!getAttrBool("popup-deactivated"))
        return nullptr;
    // The mark is used up before anything closes, so one loss of focus is acted on once even if
    // the popup stays open.
    if (CError* e = setAttrInt(CString("popup-deactivated"), 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The popup stays when a window inside it has the keys, for example a sub-list it has just
    // opened.
    if (isClosing || keysStayWithin())
        return nullptr;
    if (CError* e = closePopupChain())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Gives the popup role back to the popup this one was opened over, as remembered in init. If that
// one has gone, is closing or was never shown, no popup is recorded at all.
void CWindowRenderer::uncoverPopup(CWindowSharedData* shared)
{
    CWindowRenderer* covered = shared->findWindow(coveredPopupWindow);
    if (covered != nullptr && covered != this && !covered->isClosing && covered->isShown)
        shared->setPopup(coveredPopupOpener.isEmpty() ? nullptr : findObject(coveredPopupOpener), covered);
    else
        shared->setPopup(nullptr, nullptr);
}

// True when a window that is not closing has the platform's key focus and is this window or lies
// below it in the tree. The test on paths is the one onActivateWindow uses, with the roles
// swapped.
bool CWindowRenderer::keysStayWithin()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || rootView == nullptr)
        return false;
    const CString& mine = rootView->getFullName();
    for (const CString* name : shared->windows) {
        CWindowRenderer* w = name != nullptr ? shared->findWindow(*name) : nullptr;
        if (w == nullptr || w->isClosing || w->rootView == nullptr || w->platformWindow == nullptr ||
            !w->platformWindow->hasKeyFocus())
            continue;
        const CString& theirs = w->rootView->getFullName();
        if (w == this || (theirs.length() > mine.length() && theirs.charAt(mine.length()) == '.' &&
                          theirs.mid(0, mine.length()) == mine))
            return true;
    }
    return false;
}

// Looks at the direct owner only. An embedded owner does not count even if it is marked as a
// popup.
bool CWindowRenderer::ownerIsPopup() const
{
    const CWindowRenderer* owner = getOwnerWindow();
    return owner != nullptr && owner != this && owner->isPopupWindow != 0 && !owner->isEmbedded;
}

CError* CWindowRenderer::closePopupChain()
{
    // This popup and the popups it was opened from, from this one outwards: the user left
    // them all.
    CPtrArray<CString> chain;
    // Paths are collected first because closing one popup can destroy others. For a sub-list on a
    // list in the main window the chain is the sub-list, then the list; the main window ends it,
    // being no popup. The count of 64 bounds the walk.
    for (CWindowRenderer* w = this; w != nullptr && w->isPopupWindow != 0 && chain.getCount() < 64;) {
        chain.add(w->getFullName());
        CWindowRenderer* owner = w->getOwnerWindow();
        w = owner != w ? owner : nullptr;
    }
    for (const CString* name : chain) {
        // A window that went away or began to close with an earlier one is skipped.
        auto* w = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (w == nullptr || w->isClosing)
            continue;
        if (CError* e = w->runEvent(CString("close-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// The closing itself is done by the shared data, which must exist: here its absence is an error
// and not a quiet return.
CError* CWindowRenderer::onCloseWindow()
{
    CWindowSharedData* shared = nullptr;
    if (CError* e = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = shared->closeWindow(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Asks the main window's root view to close, whichever window got the event. An embedded editor
// ignores it, since its window lives inside the host's.
CError* CWindowRenderer::onCloseApp()
{
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* main = shared != nullptr ? shared->getMainWindow() : nullptr;
    if (main == nullptr || main->isEmbedded || main->rootView == nullptr)
        return nullptr;
    if (CError* e = main->rootView->runEvent(CString("close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onMinimizeWindow()
{
    // An embedded window has no frame of its own to minimize, so the event does nothing there.
    if (platformWindow != nullptr && !isEmbedded)
        platformWindow->minimize();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Platform events

void CWindowRenderer::onWindowEvent(CPlatformWindow&, const CWindowEvent& event)
{
    // Turns the platform event into an attribute map, so that handlers read platform input in the
    // same way as events run from elsewhere in the program.
    CAttrMap params;
    for (const CWindowEvent::Param& p : event.getParams()) {
        CString name;
        name.assignUtf8(p.name.c_str());
        switch (p.kind) {
        case CWindowEvent::Kind::integer:
            // Wider integers are limited and not cut off: 3,000,000,000 arrives as 2,147,483,647
            // and does not turn negative.
            params.setInt(name, int32_t(std::clamp<int64_t>(p.integer, INT32_MIN, INT32_MAX)));
            break;
        case CWindowEvent::Kind::number:
            params.setDouble(name, p.number);
            break;
        case CWindowEvent::Kind::text: {
            CString text;
            text.assignUtf8(p.text.c_str());
            params.setText(name, text);
            break;
        }
        }
    }
    CString name;
    name.assignUtf8(event.getName().c_str());
    // Recorded before the handler runs, so that onFocusLost can already tell a click from another
    // cause.
    if (name == "focus-lost")
        focusLostByClick = params.getBool(CString("is-button-down")) ? 1 : 0;
    // Input and the window's own changes come through the display's descriptor, between the
    // ticks: an idle editor answers them at its own rate from now on.
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->keepPace();
    // The handler may destroy this window: nothing of it is used afterwards.
    CError* e = event.getParams().empty() && !(name == "paint") ? runEvent(name) : runEvent(name, &params);
    // There is no caller to return an error to, so it is printed here. An event without parameters
    // runs in the plain form, except "paint", whose handler takes a map even when it is empty.
    printAndDrop(e);
}

} // namespace zel
