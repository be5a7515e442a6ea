/*
 * Tests the map that divides a window into tiles, called sectors, and uses them to track dirty
 * areas, cached content and the views under a point. The first tests use a bare map for the
 * arithmetic of grid, ranges and rectangles; the others open a window of solid views and work on
 * the fixture's map. There a resize registers the views, invalidating or resizing marks sectors
 * dirty, and paint() brings the map to a clean state from which the next change can be judged. Hit
 * tests then read the registrations back, and the last test only opens a root view on a window
 * renderer.
 */
#include "UI/SectorTestKit.h"

namespace zel::test {
namespace {

// One row of the grid test: the first three fields go into resize(), the others are the expected
// results.
struct GridCase {
    double width;
    double height;
    double scale;
    // Pixels that make a whole number of points: 15 pixels are 10 points at scale 1.5, 125 are 100
    // at 1.25. In each row the tile sizes and the window rectangle are multiples of it.
    int32_t step;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t columns;
    int32_t rows;
    // What is left for the last column and row: 300 - 2 x 144 = 12 and 500 - 2 x 240 = 20.
    int32_t lastWidth;
    int32_t lastHeight;
    // The size rounded up to a multiple of the step: at 1.5 a height of 500 becomes 34 x 15 = 510.
    // The last sector's local size still follows from 500.
    int32_t windowWidth;
    int32_t windowHeight;
};

TEST(SectorGrid, TileSizeStepAndEdgesFollowSizeAndScale)
{
    const GridCase cases[] = {
        {300, 500, 1.0, 1, 144, 240, 3, 3, 12, 20, 300, 500},
        {300, 500, 1.5, 15, 150, 240, 2, 3, 150, 20, 300, 510},
        {500, 300, 1.5, 15, 240, 150, 3, 2, 20, 150, 510, 300},
        {600, 400, 1.25, 125, 250, 250, 3, 2, 100, 150, 625, 500},
        {800, 500, 2.0, 2, 240, 144, 4, 4, 80, 68, 800, 500},
        // Sizes are rounded before the grid is worked out.
        {300.4, 499.6, 1.0, 1, 144, 240, 3, 3, 12, 20, 300, 500},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
        // A new map for each row, since a resize also depends on the grid already there. Without a
        // root view only the geometry is worked out.
        CSectorMap map;
        map.resize(nullptr, c.width, c.height, c.scale);
        EXPECT_EQ(map.step, c.step);
        EXPECT_EQ(map.tileWidth, c.tileWidth);
        EXPECT_EQ(map.tileHeight, c.tileHeight);
        // Columns and rows are asserted because the last sector is looked up and dereferenced with
        // them.
        ASSERT_EQ(map.columns, c.columns);
        ASSERT_EQ(map.rows, c.rows);
        ASSERT_EQ(map.sectors.getCount(), c.columns * c.rows);
        EXPECT_EQ(map.windowRect.width, c.windowWidth);
        EXPECT_EQ(map.windowRect.height, c.windowHeight);
        const CSector* last = map.getSector(c.columns - 1, c.rows - 1);
        EXPECT_EQ(last->localRect.width, c.lastWidth);
        EXPECT_EQ(last->localRect.height, c.lastHeight);
        // The window rectangle of an edge sector keeps the tile size; its bitmap is a whole tile.
        EXPECT_EQ(last->windowRect.x, (c.columns - 1) * c.tileWidth);
        EXPECT_EQ(last->windowRect.width, c.tileWidth);
        EXPECT_EQ(last->bitmap.getWidth(), c.tileWidth);
        EXPECT_EQ(last->bitmap.getHeight(), c.tileHeight);
        EXPECT_EQ(last->bitmap.pixelGrid, c.step);
        EXPECT_EQ(map.getSector(0, 0)->localRect.width, c.tileWidth);
        // A new grid has nothing drawn yet, so each sector starts out dirty.
        EXPECT_EQ(int32_t(map.dirtySectors.getCount()), c.columns * c.rows);
    }
}

TEST(SectorGrid, SectorRangesAndDirtyPixelRectangle)
{
    CSectorMap map;
    // Gives three columns of 144 and three rows of 240 pixels, on which the ranges below are
    // based.
    map.resize(nullptr, 300, 500, 1.0);
    auto range = [&](double x, double y, double w, double h) {
        const double r[4] = {x, y, w, h};
        const CSectorRange s = map.getSectorRange(r);
        return std::vector<int32_t>{s.firstColumn, s.lastColumn, s.firstRow, s.lastRow};
    };
    // The right and bottom edges are exclusive: a rectangle ending exactly at 144 stays in column
    // 0, and half a pixel more reaches column 1.
    EXPECT_EQ(range(0, 0, 144, 240), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(range(0, 0, 144.5, 240), (std::vector<int32_t>{0, 1, 0, 0}));
    EXPECT_EQ(range(143.9, 239.9, 0.2, 0.2), (std::vector<int32_t>{0, 1, 0, 1}));
    // A rectangle larger than the window is held to the existing columns and rows, 0 .. 2.
    EXPECT_EQ(range(-50, -50, 1000, 1000), (std::vector<int32_t>{0, 2, 0, 2}));
    // An empty range has its last index below its first, so a loop from first to last does not
    // run.
    EXPECT_EQ(range(10, 10, 1e-6, 20), (std::vector<int32_t>{0, -1, 0, -1}));
    EXPECT_EQ(range(10, 10, 20, 0), (std::vector<int32_t>{0, -1, 0, -1}));

    // Points of a 1.5 window: whole points, clipped to the window.
    CSectorMap scaled;
    scaled.resize(nullptr, 300, 500, 1.5);
    // The resize leaves its own dirty area; clearing it makes the result depend on the one
    // rectangle below.
    for (double& d : scaled.pendingDirtyRect)
        d = 0.0;
    // The rectangle is in pixels and grows to whole points, then whole pixels. Left 10.2 / 1.5 =
    // 6.8 goes down to 6 points, 9 pixels; right 13.2 / 1.5 = 8.8 goes up to 9 points, 13.5 and so
    // 14 pixels. The top goes from 4 to 3, and the bottom is cut at the window rectangle's 510,
    // which gives 5 x 507.
    const double r[4] = {10.2, 4.0, 3.0, 600.0};
    scaled.invalidateRect(r, nullptr);
    const CRect dirty = scaled.getDirtyPixelRect();
    EXPECT_EQ(std::vector<int32_t>({dirty.x, dirty.y, dirty.width, dirty.height}),
              std::vector<int32_t>({9, 3, 5, 507}));
}

TEST(SectorGrid, SubtractingACoverLeavesStripsAroundIt)
{
    // Returns the parts of a outside b in the order they were produced, so the checks fix the
    // order too. For the first pair the strips have areas 30 + 50 + 8 + 8 = 96, which is 100 less
    // the covered 4: nothing is lost or counted twice.
    auto pieces = [](CRect a, CRect b) {
        CArray<CRect> out;
        CSectorMap::subtractRect(a, b, out);
        std::vector<std::vector<int32_t>> v;
        for (const CRect& r : out)
            v.push_back({r.x, r.y, r.width, r.height});
        return v;
    };
    using V = std::vector<std::vector<int32_t>>;
    // Left, right, then top and bottom over the overlap's width only.
    EXPECT_EQ(pieces({0, 0, 10, 10}, {3, 4, 2, 2}), (V{{0, 0, 3, 10}, {5, 0, 5, 10}, {3, 0, 2, 4}, {3, 6, 2, 4}}));
    // The cover overlaps x = 0 .. 3 over the full height, so only the strip to its right remains.
    EXPECT_EQ(pieces({0, 0, 10, 10}, {-5, -5, 8, 30}), (V{{3, 0, 7, 10}}));
    EXPECT_EQ(pieces({0, 0, 10, 10}, {-1, -1, 12, 12}), V{});
    // Touching edges do not overlap.
    EXPECT_EQ(pieces({0, 0, 10, 10}, {10, 0, 5, 10}), (V{{0, 0, 10, 10}}));
}

// ---------------------------------------------------------------------------------------------

TEST_F(SectorTest, BeforeTheFirstResizeEveryOperationDoesNothing)
{
    // The last argument keeps the fixture from sizing the map, so the views exist while the grid
    // has no sectors.
    ASSERT_NE(makeWindow(300, 200, {solid("a", 10, 20, 50, 30, "Red")}, 1.0, false), nullptr);
    CView* a = view("a");
    const double r[4] = {0, 0, 100, 100};
    const double other[4] = {50, 50, 100, 100};
    map->invalidateRect(r, a);
    map->invalidateViewSectors(r, a);
    map->moveView(a, r, other);
    map->removeView(a, r);
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), nullptr);
    EXPECT_EQ(map->columns, 0);
    EXPECT_EQ(map->sectors.getCount(), 0);
    EXPECT_TRUE(map->getSectorRange(r).isEmpty());
    EXPECT_TRUE(map->dirtySectors.isEmpty());
    // All zeros stand for no dirty area; a call that stored its rectangle for later would show
    // here.
    EXPECT_EQ(std::vector<double>(map->pendingDirtyRect, map->pendingDirtyRect + 4), std::vector<double>(4, 0.0));
    EXPECT_TRUE(map->getDirtyPixelRect().isEmpty());

    // The first resize registers the views that already exist, so "a", at 10 .. 60 by 20 .. 50, is
    // found without being moved or invalidated.
    map->resize(main, 300, 200, 1.0);
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), a);
}

TEST_F(SectorTest, ThinRectanglesTouchNoSector)
{
    ASSERT_NE(makeWindow(300, 200, {solid("a", 10, 20, 50, 30, "Red")}), nullptr);
    // Painting empties the dirty set and fills the caches; without it the checks below could not
    // tell an ignored rectangle from sectors still dirty from the start.
    paint();
    const double thin[4] = {20, 20, 1e-6, 50};
    map->invalidateRect(thin, view("a"));
    map->invalidateViewSectors(thin, view("a"));
    EXPECT_TRUE(map->dirtySectors.isEmpty());
    EXPECT_TRUE(map->getDirtyPixelRect().isEmpty());
    EXPECT_TRUE(map->getSector(0, 0)->isCacheValid());
}

TEST_F(SectorTest, GrowingWithinTheGridRedrawsTheLastColumnAndCrossingATileRebuilds)
{
    ASSERT_NE(makeWindow(300, 500, {solid("a", 10, 20, 50, 30, "Red")}), nullptr);
    paint();
    // Keeps the sector addresses to show later that the same objects are still in use.
    std::vector<CSector*> before(map->sectors.begin(), map->sectors.end());

    map->resize(main, 305, 500, 1.0);
    // A key is the row shifted left by 16 bits, combined with the column: column 2 of rows 0, 1
    // and 2.
    EXPECT_EQ(dirtyKeys(), (std::vector<int32_t>{2, (1 << 16) | 2, (2 << 16) | 2}));
    // 305 - 2 x 144 = 17. The whole column is redrawn, not just the 5 new pixels, so the dirty
    // rectangle starts at 288.
    EXPECT_EQ(map->getSector(2, 1)->localRect.width, 17);
    EXPECT_FALSE(map->getSector(2, 0)->isCacheValid());
    EXPECT_TRUE(map->getSector(1, 0)->isCacheValid());
    const CRect dirty = map->getDirtyPixelRect();
    EXPECT_EQ(std::vector<int32_t>({dirty.x, dirty.y, dirty.width, dirty.height}),
              std::vector<int32_t>({288, 0, 17, 500}));
    EXPECT_EQ(std::vector<CSector*>(map->sectors.begin(), map->sectors.end()), before);
    paint();

    // A fourth column: the nine sectors stay where they are, all of them and the new ones dirty,
    // and the views are registered again.
    map->resize(main, 440, 500, 1.0);
    // 440 pixels need a fourth column, as three hold only 432; the 8 left over are its width.
    ASSERT_EQ(map->columns, 4);
    EXPECT_EQ(int32_t(map->dirtySectors.getCount()), 12);
    // The saved list is indexed with the old grid's three columns, while getSector() works with
    // the new four.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(map->getSector(c, r), before[size_t(r * 3 + c)]);
    EXPECT_EQ(map->getSector(3, 0)->localRect.width, 8);
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), view("a"));
    // The root's area is still 300 wide: nothing is registered out there yet.
    EXPECT_EQ(map->findViewAt(false, false, 400, 30), nullptr);

    // A window wider than tall changes the tile size: every sector is new.
    map->resize(main, 600, 500, 1.0);
    EXPECT_EQ(map->tileWidth, 240);
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), view("a"));
}

// ---------------------------------------------------------------------------------------------
// Hit tests

class SectorHitTest : public SectorTest {
protected:
    // Each view stands for one rule of the hit test. "through" comes after "a" and overlaps its
    // corner, "p" and "q" share one place inside "box", and the others lie apart, so that a miss
    // falls through to the root view.
    void SetUp() override
    {
        SectorTest::SetUp();
        ASSERT_NE(makeWindow(300, 300,
                             {solid("a", 10, 20, 50, 30, "Red"),
                              solid("outside", -10, 100, 40, 20, "Blue", {{"unclip-level", "5"}}),
                              solid("box", 100, 20, 100, 100, "Green", {{"hint", "box tip"}},
                                    {solid("p", 0, 0, 50, 50, "Red", {{"z-index", "1"}}),
                                     solid("q", 0, 0, 50, 50, "Blue")}),
                              solid("clear", 200, 150, 30, 30, "Red", {{"opacity", "0"}}),
                              solid("faint", 240, 150, 30, 30, "Red", {{"opacity", "0.004"}}),
                              solid("deco", 10, 150, 30, 30, "Red", {{"is-decorative", "true"}}),
                              solid("deco-hint", 50, 150, 30, 30, "Red", {{"is-decorative", "true"}, {"hint", "tip"}}),
                              solid("through", 10, 20, 20, 20, "Blue", {{"is-click-through", "true"}})}),
                  nullptr);
    }

    // Puts the point first and leaves the two flags at false, the plain hit test, unless a test
    // asks for more.
    CView* at(double x, double y, bool hint = false, bool skipClickThrough = false)
    {
        return map->findViewAt(hint, skipClickThrough, x, y);
    }
};

TEST_F(SectorHitTest, EdgesAndColumnsOfPoints)
{
    // The left and top edges belong to the view, and "through" covers "a" here; being
    // click-through matters only when the caller asks to skip such views.
    EXPECT_EQ(at(10, 20), view("through"));
    EXPECT_EQ(at(59.9, 49.9), view("a"));
    // The right and bottom edges belong to what lies beyond.
    EXPECT_EQ(at(60, 30), main);
    EXPECT_EQ(at(40, 50), main);
    // x = -3 rounds into column 0, where only a view reaching past the window's edge is hit.
    ASSERT_EQ(view("outside")->area->getClipRect()[0], -10.0);
    EXPECT_EQ(at(-3, 110), view("outside"));
    // The root view starts at x = 0, so in column 0 but left of the window not even it is hit.
    EXPECT_EQ(at(-3, 20), nullptr);
    EXPECT_EQ(at(-200, 110), nullptr);
    EXPECT_EQ(at(150, 400), nullptr);
}

TEST_F(SectorHitTest, TheLaterRegistrationOfOneKeyWins)
{
    CView* p = view("box.p");
    CView* q = view("box.q");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // "p" has an explicit z-index and "q" has none, yet both must have the same key; otherwise the
    // order of registration would not decide.
    ASSERT_EQ(p->zIndex, q->zIndex);
    EXPECT_EQ(at(120, 40), q);
    // Registered again after p, the same view moved out of the sector and back wins again; moving
    // within the sectors it occupies changes no registration.
    const double* clip = q->area->getClipRect();
    // The values are copied, since getClipRect() returns a pointer to the area's own rectangle.
    const double old[4] = {clip[0], clip[1], clip[2], clip[3]};
    const double away[4] = {0, 250, 50, 40};
    map->moveView(q, old, away);
    // The list is kept per z-index: with "q" moved to other sectors, only "p" is left in this one.
    EXPECT_EQ(map->getSector(0, 0)->findList(q->zIndex)->getCount(), 1);
    map->moveView(q, away, old);
    // Old and new rectangle are equal, so nothing may be added; a second entry for "q" would make
    // the count 3.
    map->moveView(q, old, old);
    EXPECT_EQ(map->getSector(0, 0)->findList(q->zIndex)->getCount(), 2);
    // The view registered last stands at the end of the list, and the hit test prefers it.
    EXPECT_EQ((*map->getSector(0, 0)->findList(q->zIndex))[1], q);
}

TEST_F(SectorHitTest, OpacityDecorationHintsAndClickThrough)
{
    EXPECT_EQ(at(210, 160), main);
    // Only an opacity of zero hides a view from the hit test here; 0.004 is still hit.
    EXPECT_EQ(at(250, 160), view("faint"));
    EXPECT_EQ(at(20, 160), main);
    EXPECT_EQ(at(60, 160), main);
    // With hints asked for, a view without one and without an ancestor that has one gives null,
    // not the root view.
    EXPECT_EQ(at(20, 160, true), nullptr);
    EXPECT_EQ(at(60, 160, true), view("deco-hint"));
    // A view without a hint answers with its nearest ancestor that has one.
    EXPECT_EQ(at(120, 40, true), view("box"));
    // Skipping "through" uncovers "a", which lies beneath it at this point.
    EXPECT_EQ(at(15, 25, false, true), view("a"));
}

TEST_F(SectorHitTest, RemovedViewsAreNoLongerHit)
{
    CView* a = view("a");
    // The rectangle tells the map which sectors hold the view, so it has to be the one the view
    // was registered with.
    map->removeView(a, a->area->getClipRect());
    EXPECT_EQ(at(40, 40), main);
    // Removing "a" leaves the other view in the same sector registered.
    EXPECT_EQ(at(15, 25), view("through"));
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(SectorTest, ShowingAViewHiddenAtTheRebuildRegistersIt)
{
    ASSERT_NE(makeWindow(300, 200, {solid("a", 10, 20, 50, 30, "Red", {{"is-hidden", "true"}})}), nullptr);
    CView* a = view("a");
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), main);
    ASSERT_EQ(takeErrorLines(a->setAttr("is-hidden", CString("false"), true)), std::vector<std::string>{});
    // The area update carries the changed attribute over to the map, so the hit test comes after
    // it.
    ASSERT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), a);
    // Fills the caches with the view visible; only then does the invalid cache checked below show
    // that hiding dropped it.
    paint();
    // Hidden again: not hit, and the caches that hold it are dropped.
    ASSERT_EQ(takeErrorLines(a->setAttr("is-hidden", CString("true"), true)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    EXPECT_EQ(map->findViewAt(false, false, 20, 30), main);
    EXPECT_FALSE(map->getSector(0, 0)->isCacheValid());
    paint();
    // With "a" hidden the whole window must show the panel's colour, so red left over from the old
    // cache would appear as a difference.
    Expected expected(300, 200, pixelOf("Panel"));
    EXPECT_EQ(differences(windowPixels(), expected), "");
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(SectorTest, ARootViewOpensOnAWindowRenderer)
{
    // The renderer takes the root view's "content-ready" and "update-window-bounds".
    auto* window = make<CSolidTestView>(root, {"test:solid-view",
                                               "main",
                                               {{"is-root-view", "true"}, {"window", "renderer"}, {"width", "100"},
                                                {"height", "50"}},
                                               {}});
    ASSERT_NE(window, nullptr);
    // Errors raised while the view opens would be reported on the console, so creating the object
    // is not enough to pass.
    EXPECT_EQ(console.lines(), std::vector<std::string>{});
}

} // namespace
} // namespace zel::test
