#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Other/CImageSet.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CScratchFolder.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "UI/SectorTestKit.h"
#include "UI/TextTestKit.h"

namespace zel::test {

// The control tags this binary tests, once per process.
inline void registerControlCreators()
{
    static const bool registered = [] {
        static const CCreatorTableRow table[] = {
            {"ui:frame-base", &createObjectOf<CFrame>, &CFrame::declareAttributes},
            {"ui:shadow", &createObjectOf<CFrame>, &CFrame::declareAttributes},
            {"ui:caption", &createObjectOf<CCaption>, &CCaption::declareAttributes},
            {"ui:picture", &createObjectOf<CPicture>, &CView::declareAttributes},
            {"ui:button-base", &createObjectOf<CButton>, &CButton::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)registered;
}

// A layer of coverage 255 in the columns listed (every column when none are), drawn 1:1 at
// window scale `scale`.
inline CImageLayer* addScaledLayer(CImage* image, int32_t w, int32_t h, std::vector<int32_t> columns, int32_t slot,
                                   double scale)
{
    if (columns.empty())
        for (int32_t x = 0; x < w; ++x)
            columns.push_back(x);
    return addCoverageLayer(image, w, h, std::move(columns), slot, 0, 0, scale);
}

// A layer of coverage 255 in the rows listed, drawn 1:1 at window scale `scale`.
inline CImageLayer* addRowLayer(CImage* image, int32_t w, int32_t h, const std::vector<int32_t>& rows, int32_t slot,
                                double scale)
{
    std::vector<uint8_t> raw(size_t(w) * size_t(h), 0);
    for (int32_t y : rows)
        for (int32_t x = 0; x < w; ++x)
            raw[size_t(y) * size_t(w) + size_t(x)] = 255;
    CImageLayer* layer = image->addLayer();
    layer->setInfo(slot, w, h, 0, 0, 0, 0, 0, 1, 0, raw.data(), 8, scale, 0.0);
    layer->setPixels(raw.data(), 8);
    return layer;
}

// What the frame pieces look like, in window pixels at the test's scale: the nine images of a
// frame range, each one layer in one slot colour.
struct CFrameLook {
    int32_t corner = 12;      // corners corner x corner, slot 2
    int32_t edge = 12;        // edge thickness; edges are 4 long, slots 0 (top, bottom) and 1 (sides)
    int32_t edgeLength = 4;
    std::vector<int32_t> edgeColumns;   // covered columns of the top and bottom edges (all when empty)
    std::vector<int32_t> cornerColumns; // covered columns of the corners (all when empty)
    int32_t tile = 16;                  // the centre texture, tile x tile, slot 3
    std::vector<int32_t> tileColumns{0};
    int32_t topEdgeWidth = -1;          // the top edge's width when it differs
};

// A window of frames with a real sector map and renderer (SectorTest), colours Red, Green, Blue
// and Yellow for the four slot colours of the frames' pieces (".|/Green|/Blue|/Yellow" with "Red"
// as the frame's colour), at window scale 1 or 2.
class ControlsTest : public SectorTest {
protected:
    void SetUp() override
    {
        SectorTest::SetUp();
        registerControlCreators();
        addColor("Half", "10c0c0", 0.5);
        addColor("Indicator", "c0c0c0", 1.0);
    }

    using SectorTest::addColor;
    void addColor(const char* name, const char* tone, double opacity)
    {
        CAttrMap map;
        map.setText(CString("palette"), CString("ui.palette"));
        map.setText(CString("gradient-size"), CString("1"));
        map.setText(CString("tone"), CString(tone));
        map.setText(CString("contrast"), CString("0.5"));
        map.setText(CString("opacity"), CString(std::to_string(opacity).c_str()));
        CDynamicColor* made = nullptr;
        CError* e = palette->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map);
        ASSERT_EQ(takeErrorLines(e), std::vector<std::string>{});
        ASSERT_EQ(takeErrorLines(made->update()), std::vector<std::string>{});
    }

    // The frame images 0 to 8 at the window scale.
    void buildFrameImages(const CFrameLook& look, double scale)
    {
        auto add = [&](int32_t index, int32_t w, int32_t h, const std::vector<int32_t>& columns, int32_t slot) {
            auto* image = new CImage;
            addScaledLayer(image, w, h, columns, slot, scale);
            images.setImage(index, image);
        };
        add(0, look.edgeLength, look.edge, look.edgeColumns, 0);
        add(1, look.edge, look.edgeLength, {}, 1);
        add(2, look.edge, look.edgeLength, {}, 1);
        add(3, look.topEdgeWidth >= 0 ? look.topEdgeWidth : look.edgeLength, look.edge, look.edgeColumns, 0);
        // Corners in slot 2 above an empty first layer of colour index 0 at shade 200: the
        // first layer of image 5 gives a frame its fill colour.
        for (int32_t corner = 4; corner <= 7; ++corner) {
            auto* image = new CImage;
            addCoverageLayer(image, look.corner, look.corner, {}, 0, 0, 0, scale)->fillShade = 200;
            addScaledLayer(image, look.corner, look.corner, look.cornerColumns, 2, scale);
            images.setImage(corner, image);
        }
        add(8, look.tile, look.tile, look.tileColumns, 3);
        images.setRange("Frame", 0, 8);
    }

    // A frame node at x, y of w x h layout units, bordered unless told otherwise.
    static CViewNode frame(const std::string& name, int32_t x, int32_t y, const std::string& w, const std::string& h,
                           std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{{"placement", "overlay"},
                                                               {"width", w},
                                                               {"height", h},
                                                               {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
                                                               {"color", "Red"},
                                                               {"color-slots", ".|/Green|/Blue|/Yellow"},
                                                               {"image-set", "shared::is.test"},
                                                               {"image-set-range", "Frame"}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return CViewNode{"ui:frame-base", name, std::move(attrs), {}};
    }

    // The window at the scale, painted once; the test images are the image set
    // "shared::is.test" its views name.
    void showWindow(int32_t width, int32_t height, std::vector<CViewNode> children, double scale = 1.0)
    {
        publishImages();
        ASSERT_NE(makeWindow(width, height, std::move(children), 1.0, false), nullptr);
        main->area->setScale(scale, 1.0);
        main->area->getScaleRecord()->set(1.0, scale);
        ASSERT_EQ(takeErrorLines(main->area->updateTree()), std::vector<std::string>{});
        map->resize(main, width * scale, height * scale, 1.0);
        paint();
    }

    // The images as the image-set object "shared::is.test", as the build's tools would make it.
    void publishImages()
    {
        registerTextCreators();
        const std::string path = imageFolder.file("test.is");
        ASSERT_EQ(takeErrorLines(images.saveFile(CString(path.c_str()))), std::vector<std::string>{});
        CObject* is = shared->findObject(CString("is"));
        if (is == nullptr)
            is = plain(shared, "is");
        CObject* made = nullptr;
        ASSERT_EQ(takeErrorLines(is->addChild(made, "imageset", "test", false)), std::vector<std::string>{});
        ASSERT_EQ(takeErrorLines(made->setAttr("file", CString(path.c_str()), true)), std::vector<std::string>{});
    }

    // Everything drawn again, as after a change the render tick would repaint.
    void repaint()
    {
        CViewAreaNetwork::freeList(main->area->getNetwork()->takeRepaintList());
        forgetPixels();
        paint();
    }

    CScratchFolder imageFolder;
    CImageSet images;
};

} // namespace zel::test
