/*
 * Paints small windows of solid-colour views through a real sector map and window renderer and
 * compares the resulting pixels with a window composed by hand from filled rectangles. A test
 * builds its tree with makeWindow, calls paint, then checks the pixels and often the views' draw
 * or prepare counters, which tell whether a view was drawn anew or restored from a sector's cache.
 * To paint again, a test changes a view and passes its rectangle to invalidateRect, because paint
 * handles just the dirty sectors and empties that set. Counters add up over paints unless a test
 * resets them. Expected fills run in tree order, so a later fill replaces an earlier one as a
 * higher view covers a lower one.
 */
#include "UI/SectorTestKit.h"

namespace zel::test {
namespace {

// The raster's Q15 blend of one pixel towards another with weight w, byte by byte.
uint32_t blended(uint32_t d, uint32_t s, double w)
{
    // The weight becomes a whole number of 1/32768 steps, so 0.5 gives 16384. With d = 32 and s =
    // 224 a byte becomes 32 + ((192 * 16384 + 16384) >> 15) = 128.
    const int32_t q = int32_t(std::floor(w * 32768.0 + 0.5));
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t dc = int32_t((d >> shift) & 0xFF);
        const int32_t sc = int32_t((s >> shift) & 0xFF);
        // Adding 16384 before the shift rounds to nearest, with halves going up in both
        // directions: at weight 0.5, 10 towards 11 and 11 towards 10 both give 11. Swapping d and
        // s can therefore change the result by one.
        const int32_t v = dc + (((sc - dc) * q + 16384) >> 15);
        out |= uint32_t(std::clamp(v, 0, 255)) << shift;
    }
    // Alpha is forced to opaque, as windowPixels and Expected::fill do too, so a comparison sees
    // colour bytes alone.
    return out | 0xFF000000u;
}

TEST_F(SectorTest, OpaqueViewsHideWhatTheyCover)
{
    ASSERT_NE(makeWindow(300, 200,
                         {solid("under", 10, 10, 80, 60, "Red"),
                          solid("over", 0, 0, 120, 100, "Blue", {{"opaque-border", "0"}}),
                          solid("under2", 150, 10, 80, 60, "Green"),
                          solid("over2", 170, 0, 40, 100, "Yellow", {{"opaque-border", "0"}}),
                          // Translucent views cover nothing.
                          solid("under3", 150, 120, 40, 40, "Green"),
                          solid("over3", 140, 110, 60, 60, "Yellow", {{"opaque-border", "0"}, {"opacity", "0.5"}})}),
              nullptr);
    paint();
    const uint32_t green = pixelOf("Green");
    Expected expected(300, 200, pixelOf("Panel"));
    // "under" gets no fill because "over" spans its whole rectangle. The last fill overwrites the
    // middle of the one before it: there the yellow blends with the green of "under3", around it
    // with the panel.
    expected.fill(0, 0, 120, 100, pixelOf("Blue"))
        .fill(150, 10, 80, 60, green)
        .fill(170, 0, 40, 100, pixelOf("Yellow"))
        .fill(150, 120, 40, 40, green)
        .fill(140, 110, 60, 60, blended(pixelOf("Panel"), pixelOf("Yellow"), 0.5))
        .fill(150, 120, 40, 40, blended(green, pixelOf("Yellow"), 0.5));
    EXPECT_EQ(differences(windowPixels(), expected), "");
    // "under" spans 10..90 by 10..70, inside the 120 x 100 of "over", so it must not be drawn at
    // all; correct pixels alone would not show that.
    EXPECT_EQ(view("under")->drawCount, 0);
    // Once left of the cover and once right of it, in the one sector it lies in.
    EXPECT_EQ(view("under2")->drawCount, 2);
    // Drawn whole in both sectors it crosses.
    EXPECT_EQ(view("under3")->drawCount, 2);
}

// A repaint of a dynamic view over a valid cache neither prepares nor draws the static views the
// cache restores below it; the static view above it is prepared and drawn again.
TEST_F(SectorTest, TheViewsACacheRestoresAreNotPreparedAgain)
{
    ASSERT_NE(makeWindow(200, 100,
                         {solid("s", 10, 10, 60, 60, "Red"), solid("d", 30, 30, 20, 20, "Green", {{"is-dynamic", "true"}}),
                          solid("late", 40, 40, 20, 20, "Blue")}),
              nullptr);
    paint();
    ASSERT_TRUE(map->getSector(0, 0)->isCacheValid());
    // Copies the counters and then zeroes them, so each call reports what happened since the
    // previous one.
    auto prepared = [&] {
        std::vector<int32_t> c{main->prepareCount, view("s")->prepareCount, view("d")->prepareCount,
                               view("late")->prepareCount};
        main->prepareCount = 0;
        for (const char* name : {"s", "d", "late"})
            view(name)->prepareCount = 0;
        return c;
    };
    // The first paint has no cache to start from, so each of the four views is prepared once.
    EXPECT_EQ(prepared(), (std::vector<int32_t>{1, 1, 1, 1}));

    ASSERT_EQ(takeErrorLines(view("d")->setAttr("color", CString("Yellow"), true)), std::vector<std::string>{});
    map->invalidateRect(view("d")->area->getClipRect(), view("d"));
    paint();
    EXPECT_EQ(prepared(), (std::vector<int32_t>{0, 0, 1, 1}));
    // These draw counters are not reset between the paints, so the sum of 2 covers both: one draw
    // of the root and one of "s", with nothing added by the repaint.
    EXPECT_EQ(main->drawCount + view("s")->drawCount, 1 + 1) << "drawn by the first paint only";
    Expected expected(200, 100, pixelOf("Panel"));
    expected.fill(10, 10, 60, 60, pixelOf("Red")).fill(30, 30, 20, 20, pixelOf("Yellow")).fill(40, 40, 20, 20, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");
}

// Follows one window through a first paint, a dynamic change and a static change, then an
// invalidation for a view across the whole window. "late" overlaps "d" and comes after it in the
// tree, so it has to be drawn again whenever "d" is.
TEST_F(SectorTest, AStaticChangeRedrawsItsSectorsADynamicOneOnlyItsRectangle)
{
    ASSERT_NE(makeWindow(300, 200,
                         {solid("s", 10, 10, 50, 50, "Red"), solid("d", 100, 10, 40, 40, "Green", {{"is-dynamic", "true"}}),
                          solid("late", 120, 30, 40, 40, "Blue")}),
              nullptr);
    ASSERT_TRUE(view("d")->isDynamic);
    paint();
    auto counts = [&] {
        std::vector<int32_t> c{main->drawCount, view("s")->drawCount, view("d")->drawCount, view("late")->drawCount};
        main->drawCount = 0;
        for (const char* name : {"s", "d", "late"})
            view(name)->drawCount = 0;
        return c;
    };
    // Four sectors: the root is drawn in each; the cache of sector 0 ends before the dynamic view.
    EXPECT_EQ(counts(), (std::vector<int32_t>{4, 1, 1, 1}));
    ASSERT_TRUE(map->getSector(0, 0)->isCacheValid());

    Expected expected(300, 200, pixelOf("Panel"));
    expected.fill(10, 10, 50, 50, pixelOf("Red")).fill(100, 10, 40, 40, pixelOf("Green")).fill(120, 30, 40, 40, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");

    // The dynamic view changes: only its rectangle, the static views in it from the cache, the
    // views after it drawn again.
    ASSERT_EQ(takeErrorLines(view("d")->setAttr("color", CString("Yellow"), true)), std::vector<std::string>{});
    map->invalidateRect(view("d")->area->getClipRect(), view("d"));
    // A key holds the column in its low 16 bits and the row above them, so 0 is the top left
    // sector, the one "d" lies in.
    EXPECT_EQ(dirtyKeys(), std::vector<int32_t>{0});
    paint();
    EXPECT_EQ(counts(), (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_TRUE(map->getSector(0, 0)->isCacheValid());
    // Blue is filled again because the yellow of "d" has just overwritten the corner they share,
    // 120..140 by 30..50.
    expected.fill(100, 10, 40, 40, pixelOf("Yellow")).fill(120, 30, 40, 40, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");

    // A static view changes: its sector is drawn again as a whole and the cache made anew.
    ASSERT_EQ(takeErrorLines(view("s")->setAttr("color", CString("Blue"), true)), std::vector<std::string>{});
    map->invalidateRect(view("s")->area->getClipRect(), view("s"));
    // The cache is dropped by the invalidation itself, before any paint runs.
    EXPECT_FALSE(map->getSector(0, 0)->isCacheValid());
    paint();
    // The root counts 1 here and not 4 as in the first paint: the other three sectors stay as they
    // were.
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 1, 1, 1}));
    expected.fill(10, 10, 50, 50, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");

    // Hiding a static view drops every cache holding it.
    map->invalidateViewSectors(main->area->getTotalRect(), view("s"));
    // The rectangle is the root's whole area, so all four sectors become dirty, yet a cache is
    // lost only where it holds "s". Sector (1, 0) shows the difference: dirty, with its cache
    // still valid.
    EXPECT_EQ(int32_t(map->dirtySectors.getCount()), 4);
    EXPECT_FALSE(map->getSector(0, 0)->isCacheValid());
    EXPECT_TRUE(map->getSector(1, 0)->isCacheValid());
}

// The opacities 0.004 and 0.006 lie on either side of the limit below which a view is skipped
// altogether.
TEST_F(SectorTest, GroupOpacityDrawsOverTheUntouchedBackground)
{
    ASSERT_NE(makeWindow(300, 200,
                         {solid("half", 10, 10, 50, 50, "Red", {{"opacity", "0.5"}}),
                          solid("clear", 100, 10, 30, 30, "Red", {{"opacity", "0"}}),
                          solid("faint", 140, 10, 30, 30, "Red", {{"opacity", "0.004"}}),
                          solid("light", 180, 10, 30, 30, "Red", {{"opacity", "0.006"}})}),
              nullptr);
    paint();
    Expected expected(300, 200, pixelOf("Panel"));
    // At 0.006 the weight is 197 of 32768, so a byte difference of 192 moves the result by just 1,
    // and differences below 84 vanish in rounding. The draw counts below therefore check the limit
    // more plainly than the pixels do.
    expected.fill(10, 10, 50, 50, blended(pixelOf("Panel"), pixelOf("Red"), 0.5))
        .fill(180, 10, 30, 30, blended(pixelOf("Panel"), pixelOf("Red"), 0.006));
    EXPECT_EQ(differences(windowPixels(), expected), "");
    EXPECT_EQ(view("clear")->drawCount, 0);
    EXPECT_EQ(view("faint")->drawCount, 0);
    EXPECT_EQ(view("light")->drawCount, 1);
}

// The state colours are found by name: "Red" in state "A" is the palette's "Red_A". View "y"
// repeats the fade of "x" under an opacity of its own.
TEST_F(SectorTest, CrossFadesDrawEachStateInItsOwnColours)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 10, 50, 50, "Red"), solid("y", 100, 10, 50, 50, "Red", {{"opacity", "0.5"}})}),
              nullptr);
    paint();
    const uint32_t panel = pixelOf("Panel");
    const uint32_t a = pixelOf("Red_A");
    const uint32_t b = pixelOf("Red_B");
    // The two ends show one state each; the middle shows both.
    for (double mix : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(mix);
        for (const char* name : {"x", "y"}) {
            CViewStateData* data = view(name)->morphData();
            data->currentVisual.colorState = "A";
            data->nextVisual.colorState = "B";
            data->isVisualMorphRunning = true;
            data->mix = mix;
            map->invalidateRect(view(name)->area->getClipRect(), view(name));
        }
        paint();
        // The states are blended one after the other, not mixed first: at 0.5 the result is a
        // quarter panel, a quarter A and half B. With bytes 32, 192 and 32 that gives 112 after A
        // and 72 after B.
        uint32_t faded = panel;
        if (1.0 - mix > 0.01)
            faded = blended(faded, a, 1.0 - mix);
        if (mix > 0.01)
            faded = blended(faded, b, mix);
        Expected expected(300, 200, panel);
        // For "y" the finished fade counts as one picture that is then blended at 0.5, so a panel
        // byte of 32 and a faded byte of 72 give 52. Applying the opacity to each state separately
        // would give another value.
        expected.fill(10, 10, 50, 50, faded).fill(100, 10, 50, 50, blended(panel, faded, 0.5));
        EXPECT_EQ(differences(windowPixels(), expected), "");
    }
    // Both states were drawn from rows the draw list made and resolved.
    EXPECT_EQ(console.lines(), std::vector<std::string>{});
    // Still 3 after three paints that used both states, so a state's row is made once and then
    // found again.
    EXPECT_EQ(view("x")->colorTable->stateNames.getCount(), 3);
}

// Only the parent carries the attribute. One fill in "Disabled" covers the child too, whose blue
// must not show through.
TEST_F(SectorTest, DisabledViewsAndTheirChildrenAreTinted)
{
    ASSERT_NE(makeWindow(300, 200,
                         {solid("off", 10, 10, 100, 100, "Red", {{"is-disabled", "true"}},
                                {solid("child", 10, 10, 30, 30, "Blue")}),
                          solid("on", 150, 10, 30, 30, "Blue")}),
              nullptr);
    paint();
    Expected expected(300, 200, pixelOf("Panel"));
    expected.fill(10, 10, 100, 100, pixelOf("Disabled")).fill(150, 10, 30, 30, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");
    EXPECT_TRUE(view("off.child")->isDrawnDisabled);
}

TEST_F(SectorTest, AWrongColourIndexFallsBackToTheDefaultColour)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 10, 50, 50, "Red")}), nullptr);
    // The index is set directly on the view, and its draw method passes it on to getColorByIndex
    // unchecked.
    view("x")->colorIndex = 5;
    paint();
    Expected expected(300, 200, pixelOf("Panel"));
    expected.fill(10, 10, 50, 50, palette->getFallbackColor().getShadePixel(255));
    EXPECT_EQ(differences(windowPixels(), expected), "");
    // Exactly one line, as the view lies in one sector and is drawn once.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"WRONG COLOR INDEX 5"});
    // The slot colours the same way, naming the state and the table.
    CView* x = view("x");
    EXPECT_EQ(x->getSlotColor(x->colorTable, 3), &palette->getFallbackColor());
    ASSERT_EQ(console.lines().size(), 2u);
    // rfind with position 0 tests for a prefix. The text after "0x" differs from run to run, so it
    // is left out of the comparison.
    EXPECT_EQ(console.lines()[1].rfind("WRONG SLOT INDEX 3 (state 0) // 0x", 0), 0u) << console.lines()[1];
}

TEST_F(SectorTest, TheDebugOutlineIsXoredOverTheView)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 10, 50, 50, "Red", {{"debug-area", "true"}})}), nullptr);
    paint();
    Expected expected(300, 200, pixelOf("Panel"));
    // The whole rectangle is expected to change, not just its edge. The mask inverts the two low
    // bytes and flips one bit of the third: 0x10 becomes 0xEF under 0xFF, and 0xE0 becomes 0xA0
    // under 0x40.
    expected.fill(10, 10, 50, 50, (pixelOf("Red") ^ 0x0040FFFFu) | 0xFF000000u);
    EXPECT_EQ(differences(windowPixels(), expected), "");
}

// ---------------------------------------------------------------------------------------------

class SectorThreadsTest : public SectorTest {};

// The single-threaded frame serves as the reference, so no expected window is composed by hand and
// the views may overlap freely.
TEST_F(SectorThreadsTest, OneThreadAndFourThreadsPaintTheSameFrame)
{
    std::vector<CViewNode> children;
    static const char* const colors[] = {"Red", "Green", "Blue", "Yellow"};
    // The remainders spread positions, sizes and attributes in a fixed pattern, the same on each
    // run. For i = 5 this gives a green, dynamic 45 x 35 view at (265, 185); i = 0 gets all three
    // extra attributes.
    for (int32_t i = 0; i < 60; ++i) {
        std::vector<std::pair<std::string, std::string>> more;
        if (i % 7 == 0)
            more.push_back({"opacity", "0.6"});
        if (i % 5 == 0)
            more.push_back({"is-dynamic", "true"});
        if (i % 4 == 0)
            more.push_back({"opaque-border", "0"});
        children.push_back(solid("v" + std::to_string(i), (i * 53) % 700, (i * 37) % 420, 40 + i % 90, 30 + i % 70,
                                 colors[i % 4], std::move(more)));
    }
    children.push_back(solid("fade", 300, 200, 200, 100, "Red"));
    ASSERT_NE(makeWindow(800, 500, std::move(children)), nullptr);
    CViewStateData* data = view("fade")->morphData();
    data->currentVisual.colorState = "A";
    data->nextVisual.colorState = "B";
    data->isVisualMorphRunning = true;
    data->mix = 0.3;

    paint(1);
    const std::vector<uint32_t> single = windowPixels();
    for (int round = 0; round < 3; ++round) {
        // paint leaves no sector dirty, so without this call the next one would draw nothing and
        // the comparison would pass on the old pixels. Zeroing the bitmaps makes a sector that was
        // missed show up.
        forgetPixels();
        paint(4);
        // Repeated because threads take sectors in a varying order, and a result that depends on
        // that order need not differ in a single round.
        ASSERT_EQ(windowPixels(), single) << round;
    }
    // And a repaint from the caches on four threads.
    map->invalidateRect(view("v5")->area->getClipRect(), view("v5"));
    map->invalidateRect(view("fade")->area->getClipRect(), view("fade"));
    paint(4);
    // No attribute has changed, so the frame must stay identical. Translucent views or the fade
    // blended a second time over their own earlier result would show here.
    EXPECT_EQ(windowPixels(), single);
    EXPECT_EQ(console.lines(), std::vector<std::string>{});
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// "high" comes after "low" in the tree and is therefore above it. The move puts "low" at 20..60,
// wholly inside the 10..70 of "high", while a cache that already contains "high" exists.
TEST_F(SectorTest, AStaticViewEnteringASectorStaysBelowTheCachedViewsAboveIt)
{
    ASSERT_NE(makeWindow(300, 200, {solid("low", 250, 10, 40, 40, "Red"), solid("high", 10, 10, 60, 60, "Blue")}), nullptr);
    paint();
    ASSERT_TRUE(map->getSector(0, 0)->isCacheValid());
    CSolidTestView* low = view("low");
    const double* clip = low->area->getClipRect();
    // Copied by value, since getClipRect returns a pointer and the layout below may change what it
    // points to. The old place must still be known afterwards so that it can be repainted.
    const double before[4] = {clip[0], clip[1], clip[2], clip[3]};
    ASSERT_EQ(takeErrorLines(low->setAttr("outer-border", CString("L20 T20"), true)), std::vector<std::string>{});
    // Setting the attribute is not enough: the layout has to run before the clip rectangle shows
    // the new place, which the next check confirms.
    ASSERT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    ASSERT_EQ(low->area->getClipRect()[0], 20.0);
    // What the render tick hands on from the repaint list: the view's old and new rectangles.
    map->invalidateRect(before, low);
    // Drawing "low" on top of the restored cache would leave a red square on the blue one, so the
    // sector has to be drawn again in tree order.
    map->invalidateRect(low->area->getClipRect(), low);
    paint();
    Expected expected(300, 200, pixelOf("Panel"));
    // No red is expected anywhere: the old place shows the panel again and the new one is hidden
    // by "high".
    expected.fill(10, 10, 60, 60, pixelOf("Blue"));
    EXPECT_EQ(differences(windowPixels(), expected), "");
}

} // namespace
} // namespace zel::test
