#include "UI/CWindowRenderer.h"

#include <cmath>
#include <utility>

#include "UI/CSector.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewStateData.h"

namespace zel {

namespace {

int32_t clampInt(double v) noexcept
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

CRect moved(const int32_t* rect, const CRect& origin) noexcept
{
    return CRect{int32_t(int64_t(rect[0]) - origin.x), int32_t(int64_t(rect[1]) - origin.y), rect[2], rect[3]};
}

bool isDisabledInChain(const CView* view) noexcept
{
    for (const CView* v = view; v != nullptr; v = v->parentCView)
        if (v->isDisabled)
            return true;
    return false;
}

// The rows of the colour states the view's drawing will ask for are made and resolved here, on
// the main thread, so that render threads only read the table.
void prepareColorTable(CView* view)
{
    CViewColorTable* table = view->colorTable;
    if (table == nullptr)
        return;
    if (view->isColorTableShared == 0) {
        const CViewStateData* data = view->getStateData();
        if (data != nullptr && data->isVisualMorphRunning)
            table->findOrAddState(data->nextVisual.colorState);
        table->stateIndex = table->findOrAddState(data != nullptr ? data->currentVisual.colorState
                                                                  : CString::emptyString);
    }
    CViewColorSlot::resolveColor(table);
}

} // namespace

void CWindowRenderer::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CWindowRenderer, "content-ready", onContentReady),
        ZEL_EVENT(CWindowRenderer, "update-window-bounds", onUpdateWindowBounds),
    };
    d->declare(schema);
}

CError* CWindowRenderer::onContentReady()
{
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds()
{
    return nullptr;
}

void CWindowRenderer::buildSectorDrawList(CSector* sector)
{
    if (sector == nullptr)
        return;
    CSectorMap* map = rootView != nullptr ? rootView->sectorMap : nullptr;
    const CRect& origin = sector->windowRect;
    if (sector->isCacheValid()) {
        const double* d = sector->dirtyRect;
        const int64_t left = int64_t(clampInt(std::floor(d[0]))) - origin.x;
        const int64_t top = int64_t(clampInt(std::floor(d[1]))) - origin.y;
        const int64_t right = int64_t(clampInt(std::ceil(d[0] + d[2]))) - origin.x;
        const int64_t bottom = int64_t(clampInt(std::ceil(d[1] + d[3]))) - origin.y;
        const CRect dirty{clampInt(double(left)), clampInt(double(top)), clampInt(double(right - left)),
                          clampInt(double(bottom - top))};
        sector->clipRect = dirty.intersect(sector->localRect);
    } else {
        sector->clipRect = sector->localRect;
    }
    sector->drawList.clear();
    sector->drawRects.clear();
    sector->opaqueRects.clear();

    for (auto* node = sector->viewsByZ.first(); node != nullptr; node = CTreeMap<int32_t, CSectorViewList>::next(node)) {
        for (CView* view : node->value) {
            if (view->area == nullptr || !view->area->getIsEffectivelyVisible() || view->effectiveOpacity < 0.005)
                continue;
            const double* clip = view->area->getClipRect();
            if (clip[2] <= 0.1 || clip[3] <= 0.1 || view->colorSlots.getCount() < 2)
                continue;
            const CViewColorSlotRect* slot = view->colorSlots[1];
            const CRect drawRect = moved(slot->effectiveRect, origin).intersect(sector->clipRect);
            if (drawRect.isEmpty())
                continue;

            if (view->preparedFrame < paintCount) {
                view->preparedFrame = -1;
                view->isDrawnDisabled = isDisabledInChain(view) ? 1 : 0;
                prepareColorTable(view);
                view->isReadyToDraw = view->prepareDraw() ? 1 : 0;
                view->preparedFrame = paintCount;
            } else if (view->colorTable != nullptr) {
                // Another view may have added a state to a table this one shares since then.
                CViewColorSlot::resolveColor(view->colorTable);
            }
            if (!view->isReadyToDraw)
                continue;

            CRect opaque;
            if (view->effectiveOpacity >= 0.99 && view->effectiveDrawOpacity >= 0.99 && slot->isOpaque
                && view->getOpaqueness() >= 0.99)
                opaque = moved(slot->opaqueRect, origin);
            if (map != nullptr)
                map->paintPixelCost += uint64_t(drawRect.width) * uint64_t(drawRect.height);
            sector->drawList.add(view);
            sector->drawRects.add(drawRect);
            sector->opaqueRects.add(opaque);
        }
    }
}

void CWindowRenderer::renderSector(CSector* sector) const
{
    if (sector == nullptr)
        return;
    sector->target = &sector->bitmap;
    const bool isCacheValid = sector->isCacheValid();
    if (isCacheValid)
        sector->bitmap.copyRectFrom(sector->cacheBitmap, sector->clipRect);
    bool saved = isCacheValid;
    bool inPrefix = isCacheValid;
    const int32_t count = sector->drawList.getCount();
    for (int32_t i = 0; i < count; ++i) {
        CView* view = sector->drawList[i];
        if (view->isDynamic) {
            if (!saved) {
                sector->cacheBitmap.copyFrom(sector->bitmap);
                saved = true;
            }
            sector->clipRect = sector->drawRects[i];
            view->render(sector);
            inPrefix = false;
            continue;
        }
        if (inPrefix && sector->isCached(view))
            continue;
        if (!saved)
            sector->cachedViews.add(view);
        sector->pieces.clear();
        sector->pieces.add(sector->drawRects[i]);
        for (int32_t j = i + 1; j < count && !sector->pieces.isEmpty(); ++j) {
            if (sector->drawList[j]->isDynamic)
                break;
            const CRect& cover = sector->opaqueRects[j];
            if (cover.isEmpty())
                continue;
            sector->piecesNext.clear();
            for (const CRect& piece : sector->pieces)
                CSectorMap::subtractRect(piece, cover, sector->piecesNext);
            std::swap(sector->pieces, sector->piecesNext);
        }
        for (const CRect& piece : sector->pieces) {
            sector->clipRect = piece;
            view->render(sector);
        }
    }
    if (!saved && !sector->cachedViews.isEmpty())
        sector->cacheBitmap.copyFrom(sector->bitmap);
    sector->target = &sector->bitmap;
    for (double& d : sector->dirtyRect)
        d = 0.0;
}

} // namespace zel
