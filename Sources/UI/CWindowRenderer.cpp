#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObjectContext.h"
#include "Core/CPersistentThread.h"
#include "Core/CWorkerThread.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/Numeric.h"
#include "Core/TextHelpers.h"
#include "Other/CParamInterfaceClientConnector.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CSurfaceTarget.h"
#include "Platform/CWindowEvent.h"
#include "Platform/CWindowOptions.h"
#include "Platform/CWindowSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CSector.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewStateData.h"
#include "UI/CWindowHostFrame.h"
#include "UI/CWindowSharedData.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

CRect moved(const int32_t* rect, const CRect& origin) noexcept
{
    return CRect{int32_t(int64_t(rect[0]) - origin.x), int32_t(int64_t(rect[1]) - origin.y), rect[2], rect[3]};
}

// The rows of the colour states the view's drawing will ask for are made and resolved here, on
// the main thread, so that render threads only read the table.
void prepareColorTable(CView* view)
{
    CViewColorTable* table = view->colorTable;
    if (table == nullptr)
        return;
    if (view->isColorTableShared == 0) {
        const CViewStateData* data = view->getStateData();
        if (data != nullptr && data->isVisualMorphRunning)
            table->findOrAddState(data->nextVisual.colorState);
        table->stateIndex = table->findOrAddState(data != nullptr ? data->currentVisual.colorState
                                                                  : CString::emptyString);
    }
    CViewColorSlot::resolveColor(table);
}

// ---------------------------------------------------------------------------------------------
// Helpers

// Rounds half away from zero into the i32 range; NaN gives 0.
int32_t roundInt(double v) noexcept
{
    if (!(v == v))
        return 0;
    return toInt32(std::round(v));
}

bool sameRelative(double a, double b) noexcept
{
    return std::fabs(a - b) <= 2.2204460492503131e-16 * std::max(std::fabs(a), std::fabs(b));
}

CString positionText(double x, double y)
{
    CString text = CString::fromInt(roundInt(x));
    text.appendChar(' ');
    text.append(CString::fromInt(roundInt(y)));
    return text;
}

} // namespace

CWindowRenderer::~CWindowRenderer()
{
    if (platformWindow != nullptr)
        platformWindow->setEventSink(nullptr);
    platformWindow.reset();
}

void CWindowRenderer::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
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
    isMainWindow = getAttrBool("is-main-window") ? 1 : 0;

    rootView = dynamic_cast<CView*>(parent);
    if (rootView == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CWindow_init_NoRootView Unable to find root view.");
    // Nothing of a window works without the editor's shared state.
    CWindowSharedData* shared = nullptr;
    if (CError* e = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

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
    if (getEventBridge(thread, bridge) == nullptr || bridge == nullptr || thread != CObjectContext::currentThread())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    eventBridge = bridge;

    basePos[0] = double(rootView->getAttrInt("window-x"));
    basePos[1] = double(rootView->getAttrInt("window-y"));
    requestedPos[0] = basePos[0];
    requestedPos[1] = basePos[1];
    if (CError* e = setAttrDouble(CString("x"), basePos[0], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), basePos[1], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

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
    isWindowPositionStored = rootView->getAttrBool("is-window-position-stored") ? 1 : 0;
    isWindowPositionStoredGlobally = rootView->getAttrBool("is-window-position-stored-globally") ? 1 : 0;
    if (!isMainWindow)
        return nullptr;

    // The editor starts from the audio side's current values.
    if (auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client")))) {
        if (CParamInterfaceClientConnector* connector = client->getConnector()) {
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
    if (CError* e = applyFps())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::setFps(CAttrValue* value)
{
    bool ok = false;
    const double v = value->asDouble(&ok);
    // The setting is a file of the user's: 0 would file the render timer at 1,000,000 ms.
    fps = ok && v == v ? std::clamp(v, 1.0, 240.0) : 40.0;
    if (initState < kStateChilds)
        return nullptr;
    if (CError* e = applyFps())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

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

void CWindowRenderer::detachFromParent()
{
    storeWindowPosition();
    if (rootView != nullptr) {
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
        printAndDrop(shared->onWindowClosed(this));
    }
    destroyPlatformWindow(false);
    sharedData.reset();
    globalSettings.reset();
    CObject::detachFromParent();
}

CWindowRenderer* CWindowRenderer::ofView(const CView* view)
{
    if (view == nullptr || view->rootCView == nullptr)
        return nullptr;
    const CString& path = view->rootCView->getAttrString("window");
    return path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(view->rootCView->findObject(path));
}

CWindowRenderer* CWindowRenderer::getOwnerWindow() const
{
    if (rootView == nullptr)
        return nullptr;
    auto* ownerView = dynamic_cast<CView*>(rootView->parent);
    return ownerView != nullptr ? ofView(ownerView) : nullptr;
}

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
    if (initState < kStateChilds || rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    if (getRootWidth() < 1.0 || getRootHeight() < 1.0)
        return nullptr;
    if (CError* e = checkRootSize())
        return ZEL_PASS_ERROR(e);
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
        const bool isKept = focusWindow != nullptr && shared->uiTime < focusWindow->focusKeepDeadline;
        if (!isKept) {
            if (CError* e = shared->setKeyFocus(nullptr, false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (CError* e = createWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = restoreWindowPosition())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    sectorMap->resize(rootView, getRootWidth(), getRootHeight(), getPixelRatio());
    computeFrameRect(frameRect);
    if (CError* e = attachToParentView())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    listenToTimers(true);
    openTime = CWindowSharedData::getTimeSinceStart();
    isShown = 1;
    return nullptr;
}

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
    params.setDouble(CString("x"), shared != nullptr ? shared->hidInfo.x : 0.0);
    params.setDouble(CString("y"), shared != nullptr ? shared->hidInfo.y : 0.0);
    if (CError* e = onMouseMove(&params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::setIsRetinaMode(CAttrValue* value)
{
    bool ok = false;
    const bool on = value->asBool(&ok) && ok;
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr && shared->getMainWindow() == this) {
        CPtrArray<CString> names;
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
    const bool inside = rootView == popupRoot
                        || (mine.length() > theirs.length() && mine.charAt(theirs.length()) == '.'
                            && mine.mid(0, theirs.length()) == theirs);
    if (!inside)
        return nullptr;
    if (CError* e = popup->setAttrInt(CString("popup-deactivated"), 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer()
{
    if (!getAttrBool("popup-deactivated"))
        return nullptr;
    if (CError* e = setAttrInt(CString("popup-deactivated"), 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isClosing || keysStayWithin())
        return nullptr;
    if (CError* e = closePopupChain())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowRenderer::uncoverPopup(CWindowSharedData* shared)
{
    CWindowRenderer* covered = shared->findWindow(coveredPopupWindow);
    if (covered != nullptr && covered != this && !covered->isClosing && covered->isShown)
        shared->setPopup(coveredPopupOpener.isEmpty() ? nullptr : findObject(coveredPopupOpener), covered);
    else
        shared->setPopup(nullptr, nullptr);
}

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
    for (CWindowRenderer* w = this; w != nullptr && w->isPopupWindow != 0 && chain.getCount() < 64;) {
        chain.add(w->getFullName());
        CWindowRenderer* owner = w->getOwnerWindow();
        w = owner != w ? owner : nullptr;
    }
    for (const CString* name : chain) {
        auto* w = dynamic_cast<CWindowRenderer*>(findObject(*name));
        if (w == nullptr || w->isClosing)
            continue;
        if (CError* e = w->runEvent(CString("close-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow()
{
    CWindowSharedData* shared = nullptr;
    if (CError* e = findObjectChecked(shared, CString("ui.window-shared-data")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = shared->closeWindow(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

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
    if (platformWindow != nullptr && !isEmbedded)
        platformWindow->minimize();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scale and geometry

double CWindowRenderer::sanitizeScale(double scale) noexcept
{
    return std::isfinite(scale) && scale >= 0.5 && scale <= 4.0 ? scale : 1.0;
}

double CWindowRenderer::getVisualScale() const
{
    const double visual = root != nullptr ? root->getAttrDouble("VisualScale") : 0.0;
    if (std::fabs(visual) <= std::fabs(visual) * 2.2204460492503131e-16 || !(visual == visual))
        return sanitizeScale(CAudioWrapper::getUIScale());
    return sanitizeScale(visual);
}

CError* CWindowRenderer::updateScale(bool isInit)
{
    if (rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    CViewAreaScale* rec = rootView->area->getScaleRecord();
    const double visual = getVisualScale();
    double ratio = 1.0;
    if (!isInit && platformWindow != nullptr) {
        ratio = platformWindow->getBackingScale();
        if (!(ratio > 0.01) || !std::isfinite(ratio))
            ratio = 1.0;
    }
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* asked = shared != nullptr ? shared->getMainWindow() : nullptr;
    if (asked == nullptr && isMainWindow)
        asked = this;
    if (asked != nullptr && asked->getAttrBool("is-retina-mode"))
        ratio = 2.0;
    const double scale = visual * ratio;
    if (!isInit && rec != nullptr && rec->pixelRatio == ratio && rec->scale == scale)
        return nullptr;
    if (rec != nullptr)
        rec->set(ratio, scale);
    rootView->area->setScale(scale, ratio);
    if (isInit)
        return nullptr;
    if (CError* e = restoreWindowPosition())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = rootView->updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    rootView->invalidate();
    // A window inside the host's cannot grow it: the host is asked for the size to match. The
    // editor's builder hands the host over on the editor's root object ("WindowHostFramePtr").
    if (isEmbedded && shared != nullptr && shared->getMainWindow() == this && root != nullptr) {
        if (auto* host = static_cast<CWindowHostFrame*>(root->attrs.getPtr(CString("WindowHostFramePtr"))))
            host->onEmbeddedScaleChanged(visual);
    }
    return nullptr;
}

CError* CWindowRenderer::checkRootSize() const
{
    // The sector map gives every tile of the window a bitmap: a document sized beyond what a
    // window can show would take memory without bound before the window system refused it.
    const double w = getRootWidth();
    const double h = getRootHeight();
    const double most = double(CWindowFrame::maxSide);
    if (w <= most && h <= most)
        return nullptr;
    char width[32];
    char height[32];
    std::snprintf(width, sizeof width, "%.0f", w);
    std::snprintf(height, sizeof height, "%.0f", h);
    return ZEL_ADD_ERROR(nullptr, getFullName(),
                         "@zelstr_CWindowRenderer_checkRootSize_TooLarge Window size %1 x %2 exceeds the largest window side of %3 pixels.",
                         CString(width), CString(height), CString::fromInt(CWindowFrame::maxSide));
}

CError* CWindowRenderer::updatePlacement()
{
    if (initState < kStateChilds || rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    const double w = getRootWidth();
    const double h = getRootHeight();
    if (!(w >= 1.0) || !(h >= 1.0))
        return nullptr;
    if (CError* e = checkRootSize())
        return ZEL_PASS_ERROR(e);
    sectorMap->resize(rootView, w, h, getPixelRatio());
    // The position rules set "x" and "y" with their handler, which comes back here: the inner
    // call only applies the frame, or the rules would run without end.
    if (!isEmbedded && !isPlacing) {
        isPlacing = true;
        CError* error = placeByRules();
        isPlacing = false;
        if (error != nullptr)
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    if (!isShown)
        return nullptr;
    // The first paint sets the frame itself once it has rendered at the new size. Any other new
    // size (a scale change, the host's resize) takes the frame and the surface at once: the host
    // has sized its window already, and the next paint draws at the new size.
    if (isFirstPaintRunning) {
        int32_t frame[4];
        computeFrameRect(frame);
        if (frame[2] != frameRect[2] || frame[3] != frameRect[3]) {
            isPixelSizeChanged = 1;
            return nullptr;
        }
    }
    updateWindowFrame();
    return nullptr;
}

CError* CWindowRenderer::placeByRules()
{
    const double w = getRootWidth();
    const double h = getRootHeight();
    const double inverse = getInversePixelRatio();
    CWindowRenderer* owner = getOwnerWindow();
    if (owner != nullptr && rootView->getAttrBool("is-window-centered-at-parent")) {
        printAndDrop(owner->updateActualPos(true));
        requestedPos[0] = owner->actualPos[0] + (owner->getRootWidth() * owner->getInversePixelRatio() - w * inverse) * 0.5;
        requestedPos[1] = owner->actualPos[1] + (owner->getRootHeight() * owner->getInversePixelRatio() - h * inverse) * 0.5;
        if (CError* e = setPositionAttrs(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (!rootView->getAttrBool("is-window-alignment-auto")) {
        if (CError* e = placePopupAboveOpener())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else {
        if (CError* e = createWindow())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CWindowRenderer::setPositionAttrs(bool runY)
{
    if (CError* e = setAttrDouble(CString("x"), requestedPos[0], false))
        return ZEL_PASS_ERROR(e);
    if (CError* e = setAttrDouble(CString("y"), requestedPos[1], runY))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CWindowRenderer::setPosition(CAttrValue*)
{
    requestedPos[0] = double(getAttrInt("x"));
    requestedPos[1] = double(getAttrInt("y"));
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::updateActualPos(bool isQuiet)
{
    if (platformWindow != nullptr) {
        const CScreenRect r = platformWindow->getScreenRect();
        actualPos[0] = r.x;
        actualPos[1] = r.y;
        if (!isQuiet) {
            requestedPos[0] = actualPos[0];
            requestedPos[1] = actualPos[1];
        }
    }
    if (isQuiet)
        return nullptr;
    if (CError* e = setAttrDouble(CString("actual-x"), actualPos[0], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("actual-y"), actualPos[1], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setPositionAttrs(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CScreenRect CWindowRenderer::getWindowRect()
{
    printAndDrop(updateActualPos(true));
    const double inverse = getInversePixelRatio();
    return CScreenRect{actualPos[0], actualPos[1], getRootWidth() * inverse, getRootHeight() * inverse};
}

const double* CWindowRenderer::getActualPos()
{
    printAndDrop(updateActualPos(true));
    return actualPos;
}

bool CWindowRenderer::getScreenAndWindowRects(CScreenRect& screen, CScreenRect& window)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (platformWindow == nullptr || shared == nullptr || shared->windowSystem == nullptr)
        return false;
    window = platformWindow->getScreenRect();
    // The screen that holds most of the window, as the platform would say.
    screen = CScreenRect{};
    double best = 0.0;
    for (const CWindowSystem::Screen& s : shared->windowSystem->getScreens()) {
        const double w = std::min(window.x + window.width, s.frame.x + s.frame.width) - std::max(window.x, s.frame.x);
        const double h = std::min(window.y + window.height, s.frame.y + s.frame.height) - std::max(window.y, s.frame.y);
        if (w > 0.0 && h > 0.0 && w * h > best) {
            best = w * h;
            screen = s.workArea;
        }
    }
    return true;
}

CError* CWindowRenderer::constrainWindow()
{
    if (isEmbedded)
        return nullptr;
    CScreenRect s;
    CScreenRect w;
    if (!getScreenAndWindowRects(s, w))
        return nullptr;
    if (w.width > 0.8 * s.width || w.height > 0.8 * s.height || w.width < 1.0 || w.height < 1.0)
        return nullptr;
    if (w.y >= s.y) {
        const bool right = w.x + w.width - (s.x + s.width) > 2.0 / 3.0 * w.width;
        const bool below = w.y + w.height - (s.y + s.height) > 2.0 / 3.0 * w.height;
        const bool left = w.x - s.x < -2.0 / 3.0 * w.width;
        if (!right && !below && !left)
            return nullptr;
    }
    const double x = std::max(std::min(s.x + s.width - w.width, w.x), s.x);
    const double y = std::max(std::min(s.y + s.height - w.height, w.y), s.y);
    if (sameRelative(x, w.x) && sameRelative(y, w.y))
        return nullptr;
    if (CError* e = setAttrDouble(CString("x"), x, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), y, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CWindowRenderer::getScreenRectAtPoint(double x, double y, CScreenRect& out, bool isFullMonitor)
{
    if (isFullMonitor)
        printLineWithName("!!! IsFullMonitorRect is not implemented on Mac.", getFullName());
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return false;
    CWindowSystem::Screen screen;
    if (!shared->windowSystem->getScreenAt(x, y, screen))
        return false;
    out = screen.workArea;
    return true;
}

void CWindowRenderer::storeWindowPosition()
{
    if (!isWindowPositionStored || !isMouseSeen || rootView == nullptr)
        return;
    CString key("winpos-");
    CWindowRenderer* owner = getOwnerWindow();
    if (owner != nullptr && owner->rootView != nullptr) {
        key.append(owner->rootView->getAttrString("window-position-id"));
        key.appendChar('-');
    }
    key.append(rootView->getAttrString("window-position-id"));
    printAndDrop(updateActualPos(true));
    double x = actualPos[0];
    double y = actualPos[1];
    if (owner != nullptr) {
        printAndDrop(owner->updateActualPos(true));
        const CViewAreaScale* rec =
            owner->rootView != nullptr && owner->rootView->area != nullptr ? owner->rootView->area->getScaleRecord() : nullptr;
        const double f = rec != nullptr ? rec->pixelRatio * rec->inverseScale : 1.0;
        x = (x - owner->actualPos[0]) * f;
        y = (y - owner->actualPos[1]) * f;
    }
    CAppData* store = isWindowPositionStoredGlobally ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
    if (store != nullptr)
        printAndDrop(saveAppDataString(store, key, positionText(x, y), 0));
}

CError* CWindowRenderer::onUpdateWindowScale(CAttrMap* params)
{
    CAttrValue* mode = params != nullptr ? params->find(CString("mode")) : nullptr;
    const int32_t m = mode != nullptr ? mode->asInt() : 0;
    if (m == 1) {
        storeWindowPosition();
        return nullptr;
    }
    if (m == 2) {
        if (CError* e = updateScale(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
}

CError* CWindowRenderer::onConstrainWindow()
{
    if (CError* e = constrainWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateActualPosTimer()
{
    if (CError* e = updateActualPos(true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin()
{
    if (CError* e = updateActualPos(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize()
{
    isLayerSetupPending = 1;
    if (CError* e = updateScale(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap* params)
{
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (params != nullptr && params->getBool(CString("is-winsize"))) {
        if (CError* e = constrainWindow())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation and placement on the screen

CError* CWindowRenderer::createWindow()
{
    if (getRootWidth() < 1.0 || getRootHeight() < 1.0)
        return nullptr;
    const CString& alignment = rootView->getAttrString("window-alignment");
    static const char* const accepted[] = {"bottom", "bottom-center", "bottom-local-center", "center",
                                           "center-overlay", "left", "right", "cursor"};
    bool valid = false;
    for (const char* a : accepted)
        valid = valid || alignment == a;
    if (!valid)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", alignment);
    requestedPos[0] = basePos[0];
    requestedPos[1] = basePos[1];
    CWindowSharedData* shared = sharedData.resolve();
    if (alignment == "cursor") {
        // The "x" handler reads both attributes back into requestedPos.
        const double x = (shared != nullptr ? shared->hidInfo.x : 0.0) + 5.0;
        const double y = (shared != nullptr ? shared->hidInfo.y : 0.0) + 3.0;
        requestedPos[0] = x;
        requestedPos[1] = y;
        if (CError* e = setAttrDouble(CString("x"), x, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = setAttrDouble(CString("y"), y, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    const CString& openerPath = rootView->getAttrString("opener");
    auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
    CWindowRenderer* openerWindow = opener != nullptr ? ofView(opener) : nullptr;
    if (!(alignment == "bottom") && opener != nullptr && opener->area != nullptr && opener->rootCView != nullptr
        && opener->rootCView->area != nullptr) {
        const double* o = opener->area->getTotalRect();
        const double* orr = opener->rootCView->area->getTotalRect();
        const double* s = rootView->area->getTotalRect();
        double dx = 0.0, ox = 0.0, dy = 0.0, oy = 0.0;
        if (alignment == "bottom-center" || alignment == "center") {
            dx = orr[2] * 0.5 - o[0];
            ox = -0.5 * s[2];
        }
        if (alignment == "bottom-local-center") {
            dx = o[2] * 0.5;
            ox = -0.5 * s[2];
        }
        if (alignment == "center") {
            dy = orr[3] * 0.5 - (o[1] + o[3]);
            oy = -0.5 * s[3];
        }
        if (alignment == "center-overlay") {
            // Over a part of the opener (an edit box over one row of a list) when the window
            // was given that part's size; the window's position is then the part's corner.
            const double partWidth = rootView->getAttrDouble("overlay-width");
            const double partHeight = rootView->getAttrDouble("overlay-height");
            const bool part = partWidth > 0.0 && partHeight > 0.0;
            dx = (part ? partWidth : o[2]) * 0.5;
            dy = (part ? partHeight : o[3]) * 0.5;
            ox = -0.5 * s[2];
            oy = -0.5 * s[3];
        }
        if (alignment == "left") {
            dx = -o[0];
            ox = -s[2];
        }
        if (alignment == "right")
            dx = orr[2] - o[0];
        if (alignment == "left" || alignment == "right")
            dy = -(o[3] + o[1]);
        const CViewAreaScale* mine = rootView->area->getScaleRecord();
        const CViewAreaScale* theirs = opener->rootCView->area->getScaleRecord();
        const double f = mine != nullptr && theirs != nullptr && theirs->scale != 0.0 ? mine->scale / theirs->scale : 1.0;
        const double X = dx * f + ox;
        const double Y = dy * f + oy;
        if (X != 0.0) {
            requestedPos[0] = X * getInversePixelRatio() + basePos[0];
            if (CError* e = setAttrDouble(CString("x"), requestedPos[0], true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (Y != 0.0) {
            requestedPos[1] = Y * getInversePixelRatio() + basePos[1];
            if (CError* e = setAttrDouble(CString("y"), requestedPos[1], true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    (void)openerWindow;
    if (CError* e = placePopupAboveOpener())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isMainWindow && !isEmbedded && !isEmbeddedMain()) {
        CScreenRect v = getMainScreenVisibleRect();
        const double w = getRootWidth() * getInversePixelRatio();
        const double h = getRootHeight() * getInversePixelRatio();
        requestedPos[0] = (v.width - w) * 0.5 + v.x;
        requestedPos[1] = (v.height - h) * 0.5 + v.y;
        if (CError* e = setPositionAttrs(true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

bool CWindowRenderer::isEmbeddedMain() const
{
    return isMainWindow && root != nullptr && root->attrs.getPtr(CString("ParentWindow")) != nullptr;
}

CScreenRect CWindowRenderer::getMainScreenVisibleRect()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return CScreenRect{};
    const std::vector<CWindowSystem::Screen> screens = shared->windowSystem->getScreens();
    return screens.empty() ? CScreenRect{} : screens.front().workArea;
}

CError* CWindowRenderer::placePopupAboveOpener()
{
    if (!isPopupWindow || rootView == nullptr)
        return nullptr;
    const CString& alignment = rootView->getAttrString("window-alignment");
    if (!(alignment == "bottom") && !(alignment == "bottom-local-center"))
        return nullptr;
    const double w = getRootWidth() * getInversePixelRatio();
    const double h = getRootHeight() * getInversePixelRatio();
    if (w < 1.0 || h < 1.0)
        return nullptr;
    const CString& openerPath = rootView->getAttrString("opener");
    auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
    CWindowRenderer* openerWindow = opener != nullptr ? ofView(opener) : nullptr;
    if (openerWindow == nullptr)
        return nullptr;
    CScreenRect v;
    CScreenRect c;
    if (!openerWindow->getScreenAndWindowRects(v, c))
        return nullptr;
    const double limit = v.y + v.height - 50.0;
    double newTop = 0.0;
    if (rootView->getAttrBool("is-manual-coords")) {
        if (!(basePos[1] + h > limit))
            return nullptr;
        newTop = basePos[1] - h;
    } else {
        if (opener->area == nullptr || opener->rootCView == nullptr || opener->rootCView->area == nullptr)
            return nullptr;
        const double* o = opener->area->getTotalRect();
        const double* orr = opener->rootCView->area->getTotalRect();
        const CViewAreaScale* mine = rootView->area->getScaleRecord();
        const CViewAreaScale* theirs = opener->rootCView->area->getScaleRecord();
        const double k = getInversePixelRatio()
                         * (mine != nullptr && theirs != nullptr && theirs->scale != 0.0 ? mine->scale / theirs->scale : 1.0);
        const double t = o[1] * k;
        const bool flips = requestedPos[1] + h > limit || o[3] * k * 0.5 + t > orr[3] * k * 0.5;
        if (!flips)
            return nullptr;
        newTop = c.y + t - h;
    }
    if (newTop < v.y + 50.0 || newTop == requestedPos[1])
        return nullptr;
    requestedPos[1] = newTop;
    if (CError* e = setAttrDouble(CString("y"), newTop, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::restoreWindowPosition()
{
    if (!isWindowPositionStored || rootView == nullptr || !rootView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* owner = getOwnerWindow();
    CString key("winpos-");
    if (owner != nullptr) {
        const CString& ownerId = owner->rootView != nullptr ? owner->rootView->getAttrString("window-position-id")
                                                            : CString::emptyString;
        if (ownerId.isEmpty()) {
            printLineWithName("Parent window position ID is empty.", getFullName());
            return nullptr;
        }
        key.append(ownerId);
        key.appendChar('-');
    }
    const CString& ownId = rootView->getAttrString("window-position-id");
    if (ownId.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    key.append(ownId);
    CAppData* store = isWindowPositionStoredGlobally ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return nullptr;
    const CString text = loadAppDataString(store, key, CString::emptyString);
    if (text.isEmpty())
        return nullptr;
    CScreenRect screen;
    if (owner != nullptr) {
        printAndDrop(owner->updateActualPos(true));
        if (!getScreenRectAtPoint(owner->actualPos[0], owner->actualPos[1], screen, false))
            return nullptr;
    }
    CPtrArray<CString> parts;
    text.split(parts, ' ', true, true);
    if (parts.getCount() != 2)
        return nullptr;
    bool okX = false;
    bool okY = false;
    double x = double(parts[0]->parseInt(0, &okX));
    double y = double(parts[1]->parseInt(0, &okY));
    if (!okX || !okY)
        return nullptr;
    if (owner != nullptr) {
        const CViewAreaScale* rec =
            owner->rootView != nullptr && owner->rootView->area != nullptr ? owner->rootView->area->getScaleRecord() : nullptr;
        const double f = rec != nullptr ? rec->inversePixelRatio * rec->scale : 1.0;
        x = x * f + owner->actualPos[0];
        y = y * f + owner->actualPos[1];
    } else if (!getScreenRectAtPoint(x, y, screen, false)) {
        return nullptr;
    }
    const double w = getRootWidth() * getInversePixelRatio();
    const double h = getRootHeight() * getInversePixelRatio();
    x = std::max(screen.x, std::min(x, screen.x + screen.width - w));
    y = std::max(screen.y, std::min(y, screen.y + screen.height - h));
    requestedPos[0] = x;
    requestedPos[1] = y;
    if (CError* e = setAttrDouble(CString("x"), x, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), y, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowRenderer::computeFrameRect(int32_t* out)
{
    out[0] = isEmbedded ? 0 : roundInt(requestedPos[0]);
    out[1] = isEmbedded ? 0 : roundInt(requestedPos[1]);
    out[2] = roundInt(getRootWidth() * getInversePixelRatio());
    out[3] = roundInt(getRootHeight() * getInversePixelRatio());
    keepInWorkArea(out);
}

void CWindowRenderer::keepInWorkArea(int32_t* frame)
{
    // Where a window opens, and where it takes a new size (a new UI scale, content that grew):
    // once on the screen at its size, the user may move it partly off, and the constraining
    // rules of a drag's release decide.
    CWindowSharedData* shared = sharedData.resolve();
    const bool resized = paintCount > 0 && (frame[2] != frameRect[2] || frame[3] != frameRect[3]);
    if (isEmbedded || (paintCount > 0 && !resized) || shared == nullptr || shared->windowSystem == nullptr ||
        frame[2] < 1 || frame[3] < 1)
        return;
    // The opener: the view that opened a popup, else the window this one belongs to.
    CWindowRenderer* opener = nullptr;
    if (isPopupWindow && !shared->popupOpenerPath.isEmpty())
        opener = ofView(dynamic_cast<CView*>(findObject(shared->popupOpenerPath)));
    if (opener == nullptr || opener == this)
        opener = getOwnerWindow();
    // A window of its own, opened by none, keeps the constraining rules alone.
    if (opener == nullptr || opener == this)
        return;
    CScreenRect area;
    CScreenRect openerRect;
    if (!opener->getScreenAndWindowRects(area, openerRect) || !(area.width >= 1.0))
        area = CScreenRect{};
    if (!(area.width >= 1.0)) {
        // No opener on a screen: the screen under the window's centre, else the main one.
        CWindowSystem::Screen screen;
        if (shared->windowSystem->getScreenAt(frame[0] + frame[2] * 0.5, frame[1] + frame[3] * 0.5, screen))
            area = screen.workArea;
        else
            area = getMainScreenVisibleRect();
    }
    if (!(area.width >= 1.0) || !(area.height >= 1.0))
        return;
    // Larger than the area: its top left corner at the area's.
    const int32_t left = roundInt(area.x), top = roundInt(area.y);
    const int32_t right = roundInt(area.x + area.width), bottom = roundInt(area.y + area.height);
    frame[0] = std::max(left, std::min(frame[0], right - frame[2]));
    frame[1] = std::max(top, std::min(frame[1], bottom - frame[3]));
    // A shown window keeps the place it was moved to, or the next frame at the same size would
    // put it back where it hung off the area.
    if (resized) {
        requestedPos[0] = double(frame[0]);
        requestedPos[1] = double(frame[1]);
    }
}

CError* CWindowRenderer::attachToParentView()
{
    createPlatformWindow();
    if (!isPopupWindow && !isHelperWindow)
        return nullptr;
    CAttrMap attrs;
    attrs.setDouble(CString("fps"), fps);
    CObject* timer = nullptr;
    const CString& timerTag = getAttrString("timer-tag");
    if (CError* e = createChild(timer, timerTag.isEmpty() ? CString("ui:update-timer") : timerTag,
                                CString("popup-position-timer"), false, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    listenObject(timer->getFullName(), CString("tick"), CString("popup-position-timer"));
    isOwnerPosSeen = 0;
    isOwnerPlacementDue = 0;
    if (CError* e = onPopupPositionTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowRenderer::createPlatformWindow()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return;
    CWindowOptions options;
    options.frame = CWindowFrame{frameRect[0], frameRect[1], std::max(frameRect[2], 1), std::max(frameRect[3], 1)};
    options.title = narrowedOf(getAttrString("title"));
    if (isEmbeddedMain()) {
        isEmbedded = 1;
        options.kind = CWindowOptions::Kind::child;
        options.parentWindow = reinterpret_cast<uintptr_t>(root->attrs.getPtr(CString("ParentWindow")));
        options.frame.x = 0;
        options.frame.y = 0;
    } else {
        isEmbedded = 0;
        if (isMainWindow)
            options.kind = CWindowOptions::Kind::topLevel;
        else if (rootView != nullptr && rootView->getAttrBool("is-modal-window"))
            // Over a popup (the preset manager's questions) a dialog of the window manager would
            // lie under it: such a question is a popup as well.
            options.kind = ownerIsPopup() ? CWindowOptions::Kind::popup : CWindowOptions::Kind::modal;
        else if (isPopupWindow)
            options.kind = CWindowOptions::Kind::popup;
        else
            // A list's sub-list lies over its list as the list lies over the editor, out of the
            // window manager's hands: placed where it is asked to be, above its list.
            options.kind = ownerIsPopup() ? CWindowOptions::Kind::popup : CWindowOptions::Kind::helper;
        if (!isMainWindow) {
            CWindowRenderer* top = getTopWindow();
            CWindowRenderer* owner = getOwnerWindow();
            if (top != nullptr && !top->isEmbedded && owner != nullptr)
                options.owner = owner->platformWindow.get();
        }
    }
    platformWindow = shared->windowSystem->createWindow(options, this);
    if (platformWindow != nullptr) {
        platformWindow->show();
        // A view of this window took the keys before the window was on the platform (an edit
        // box asks as it is made): the platform hears of it now.
        if (shared->getKeyOwner() == this)
            platformWindow->setKeyFocus(true);
        else if (isPopupWindow)
            // A popup answers Escape (and a question Enter): it takes the keys while it is open,
            // and gives them back as it closes.
            CWindowSharedData::acquireKeyOwner(this);
    }
}

void CWindowRenderer::destroyPlatformWindow(bool stopTimers)
{
    if (!isShown)
        return;
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->showCursorForced();
    if (stopTimers) {
        listenToTimers(false);
        autoClickTimer = nullptr;
        deactivateTimer = nullptr;
        renderTimer = nullptr;
    }
    if (!isHelperWindow)
        CWindowSharedData::releaseKeyOwner(this);
    if (platformWindow != nullptr) {
        platformWindow->setEventSink(nullptr);
        platformWindow.reset();
    }
    isShown = 0;
    isPixelSizeChanged = 0;
    paintCount = 0;
}

CError* CWindowRenderer::onPerformCloseWindow()
{
    if (isShown && !isEmbedded && platformWindow != nullptr)
        platformWindow->hide();
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr && shared->isInModalDispatch) {
        isClosing = 1;
        postListenerEvent(getFullName(), CString("perform-close-window"), nullptr);
        return nullptr;
    }
    isClosing = 1;
    if (isPopupWindow && shared != nullptr) {
        if (CObject* opener = shared->popupOpenerPath.isEmpty() ? nullptr : findObject(shared->popupOpenerPath)) {
            if (CError* e = opener->runEvent(CString("popup-closed")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (shared->getPopupWindow() == this || shared->getPopupWindow() == nullptr)
            uncoverPopup(shared);
    }
    destroyPlatformWindow(true);
    if (rootView != nullptr)
        rootView->releaseBridged();
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CAttrMap* params)
{
    const CString openerPath = params != nullptr ? params->getText(CString("opener")) : CString::emptyString;
    const CString popupPath = params != nullptr ? params->getText(CString("popup")) : CString::emptyString;
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CWindowRenderer* popup = nullptr;
    if (!popupPath.isEmpty()) {
        if (CObject* view = findObject(popupPath)) {
            const CString& window = view->getAttrString("window");
            popup = window.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(view->findObject(window));
        }
    }
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->setPopup(opener, popup);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose()
{
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
    if (popup == nullptr)
        return nullptr;
    if (CError* e = popup->runEvent(CString("close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer()
{
    CWindowSharedData* shared = sharedData.resolve();
    CObject* ownerObject = nullptr;
    // The shared opener is the current popup's: a popup that opened another one (a list out of
    // the settings window) would take its own button for its owner and close itself. It follows
    // the view it was opened for, the parent of its root view.
    if (isPopupWindow && shared != nullptr && shared->getPopupWindow() == this)
        ownerObject = shared->popupOpenerPath.isEmpty() ? nullptr : findObject(shared->popupOpenerPath);
    else if (isPopupWindow && rootView != nullptr)
        ownerObject = rootView->parent;
    else if (isHelperWindow && rootView != nullptr)
        ownerObject = rootView->parent;
    else
        return nullptr;
    CWindowRenderer* owner = ofView(dynamic_cast<CView*>(ownerObject));
    if (owner == nullptr || !owner->isShown || owner->platformWindow == nullptr)
        return nullptr;
    const CScreenRect r = owner->platformWindow->getScreenRect();
    // The owner may well lie at the screen's origin: a flag, not the position, says it was seen.
    // A change of the owner's size (a new UI scale) is no move of the user's, and neither is the
    // place the window manager then gives it (a window grown past the screen's edge is moved
    // back): the popup stays open and goes on from there.
    const bool resized = isOwnerPosSeen && (r.width != ownerSizeSeen[0] || r.height != ownerSizeSeen[1]);
    const bool moved = isOwnerPosSeen && (r.x != ownerPosSeen[0] || r.y != ownerPosSeen[1]);
    if (!isOwnerPosSeen || resized || (moved && isOwnerPlacementDue)) {
        isOwnerPlacementDue = resized && !moved ? 1 : 0;
        ownerPosSeen[0] = r.x;
        ownerPosSeen[1] = r.y;
        ownerSizeSeen[0] = r.width;
        ownerSizeSeen[1] = r.height;
        isOwnerPosSeen = 1;
        return nullptr;
    }
    if (!moved)
        return nullptr;
    if (isHelperWindow) {
        if (CError* e = owner->runEvent(CString("focus-lost")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = runEvent(CString("close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rendering

CError* CWindowRenderer::onRenderTimer()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr)
        shared->updateUITime();
    if (paintCount == 0)
        return nullptr;
    static const CString renderEvent("render");
    if (CError* e = sendEvent(renderEvent, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = render())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isPixelSizeChanged) {
        if (shared != nullptr)
            shared->keepPace();
        updateWindowFrame();
        return nullptr;
    }
    if (sectorMap == nullptr || sectorMap->dirtySectors.isEmpty())
        return nullptr;
    // Sectors may have been marked without an area's work (a view that dirties them itself).
    if (shared != nullptr)
        shared->keepPace();
    const CRect dirty = sectorMap->getDirtyPixelRect();
    const double rect[4] = {double(dirty.x), double(dirty.y), double(dirty.width), double(dirty.height)};
    invalidatePlatformRect(rect, 1.0, 1.0);
    return nullptr;
}

CError* CWindowRenderer::render()
{
    if (rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    if (CError* e = rootView->updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CViewAreaNetwork* network = rootView->area->getNetwork();
    CViewAreaList* list = network != nullptr ? network->takeRepaintList() : nullptr;
    if (list == nullptr)
        return nullptr;
    for (CViewArea* area : *list) {
        auto* view = dynamic_cast<CView*>(area->getHandler());
        if (view == nullptr)
            continue;
        if (sectorMap != nullptr) {
            if (!view->isFullyDirty && !view->dirtyRects.isEmpty()) {
                for (const CViewDirtyRect& d : view->dirtyRects) {
                    const double rect[4] = {d.x, d.y, d.width, d.height};
                    sectorMap->invalidateRect(rect, view);
                }
            } else {
                sectorMap->invalidateRect(area->getClipRect(), view);
            }
        }
        view->isFullyDirty = 0;
        view->dirtyRects.clear();
    }
    CViewAreaNetwork::freeList(list);
    return nullptr;
}

CError* CWindowRenderer::onPaint(CAttrMap* params)
{
    const uint64_t t0 = CMonotonicClock::nanoseconds();
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr) {
        shared->updateUITime();
        shared->hidInfo.syncLast();
    }
    ++paintCount;
    ++drawPass;
    struct CFirstPaintEnd {
        uint8_t& running;
        ~CFirstPaintEnd() { running = 0; }
    } firstPaintEnd{isFirstPaintRunning};
    isFirstPaintRunning = paintCount == 1 ? 1 : 0;
    if (paintCount == 1) {
        if (CError* e = updateScale(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = sendEvent(CString("render"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    const CRect askedBefore = sectorMap != nullptr ? sectorMap->getDirtyPixelRect() : CRect{};
    if (CError* e = render())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (paintCount == 1) {
        isFirstPaintRunning = 0;
        updateWindowFrame();
    }
    if (sectorMap == nullptr)
        return nullptr;
    // Changes that came after the last render tick are drawn by this paint, but nobody asked
    // the system to show them: a paint that names a rectangle copies only the sectors under it,
    // and a drawn sector is clean afterwards. They are asked for now, so that the next paint
    // shows them.
    const CRect dirtyNow = sectorMap->getDirtyPixelRect();
    const bool newlyDirty = dirtyNow.x != askedBefore.x || dirtyNow.y != askedBefore.y ||
                            dirtyNow.width != askedBefore.width || dirtyNow.height != askedBefore.height;

    sectorMap->renderQueue.clear();
    sectorMap->paintPixelCost = 0;
    sectorMap->paintViewCount = 0;
    for (auto* node = sectorMap->dirtySectors.last(); node != nullptr; node = CTreeMap<int32_t>::previous(node)) {
        CSector* sector = sectorMap->getSector(node->key & 0xFFFF, node->key >> 16);
        if (sector == nullptr)
            continue;
        buildSectorDrawList(sector);
        if (!sector->drawList.isEmpty()) {
            sectorMap->renderQueue.add(sector);
            sectorMap->paintViewCount += uint32_t(sector->drawList.getCount());
        }
    }
    sectorMap->dirtySectors.clear();
    if (CError* e = renderQueuedSectors()) {
        if (shared != nullptr)
            shared->recycleImageDrawJobs();
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (shared != nullptr)
        shared->recycleImageDrawJobs();

    copyToSurface(params);
    if (newlyDirty && dirtyNow.width > 0 && dirtyNow.height > 0) {
        const double rect[4] = {double(dirtyNow.x), double(dirtyNow.y), double(dirtyNow.width), double(dirtyNow.height)};
        invalidatePlatformRect(rect, 1.0, 1.0);
    }

    if (paintCount == 1) {
        char line[128];
        std::snprintf(line, sizeof(line), "First render time: %.4f s @ %.4f s",
                      double(CMonotonicClock::nanoseconds() - t0) * 1e-9, CWindowSharedData::getTimeSinceStart());
        printLineWithName(line, getFullName());
    }
    isLayerSetupPending = 0;
    return nullptr;
}

int32_t CWindowRenderer::getMaxRenderWorkers(int32_t processors) noexcept
{
    const int32_t threads = int32_t(std::ceil(double(std::max(processors, 1)) * 0.37));
    return std::min(threads, 9) - 1;
}

namespace {

// A render worker: renders sectors of the window's queue until none is left.
class CWindowRendererThread : public CWorkerThread {
public:
    explicit CWindowRendererThread(CWindowRenderer* owner) : window(owner) {}
    CError* run() override
    {
        while (window->renderNextSector()) {
        }
        return nullptr;
    }

private:
    CWindowRenderer* window;
};

} // namespace

bool CWindowRenderer::renderNextSector()
{
    sectorMap->renderLock.lock();
    const int32_t count = sectorMap->renderQueue.getCount();
    if (count == 0) {
        sectorMap->renderLock.unlock();
        return false;
    }
    CSector* sector = sectorMap->renderQueue[count - 1];
    sectorMap->renderQueue.setCount(count - 1);
    sectorMap->renderLock.unlock();
    renderSector(sector);
    renderedSectorCount.fetch_add(1, std::memory_order_relaxed);
    return count >= 2;
}

CError* CWindowRenderer::renderQueuedSectors()
{
    lastRenderJobs = 0;
    if (sectorMap->renderQueue.isEmpty())
        return nullptr;
    const int32_t maxWorkers = getMaxRenderWorkers(CAppGlobals::getProcessorCount());
    // The images the draw lists' views asked for, before any sector draws from them.
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->runPrepareJobs(maxWorkers);
    sectorMap->paintPixelCost += uint64_t(sectorMap->paintViewCount) * 400u;
    const int32_t jobs = int32_t(std::min<double>(double(maxWorkers), std::round(double(sectorMap->paintPixelCost) / 600000.0)));
    if (jobs < 1) {
        while (renderNextSector()) {
        }
        return nullptr;
    }
    CError* error = nullptr;
    {
        CWorkerThreadPool pool;
        for (int32_t i = 0; i < jobs && error == nullptr; ++i) {
            auto* job = new CWindowRendererThread(this);
            if (CError* e = pool.addJob(job)) {
                delete job;
                error = e;
            }
        }
        if (error == nullptr) {
            lastRenderJobs = jobs;
            for (int32_t i = 0; i < pool.getThreadCount(); ++i)
                pool.getThread(i)->startJob();
            while (renderNextSector()) {
            }
            error = pool.waitForAll(true);
        }
    }
    if (error == nullptr)
        return nullptr;
    // The sectors this paint did not draw stay dirty for the next one: dropping their marks
    // would leave stale pixels on the screen.
    for (CSector* sector : sectorMap->renderQueue) {
        sectorMap->dirtySectors.findOrInsert(CSectorMap::sectorKey(sector->column, sector->row));
        const double rect[4] = {double(sector->windowRect.x), double(sector->windowRect.y),
                                double(sector->windowRect.width), double(sector->windowRect.height)};
        CSectorMap::unionRect(sectorMap->pendingDirtyRect, rect);
    }
    sectorMap->renderQueue.clear();
    return error;
}

void CWindowRenderer::copyToSurface(CAttrMap* params)
{
    auto number = [params](const char* name) {
        CAttrValue* v = params != nullptr ? params->find(CString(name)) : nullptr;
        bool ok = false;
        const double d = v != nullptr ? v->asDouble(&ok) : 0.0;
        return ok && std::isfinite(d) ? d : 0.0;
    };
    const double ratio = getPixelRatio();
    const double r[4] = {number("x") * ratio, number("y") * ratio, number("width") * ratio, number("height") * ratio};
    CRect p{roundInt(r[0]), roundInt(r[1]), roundInt(r[2]), roundInt(r[3])};
    const CRect d = sectorMap->getDirtyPixelRect();
    if (d.width != 0 && d.height != 0) {
        if (p.width != 0 && p.height != 0) {
            const int64_t x0 = std::min<int64_t>(p.x, d.x);
            const int64_t y0 = std::min<int64_t>(p.y, d.y);
            const int64_t x1 = std::max<int64_t>(int64_t(p.x) + p.width, int64_t(d.x) + d.width);
            const int64_t y1 = std::max<int64_t>(int64_t(p.y) + p.height, int64_t(d.y) + d.height);
            p = CRect{toInt32(double(x0)), toInt32(double(y0)), toInt32(double(x1 - x0)), toInt32(double(y1 - y0))};
        } else {
            p = d;
        }
    }
    for (double& v : sectorMap->pendingDirtyRect)
        v = 0.0;
    CSurfaceTarget* surface = platformWindow != nullptr ? platformWindow->getSurface() : nullptr;
    if (surface == nullptr)
        return;
    // The sectors under the request; a paint that names no rectangle shows what is dirty.
    const double whole[4] = {double(p.x), double(p.y), double(p.width), double(p.height)};
    const CSectorRange range = sectorMap->getSectorRange(r[2] > 0.0 && r[3] > 0.0 ? r : whole);
    // The sectors' parts are one picture: sent together rather than one by one.
    surface->beginPuts();
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column)
            if (CSector* sector = sectorMap->getSector(column, row))
                sector->bitmap.draw(surface, p);
    surface->endPuts();
}

void CWindowRenderer::updateWindowFrame()
{
    isPixelSizeChanged = 0;
    int32_t frame[4];
    computeFrameRect(frame);
    if (frame[0] == frameRect[0] && frame[1] == frameRect[1] && frame[2] == frameRect[2] && frame[3] == frameRect[3])
        return;
    for (int i = 0; i < 4; ++i)
        frameRect[i] = frame[i];
    if (platformWindow == nullptr)
        return;
    const CWindowFrame asked{frame[0], frame[1], frame[2], frame[3]};
    platformWindow->setFrame(asked);
    // Some window managers give a window one point less than asked for; asking once more for
    // one less keeps the content and the frame in step.
    if (!isEmbedded && roundInt(platformWindow->getScreenRect().width) != frame[2])
        platformWindow->setFrame(CWindowFrame{frame[0], frame[1], frame[2] - 1, frame[3]});
}

void CWindowRenderer::invalidatePlatformRect(const double* rect, double xFactor, double yFactor)
{
    const double inverse = getInversePixelRatio();
    const int32_t x = roundInt(rect[0] * xFactor * inverse);
    const int32_t y = roundInt(rect[1] * yFactor * inverse);
    const int32_t w = roundInt(rect[2] * xFactor * inverse);
    const int32_t h = roundInt(rect[3] * yFactor * inverse);
    if (w < 1 || h < 1 || platformWindow == nullptr)
        return;
    platformWindow->invalidate(CScreenRect{double(x), double(y), double(w), double(h)});
}

// ---------------------------------------------------------------------------------------------
// Platform events

void CWindowRenderer::onWindowEvent(CPlatformWindow&, const CWindowEvent& event)
{
    CAttrMap params;
    for (const CWindowEvent::Param& p : event.getParams()) {
        CString name;
        name.assignUtf8(p.name.c_str());
        switch (p.kind) {
        case CWindowEvent::Kind::integer:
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
    if (name == "focus-lost")
        focusLostByClick = params.getBool(CString("is-button-down")) ? 1 : 0;
    // Input and the window's own changes come through the display's descriptor, between the
    // ticks: an idle editor answers them at its own rate from now on.
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->keepPace();
    // The handler may destroy this window: nothing of it is used afterwards.
    CError* e = event.getParams().empty() && !(name == "paint") ? runEvent(name) : runEvent(name, &params);
    printAndDrop(e);
}

// ---------------------------------------------------------------------------------------------
// Input routing

namespace {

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
    const CString& a = view->getFullName();
    const CString& b = outer->getFullName();
    return a.length() > b.length() && a.charAt(b.length()) == '.' && a.mid(0, b.length()) == b;
}

CView* viewAt(const CObject* from, const CString& path)
{
    return path.isEmpty() ? nullptr : dynamic_cast<CView*>(from->findObject(path));
}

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
    return target;
}

bool isBlocked(const CWindowRenderer* w)
{
    return w != nullptr
           && (w->getAttrBool("is-blocked") || (w->rootView != nullptr && w->rootView->getAttrBool("is-blocked")));
}

} // namespace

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
        x = (x - pos[0]) * ratio - total[0];
        y = (y - pos[1]) * ratio - total[1];
    }
    params.setDouble(CString("x"), x);
    params.setDouble(CString("y"), y);
}

CError* CWindowRenderer::onMouseButton(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
    shared->hidInfo.updateFromParams(params, false);
    int32_t b = params != nullptr ? params->getInt(CString("button")) : 0;
    const bool down = params != nullptr && params->getBool(CString("is-button-down"));
    if (down) {
        shared->isPressSimulatedRight = params->getBool(CString("is-right-click-simulated")) ? 1 : 0;
        if (CError* e = updateActualPos(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The release of an earlier press of this button was lost.
        if (shared->pressedButton == b)
            shared->pressedButton = CWindowSharedData::kNoButton;
        if (shared->pressedButton != CWindowSharedData::kNoButton)
            return nullptr;
        shared->pressedButton = b;
    } else {
        if (b == 'L' && shared->isPressSimulatedRight)
            b = 'R';
        if (CError* e = updateActualPos(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (shared->pressedButton == b) {
            shared->pressedButton = CWindowSharedData::kNoButton;
        } else {
            if (shared->pressedButton == CWindowSharedData::kNoButton)
                shared->pressedViewPath = CString::emptyString;
            return nullptr;
        }
    }
    if (CError* e = routeButton(params, b, down))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::routeButton(CAttrMap* params, int32_t b, bool down)
{
    CWindowSharedData* shared = sharedData.resolve();
    CView* hit = shared->findViewAtCursor(this, 0, 1);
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
        if (!down)
            shared->pressedViewPath = CString::emptyString;
    } else {
        if (down && params->getBool(CString("is-double-click"))) {
            if (CView* v = shared->findViewAtCursor(this, 0, 0)) {
                const CString& path = v->getAttrString("is-screenshot-on-double-click");
                if (!path.isEmpty()) {
                    if (CObject* taker = v->findObject(path)) {
                        if (CError* e = taker->runEvent(CString("take-screenshot")))
                            return ZEL_PASS_ERROR(e);
                    }
                }
            }
        }
        target = hit;
        while (target != nullptr && target->isClickThrough)
            target = target->parentCView;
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
            const bool toPopup = popupOpen && clicked == opener && isAtOrInside(target, popupRoot);
            if (!toPopup && !isDisabledChain(clicked)) {
                if (CError* e = clicked->runEvent(CString(b == 'L' ? "mouse-cancel" : "mouse-cancel-r")))
                    return ZEL_PASS_ERROR(e);
            }
        }
        shared->clickedViewPath = CString::emptyString;
    }
    if (!down && popupOpen && opener != nullptr && target == opener
        && !opener->getAttrBool("is-drop-down-behavior-disabled"))
        target = nullptr;
    if (target == nullptr)
        return nullptr;
    if (!down && !popupOpen && clicked != nullptr && target != clicked && isAtOrInside(target, clicked)
        && target->rootCView != nullptr && clicked->rootCView != nullptr
        && target->rootCView->getAttrString("window") == clicked->rootCView->getAttrString("window"))
        target = clicked;
    if (down && popupOpen && opener != nullptr && popupRoot != nullptr && !isAtOrInside(target, popupRoot)) {
        const CString targetName = target->getFullName();
        if (CError* e = popupRoot->runEvent(CString("close-window")))
            return ZEL_PASS_ERROR(e);
        target = viewAt(this, targetName);
        if (target == nullptr)
            return nullptr;
    }
    if (!down) {
        const bool deliver = target == clicked
                             || (popupOpen && isAtOrInside(clicked, opener) && isAtOrInside(target, popupRoot));
        if (!deliver)
            return nullptr;
    }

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
        shared->clickedViewPath = targetName;
        if ((b == 'L' || (b == 'R' && !target->isTextView())) && !isHelperWindow) {
            if (CError* e = shared->setKeyFocus(target, false))
                return ZEL_PASS_ERROR(e);
            target = viewAt(this, targetName);
            if (target == nullptr)
                return nullptr;
        }
        if (target->isIntercepting)
            shared->pressedViewPath = targetName;
        copyParam(out, params, "is-double-click");
    }
    const char* name = b == 'L' ? (down ? "mouse-press" : "mouse-release") : (down ? "mouse-press-r" : "mouse-release-r");
    const int32_t xbutton = params->getInt(CString("xbutton"));
    if (xbutton > 0) {
        out.setInt(CString("xbutton"), xbutton);
        copyParam(out, params, "is-xbutton1");
        copyParam(out, params, "is-xbutton2");
        name = params->getBool(CString("is-button-down")) ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    if (isDisabledChain(target))
        return nullptr;
    if (CError* e = target->runEvent(CString(name), &out))
        return ZEL_PASS_ERROR(e);
    if ((target = viewAt(this, targetName)) != nullptr) {
        if (CError* e = target->updateAreaTree())
            return ZEL_PASS_ERROR(e);
    }

    CView* v = shared->findViewAtCursor(this, 0, 0);
    if (v != target) {
        if (CError* e = shared->updateTopHover(v))
            return ZEL_PASS_ERROR(e);
    }
    CView* h = shared->findViewAtCursor(this, 1, 0);
    if (h != target) {
        if (CError* e = shared->setHintView(h, nullptr))
            return ZEL_PASS_ERROR(e);
        if (CWindowRenderer* targetWindow = target != nullptr ? ofView(target) : nullptr)
            targetWindow->isPointerInside = 0;
    }
    return nullptr;
}

CError* CWindowRenderer::onMouseXButton(CAttrMap* params)
{
    return onMouseButton(params);
}

CError* CWindowRenderer::onMouseWheel(CAttrMap* params)
{
    return onMouseMove(params);
}

CError* CWindowRenderer::onMouseMove(CAttrMap* params)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return nullptr;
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
        const int32_t lost = shared->pressedButton;
        shared->pressedButton = CWindowSharedData::kNoButton;
        CAttrMap release;
        for (auto it = params->begin(); it != params->end(); ++it)
            release.findOrInsert(it->key) = it->value;
        release.setInt(CString("button"), lost == 'R' && shared->isPressSimulatedRight ? 'L' : lost);
        release.setInt(CString("is-button-down"), 0);
        if (CError* e = routeButton(&release, lost, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (sharedData.resolve() == nullptr)
            return nullptr;
    }
    CView* capture = viewAt(this, shared->pressedViewPath);
    CView* hit = shared->findViewAtCursor(this, 0, 0);
    CView* hintHit = shared->findViewAtCursor(this, 1, 0);
    CView* other = nullptr;
    CView* target = nullptr;
    if (capture != nullptr) {
        if (capture->isInterceptingHoverOther && hit != nullptr) {
            other = hit;
            while (other != nullptr && other->isDecorative)
                other = other->parentCView;
        }
        if (capture->isInterceptingAllowChilds && hit == nullptr)
            return runOwnEvent("mouse-exit", nullptr);
        if (capture->isInterceptingAllowChilds && isAtOrInside(hit, capture)) {
            target = hit;
        } else {
            target = capture;
            if (shared->hidInfo.isCursorHidden)
                hintHit = capture;
        }
    } else {
        if (hit == nullptr)
            return runOwnEvent("mouse-exit", nullptr);
        target = hit;
    }
    while (target != nullptr && target->isDecorative)
        target = target->parentCView;
    if (target == nullptr)
        return nullptr;
    CWindowRenderer* w = ofView(target);
    if (w != nullptr && isBlocked(w))
        return nullptr;
    CWindowRenderer* popup = shared->getPopupWindow();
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
        out.setInt(CString("button"), shared->pressedButton);
        for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
            copyParam(out, params, name);
        const int32_t d = params != nullptr ? params->getInt(CString("delta")) : 0;
        const CString otherName = other != nullptr && other != target ? other->getFullName() : CString::emptyString;
        if (d != 0) {
            // A turn of the wheel is meant for the control under the pointer: views that let the
            // pointer through (a knob's value ring, a notifier laid over a readout) pass it on to
            // the view behind them, as a press does. Hover stays with the view under the pointer.
            CView* wheelTarget = capture != nullptr ? target : wheelTargetOf(shared->findViewAtCursor(this, 0, 1));
            if (wheelTarget == nullptr || ofView(wheelTarget) != w || isDisabledChain(wheelTarget))
                wheelTarget = nullptr;
            if (wheelTarget != nullptr && wheelTarget != target) {
                out.clear();
                setLocalPosition(out, wheelTarget);
                out.setInt(CString("button"), shared->pressedButton);
                for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
                    copyParam(out, params, name);
            }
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
            target = viewAt(this, targetName);
        }
    }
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

int32_t CWindowRenderer::translateKey(int32_t k, bool ctrl, bool shift) noexcept
{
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
    if (shift) {
        if (k == 0xE002)
            k = 0xE017;
        else if (k == 0xE018)
            k = 0xE019;
    }
    return k;
}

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
        if (isPress)
            return answerKey(k);
        return nullptr;
    }
    if (isDisabledChain(receiver))
        return nullptr;
    CAttrMap out;
    out.setInt(CString("is-alt"), alt ? 1 : 0);
    out.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
    out.setInt(CString("is-shift"), shift ? 1 : 0);
    out.setInt(CString("keycode"), k);
    if (CError* e = receiver->runEvent(CString(isPress ? "key-press" : "key-release"), &out))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::answerKey(int32_t k)
{
    if (rootView == nullptr || isClosing)
        return nullptr;
    // Escape leaves a popup (a list, a question); Enter answers a question with its default
    // button, as a click on it would.
    if (k == 0xE001 && isPopupWindow)
        return runEvent(CString("close-window"));
    if (k == 0xE006) {
        const CString& button = rootView->getAttrString("default-button");
        auto* target = button.isEmpty() ? nullptr : dynamic_cast<CView*>(rootView->findObject(CString::concatFromCStr(".", button)));
        if (target != nullptr && !isDisabledChain(target))
            return target->runEvent(CString("mouse-release"));
    }
    return nullptr;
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
    CView* view = viewAt(this, params != nullptr ? params->getText(CString("key-focus-view")) : CString::emptyString);
    if (CError* e = shared->setKeyFocus(view, params != nullptr && params->getBool(CString("is-tab"))))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onFocusLost()
{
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

CError* CWindowRenderer::onAutoClickTimer()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || rootView == nullptr)
        return nullptr;
    const double t = rootView->getAttrDouble("auto-click-timeout");
    if (nextAutoClickTime < 1.0) {
        nextAutoClickTime = shared->uiTime + t;
        return nullptr;
    }
    if (shared->uiTime < nextAutoClickTime)
        return nullptr;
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
    auto number = [params](const char* name) {
        CAttrValue* v = params != nullptr ? params->find(CString(name)) : nullptr;
        bool ok = false;
        const double d = v != nullptr ? v->asDouble(&ok) : 0.0;
        return ok && std::isfinite(d) ? d : 0.0;
    };
    const double x = number("x");
    const double y = number("y");
    shared->hidInfo.movePointer(x, y);
    if (shared->windowSystem != nullptr)
        shared->windowSystem->warpPointer(x, y);
    return nullptr;
}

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
    return runOwnEvent("move-mouse-cursor", &params);
}

bool CWindowRenderer::onHostMouseWheel(bool isDown)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr)
        return true;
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

void CWindowRenderer::buildSectorDrawList(CSector* sector)
{
    if (sector == nullptr)
        return;
    CSectorMap* map = rootView != nullptr ? rootView->sectorMap : nullptr;
    const CRect& origin = sector->windowRect;
    if (sector->isCacheValid()) {
        const double* d = sector->dirtyRect;
        const int64_t left = int64_t(toInt32(std::floor(d[0]))) - origin.x;
        const int64_t top = int64_t(toInt32(std::floor(d[1]))) - origin.y;
        const int64_t right = int64_t(toInt32(std::ceil(d[0] + d[2]))) - origin.x;
        const int64_t bottom = int64_t(toInt32(std::ceil(d[1] + d[3]))) - origin.y;
        const CRect dirty{toInt32(double(left)), toInt32(double(top)), toInt32(double(right - left)),
                          toInt32(double(bottom - top))};
        sector->clipRect = dirty.intersect(sector->localRect);
    } else {
        sector->clipRect = sector->localRect;
    }
    sector->drawList.clear();
    sector->drawRects.clear();
    sector->opaqueRects.clear();
    // With a valid cache, renderSector restores the leading run of cached views from it and
    // draws none of them, nor does any view it draws look back at them: they need no preparing
    // and no place in the list. The run ends at the first view listed that is not one of them.
    bool inCachedRun = sector->isCacheValid();

    for (auto* node = sector->viewsByZ.first(); node != nullptr; node = CTreeMap<int32_t, CSectorViewList>::next(node)) {
        for (CView* view : node->value) {
            if (view->area == nullptr || !view->area->getIsEffectivelyVisible() || view->effectiveOpacity < 0.005)
                continue;
            const double* clip = view->area->getClipRect();
            if (clip[2] <= 0.1 || clip[3] <= 0.1 || view->colorSlots.getCount() < 2)
                continue;
            const CViewColorSlotRect* slot = view->colorSlots[1];
            const CRect drawRect = moved(slot->effectiveRect, origin).intersect(sector->clipRect);
            if (drawRect.isEmpty())
                continue;
            if (inCachedRun && view->isDynamic == 0 && sector->isCached(view))
                continue;

            if (view->preparedFrame < drawPass) {
                view->preparedFrame = -1;
                view->isDrawnDisabled = isDisabledInChain(view) ? 1 : 0;
                prepareColorTable(view);
                view->isReadyToDraw = view->prepareDraw() ? 1 : 0;
                view->preparedFrame = drawPass;
            } else if (view->colorTable != nullptr) {
                // Another view may have added a state to a table this one shares since then.
                CViewColorSlot::resolveColor(view->colorTable);
            }
            if (!view->isReadyToDraw)
                continue;
            inCachedRun = false;

            CRect opaque;
            if (view->effectiveOpacity >= 0.99 && view->effectiveDrawOpacity >= 0.99 && slot->isOpaque
                && view->getOpaqueness() >= 0.99)
                opaque = moved(slot->opaqueRect, origin);
            if (map != nullptr)
                map->paintPixelCost += uint64_t(drawRect.width) * uint64_t(drawRect.height);
            sector->drawList.add(view);
            sector->drawRects.add(drawRect);
            sector->opaqueRects.add(opaque);
        }
    }
}

void CWindowRenderer::renderSector(CSector* sector) const
{
    if (sector == nullptr)
        return;
    sector->target = &sector->bitmap;
    const bool isCacheValid = sector->isCacheValid();
    if (isCacheValid)
        sector->bitmap.copyRectFrom(sector->cacheBitmap, sector->clipRect);
    bool saved = isCacheValid;
    bool inPrefix = isCacheValid;
    const int32_t count = sector->drawList.getCount();
    for (int32_t i = 0; i < count; ++i) {
        CView* view = sector->drawList[i];
        if (view->isDynamic) {
            if (!saved) {
                sector->cacheBitmap.copyFrom(sector->bitmap);
                saved = true;
            }
            sector->clipRect = sector->drawRects[i];
            view->render(sector);
            inPrefix = false;
            continue;
        }
        if (inPrefix && sector->isCached(view))
            continue;
        if (!saved)
            sector->cachedViews.add(view);
        sector->pieces.clear();
        sector->pieces.add(sector->drawRects[i]);
        for (int32_t j = i + 1; j < count && !sector->pieces.isEmpty(); ++j) {
            if (sector->drawList[j]->isDynamic)
                break;
            const CRect& cover = sector->opaqueRects[j];
            if (cover.isEmpty())
                continue;
            sector->piecesNext.clear();
            for (const CRect& piece : sector->pieces)
                CSectorMap::subtractRect(piece, cover, sector->piecesNext);
            std::swap(sector->pieces, sector->piecesNext);
        }
        for (const CRect& piece : sector->pieces) {
            sector->clipRect = piece;
            view->render(sector);
        }
    }
    if (!saved && !sector->cachedViews.isEmpty())
        sector->cacheBitmap.copyFrom(sector->bitmap);
    sector->target = &sector->bitmap;
    for (double& d : sector->dirtyRect)
        d = 0.0;
}

} // namespace zel
