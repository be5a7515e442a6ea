#include <cstring>
#include <vector>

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

// A raw layer as the image-set tool makes it, fully covered, made for scale 2: the window at
// scale 1 needs a copy of half its size, rasterised by the paint's preparation.
CImageLayer* addRawLayer(CImage* image, int32_t w, int32_t h, uint8_t seed = 255)
{
    std::vector<uint8_t> raw(size_t(w) * size_t(h));
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = seed == 255 ? 255 : uint8_t((i * 7 + seed) & 0xFF);
    CImageLayer* layer = image->addLayer();
    layer->setInfo(0, w, h, 0, 0, 0, 0, 0, 1, -1, raw.data(), 8, 2.0, 0.0);
    layer->data.assign(raw.data(), int32_t(raw.size()));
    return layer;
}

TEST_F(ViewDrawingTest, ALayerTwoViewsNeedIsScaledOnceInThePaintAndKeptForTheNext)
{
    auto* raw = new CImage;
    CImageLayer* layer = addRawLayer(raw, 16, 8);
    images.setImage(6, raw);
    ASSERT_NE(makeWindow(300, 200,
                         {CViewNode{"test:image-view", "a", {{"placement", "overlay"}, {"width", "40"}, {"height", "30"}, {"color", "Red"}}, {}},
                          CViewNode{"test:image-view",
                                    "b",
                                    {{"placement", "overlay"}, {"width", "40"}, {"height", "30"}, {"outer-border", "L90"}, {"color", "Red"}},
                                    {}}}),
              nullptr);
    for (const char* name : {"a", "b"}) {
        auto* v = view<CImageTestView>(name);
        v->imageSet = &images;
        v->frame = 6;
        v->tileX = false;
        v->position[0] = name[0] == 'a' ? 10 : 100;
        v->position[1] = 20;
    }

    // The views ask while the draw lists are built; nothing is rasterised yet.
    const std::vector<CSector*> queue = buildDrawLists();
    ASSERT_EQ(windowData->prepareGroups.getCount(), 1);
    CPrepareScaleGroup* group = windowData->prepareGroups[0];
    EXPECT_EQ(group->scale, 1.0);
    ASSERT_EQ(group->pendingLayers.getCount(), 1) << "one entry for the layer";
    EXPECT_EQ(group->pendingLayers.first()->value.getCount(), 2) << "both views' records wait on it";
    EXPECT_TRUE(layer->scaledCopies.isEmpty());
    windowData->runPrepareJobs(0);
    ASSERT_EQ(layer->scaledCopies.getCount(), 1) << "scaled once for both";
    EXPECT_TRUE(group->pendingLayers.isEmpty());
    for (const char* name : {"a", "b"})
        EXPECT_EQ(view<CImageTestView>(name)->image.layers[0]->source.layer, layer->scaledCopies[0]) << name;
    for (CSector* sector : queue)
        renderer->renderSector(sector);
    finishPaint();
    // The 16 x 8 cover becomes 8 x 4 window pixels at each view's position.
    const std::vector<uint32_t> pixels = windowPixels();
    EXPECT_EQ(pixels[21 * 300 + 13], pixelOf("Red") | 0xFF000000u);
    EXPECT_EQ(pixels[21 * 300 + 103], pixelOf("Red") | 0xFF000000u);
    EXPECT_EQ(pixels[21 * 300 + 19], pixelOf("Panel") | 0xFF000000u);
    EXPECT_EQ(pixels[26 * 300 + 13], pixelOf("Panel") | 0xFF000000u);

    // The next paint finds the copy with the layer: filled at once, nothing waits.
    view<CImageTestView>("a")->invalidate();
    buildDrawLists();
    EXPECT_TRUE(group->pendingLayers.isEmpty());
    EXPECT_EQ(view<CImageTestView>("a")->image.layers[0]->source.layer, layer->scaledCopies[0]);
    EXPECT_EQ(layer->scaledCopies.getCount(), 1);
    finishPaint();

    // Another scale is another group; a request whose paint ends before its preparation goes
    // with its record.
    CImageDrawJob* job = windowData->takeImageDrawJob();
    windowData->addPrepareJob(job, layer, palette->findColor(CString("Red"), 0.0), false, 1.0, 1.5);
    ASSERT_EQ(windowData->prepareGroups.getCount(), 2);
    EXPECT_EQ(windowData->prepareGroups[1]->scale, 1.5);
    EXPECT_EQ(windowData->prepareGroups[1]->pendingLayers.getCount(), 1);
    windowData->recycleImageDrawJobs();
    EXPECT_TRUE(windowData->prepareGroups[1]->pendingLayers.isEmpty());
    windowData->runPrepareJobs(0);
    EXPECT_EQ(layer->scaledCopies.getCount(), 1);
}

class ImagePreparationThreadsTest : public ViewDrawingTest {};

// Four 200 x 200 layers for scale 2 at scale 1: each costs 14 x 40000 + 35 x 10000, so the run
// takes min(4 - 1, round(4 x 0.91), 8) = 3 workers besides this thread; the copies equal those
// made on this thread alone.
TEST_F(ImagePreparationThreadsTest, ALargePreparationBorrowsWorkersAndMakesTheSameCopies)
{
    ASSERT_NE(makeWindow(300, 200, {}), nullptr);
    CColor* red = palette->findColor(CString("Red"), 0.0);
    std::vector<std::vector<CImageLayer*>> runs(2);
    auto* layers = new CImage;
    for (auto& run : runs)
        for (uint8_t seed = 0; seed < 4; ++seed)
            run.push_back(addRawLayer(layers, 200, 200, seed));
    images.setImage(6, layers);
    std::vector<std::vector<CImageDrawJob*>> jobs(2);
    for (int32_t workers : {8, 0}) {
        const size_t r = workers == 8 ? 0 : 1;
        for (CImageLayer* layer : runs[r]) {
            jobs[r].push_back(windowData->takeImageDrawJob());
            windowData->addPrepareJob(jobs[r].back(), layer, red, false, 1.0, 1.0);
        }
        windowData->runPrepareJobs(workers);
        EXPECT_EQ(windowData->lastPrepareJobs, workers == 8 ? 3 : 0);
    }
    for (size_t i = 0; i < 4; ++i) {
        const CImageLayer* parallel = jobs[0][i]->source.layer;
        const CImageLayer* serial = jobs[1][i]->source.layer;
        ASSERT_NE(parallel, nullptr) << i;
        ASSERT_NE(serial, nullptr) << i;
        EXPECT_EQ(parallel, runs[0][i]->findScaled(1.0));
        EXPECT_EQ(parallel->width, 100);
        ASSERT_EQ(parallel->data.getSize(), serial->data.getSize());
        EXPECT_EQ(std::memcmp(parallel->data.getData(), serial->data.getData(), size_t(serial->data.getSize())), 0) << i;
    }
    windowData->recycleImageDrawJobs();
}

} // namespace
} // namespace zel::test
