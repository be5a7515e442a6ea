#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace zel {

class CViewArea;

// A part of a view awaiting repaint, in window pixels.
struct CViewDirtyRect {
    double x;
    double y;
    double width;
    double height;
};

// The lowest layer of every view: owns the view's layout node and turns the placement
// attributes of its element into settings of that node; fixes the z-index at init, keeps the
// view's own and effective opacities, the repaint bookkeeping the render pass consumes, and the
// disabled flag. Main thread only.
class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    CViewBasePlacement() = default;
    ~CViewBasePlacement() override;

    CError* init() override;

    // ---- virtual operations of the layer, in schema order
    // How completely the view paints its own rectangle (1.0: opaque).
    virtual double getOpaqueness();
    virtual CError* setDisabled(bool value);
    virtual CError* attrAlignmentH(CAttrValue* value);
    virtual CError* attrAlignmentV(CAttrValue* value);
    virtual CError* attrCompactWidth(CAttrValue* value);
    virtual CError* attrCompactHeight(CAttrValue* value);
    virtual CError* attrDrawOpacity(CAttrValue* value);
    virtual CError* attrInlineAlignmentH(CAttrValue* value);
    virtual CError* attrInlineAlignmentV(CAttrValue* value);
    virtual CError* attrInnerBorder(CAttrValue* value);
    virtual CError* attrIsDisabled(CAttrValue* value);
    virtual CError* attrIsHidden(CAttrValue* value);
    virtual CError* attrIsInlineVertical(CAttrValue* value);
    virtual CError* attrIsNewInlineRow(CAttrValue* value);
    virtual CError* attrIsVisible(CAttrValue* value);
    virtual CError* attrMaxWidth(CAttrValue* value);
    virtual CError* attrMaxHeight(CAttrValue* value);
    virtual CError* attrMinRatioX(CAttrValue* value);
    virtual CError* attrMinRatioY(CAttrValue* value);
    virtual CError* attrMinWidth(CAttrValue* value);
    virtual CError* attrMinHeight(CAttrValue* value);
    virtual CError* attrOffsetX(CAttrValue* value);
    virtual CError* attrOffsetY(CAttrValue* value);
    virtual CError* attrOpacity(CAttrValue* value);
    virtual CError* attrOpaqueBorder(CAttrValue* value);
    virtual CError* attrOuterBorder(CAttrValue* value);
    virtual CError* attrPlacement(CAttrValue* value);
    virtual CError* attrRatioX(CAttrValue* value);
    virtual CError* attrRatioY(CAttrValue* value);
    virtual CError* attrScrollerWidth(CAttrValue* value);
    virtual CError* attrScrollerHeight(CAttrValue* value);
    virtual CError* attrSpread(CAttrValue* value);
    virtual CError* attrWidth(CAttrValue* value);
    virtual CError* attrHeight(CAttrValue* value);
    // Called on the root view: every sector of the window that lists view is rendered again.
    virtual void invalidateViewSectors(const double* rect, CViewBasePlacement* view) = 0;
    // Re-solves the view's area subtree at once and updates the hover state.
    virtual CError* updateLayoutNow() = 0;
    virtual CError* onDisabledChanged();

    static void declareAttributes(CClassDescriptor* descriptor);

    void invalidate();
    // rect relative to the view.
    void invalidateRect(const double* rect);
    void invalidateDescendants();
    void setOpacity(double value);
    void setDrawOpacity(double value);
    CError* updateAreaTree();

    // Border syntax: outputs left, top, right, bottom; problems are printed, never returned.
    static void parseBorder(const CViewBasePlacement* view, const CString& text, double& left, double& top,
                            double& right, double& bottom, bool isRounded, bool isScaled);
    // The text without its last character as a number, times 0.01; 0 when it does not parse.
    static double parsePercentText(const CString& text);
    // A whole number text; 0 when it does not parse.
    static double parseNumber(const CString& text);
    // The tree's scale, the factor of absolute sizes (1 before the view has an area).
    double getScale() const noexcept;
    // Prints the message, followed by " // " and the view's full name when it has one.
    void printWithName(const CString& message) const;
    // z-index sums saturate at the 32-bit range instead of wrapping.
    static int32_t saturateInt32(int64_t v) noexcept;

    int32_t preparedFrame = 0;
    CArray<CViewDirtyRect> dirtyRects;
    double drawOpacity = 1.0;
    double effectiveDrawOpacity = 1.0;
    uint8_t isDecorative = 0;
    uint8_t isDisabled = 0;
    uint8_t isDynamic = 0;
    uint8_t isFullyDirty = 0;
    uint8_t isScrollable = 0;
    double opacity = 1.0;
    double effectiveOpacity = 1.0;
    CViewBasePlacement* parentView = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* area = nullptr;
    int32_t zIndex = 0;

private:
    void computeZIndex();
    void updateOpacityProducts();
    static bool parseAlignment(CAttrValue* value, const char* first, const char* last, int32_t& out);
    CError* setSizeAttr(CAttrValue* value, bool isWidth);
    CError* setMinMaxAttr(CAttrValue* value, bool isWidth, bool isMin);
    CError* moveOutOfInlineFlow(bool isWidth);
};

} // namespace zel
