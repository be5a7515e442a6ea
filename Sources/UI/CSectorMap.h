#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CTreeMap.h"
#include "Other/CRect.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CSector;
class CView;

// First and last column and row of a rectangle's sectors, inclusive; empty as (0, -1, 0, -1).
struct CSectorRange {
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;

    bool isEmpty() const noexcept { return firstColumn > lastColumn || firstRow > lastRow; }
    bool contains(int32_t column, int32_t row) const noexcept
    {
        return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
    }
};

// The tile grid of one window, owned by its root view: caches rendered pixels sector by sector
// and answers hit tests. Views report rectangles that moved, went away or need repainting; the
// map marks the sectors under them dirty for the next paint. Every operation does nothing until
// the first resize built the grid. Main thread only; the render threads use the sectors the
// paint hands them (renderQueue under renderLock).
class CSectorMap : public CCheckedObject {
public:
    static constexpr int32_t baseTileLong = 240;
    static constexpr int32_t baseTileShort = 144;

    CSectorMap() noexcept = default;
    virtual ~CSectorMap();
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // width and height: the root view's area in window pixels; pixelScale: the window's pixel
    // ratio. Rebuilds the grid when the tile size or count changed, else adjusts the last
    // column and row.
    void resize(CView* rootView, double width, double height, double pixelScale);

    // Rectangles are four f64 (x, y, width, height) in window pixels.
    void invalidateRect(const double* rect, CView* view);
    void invalidateViewSectors(const double* rect, CView* view);
    void moveView(CView* view, const double* oldClip, const double* newClip);
    void removeView(CView* view, const double* clip);
    // The view under a window pixel, or null.
    CView* findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const;
    CSectorRange getSectorRange(const double* rect) const noexcept;
    // The pending dirty rectangle in whole pixels aligned to points, clipped to the window.
    CRect getDirtyPixelRect() const noexcept;

    CSector* getSector(int32_t column, int32_t row) const noexcept;
    static int32_t sectorKey(int32_t column, int32_t row) noexcept { return (row << 16) | column; }
    // Union of rect into acc; rectangles below 1e-5 wide or high count as empty.
    static void unionRect(double* acc, const double* rect) noexcept;
    // The pieces of a not covered by b, appended to out.
    static void subtractRect(const CRect& a, const CRect& b, CArray<CRect>& out);

    double pixelScale = 1.0;
    int32_t tileWidth = 256;
    int32_t tileHeight = 128;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t step = 1;
    CRect windowRect;
    CArray<CSector*> sectors;
    CSpinLock renderLock;
    double pendingDirtyRect[4] = {};
    CTreeMap<int32_t> dirtySectors;
    CArray<CSector*> renderQueue;
    uint64_t paintPixelCost = 0;
    uint32_t paintViewCount = 0;

private:
    void markDirty(const CSector* sector);
    void registerSubtree(CSector* sector, CView* view);
    void destroySectors() noexcept;
};

} // namespace zel
