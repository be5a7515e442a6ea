#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CTreeMap.h"
#include "Other/CRect.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewBase.h"
#include "UI/CViewColorSlotRect.h"

namespace zel {

class CColor;
class CHIDInfo;
class CImage;
class CImageLayer;
class CImageSet;
class CSector;
class CSectorMap;
class CViewColorTable;
class CViewHost;
class CViewWindow;
class CWindowRenderer;
struct CImageDrawJob;
struct CViewPreparedImage;

// The base of every visible element of the editor. Completes the layers below with what all
// views share: the colour table and colour slots, the image set, the links to the window layer
// (CViewHost, CViewWindow) and the sector map, the reaction to a solved rectangle, the gradient
// animation and a dump of the view tree. The root view ("is-root-view") owns its window's sector map and is
// where every view finds its window. Main thread only, apart from drawing.
class CView : public CViewBase, public CIntervalTimerHost, public CUIParamDisableTarget {
public:
    CView() = default;
    ~CView() override;

    CError* init() override;
    CError* initAttrs() override;
    CError* initChilds() override;
    void detachFromParent() override;

    void invalidateViewSectors(const double* rect, CViewBasePlacement* view) override;
    CError* updateLayoutNow() override;
    double getUITime() override;
    CError* onTimer() override;
    // Every view reaches its window through its root view's "window" path.
    CObject* getPacingWindow() const override;
    CError* applySlotsDisabled(bool disabled) override { return setDisabled(disabled); }

    // ---- virtual operations of the view, in schema order
    // node null: the view itself; extraLines may be null.
    virtual CError* dumpTree(CObject* node, int32_t level, const CPtrArray<CString>* extraLines);
    virtual CError* attrColor(CAttrValue* value);
    virtual CError* attrDebugArea(CAttrValue* value);
    virtual CError* attrImageSet(CAttrValue* value);
    virtual CError* attrImageSetRange(CAttrValue* value);
    virtual CError* attrIsGradientAnimated(CAttrValue* value);
    virtual CError* onCloseWindow();
    virtual CError* onDropFiles(CAttrMap* params);
    virtual CError* onDynamicPaletteUpdated();
    virtual CError* onGradientTimer();
    virtual CError* onMinimizeWindow();
    virtual CError* onPreCloseWindow(CAttrMap* params);
    virtual CError* onPopupClosed();
    virtual CError* onPopupCreated(CAttrMap* params);
    virtual CError* onPopupToggle(CAttrMap* params);
    virtual CError* onPopupResult(CAttrMap* params);
    virtual CError* onRequestViewAreaUpdates();
    // total and clip: four f64 each in window pixels.
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // The editor's timers take up their own rates (an idle editor's are slowed down).
    void onAreaWorkQueued() override;
    // Paints the view into the sector being rendered; nothing here.
    virtual void draw(CSector* sector);
    // Whether the view is ready to be drawn this frame.
    virtual bool prepareDraw();
    // Text views keep the keyboard focus on a right press and take auto-clicks.
    virtual bool isTextView() const { return false; }
    // Draws the view into the sector's clipRect: group opacity, the cross-fade of a running
    // visual morph, the debug outline. Render threads; reads the view only.
    virtual void render(CSector* sector);

    static void declareAttributes(CClassDescriptor* descriptor);

    // The index of a new, empty colour slot.
    int32_t addColorSlot();
    // rect relative to the view's total rectangle; slots 0 and 1 follow the solved rectangles.
    void setColorSlotRect(int32_t index, const double* rect);
    // x, y, width, height in whole pixels, edges snapped to 1/128 and rounded half away from zero.
    static void toPixelRect(const double* rect, int32_t* out);
    CError* updateScroller();

    // ---- drawing (render threads unless said otherwise)
    // Main thread: resolves the table and reads the row of its stateIndex.
    CColor* getColorByIndex(CViewColorTable* table, int32_t index);
    CColor* getSlotColor(CViewColorTable* table, int32_t slot);
    // Render threads: the row of a resolved table that the draw call carries
    // (sector->colorStateIndex); the table is not touched.
    CColor* getColorByIndex(const CViewColorTable* table, int32_t index, int32_t stateIndex) const;
    CColor* getSlotColor(const CViewColorTable* table, int32_t slot, int32_t stateIndex) const;
    void highlightColorSlot(CSector* sector, int32_t slot) const;
    void drawColorSlotRect(CSector* sector, int32_t slot, const CColor* color, uint32_t shade) const;
    // h, v: 1 right or bottom, 0 centre, others left or top. out is written only when an image is found.
    void getAlignedImageCoords(int32_t frame, bool rangeRelative, int32_t h, int32_t v, int32_t slot,
                               int32_t* out) const;
    void getImageSize(int32_t frame, bool rangeRelative, double& width, double& height, bool scaled) const;
    // Main thread.
    void getImageColor(int32_t frame, bool rangeRelative, CColor*& color, uint32_t& shade);
    // Main thread: queues the image's layers for preparation before the coming paint.
    void prepareImage(CViewPreparedImage& image, int32_t frame, bool rangeRelative, uint32_t ignoreColorOpacity,
                      CColor* color, double opacity);
    // The record's paint source is filled by the paint's preparation run, or at once when
    // isImmediate (for callers that copy it right away).
    void queueImageDraw(CImageDrawJob*& entry, CImageLayer* layer, CColor* color, bool isText,
                        bool ignoreColorOpacity, double opacity, bool isImmediate = false);
    // position: window pixels.
    void drawImage(CSector* sector, const CViewPreparedImage& image, const int32_t* position, int32_t slot,
                   bool tileX, bool tileY) const;
    // The scale images are measured in: the window's visual scale times its pixel ratio.
    double getWindowScale() const noexcept;

    // ---- the window and its popups (main thread)
    // The object the root view's "window" names, when it is a window object.
    CViewWindow* getViewWindow() const;
    // The same window as the window object; defined with CWindowRenderer, which views do not
    // include.
    CWindowRenderer* getWindowRenderer() const;
    // The root view of the top-level window holding this view's window; null without one.
    CView* getTopRootView() const;
    CHIDInfo* getHIDInfo() const;
    void showCursor(bool isShow);
    // p: window pixels.
    void moveMouseCursor(const double* p);
    // p: relative to the view's total rectangle, window pixels.
    void moveMouseCursorBy(const double* p);
    // The pointer in window pixels (relative to the clip or total rectangle when asked): false
    // without a shown window, or when it is outside (relative) or outside the window.
    bool getCursorPos(double* out, bool useClip, bool relative);
    double getCursorScale() const noexcept { return 1.0; }
    // The window's top-left corner on the screen in points; (0, 0) without a shown window.
    void getWindowActualPos(double* out) const;
    CError* runMouseWheel(CAttrMap* params);
    // Shows the error in the error popup (releasing it); false without an error.
    bool showError(CError* error, const CString& title, bool allowCopy);
    void showErrorPopup(const CString& text, const CString& title, bool allowCopy);

    uint8_t isDebugArea = 0;
    // The editor's window shared data, found at init.
    CViewHost* viewHost = nullptr;
    CSectorMap* sectorMap = nullptr;
    CArray<CViewColorSlotRect*> colorSlots;
    CViewColorTable* colorTable = nullptr;
    double gradientStartTime = 0.0;
    CImageSet* imageSet = nullptr;
    uint8_t isAutoRatioX = 0;
    uint8_t isAutoRatioY = 0;
    uint8_t isColorTableShared = 0;
    uint8_t isDrawnDisabled = 0;
    uint8_t isGradientAnimated = 0;
    uint8_t isLocalPopupOpen = 0;
    uint8_t isReadyToDraw = 0;
    uint8_t isViewAreaUpdateRequested = 0;
    uint8_t isWindowDraggable = 0;
    double lastClipRect[4] = {};
    double lastTotalRect[4] = {};
    CTreeMap<CString, CString> popupWindows;
    CView* parentCView = nullptr;
    CString* localPopupWindow = nullptr;
    CView* rootCView = nullptr;

private:
    // The image a frame selects and its first layer; null when there is none.
    CImage* findImage(int32_t frame, bool rangeRelative) const;
    // The row of the table for a colour state, for the draw call.
    int32_t colorStateIndexOf(const CString& colorState) const;
    bool slotRectInSector(const CSector* sector, int32_t slot, CRect& out) const;
    void releaseColorTable();
    void releaseColorSlots();
    CError* applyAutoRatio(bool horizontal);
};

} // namespace zel
