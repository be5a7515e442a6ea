/*
 * Declares the node from which a window's layout tree is built. Inputs and results sit in numbered
 * slots, each a record of the shared network with an index for use in formulas and a pointer for
 * reading its value. Settings outside the slots are plain fields, and many of their setters queue
 * the area or its parent. Parents and children point at each other without owning one another;
 * shared data belongs to the root. The size setters come in width and height pairs that end in one
 * private method with a flag for the axis.
 */
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "UI/CViewAreaFormula.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewAreaRow.h"
#include "UI/CViewAreaScale.h"
#include "UI/CViewAreaUpdateHandler.h"
#include "UI/CViewAreaValue.h"

namespace zel {

class CError;

// The layout node of one view: its inputs and results as records of the window's value
// network, the settings from which the layout pass builds the formulas of its children, and
// the rectangles last reported to the view. Setters change one value or queue work; the
// layout pass (updateTree) does the rest once. Main thread only.
class CViewArea : public CCheckedObject {
public:
    // Indexes both slotIndices and slotValues, so the order here is the order in which records are
    // allocated.
    enum Slot : int32_t {
        X, Y, Width, Height,
        // Both border groups follow the order of Side, so a side can be added to the first slot of
        // its group.
        InnerBorderBottom, InnerBorderLeft, InnerBorderRight, InnerBorderTop,
        OuterBorderBottom, OuterBorderLeft, OuterBorderRight, OuterBorderTop,
        // DockedChildCount is read by the balanced sizes of the children, not by the area's own.
        DockedChildCount, CompactWidth, CompactHeight,
        MinWidth, MinHeight, MaxWidth, MaxHeight,
        PlacementX, PlacementY, PlacementWidth, PlacementHeight,
        ReferenceWidth, ReferenceHeight,
        OffsetX, OffsetY, RatioX, RatioY, ScrollerWidth, ScrollerHeight,
        kSlotCount,
        // Everything from OffsetX on exists in scrollable areas only: 25 slots for a plain area,
        // 31 for a scrollable one. A slot that plain areas need has to go before OffsetX.
        kPlainSlotCount = OffsetX,
    };

    // The three scroller kinds at the end are accepted only under a scrollable parent;
    // setPlacement turns them into PlacementInline elsewhere.
    enum Placement : int32_t {
        PlacementNone, PlacementInline, PlacementFull, PlacementTop, PlacementBottom, PlacementLeft,
        PlacementRight, PlacementOverlay, PlacementWindowOverlay, PlacementMatch, PlacementScrollerH,
        PlacementScrollerV, PlacementScrollerP,
    };

    // Tells which form was last written to a size or limit slot. The formula does the sizing; the
    // mode only lets other code ask what kind it is.
    enum SizeMode : int32_t {
        ModeNone, ModeBalanced, ModeCompact, ModeCompactFraction, ModeFull, ModeFixed, ModeFraction,
    };

    // Bottom, left, right, top: the order of every border-like quadruple.
    enum Side : int32_t { SideBottom, SideLeft, SideRight, SideTop };

    // A null parent makes the area the root of a new window tree. Otherwise the area joins the end
    // of the tree at once, and both its parent and its scrollability stay fixed for life.
    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool scrollable);
    virtual ~CViewArea();
    // The parent's child list, the queues and following areas keep the address of an area, so a
    // copy would be known to none of them.
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // ---- settings
    void setAlignmentH(int32_t v);
    // Alignment is settled by the parent, so the parent is queued, and only if the value differs.
    void setAlignmentV(int32_t v);
    void setInlineAlignmentH(int32_t v);
    void setInlineAlignmentV(int32_t v);
    void setInlineVertical(bool v);
    // Marks a property of this area within the parent's rows, so the parent is arranged again, not
    // the area.
    void setNewInlineRow(bool v);
    void setPlacement(int32_t kind);
    void setVisible(bool v);
    void setCompactWidth(double v);
    void setCompactHeight(double v);
    // Logical units: the value is taken as a factor of the scale.
    void setInnerBorderBottom(double v) { setScaledConstant(InnerBorderBottom, v, false); }
    // A border of 8 is 12 pixels at scale 1.5.
    void setInnerBorderLeft(double v) { setScaledConstant(InnerBorderLeft, v, false); }
    void setInnerBorderRight(double v) { setScaledConstant(InnerBorderRight, v, false); }
    void setInnerBorderTop(double v) { setScaledConstant(InnerBorderTop, v, false); }
    // Pixels at the current scale, following later changes of the scale.
    void setOuterBorderBottom(double v) { setScaledConstant(OuterBorderBottom, v, true); }
    // A border of 12 pixels set at scale 1.5 is kept as 8 and becomes 16 at scale 2.
    void setOuterBorderLeft(double v) { setScaledConstant(OuterBorderLeft, v, true); }
    void setOuterBorderRight(double v) { setScaledConstant(OuterBorderRight, v, true); }
    void setOuterBorderTop(double v) { setScaledConstant(OuterBorderTop, v, true); }
    // Limits are slots of their own that the size formulas refer to, so limits and sizes can be
    // set in any order.
    void setMinWidth(double v);
    void setMinHeight(double v);
    void setMaxWidth(double v);
    void setMaxHeight(double v);
    // Measured on the reference size of the axis, with the outer borders taken off after the
    // multiplication.
    void setMinWidthFraction(double f);
    void setMinHeightFraction(double f);
    void setMaxWidthFraction(double f);
    void setMaxHeightFraction(double f);
    void setMinWidthBalanced();
    void setMinHeightBalanced();
    // Makes the content size plus inner borders the lower limit, whatever form the size itself
    // uses.
    void setMinWidthCompact();
    void setMinHeightCompact();
    // The flag handed on is true for the horizontal axis and false for the vertical one, here and
    // in the pairs below.
    void setWidthBalanced() { setSizeBalanced(true); }
    void setHeightBalanced() { setSizeBalanced(false); }
    void setWidthCompact() { setSizeCompact(true); }
    void setHeightCompact() { setSizeCompact(false); }
    void setWidthCompactFraction(double f) { setSizeCompactFraction(true, f); }
    void setHeightCompactFraction(double f) { setSizeCompactFraction(false, f); }
    void setWidthFull() { setSizeFull(true); }
    void setHeightFull() { setSizeFull(false); }
    // Takes pixels at the current scale; negative values and NaN count as 0 in the formula.
    void setWidth(double v) { setSizeFixed(true, v); }
    void setHeight(double v) { setSizeFixed(false, v); }
    void setWidthFraction(double f) { setSizeFraction(true, f); }
    void setHeightFraction(double f) { setSizeFraction(false, f); }
    // Has no effect on an area that is not scrollable; the same goes for offsets and ratios.
    void setScrollerWidth(double v);
    void setScrollerHeight(double v);
    void setOffsetX(double v);
    void setOffsetY(double v);
    void setRatioX(double v);
    void setRatioY(double v);
    void setMinRatioX(double v);
    void setMinRatioY(double v);
    // Stored without the scale and multiplied by it on reading, so a spread set once follows the
    // scale.
    void setSpreadBottom(double v) { setSpread(SideBottom, v); }
    void setSpreadLeft(double v) { setSpread(SideLeft, v); }
    void setSpreadRight(double v) { setSpread(SideRight, v); }
    void setSpreadTop(double v) { setSpread(SideTop, v); }
    // kind is kept as the flag behind getHasOpaqueBorder, so 0 means no border even if widths are
    // given.
    void setOpaqueBorder(int32_t kind, double left, double top, double right, double bottom);
    void setUnclipLevel(int32_t level);
    void setScale(double scale, double pixelRatio);
    // The area placement "match" follows; forgotten when that area goes.
    void setMatchArea(CViewArea* area) noexcept;

    // ---- readers
    double getSpreadBottom() const noexcept { return spread[SideBottom] * scaleValue->value; }
    // Uses the scale at the time of the call, so the result can change without a new setter call.
    double getSpreadLeft() const noexcept { return spread[SideLeft] * scaleValue->value; }
    double getSpreadRight() const noexcept { return spread[SideRight] * scaleValue->value; }
    double getSpreadTop() const noexcept { return spread[SideTop] * scaleValue->value; }
    void applyOpaqueBorder(const double* in, double* out) const noexcept;
    void dump(const char* prefix) const;

    // The slot has to exist: in a plain area the pointers from OffsetX on are null. Ask hasSlot
    // first when the slot is not known to be there.
    double value(int32_t slot) const noexcept { return slotValues[slot]->value; }
    // Gives the record index for use in a formula, or -1 for a scroll slot of a plain area.
    int32_t slotIndex(int32_t slot) const noexcept { return slotIndices[slot]; }
    bool hasSlot(int32_t slot) const noexcept { return slot >= 0 && slot < (isScrollable ? kSlotCount : kPlainSlotCount); }
    const double* getClipRect() const noexcept { return clipRect; }
    const double* getTotalRect() const noexcept { return totalRect; }
    // The same object for the whole window; it goes when the root is destroyed, so it must not be
    // kept longer.
    CViewAreaNetwork* getNetwork() const noexcept { return network; }
    CViewArea* getParent() const noexcept { return parent; }
    CViewArea* getRoot() const noexcept { return root; }
    CViewAreaScale* getScaleRecord() const noexcept { return scaleRecord; }
    CViewAreaUpdateHandler* getHandler() const noexcept { return handler; }
    const CArray<CViewArea*>& getChildren() const noexcept { return children; }
    const CArray<CViewAreaRow>& getRows() const noexcept { return rows; }
    int32_t getPlacement() const noexcept { return placement; }
    int32_t getWidthMode() const noexcept { return widthMode; }
    int32_t getHeightMode() const noexcept { return heightMode; }
    int32_t getMinWidthMode() const noexcept { return minWidthMode; }
    int32_t getMinHeightMode() const noexcept { return minHeightMode; }
    int32_t getMaxHeightMode() const noexcept { return maxHeightMode; }
    int32_t getAlignmentH() const noexcept { return alignmentH; }
    int32_t getAlignmentV() const noexcept { return alignmentV; }
    int32_t getUnclipLevel() const noexcept { return unclipLevel; }
    bool getHasOpaqueBorder() const noexcept { return hasOpaqueBorder != 0; }
    const double* getOpaqueBorder() const noexcept { return opaqueBorder; }
    // The stored factor without the scale; getSpreadLeft and its siblings give the scaled length.
    double getSpreadFactor(int32_t side) const noexcept { return spread[side]; }
    int32_t getMaxWidthMode() const noexcept { return maxWidthMode; }
    double getMinRatioX() const noexcept { return minRatioX; }
    double getMinRatioY() const noexcept { return minRatioY; }
    bool getIsAutoCompactWidth() const noexcept { return isAutoCompactWidth != 0; }
    bool getIsAutoCompactHeight() const noexcept { return isAutoCompactHeight != 0; }
    bool getIsVisible() const noexcept { return isVisible != 0; }
    // Differs from getIsVisible when an ancestor is hidden: the own flag can be 1 while this is 0.
    bool getIsEffectivelyVisible() const noexcept { return isEffectivelyVisible != 0; }
    bool getIsInScroller() const noexcept { return isInScroller != 0; }
    bool getIsScrollable() const noexcept { return isScrollable != 0; }
    bool isInArrangeBatch() const noexcept { return arrangeBatch != nullptr; }

    // ---- the layout pass
    static constexpr int32_t kMaxRepetitions = 1000;
    // One pass over the whole network of the area's window; the handlers' errors end it.
    CError* updateTree();
    CError* runLayoutPass();
    void arrangeChildren();
    CError* updateGeometry();

private:
    // Axis-dependent slot names of the inline rows.
    struct Axis;

    // Both queue methods skip an area whose arrangeBatch is already set.
    void queueArrangeOfParent();
    void queueArrangeOfSelf();
    // The flag tells whether v is in pixels at the current scale or is already a factor of the
    // scale.
    void setScaledConstant(int32_t slot, double v, bool divideByScale);
    void setSizeBalanced(bool horizontal);
    void setSizeCompact(bool horizontal);
    void setSizeCompactFraction(bool horizontal, double f);
    void setSizeFull(bool horizontal);
    void setSizeFixed(bool horizontal, double v);
    void setSizeFraction(bool horizontal, double f);
    void setSpread(int32_t side, double v);
    void updateEffectiveVisibility();
    // Called on the root by a departing area that is still followed; it reaches all descendants
    // but does not check the area it is called on.
    void forgetMatchesOf(const CViewArea* gone);
    // Size forms; false when the form cannot be built (no parent).
    void appendFractionForm(CViewAreaFormula& f, bool horizontal, double fraction, bool isOwnSize);
    bool appendBalancedForm(CViewAreaFormula& f, bool horizontal, bool isOwnSize);
    void appendCompactForm(CViewAreaFormula& f, bool horizontal);
    // Has to come last in a size formula, since it works on the value pushed before it.
    void appendBoundedRounded(CViewAreaFormula& f, bool horizontal, bool snapped, bool rounded);
    // Neither this nor setConstant checks the slot, so callers working on scroll slots have to
    // check isScrollable first, or they would pass index -1.
    void setFormula(int32_t slot, const CViewAreaFormula& f) { network->setFormula(slotIndices[slot], f); }
    void setConstant(int32_t slot, double v) { network->setConstant(slotIndices[slot], v); }
    // Formulas hold words, not doubles, so a number enters them by the index of a constant.
    int32_t constantIndex(double v) { return network->addConstant(v); }

    // Solver
    void buildBoxFormulas(bool withInnerBorder);
    void updateDockedChildCount();
    void clearChildPlacements();
    void placeDockedChildren();
    void placeFreeChildren();
    void setPlacementBox(CViewArea* child, const CViewAreaFormula& rw, const CViewAreaFormula& rh);
    void appendOuterWidth(CViewAreaFormula& f) const;
    void appendOuterHeight(CViewAreaFormula& f) const;
    void appendOuter(CViewAreaFormula& f, bool horizontal) const;
    static void appendAlign(CViewAreaFormula& f, int32_t alignment, const CViewAreaFormula& d);
    static void appendAlignOuter(CViewAreaFormula& f, int32_t alignment, int32_t sizeSlot, CViewArea* c,
                                 bool horizontal);

    // Inline rows and compact size
    void releaseRows();
    void buildInlineRows();
    void buildInlineRow(int32_t first, int32_t last);
    void placeInlineChildren();
    void offsetInlineBlock();
    void buildCompactWidth() { buildCompactSize(true); }
    void buildCompactHeight() { buildCompactSize(false); }
    void buildCompactSize(bool horizontal);
    bool appendRowLengthMax(CViewAreaFormula& f, bool compact);
    bool appendRowThicknessSum(CViewAreaFormula& f, bool compact);
    bool appendCompactTerm(CViewAreaFormula& f, const CViewArea* c, bool horizontal) const;

    // Geometry
    CError* clipByAncestors(double* rect, int32_t level, bool& again);
    CError* clipByScrollingAncestors(double* rect, bool& again);
    void clipByParent(const CViewArea* p, double* rect) const;
    static void intersect(double* r, const double* b) noexcept;

    // Hidden children keep their placement but do not count as inline, so they take no room in a
    // row.
    bool isInlineChildOfRow(const CViewArea* c) const noexcept
    {
        return c->isEffectivelyVisible && c->placement == PlacementInline;
    }

    // Addresses only. Each child adds itself in its constructor and removes itself in its
    // destructor.
    CArray<CViewArea*> children;
    CViewAreaFormula boxX;
    CViewAreaFormula boxY;
    CViewAreaFormula boxWidth;
    CViewAreaFormula boxHeight;
    // Created and deleted by the root; the other areas hold a copy of the pointer.
    CViewAreaNetwork* network = nullptr;
    // For a root, setWidth and setHeight write entries 2 and 3 directly, ahead of any layout.
    double clipRect[4] = {};
    CArray<CViewAreaRow> rows;
    // Change it through setMatchArea, so that matchedByCount of the target stays right; a count
    // too low would leave a dangling address here.
    CViewArea* matchArea = nullptr;
    int32_t maxWidthMode = ModeNone;
    int32_t maxHeightMode = ModeNone;
    // Lower bound for the ratios, kept above 0 by its setter.
    double minRatioX = 0.0001;
    double minRatioY = 0.0001;
    int32_t minWidthMode = ModeNone;
    int32_t minHeightMode = ModeNone;
    // Only stored; the destructor does not delete it.
    CViewAreaUpdateHandler* handler;
    // In Side order and without the scale, which applyOpaqueBorder multiplies in.
    double opaqueBorder[4] = {};
    CViewArea* parent;
    // A child stays at PlacementNone until setPlacement is called; a root is PlacementFull from
    // the start.
    int32_t placement = PlacementNone;
    CViewArea* root = nullptr;
    int32_t widthMode = ModeNone;
    int32_t heightMode = ModeNone;
    double spread[4] = {};
    double totalRect[4] = {};
    int32_t unclipLevel = 0;
    // Runs parallel to slotValues: the same slot number gives the index in one and the record in
    // the other.
    int32_t slotIndices[kSlotCount] = {};
    CViewAreaValue* slotValues[kSlotCount] = {};
    int32_t scaleIndex = -1;
    // Points at the root's record, so a child sees a new scale without being told.
    CViewAreaValue* scaleValue = nullptr;
    int32_t pixelRatioIndex = -1;
    CViewAreaValue* pixelRatioValue = nullptr;
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    // Decides how many slots are allocated and later released, so it must not change after
    // construction.
    uint8_t isScrollable;
    // Cleared by an explicit compact width and by PlacementFull; the height flag is cleared by an
    // explicit compact height only.
    uint8_t isAutoCompactWidth = 1;
    uint8_t isAutoCompactHeight = 1;
    uint8_t isInlineVertical = 0;
    uint8_t isNewInlineRow = 0;
    uint8_t hasOpaqueBorder = 0;
    // Inherited from the parent at construction and set by the scroller placements.
    uint8_t isInScroller = 0;
    uint8_t isUpdateForced = 0;
    uint8_t isVisible = 1;
    // Own flag and all ancestors combined, kept here so that readers need not walk up the tree.
    uint8_t isEffectivelyVisible = 1;
    // The three batch pointers name lists the area is in, and the destructor uses them to take it
    // out. A set arrangeBatch also blocks queueing it twice.
    CViewAreaList* arrangeBatch = nullptr;
    CViewAreaList* animationBatch = nullptr;
    CViewAreaList* layoutBatch = nullptr;
    // Shared like the network: made by the root and deleted by it last.
    CViewAreaScale* scaleRecord = nullptr;
    // Which of the network's lists hold the area; kept by the network alone.
    uint8_t queuedLists = 0;
    // How many areas follow this one through matchArea.
    int32_t matchedByCount = 0;
    // Gives the network access to the private queue state, such as queuedLists, that it keeps in
    // each area.
    friend class CViewAreaNetwork;
};

} // namespace zel
