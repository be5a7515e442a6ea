#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextOwner.h"
#include "UI/CTextView.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Resources/CFontObject.h"
#include "UI/PaletteCreatorRows.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CObjectTestKit.h"
#include "support/CScratchFolder.h"
#include "support/CFocusTestWindow.h"
#include "support/CTestTextOwner.h"
#include "support/CViewTreeKit.h"
#include "support/ErrorLines.h"

namespace zel::test {

// Rounding half away from zero, as the text layout rounds positions.
inline double roundHalfAway(double v)
{
    return v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
}

// A text position as drawn: kept to 1/128 of a pixel, then to the whole pixel.
inline int32_t snap(double v)
{
    return int32_t(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

// The font and image-set tags, once per process (every fixture of the text tests shares them).
inline void registerTextCreators()
{
    static const bool registered = [] {
        static const CCreatorTableRow table[] = {
            {"font", &createObjectOf<CFontObject>, &CObject::declareAttributes},
            {"imageset", &createObjectOf<CImageSetObject>, &CImageSetObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)registered;
}

// The text view, its scroller bar and the bar's update timer, once per process (the text
// fixtures share one test binary).
inline void registerTextViewCreators()
{
    static const bool registered = [] {
        static const CCreatorTableRow table[] = {
            {"ui:textview", &createObjectOf<CTextView>, &CTextView::declareAttributes},
            {"ui:scroller-bar", &createObjectOf<CScrollerBar>, &CScrollerBar::declareAttributes},
            {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::declareAttributes},
            {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::declareAttributes},
            {"test:focus-window", &createObjectOf<CFocusTestWindow>, &CFocusTestWindow::declareAttributes},
            {"", nullptr, nullptr},
        };
        // The window kit registers the timers too.
        registerMissingCreators(table);
        return true;
    }();
    (void)registered;
}

// On top of a tree fixture (Base: ObjectTreeTest or one derived from it), a shared tree with
// the test fonts as "font.text" (five styles, rendered by our font tool at build time) and the
// image set "is.button" with the images the text rules name: "HR" (the separator, 40 x 4 at
// scale 2), "Dot" (16 x 16), "Tall" (20 x 31), "Remove" (24 x 32), "Big" (20 x 48), "Wide" (39 x 8)
// and "Duo" (two 16 x 16 layers).
template <class Base>
class TextTestOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        // The palette's tags (and the views'), once per process whichever fixture comes first.
        registerViewCreators();
        registerTextCreators();
        registerTextViewCreators();

        CObject* fontFolder = this->plain(this->shared, "font");
        fonts = makeObject<CFontObject>(fontFolder, "font", "text");
        for (const char* style : {"bold", "bold-italic", "italic", "regular", "superscript"}) {
            // Appended piecewise: g++ 12 warns falsely (-Warray-bounds) on a chain of + here.
            std::string path(ZEL_TEXT_FONT_DIR);
            path.append("/").append(style).append(".fnt");
            addStyle(fonts, style, path);
        }
        ASSERT_EQ(takeErrorMessage(fonts->initChilds()), "");

        CImageSet set;
        const std::pair<const char*, std::pair<int32_t, int32_t>> images[] = {
            {"HR", {40, 4}}, {"Dot", {16, 16}}, {"Tall", {20, 31}}, {"Remove", {24, 32}}, {"Big", {20, 48}},
            {"Wide", {39, 8}}};
        int32_t index = 0;
        for (const auto& [name, size] : images) {
            set.setImage(index, coverageImage(size.first, size.second));
            set.setRange(CString(name), uint32_t(index), uint32_t(index));
            ++index;
        }
        CImage* duo = coverageImage(16, 16);
        addCoverageLayer(duo, 16, 16);
        set.setImage(index, duo);
        set.setRange(CString("Duo"), uint32_t(index), uint32_t(index));
        const std::string path = scratch.file("button.is");
        ASSERT_EQ(takeErrorMessage(set.saveFile(CString(path.c_str()))), "");
        CObject* is = this->plain(this->shared, "is");
        CImageSetObject* button = makeObject<CImageSetObject>(is, "imageset", "button");
        ASSERT_EQ(takeErrorMessage(button->setAttr("file", CString(path.c_str()), true)), "");
    }

    // A palette without colours: every name it is asked for gets its fallback colour and a
    // console line "Color not found: '<name>'", which shows the names asked for.
    CDynamicPalette* emptyPalette()
    {
        CObject* object = nullptr;
        EXPECT_EQ(takeErrorMessage(this->root->addChild(object, CString("ui:dynamic-palette"), CString("pal"), false)), "");
        auto* palette = dynamic_cast<CDynamicPalette*>(object);
        EXPECT_EQ(takeErrorMessage(palette->setAttr(CString("color-list"), CString(".color-list"), false)), "");
        CObject* list = nullptr;
        EXPECT_EQ(takeErrorMessage(palette->addChild(list, CString("ui:value-list-manual"), CString("color-list"), false)),
                  "");
        EXPECT_EQ(takeErrorMessage(palette->init()), "");
        EXPECT_EQ(takeErrorMessage(palette->initChilds()), "");
        palette->initState = CObject::kStateLoaded;
        return palette;
    }

    // A font object of one regular font that has only metrics (no glyphs).
    CFontObject* metricsFont(const char* name, double ascent, double descent, double capitalHeight)
    {
        CFont font;
        font.ascent = ascent;
        font.descent = descent;
        font.capitalHeight = capitalHeight;
        const std::string path = scratch.file(std::string(name) + ".fnt");
        EXPECT_EQ(takeErrorMessage(font.saveFile(CString(path.c_str()))), "");
        CFontObject* object = makeObject<CFontObject>(this->shared->findObject(CString("font")), "font", name);
        addStyle(object, "regular", path);
        EXPECT_EQ(takeErrorMessage(object->initChilds()), "");
        return object;
    }

    CFont* font(int32_t style) const { return fonts->getFont(style); }
    const CImageLayer& glyphLayer(uint32_t code, int32_t style = CFontObject::regular) const
    {
        return *font(style)->getImage(int32_t(code))->getLayer(0);
    }
    CImage* image(const char* name) const { return CImageSetObject::findImage(CString("is.button"), CString(name), false); }

    // A glyph's advance at scale s, as wrapping and drawing take it: whole pixels rounded down,
    // or half away from zero for the last glyph of a line.
    double advance(uint32_t code, double s, bool last = false, int32_t style = CFontObject::regular) const
    {
        const CImageLayer& layer = glyphLayer(code, style);
        const double v = layer.advance * s * layer.invScale;
        return last ? (v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5)) : std::floor(v);
    }

    static CImage* coverageImage(int32_t width, int32_t height)
    {
        CImage* image = new CImage;
        addCoverageLayer(image, width, height);
        return image;
    }

    // A fully covered raw layer made for scale 2, as the image-set tool makes them.
    static void addCoverageLayer(CImage* image, int32_t width, int32_t height)
    {
        CImageLayer* layer = image->addLayer();
        std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
        layer->setInfo(0, width, height, 0, 0, 0, 0, 0, 1, -1, pixels.data(), 8, 2.0, 0.0);
        layer->data.setSize(int32_t(pixels.size()));
        std::copy(pixels.begin(), pixels.end(), layer->data.getData());
    }

    template <class T>
    T* makeObject(CObject* parent, const char* tag, const char* name)
    {
        CObject* child = nullptr;
        EXPECT_EQ(takeErrorMessage(parent->addChild(child, tag, name, false)), "");
        return dynamic_cast<T*>(child);
    }

    void addStyle(CFontObject* object, const char* style, const std::string& file)
    {
        CObject* child = this->plain(object, style);
        ASSERT_EQ(child->setAttr("is-font-style", "true", true), nullptr);
        ASSERT_EQ(child->setAttr("file", CString(file.c_str()), true), nullptr);
    }

    CScratchFolder scratch;
    CFontObject* fonts = nullptr;
};

using TextTest = TextTestOn<ObjectTreeTest>;

} // namespace zel::test
