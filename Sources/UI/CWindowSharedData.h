#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CHIDInfo.h"

namespace zel {

class CColor;
class CImageLayer;
class CView;
struct CImageDrawJob;

// The state one editor's windows share, the object "ui.window-shared-data". So far the UI time
// that views pace their animations by, and the hover queries a view makes after its layout
// changed; the rest of the shared state joins with the windows.
class CWindowSharedData : public CObject {
public:
    // Records of the image-layer store are made this many at a time.
    static constexpr int32_t imageDrawJobChunk = 2048;

    CWindowSharedData() = default;
    ~CWindowSharedData() override;

    CError* initChilds() override;

    // Seconds since the framework started, on the raw monotonic clock.
    static double getTimeSinceStart() noexcept;
    // Reads the clock into uiTime; render ticks and paints call it.
    void updateUITime() noexcept { uiTime = getTimeSinceStart(); }
    // Tests drive morphs and animations with a time of their own.
    void setUITime(double seconds) noexcept { uiTime = seconds; }
    double getUITime() const noexcept { return uiTime; }

    // The topmost view under the pointer in the window (its window object); null while no
    // window tracks the pointer.
    CView* findViewAtCursor(CObject* window, uint8_t hintMode, uint8_t skipClickThrough);
    // Moves the hover chain to the view under the pointer; nothing while no window tracks it.
    CError* updateTopHover(CView* view);

    // A record for an image layer a view queues for the coming paint (CView::queueImageDraw).
    CImageDrawJob* takeImageDrawJob();
    // Fills the record's paint source: the layer at the scale, tinted by the colour (nothing is
    // drawn without one). Done at once on the calling (main) thread.
    void addPrepareJob(CImageDrawJob* job, CImageLayer* layer, const CColor* color, bool ignoreColorOpacity,
                       double opacity, double scale);
    // After a paint: the records taken for it are free again.
    void recycleImageDrawJobs();

    double uiTime = 0.0;
    CHIDInfo hidInfo;
    CArray<CImageDrawJob*> freeImageDrawJobs;
    CArray<CImageDrawJob*> usedImageDrawJobs;

private:
    CArray<CImageDrawJob*> imageDrawJobChunks; // each imageDrawJobChunk records, owned
    int32_t lastChunkUsed = imageDrawJobChunk;
};

} // namespace zel
