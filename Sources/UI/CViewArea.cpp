/*
 * Turns the settings of one node in a window's view tree into values and formulas of a network
 * that the whole tree shares. The area without a parent creates and deletes that network and the
 * scale record; children copy its pointers, so it has to outlive them. Size setters push operands
 * and operators in postfix order into a CViewAreaFormula and store it in a slot, beside a mode
 * that tells which form was used. Lengths given in pixels are kept divided by the scale and
 * multiplied by it in the formula, so they follow setScale. Settings such as alignment or
 * visibility queue arrange work instead.
 */
#include "UI/CViewArea.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "Core/CConsole.h"
#include "Core/Numeric.h"

namespace zel {

namespace {

// The tolerance grows with the size of f, and a NaN gives false because the comparison fails. The
// size forms leave out a multiplication when this holds.
bool isOne(double f) noexcept
{
    return std::fabs(f - 1.0) <= (std::fabs(f) + 1.0) * kEpsilon + kEpsilon;
}

// A NaN fails both comparisons and ends as 0; 1.7 becomes 1 and -0.2 becomes 0.
double limitFraction(double f) noexcept
{
    return f > 1.0 ? 1.0 : (f > 0.0 ? f : 0.0);
}

} // namespace

CViewArea::CViewArea(CViewAreaUpdateHandler* handler_, CViewArea* parent_, bool scrollable)
    : handler(handler_), parent(parent_), isScrollable(scrollable ? 1 : 0)
{
    // The network has to exist before any slot is allocated below, and the scale has to be 1
    // before setScaledConstant divides by it.
    if (parent == nullptr) {
        placement = PlacementFull;
        root = this;
        scaleRecord = new CViewAreaScale();
        network = new CViewAreaNetwork();
        scaleIndex = network->allocValue(this, scaleValue);
        pixelRatioIndex = network->allocValue(this, pixelRatioValue);
        network->setConstant(scaleIndex, 1.0);
        network->setConstant(pixelRatioIndex, 1.0);
    } else {
        root = parent->root;
        scaleRecord = parent->scaleRecord;
        network = parent->network;
        scaleIndex = parent->scaleIndex;
        scaleValue = parent->scaleValue;
        pixelRatioIndex = parent->pixelRatioIndex;
        pixelRatioValue = parent->pixelRatioValue;
        parent->children.add(this);
        // Works only after network has been copied from the parent, since the request goes through
        // this area's own pointer.
        queueArrangeOfParent();
        isInScroller = parent->isInScroller;
        isEffectivelyVisible = parent->isEffectivelyVisible;
    }
    // A plain area allocates the slots before OffsetX. The rest get index -1 and keep a null value
    // pointer, which is why scroll slots are used behind an isScrollable or hasSlot check.
    const int32_t slots = isScrollable ? kSlotCount : kPlainSlotCount;
    for (int32_t s = 0; s < slots; ++s)
        slotIndices[s] = network->allocValue(this, slotValues[s]);
    for (int32_t s = slots; s < kSlotCount; ++s)
        slotIndices[s] = -1;
    // The bounds are appended to each size formula by reference, so both maxima need a value
    // before a size is set. At scale 2 the stored factor is 499999.5, which gives 999999 now and
    // grows if the scale does.
    setScaledConstant(MaxWidth, 999999.0, true);
    maxWidthMode = ModeFixed;
    setScaledConstant(MaxHeight, 999999.0, true);
    maxHeightMode = ModeFixed;
    if (isScrollable) {
        // With the default minimum of 0.0001 this starts both ratios at 1.
        setConstant(RatioX, minRatioX > 1.0 ? minRatioX : 1.0);
        setConstant(RatioY, minRatioY > 1.0 ? minRatioY : 1.0);
    }
}

// Children are neither deleted nor detached here, and their own destructors still use parent, root
// and network. They therefore have to be destroyed before their parent.
CViewArea::~CViewArea()
{
    // Lists refer to the area by address, so it leaves them before anything else is taken apart.
    CViewAreaNetwork::removeFromList(arrangeBatch, this);
    CViewAreaNetwork::removeFromList(animationBatch, this);
    CViewAreaNetwork::removeFromList(layoutBatch, this);
    network->removeArea(this);
    if (matchArea != nullptr)
        --matchArea->matchedByCount;
    // Areas that follow this one would otherwise keep its address.
    if (matchedByCount > 0 && root != this)
        root->forgetMatchesOf(this);
    if (parent != nullptr) {
        CArray<CViewArea*>& siblings = parent->children;
        // The constructor adds the area to its parent once, so the search can stop at the first
        // hit.
        for (int32_t i = 0; i < siblings.getCount(); ++i) {
            if (siblings[i] == this) {
                siblings.removeAt(i);
                break;
            }
        }
        // The parent's view may outlive the window's shared data it would tell (a window torn
        // down child by child); a view removed while the window lives comes with work of its own.
        if (parent->arrangeBatch == nullptr)
            network->queueArrangeUntold(parent);
    }
    releaseRows();
    const int32_t slots = isScrollable ? kSlotCount : kPlainSlotCount;
    for (int32_t s = 0; s < slots; ++s)
        network->releaseValue(slotIndices[s]);
    // Children hold copies of these two indices, so only the root gives the records back, and it
    // does so while the network still exists.
    if (parent == nullptr) {
        network->releaseValue(pixelRatioIndex);
        network->releaseValue(scaleIndex);
        delete network;
        delete scaleRecord;
    }
}

// The old target is counted down before the new one is counted up, so setting the same area twice
// leaves its count unchanged. The count lets a destructor skip the walk through the tree when
// nobody follows the area. No arrange work is queued here.
void CViewArea::setMatchArea(CViewArea* area) noexcept
{
    if (matchArea != nullptr)
        --matchArea->matchedByCount;
    matchArea = area;
    if (area != nullptr)
        ++area->matchedByCount;
}

// Walks all descendants, because a follower may sit anywhere in the window. The count of the
// departing area is left alone: its destructor has already read it and does not need it again.
void CViewArea::forgetMatchesOf(const CViewArea* gone)
{
    for (CViewArea* c : children) {
        if (c->matchArea == gone) {
            c->matchArea = nullptr;
            c->queueArrangeOfParent();
        }
        c->forgetMatchesOf(gone);
    }
}

// For settings that change how the parent lays out this area. A root has no parent to queue, and a
// parent whose arrangeBatch is set is not queued a second time.
void CViewArea::queueArrangeOfParent()
{
    if (parent != nullptr && parent->arrangeBatch == nullptr)
        network->queueArrange(parent);
}

// For settings that change how this area lays out its own inline children.
void CViewArea::queueArrangeOfSelf()
{
    if (arrangeBatch == nullptr)
        network->queueArrange(this);
}

void CViewArea::setAlignmentH(int32_t v)
{
    if (alignmentH == v)
        return;
    alignmentH = v;
    queueArrangeOfParent();
}

void CViewArea::setAlignmentV(int32_t v)
{
    if (alignmentV == v)
        return;
    alignmentV = v;
    queueArrangeOfParent();
}

void CViewArea::setInlineAlignmentH(int32_t v)
{
    inlineAlignmentH = v;
    queueArrangeOfSelf();
}

void CViewArea::setInlineAlignmentV(int32_t v)
{
    inlineAlignmentV = v;
    queueArrangeOfSelf();
}

void CViewArea::setInlineVertical(bool v)
{
    isInlineVertical = v ? 1 : 0;
    queueArrangeOfSelf();
}

void CViewArea::setNewInlineRow(bool v)
{
    isNewInlineRow = v ? 1 : 0;
    queueArrangeOfParent();
}

// A root ignores the call and stays at PlacementFull. The scroller kinds need a scrollable parent;
// under any other parent the request is reported on the console and the area becomes inline.
void CViewArea::setPlacement(int32_t kind)
{
    if (parent == nullptr)
        return;
    placement = kind;
    if (kind == PlacementScrollerH || kind == PlacementScrollerV || kind == PlacementScrollerP) {
        isInScroller = 1;
        if (!parent->isScrollable) {
            char line[96];
            std::snprintf(line, sizeof line, "Invalid placement %i, parent view does not support scrolling", int(kind));
            consolePrint(line, true);
            placement = PlacementInline;
            queueArrangeOfParent();
            return;
        }
    }
    // Only the width loses its automatic compact size; the height keeps its flag. Choosing another
    // placement later does not set the flag again.
    if (kind == PlacementFull)
        isAutoCompactWidth = 0;
    queueArrangeOfParent();
}

void CViewArea::setVisible(bool v)
{
    if (parent == nullptr)
        return;
    // The own flag is stored even under a hidden parent, so it counts once the parent shows again.
    // In that case the effective state stays 0 and no arrange work is queued.
    isVisible = v ? 1 : 0;
    const uint8_t before = isEffectivelyVisible;
    updateEffectiveVisibility();
    if (isEffectivelyVisible != before)
        queueArrangeOfParent();
}

void CViewArea::updateEffectiveVisibility()
{
    // An area shows only if its own flag is set and its parent shows. Descendants depend on this
    // result alone, so the walk stops where it does not change, and it is stored before the
    // children read it.
    const uint8_t now = (parent == nullptr || parent->isEffectivelyVisible) && isVisible ? 1 : 0;
    if (now == isEffectivelyVisible)
        return;
    isEffectivelyVisible = now;
    for (CViewArea* c : children)
        c->updateEffectiveVisibility();
}

// Stores round(c * scale) as a formula. With divideByScale, 30 at scale 1.5 is kept as 20 and
// becomes 40 at scale 2; without it, 10 is the factor itself and gives 15 at scale 1.5. A slot the
// area lacks is ignored.
void CViewArea::setScaledConstant(int32_t slot, double v, bool divideByScale)
{
    if (!hasSlot(slot))
        return;
    // Zero needs no scaling, so a plain constant is enough; infinities and NaN are stored as 0
    // too.
    if (v == 0.0 || !std::isfinite(v)) {
        setConstant(slot, 0.0);
        return;
    }
    const double c = divideByScale ? v / scaleValue->value : v;
    // A scale of 0 makes the quotient infinite, and that must not become a constant of the
    // formula.
    if (!std::isfinite(c)) {
        setConstant(slot, 0.0);
        return;
    }
    CViewAreaFormula f;
    f.constant(constantIndex(c));
    f.ref(scaleIndex);
    f.op(CViewAreaFormula::OpMul);
    f.op(CViewAreaFormula::OpRound);
    setFormula(slot, f);
}

void CViewArea::setCompactWidth(double v)
{
    // An explicit size ends the automatic one for this axis. A negative value or a NaN counts as
    // 0.
    isAutoCompactWidth = 0;
    setScaledConstant(CompactWidth, v > 0.0 ? v : 0.0, true);
}

void CViewArea::setCompactHeight(double v)
{
    isAutoCompactHeight = 0;
    setScaledConstant(CompactHeight, v > 0.0 ? v : 0.0, true);
}

void CViewArea::setMinWidth(double v)
{
    setScaledConstant(MinWidth, v > 0.0 ? v : 0.0, true);
    minWidthMode = ModeFixed;
}

void CViewArea::setMinHeight(double v)
{
    setScaledConstant(MinHeight, v > 0.0 ? v : 0.0, true);
    minHeightMode = ModeFixed;
}

void CViewArea::setMaxWidth(double v)
{
    setScaledConstant(MaxWidth, v > 0.0 ? v : 0.0, true);
    maxWidthMode = ModeFixed;
}

void CViewArea::setMaxHeight(double v)
{
    setScaledConstant(MaxHeight, v > 0.0 ? v : 0.0, true);
    maxHeightMode = ModeFixed;
}

// Pushes reference * fraction minus the outer borders of the axis: 400 at 0.5 with borders of 10
// and 20 gives 170. The fraction is limited to 0 through 1. The multiplication by 1 is left out
// only for the area's own size, not for its limits.
void CViewArea::appendFractionForm(CViewAreaFormula& f, bool h, double fraction, bool isOwnSize)
{
    fraction = limitFraction(fraction);
    f.ref(slotIndices[h ? ReferenceWidth : ReferenceHeight]);
    if (!isOwnSize || !isOne(fraction)) {
        f.constant(constantIndex(fraction));
        f.op(CViewAreaFormula::OpMul);
    }
    f.ref(slotIndices[h ? OuterBorderLeft : OuterBorderTop]);
    f.op(CViewAreaFormula::OpSub);
    f.ref(slotIndices[h ? OuterBorderRight : OuterBorderBottom]);
    f.op(CViewAreaFormula::OpSub);
}

// Shares the reference size evenly by the parent's DockedChildCount, then takes off this area's
// outer borders: 300 over 3 with borders of 5 and 5 gives 90. A root can use the form only for its
// own size; for a limit nothing is appended and the result is false.
bool CViewArea::appendBalancedForm(CViewAreaFormula& f, bool h, bool isOwnSize)
{
    if (parent == nullptr && !isOwnSize)
        return false;
    const int32_t reference = slotIndices[h ? ReferenceWidth : ReferenceHeight];
    f.ref(reference);
    if (parent != nullptr)
        f.ref(parent->slotIndices[DockedChildCount]);
    else
        f.constant(constantIndex(0.0));
    // The reference goes in a second time as the value to use when the count is 0, which is what a
    // root pushes.
    f.ref(reference);
    f.op(CViewAreaFormula::OpDivOr);
    f.ref(slotIndices[h ? OuterBorderLeft : OuterBorderTop]);
    f.op(CViewAreaFormula::OpSub);
    f.ref(slotIndices[h ? OuterBorderRight : OuterBorderBottom]);
    f.op(CViewAreaFormula::OpSub);
    return true;
}

void CViewArea::appendCompactForm(CViewAreaFormula& f, bool h)
{
    f.ref(slotIndices[h ? CompactWidth : CompactHeight]);
    f.ref(slotIndices[h ? InnerBorderLeft : InnerBorderTop]);
    f.op(CViewAreaFormula::OpAdd);
    f.ref(slotIndices[h ? InnerBorderRight : InnerBorderBottom]);
    f.op(CViewAreaFormula::OpAdd);
    // A plain area has index -1 for the scroller slots, so they must not be referenced there.
    if (isScrollable) {
        f.ref(slotIndices[h ? ScrollerWidth : ScrollerHeight]);
        f.op(CViewAreaFormula::OpAdd);
    }
}

// Expects the unbounded size to be pushed already and ends the formula with it clamped. Limits are
// references, so a later change of a minimum or maximum works without building the size again.
void CViewArea::appendBoundedRounded(CViewAreaFormula& f, bool h, bool snapped, bool rounded)
{
    f.ref(slotIndices[h ? MinWidth : MinHeight]);
    f.ref(slotIndices[h ? MaxWidth : MaxHeight]);
    f.op(CViewAreaFormula::OpClamp);
    if (snapped && parent == nullptr) {
        // A window measures whole points.
        f.ref(pixelRatioIndex);
        // With a pixel ratio of 3, a size of 100 becomes 33.33, then 33 points, then 99 pixels.
        f.op(CViewAreaFormula::OpDiv);
        f.op(CViewAreaFormula::OpRound);
        f.ref(pixelRatioIndex);
        f.op(CViewAreaFormula::OpMul);
    }
    if (rounded)
        f.op(CViewAreaFormula::OpRound);
}

void CViewArea::setMinWidthFraction(double fraction)
{
    CViewAreaFormula f;
    appendFractionForm(f, true, fraction, false);
    setFormula(MinWidth, f);
    minWidthMode = ModeFraction;
}

void CViewArea::setMinHeightFraction(double fraction)
{
    CViewAreaFormula f;
    appendFractionForm(f, false, fraction, false);
    setFormula(MinHeight, f);
    minHeightMode = ModeFraction;
}

void CViewArea::setMaxWidthFraction(double fraction)
{
    CViewAreaFormula f;
    appendFractionForm(f, true, fraction, false);
    setFormula(MaxWidth, f);
    maxWidthMode = ModeFraction;
}

void CViewArea::setMaxHeightFraction(double fraction)
{
    CViewAreaFormula f;
    appendFractionForm(f, false, fraction, false);
    setFormula(MaxHeight, f);
    maxHeightMode = ModeFraction;
}

void CViewArea::setMinWidthBalanced()
{
    CViewAreaFormula f;
    appendBalancedForm(f, true, false);
    setFormula(MinWidth, f);
    minWidthMode = ModeBalanced;
}

void CViewArea::setMinHeightBalanced()
{
    CViewAreaFormula f;
    appendBalancedForm(f, false, false);
    setFormula(MinHeight, f);
    minHeightMode = ModeBalanced;
}

void CViewArea::setMinWidthCompact()
{
    CViewAreaFormula f;
    appendCompactForm(f, true);
    setFormula(MinWidth, f);
    minWidthMode = ModeCompact;
}

void CViewArea::setMinHeightCompact()
{
    CViewAreaFormula f;
    appendCompactForm(f, false);
    setFormula(MinHeight, f);
    minHeightMode = ModeCompact;
}

void CViewArea::setSizeBalanced(bool h)
{
    CViewAreaFormula f;
    appendBalancedForm(f, h, true);
    appendBoundedRounded(f, h, false, true);
    // The bounds read the limit slots of the same axis, so a width never mixes with height limits.
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeBalanced;
}

void CViewArea::setSizeCompact(bool h)
{
    CViewAreaFormula f;
    appendCompactForm(f, h);
    appendBoundedRounded(f, h, true, true);
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeCompact;
}

// Takes the larger of the parent's compact size and the reference less outer borders, then the
// fraction: 200 against 180 - 10 - 10 at 0.5 gives 100. The fraction is not limited to 1 here.
void CViewArea::setSizeCompactFraction(bool h, double fraction)
{
    CViewAreaFormula f;
    // Without a parent the parent's compact size counts as 0.
    if (parent != nullptr)
        f.ref(parent->slotIndices[h ? CompactWidth : CompactHeight]);
    else
        f.constant(constantIndex(0.0));
    f.ref(slotIndices[h ? ReferenceWidth : ReferenceHeight]);
    f.ref(slotIndices[h ? OuterBorderLeft : OuterBorderTop]);
    f.op(CViewAreaFormula::OpSub);
    f.ref(slotIndices[h ? OuterBorderRight : OuterBorderBottom]);
    f.op(CViewAreaFormula::OpSub);
    f.op(CViewAreaFormula::OpMax);
    const bool one = isOne(fraction);
    if (!one) {
        f.constant(constantIndex(fraction));
        f.op(CViewAreaFormula::OpMul);
    }
    // Only a fraction of 1 is rounded; other fractions keep their decimals.
    appendBoundedRounded(f, h, false, one);
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeCompactFraction;
}

void CViewArea::setSizeFull(bool h)
{
    CViewAreaFormula f;
    f.ref(slotIndices[h ? ReferenceWidth : ReferenceHeight]);
    f.ref(slotIndices[h ? OuterBorderLeft : OuterBorderTop]);
    f.op(CViewAreaFormula::OpSub);
    f.ref(slotIndices[h ? OuterBorderRight : OuterBorderBottom]);
    f.op(CViewAreaFormula::OpSub);
    // A scrollable area adds its scroller size on top of the space it fills.
    if (isScrollable) {
        f.ref(slotIndices[h ? ScrollerWidth : ScrollerHeight]);
        f.op(CViewAreaFormula::OpAdd);
    }
    appendBoundedRounded(f, h, false, true);
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeFull;
}

// The pixels are turned into a factor of the current scale, so 150 at scale 1.5 is kept as 100.
// Bounds apply after scaling, and a root is snapped to its pixel ratio as well.
void CViewArea::setSizeFixed(bool h, double v)
{
    const double pixels = v > 0.0 ? v : 0.0;
    double c = pixels / scaleValue->value;
    if (!std::isfinite(c))
        c = 0.0;
    CViewAreaFormula f;
    f.constant(constantIndex(c));
    f.ref(scaleIndex);
    f.op(CViewAreaFormula::OpMul);
    appendBoundedRounded(f, h, true, true);
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeFixed;
    // The window's size is known before the first layout pass.
    if (parent == nullptr)
        clipRect[h ? 2 : 3] = v;
}

void CViewArea::setSizeFraction(bool h, double fraction)
{
    CViewAreaFormula f;
    appendFractionForm(f, h, fraction, true);
    appendBoundedRounded(f, h, false, true);
    setFormula(h ? Width : Height, f);
    (h ? widthMode : heightMode) = ModeFraction;
}

void CViewArea::setScrollerWidth(double v)
{
    setScaledConstant(ScrollerWidth, v, true);
}

void CViewArea::setScrollerHeight(double v)
{
    setScaledConstant(ScrollerHeight, v, true);
}

// Offsets are plain constants: they are not scaled, rounded or limited here.
void CViewArea::setOffsetX(double v)
{
    if (isScrollable)
        setConstant(OffsetX, v);
}

void CViewArea::setOffsetY(double v)
{
    if (isScrollable)
        setConstant(OffsetY, v);
}

// The minimum is applied on writing only, so changing it later leaves the current ratio as it is.
// A NaN gives the minimum; values above 1 pass.
void CViewArea::setRatioX(double v)
{
    if (isScrollable)
        setConstant(RatioX, v > minRatioX ? v : minRatioX);
}

void CViewArea::setRatioY(double v)
{
    if (isScrollable)
        setConstant(RatioY, v > minRatioY ? v : minRatioY);
}

// Keeps the minimum between 0.0001 and 1: 2 becomes 1, while 0, negatives and NaN become 0.0001.
void CViewArea::setMinRatioX(double v)
{
    const double limited = v > 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
    minRatioX = limited > 0.0001 ? limited : 0.0001;
}

void CViewArea::setMinRatioY(double v)
{
    const double limited = v > 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
    minRatioY = limited > 0.0001 ? limited : 0.0001;
}

// Kept free of the scale, so 12 at scale 1.5 is stored as 8 and read as 16 at scale 2. Spread is
// not a network value, so the layout has to be queued by hand.
void CViewArea::setSpread(int32_t side, double v)
{
    const double logical = v / scaleValue->value;
    spread[side] = std::isfinite(logical) ? logical : 0.0;
    network->queueLayout(this);
}

// The arguments come as left, top, right, bottom but are stored in Side order. Nothing is queued.
void CViewArea::setOpaqueBorder(int32_t kind, double left, double top, double right, double bottom)
{
    hasOpaqueBorder = uint8_t(kind);
    opaqueBorder[SideBottom] = bottom;
    opaqueBorder[SideLeft] = left;
    opaqueBorder[SideRight] = right;
    opaqueBorder[SideTop] = top;
}

// The level lives outside the network, so no value changes with it; the forced flag and the queued
// layout carry the change.
void CViewArea::setUnclipLevel(int32_t level)
{
    unclipLevel = level;
    isUpdateForced = 1;
    network->queueLayout(this);
}

// Writes to the root's records, which all areas of the window share, so it may be called on any of
// them and affects the whole window.
void CViewArea::setScale(double scale, double pixelRatio)
{
    network->setConstant(root->scaleIndex, scale);
    network->setConstant(root->pixelRatioIndex, pixelRatio);
}

// Rectangles are x, y, width, height. At scale 2, borders of 10 left and 5 right turn x 0 and
// width 200 into 20 and 170. in and out may be the same array; a size smaller than its borders
// comes out negative.
void CViewArea::applyOpaqueBorder(const double* in, double* out) const noexcept
{
    const double s = scaleValue->value;
    out[0] = in[0] + opaqueBorder[SideLeft] * s;
    out[1] = in[1] + opaqueBorder[SideTop] * s;
    out[2] = in[2] - (opaqueBorder[SideLeft] + opaqueBorder[SideRight]) * s;
    out[3] = in[3] - (opaqueBorder[SideTop] + opaqueBorder[SideBottom]) * s;
}

// CLIP-AREA prints the X, Y, Width and Height slots, not clipRect. The borders come as top, right,
// bottom, left, unlike Side order. A long prefix cuts the line at 511 characters.
void CViewArea::dump(const char* prefix) const
{
    char line[512];
    std::snprintf(line, sizeof line, "%s* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)", prefix, value(CompactWidth),
                  value(CompactHeight), int(isAutoCompactWidth), int(isAutoCompactHeight));
    consolePrint(line, true);
    std::snprintf(line, sizeof line, "%s* CLIP-AREA: %.1f %.1f %.1f %.1f", prefix, value(X), value(Y), value(Width),
                  value(Height));
    consolePrint(line, true);
    std::snprintf(line, sizeof line, "%s* INNER-BORDER: %.1f %.1f %.1f %.1f", prefix, value(InnerBorderTop),
                  value(InnerBorderRight), value(InnerBorderBottom), value(InnerBorderLeft));
    consolePrint(line, true);
    std::snprintf(line, sizeof line, "%s* OUTER-BORDER: %.1f %.1f %.1f %.1f", prefix, value(OuterBorderTop),
                  value(OuterBorderRight), value(OuterBorderBottom), value(OuterBorderLeft));
    consolePrint(line, true);
    std::snprintf(line, sizeof line, "%s* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f", prefix, value(PlacementX),
                  value(PlacementY), value(PlacementWidth), value(PlacementHeight), value(ReferenceWidth),
                  value(ReferenceHeight));
    consolePrint(line, true);
}

} // namespace zel
