// Inline rows of CViewArea: cutting the inline children into rows, their placement, and the
// formulas of the compact size.

#include "UI/CViewArea.h"

namespace zel {

using F = CViewAreaFormula;

// The slots that play each part along a row and across it; vertical rows swap the two.
struct CViewArea::Axis {
    int32_t pos, size, startBorder, endBorder;           // along the row
    int32_t crossPos, crossSize, crossStart, crossEnd;   // across it
    int32_t placementPos, placementSize;                 // across: where the rows stack
    int32_t placementAlong, placementAlongSize;
    bool horizontal;

    // The lists fill the fields by position, so their order must follow the declaration above.
    // With vertical rows pos is Y and crossPos is X.
    static Axis of(bool vertical) noexcept
    {
        if (!vertical)
            return {X, Width, OuterBorderLeft, OuterBorderRight, Y, Height, OuterBorderTop, OuterBorderBottom,
                    PlacementY, PlacementHeight, PlacementX, PlacementWidth, true};
        return {Y, Height, OuterBorderTop, OuterBorderBottom, X, Width, OuterBorderLeft, OuterBorderRight,
                PlacementX, PlacementWidth, PlacementY, PlacementHeight, false};
    }
};

// Gives back the four values of each row. Formulas that still refer to them keep their last result
// as a constant, because releaseValue unlinks them.
void CViewArea::releaseRows()
{
    for (const CViewAreaRow& r : rows) {
        network->releaseValue(r.length);
        network->releaseValue(r.compactLength);
        network->releaseValue(r.thickness);
        network->releaseValue(r.compactThickness);
    }
    rows.clear();
}

void CViewArea::buildInlineRows()
{
    releaseRows();
    // Stays set across children that belong to no row, so a break asked for by such a child takes
    // effect at the next one that does. If children 0 to 3 are inline and 2 asks for a break, the
    // rows are 0 to 1 and 2 to 3.
    bool breakPending = true;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < children.getCount(); ++i) {
        const CViewArea* c = children[i];
        if (c->isNewInlineRow && c->placement == PlacementInline)
            breakPending = true;
        if (!isInlineChildOfRow(c))
            continue;
        if (breakPending) {
            if (first >= 0)
                buildInlineRow(first, last);
            first = last = i;
            breakPending = false;
        } else if (first < 0) {
            first = last = i;
        } else {
            last = i;
        }
    }
    // No break follows the last row, so it is closed here.
    if (first >= 0)
        buildInlineRow(first, last);
}

void CViewArea::buildInlineRow(int32_t first, int32_t last)
{
    const Axis a = Axis::of(isInlineVertical != 0);
    // These are postfix formulas: lengths are summed child by child, while thicknesses pile up for
    // one maximum at the end. The compact pair leaves out balanced and fraction children, whose
    // size would otherwise feed back into itself.
    F length;
    F compactLength;
    F thickness;
    F compactThickness;
    int32_t thicknessItems = 0;
    int32_t compactThicknessItems = 0;
    for (int32_t i = first; i <= last; ++i) {
        const CViewArea* c = children[i];
        if (!isInlineChildOfRow(c))
            continue;
        const int32_t alongMode = a.horizontal ? c->widthMode : c->heightMode;
        const int32_t acrossMode = a.horizontal ? c->heightMode : c->widthMode;
        // Asked before the term goes in, as the first one has nothing to be added to. Three
        // children give a b add c add.
        const bool firstTerm = length.isEmpty();
        c->appendOuter(length, a.horizontal);
        if (!firstTerm)
            length.op(F::OpAdd);
        if (alongMode != ModeBalanced && alongMode != ModeFraction) {
            const bool firstCompact = compactLength.isEmpty();
            c->appendOuter(compactLength, a.horizontal);
            if (!firstCompact)
                compactLength.op(F::OpAdd);
        }
        c->appendOuter(thickness, !a.horizontal);
        ++thicknessItems;
        if (acrossMode != ModeBalanced && acrossMode != ModeFraction) {
            c->appendOuter(compactThickness, !a.horizontal);
            ++compactThicknessItems;
        }
    }
    // Each count must match the terms appended above. Where no child counts along the row,
    // compactLength stays empty and its value remains the 0 set by allocValue.
    thickness.appendMaxOf(constantIndex(double(thicknessItems)));
    compactThickness.appendMaxOf(constantIndex(double(compactThicknessItems)));

    CViewAreaRow& r = rows.addSlot();
    r.first = first;
    r.last = last;
    r.length = network->allocValue(this, r.lengthValue);
    r.compactLength = network->allocValue(this, r.compactLengthValue);
    r.thickness = network->allocValue(this, r.thicknessValue);
    r.compactThickness = network->allocValue(this, r.compactThicknessValue);
    const CViewAreaRow row = r; // setFormula never moves rows, but keep the indices apart
    network->setFormula(row.length, length);
    network->setFormula(row.compactLength, compactLength);
    network->setFormula(row.thickness, thickness);
    network->setFormula(row.compactThickness, compactThickness);
}

bool CViewArea::appendRowLengthMax(F& f, bool compact)
{
    // One value goes onto f even without rows, so callers can go on with their operators.
    if (rows.isEmpty()) {
        f.constant(constantIndex(0.0));
        return false;
    }
    for (const CViewAreaRow& r : rows)
        f.ref(compact ? r.compactLength : r.length);
    f.appendMaxOf(constantIndex(double(rows.getCount())));
    return true;
}

bool CViewArea::appendRowThicknessSum(F& f, bool compact)
{
    if (rows.isEmpty()) {
        f.constant(constantIndex(0.0));
        return false;
    }
    for (int32_t i = 0; i < rows.getCount(); ++i) {
        f.ref(compact ? rows[i].compactThickness : rows[i].thickness);
        if (i > 0)
            f.op(F::OpAdd);
    }
    return true;
}

void CViewArea::offsetInlineBlock()
{
    const bool vertical = isInlineVertical != 0;
    const int32_t alignment = vertical ? inlineAlignmentH : inlineAlignmentV;
    if (alignment < 0)
        return;
    F& pos = vertical ? boxX : boxY;
    const F& size = vertical ? boxWidth : boxHeight;
    // Adds the free space across the rows to the start. With a box of 100 and rows of 60 in all,
    // alignment 0 shifts by 20, rounded to a whole number, and a positive one by the full 40; a
    // negative one has returned above.
    F shifted = pos;
    shifted.append(size);
    appendRowThicknessSum(shifted, false);
    shifted.op(F::OpSub);
    if (alignment == 0) {
        shifted.op(F::OpHalf);
        shifted.op(F::OpRound);
    }
    shifted.op(F::OpAdd);
    pos = shifted;
}

void CViewArea::placeInlineChildren()
{
    if (rows.isEmpty())
        return;
    const Axis a = Axis::of(isInlineVertical != 0);
    // Copies of the whole box size, taken before the loop shortens the box row by row;
    // setPlacementBox gets them for each child.
    const F rw = boxWidth;
    const F rh = boxHeight;
    // Must come before the loop, whose first row starts from the shifted box.
    offsetInlineBlock();
    F& boxAlong = a.horizontal ? boxX : boxY;
    F& boxAlongSize = a.horizontal ? boxWidth : boxHeight;
    F& boxAcross = a.horizontal ? boxY : boxX;
    F& boxAcrossSize = a.horizontal ? boxHeight : boxWidth;
    const int32_t rowAlignment = a.horizontal ? inlineAlignmentH : inlineAlignmentV;
    for (const CViewAreaRow& row : rows) {
        F rowStart = boxAlong;
        // The free length, box minus row, decides where the first child starts; a negative
        // alignment leaves it at the start of the box.
        if (rowAlignment >= 0) {
            F d = boxAlongSize;
            d.ref(row.length);
            d.op(F::OpSub);
            appendAlign(rowStart, rowAlignment, d);
        }
        const CViewArea* prev = nullptr;
        const CViewArea* any = nullptr;
        for (int32_t i = row.first; i <= row.last; ++i) {
            CViewArea* c = children[i];
            if (!isInlineChildOfRow(c))
                continue;
            setPlacementBox(c, rw, rh);
            const int32_t* s = c->slotIndices;
            F along;
            // Each later child starts where the one before it ends: after a child at 10 with size
            // 30 and an end border of 2, one with a start border of 3 lands at 45.
            if (prev == nullptr) {
                along = rowStart;
            } else {
                along.ref(prev->slotIndices[a.pos]);
                along.ref(prev->slotIndices[a.size]);
                along.op(F::OpAdd);
                along.ref(prev->slotIndices[a.endBorder]);
                along.op(F::OpAdd);
            }
            along.ref(s[a.startBorder]);
            along.op(F::OpAdd);
            along.op(F::OpRound);
            F across;
            across.ref(s[a.placementPos]);
            across.ref(s[a.crossStart]);
            across.op(F::OpAdd);
            const int32_t crossAlignment = a.horizontal ? c->alignmentV : c->alignmentH;
            // The child is aligned within the row, not the whole box: a row 50 thick leaves 20 to
            // share out for a child of outer size 30.
            if (crossAlignment >= 0) {
                F d;
                d.ref(row.thickness);
                c->appendOuter(d, !a.horizontal);
                d.op(F::OpSub);
                appendAlign(across, crossAlignment, d);
            }
            across.op(F::OpRound);
            network->setFormula(s[a.pos], along);
            network->setFormula(s[a.crossPos], across);
            prev = c;
            any = c;
        }
        if (any != nullptr) {
            // What is left of the box for the next row: after a row 30 thick, a box at 0 with
            // height 100 becomes one at 30 with height 70. Referring to the last child's placement
            // slots keeps these formulas equally short however many rows came before.
            boxAcross.clear();
            boxAcross.ref(any->slotIndices[a.placementPos]);
            boxAcross.ref(row.thickness);
            boxAcross.op(F::OpAdd);
            boxAcrossSize.clear();
            boxAcrossSize.ref(any->slotIndices[a.placementSize]);
            boxAcrossSize.ref(row.thickness);
            boxAcrossSize.op(F::OpSub);
        }
    }
}

// A child's share of its parent's compact size; false when it has none (sizes measured
// against the parent would measure the parent by itself).
bool CViewArea::appendCompactTerm(F& f, const CViewArea* c, bool h) const
{
    const int32_t mode = h ? c->widthMode : c->heightMode;
    if (mode == ModeBalanced || mode == ModeFraction)
        return false;
    // These modes count with the compact size plus inner and outer borders: 80 with 5 and 5 inside
    // and 2 and 2 outside gives 94.
    if (mode == ModeCompactFraction || mode == ModeFull) {
        const int32_t* s = c->slotIndices;
        f.ref(s[h ? CompactWidth : CompactHeight]);
        f.ref(s[h ? InnerBorderLeft : InnerBorderTop]);
        f.op(F::OpAdd);
        f.ref(s[h ? InnerBorderRight : InnerBorderBottom]);
        f.op(F::OpAdd);
        f.ref(s[h ? OuterBorderLeft : OuterBorderTop]);
        f.op(F::OpAdd);
        f.ref(s[h ? OuterBorderRight : OuterBorderBottom]);
        f.op(F::OpAdd);
        return true;
    }
    c->appendOuter(f, h);
    return true;
}

void CViewArea::buildCompactSize(bool h)
{
    const int32_t slot = h ? CompactWidth : CompactHeight;
    if (children.isEmpty()) {
        setConstant(slot, 0.0);
        return;
    }
    // Along the width, horizontal rows lie one under the other (the longest counts) and
    // vertical ones side by side (their sum counts); the height the other way round.
    const bool rowsAlong = h != (isInlineVertical != 0);
    F f;
    const CViewArea* last = nullptr;
    if (!rows.isEmpty()) {
        if (rowsAlong)
            appendRowLengthMax(f, true);
        else
            appendRowThicknessSum(f, true);
    } else {
        // Without rows the sum starts at 0, and the last visible child placed from Full to Right
        // joins it even if it sits on a cross side.
        f.constant(constantIndex(0.0));
        for (const CViewArea* c : children)
            if (c->isEffectivelyVisible && c->placement >= PlacementFull && c->placement <= PlacementRight)
                last = c;
    }
    const int32_t sideA = h ? PlacementLeft : PlacementTop;
    const int32_t sideB = h ? PlacementRight : PlacementBottom;
    const int32_t crossA = h ? PlacementTop : PlacementLeft;
    const int32_t crossB = h ? PlacementBottom : PlacementRight;
    // Children on the two sides add up with the rows: 100 of rows, 50 left and 30 right need 180.
    for (const CViewArea* c : children) {
        if (!c->isEffectivelyVisible)
            continue;
        const int32_t p = c->placement;
        if (p == PlacementFull || p == sideA || p == sideB || c == last)
            if (appendCompactTerm(f, c, h))
                f.op(F::OpAdd);
    }
    // The sum is the first candidate, and children across it compete instead of adding: with 180
    // from above, a top child 200 wide makes the width 200.
    int32_t items = 1;
    for (const CViewArea* c : children) {
        if (!c->isEffectivelyVisible)
            continue;
        if (c->placement == crossA || c->placement == crossB)
            if (appendCompactTerm(f, c, h))
                ++items;
    }
    f.appendMaxOf(constantIndex(double(items)));
    setFormula(slot, f);
}

} // namespace zel
