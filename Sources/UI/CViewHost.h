#pragma once

#include <cstdint>

namespace zel {

class CAttrMap;
class CColor;
class CError;
class CHIDInfo;
class CImageLayer;
class CObject;
class CString;
class CView;
struct CImageDrawJob;

// What the views need of the editor's window layer: the input record, the UI clock, the hover,
// popups and the image records of the coming paint. The editor's window shared data
// ("ui.window-shared-data") implements it; every view finds it at init.
//
// Main thread only.
class CViewHost {
public:
    virtual ~CViewHost() = default;

    virtual CHIDInfo& getHIDInfo() noexcept = 0;
    // The UI time of the running tick, in seconds.
    virtual double getUITime() const noexcept = 0;
    // Work was queued: an idle editor takes up its timers' own rates again.
    virtual void keepPace() = 0;
    // Counted: the first hide and the last show reach the platform.
    virtual void showCursor(bool isShow) = 0;
    // The topmost view under the pointer in the window (or the popup over it); null for none.
    virtual CView* findViewAtCursor(CObject* window, uint8_t hintMode, uint8_t skipClickThrough) = 0;
    // Moves the hover chain to the view (null: nothing hovered).
    virtual CError* updateTopHover(CView* view) = 0;
    // The number of the next popup the editor opens, counted from 1.
    virtual int32_t takePopupNumber() noexcept = 0;
    virtual CError* openWindow(const CString& openerViewPath, const CString& windowTag, const CString& childName,
                               CAttrMap* params, const CString& waitForPath, bool isShowError) = 0;
    // A record for an image layer a view queues for the coming paint, and the request for its
    // paint source (CWindowSharedData::addPrepareJob).
    virtual CImageDrawJob* takeImageDrawJob() = 0;
    virtual void addPrepareJob(CImageDrawJob* job, CImageLayer* layer, const CColor* color, bool ignoreColorOpacity,
                               double opacity, double scale, bool isImmediate = false) = 0;
};

} // namespace zel
