#include "Other/CImageSet.h"
#include "UI/CImageDrawJob.h"
#include "UI/SectorTestKit.h"

namespace zel::test {
namespace {

// Images: 0 a 45 x 20 extent (one layer at 5, 2 of 40 x 18), 1 empty, 2 (range "Active") a
// 30 x 10 layer, 3 a layer drawn at design scale 2, 5 a stripe tile of 32 x 16 whose last two
// columns are covered; 4 is missing.
class ViewDrawingTest : public SectorTest {
protected:
    void SetUp() override
    {
        SectorTest::SetUp();
        auto* first = new CImage;
        CImageLayer* layer = addCoverageLayer(first, 40, 18, {0}, 0, 5, 2);
        layer->fillShade = 200;
        images.setImage(0, first);
        images.setImage(1, new CImage);
        auto* active = new CImage;
        addCoverageLayer(active, 30, 10, {0});
        images.setImage(2, active);
        auto* design = new CImage;
        addCoverageLayer(design, 60, 40, {0}, 0, 0, 0, 2.0);
        images.setImage(3, design);
        auto* stripe = new CImage;
        addCoverageLayer(stripe, 32, 16, {30, 31});
        images.setImage(5, stripe);
        images.setRange("Active", 2, 2);
    }

    CImageSet images;
};

TEST_F(ViewDrawingTest, ImagesAreChosenByFrameAndRange)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 20, 50, 40, "Red")}), nullptr);
    CView* x = view("x");
    x->imageSet = &images;
    struct Case {
        int32_t frame;
        bool rangeRelative;
        const char* range;
        double width;
        double height;
    };
    const Case cases[] = {
        {0, false, "", 45, 20},
        {2, false, "", 30, 10},
        {3, false, "", 30, 20},
        {1, false, "", 0, 0}, // no layers
        {4, false, "", 0, 0}, // missing
        {6, false, "", 0, 0}, // beyond the set
        {-1, false, "", 0, 0},
        {0, true, "Active", 30, 10},
        {-2, true, "Active", 45, 20},
        {-1, true, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + " " + c.range);
        ASSERT_EQ(takeErrorLines(x->setAttr("image-set-range", CString(c.range), false)), std::vector<std::string>{});
        double w = -1;
        double h = -1;
        x->getImageSize(c.frame, c.rangeRelative, w, h, false);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // A range the set does not have counts as its first image.
    ASSERT_EQ(takeErrorLines(x->setAttr("image-set-range", CString("Nope"), false)), std::vector<std::string>{});
    double w = 0;
    double h = 0;
    x->getImageSize(0, true, w, h, false);
    EXPECT_EQ(w, 45);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Range not found <Nope>"});
    // The current visual state's range goes first.
    x->getImageSize(0, true, w, h, false);
    dynamic_cast<CSolidTestView*>(x)->morphData()->currentVisual.imageSetRange = "Active";
    x->getImageSize(0, true, w, h, false);
    EXPECT_EQ(w, 30);
    // Scaled by the window's scale.
    main->area->getScaleRecord()->set(1.0, 1.5);
    x->getImageSize(0, false, w, h, true);
    EXPECT_EQ(w, 67);
    EXPECT_EQ(h, 30);
}

TEST_F(ViewDrawingTest, AlignedImagesAndTheirColour)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 20, 50, 40, "Red")}), nullptr);
    CView* x = view("x");
    x->imageSet = &images;
    auto aligned = [&](int32_t h, int32_t v, int32_t frame = 0, int32_t slot = 1) {
        int32_t out[2] = {-1, -1};
        x->getAlignedImageCoords(frame, false, h, v, slot, out);
        return std::vector<int32_t>{out[0], out[1]};
    };
    // 5 pixels to spare across, 20 down: centred, the odd half rounds up.
    EXPECT_EQ(aligned(0, 0), (std::vector<int32_t>{13, 30}));
    EXPECT_EQ(aligned(1, 1), (std::vector<int32_t>{15, 40}));
    EXPECT_EQ(aligned(-1, 7), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(aligned(0, 0, 4), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{});
    EXPECT_EQ(aligned(1, 1, 0, 0), (std::vector<int32_t>{15, 40}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"getAlignedImageCoords CLIP 0 // main.x"});

    CColor* color = nullptr;
    uint32_t shade = 0;
    x->getImageColor(0, false, color, shade);
    EXPECT_EQ(color, palette->findColor(CString("Red"), 0.0));
    EXPECT_EQ(shade, 200u);
    x->getImageColor(4, false, color, shade);
    EXPECT_EQ(color, nullptr);
    EXPECT_EQ(shade, 0u);
}

TEST_F(ViewDrawingTest, TiledImagesKeepTheirPhaseAcrossSectors)
{
    ASSERT_NE(makeWindow(500, 200,
                         {CViewNode{"test:image-view",
                                    "tiles",
                                    {{"placement", "overlay"}, {"width", "500"}, {"height", "16"}, {"color", "Red"}},
                                    {}},
                          CViewNode{"test:image-view",
                                    "off",
                                    {{"placement", "overlay"},
                                     {"width", "500"},
                                     {"height", "16"},
                                     {"outer-border", "T150"},
                                     {"color", "Red"},
                                     {"is-disabled", "true"}},
                                    {}}}),
              nullptr);
    for (const char* name : {"tiles", "off"}) {
        auto* v = view<CImageTestView>(name);
        ASSERT_NE(v, nullptr);
        v->imageSet = &images;
        v->frame = 5;
        v->position[0] = 10;
        v->position[1] = name[0] == 't' ? 0 : 150;
    }
    paint();
    // Tiles every 32 pixels from x = 10 in both directions; the sector that starts at 240 begins
    // with the tile at 234, whose stripe falls on 264 and 265.
    Expected expected(500, 200, pixelOf("Panel"));
    for (int32_t x = 8; x < 500; x += 32) {
        expected.fill(x, 0, 2, 16, pixelOf("Red"));
        expected.fill(x, 150, 2, 16, pixelOf("Disabled"));
    }
    EXPECT_EQ(differences(windowPixels(), expected), "");
    EXPECT_EQ(view<CImageTestView>("tiles")->image.layerCount, 1);
    EXPECT_EQ(view<CImageTestView>("tiles")->image.width, 32);
    // One record per prepared layer (each view was prepared once in the paint), given back after it.
    EXPECT_EQ(windowData->usedImageDrawJobs.getCount(), 0);
    EXPECT_EQ(windowData->freeImageDrawJobs.getCount(), 2);
}

TEST_F(ViewDrawingTest, PreparedImagesGrowToTheLayerCount)
{
    ASSERT_NE(makeWindow(300, 200, {solid("x", 10, 20, 50, 40, "Red")}), nullptr);
    CView* x = view("x");
    auto* many = new CImage;
    for (int32_t i = 0; i < 11; ++i)
        addCoverageLayer(many, 8, 8, {i % 8});
    images.setImage(7, many);
    x->imageSet = &images;
    CViewPreparedImage image;
    x->prepareImage(image, 7, false, 0, nullptr, 1.0);
    EXPECT_EQ(image.layerCount, 11);
    EXPECT_GE(image.layers.getCapacity(), 11);
    for (int32_t i = 0; i < 11; ++i)
        ASSERT_NE(image.layers[i], nullptr);
    EXPECT_EQ(windowData->usedImageDrawJobs.getCount(), 11);
    x->prepareImage(image, 4, false, 0, nullptr, 1.0);
    EXPECT_EQ(image.layerCount, 0);
    windowData->recycleImageDrawJobs();
    EXPECT_EQ(windowData->freeImageDrawJobs.getCount(), 11);
}

} // namespace
} // namespace zel::test
