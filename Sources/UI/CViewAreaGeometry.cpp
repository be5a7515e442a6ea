// Rectangles of CViewArea: the total and clip rectangles computed from the solved values,
// the spread, the clipping by ancestors, and the report to the view.

#include <cmath>

#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CViewArea.h"

namespace zel {

namespace {

constexpr double kDegenerate = 0.00001;

// The tolerance grows with the numbers compared, so rounding noise in big coordinates is not taken
// for a change.
bool differs(const double* a, const double* b) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (std::fabs(a[i] - b[i]) > (std::fabs(a[i]) + std::fabs(b[i])) * kEpsilon)
            return true;
    return false;
}

} // namespace

// Cuts r down to its overlap with b, both given as x, y, width, height. {0, 0, 100, 50} against
// {80, 10, 40, 100} becomes {80, 10, 20, 40}. Without overlap only the size turns to 0 and the
// position stays.
void CViewArea::intersect(double* r, const double* b) noexcept
{
    // Once emptied, r stays empty through all later ancestors of a clip walk.
    if (r[2] < kDegenerate || r[3] < kDegenerate)
        return;
    const double left = std::fmax(r[0], b[0]);
    const double right = std::fmin(r[0] + r[2], b[0] + b[2]);
    const double top = std::fmax(r[1], b[1]);
    const double bottom = std::fmin(r[1] + r[3], b[1] + b[3]);
    if (right - left > 0.0 && bottom - top > 0.0) {
        r[0] = left;
        r[1] = top;
        r[2] = right - left;
        r[3] = bottom - top;
    } else {
        r[2] = 0.0;
        r[3] = 0.0;
    }
}

CError* CViewArea::updateGeometry()
{
    // Leave the batch before anything else: the ancestor walks update an area whose batch is set
    // and not empty, and would otherwise run this one again for a descendant.
    if (layoutBatch != nullptr) {
        CViewAreaNetwork::removeFromList(layoutBatch, this);
        layoutBatch = nullptr;
    }
    if (!isEffectivelyVisible) {
        static constexpr double kZero[4] = {};
        for (double& v : totalRect)
            v = 0.0;
        if (handler != nullptr)
            if (CError* e = handler->handleViewAreaUpdate(kZero, kZero))
                return ZEL_PASS_ERROR(e);
        return nullptr;
    }
    double c[4];
    double t[4];
    // Clipping may first update a waiting ancestor, which can call its handler. The values are
    // then read once more, as they may have changed; the second round is the last in any case.
    for (int round = 0; round < 2; ++round) {
        c[0] = t[0] = value(X);
        c[1] = t[1] = value(Y);
        c[2] = t[2] = value(Width);
        c[3] = t[3] = value(Height);
        if (isScrollable) {
            // With Width 110, ScrollerWidth 10, RatioX 0.5 and OffsetX 0.25, the content is 200
            // wide and starts 50 left of the area, while the clip is 100 wide.
            const double contentWidth = (c[2] - value(ScrollerWidth)) / value(RatioX);
            const double contentHeight = (c[3] - value(ScrollerHeight)) / value(RatioY);
            t[0] = c[0] - value(OffsetX) * contentWidth;
            t[1] = c[1] - value(OffsetY) * contentHeight;
            t[2] = contentWidth;
            t[3] = contentHeight;
            c[2] -= value(ScrollerWidth);
            c[3] -= value(ScrollerHeight);
        }
        const double s = scaleValue->value;
        const double left = roundHalfAway(spread[SideLeft] * s);
        const double top = roundHalfAway(spread[SideTop] * s);
        const double right = roundHalfAway(spread[SideRight] * s);
        const double bottom = roundHalfAway(spread[SideBottom] * s);
        for (double* r : {c, t}) {
            if (r[2] >= kDegenerate && r[3] >= kDegenerate) {
                r[0] -= left;
                r[1] -= top;
                r[2] += left + right;
                r[3] += top + bottom;
            }
        }
        bool again = false;
        CError* e = nullptr;
        // -1 clips by scrolling ancestors only, -2 by the root only. Other values count the
        // nearest ancestors that do not clip: 2 passes over parent and grandparent and starts with
        // the next one up.
        if (unclipLevel == -1)
            e = clipByScrollingAncestors(c, again);
        else if (unclipLevel == -2)
            intersect(c, root->clipRect);
        else
            e = clipByAncestors(c, unclipLevel, again);
        if (e != nullptr)
            return ZEL_PASS_ERROR(e);
        if (!again)
            break;
    }
    if (!differs(c, clipRect) && !differs(t, totalRect) && !isUpdateForced)
        return nullptr;
    // Stored, with the forced flag cleared, before the handler runs, so it finds the new
    // rectangles in place and a flag set during the call is kept.
    for (int i = 0; i < 4; ++i) {
        clipRect[i] = c[i];
        totalRect[i] = t[i];
    }
    isUpdateForced = 0;
    if (handler != nullptr)
        if (CError* e = handler->handleViewAreaUpdate(totalRect, clipRect))
            return ZEL_PASS_ERROR(e);
    network->queueRepaint(this);
    return nullptr;
}

// P's own clip for a child of it: P's inner box (its whole total for an overlay) and P's clip,
// or for a scroll bar of a scrolling P the clip widened by the bars.
void CViewArea::clipByParent(const CViewArea* p, double* rect) const
{
    double clip[4] = {p->clipRect[0], p->clipRect[1], p->clipRect[2], p->clipRect[3]};
    // The clip of a scrolling P ends before its bars, as updateGeometry took their size off;
    // adding it back lets the bars show.
    if (isInScroller && p->isScrollable) {
        clip[2] += p->value(ScrollerWidth);
        clip[3] += p->value(ScrollerHeight);
        intersect(rect, clip);
        return;
    }
    double box[4] = {p->totalRect[0], p->totalRect[1], p->totalRect[2], p->totalRect[3]};
    if (placement != PlacementOverlay) {
        box[0] += p->value(InnerBorderLeft);
        box[1] += p->value(InnerBorderTop);
        box[2] -= p->value(InnerBorderLeft) + p->value(InnerBorderRight);
        box[3] -= p->value(InnerBorderTop) + p->value(InnerBorderBottom);
    }
    intersect(rect, box);
    intersect(rect, clip);
}

CError* CViewArea::clipByAncestors(double* rect, int32_t level, bool& again)
{
    if (placement == PlacementWindowOverlay) {
        intersect(rect, root->clipRect);
        return nullptr;
    }
    CViewArea* p = parent;
    if (p == nullptr)
        return nullptr;
    // P's rectangles are about to be used, so a waiting P is brought up to date first.
    if (p->layoutBatch != nullptr && p->layoutBatch->getCount() > 0) {
        if (CError* e = p->updateGeometry())
            return ZEL_PASS_ERROR(e);
        again = true;
    }
    // A hidden ancestor ends the walk. It empties the rectangle only if the unclipped levels are
    // used up.
    if (!p->isEffectivelyVisible) {
        if (level < 1)
            rect[0] = rect[1] = rect[2] = rect[3] = 0.0;
        return nullptr;
    }
    if (level < 1)
        clipByParent(p, rect);
    // Levels below 1 all clip; keep them at 0 rather than counting down without end.
    if (CError* e = p->clipByAncestors(rect, level < 1 ? 0 : level - 1, again))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CViewArea::clipByScrollingAncestors(double* rect, bool& again)
{
    if (placement == PlacementWindowOverlay) {
        intersect(rect, root->clipRect);
        return nullptr;
    }
    CViewArea* p = parent;
    if (p == nullptr)
        return nullptr;
    if (p->layoutBatch != nullptr && p->layoutBatch->getCount() > 0) {
        if (CError* e = p->updateGeometry())
            return ZEL_PASS_ERROR(e);
        again = true;
    }
    // Unlike in clipByAncestors, a hidden ancestor leaves the rectangle as it is.
    if (!p->isEffectivelyVisible)
        return nullptr;
    if (p->isScrollable)
        clipByParent(p, rect);
    if (CError* e = p->clipByScrollingAncestors(rect, again))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

} // namespace zel
