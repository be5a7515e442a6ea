#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "Platform/CIdlePacer.h"
#include "Platform/CSpinLock.h"
#include "UI/CHIDInfo.h"
#include "UI/CUpdateTimerHost.h"
#include "UI/CViewHost.h"

namespace zel {

class CColor;
class CUpdateTimerGroup;
class CImageLayer;
class CView;
class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;
class CWindowSystem;
struct CImageDrawJob;

// The image preparation of one total scale for the coming paint: the layers still to be
// rasterised at that scale, each with the records waiting for it, and what that costs. The
// copies made stay with their layers (CImageLayer::getScaled), so a later paint finds them
// there; nothing here outlives a released layer.
struct CPrepareScaleGroup {
    double scale = 1.0;
    CTreeMap<CImageLayer*, CArray<CImageDrawJob*>> pendingLayers;
    uint64_t scaledPixels = 0;
    uint64_t sourceWork = 0;
};

// The state one editor's windows share, the object "ui.window-shared-data": the open windows
// and the main one, the current popup and its opener, modal blocking, the pointer record, the
// chain of hovered views, keyboard focus, the hint source, counted cursor hiding, the UI time
// views pace their animations by, and the image records of the coming paint. Windows are kept
// by full name and looked up again at each use, since event handlers may destroy any of them.
//
// Main thread only; the re-entry flags guard against calls made by event handlers on it.
class CWindowSharedData : public CObject, public CUpdateTimerHost, public CViewHost {
public:
    // Records of the image-layer store are made this many at a time.
    static constexpr int32_t imageDrawJobChunk = 2048;

    CWindowSharedData() = default;
    ~CWindowSharedData() override;

    // The children, then the opener and closer references, then the UI time.
    CError* initChilds() override;

    // Seconds since the framework started, on the raw monotonic clock.
    static double getTimeSinceStart() noexcept;
    // Reads the clock into uiTime; render ticks and paints call it.
    void updateUITime() noexcept { uiTime = getTimeSinceStart(); }
    // Tests drive morphs and animations with a time of their own.
    void setUITime(double seconds) noexcept { uiTime = seconds; }
    double getUITime() const noexcept override { return uiTime; }
    CHIDInfo& getHIDInfo() noexcept override { return hidInfo; }
    int32_t takePopupNumber() noexcept override { return ++popupCounter; }

    // ---- the pace of the editor's timers
    //
    // An editor with nothing to do should cost next to nothing: the passes of its fast timer
    // groups (the frame rate's) keep the idle pace of the main loop's poll timers (CIdlePacer),
    // so that once they have found no work for its quiet spell every group faster than
    // kIdlePaceMs fires at kIdlePaceMs instead, and the main loop lets it ride on the
    // instance's slow host timer.
    // Work is what keepPace reports: an invalidation or layout, a window event (input comes
    // through the display connection's descriptor, not a tick), a message from the audio
    // side, data for the meters, a timer filed at a new rate. It brings the groups back to
    // their own rates at once; a held pointer button keeps them there too.
    static constexpr int32_t kIdlePaceMs = int32_t(CIdlePacer::kIdleIntervalNs / 1000000);
    static constexpr int32_t kQuietMsBeforeIdle = int32_t(CIdlePacer::kIdleAfterNs / 1000000);
    void keepPace() override;
    // The end of a pass of one of the host's groups.
    void onTimerPass(const CUpdateTimerGroup* group) override;
    bool isIdlePaced() const noexcept { return idlePaced != 0; }

    // ---- windows
    CError* addWindow(CWindowRenderer* window);
    // Unregisters the window and recomputes the blocking; the main window's closing only
    // forgets it (a plug-in's editor never ends the process).
    CError* onWindowClosed(CWindowRenderer* window);
    void setMainWindow(CWindowRenderer* window);
    CWindowRenderer* getMainWindow() const;
    // Either may be null; kept by full name.
    void setPopup(CObject* opener, CWindowRenderer* popup);
    CWindowRenderer* getPopupWindow() const;
    CView* getPopupRootView() const;
    // The window of an entry of windows; null when it no longer resolves to one.
    CWindowRenderer* findWindow(const CString& path) const;

    // The topmost view under the pointer: the popup when the pointer is on it, else the given
    // window unless it is blocked; null for points in the root area's inner borders.
    CView* findViewAtCursor(CObject* window, uint8_t hintMode, uint8_t skipClickThrough) override;

    // Forwarded to the opener and closer children; without them the look-up's error.
    CError* openWindow(const CString& openerViewPath, const CString& windowTag, const CString& childName,
                       CAttrMap* params, const CString& waitForPath, bool isShowError) override;
    // Closes the window and the windows inside it: the modal ones first, latest first.
    CError* closeWindow(CWindowRenderer* window);

    // Only the latest modal window and the windows inside it stay unblocked.
    CError* updateBlockedWindows();
    // Focus to a view that is not focusable (or disabled) clears it.
    CError* setKeyFocus(CView* view, bool isTab);
    CError* setHintView(CView* view, CWindowRenderer* window);
    CError* updateHintText();
    // Moves the hover chain to the view (null: nothing hovered) and sends the enter and exit
    // events; a call from one of those handlers runs after the running update.
    CError* updateTopHover(CView* view) override;

    // Counted: the first hide and the last show reach the platform.
    void showCursor(bool isShow) override;
    void showCursorForced();
    // Runs up to count calls queued on the main loop; true while an open window is not
    // closing. A call from a dispatched call returns true at once.
    bool runModalLoop(bool isWait, int32_t count);

    // ---- the process-wide keyboard owner, shared by every editor of the process
    static void acquireKeyOwner(CWindowRenderer* window);
    static void releaseKeyOwner(CWindowRenderer* window);
    static CWindowRenderer* getKeyOwner();

    // ---- image records of the coming paint
    // A record for an image layer a view queues for the coming paint (CView::queueImageDraw).
    CImageDrawJob* takeImageDrawJob() override;
    // Asks for the record's paint source: the layer at the scale, tinted by the colour (nothing
    // is drawn without one). A layer ready at that scale fills it at once; any other waits in
    // its scale's group for runPrepareJobs, which rasterises it once for every record asking,
    // unless isImmediate: then it is made at once on this thread, for callers that copy the
    // source before the paint prepares. Main thread, while no preparation runs.
    void addPrepareJob(CImageDrawJob* job, CImageLayer* layer, const CColor* color, bool ignoreColorOpacity,
                       double opacity, double scale, bool isImmediate = false) override;
    // Prepares every waiting layer, group by group, on this thread and, when the work is large,
    // on up to maxWorkers borrowed worker threads. Errors of the workers are printed.
    void runPrepareJobs(int32_t maxWorkers);
    // Rasterises one waiting layer of the group and fills its records; true when more were
    // waiting. Any thread, during runPrepareJobs.
    bool prepareNextLayer(CPrepareScaleGroup* group);
    // After a paint: the records taken for it are free again, and a request still waiting on
    // one of them is dropped with it.
    void recycleImageDrawJobs();

    CString clickedViewPath;
    CString keyFocusViewPath;
    CString keyFocusWindowPath;
    CHIDInfo hidInfo;
    CString hintViewPath;
    CString hintWindowPath;
    CPtrArray<CString> hoverChain; // topmost view first
    CString pressedViewPath;
    uint8_t isHoverUpdating = 0;
    uint8_t isHoverUpdatePending = 0;
    uint8_t isInModalDispatch = 0;
    uint8_t isPressSimulatedRight = 0;
    static constexpr int32_t kNoButton = '?';
    int32_t pressedButton = kNoButton; // 'L', 'R' or kNoButton
    CString mainWindowPath;
    int32_t popupCounter = 0;
    CString popupOpenerPath;
    CString popupWindowPath;
    CString pendingHoverViewPath;
    double uiTime = 0.0;
    CTarget<CWindowCloser*> windowCloser;
    CTarget<CWindowOpener*> windowOpener;
    CPtrArray<CString> windows; // full names, in registration order
    // The platform side of the editor's windows, set by whoever builds the editor (not owned;
    // it outlives the windows), or taken at initChilds from the pointer attribute
    // "WindowSystemPtr" of the editor's root object. Null: windows are never put on the screen.
    CWindowSystem* windowSystem = nullptr;

    CArray<CImageDrawJob*> freeImageDrawJobs;
    CArray<CImageDrawJob*> usedImageDrawJobs;
    // Held to take a waiting layer and by nothing else: the rasterising runs outside it.
    CSpinLock prepareLock;
    // One per total scale met, in the order met.
    CPtrArray<CPrepareScaleGroup> prepareGroups;
    // The worker jobs the last preparation run added, all groups together.
    int32_t lastPrepareJobs = 0;

private:
    void setIdlePace(bool on);
    CError* runHoverUpdate(CView* view);
    // Views by full name; null when empty or not a view.
    CView* findView(const CString& path) const;

    CArray<CImageDrawJob*> imageDrawJobChunks; // each imageDrawJobChunk records, owned
    int32_t lastChunkUsed = imageDrawJobChunk;
    uint8_t paceKept = 1; // work reported since the last pass
    uint8_t idlePaced = 0;
    CIdlePacer pacer; // fed with the intervals of the passes
};

} // namespace zel
