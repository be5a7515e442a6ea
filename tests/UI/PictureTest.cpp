#include "UI/ControlsTestKit.h"

namespace zel::test {
namespace {

// Pictures of images 10 ("Tall": 12 x 30), 11 ("Wide": 30 x 10) and 12 ("Row": 6 x 8, only its
// top row covered), fully covered otherwise, in the picture's own colour.
class PictureTest : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        auto add = [&](int32_t index, const char* range, CImage* image) {
            images.setImage(index, image);
            images.setRange(range, uint32_t(index), uint32_t(index));
        };
        auto* tall = new CImage;
        addScaledLayer(tall, 12, 30, {}, 0, 1.0);
        add(10, "Tall", tall);
        auto* wide = new CImage;
        addScaledLayer(wide, 30, 10, {}, 0, 1.0);
        add(11, "Wide", wide);
        auto* row = new CImage;
        addRowLayer(row, 6, 8, {0}, 0, 1.0);
        add(12, "Row", row);
    }

    static CViewNode picture(const std::string& name, int32_t x, int32_t y, const std::string& w, const std::string& h,
                             const std::string& range, std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{
            {"placement", "overlay"}, {"width", w}, {"height", h}, {"color", "Red"},
            {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)}, {"image-set", "shared::is.test"},
            {"image-set-range", range}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return CViewNode{"ui:picture", name, std::move(attrs), {}};
    }

    CPicture* pictureView(const char* name) { return view<CPicture>(name); }
};

// "TB2" on a 100 x 20 area: the tall image, centred across and aligned to the top of the band
// from y 2 to 18, is clipped to it. With "0" it is drawn through the view's own clip; without
// "crop" it is cropped by nothing, to the area.
TEST_F(PictureTest, CropBordersClipAndAlign)
{
    showWindow(200, 80,
               {picture("band", 10, 10, "100", "20", "Tall", {{"crop", "TB2"}, {"pic-alignment-h", "center"}}),
                picture("off", 120, 10, "20", "20", "Tall", {{"crop", "0"}}),
                picture("area", 150, 10, "20", "20", "Tall")});
    EXPECT_EQ(pictureView("band")->clipSlot, 2);
    EXPECT_EQ(pictureView("off")->clipSlot, 1);
    EXPECT_EQ(pictureView("area")->clipSlot, 2);
    EXPECT_EQ(pictureView("band")->imagePosition[0], 54);
    EXPECT_EQ(pictureView("band")->imagePosition[1], 12);
    Expected e(200, 80, pixelOf("Panel"));
    e.fill(54, 12, 12, 16, pixelOf("Red"));
    e.fill(120, 10, 12, 20, pixelOf("Red"));
    e.fill(150, 10, 12, 20, pixelOf("Red"));
    EXPECT_EQ(differences(windowPixels(), e), "");
    // The compact size is the image's, in layout units.
    EXPECT_EQ(pictureView("band")->getAttrDouble("compact-width"), 12.0);
    EXPECT_EQ(pictureView("band")->getAttrDouble("compact-height"), 30.0);
}

// A centred image 10 pixels wider than its area starts 5 pixels left of it.
TEST_F(PictureTest, ACentredImageWiderThanItsAreaStartsLeftOfIt)
{
    showWindow(100, 40, {picture("p", 40, 10, "20", "10", "Wide", {{"pic-alignment-h", "center"}})});
    EXPECT_EQ(pictureView("p")->imagePosition[0], 35);
    EXPECT_EQ(pictureView("p")->imagePosition[1], 10);
    Expected e(100, 40, pixelOf("Panel"));
    e.fill(40, 10, 20, 10, pixelOf("Red"));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

// Tiled down only, from the bottom-aligned position 47: a stripe every 8 rows from 7 to 47, in
// one column.
TEST_F(PictureTest, TilingDownFillsOneColumnInPhaseWithTheImage)
{
    showWindow(100, 80, {picture("p", 10, 5, "30", "50", "Row", {{"is-tiling-y", "true"}, {"pic-alignment-v", "bottom"}})});
    EXPECT_EQ(pictureView("p")->imagePosition[1], 47);
    Expected e(100, 80, pixelOf("Panel"));
    for (int32_t y = 7; y <= 47; y += 8)
        e.fill(10, y, 6, 1, pixelOf("Red"));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

// An alignment target that names no view is no error: the picture aligns on itself.
TEST_F(PictureTest, AMissingAlignmentTargetAlignsOnThePicture)
{
    showWindow(100, 40, {picture("p", 40, 10, "20", "10", "Wide", {{"pic-alignment-target", "main.nothing"},
                                                                 {"pic-alignment-h", "right"}})});
    EXPECT_EQ(pictureView("p")->imagePosition[0], 30);
}

// A picture button draws its image instead of a frame: centred across (half of 20 spare, 10),
// at the top, and sized "compact" to the image at scale 1.
TEST_F(PictureTest, APictureButtonDrawsItsImageCentred)
{
    showWindow(100, 40,
               {{"ui:button-base",
                 "b",
                 {{"placement", "overlay"}, {"width", "50"}, {"height", "compact"}, {"outer-border", "L10 T5"},
                  {"color", "Red"}, {"image-set", "shared::is.test"}, {"image-set-range", "Wide"}, {"is-picture", "true"},
                  {"pic-alignment-h", "center"}, {"has-borders", "true"}},
                 {}}});
    auto* b = view<CButton>("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getAttrDouble("compact-width"), 30.0);
    EXPECT_EQ(b->getAttrDouble("compact-height"), 10.0);
    EXPECT_EQ(b->picturePosition[0], 20);
    EXPECT_EQ(b->picturePosition[1], 5);
    Expected e(100, 40, pixelOf("Panel"));
    e.fill(20, 5, 30, 10, pixelOf("Red"));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

} // namespace
} // namespace zel::test
