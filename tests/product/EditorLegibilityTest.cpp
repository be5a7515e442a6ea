// Legibility of every window the editor document makes, at display scales 1 and 2, judged from
// the drawn pixels and the laid-out views: each text fits its view and its window, no two controls
// overlap, each text stands out from what is behind it by WCAG's contrast ratio of 4.5:1, and the
// on and off pictures of each two-state control differ by at least 3:1 where they mark the state.
// The windows are drawn headless and kept as PNG files in the build folder.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CXMLData.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "Platform/CWindowEvent.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeWindowSystem.h"
#include "support/CObjectTestKit.h"
#include "support/CTestAudioWrapper.h"

namespace zel {
namespace {

// WCAG's relative luminance of an sRGB colour given as red, green, blue bytes.
double luminance(uint32_t r, uint32_t g, uint32_t b)
{
    // Bytes are undone from sRGB's curve before weighting. Byte 10 gives 0.0392 and takes the
    // straight part, 0.0392 / 12.92 = 0.0030, while byte 11 gives 0.0431 and takes the power part.
    auto channel = [](uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
// A surface pixel reads red | green << 8 | blue << 16.
double luminanceOf(uint32_t pixel)
{
    // Shifts bind tighter than the mask here, so each term is (pixel >> n) & 0xFF; the top byte
    // takes no part.
    return luminance(pixel & 0xFF, pixel >> 8 & 0xFF, pixel >> 16 & 0xFF);
}
// The order of the two luminances does not matter. Equal ones give 1, and white on black gives
// 1.05 / 0.05 = 21.
double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A half-open pixel rectangle. Its corners may cross: that is how an empty result is told, so test
// empty() before using a box as an area.
struct Box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 exclusive
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool inside(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
    // Boxes that lie apart give crossed corners: (0,0)-(10,10) and (20,0)-(30,10) meet in
    // (20,0)-(10,10), which empty() reports. Boxes that only touch along an edge also meet in an
    // empty box.
    Box meet(const Box& o) const { return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
    std::string str() const
    {
        std::ostringstream s;
        s << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ")";
        return s.str();
    }
};

// Takes x, y, width, height and rounds outward, so a partly covered pixel counts as part of the
// box: x 10.5 and width 4.2 give 10 to 15.
Box boxOf(const double* r)
{
    return {int32_t(std::floor(r[0])), int32_t(std::floor(r[1])), int32_t(std::ceil(r[0] + r[2])),
            int32_t(std::ceil(r[1] + r[3]))};
}

// One glyph as drawn: where its ink is (coverage of a quarter or more), its coverage mask over
// its layer's box, and its colour (shade 255 of its shade table).
struct Glyph {
    Box layerBox;
    // In window pixels like layerBox, so it can be compared directly with clip boxes and surface
    // pixels.
    Box ink;
    // Row by row, with layerBox's width as the row length: index (y - y0) * width + (x - x0).
    std::vector<uint8_t> coverage;
    // Stays white when the layer has no shade table.
    uint32_t rgb = 0xFFFFFF; // red | green << 8 | blue << 16
    // Only mask glyphs have one text colour to judge; the contrast check passes over the others.
    bool isMask = true;
};

// Returns false when there is nothing to draw, when the scratch bitmap cannot be made, or when no
// pixel reaches the ink threshold. The glyph may then be half filled, so callers must drop it.
bool glyphOf(const CLayerPaintSource& source, int32_t pixelX, int32_t pixelY, Glyph& out)
{
    if (source.layer == nullptr || source.q < 1 || source.width == 0 || source.height == 0)
        return false;
    // The layer's origin is an offset from the glyph's pixel position, so the two are added to
    // place the box in the window.
    out.layerBox = {pixelX + source.originX, pixelY + source.originY, pixelX + source.originX + int32_t(source.width),
                    pixelY + source.originY + int32_t(source.height)};
    out.isMask = source.format == 1;
    // The table holds four bytes an entry, so entry 255 starts at byte 1020 and its red, green and
    // blue are bytes 1020 to 1022.
    if (source.shadeTable != nullptr)
        out.rgb = uint32_t(source.shadeTable[255 * 4]) | uint32_t(source.shadeTable[255 * 4 + 1]) << 8 |
                  uint32_t(source.shadeTable[255 * 4 + 2]) << 16;
    // The coverage, drawn white at full opacity on black.
    CLinearBitmap scratch;
    // A non-null result means that the resize failed.
    if (scratch.resize(int32_t(source.width), int32_t(source.height), true) != nullptr)
        return false;
    // A copy, so the view's own draw record keeps its colours. Without dropping the shade table,
    // dark text would vanish on the black scratch bitmap and read as uncovered.
    CLayerPaintSource white = source;
    white.shadeTable = nullptr;
    white.q = 32768;
    white.blend = 0;
    // Drawing at the negated origin puts the layer's top left corner on scratch pixel (0,0), so
    // the loops below can index from zero.
    scratch.drawLayer(white, -source.originX, -source.originY, scratch.getBounds());
    out.coverage.assign(size_t(source.width) * source.height, 0);
    // Starts inside out, so the first ink pixel sets all four sides. With no ink it stays that
    // way, and the empty() test at the end returns false.
    out.ink = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < int32_t(source.height); ++y)
        for (int32_t x = 0; x < int32_t(source.width); ++x) {
            const uint32_t p = scratch.getPixel(x, y);
            // The strongest channel stands for the coverage, so a pixel lit in just one channel
            // still counts.
            const uint8_t c = uint8_t(std::max({p & 0xFF, p >> 8 & 0xFF, p >> 16 & 0xFF}));
            out.coverage[size_t(y) * source.width + x] = c;
            // Fainter edge pixels stay in the coverage mask but do not widen the ink box, so a
            // soft fringe crossing a view's edge is no failure.
            if (c >= 64) {
                out.ink.x0 = std::min(out.ink.x0, out.layerBox.x0 + x);
                out.ink.y0 = std::min(out.ink.y0, out.layerBox.y0 + y);
                out.ink.x1 = std::max(out.ink.x1, out.layerBox.x0 + x + 1);
                out.ink.y1 = std::max(out.ink.y1, out.layerBox.y0 + y + 1);
            }
        }
    return !out.ink.empty();
}

// A view is seen when neither it nor a parent is hidden or fully transparent.
bool isSeen(CObject* o)
{
    // The climb ends at the root view, after the root itself has been tested. A run-time window
    // hangs below the view that opened it, so going further would judge it by its opener's state.
    for (; o != nullptr; o = o->parent) {
        if (o->getAttrBool("is-hidden"))
            return false;
        // The value is read only when the attribute exists; an object without it counts as opaque.
        if (o->attrs.find("opacity") != nullptr && o->getAttrDouble("opacity") <= 0.0)
            return false;
        if (auto* v = dynamic_cast<CView*>(o); v != nullptr && v->getAttrBool("is-root-view"))
            break;
    }
    return true;
}
bool isDrawnDisabled(CObject* o)
{
    // Stops at the root view as isSeen does, so a window does not count as disabled because its
    // opener is. Parents that are not views are passed over.
    for (; o != nullptr; o = o->parent)
        if (auto* v = dynamic_cast<CView*>(o)) {
            if (v->isDrawnDisabled != 0 || v->getAttrBool("is-disabled"))
                return true;
            if (v->getAttrBool("is-root-view"))
                break;
        }
    return false;
}
bool isAncestor(CObject* a, CObject* b)
{
    // Starts at b's parent, so an object is not its own ancestor, and climbs past root views to
    // the very top.
    for (CObject* o = b->parent; o != nullptr; o = o->parent)
        if (o == a)
            return true;
    return false;
}

// The casts accept derived classes too. A new kind of control that derives from none of these must
// be added here, or the overlap check will not see it.
bool isControl(CView* v)
{
    return dynamic_cast<CButton*>(v) != nullptr || dynamic_cast<CKnob*>(v) != nullptr ||
           dynamic_cast<CReadOut*>(v) != nullptr || dynamic_cast<CReadOutAlt*>(v) != nullptr ||
           dynamic_cast<CScrollerBar*>(v) != nullptr || dynamic_cast<CSimpleSlider*>(v) != nullptr ||
           dynamic_cast<CLevelMeterSimple*>(v) != nullptr;
}

bool writePng(const std::string& path, CMemorySurface* surface)
{
    const int32_t w = surface->getWidth(), h = surface->getHeight();
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = surface->getPixel(x, y);
            uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(p), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p >> 16);
        }
    // Must be zeroed before use: libpng expects its private pointer to be null on entry.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed without padding, as the buffer above
    // is. The result is nonzero on success.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The parameter is the display scale. A test calls openEditor first, then finds views or opens
// windows, and reads drawn glyphs only after paint has run.
class EditorLegibility : public test::AudioWrapperTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        test::AudioWrapperTest::SetUp();
        instance = makeInstance();
        ASSERT_NE(instance, nullptr);
        loop = CMainLoop::getMain();
    }
    void TearDown() override
    {
        // The editor holds a pointer to the instance's root, so it goes first, and the work its
        // destruction queues is pumped while the instance still lives. It is null when a test
        // ended before the editor was made.
        if (editor != nullptr)
            editor->destroy();
        pump();
        instance.reset();
        test::AudioWrapperTest::TearDown();
    }
    void pump()
    {
        // Runs until the loop reports nothing done. The limit of 100 rounds keeps work that keeps
        // queuing more work from hanging the test.
        for (int i = 0; i < 100 && loop->pump() > 0; ++i) {
        }
    }
    // Lets real time pass, at least 10 ms a step, so that timers can fall due; pump alone would
    // not wait for them.
    void serveFor(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump();
        }
    }
    void openEditor(double scale)
    {
        ASSERT_EQ(test::takeErrorMessage(application->initRootObject(editor, CString::emptyString)), "");
        ASSERT_NE(editor, nullptr);
        // These attributes are set before the XML is loaded, so that objects made during the load
        // can already find them.
        editor->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(instance->root);
        editor->attrs.findOrInsert(CString("WindowSystemPtr")).setPtr(&platform);
        editor->attrs.findOrInsert(CString("VisualScale")).setDouble(scale);
        editor->attrs.findOrInsert(CString("IsVST3")).setInt(1);
        ASSERT_EQ(test::takeErrorLines(loadXMLData(editor, CString("UserInterface.xml"), false)),
                  std::vector<std::string>{});
        // The audio side's answers (values, state names, units) arrive on the client's timer.
        serveFor(30);
    }
    // Gives null both when the path leads nowhere and when the object there is not a view.
    CView* find(const char* path) { return dynamic_cast<CView*>(editor->findObject(CString(path))); }

    // Opens a run-time window from a view and returns its root view (null when none opened).
    CView* openFrom(CView* opener, const CAttrMap& params)
    {
        // The new window is recognised as a child that was not there before the event and that has
        // a window renderer; any other new child is ignored.
        std::set<CObject*> before(opener->children.begin(), opener->children.end());
        // The event takes a changeable map, so it gets a copy and the caller can use its own map
        // again.
        CAttrMap copy = params;
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &copy)), "");
        // The window may open some time after the event, so this polls for about a second before
        // giving up.
        for (int i = 0; i < 100; ++i) {
            pump();
            for (CObject* child : opener->children)
                if (!before.count(child) && child->findObject(CString(".window-renderer")) != nullptr)
                    return dynamic_cast<CView*>(child);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    // Paints the whole window of a root view and returns its surface.
    CMemorySurface* paint(CView* root)
    {
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer")));
        auto* fake = renderer != nullptr ? dynamic_cast<test::CFakeWindow*>(renderer->getPlatformWindow()) : nullptr;
        if (fake == nullptr)
            return nullptr;
        // Painted twice with the loop served before each, so changes set off by the first paint
        // show in the second picture.
        for (int i = 0; i < 2; ++i) {
            serveFor(3);
            CWindowEvent event("paint");
            event.setNumber("x", 0);
            event.setNumber("y", 0);
            event.setNumber("width", fake->getFrame().width);
            event.setNumber("height", fake->getFrame().height);
            fake->send(event);
        }
        return fake->getMemorySurface();
    }

    // Visits a parent before its children. The visitor must not add or remove children, since the
    // loop is running over that list.
    void walk(CObject* o, const std::function<void(CObject*)>& visit)
    {
        visit(o);
        for (CObject* child : o->children)
            walk(child, visit);
    }

    // The checks of one window, drawn, at `scale`.
    void checkWindow(CView* root, const std::string& name, double scale)
    {
        // Adds the window's name to each failure reported from here on.
        SCOPED_TRACE(name);
        CMemorySurface* surface = paint(root);
        ASSERT_NE(surface, nullptr);
        const int32_t width = surface->getWidth(), height = surface->getHeight();
        const Box window{0, 0, width, height};
        // Written before the checks, so the picture is there to look at when one of them fails.
        EXPECT_TRUE(writePng(std::string(ZEL_BUILD_DIR) + "/editor-" + name + "-x" + std::to_string(int(scale)) + ".png",
                             surface));

        std::vector<CView*> controls;
        std::vector<CView*> switches;
        int texts = 0;
        walk(root, [&](CObject* o) {
            auto* v = dynamic_cast<CView*>(o);
            // Returning leaves out this object alone; walk still goes on to its children.
            if (v == nullptr || v->area == nullptr || !isSeen(v))
                return;
            const Box clip = boxOf(v->area->getClipRect());
            if (clip.empty())
                return;
            // Click-through controls are left out, so they may lie over others without counting as
            // an overlap.
            if (isControl(v) && !v->getAttrBool("is-click-through"))
                controls.push_back(v);
            // A switch shown disabled cannot be switched: it keeps its look.
            if (dynamic_cast<CButton*>(v) != nullptr && v->getAttrBool("is-checkbox") && !isDrawnDisabled(v))
                switches.push_back(v);

            // The glyphs of the view's text.
            std::vector<Glyph> glyphs;
            if (auto* caption = dynamic_cast<CCaption*>(v)) {
                for (const CCaptionText::DrawRecord& r : caption->getLine().getDrawRecords()) {
                    Glyph g;
                    if (glyphOf(r.layer, r.pixelX, r.pixelY, g))
                        glyphs.push_back(std::move(g));
                }
            } else if (auto* text = dynamic_cast<CTextView*>(v)) {
                for (const CTextDrawLine* line : text->getPainter().getDrawLines())
                    for (const CTextDrawChar* c : line->characters)
                        for (uint32_t k = 0; k < c->layerCount; ++k) {
                            Glyph g;
                            if (glyphOf(c->layers[k], c->pixelX, c->pixelY, g))
                                glyphs.push_back(std::move(g));
                        }
            }
            if (glyphs.empty())
                return;
            ++texts;
            const std::string what = test::utf8(v->getFullName()) + " \"" + test::utf8(v->getAttrString("title")) + "\"";
            Box all{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            // A scrolling list shows the rows at its top and bottom edges in part, as the user
            // scrolls them in; across, and everywhere else, a text shows whole.
            const bool scrolls = v->getAttrBool("is-scrollable");
            for (const Glyph& g : glyphs) {
                // Only glyphs cut at the top or bottom are let off. One that sticks out sideways
                // still fails, even in a scrolling view.
                if (scrolls && (g.ink.y0 < clip.y0 || g.ink.y1 > clip.y1))
                    continue;
                EXPECT_TRUE(g.ink.inside(clip)) << what << ": ink " << g.ink.str() << " outside its view " << clip.str();
                EXPECT_TRUE(g.ink.inside(window)) << what << ": ink " << g.ink.str() << " outside the window";
                all = {std::min(all.x0, g.ink.x0), std::min(all.y0, g.ink.y0), std::max(all.x1, g.ink.x1),
                       std::max(all.y1, g.ink.y1)};
            }
            // Disabled texts are exempt from the contrast rule, as WCAG exempts inactive parts.
            if (isDrawnDisabled(v))
                return;
            // What is behind each glyph: the pixels around it (a margin of two units) that no glyph
            // of the text covers, taken at their median, so a highlighted row of a list is judged
            // against its own highlight.
            const int32_t margin = int32_t(2 * scale);
            // Looks at all glyphs of the view and at any coverage above 0, so neither neighbouring
            // letters nor faint edge pixels are taken for background.
            auto coveredAt = [&](int32_t x, int32_t y) {
                for (const Glyph& g : glyphs)
                    if (x >= g.layerBox.x0 && x < g.layerBox.x1 && y >= g.layerBox.y0 && y < g.layerBox.y1 &&
                        g.coverage[size_t(y - g.layerBox.y0) * size_t(g.layerBox.x1 - g.layerBox.x0) +
                                   size_t(x - g.layerBox.x0)] != 0)
                        return true;
                return false;
            };
            for (const Glyph& g : glyphs) {
                if (!g.isMask || !g.ink.inside(clip))
                    continue;
                // Cutting to the view keeps neighbouring views out of the sample, and cutting to
                // the window keeps getPixel within the surface.
                const Box around = Box{g.ink.x0 - margin, g.ink.y0 - margin, g.ink.x1 + margin, g.ink.y1 + margin}
                                       .meet(clip)
                                       .meet(window);
                std::vector<double> behind;
                for (int32_t y = around.y0; y < around.y1; ++y)
                    for (int32_t x = around.x0; x < around.x1; ++x)
                        if (!coveredAt(x, y))
                            behind.push_back(luminanceOf(surface->getPixel(x, y)));
                if (behind.empty())
                    continue;
                // Finds the median without a full sort. For an even count it is the upper of the
                // middle two: of 0.1, 0.2, 0.8 and 0.9 it takes 0.8.
                std::nth_element(behind.begin(), behind.begin() + behind.size() / 2, behind.end());
                // The text side is the glyph's own colour and not its drawn pixels, since smoothed
                // edges are mixed with the background. White text passes on a luminance up to 1.05
                // / 4.5 - 0.05, about 0.183.
                const double ratio =
                    contrast(luminance(g.rgb & 0xFF, g.rgb >> 8 & 0xFF, g.rgb >> 16 & 0xFF), behind[behind.size() / 2]);
                EXPECT_GE(ratio, 4.5) << what << ": text " << std::hex << g.rgb << std::dec << " on its background at "
                                      << g.ink.str();
                // One report for each text is enough; its other glyphs would mostly repeat it.
                if (ratio < 4.5)
                    break;
            }
        });
        // Without this, a window that drew no text would pass, having had nothing to check.
        EXPECT_GT(texts, 0) << "the window shows texts";

        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j) {
                CView* a = controls[i];
                CView* b = controls[j];
                // A control built inside another lies over it by design.
                if (isAncestor(a, b) || isAncestor(b, a))
                    continue;
                const Box meet = boxOf(a->area->getClipRect()).meet(boxOf(b->area->getClipRect()));
                EXPECT_TRUE(meet.empty()) << test::utf8(a->getFullName()) << " overlaps " << test::utf8(b->getFullName())
                                          << " in " << meet.str();
            }

        // Each switch drawn in both states: the pixels that changed, at 3:1 or more, mark the state.
        for (CView* s : switches) {
            const std::string what = test::utf8(s->getFullName());
            // Taken once before switching, so both pictures cover the same pixels and index k
            // means the same place in each.
            const Box clip = boxOf(s->area->getClipRect()).meet(window);
            auto grab = [&] {
                // The pixels are copied out because the next paint draws the same window again.
                std::vector<uint32_t> out;
                CMemorySurface* drawn = paint(root);
                for (int32_t y = clip.y0; y < clip.y1; ++y)
                    for (int32_t x = clip.x0; x < clip.x1; ++x)
                        out.push_back(drawn->getPixel(x, y));
                return out;
            };
            const bool was = s->getAttrBool("is-active");
            const std::vector<uint32_t> first = grab();
            ASSERT_EQ(test::takeErrorMessage(s->setAttr(CString("is-active"), CString(was ? "false" : "true"), true)), "");
            serveFor(10);
            const std::vector<uint32_t> second = grab();
            // Puts the state back, so the next switch is judged in the window as it was opened.
            ASSERT_EQ(test::takeErrorMessage(s->setAttr(CString("is-active"), CString(was ? "true" : "false"), true)), "");
            serveFor(10);
            size_t marking = 0;
            // The comparison adds 1 or 0. Contrast ignores direction, so a pixel that turns darker
            // counts as much as one that turns lighter.
            for (size_t k = 0; k < first.size(); ++k)
                marking += contrast(luminanceOf(first[k]), luminanceOf(second[k])) >= 3.0;
            // A mark of at least a tenth of the control (a check mark in its box, a lit face).
            EXPECT_GE(double(marking), 0.1 * double(first.size())) << what << ": " << marking << " of " << first.size()
                                                                     << " pixels tell on from off";
        }
    }

    // Declared first, so it is destroyed last, after the platform and the instance.
    test::CAppStoresScope stores;
    test::CFakeWindowSystem platform;
    test::CTestAudioWrapperPtr instance;
    // A plain pointer set by openEditor; TearDown destroys what it points to.
    CObject* editor = nullptr;
    CMainLoop* loop = nullptr;
};

TEST_P(EditorLegibility, EveryWindowIsLegible)
{
    const double scale = GetParam();
    openEditor(scale);
    CView* main = find("ui.main-window");
    ASSERT_NE(main, nullptr);
    checkWindow(main, "main", scale);

    // This one view opens all the windows below; the popup tag chooses which.
    CView* opener = find("ui.main-window.window-title.settings");
    ASSERT_NE(opener, nullptr);
    const struct {
        const char* tag;
        const char* name;
    } windows[] = {
        {"ui:win-settings", "settings"},         {"ui:win-preset-manager", "preset-manager"},
        {"ui:win-color-editor", "color-editor"}, {"ui:win-whatsnew", "whats-new"},
        {"ui:win-confirmation", "confirmation"}, {"ui:win-message", "message"},
        {"ui:win-error-message", "error-message"},
    };
    for (const auto& w : windows) {
        // Each window gets the same texts, whether or not it shows them.
        CAttrMap params;
        params.setText(CString("popup-tag"), CString(w.tag));
        params.setText(CString("title"), CString("Delete preset"));
        params.setText(CString("title-message"), CString("The preset will be removed from its bank."));
        params.setText(CString("owner-window"), CString("ui.main-window"));
        CView* root = openFrom(opener, params);
        ASSERT_NE(root, nullptr) << w.tag;
        checkWindow(root, w.name, scale);
        // The same toggle sent again asks the window to close before the next one opens. A window
        // still among the children by then would be in openFrom's earlier set and not be taken for
        // the new one.
        CAttrMap again = params;
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &again)), "");
        pump();
    }

    // An open drop-down: the bandwidth's states.
    CView* bandwidth = find("ui.main-window.panel-modes.bandwidth.object0.button");
    ASSERT_NE(bandwidth, nullptr);
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setText(CString("popup-text-source"), CString("ui.main-window.panel-modes.bandwidth.values"));
    CView* list = openFrom(bandwidth, params);
    ASSERT_NE(list, nullptr);
    checkWindow(list, "drop-down", scale);
}

// The settings window's colour-preset field names the preset in use ("Default" at first): its
// caption's glyphs are drawn inside the field, in the caption's text colour where they cover
// their pixels wholly.
TEST_P(EditorLegibility, TheColourPresetFieldNamesThePresetInUse)
{
    const double scale = GetParam();
    openEditor(scale);
    CView* opener = find("ui.main-window.window-title.settings");
    ASSERT_NE(opener, nullptr);
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:win-settings"));
    params.setText(CString("owner-window"), CString("ui.main-window"));
    CView* root = openFrom(opener, params);
    ASSERT_NE(root, nullptr);
    CView* field = nullptr;
    walk(root, [&](CObject* o) {
        // The walk cannot be stopped early, so the null test keeps the first match.
        if (field == nullptr && test::utf8(o->getShortName()) == "selector" && o->parent != nullptr &&
            test::utf8(o->parent->getShortName()) == "row-colors")
            field = dynamic_cast<CView*>(o);
    });
    ASSERT_NE(field, nullptr);
    auto* caption = dynamic_cast<CCaption*>(field->findObject(CString(".caption")));
    ASSERT_NE(caption, nullptr);
    // Painted before the title and the draw records are read, so both belong to the picture being
    // checked.
    CMemorySurface* surface = paint(root);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(test::utf8(field->getAttrString("title")), "Default");
    const Box box = boxOf(field->area->getClipRect());
    int glyphs = 0;
    int solid = 0;
    for (const CCaptionText::DrawRecord& r : caption->getLine().getDrawRecords()) {
        Glyph g;
        if (!glyphOf(r.layer, r.pixelX, r.pixelY, g))
            continue;
        ++glyphs;
        EXPECT_TRUE(g.ink.inside(box)) << g.ink.str() << " outside the field " << box.str();
        const int32_t w = g.layerBox.x1 - g.layerBox.x0;
        // At coverage 255 nothing of the background shows through, so the pixel must equal the
        // text colour exactly; partly covered pixels are mixtures and are left out.
        for (int32_t y = g.layerBox.y0; y < g.layerBox.y1; ++y)
            for (int32_t x = g.layerBox.x0; x < g.layerBox.x1; ++x)
                if (g.coverage[size_t(y - g.layerBox.y0) * size_t(w) + size_t(x - g.layerBox.x0)] == 255) {
                    ++solid;
                    EXPECT_EQ(surface->getPixel(x, y) & 0xFFFFFF, g.rgb) << x << "," << y;
                }
    }
    // glyphOf refuses glyphs without ink, so this counts visible letters only.
    EXPECT_EQ(glyphs, 7) << "D, e, f, a, u, l, t";
    EXPECT_GE(solid, 7) << "pixels wholly in the text colour";
}

// GoogleTest allows only letters, digits and underscores in these names, hence x1 and x2. The cast
// drops fractions, so adding 1.5 would clash with 1.0 here and in the PNG file names.
INSTANTIATE_TEST_SUITE_P(Scales, EditorLegibility, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) { return "x" + std::to_string(int(info.param)); });

} // namespace
} // namespace zel
