#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CRect.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"

namespace zel {

class CView;

// Views of one z-order key in a sector, in registration order.
using CSectorViewList = CArray<CView*>;

// One tile of a window's sector map: its own pixels, the views that touch it by z-order key, a
// cache of the pixels of its leading static views and the part waiting to be drawn again. It is
// also the drawing context views paint into. Written on the main thread, apart from the fields
// renderSector and view drawing use while one render thread owns the sector.
class CSector : public CCheckedObject {
public:
    CSector() noexcept = default;
    ~CSector();
    CSector(const CSector&) = delete;
    CSector& operator=(const CSector&) = delete;

    // The list of views of a key; null when the sector never held one.
    CSectorViewList* findList(int32_t key) const;
    CSectorViewList& listOf(int32_t key);
    void dropCache() noexcept { cachedViews.clear(); }
    bool isCacheValid() const noexcept { return !cachedViews.isEmpty(); }
    bool isCached(const CView* view) const noexcept;

    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t column = 0;
    int32_t row = 0;
    CRect localRect;
    CRect windowRect;
    // Sector-local: where the view being rendered may draw.
    CRect clipRect;
    CLinearBitmapDC bitmap;
    CLinearBitmap* target = &bitmap;
    CString drawStateName;
    // The row of the drawn view's colour table that colour look-ups of this draw call use: set
    // by the render of each view, so workers never move a table's own state index.
    int32_t colorStateIndex = 0;
    CLinearBitmap opacityLayer;
    CLinearBitmap crossFadeLayerA;
    CLinearBitmap crossFadeLayerB;
    CTreeMap<int32_t, CSectorViewList> viewsByZ;
    CLinearBitmap cacheBitmap;
    CSectorViewList cachedViews;
    // Window pixels, x, y, width, height.
    double dirtyRect[4] = {};
    CSectorViewList drawList;
    CArray<CRect> drawRects;
    CArray<CRect> opaqueRects;
    CArray<CRect> pieces;
    CArray<CRect> piecesNext;
};

} // namespace zel
