#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSector.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewPreparedImage.h"
#include "UI/CViewStateData.h"
#include "UI/CWindowRenderer.h"
#include "support/CViewTreeKit.h"

namespace zel::test {

// A view that fills what it may draw with its colour (colour index 0, shade 255), counting its
// preparations and draw calls; the state data is reachable so tests can set up a cross-fade by
// hand.
class CSolidTestView : public CView {
public:
    bool prepareDraw() override
    {
        prepareCount.fetch_add(1, std::memory_order_relaxed);
        return CView::prepareDraw();
    }
    void draw(CSector* sector) override
    {
        drawColorSlotRect(sector, 1, getColorByIndex(colorTable, colorIndex, sector->colorStateIndex), 255);
        drawCount.fetch_add(1, std::memory_order_relaxed);
    }
    // A solid view covers its whole rectangle.
    double getOpaqueness() override { return 1.0; }
    CViewStateData* morphData() { return ensureStateData(); }

    int32_t colorIndex = 0;
    std::atomic<int32_t> prepareCount{0};
    std::atomic<int32_t> drawCount{0};
};

// A layer of coverage: 255 in the columns listed, 0 elsewhere.
inline CImageLayer* addCoverageLayer(CImage* image, int32_t w, int32_t h, std::vector<int32_t> columns,
                              int32_t colorSlot = 0, int32_t originX = 0, int32_t originY = 0, double scale = 1.0)
{
    std::vector<uint8_t> raw(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x : columns)
            raw[size_t(y) * size_t(w) + size_t(x)] = 255;
    CImageLayer* layer = image->addLayer();
    layer->setInfo(colorSlot, w, h, originX, originY, 0, 0, 0, 1, 0, raw.data(), 8, scale, 0.0);
    layer->setPixels(raw.data(), 8);
    return layer;
}

// A view that draws image frame 0, tiled horizontally from (x, y) in window pixels.
class CImageTestView : public CView {
public:
    bool prepareDraw() override
    {
        prepareImage(image, frame, false, 0, nullptr, 1.0);
        return true;
    }
    void draw(CSector* sector) override { drawImage(sector, image, position, 1, tileX, false); }

    CViewPreparedImage image;
    int32_t frame = 0;
    int32_t position[2] = {};
    bool tileX = true;
};

// A window of solid-colour views with a real sector map and window renderer, painted the way the
// paint does it: the draw lists of the dirty sectors on this thread, then the sectors rendered by
// one or more threads, then the sectors put together into one window bitmap.
class SectorTest : public ViewTreeTest {
protected:
    // The kit hands the renderer its root view by hand, so the renderer may outlive it in the
    // tree's teardown: it must not reach for the view then.
    void TearDown() override
    {
        if (renderer != nullptr)
            renderer->rootView = nullptr;
        ViewTreeTest::TearDown();
    }

    void SetUp() override
    {
        ViewTreeTest::SetUp();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"test:solid-view", &createObjectOf<CSolidTestView>, &CView::declareAttributes},
                {"test:image-view", &createObjectOf<CImageTestView>, &CView::declareAttributes},
                {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(made, "ui:window-renderer", "renderer", false), nullptr);
        renderer = dynamic_cast<CWindowRenderer*>(made);
        ASSERT_NE(renderer, nullptr);
        for (const auto& [name, tone] : std::vector<std::pair<const char*, const char*>>{
                 {"Panel", "202020"}, {"Red", "e01010"}, {"Green", "10c020"}, {"Blue", "1030e0"},
                 {"Yellow", "e0e010"}, {"Red_A", "c02020"}, {"Red_B", "2020c0"}, {"Disabled", "808080"},
                 {"DisabledText", "909090"}})
            addColor(name, tone);
    }

    void addColor(const char* name, const char* tone)
    {
        CAttrMap map;
        map.setText(CString("palette"), CString("ui.palette"));
        map.setText(CString("gradient-size"), CString("1"));
        map.setText(CString("tone"), CString(tone));
        map.setText(CString("contrast"), CString("0.5"));
        map.setText(CString("opacity"), CString("1"));
        CDynamicColor* made = nullptr;
        CError* e = palette->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map);
        ASSERT_EQ(takeErrorLines(e), std::vector<std::string>{});
        // Built now: until the palette builds them, new colours are a uniform grey.
        ASSERT_EQ(takeErrorLines(made->update()), std::vector<std::string>{});
    }

    uint32_t pixelOf(const char* colorName, uint32_t shade = 255)
    {
        return palette->findColor(CString(colorName), 0.0)->getShadePixel(shade);
    }

    // A solid view at x, y of the given size and colour, with more attributes.
    static CViewNode solid(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h,
                           const std::string& color, std::vector<std::pair<std::string, std::string>> more = {},
                           std::vector<CViewNode> children = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{
            {"placement", "overlay"},
            {"width", std::to_string(w)},
            {"height", std::to_string(h)},
            {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
            {"color", color}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return CViewNode{"test:solid-view", name, std::move(attrs), std::move(children)};
    }

    // The root, a solid view in "Panel", width x height at the pixel scale; the grid is built.
    CSolidTestView* makeWindow(int32_t width, int32_t height, std::vector<CViewNode> children, double scale = 1.0,
                               bool buildGrid = true)
    {
        main = make<CSolidTestView>(root, {"test:solid-view",
                                           "main",
                                           {{"is-root-view", "true"},
                                            {"window", "window"},
                                            {"width", std::to_string(width)},
                                            {"height", std::to_string(height)},
                                            {"color", "Panel"}},
                                           std::move(children)});
        if (main == nullptr)
            return nullptr;
        map = main->sectorMap;
        renderer->rootView = main;
        if (buildGrid)
            map->resize(main, width, height, scale);
        return main;
    }

    template <class T = CSolidTestView>
    T* view(const char* path)
    {
        return dynamic_cast<T*>(root->findObject(CString((std::string("main.") + path).c_str())));
    }

    // The first half of a paint, on this thread: the draw lists of the dirty sectors and the
    // images their views asked for; the sectors with something to draw.
    std::vector<CSector*> buildQueue()
    {
        std::vector<CSector*> queue = buildDrawLists();
        windowData->runPrepareJobs(0);
        return queue;
    }

    // The draw lists alone: the images the views asked for still wait for their preparation.
    std::vector<CSector*> buildDrawLists()
    {
        std::vector<CSector*> queue;
        for (auto* node = map->dirtySectors.first(); node != nullptr; node = CTreeMap<int32_t>::next(node)) {
            CSector* sector = map->getSector(node->key & 0xFFFF, node->key >> 16);
            renderer->buildSectorDrawList(sector);
            if (!sector->drawList.isEmpty())
                queue.push_back(sector);
        }
        map->dirtySectors.clear();
        return queue;
    }

    // The end of a paint: the dirty area shown, the image records free again (every view drawn in
    // the next paint is prepared in it again), the next paint's number.
    void finishPaint()
    {
        for (double& d : map->pendingDirtyRect)
            d = 0.0;
        windowData->recycleImageDrawJobs();
        ++renderer->drawPass;
    }

    // One paint, the sectors rendered on `threads` threads that take them from one queue.
    void paint(int32_t threads = 1)
    {
        const std::vector<CSector*> queue = buildQueue();
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i = next.fetch_add(1); i < queue.size(); i = next.fetch_add(1))
                renderer->renderSector(queue[i]);
        };
        std::vector<std::thread> workers;
        for (int32_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
        work();
        for (std::thread& t : workers)
            t.join();
        finishPaint();
    }

    // Every sector drawn again from nothing: caches dropped, all dirty, pixels cleared unless asked
    // otherwise.
    void forgetPixels(bool clear = true)
    {
        for (CSector* sector : map->sectors) {
            sector->dropCache();
            if (clear)
                std::memset(sector->bitmap.getPixels(), 0, 4 * size_t(sector->bitmap.getWidth()) * size_t(sector->bitmap.getHeight()));
            map->dirtySectors.findOrInsert(CSectorMap::sectorKey(sector->column, sector->row));
        }
    }

    std::vector<int32_t> dirtyKeys() const
    {
        std::vector<int32_t> keys;
        for (auto* node = map->dirtySectors.first(); node != nullptr; node = CTreeMap<int32_t>::next(node))
            keys.push_back(node->key);
        return keys;
    }

    // The window as the sectors hold it, row-major.
    std::vector<uint32_t> windowPixels() const
    {
        const int32_t w = map->windowRect.width;
        const int32_t h = map->windowRect.height;
        std::vector<uint32_t> out(size_t(w) * size_t(h), 0);
        for (CSector* sector : map->sectors) {
            for (int32_t y = 0; y < sector->localRect.height; ++y)
                for (int32_t x = 0; x < sector->localRect.width; ++x) {
                    const int32_t wx = sector->windowRect.x + x;
                    const int32_t wy = sector->windowRect.y + y;
                    if (wx < w && wy < h)
                        out[size_t(wy) * size_t(w) + size_t(wx)] = sector->bitmap.getPixel(x, y) | 0xFF000000u;
                }
        }
        return out;
    }

    // An expected window, filled rectangle by rectangle.
    struct Expected {
        int32_t width;
        int32_t height;
        std::vector<uint32_t> pixels;

        Expected(int32_t w, int32_t h, uint32_t background) : width(w), height(h), pixels(size_t(w) * size_t(h), background) {}
        Expected& fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel)
        {
            for (int32_t j = std::max(0, y); j < std::min(height, y + h); ++j)
                for (int32_t i = std::max(0, x); i < std::min(width, x + w); ++i)
                    pixels[size_t(j) * size_t(width) + size_t(i)] = pixel | 0xFF000000u;
            return *this;
        }
    };

    // Empty when equal; else the count of differing pixels and the first of them.
    static std::string differences(const std::vector<uint32_t>& actual, const Expected& expected)
    {
        size_t count = 0;
        std::string first;
        for (size_t i = 0; i < actual.size() && i < expected.pixels.size(); ++i) {
            if (actual[i] == expected.pixels[i])
                continue;
            if (count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, " first at (%d, %d): %08x, expected %08x", int(i % size_t(expected.width)),
                              int(i / size_t(expected.width)), actual[i], expected.pixels[i]);
                first = text;
            }
        }
        if (actual.size() != expected.pixels.size())
            return "size differs";
        return count == 0 ? std::string() : std::to_string(count) + " pixels differ," + first;
    }

    CWindowRenderer* renderer = nullptr;
    CSolidTestView* main = nullptr;
    CSectorMap* map = nullptr;
};

} // namespace zel::test
