// The layout pass of CViewArea: the three drained lists, the formulas of an area's children
// (boxes, docked and free placements); inline rows are in CViewAreaInline.cpp, the rectangles
// in CViewAreaGeometry.cpp.

#include "Core/CError.h"
#include "UI/CViewArea.h"

namespace zel {

using F = CViewAreaFormula;

namespace {

// A formula that only refers to one record, so whatever uses it follows that record's value.
F single(int32_t record)
{
    F f;
    f.ref(record);
    return f;
}

} // namespace

CError* CViewArea::updateTree()
{
    if (CError* e = runLayoutPass())
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

// Each round arranges the children of queued areas, then updates queued geometry, then lets the
// handlers measure. Arrangement comes first because it queues the children for the geometry step
// of the same round. Each list is detached from the network before it is worked through, so work
// queued meanwhile lands in a new list. The pass succeeds in a round that finds no animation list.
CError* CViewArea::runLayoutPass()
{
    CViewAreaNetwork* n = network;
    // Views whose reactions keep changing the layout would otherwise hold the host's main
    // thread for good; what is still queued stays queued for the next pass.
    for (int32_t repetition = 0;; ++repetition) {
        // Tested before any work is done, so at most kMaxRepetitions rounds run, including those
        // cut short by the continue below.
        if (repetition == kMaxRepetitions)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CViewArea_runLayoutPass_Unsettled The layout does not settle after 1000 passes");
        if (CViewAreaList* list = n->takeArrangeList()) {
            // While an area waits in a taken list its batch pointer names that list. The pointer
            // is reset when the area leaves, so none of the areas worked through here still points
            // at the list once it is freed.
            for (CViewArea* a : *list)
                a->arrangeBatch = list;
            // The area leaves the list before its children are arranged, and the count is read
            // again on every turn, so the loop stays valid if the list shrinks meanwhile.
            while (list->getCount() > 0) {
                CViewArea* a = (*list)[list->getCount() - 1];
                list->removeAt(list->getCount() - 1);
                a->arrangeBatch = nullptr;
                a->arrangeChildren();
            }
            CViewAreaNetwork::freeList(list);
        }

        if (CViewAreaList* list = n->takeLayoutList()) {
            for (CViewArea* a : *list)
                a->layoutBatch = list;
            // Unlike the other two lists this one is worked from the front, in the order the areas
            // were queued, and the area stays in the list while its geometry is updated.
            while (list->getCount() > 0) {
                CViewArea* a = (*list)[0];
                CError* e = a->updateGeometry();
                // The update may have taken the area out of the list already. Then another area is
                // in front, or none, and removing index 0 blindly would drop an area that has not
                // been updated. The pointer is compared before it is dereferenced.
                if (list->getCount() > 0 && (*list)[0] == a) {
                    list->removeAt(0);
                    a->layoutBatch = nullptr;
                }
                if (e != nullptr) {
                    // On an error the areas not reached yet go back to the network, so the next
                    // pass picks them up. Their batch pointers are cleared first because this list
                    // is about to be freed.
                    for (CViewArea* rest : *list) {
                        rest->layoutBatch = nullptr;
                        n->queueLayout(rest);
                    }
                    CViewAreaNetwork::freeList(list);
                    return ZEL_PASS_ERROR(e);
                }
            }
            CViewAreaNetwork::freeList(list);
            // Geometry updates can queue further layout. Starting over here keeps the handlers
            // from measuring until a round ends with no layout waiting.
            const CViewAreaList* again = n->getLayoutList();
            if (again != nullptr && again->getCount() > 0)
                continue;
        }

        CViewAreaList* list = n->takeAnimationList();
        if (list == nullptr)
            return nullptr;
        for (CViewArea* a : *list)
            a->animationBatch = list;
        while (list->getCount() > 0) {
            CViewArea* a = (*list)[list->getCount() - 1];
            list->removeAt(list->getCount() - 1);
            a->animationBatch = nullptr;
            // An area without a handler just drops out of the list. The area is not touched after
            // the call, only the ones still in the list are.
            CError* e = a->handler != nullptr ? a->handler->updateCompactSize() : nullptr;
            if (e != nullptr) {
                for (CViewArea* rest : *list) {
                    rest->animationBatch = nullptr;
                    n->queueAnimation(rest);
                }
                CViewAreaNetwork::freeList(list);
                return ZEL_PASS_ERROR(e);
            }
        }
        CViewAreaNetwork::freeList(list);
    }
}

// The order matters: the box starts inside the inner border, the docked children each cut their
// strip from it, and the inline children come after them. The box is then rebuilt, this time
// without the inner border, because the free children are placed against the whole box and not
// against what docking left over.
void CViewArea::arrangeChildren()
{
    buildInlineRows();
    if (isAutoCompactWidth)
        buildCompactWidth();
    if (isAutoCompactHeight)
        buildCompactHeight();
    updateDockedChildCount();
    buildBoxFormulas(true);
    clearChildPlacements();
    placeDockedChildren();
    placeInlineChildren();
    buildBoxFormulas(false);
    placeFreeChildren();
}

// Writes the four box formulas from the area's own slots, in postfix order: operands first, then
// the operator. They are only templates held in members; they take effect when a child's slot
// receives them through setFormula. A box that does not scroll is rounded as the last step, after
// the border is applied; the scrolled one is not rounded here.
void CViewArea::buildBoxFormulas(bool withInnerBorder)
{
    boxX.clear();
    boxY.clear();
    boxWidth.clear();
    boxHeight.clear();
    const int32_t* s = slotIndices;
    if (!isScrollable) {
        boxX.ref(s[X]);
        boxY.ref(s[Y]);
        boxWidth.ref(s[Width]);
        boxHeight.ref(s[Height]);
        if (withInnerBorder) {
            boxX.ref(s[InnerBorderLeft]);
            boxX.op(F::OpAdd);
            boxY.ref(s[InnerBorderTop]);
            boxY.op(F::OpAdd);
            boxWidth.ref(s[InnerBorderLeft]);
            boxWidth.op(F::OpSub);
            boxWidth.ref(s[InnerBorderRight]);
            boxWidth.op(F::OpSub);
            boxHeight.ref(s[InnerBorderTop]);
            boxHeight.op(F::OpSub);
            boxHeight.ref(s[InnerBorderBottom]);
            boxHeight.op(F::OpSub);
        }
        boxX.op(F::OpRound);
        boxY.op(F::OpRound);
        boxWidth.op(F::OpRound);
        boxHeight.op(F::OpRound);
        return;
    }
    // The content, 1 / ratio times the visible part without the scroll bars, moved by the
    // offset, a fraction of the content.
    auto content = [&](F& f, bool h) {
        f.ref(s[h ? Width : Height]);
        f.ref(s[h ? ScrollerWidth : ScrollerHeight]);
        f.op(F::OpSub);
        f.ref(s[h ? RatioX : RatioY]);
        f.op(F::OpDiv);
    };
    // The stack holds X, the offset and the content extent, so the multiplication takes the last
    // two and the subtraction takes the product from X. With X 10, offset 0.25 and content 360 the
    // box starts at 10 - 90 = -80.
    boxX.ref(s[X]);
    boxX.ref(s[OffsetX]);
    content(boxX, true);
    boxX.op(F::OpMul);
    boxX.op(F::OpSub);
    boxY.ref(s[Y]);
    boxY.ref(s[OffsetY]);
    content(boxY, false);
    boxY.op(F::OpMul);
    boxY.op(F::OpSub);
    content(boxWidth, true);
    content(boxHeight, false);
    if (withInnerBorder) {
        boxX.ref(s[InnerBorderLeft]);
        boxX.op(F::OpAdd);
        boxY.ref(s[InnerBorderTop]);
        boxY.op(F::OpAdd);
        boxWidth.ref(s[InnerBorderLeft]);
        boxWidth.op(F::OpSub);
        boxWidth.ref(s[InnerBorderRight]);
        boxWidth.op(F::OpSub);
        boxHeight.ref(s[InnerBorderTop]);
        boxHeight.op(F::OpSub);
        boxHeight.ref(s[InnerBorderBottom]);
        boxHeight.op(F::OpSub);
    }
}

// The range test relies on the order of the placement enumerators; a value inserted between
// PlacementInline and PlacementRight would be counted too.
void CViewArea::updateDockedChildCount()
{
    int32_t count = 0;
    for (const CViewArea* c : children)
        if (c->isEffectivelyVisible && c->placement >= PlacementInline && c->placement <= PlacementRight)
            ++count;
    setConstant(DockedChildCount, double(count));
}

// Drops the formulas of the previous arrangement before new ones are set. Docked children refer to
// the siblings before them, so after a reorder a leftover formula could close a circle: A refers
// to B while B still refers to A. Children that get no new placement, such as hidden ones, are
// also left without the old one. Every child is queued for layout, whether it is placed or not.
void CViewArea::clearChildPlacements()
{
    static constexpr int32_t kCleared[] = {X, Y, PlacementX, PlacementY, PlacementWidth, PlacementHeight,
                                           ReferenceWidth, ReferenceHeight};
    for (CViewArea* c : children) {
        for (int32_t slot : kCleared)
            network->clearFormula(c->slotIndices[slot]);
        network->queueLayout(c);
    }
}

// Leaves exactly one more value on the formula's stack: size plus both outer borders, for example
// 100 + 2 + 3 = 105. The slots are those of the area it is called on, so callers invoke it on the
// child.
void CViewArea::appendOuter(F& f, bool h) const
{
    f.ref(slotIndices[h ? Width : Height]);
    f.ref(slotIndices[h ? OuterBorderLeft : OuterBorderTop]);
    f.op(F::OpAdd);
    f.ref(slotIndices[h ? OuterBorderRight : OuterBorderBottom]);
    f.op(F::OpAdd);
}

void CViewArea::appendOuterWidth(F& f) const
{
    appendOuter(f, true);
}

void CViewArea::appendOuterHeight(F& f) const
{
    appendOuter(f, false);
}

// Adds the share of the free space d that lies before the child: nothing for a negative alignment,
// half for zero, all of it for a positive one. With d = 40 that is 0, 20 or 40. f must already
// hold a value, since the final addition needs it as its left operand.
void CViewArea::appendAlign(F& f, int32_t alignment, const F& d)
{
    if (alignment < 0)
        return;
    f.append(d);
    if (alignment == 0)
        f.op(F::OpHalf);
    f.op(F::OpAdd);
}

// align(alignment, placement size - outer size of c), added to f.
void CViewArea::appendAlignOuter(F& f, int32_t alignment, int32_t sizeSlot, CViewArea* c, bool h)
{
    if (alignment < 0)
        return;
    F d;
    d.ref(c->slotIndices[sizeSlot]);
    c->appendOuter(d, h);
    d.op(F::OpSub);
    appendAlign(f, alignment, d);
}

// Gives the child the current box as its placement and, separately, the size it is to be measured
// against, which may be larger than the box when docked siblings have already taken space.
void CViewArea::setPlacementBox(CViewArea* c, const F& rw, const F& rh)
{
    network->setFormula(c->slotIndices[PlacementX], boxX);
    network->setFormula(c->slotIndices[PlacementY], boxY);
    network->setFormula(c->slotIndices[PlacementWidth], boxWidth);
    network->setFormula(c->slotIndices[PlacementHeight], boxHeight);
    network->setFormula(c->slotIndices[ReferenceWidth], rw);
    network->setFormula(c->slotIndices[ReferenceHeight], rh);
}

// Walks the children in order, each one getting the box its predecessors left. After a child is
// placed, the box is rewritten as references to that child's placement records minus its outer
// size. The formulas therefore stay short however many siblings there are, and a change in one
// child carries on to the later ones.
void CViewArea::placeDockedChildren()
{
    F rw = boxWidth;
    F rh = boxHeight;
    bool refAtLeftRight = false;
    bool refAtTopBottom = false;
    int32_t refWidthMode = 0;
    int32_t refHeightMode = 0;
    for (CViewArea* c : children) {
        const int32_t p = c->placement;
        if (!c->isEffectivelyVisible || p < PlacementFull || p > PlacementRight)
            continue;
        const bool leftRight = p == PlacementLeft || p == PlacementRight;
        const bool topBottom = p == PlacementTop || p == PlacementBottom;
        if (p == PlacementFull) {
            rw = boxWidth;
            // Neighbours docked along the same axis with the same size modes share one reference
            // size, that of the box before the first of them. In a box 200 wide, two left children
            // with outer widths of 50 get placements 200 and 150 wide, but both have the reference
            // 200. A change of axis or mode starts again from the current box, and a full child
            // refreshes the reference as well.
            rh = boxHeight;
        } else if (refAtLeftRight != leftRight || refAtTopBottom != topBottom || c->widthMode != refWidthMode ||
                   c->heightMode != refHeightMode) {
            rw = boxWidth;
            rh = boxHeight;
            refAtLeftRight = leftRight;
            refAtTopBottom = topBottom;
            refWidthMode = c->widthMode;
            refHeightMode = c->heightMode;
        }
        setPlacementBox(c, rw, rh);

        const int32_t* s = c->slotIndices;
        const F px = single(s[PlacementX]);
        const F py = single(s[PlacementY]);
        const F pw = single(s[PlacementWidth]);
        const F ph = single(s[PlacementHeight]);
        // Top and left children move the start of the box and shrink it; bottom and right ones
        // only shrink it, since their strip lies at the far end.
        switch (p) {
        case PlacementTop:
            boxX = px;
            boxY = py;
            c->appendOuterHeight(boxY);
            boxY.op(F::OpAdd);
            boxWidth = pw;
            boxHeight = ph;
            c->appendOuterHeight(boxHeight);
            boxHeight.op(F::OpSub);
            break;
        case PlacementBottom:
            boxX = px;
            boxY = py;
            boxWidth = pw;
            boxHeight = ph;
            c->appendOuterHeight(boxHeight);
            boxHeight.op(F::OpSub);
            break;
        case PlacementLeft:
            boxX = px;
            c->appendOuterWidth(boxX);
            boxX.op(F::OpAdd);
            boxY = py;
            boxWidth = pw;
            c->appendOuterWidth(boxWidth);
            boxWidth.op(F::OpSub);
            boxHeight = ph;
            break;
        case PlacementRight:
            boxX = px;
            boxY = py;
            boxWidth = pw;
            c->appendOuterWidth(boxWidth);
            boxWidth.op(F::OpSub);
            boxHeight = ph;
            break;
        default: // full takes no space
            boxX = px;
            boxY = py;
            boxWidth = pw;
            boxHeight = ph;
            break;
        }

        // These formulas use the child's own placement records, so rewriting the box above does
        // not affect them.
        F x;
        x.ref(s[PlacementX]);
        x.ref(s[OuterBorderLeft]);
        x.op(F::OpAdd);
        // Anchors the outer edge to the far side. With placement X 10, width 200, a child 50 wide
        // and borders 2 and 3, X is 10 + 2 + 200 - 55 = 157, and the outer right edge falls on
        // 210. The outer width is rounded before it is subtracted.
        if (p == PlacementRight) {
            x.ref(s[PlacementWidth]);
            x.op(F::OpAdd);
            c->appendOuterWidth(x);
            x.op(F::OpRound);
            x.op(F::OpSub);
        } else if (p != PlacementLeft) {
            appendAlignOuter(x, c->alignmentH, PlacementWidth, c, true);
        }
        x.op(F::OpRound);
        F y;
        y.ref(s[PlacementY]);
        y.ref(s[OuterBorderTop]);
        y.op(F::OpAdd);
        if (p == PlacementBottom) {
            y.ref(s[PlacementHeight]);
            y.op(F::OpAdd);
            c->appendOuterHeight(y);
            y.op(F::OpRound);
            y.op(F::OpSub);
        } else if (p != PlacementTop) {
            appendAlignOuter(y, c->alignmentV, PlacementHeight, c, false);
        }
        y.op(F::OpRound);
        network->setFormula(s[X], x);
        network->setFormula(s[Y], y);
    }
}

// Places the children that take no space from their siblings. What they are placed in depends on
// the kind: the parent's box, the root area's rectangle or the parent's visible rectangle.
void CViewArea::placeFreeChildren()
{
    const int32_t* ps = slotIndices;
    const int32_t* rs = root->slotIndices;
    for (CViewArea* c : children) {
        const int32_t p = c->placement;
        if (!c->isEffectivelyVisible || p < PlacementOverlay || p > PlacementScrollerP)
            continue;
        const int32_t* s = c->slotIndices;
        F x;
        F y;
        bool positioned = true;
        switch (p) {
        case PlacementOverlay:
            setPlacementBox(c, boxWidth, boxHeight);
            break;
        case PlacementWindowOverlay:
        case PlacementMatch: {
            const F rw = single(rs[Width]);
            const F rh = single(rs[Height]);
            network->setFormula(s[PlacementX], single(rs[X]));
            network->setFormula(s[PlacementY], single(rs[Y]));
            network->setFormula(s[PlacementWidth], rw);
            network->setFormula(s[PlacementHeight], rh);
            network->setFormula(s[ReferenceWidth], rw);
            network->setFormula(s[ReferenceHeight], rh);
            break;
        }
        default: { // the scroll bars sit on the edges of the visible part
            F w = single(ps[Width]);
            F h = single(ps[Height]);
            // Each bar is shortened by the room of the other one, so the two do not overlap in the
            // corner.
            if (isScrollable && p == PlacementScrollerH) {
                w.ref(ps[ScrollerWidth]);
                w.op(F::OpSub);
            }
            if (isScrollable && p == PlacementScrollerV) {
                h.ref(ps[ScrollerHeight]);
                h.op(F::OpSub);
            }
            network->setFormula(s[PlacementX], single(ps[X]));
            network->setFormula(s[PlacementY], single(ps[Y]));
            network->setFormula(s[PlacementWidth], w);
            network->setFormula(s[PlacementHeight], h);
            network->setFormula(s[ReferenceWidth], w);
            network->setFormula(s[ReferenceHeight], h);
            break;
        }
        }
        if (p == PlacementOverlay || p == PlacementWindowOverlay) {
            x.ref(s[PlacementX]);
            x.ref(s[OuterBorderLeft]);
            x.op(F::OpAdd);
            y.ref(s[PlacementY]);
            y.ref(s[OuterBorderTop]);
            y.op(F::OpAdd);
        } else if (p == PlacementMatch) {
            // x and y stay empty for this kind, so they must not be written to the slots below.
            // The child copies position and size from its match area; without one, its position
            // keeps no formula after clearChildPlacements.
            positioned = false;
            if (c->matchArea != nullptr) {
                const int32_t* m = c->matchArea->slotIndices;
                network->setFormula(s[X], single(m[X]));
                network->setFormula(s[Y], single(m[Y]));
                network->setFormula(s[Width], single(m[Width]));
                network->setFormula(s[Height], single(m[Height]));
            }
        } else {
            x.ref(s[PlacementX]);
            // The horizontal bar starts at the left and lies on the bottom edge, the vertical one
            // starts at the top and lies on the right edge, and the remaining kind goes into the
            // corner of both. For a parent at 0 with width 300 and a bar 12 wide, X is 288.
            if (p != PlacementScrollerH) {
                x.ref(s[PlacementWidth]);
                x.op(F::OpAdd);
                x.ref(s[Width]);
                x.op(F::OpSub);
            }
            y.ref(s[PlacementY]);
            if (p != PlacementScrollerV) {
                y.ref(s[PlacementHeight]);
                y.op(F::OpAdd);
                y.ref(s[Height]);
                y.op(F::OpSub);
            }
        }
        if (positioned) {
            network->setFormula(s[X], x);
            network->setFormula(s[Y], y);
        }
    }
}

} // namespace zel
