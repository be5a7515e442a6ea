// The rendering part of CWindowRenderer: paints, render workers, draw lists and sector drawing.
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Core/Application/CAppGlobals.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CPersistentThread.h"
#include "Core/CWorkerThread.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/Numeric.h"
#include "Core/TextHelpers.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CSurfaceTarget.h"
#include "UI/CSector.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewStateData.h"
#include "UI/CWindowSharedData.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

// Turns a rectangle in window pixels into one relative to a sector's top left corner; only the
// position of origin is used, its size is ignored. The subtraction is done in 64 bits so that
// extreme coordinates cannot overflow it. A rect {300, 40, 50, 20} with an origin at (256, 0)
// gives {44, 40, 50, 20}.
CRect moved(const int32_t* rect, const CRect& origin) noexcept
{
    return CRect{int32_t(int64_t(rect[0]) - origin.x), int32_t(int64_t(rect[1]) - origin.y), rect[2], rect[3]};
}

// The rows of the colour states the view's drawing will ask for are made and resolved here, on
// the main thread, so that render threads only read the table.
void prepareColorTable(CView* view)
{
    CViewColorTable* table = view->colorTable;
    if (table == nullptr)
        return;
    // A shared table keeps the stateIndex it has; for such a table only the resolving below is
    // done.
    if (view->isColorTableShared == 0) {
        const CViewStateData* data = view->getStateData();
        // During a visual morph two states are drawn from, so the row of the next one is made as
        // well. Its index is dropped: stateIndex stays with the current state.
        if (data != nullptr && data->isVisualMorphRunning)
            table->findOrAddState(data->nextVisual.colorState);
        table->stateIndex = table->findOrAddState(data != nullptr ? data->currentVisual.colorState
                                                                  : CString::emptyString);
    }
    // Resolving comes last so that it also covers rows added just above.
    CViewColorSlot::resolveColor(table);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rendering

void CWindowRenderer::stayBehindWhile(std::function<bool()> stillBehind)
{
    // Only a popup with a platform window can be held back; in other cases, or with an empty
    // predicate, the call does nothing. The predicate is then polled by onRenderTimer on each tick
    // until it first returns false.
    if (isPopupWindow == 0 || platformWindow == nullptr || !stillBehind)
        return;
    behindWhile = std::move(stillBehind);
    platformWindow->orderBack();
}

void CWindowRenderer::comeToFront()
{
    // Walks from this window along the chain of open local popups and orders each to the front in
    // turn. The opener goes first, so that the popup opened last ends on top.
    CWindowRenderer* window = this;
    // Bounded: each step is a popup opened over the one before.
    for (int32_t depth = 0; depth < 16 && window != nullptr; ++depth) {
        if (window->platformWindow != nullptr)
            window->platformWindow->orderFront();
        CView* opener = window->rootView;
        if (opener == nullptr || opener->localPopupWindow == nullptr || opener->isLocalPopupOpen == 0)
            return;
        CObject* popup = opener->findObject(*opener->localPopupWindow);
        // The popup path may lead to a window or to a view; for a view, the window it belongs to
        // is taken.
        CWindowRenderer* next = dynamic_cast<CWindowRenderer*>(popup);
        if (next == nullptr)
            if (auto* root = dynamic_cast<CView*>(popup))
                next = root->getWindowRenderer();
        // A popup that leads back to the same window ends the walk.
        window = next != window ? next : nullptr;
    }
}

CError* CWindowRenderer::onRenderTimer()
{
    // The predicate is dropped before the windows are raised, so the move to the front happens
    // once per stayBehindWhile call.
    if (behindWhile && !behindWhile()) {
        behindWhile = nullptr;
        comeToFront();
    }
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr)
        shared->updateUITime();
    // Until the first paint a tick does no more than this. The first onPaint sends the "render"
    // event and calls render() itself.
    if (paintCount == 0)
        return nullptr;
    static const CString renderEvent("render");
    if (CError* e = sendEvent(renderEvent, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = render())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A changed pixel size is answered with a new window frame instead of a repaint request. The
    // dirty sectors keep their marks for a later tick or paint.
    if (isPixelSizeChanged) {
        if (shared != nullptr)
            shared->keepPace();
        updateWindowFrame();
        return nullptr;
    }
    if (sectorMap == nullptr || sectorMap->dirtySectors.isEmpty())
        return nullptr;
    // Sectors may have been marked without an area's work (a view that dirties them itself).
    if (shared != nullptr)
        shared->keepPace();
    // The tick draws nothing: it asks the platform to repaint the dirty area, and onPaint does the
    // drawing. The rectangle is in pixels already, hence the factors of 1.
    const CRect dirty = sectorMap->getDirtyPixelRect();
    const double rect[4] = {double(dirty.x), double(dirty.y), double(dirty.width), double(dirty.height)};
    invalidatePlatformRect(rect, 1.0, 1.0);
    return nullptr;
}

CError* CWindowRenderer::render()
{
    // Brings the area tree up to date and turns its repaint list into dirty sectors. No pixel is
    // drawn here; onPaint builds the draw lists from the sectors marked.
    if (rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    if (CError* e = rootView->updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CViewAreaNetwork* network = rootView->area->getNetwork();
    // The list is taken over from the network, so it has to be given back with freeList once it
    // has been walked.
    CViewAreaList* list = network != nullptr ? network->takeRepaintList() : nullptr;
    if (list == nullptr)
        return nullptr;
    for (CViewArea* area : *list) {
        auto* view = dynamic_cast<CView*>(area->getHandler());
        if (view == nullptr)
            continue;
        if (sectorMap != nullptr) {
            // A view that knows which parts of it changed marks only those. One that is fully
            // dirty, or is listed without rectangles of its own, marks its whole clip rectangle.
            if (!view->isFullyDirty && !view->dirtyRects.isEmpty()) {
                for (const CViewDirtyRect& d : view->dirtyRects) {
                    const double rect[4] = {d.x, d.y, d.width, d.height};
                    sectorMap->invalidateRect(rect, view);
                }
            } else {
                sectorMap->invalidateRect(area->getClipRect(), view);
            }
        }
        // The view's own marks are reset once handled, otherwise the next change would repaint the
        // old rectangles too.
        view->isFullyDirty = 0;
        view->dirtyRects.clear();
    }
    CViewAreaNetwork::freeList(list);
    return nullptr;
}

CError* CWindowRenderer::onPaint(CAttrMap* params)
{
    // Order of a paint: update the areas, build a draw list for each dirty sector, render the
    // queue, copy to the surface. The start time is only used for the line printed after the first
    // paint.
    const uint64_t t0 = CMonotonicClock::nanoseconds();
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr) {
        shared->updateUITime();
        shared->hidInfo.syncLast();
    }
    ++paintCount;
    // A new pass number makes each view's preparedFrame out of date, so buildSectorDrawList
    // prepares a view once per paint even when it spans several sectors.
    ++drawPass;
    // Clears isFirstPaintRunning on every way out, the early error returns included.
    struct CFirstPaintEnd {
        uint8_t& running;
        ~CFirstPaintEnd() { running = 0; }
    } firstPaintEnd{isFirstPaintRunning};
    isFirstPaintRunning = paintCount == 1 ? 1 : 0;
    // The render timer stays idle until a paint has happened, so the scale and the "render" event
    // are seen to here for the first one.
    if (paintCount == 1) {
        if (CError* e = updateScale(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = sendEvent(CString("render"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Read before render() marks more sectors; the difference between the two readings shows
    // whether this paint found changes that no tick has asked for.
    const CRect askedBefore = sectorMap != nullptr ? sectorMap->getDirtyPixelRect() : CRect{};
    if (CError* e = render())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (paintCount == 1) {
        isFirstPaintRunning = 0;
        updateWindowFrame();
    }
    if (sectorMap == nullptr)
        return nullptr;
    // Changes that came after the last render tick are drawn by this paint, but nobody asked
    // the system to show them: a paint that names a rectangle copies only the sectors under it,
    // and a drawn sector is clean afterwards. They are asked for now, so that the next paint
    // shows them.
    const CRect dirtyNow = sectorMap->getDirtyPixelRect();
    const bool newlyDirty = dirtyNow.x != askedBefore.x || dirtyNow.y != askedBefore.y ||
                            dirtyNow.width != askedBefore.width || dirtyNow.height != askedBefore.height;

    sectorMap->renderQueue.clear();
    sectorMap->paintPixelCost = 0;
    sectorMap->paintViewCount = 0;
    // A key holds the column in its low 16 bits and the row above them: 0x20003 is column 3, row
    // 2. Keys are walked from the highest down, and renderNextSector takes from the end of the
    // queue, so sectors are handed out from the lowest key up.
    for (auto* node = sectorMap->dirtySectors.last(); node != nullptr; node = CTreeMap<int32_t>::previous(node)) {
        CSector* sector = sectorMap->getSector(node->key & 0xFFFF, node->key >> 16);
        if (sector == nullptr)
            continue;
        buildSectorDrawList(sector);
        if (!sector->drawList.isEmpty()) {
            sectorMap->renderQueue.add(sector);
            sectorMap->paintViewCount += uint32_t(sector->drawList.getCount());
        }
    }
    // The marks have to go before the rendering: on failure renderQueuedSectors puts back those of
    // the sectors not drawn, and clearing afterwards would lose them.
    sectorMap->dirtySectors.clear();
    // The image records belong to this paint's draw lists, so they are recycled after a failure
    // just as after a success.
    if (CError* e = renderQueuedSectors()) {
        if (shared != nullptr)
            shared->recycleImageDrawJobs();
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (shared != nullptr)
        shared->recycleImageDrawJobs();

    // This call zeroes pendingDirtyRect, which is why the request below works from dirtyNow, read
    // earlier.
    copyToSurface(params);
    if (newlyDirty && dirtyNow.width > 0 && dirtyNow.height > 0) {
        const double rect[4] = {double(dirtyNow.x), double(dirtyNow.y), double(dirtyNow.width), double(dirtyNow.height)};
        invalidatePlatformRect(rect, 1.0, 1.0);
    }

    if (paintCount == 1) {
        char line[128];
        std::snprintf(line, sizeof(line), "First render time: %.4f s @ %.4f s",
                      double(CMonotonicClock::nanoseconds() - t0) * 1e-9, CWindowSharedData::getTimeSinceStart());
        printLineWithName(line, getFullName());
    }
    // Reached only by a paint that went all the way through; an early return leaves the flag as it
    // was.
    isLayerSetupPending = 0;
    return nullptr;
}

// The number of helper threads, not counting the calling thread, which renders too: 37 % of the
// processors rounded up, at most 9, less one. With 8 processors 2.96 becomes 3, so 2 helpers; with
// one processor none; the most is 8.
int32_t CWindowRenderer::getMaxRenderWorkers(int32_t processors) noexcept
{
    const int32_t threads = int32_t(std::ceil(double(std::max(processors, 1)) * 0.37));
    return std::min(threads, 9) - 1;
}

namespace {

// A render worker: renders sectors of the window's queue until none is left.
class CWindowRendererThread : public CWorkerThread {
public:
    explicit CWindowRendererThread(CWindowRenderer* owner) : window(owner) {}
    CError* run() override
    {
        // The end of this loop means that no sector is left to take, not that all are drawn: other
        // threads may still be busy with theirs. Only waitForAll tells that.
        while (window->renderNextSector()) {
        }
        return nullptr;
    }

private:
    CWindowRenderer* window;
};

} // namespace

bool CWindowRenderer::renderNextSector()
{
    // Only the taking of a sector is under the lock; the drawing runs outside it, so threads work
    // on different sectors at the same time.
    sectorMap->renderLock.lock();
    const int32_t count = sectorMap->renderQueue.getCount();
    if (count == 0) {
        sectorMap->renderLock.unlock();
        return false;
    }
    CSector* sector = sectorMap->renderQueue[count - 1];
    sectorMap->renderQueue.setCount(count - 1);
    sectorMap->renderLock.unlock();
    renderSector(sector);
    // A plain tally that orders no other data, so relaxed is enough.
    renderedSectorCount.fetch_add(1, std::memory_order_relaxed);
    // True when something was left behind at the moment of taking, which saves the caller of the
    // last sector another round through the lock. One thread alone with three sectors gets true,
    // true, false.
    return count >= 2;
}

CError* CWindowRenderer::renderQueuedSectors()
{
    lastRenderJobs = 0;
    if (sectorMap->renderQueue.isEmpty())
        return nullptr;
    const int32_t maxWorkers = getMaxRenderWorkers(CAppGlobals::getProcessorCount());
    // The images the draw lists' views asked for, before any sector draws from them.
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->runPrepareJobs(maxWorkers);
    // buildSectorDrawList has summed the pixels of the draw rectangles; each listed view adds a
    // fixed 400 pixels' worth for the cost of drawing it at all.
    sectorMap->paintPixelCost += uint64_t(sectorMap->paintViewCount) * 400u;
    // One helper for each 600000 units of cost, rounded. 480000 pixels in 300 view entries make
    // 480000 + 120000 = 600000, so one helper; below 300000 this thread draws everything alone.
    const int32_t jobs = int32_t(std::min<double>(double(maxWorkers), std::round(double(sectorMap->paintPixelCost) / 600000.0)));
    if (jobs < 1) {
        while (renderNextSector()) {
        }
        return nullptr;
    }
    CError* error = nullptr;
    {
        // The scope ends the pool before the code below walks the queue without taking the lock.
        CWorkerThreadPool pool;
        // All jobs are added before any is started. If one cannot be added, nothing has been drawn
        // yet and the whole queue goes back to dirty below.
        for (int32_t i = 0; i < jobs && error == nullptr; ++i) {
            auto* job = new CWindowRendererThread(this);
            if (CError* e = pool.addJob(job)) {
                // A job the pool refused still belongs to this method.
                delete job;
                error = e;
            }
        }
        if (error == nullptr) {
            lastRenderJobs = jobs;
            for (int32_t i = 0; i < pool.getThreadCount(); ++i)
                pool.getThread(i)->startJob();
            // This thread draws along with the helpers, then waits for them, since they may still
            // be drawing the sectors they took last.
            while (renderNextSector()) {
            }
            error = pool.waitForAll(true);
        }
    }
    if (error == nullptr)
        return nullptr;
    // The sectors this paint did not draw stay dirty for the next one: dropping their marks
    // would leave stale pixels on the screen.
    for (CSector* sector : sectorMap->renderQueue) {
        // Both records are restored: the key makes the next onPaint build the sector again, and
        // the rectangle counts towards the area to be shown.
        sectorMap->dirtySectors.findOrInsert(CSectorMap::sectorKey(sector->column, sector->row));
        const double rect[4] = {double(sector->windowRect.x), double(sector->windowRect.y),
                                double(sector->windowRect.width), double(sector->windowRect.height)};
        CSectorMap::unionRect(sectorMap->pendingDirtyRect, rect);
    }
    sectorMap->renderQueue.clear();
    return error;
}

void CWindowRenderer::copyToSurface(CAttrMap* params)
{
    // Reads one number of the paint request. A missing map or attribute, a value that is not a
    // number, and NaN or infinity all count as 0.
    auto number = [params](const char* name) {
        CAttrValue* v = params != nullptr ? params->find(CString(name)) : nullptr;
        bool ok = false;
        const double d = v != nullptr ? v->asDouble(&ok) : 0.0;
        return ok && std::isfinite(d) ? d : 0.0;
    };
    const double ratio = getPixelRatio();
    // The request comes in the platform's units; the sectors and bitmaps are in pixels.
    const double r[4] = {number("x") * ratio, number("y") * ratio, number("width") * ratio, number("height") * ratio};
    CRect p{toInt32(std::round(r[0])), toInt32(std::round(r[1])), toInt32(std::round(r[2])), toInt32(std::round(r[3]))};
    const CRect d = sectorMap->getDirtyPixelRect();
    if (d.width != 0 && d.height != 0) {
        if (p.width != 0 && p.height != 0) {
            // Joins the request with the dirty area, in 64 bits so that the edges cannot overflow.
            // {0, 0, 100, 100} and {150, 20, 50, 40} give {0, 0, 200, 100}.
            const int64_t x0 = std::min<int64_t>(p.x, d.x);
            const int64_t y0 = std::min<int64_t>(p.y, d.y);
            const int64_t x1 = std::max<int64_t>(int64_t(p.x) + p.width, int64_t(d.x) + d.width);
            const int64_t y1 = std::max<int64_t>(int64_t(p.y) + p.height, int64_t(d.y) + d.height);
            p = CRect{toInt32(double(x0)), toInt32(double(y0)), toInt32(double(x1 - x0)), toInt32(double(y1 - y0))};
        } else {
            p = d;
        }
    }
    for (double& v : sectorMap->pendingDirtyRect)
        v = 0.0;
    CSurfaceTarget* surface = platformWindow != nullptr ? platformWindow->getSurface() : nullptr;
    if (surface == nullptr)
        return;
    // The sectors under the request; a paint that names no rectangle shows what is dirty.
    const double whole[4] = {double(p.x), double(p.y), double(p.width), double(p.height)};
    // The choice goes by the request itself, not by the joined rectangle p, which is only handed
    // to each bitmap. Dirty sectors outside the request are therefore not copied now; onPaint asks
    // for another paint when they are new.
    const CSectorRange range = sectorMap->getSectorRange(r[2] > 0.0 && r[3] > 0.0 ? r : whole);
    // The sectors' parts are one picture: sent together rather than one by one.
    surface->beginPuts();
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column)
            if (CSector* sector = sectorMap->getSector(column, row))
                sector->bitmap.draw(surface, p);
    surface->endPuts();
}

void CWindowRenderer::updateWindowFrame()
{
    // Reset before the comparison, so that a request which leads to the same frame is settled as
    // well.
    isPixelSizeChanged = 0;
    int32_t frame[4];
    computeFrameRect(frame);
    if (frame[0] == frameRect[0] && frame[1] == frameRect[1] && frame[2] == frameRect[2] && frame[3] == frameRect[3])
        return;
    // The frame as computed is remembered, not the corrected one set at the end. The next
    // comparison then matches and the correction is not repeated at every call.
    for (int i = 0; i < 4; ++i)
        frameRect[i] = frame[i];
    if (platformWindow == nullptr)
        return;
    const CWindowFrame asked{frame[0], frame[1], frame[2], frame[3]};
    platformWindow->setFrame(asked);
    // Some window managers give a window one point less than asked for; asking once more for
    // one less keeps the content and the frame in step.
    if (!isEmbedded && toInt32(std::round(platformWindow->getScreenRect().width)) != frame[2])
        platformWindow->setFrame(CWindowFrame{frame[0], frame[1], frame[2] - 1, frame[3]});
}

void CWindowRenderer::invalidatePlatformRect(const double* rect, double xFactor, double yFactor)
{
    // From pixels to the platform's units, each value rounded on its own. At a pixel ratio of 2,
    // {100, 40, 60, 21} becomes {50, 20, 30, 11}. A width or height that rounds to 0 asks for
    // nothing.
    const double inverse = getInversePixelRatio();
    const int32_t x = toInt32(std::round(rect[0] * xFactor * inverse));
    const int32_t y = toInt32(std::round(rect[1] * yFactor * inverse));
    const int32_t w = toInt32(std::round(rect[2] * xFactor * inverse));
    const int32_t h = toInt32(std::round(rect[3] * yFactor * inverse));
    if (w < 1 || h < 1 || platformWindow == nullptr)
        return;
    platformWindow->invalidate(CScreenRect{double(x), double(y), double(w), double(h)});
}

// ---------------------------------------------------------------------------------------------
// Draw lists and sector drawing

void CWindowRenderer::buildSectorDrawList(CSector* sector)
{
    // Lists the views to draw in this sector from the lowest z up, since renderSector paints in
    // list order. It runs on the main thread and does all the preparing, so that the render
    // threads find the views ready.
    if (sector == nullptr)
        return;
    CSectorMap* map = rootView != nullptr ? rootView->sectorMap : nullptr;
    const CRect& origin = sector->windowRect;
    // With a valid cache only the dirty part is drawn again, widened to whole pixels: x 10.4 with
    // width 5.2 covers 10 to 16. Without one the whole sector is drawn.
    if (sector->isCacheValid()) {
        const double* d = sector->dirtyRect;
        const int64_t left = int64_t(toInt32(std::floor(d[0]))) - origin.x;
        const int64_t top = int64_t(toInt32(std::floor(d[1]))) - origin.y;
        const int64_t right = int64_t(toInt32(std::ceil(d[0] + d[2]))) - origin.x;
        const int64_t bottom = int64_t(toInt32(std::ceil(d[1] + d[3]))) - origin.y;
        const CRect dirty{toInt32(double(left)), toInt32(double(top)), toInt32(double(right - left)),
                          toInt32(double(bottom - top))};
        sector->clipRect = dirty.intersect(sector->localRect);
    } else {
        sector->clipRect = sector->localRect;
    }
    // The three lists run in parallel: an index means the same view in each, so they are cleared
    // and filled together.
    sector->drawList.clear();
    sector->drawRects.clear();
    sector->opaqueRects.clear();
    // With a valid cache, renderSector restores the leading run of cached views from it and
    // draws none of them, nor does any view it draws look back at them: they need no preparing
    // and no place in the list. The run ends at the first view listed that is not one of them.
    bool inCachedRun = sector->isCacheValid();

    for (auto* node = sector->viewsByZ.first(); node != nullptr; node = CTreeMap<int32_t, CSectorViewList>::next(node)) {
        for (CView* view : node->value) {
            if (view->area == nullptr || !view->area->getIsEffectivelyVisible() || view->effectiveOpacity < 0.005)
                continue;
            const double* clip = view->area->getClipRect();
            // The second colour slot is read just below, so a view with fewer than two is passed
            // over.
            if (clip[2] <= 0.1 || clip[3] <= 0.1 || view->colorSlots.getCount() < 2)
                continue;
            const CViewColorSlotRect* slot = view->colorSlots[1];
            const CRect drawRect = moved(slot->effectiveRect, origin).intersect(sector->clipRect);
            if (drawRect.isEmpty())
                continue;
            if (inCachedRun && view->isDynamic == 0 && sector->isCached(view))
                continue;

            // The first sector that meets the view in this pass prepares it. preparedFrame holds
            // -1 meanwhile and gets the pass number only when the result is in isReadyToDraw.
            if (view->preparedFrame < drawPass) {
                view->preparedFrame = -1;
                view->isDrawnDisabled = isDisabledInChain(view) ? 1 : 0;
                prepareColorTable(view);
                view->isReadyToDraw = view->prepareDraw() ? 1 : 0;
                view->preparedFrame = drawPass;
            } else if (view->colorTable != nullptr) {
                // Another view may have added a state to a table this one shares since then.
                CViewColorSlot::resolveColor(view->colorTable);
            }
            if (!view->isReadyToDraw)
                continue;
            inCachedRun = false;

            CRect opaque;
            // Only a view that is practically solid may hide what lies under it. For others the
            // rectangle stays empty, which renderSector reads as covering nothing.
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
    // May run on several threads at once, each with a sector of its own. It starts from the cached
    // pixels if they are valid, draws the list upwards and leaves out the parts of static views
    // that later static ones hide.
    sector->target = &sector->bitmap;
    const bool isCacheValid = sector->isCacheValid();
    if (isCacheValid)
        sector->bitmap.copyRectFrom(sector->cacheBitmap, sector->clipRect);
    // True when the cache needs no writing: either it was valid at the start, or it has been
    // filled on the way.
    bool saved = isCacheValid;
    bool inPrefix = isCacheValid;
    const int32_t count = sector->drawList.getCount();
    for (int32_t i = 0; i < count; ++i) {
        CView* view = sector->drawList[i];
        if (view->isDynamic) {
            // The bitmap now holds just the static views below the first dynamic one, which is the
            // picture worth keeping. For the list A, B, D, C with D dynamic, the cache gets A and
            // B; while it stays valid, later paints restore those two and draw only D and C.
            if (!saved) {
                sector->cacheBitmap.copyFrom(sector->bitmap);
                saved = true;
            }
            sector->clipRect = sector->drawRects[i];
            view->render(sector);
            inPrefix = false;
            continue;
        }
        // The restored pixels already contain this view. Once a dynamic view has been drawn over
        // them this no longer holds, hence inPrefix.
        if (inPrefix && sector->isCached(view))
            continue;
        if (!saved)
            sector->cachedViews.add(view);
        sector->pieces.clear();
        sector->pieces.add(sector->drawRects[i]);
        // Cuts the opaque parts of later views out of this one: {0, 0, 100, 100} under a cover {0,
        // 0, 100, 60} leaves {0, 60, 100, 40}. The search stops at a dynamic view, because the
        // cache taken just before that view must hold everything below it in full.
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
        // The view is rendered once per remaining piece; one that is hidden entirely has no pieces
        // and is not rendered.
        for (const CRect& piece : sector->pieces) {
            sector->clipRect = piece;
            view->render(sector);
        }
    }
    // No dynamic view was met, so the finished picture as a whole becomes the cache.
    if (!saved && !sector->cachedViews.isEmpty())
        sector->cacheBitmap.copyFrom(sector->bitmap);
    sector->target = &sector->bitmap;
    // The sector is clean now; the next dirty rectangle starts from nothing.
    for (double& d : sector->dirtyRect)
        d = 0.0;
}

} // namespace zel
