#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CScreenRect.h"
#include "Platform/CWindowEventSink.h"
#include "UI/CViewWindow.h"

namespace zel {

class CGlobalSettings;
class CIntervalTimer;
class CObjectEventBridge;
class CSector;
class CSectorMap;
class CUpdateTimer;
class CView;
class CWindowSharedData;

// The window object ("ui:window-renderer", child "window-renderer" of a window's root view):
// binds the view tree to a platform window (the host's child for the plug-in's main window, a
// window of its own for popups, helpers and modal windows), owns the timers that pace rendering,
// and receives every window and input event as a named event. It keeps the window's scale
// record and its place on the screen, and renders the root view's sector map.
//
// Main thread only, apart from the sector rendering.
class CWindowRenderer : public CObject, public CViewWindow, private CWindowEventSink {
public:
    CWindowRenderer() = default;
    ~CWindowRenderer() override;

    CError* init() override;
    CError* initAttrs() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // ---- virtual operations, in schema order
    // The user's frame rate, held to 1 ... 240 (what does not convert: 40), passed on to the
    // window's timers.
    virtual CError* setFps(CAttrValue* value);
    virtual CError* setIsRetinaMode(CAttrValue* value);
    virtual CError* setPosition(CAttrValue* value);
    virtual CError* onActivateWindow();
    virtual CError* onAutoClickTimer();
    virtual CError* onChangeKeyFocus(CAttrMap* params);
    virtual CError* onCloseApp();
    virtual CError* onCloseWindow();
    virtual CError* onConstrainWindow();
    virtual CError* onContentReady();
    virtual CError* onDeactivateTimer();
    virtual CError* onDeactivateWindow();
    virtual CError* onDropFiles(CAttrMap* params);
    virtual CError* onFocusLost();
    virtual CError* onKeyPress(CAttrMap* params);
    virtual CError* onKeyRelease(CAttrMap* params);
    virtual CError* onMinimizeWindow();
    virtual CError* onMouseButton(CAttrMap* params);
    virtual CError* onMouseExit();
    virtual CError* onMouseMove(CAttrMap* params);
    virtual CError* onMouseWheel(CAttrMap* params);
    virtual CError* onMouseXButton(CAttrMap* params);
    virtual CError* onMoveMouseCursor(CAttrMap* params);
    virtual CError* onPaint(CAttrMap* params);
    virtual CError* onPerformCloseWindow();
    virtual CError* onPopupChanged(CAttrMap* params);
    virtual CError* onPopupClose();
    virtual CError* onPopupPositionTimer();
    virtual CError* onRenderTimer();
    virtual CError* onResetAutoClick();
    virtual CError* onUpdateActualPosTimer();
    virtual CError* onUpdatePixelSize();
    virtual CError* onUpdateWindowBounds(CAttrMap* params);
    virtual CError* onUpdateWindowOrigin();
    virtual CError* onUpdateWindowScale(CAttrMap* params);
    virtual CError* onWrapAroundMouseCursor();

    static void declareAttributes(CClassDescriptor* descriptor);

    // ---- the window
    CError* showWindow();
    // The window whose root view is not inside another window's view tree.
    CWindowRenderer* getTopWindow();
    double getCursorScale() const noexcept { return 1.0; }
    // The window of a view: the object its root view's "window" names, when it is a window.
    static CWindowRenderer* ofView(const CView* view);

    // ---- the window as its views see it
    CObject* getWindowObject() noexcept override { return this; }
    CView* getTopRootView() override;
    bool isWindowShown() const noexcept override { return isShown != 0; }
    bool isPointerInWindow() const noexcept override { return isPointerInside != 0; }
    const double* getLastActualPos() const noexcept override { return actualPos; }

    // ---- input
    // Translates the key with the modifiers and hands it to the view with the keyboard focus.
    CError* routeKey(CAttrMap* params, bool isPress);
    // A key no field of this window takes: Escape closes a popup; in a question (a root view with
    // a "default-button") Tab and Shift+Tab move the keyboard focus among the buttons beside the
    // default one, shown by their view state "key-focus", and Enter or Space clicks the focused
    // button, the default one until Tab moved the focus.
    CError* answerKey(int32_t k, bool shift = false);
    // The buttons a question's keyboard focus moves among: the default button and the enabled
    // buttons beside it, in their order.
    void questionButtons(CView* defaultButton, CArray<CView*>& out) const;
    // The button with the keyboard focus in a question: the default one until Tab moved it.
    CView* keyFocusButton(CView* defaultButton) const;
    // Closes this popup and the popups it was opened from.
    CError* closePopupChain();
    // The popup this one covered is the open popup again (none when it is gone).
    void uncoverPopup(CWindowSharedData* shared);
    // Whether the keys are with this window or a window opened inside it.
    bool keysStayWithin();
    // Whether the window this one was opened from is a popup of the editor.
    bool ownerIsPopup() const;
    // Ctrl and Shift combinations to the editing codes; 0: not delivered.
    static int32_t translateKey(int32_t keycode, bool ctrl, bool shift) noexcept;
    // A wheel turn the host took over the editor (down: towards the user); always true.
    bool onHostMouseWheel(bool isDown);
    // "x", "y" of the pointer in the view's window pixels, relative to its area.
    void setLocalPosition(CAttrMap& params, CView* view);

    // ---- geometry and scale
    CError* updateScale(bool isInit);
    CError* updatePlacement();
    // An error for a root view larger than a window can be (CWindowFrame::maxSide a side).
    CError* checkRootSize() const;
    CError* updateActualPos(bool isQuiet) override;
    CScreenRect getWindowRect();
    const double* getActualPos() override;
    // The work area of the window's screen and the window's content on the screen; false
    // without a platform window.
    bool getScreenAndWindowRects(CScreenRect& screen, CScreenRect& window);
    CError* constrainWindow();
    // The work area of the screen under the point; false when no screen holds it.
    bool getScreenRectAtPoint(double x, double y, CScreenRect& out, bool isFullMonitor);
    void storeWindowPosition();
    // "VisualScale" of the editor's root object, else the UI scale setting; only finite values
    // from 0.5 to 4 count, anything else is 1.0.
    double getVisualScale() const;
    static double sanitizeScale(double scale) noexcept;

    // ---- creation and placement on the screen
    CError* createWindow();
    CError* restoreWindowPosition();
    CError* placePopupAboveOpener();
    // The frame to ask for: a popup or a window opened from another opens inside the work area
    // of the screen that holds its opener.
    void computeFrameRect(int32_t* out);
    void keepInWorkArea(int32_t* frame);
    CError* attachToParentView();
    void createPlatformWindow();
    void destroyPlatformWindow(bool stopTimers);

    // ---- rendering
    CError* render();
    // Render threads beside the main one for a machine of that many processors:
    // min(ceil(processors x 0.37), 9) - 1.
    static int32_t getMaxRenderWorkers(int32_t processors) noexcept;
    // Any thread: renders the last sector of the render queue; true when more were queued.
    bool renderNextSector();
    // The paint's render queue on this thread and borrowed workers; on an error the sectors
    // left are dirty again.
    CError* renderQueuedSectors();
    void updateWindowFrame();
    // rect: window pixels.
    void invalidatePlatformRect(const double* rect, double xFactor, double yFactor);
    // The paint's copy: the requested rectangle (points), widened by what is still dirty, put
    // from the sectors under the request to the window's surface.
    void copyToSurface(CAttrMap* params);

    // Main thread, once per dirty sector per paint: chooses the part of the sector to draw, the
    // views to draw there in z order with the rectangle each may draw and the rectangle it covers
    // opaquely (without the leading views a valid cache restores), prepares each view once per
    // paint and resolves the colour tables the drawing will read (for a cross-fade, both colour
    // states).
    void buildSectorDrawList(CSector* sector);
    // Any render thread, each sector on one thread: draws the sector's draw list into its bitmap,
    // restoring the leading static views from the sector's cache when it is valid and skipping
    // the parts of static views that later opaque views cover. Writes only the sector and its
    // bitmaps; reads the views.
    void renderSector(CSector* sector) const;

    // The scale record's pixel ratio and its inverse (1 before the root area exists).
    double getPixelRatio() const noexcept override;
    double getInversePixelRatio() const noexcept override;
    // The root area's clip size in window pixels.
    double getRootWidth() const noexcept;
    double getRootHeight() const noexcept;
    CPlatformWindow* getPlatformWindow() const noexcept { return platformWindow.get(); }

    // A popup steps below the other windows while stillBehind answers true (asked at the render
    // timer's ticks), then comes to the front again with the popups of its root view: the
    // desktop's file chooser it asked for is another program's window, which the window manager
    // keeps in front of the host's window but cannot put over a popup. Other windows stay.
    void stayBehindWhile(std::function<bool()> stillBehind);
    bool isBehind() const noexcept { return bool(behindWhile); }

    std::unique_ptr<CPlatformWindow> platformWindow;
    double ownerPosSeen[2] = {};
    uint8_t isOwnerPosSeen = 0; // ownerPosSeen holds where the owner was when the popup opened
    // The owner's size when last seen, and the UI time until which moves of the owner place its
    // new size: the window manager and the host may each move a grown window, in either order.
    double ownerSizeSeen[2] = {};
    double ownerPlacementDeadline = 0.0;
    double nextAutoClickTime = 0.0;
    CUpdateTimer* autoClickTimer = nullptr;
    CObjectEventBridge* eventBridge = nullptr;
    int32_t frameRect[4] = {};
    CUpdateTimer* deactivateTimer = nullptr;
    uint8_t isLayerSetupPending = 1;
    uint8_t isPixelSizeChanged = 0;
    uint8_t isFirstPaintRunning = 0; // inside the first paint, which sets the frame after its render
    CTarget<CGlobalSettings*> globalSettings;
    uint8_t isMouseSeen = 0;
    uint8_t isHelperWindow = 0;
    uint8_t isEmbedded = 0;
    uint8_t isMainWindow = 0;
    uint8_t isPointerInside = 0;
    uint8_t isPopupWindow = 0;
    uint8_t isClosing = 0;
    // The button of a question that Tab gave the keyboard focus, by its place among the question's
    // buttons; -1: none yet (the default button takes Enter and Space).
    int32_t questionFocus = -1;
    uint8_t isShown = 0;
    uint8_t isWindowPositionStored = 0;
    uint8_t isWindowPositionStoredGlobally = 0;
    // Paints since the platform side was made; 0: never painted.
    int32_t paintCount = 0;
    // The number of the current draw pass, never reset: a view is prepared once per pass. The
    // paint raises it before it builds the draw lists.
    int32_t drawPass = 1;
    CUpdateTimer* renderTimer = nullptr;
    CView* rootView = nullptr;
    // Clock time (seconds) before which "focus-lost", and the showing of a popup, leave the key
    // focus where it is: set when an editor opens its on-screen keyboard, cleared before a field
    // gives up the focus itself.
    double focusKeepDeadline = 0.0;
    CSectorMap* sectorMap = nullptr;
    CString uniqueName;
    CIntervalTimer* actualPosTimer = nullptr;
    double actualPos[2] = {};
    double basePos[2] = {};
    // The popup (opener and window) that was open when this popup opened over it.
    // The platform said the focus went with a click (a button held).
    uint8_t focusLostByClick = 0;
    CString coveredPopupOpener;
    CString coveredPopupWindow;
    double requestedPos[2] = {};
    CTarget<CWindowSharedData*> sharedData;
    // Seconds since start when the window was shown.
    double openTime = 0.0;
    // Of the last paint: the workers it borrowed; and sectors rendered since the window was made.
    int32_t lastRenderJobs = 0;
    std::atomic<int32_t> renderedSectorCount{0};

private:
    void onWindowEvent(CPlatformWindow& window, const CWindowEvent& event) override;
    std::function<bool()> behindWhile;
    // This window, then the popup its root view holds open and so on, to the front.
    void comeToFront();
    // The window of the view that is the parent object of the root view, when there is one.
    CWindowRenderer* getOwnerWindow() const;
    // The frame to give the platform: {x, y, width, height} in points.
    CError* setPositionAttrs(bool runY);
    // A main window that goes into the host's window ("ParentWindow" of the editor's root).
    bool isEmbeddedMain() const;
    // The work area of the main screen; zero without one.
    CScreenRect getMainScreenVisibleRect();
    void listenToTimers(bool listen);
    CError* routeButton(CAttrMap* params, int32_t button, bool down);
    CError* onKey(CAttrMap* params, bool isPress);
    CError* runOwnEvent(const char* name, CAttrMap* params);
    // Gives the window's timers its frame rate.
    CError* applyFps();

    // The window's position by centring, popup flipping or its alignment.
    CError* placeByRules();
    // The position asked for, in screen units, kept and announced through the "x" and "y"
    // attributes, whose handlers read both back.
    CError* requestPosition(double x, double y);

    double fps = 40.0;
    bool isPlacing = false;
};

} // namespace zel
