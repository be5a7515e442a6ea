#include "UI/ControlsTestKit.h"

namespace zel::test {
namespace {

class FrameTest : public ControlsTest {
protected:
    CFrame* frameView(const char* name) { return view<CFrame>(name); }
};

// At window scale 2 a frame of 100 x 40 units at (10, 10) covers pixels (20, 20) to (220, 100);
// 12-pixel corners leave a top edge from 32 to 208, whose middle is 120. A caption 40 pixels
// wide opens a hole of 40 + 2 * 5 * 2 = 60 pixels there: 90 to 150.
TEST_F(FrameTest, ACaptionOpensAHoleCentredInTheTopEdge)
{
    buildFrameImages({}, 2.0);
    showWindow(150, 80,
               {frame("f", 10, 10, "100", "40", {{"has-borders", "true"}, {"path-caption", "main.cap"}}),
                {"ui:view", "cap", {{"placement", "overlay"}, {"width", "20"}, {"height", "10"},
                                    {"outer-border", "L50 T5"}, {"title", "Gain"}}, {}}},
               2.0);
    auto expectedWith = [&](bool hole) {
        Expected e(300, 160, pixelOf("Panel"));
        for (int32_t x : {20, 208})
            for (int32_t y : {20, 88})
                e.fill(x, y, 12, 12, pixelOf("Blue"));
        e.fill(32, 20, 176, 12, pixelOf("Red")).fill(32, 88, 176, 12, pixelOf("Red"));
        e.fill(20, 32, 12, 56, pixelOf("Green")).fill(208, 32, 12, 56, pixelOf("Green"));
        if (hole)
            e.fill(90, 20, 60, 12, pixelOf("Panel"));
        return e;
    };
    EXPECT_EQ(differences(windowPixels(), expectedWith(true)), "");

    // An empty title closes the hole once the caption says its title changed.
    CObject* cap = root->findObject(CString("main.cap"));
    ASSERT_EQ(takeErrorLines(cap->setAttr("title", "", true)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(cap->sendEvent("title-changed", false)), std::vector<std::string>{});
    EXPECT_EQ(frameView("f")->isLayoutDirty, 1);
    repaint();
    EXPECT_EQ(differences(windowPixels(), expectedWith(false)), "");
}

// The hole is wider than the edge: both parts of the top edge are empty, never negative.
TEST_F(FrameTest, ACaptionWiderThanTheEdgeLeavesNoTopEdge)
{
    buildFrameImages({}, 1.0);
    showWindow(150, 80,
               {frame("f", 10, 10, "60", "40", {{"has-borders", "true"}, {"path-caption", "main.cap"}}),
                {"ui:view", "cap", {{"placement", "overlay"}, {"width", "40"}, {"height", "10"},
                                    {"outer-border", "L20 T60"}, {"title", "Wide"}}, {}}});
    Expected e(150, 80, pixelOf("Panel"));
    for (int32_t x : {10, 58})
        for (int32_t y : {10, 38})
            e.fill(x, y, 12, 12, pixelOf("Blue"));
    e.fill(22, 38, 36, 12, pixelOf("Red"));
    e.fill(10, 22, 12, 16, pixelOf("Green")).fill(58, 22, 12, 16, pixelOf("Green"));
    EXPECT_EQ(differences(windowPixels(), e), "");
    const CViewColorSlotRect* topLeft = frameView("f")->colorSlots[frameView("f")->slots[1][0]];
    const CViewColorSlotRect* topRight = frameView("f")->colorSlots[frameView("f")->slots[3][0]];
    EXPECT_EQ(topLeft->baseRect[2], 0);
    EXPECT_EQ(topRight->baseRect[2], 0);
}

// 16 pixels across for two 12-pixel corners: each gives up 4 and they meet in the middle. The
// corners' covered columns 0 and 11 show how each is aligned within its shrunk rectangle: the
// left one from its left edge (column 0 at x 10), the right one from its right edge (column 11
// at x 25); the middle column is empty.
TEST_F(FrameTest, CornersWiderThanTheFrameShrinkByHalfTheExcessEach)
{
    CFrameLook look;
    look.cornerColumns = {0, 11};
    buildFrameImages(look, 1.0);
    showWindow(100, 80, {frame("f", 10, 10, "16", "40", {{"has-borders", "true"}})});
    Expected e(100, 80, pixelOf("Panel"));
    for (int32_t y : {10, 38}) {
        e.fill(10, y, 1, 12, pixelOf("Blue"));
        e.fill(25, y, 1, 12, pixelOf("Blue"));
    }
    e.fill(10, 22, 16, 16, pixelOf("Green"));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

// Corners alone, also without "has-borders", and the centre filled in the colour of image 5's
// first layer (the frame's "Red", shade 200).
TEST_F(FrameTest, CornersOnlyDrawsFourCornersAndTheCentreFill)
{
    buildFrameImages({}, 1.0);
    showWindow(100, 80, {frame("f", 10, 10, "60", "40", {{"has-corners-only", "true"}, {"has-center", "true"}}),
                         frame("g", 10, 55, "60", "20", {{"has-corners-only", "true"}})});
    Expected e(100, 80, pixelOf("Panel"));
    for (int32_t x : {10, 58})
        for (int32_t y : {10, 38, 55, 63})
            e.fill(x, y, 12, 12, pixelOf("Blue"));
    e.fill(22, 22, 36, 16, pixelOf("Red", 200));
    EXPECT_EQ(differences(windowPixels(), e), "");
    EXPECT_EQ(frameView("f")->getOpaqueness(), 1.0);
    EXPECT_EQ(frameView("g")->getOpaqueness(), 0.0);
}

// Offset 3 at scale 2: the middle column's images start 6 pixels right of its left edge (32):
// the top and bottom edges' stripes (column 0 of 8) at 38, 46, ... and the centre texture's
// (column 0 of 16) at 38, 54, ...; no centre fill although "has-center" is set.
TEST_F(FrameTest, TexturedBackgroundShiftsTheMiddleColumn)
{
    CFrameLook look;
    look.edgeLength = 8;
    look.edgeColumns = {0};
    buildFrameImages(look, 2.0);
    showWindow(150, 80,
               {frame("f", 10, 10, "100", "40",
                      {{"has-borders", "true"}, {"has-center", "true"}, {"is-textured-background", "true"},
                       {"textured-background-offset-x", "3"}})},
               2.0);
    Expected e(300, 160, pixelOf("Panel"));
    for (int32_t x : {20, 208})
        for (int32_t y : {20, 88})
            e.fill(x, y, 12, 12, pixelOf("Blue"));
    e.fill(20, 32, 12, 56, pixelOf("Green")).fill(208, 32, 12, 56, pixelOf("Green"));
    for (int32_t x = 38; x < 208; x += 8) {
        e.fill(x, 20, 1, 12, pixelOf("Red"));
        e.fill(x, 88, 1, 12, pixelOf("Red"));
    }
    for (int32_t x = 38; x < 208; x += 16)
        e.fill(x, 32, 1, 56, pixelOf("Yellow"));
    EXPECT_EQ(differences(windowPixels(), e), "");
    EXPECT_EQ(frameView("f")->centerColor, nullptr);
    EXPECT_EQ(frameView("f")->getOpaqueness(), 0.0);
}

// A plain fill covers the view in the colour of image 5's first layer; it counts as opaque only
// when that colour is.
TEST_F(FrameTest, PlainFillAndItsCoverage)
{
    buildFrameImages({}, 1.0);
    showWindow(100, 80, {frame("solid", 10, 10, "30", "20"), frame("half", 50, 10, "30", "20", {{"color", "Half"}})});
    Expected e(100, 80, pixelOf("Panel"));
    e.fill(10, 10, 30, 20, pixelOf("Red", 200));
    std::vector<uint32_t> pixels = windowPixels();
    // The half-opaque frame is blended, not copied; only the opaque one is compared whole.
    for (int32_t y = 10; y < 30; ++y)
        for (int32_t x = 50; x < 80; ++x)
            pixels[size_t(y) * 100 + size_t(x)] = pixelOf("Panel") | 0xFF000000u;
    EXPECT_EQ(differences(pixels, e), "");
    EXPECT_EQ(frameView("solid")->getOpaqueness(), 1.0);
    EXPECT_EQ(frameView("half")->getOpaqueness(), 0.0);
    EXPECT_NE(windowPixels()[size_t(15) * 100 + 60], pixelOf("Panel") | 0xFF000000u);

    // Without an image there is no colour: nothing to draw.
    frameView("solid")->imageSet = nullptr;
    EXPECT_FALSE(frameView("solid")->prepareDraw());
}

// Too thin to lay out: nothing is drawn. An edge image without width is not tiled at all.
TEST_F(FrameTest, ThinFramesAndEmptyEdgeImagesDrawNothing)
{
    CFrameLook look;
    look.topEdgeWidth = 0;
    buildFrameImages(look, 1.0);
    showWindow(100, 80, {frame("thin", 10, 10, "0.05", "40", {{"has-borders", "true"}}),
                         frame("f", 30, 10, "60", "40", {{"has-borders", "true"}})});
    EXPECT_EQ(frameView("thin")->isLayoutValid, 0);
    Expected e(100, 80, pixelOf("Panel"));
    for (int32_t x : {30, 78})
        for (int32_t y : {10, 38})
            e.fill(x, y, 12, 12, pixelOf("Blue"));
    e.fill(42, 38, 36, 12, pixelOf("Red"));
    e.fill(30, 22, 12, 16, pixelOf("Green")).fill(78, 22, 12, 16, pixelOf("Green"));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

TEST_F(FrameTest, SecondLayerColorRewritesTheFirstTwoSlotColours)
{
    buildFrameImages({}, 1.0);
    showWindow(100, 80, {frame("f", 10, 10, "60", "40", {{"second-layer-color", "Indicator"}}),
                         {"ui:frame-base", "bare", {{"second-layer-color", "Indicator"}}, {}}});
    const CPtrArray<CString>& f = frameView("f")->colorTable->slotColorNames;
    ASSERT_EQ(f.getCount(), 4);
    EXPECT_EQ(text(*f[0]), "");
    EXPECT_EQ(text(*f[1]), "/Indicator");
    EXPECT_EQ(text(*f[2]), "/Blue");
    const CPtrArray<CString>& bare = frameView("bare")->colorTable->slotColorNames;
    ASSERT_EQ(bare.getCount(), 2);
    EXPECT_EQ(text(*bare[0]), "");
    EXPECT_EQ(text(*bare[1]), "/Indicator");
    EXPECT_EQ(frameView("f")->getSlotColor(frameView("f")->colorTable, 1), palette->findColor(CString("Indicator"), 0.0));
}

} // namespace
} // namespace zel::test
