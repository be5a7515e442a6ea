/*
 * Splits a window into tiles and keeps, for each, the views that touch it and the area to draw
 * again. resize builds or adjusts the grid and lists the view tree in it; after that, the
 * invalidate, move and remove calls turn window rectangles into sector ranges, grow the dirty
 * rectangles and add keys to dirtySectors. Hit tests read the same lists, so a view missing from a
 * tile's list can't be found there. The map owns its sectors through raw pointers, stored row by
 * row.
 */
#include "UI/CSectorMap.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CSector.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace zel {

namespace {

constexpr double kEmpty = 1e-5;

// Works in 64 bits so that the addition can't overflow: 144 with step 15 gives 150. A result above
// INT32_MAX is held there and may then not be a multiple of step.
int32_t roundUpTo(int32_t v, int32_t step) noexcept
{
    const int64_t r = (int64_t(v) + step - 1) / step * step;
    return r > INT32_MAX ? INT32_MAX : int32_t(r);
}

bool isEmptyRect(const double* rect) noexcept
{
    // The negated comparisons make a NaN size count as empty too, which a plain less-than test
    // would let through.
    return !(rect[2] >= kEmpty) || !(rect[3] >= kEmpty);
}

bool isViewVisible(const CView* view) noexcept
{
    return view->area != nullptr && view->area->getIsEffectivelyVisible();
}

bool hasHint(const CView* view)
{
    return !view->getAttrString("hint").isEmpty();
}

} // namespace

CSectorMap::~CSectorMap()
{
    destroySectors();
}

// columns and rows keep their values, so getSector must not be called again until resize has
// refilled the array.
void CSectorMap::destroySectors() noexcept
{
    for (CSector* sector : sectors)
        delete sector;
    sectors.clear();
}

CSector* CSectorMap::getSector(int32_t column, int32_t row) const noexcept
{
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return nullptr;
    return sectors[row * columns + column];
}

void CSectorMap::unionRect(double* acc, const double* rect) noexcept
{
    if (isEmptyRect(rect))
        return;
    // An empty acc is replaced, not merged, or its zero origin would stretch the union to the
    // window's corner.
    if (isEmptyRect(acc)) {
        for (int i = 0; i < 4; ++i)
            acc[i] = rect[i];
        return;
    }
    // All four edges are worked out before acc is written, as the right and bottom ones need its
    // old origin.
    const double x0 = std::min(acc[0], rect[0]);
    const double y0 = std::min(acc[1], rect[1]);
    const double x1 = std::max(acc[0] + acc[2], rect[0] + rect[2]);
    const double y1 = std::max(acc[1] + acc[3], rect[1] + rect[3]);
    acc[0] = x0;
    acc[1] = y0;
    acc[2] = x1 - x0;
    acc[3] = y1 - y0;
}

// Cuts a into at most four pieces that don't overlap: full-height strips left and right of b, then
// the parts above and below it within b's columns. For a = (0, 0, 10, 10) and b = (4, 4, 2, 2)
// they are (0, 0, 4, 10), (6, 0, 4, 10), (4, 0, 2, 4) and (4, 6, 2, 4).
void CSectorMap::subtractRect(const CRect& a, const CRect& b, CArray<CRect>& out)
{
    const int64_t aRight = int64_t(a.x) + a.width;
    const int64_t aBottom = int64_t(a.y) + a.height;
    const int64_t bRight = int64_t(b.x) + b.width;
    const int64_t bBottom = int64_t(b.y) + b.height;
    // Rectangles that only share an edge don't overlap, so a comes back whole.
    if (!(aRight > b.x && bRight > a.x && aBottom > b.y && bBottom > a.y)) {
        out.add(a);
        return;
    }
    const int32_t left = std::max(a.x, b.x);
    const int32_t right = int32_t(std::min(aRight, bRight));
    if (b.x > a.x)
        out.add(CRect{a.x, a.y, b.x - a.x, a.height});
    if (aRight > bRight)
        out.add(CRect{int32_t(bRight), a.y, int32_t(aRight - bRight), a.height});
    if (b.y > a.y)
        out.add(CRect{left, a.y, right - left, b.y - a.y});
    if (aBottom > bBottom)
        out.add(CRect{left, int32_t(bBottom), right - left, int32_t(aBottom - bBottom)});
}

// Right and bottom edges are exclusive: with tiles 240 wide, x = 200 and width 40 end at pixel 239
// and stay in column 0, while width 41 reaches pixel 240 and column 1.
CSectorRange CSectorMap::getSectorRange(const double* rect) const noexcept
{
    CSectorRange range;
    if (isEmptyRect(rect) || columns == 0 || rows == 0)
        return range;
    // Clamping sends a rectangle that lies outside the grid to the nearest edge tiles, not to an
    // empty range.
    auto clampTo = [](int32_t v, int32_t count) { return v < 0 ? 0 : (v > count - 1 ? count - 1 : v); };
    const int32_t firstColumn = clampTo(toInt32(std::floor(rect[0])) / tileWidth, columns);
    const int32_t lastColumn = clampTo(toInt32(std::ceil(rect[0] + rect[2]) - 1.0) / tileWidth, columns);
    const int32_t firstRow = clampTo(toInt32(std::floor(rect[1])) / tileHeight, rows);
    const int32_t lastRow = clampTo(toInt32(std::ceil(rect[1] + rect[3]) - 1.0) / tileHeight, rows);
    if (firstColumn > lastColumn || firstRow > lastRow)
        return range;
    return CSectorRange{firstColumn, lastColumn, firstRow, lastRow};
}

void CSectorMap::markDirty(const CSector* sector)
{
    // The key is the sector's position, so marking it twice keeps one entry: row 1, column 2 gives
    // 65538.
    dirtySectors.findOrInsert(sectorKey(sector->column, sector->row));
}

// ---------------------------------------------------------------------------------------------
// Grid

void CSectorMap::resize(CView* rootView, double width, double height, double newPixelScale)
{
    pixelScale = newPixelScale;
    // step is a pixel length that spans whole points: 2 at scale 2.0 (1 point), 15 at 1.5 (10
    // points), 125 at 1.25 (100 points). Tile sizes are rounded up to it, so tile edges fall on
    // both grids.
    const int32_t p = toInt32(roundHalfAway(100.0 * pixelScale));
    step = p % 100 == 0 ? p / 100 : (p % 10 == 0 ? p / 10 : p);
    // A scale of 0 or below has no pixel grid; one pixel keeps the tiles whole.
    if (step < 1)
        step = 1;

    // A window higher than wide gets the tall tile. Turning the window thus swaps the sides, which
    // rebuilds every sector when the rounded sizes differ.
    const int32_t baseWidth = height > width ? baseTileShort : baseTileLong;
    const int32_t baseHeight = height > width ? baseTileLong : baseTileShort;
    const int32_t newTileWidth = roundUpTo(baseWidth, step);
    const int32_t newTileHeight = roundUpTo(baseHeight, step);
    const int32_t w = std::max(0, toInt32(roundHalfAway(width)));
    const int32_t h = std::max(0, toInt32(roundHalfAway(height)));
    // A partly filled last column or row counts as well: 500 pixels in tiles 240 wide need 3
    // columns.
    const int32_t newColumns = int32_t((int64_t(w) + newTileWidth - 1) / newTileWidth);
    const int32_t newRows = int32_t((int64_t(h) + newTileHeight - 1) / newTileHeight);
    windowRect = CRect{0, 0, roundUpTo(w, step), roundUpTo(h, step)};

    const bool sameTiles = newTileWidth == tileWidth && newTileHeight == tileHeight;
    if (sameTiles && newColumns == columns && newRows == rows) {
        // An empty grid has no last column or row to adjust, and no sectors[0] to read below.
        if (columns == 0 || rows == 0)
            return;
        // The last column takes what the others leave: 500 - 240 * 2 = 20. Its sector in row 0
        // stands for the whole column in the test.
        const int32_t lastWidth = w - tileWidth * (columns - 1);
        if (getSector(columns - 1, 0)->localRect.width != lastWidth) {
            for (int32_t r = 0; r < rows; ++r) {
                CSector* sector = getSector(columns - 1, r);
                sector->localRect.width = lastWidth;
                sector->dropCache();
                const double edge[4] = {double(sector->windowRect.x), double(sector->windowRect.y),
                                        double(lastWidth), double(sector->windowRect.height)};
                if (edge[2] >= 1.0 && edge[3] >= 1.0)
                    unionRect(pendingDirtyRect, edge);
                markDirty(sector);
            }
        }
        const int32_t lastHeight = h - tileHeight * (rows - 1);
        if (getSector(0, rows - 1)->localRect.height != lastHeight) {
            for (int32_t c = 0; c < columns; ++c) {
                CSector* sector = getSector(c, rows - 1);
                sector->localRect.height = lastHeight;
                sector->dropCache();
                // windowRect keeps the full tile size, so this edge may reach past the window;
                // getDirtyPixelRect clips it.
                const double edge[4] = {double(sector->windowRect.x), double(sector->windowRect.y),
                                        double(sector->windowRect.width), double(lastHeight)};
                if (edge[2] >= 1.0 && edge[3] >= 1.0)
                    unionRect(pendingDirtyRect, edge);
                markDirty(sector);
            }
        }
        // All sectors get the same scale and grid, so the first one answers for the rest.
        const CLinearBitmapDC& first = sectors[0]->bitmap;
        if (first.scale == pixelScale && first.pixelGrid == step)
            return;
        for (CSector* sector : sectors) {
            sector->bitmap.scale = pixelScale;
            sector->bitmap.pixelGrid = step;
        }
        return;
    }

    // A bitmap has the size of its tile, so sectors of another tile size can't be reused.
    // Destroying them here leaves old empty, and the loop makes every sector new.
    if (!sameTiles)
        destroySectors();
    const int32_t oldColumns = columns;
    const int32_t oldRows = rows;
    // A copy of the pointers, since the array is refilled below. It is indexed with oldColumns,
    // the width it was laid out with.
    CArray<CSector*> old = sectors;
    tileWidth = newTileWidth;
    tileHeight = newTileHeight;
    columns = newColumns;
    rows = newRows;

    pendingDirtyRect[0] = 0.0;
    pendingDirtyRect[1] = 0.0;
    pendingDirtyRect[2] = width;
    pendingDirtyRect[3] = height;
    // Old keys may name tiles that are about to go; the loop marks every sector of the new grid
    // again.
    dirtySectors.clear();
    sectors.setCount(0);
    sectors.setCapacity(columns * rows);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            CSector* sector = nullptr;
            // Sectors inside both grids are taken over with their bitmaps. The isEmpty test is
            // needed because the old counts stay above zero after destroySectors.
            if (r < oldRows && c < oldColumns && !old.isEmpty())
                sector = old[r * oldColumns + c];
            if (sector == nullptr) {
                sector = new CSector;
                // A bitmap that can't be sized is reported and its sector still added, since
                // getSector relies on every slot of the grid being filled.
                if (CError* e = sector->bitmap.resize(tileWidth, tileHeight, false)) {
                    consolePrint(joinErrors(e).narrowChars(), true);
                    releaseError(e);
                }
            }
            sector->tileWidth = tileWidth;
            sector->tileHeight = tileHeight;
            sector->column = c;
            sector->row = r;
            // localRect is cut at the window's edge, while windowRect and the bitmap keep the full
            // tile size.
            sector->localRect = CRect{0, 0, c == columns - 1 ? w - tileWidth * c : tileWidth,
                                      r == rows - 1 ? h - tileHeight * r : tileHeight};
            sector->windowRect = CRect{c * tileWidth, r * tileHeight, tileWidth, tileHeight};
            sector->bitmap.scale = pixelScale;
            sector->bitmap.pixelGrid = step;
            sector->bitmap.placement = sector->windowRect;
            sector->target = &sector->bitmap;
            sector->dropCache();
            // The lists are filled again from the tree, so a reused sector must be emptied first
            // or its views would be listed twice.
            sector->viewsByZ.clear();
            if (rootView != nullptr)
                registerSubtree(sector, rootView);
            markDirty(sector);
            sectors.add(sector);
        }
    }
    // Only sectors outside the new grid are deleted; the others now belong to the new array.
    for (int32_t r = 0; r < oldRows && !old.isEmpty(); ++r)
        for (int32_t c = 0; c < oldColumns; ++c)
            if (r >= rows || c >= columns)
                delete old[r * oldColumns + c];
}

// Parents are added before their children, so under one z key findViewAt, which reads backwards,
// meets the child first. A hidden view is not listed, but its children are still tried.
void CSectorMap::registerSubtree(CSector* sector, CView* view)
{
    if (isViewVisible(view) && getSectorRange(view->area->getClipRect()).contains(sector->column, sector->row))
        sector->listOf(view->zIndex).add(view);
    for (CObject* child : view->children) {
        auto* childView = dynamic_cast<CView*>(child);
        // A child that is not a view, or has no parentCView, is passed over with everything below
        // it.
        if (childView != nullptr && childView->parentCView != nullptr)
            registerSubtree(sector, childView);
    }
}

// ---------------------------------------------------------------------------------------------
// Invalidation

void CSectorMap::invalidateRect(const double* rect, CView* view)
{
    if (columns == 0 || rows == 0)
        return;
    unionRect(pendingDirtyRect, rect);
    const CSectorRange range = getSectorRange(rect);
    for (int32_t r = range.firstRow; r <= range.lastRow; ++r) {
        for (int32_t c = range.firstColumn; c <= range.lastColumn; ++c) {
            CSector* sector = getSector(c, r);
            // With a null view, or one that is not in the cache, the cached pixels still hold and
            // only the area is marked.
            if (view != nullptr && view->isDynamic == 0 && sector->isCached(view))
                sector->dropCache();
            // The rectangle is added whole, not cut to the tile, so dirtyRect may reach beyond its
            // sector.
            unionRect(sector->dirtyRect, rect);
            markDirty(sector);
        }
    }
}

// Unlike invalidateRect, this grows no dirty rectangle, and it drops the cache for a dynamic view
// too if the cache lists it.
void CSectorMap::invalidateViewSectors(const double* rect, CView* view)
{
    if (columns == 0 || rows == 0)
        return;
    const CSectorRange range = getSectorRange(rect);
    for (int32_t r = range.firstRow; r <= range.lastRow; ++r) {
        for (int32_t c = range.firstColumn; c <= range.lastColumn; ++c) {
            CSector* sector = getSector(c, r);
            if (view != nullptr && sector->isCached(view))
                sector->dropCache();
            markDirty(sector);
        }
    }
}

// clip and the view's zIndex must still be those it was listed under: other sectors and keys are
// not searched and would keep the pointer.
void CSectorMap::removeView(CView* view, const double* clip)
{
    if (columns == 0 || rows == 0 || view == nullptr)
        return;
    unionRect(pendingDirtyRect, clip);
    const CSectorRange range = getSectorRange(clip);
    for (int32_t r = range.firstRow; r <= range.lastRow; ++r) {
        for (int32_t c = range.firstColumn; c <= range.lastColumn; ++c) {
            CSector* sector = getSector(c, r);
            CSectorViewList* list = sector->findList(view->zIndex);
            if (list == nullptr)
                continue;
            if (view->isDynamic == 0 && sector->isCached(view))
                sector->dropCache();
            else
                unionRect(sector->dirtyRect, clip);
            markDirty(sector);
            for (int32_t i = 0; i < list->getCount(); ++i) {
                if ((*list)[i] == view) {
                    list->removeAt(i);
                    // A view is listed at most once under a key, as moveView checks before it
                    // adds, so the search can stop.
                    break;
                }
            }
        }
    }
}

// Adds the view to the sectors it enters, then takes it out of those it leaves; sectors in both
// ranges keep its entry. Going from columns 0-1 to 1-2, column 2 gains it and column 0 loses it.
// An empty oldClip only adds and an empty newClip only removes. As in removeView, zIndex must not
// have changed since the view was listed.
void CSectorMap::moveView(CView* view, const double* oldClip, const double* newClip)
{
    if (columns == 0 || rows == 0 || view == nullptr)
        return;
    unionRect(pendingDirtyRect, oldClip);
    unionRect(pendingDirtyRect, newClip);
    const CSectorRange o = getSectorRange(oldClip);
    const CSectorRange n = getSectorRange(newClip);
    for (int32_t r = n.firstRow; r <= n.lastRow; ++r) {
        for (int32_t c = n.firstColumn; c <= n.lastColumn; ++c) {
            if (o.contains(c, r))
                continue;
            CSector* sector = getSector(c, r);
            unionRect(sector->dirtyRect, newClip);
            CSectorViewList& list = sector->listOf(view->zIndex);
            bool listed = false;
            for (CView* v : list)
                listed = listed || v == view;
            if (!listed) {
                list.add(view);
                // The cache holds the sector's leading static views as they were: restored under
                // a newcomer, cached views that belong above it would come out beneath it.
                if (view->isDynamic == 0)
                    sector->dropCache();
            }
            markDirty(sector);
        }
    }
    for (int32_t r = o.firstRow; r <= o.lastRow; ++r) {
        for (int32_t c = o.firstColumn; c <= o.lastColumn; ++c) {
            CSector* sector = getSector(c, r);
            unionRect(sector->dirtyRect, oldClip);
            markDirty(sector);
            if (n.contains(c, r))
                continue;
            CSectorViewList* list = sector->findList(view->zIndex);
            if (list == nullptr)
                continue;
            if (view->isDynamic == 0 && sector->isCached(view))
                sector->dropCache();
            for (int32_t i = 0; i < list->getCount(); ++i) {
                if ((*list)[i] == view) {
                    list->removeAt(i);
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

CView* CSectorMap::findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const
{
    if (columns == 0 || rows == 0)
        return nullptr;
    const int32_t column = toInt32(roundHalfAway(x)) / tileWidth;
    const int32_t row = toInt32(roundHalfAway(y)) / tileHeight;
    const CSector* sector = getSector(column, row);
    if (sector == nullptr)
        return nullptr;
    // Goes from the highest z key down and, within a key, from the last view registered to the
    // first.
    for (auto* node = sector->viewsByZ.last(); node != nullptr; node = CTreeMap<int32_t, CSectorViewList>::previous(node)) {
        const CSectorViewList& list = node->value;
        for (int32_t i = list.getCount() - 1; i >= 0; --i) {
            CView* view = list[i];
            if (!isViewVisible(view) || view->effectiveOpacity == 0.0)
                continue;
            // A decorative view answers only in hint mode and with a hint of its own; otherwise
            // the views beneath it get their turn.
            if (view->isDecorative && !(hintMode && hasHint(view)))
                continue;
            if (skipClickThrough && view->isClickThrough)
                continue;
            const double* clip = view->area->getClipRect();
            // Being listed only means touching the tile, so the exact clip is tested. Right and
            // bottom edges are outside, so two views that share an edge don't both match.
            if (!(clip[0] <= x && x < clip[0] + clip[2] && clip[1] <= y && y < clip[1] + clip[3]))
                continue;
            if (!hintMode)
                return view;
            // The nearest view up the parent chain that has a hint answers; when none has, the
            // search goes on with the next view in the list.
            for (CView* v = view; v != nullptr; v = v->parentCView)
                if (hasHint(v))
                    return v;
        }
    }
    return nullptr;
}

// Widens the pending rectangle to whole points and turns it back into pixels: at scale 1.5, x = 4
// and width 4 cover points 2 to 6, which gives x = 3 and width 6.
CRect CSectorMap::getDirtyPixelRect() const noexcept
{
    const double s = pixelScale;
    const double* r = pendingDirtyRect;
    if (isEmptyRect(r) || !(s > 0.0))
        return CRect{};
    const int32_t left = toInt32(roundHalfAway(std::floor(r[0] / s) * s));
    const int32_t top = toInt32(roundHalfAway(std::floor(r[1] / s) * s));
    const int32_t right = toInt32(roundHalfAway(std::ceil((r[0] + r[2]) / s) * s));
    const int32_t bottom = toInt32(roundHalfAway(std::ceil((r[1] + r[3]) / s) * s));
    const CRect rect{left, top, int32_t(int64_t(right) - left), int32_t(int64_t(bottom) - top)};
    // windowRect was itself rounded up to step, so the result can pass the true window edge by
    // less than one step.
    const CRect clipped = rect.intersect(windowRect);
    return clipped.isEmpty() ? CRect{} : clipped;
}

} // namespace zel
