// The colour editor as a user works it, under the window manager on the private Xvfb through
// XTest: the saturation/value square and the hue strip under the pointer, their marks, and the
// colour list.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "UI/CPresetManager.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"

namespace zel::test {

class ProductEditorRealUseColours : public ProductEditorRealUseWindows {
protected:
    // The colour editor, opened from the settings window, with the named colour chosen in its
    // list and its six digits shown.
    CWindowRenderer* openColourEditor(const char* colour, const char* tone)
    {
        CWindowRenderer* editor = openColourEditorUnchosen();
        if (editor == nullptr)
            return nullptr;
        auto* list = dynamic_cast<CTextView*>(viewIn(editor, "color-picker.list"));
        const int32_t item = colorItem(list, colour);
        if (item < 0) {
            ADD_FAILURE() << "no " << colour << " in the colour list";
            return nullptr;
        }
        if (!clickListItem(editor, list, item))
            return nullptr;
        if (!serveUntil([&] { return !digits(editor).empty() && digits(editor) != "<none>"; })) {
            ADD_FAILURE() << "the editor shows no digits for " << colour;
            return nullptr;
        }
        // The palette is the user's, kept for every instance: a colour an earlier step left is
        // typed back.
        if (digits(editor) != tone && !typeTone(editor, tone))
            return nullptr;
        return editor;
    }
    // The colour editor as the settings window's "Edit" opens it, no colour chosen yet.
    CWindowRenderer* openColourEditorUnchosen(CWindowRenderer* settings = nullptr)
    {
        if (settings == nullptr)
            settings = openSettings();
        if (settings == nullptr || !clickIn(settings, "row-colors.edit"))
            return nullptr;
        CWindowRenderer* editor = nullptr;
        if (!serveUntil([&] { return (editor = windowTitled("UI colors")) != nullptr; })) {
            ADD_FAILURE() << "the colour editor did not open";
            return nullptr;
        }
        serveFor(20);
        return editor;
    }
    // What a slider shows wrongly, as "what rrggbb@x,y", the first few; empty when nothing.
    // The slider's two middle rows, which the track (4 units of 16 tall, centred) covers, are
    // free of the face from its second column to its last but one: track, handle and shadow
    // fill them without a gap, up to the track's end cap. Right of the slider, up to an outer
    // view's right edge, every pixel of the slider's rows is the face.
    std::string sliderFaults(CWindowRenderer* window, const char* path, const char* outerPath, uint32_t face)
    {
        CView* v = viewIn(window, path);
        CView* outer = viewIn(window, outerPath);
        if (v == nullptr || v->area == nullptr || outer == nullptr || outer->area == nullptr)
            return std::string("no view ") + path;
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(window, width, height);
        const double* total = v->area->getTotalRect();
        const double* bound = outer->area->getClipRect();
        const auto left = int32_t(std::ceil(total[0])), right = int32_t(std::floor(total[0] + total[2]));
        const auto top = int32_t(std::ceil(total[1])), bottom = int32_t(std::floor(total[1] + total[3]));
        const auto middle = int32_t(std::lround(total[1] + total[3] / 2));
        const int32_t end = std::min(width, int32_t(std::floor(bound[0] + bound[2])));
        if (end - right < 2 || bottom > height)
            return std::string("no room right of ") + path;
        std::string faults;
        int32_t count = 0;
        auto check = [&](int32_t x, int32_t y, bool isFace, const char* what) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
            if (near(p, face, 4) != isFace && count++ < 6)
                faults += std::string(" ") + what + " " + hex(p) + "@" + std::to_string(x) + "," + std::to_string(y);
        };
        for (int32_t y : {middle - 1, middle})
            for (int32_t x = left + 1; x < right - 1; ++x)
                check(x, y, false, "gap");
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = right; x < end; ++x)
                check(x, y, true, "beyond");
        return count > 0 ? std::to_string(count) + " pixels:" + faults : std::string();
    }
    // Six digits typed into the colour editor's field and taken with Enter.
    bool typeTone(CWindowRenderer* editor, const char* tone)
    {
        if (!clickIn(editor, "color-picker.group-tone.hex") || !typeText(tone) || !tapKey(XKB_KEY_Return))
            return false;
        if (!serveUntil([&] { return digits(editor) == tone; })) {
            ADD_FAILURE() << "the editor shows " << digits(editor) << ", typed " << tone;
            return false;
        }
        return true;
    }
    // The six digits the colour editor shows.
    static std::string digits(CWindowRenderer* editor)
    {
        CView* readout = viewIn(editor, "color-picker.group-tone.hex");
        return readout != nullptr ? utf8(readout->getAttrString("title")) : std::string("<none>");
    }
    // The tone the palette holds for a colour, as every window paints it.
    std::string paletteTone(const char* colour) const
    {
        CObject* c = mainWindow()->findObject(CString((std::string("ui.palette.") + colour).c_str()));
        return c != nullptr ? utf8(c->getAttrString("tone")) : std::string("<none>");
    }
    // The screen point at (u, v) layout units from a view's top-left corner, at the window's
    // scale.
    void pointTo(CWindowRenderer* window, const char* path, double u, double v, double scale, int16_t& x, int16_t& y)
    {
        CView* target = viewIn(window, path);
        ASSERT_TRUE(target != nullptr && target->area != nullptr) << path;
        const CScreenRect at = screenRectOf(window);
        const double* total = target->area->getTotalRect();
        x = int16_t(std::lround(at.x + total[0] + u * scale));
        y = int16_t(std::lround(at.y + total[1] + v * scale));
    }
    // The pointer brought to a point and left to rest there.
    void moveTo(int16_t x, int16_t y)
    {
        input->moveTo(x, y);
        input->sync();
        serveFor(6);
    }
    // A click at (u, v) layout units of a view of the colour editor.
    void clickOn(CWindowRenderer* window, const char* path, double u, double v, double scale)
    {
        int16_t x = 0, y = 0;
        pointTo(window, path, u, v, scale, x, y);
        moveTo(x, y);
        pressAndRelease();
    }
    // Where a mark lies on its square or strip: its top-left corner in layout units from the
    // square's or the strip's.
    static void markAt(CWindowRenderer* window, const char* owner, double scale, double& left, double& top)
    {
        CView* area = viewIn(window, owner);
        CView* mark = viewIn(window, (std::string(owner) + ".marker").c_str());
        left = top = -1000;
        if (area == nullptr || mark == nullptr)
            return;
        left = (mark->area->getTotalRect()[0] - area->area->getTotalRect()[0]) / scale;
        top = (mark->area->getTotalRect()[1] - area->area->getTotalRect()[1]) / scale;
    }
    // A pixel of the colour editor at (u, v) layout units of one of its views, as the server
    // shows it.
    uint32_t pixelAt(CWindowRenderer* window, const char* path, double u, double v, double scale)
    {
        CView* target = viewIn(window, path);
        if (target == nullptr || target->area == nullptr)
            return 0;
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(window, width, height);
        const double* total = target->area->getTotalRect();
        const auto x = int32_t(std::floor(total[0] + u * scale)), y = int32_t(std::floor(total[1] + v * scale));
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
    }
};

// A click on the hue strip and on the saturation/value square, and a drag on the square that
// leaves it, set the colour the point stands for, at scales 1 and 1.5. "Panel" is 3b4541
// (hue 156 degrees, saturation 10/69, value 69/255). The strip's middle is hue 0.5, cyan: the
// same saturation and value give 3b4545. The square at (192, 64) of its 256 units is saturation
// 0.75 and value 0.75: of cyan (0, 1, 1), red 0.25 x 0.75 x 255 = 47.8 (30) and green and blue
// 0.75 x 255 = 191.25 (bf). A drag from (64, 192) (304040) through the middle (408080) on past
// the square's top-right corner ends at full saturation and value, cyan itself (00ffff). Each
// mark is centred on its point (the square's 30 units wide, the strip's 512 units tall).
TEST_F(ProductEditorRealUseColours, TheSquareAndTheStripSetTheColourUnderThePointer)
{
    for (const char* scaleText : {"1.0", "1.5"}) {
        SCOPED_TRACE(scaleText);
        const double scale = std::atof(scaleText);
        if (scale != 1.0)
            reopenAtScale(scaleText);
        CWindowRenderer* editor = openColourEditor("Panel", "3b4541");
        ASSERT_NE(editor, nullptr);
        const std::string suffix = std::string("-scale") + scaleText + ".png";

        clickOn(editor, "color-picker.strip", 16, 128, scale);
        EXPECT_TRUE(serveUntil([&] { return digits(editor) == "3b4545"; })) << digits(editor);
        EXPECT_TRUE(serveUntil([&] { return paletteTone("Panel") == "3b4545"; })) << paletteTone("Panel");
        double left = 0, top = 0;
        markAt(editor, "color-picker.strip", scale, left, top);
        EXPECT_NEAR(top, 128 - 256, 1 / scale) << "the strip's mark is not centred on hue 0.5";
        // The strip shows the hues it stands for: 0.75 a quarter down, violet (0.5, 0, 1); 0.125
        // an eighth up from the bottom, amber (1, 0.75, 0).
        input->moveTo(0, 0);
        input->sync();
        serveFor(20);
        uint32_t p = 0;
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.strip", 16, 64, scale), 0x8000ff, 8)) << hex(p);
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.strip", 16, 224, scale), 0xffbf00, 8)) << hex(p);

        clickOn(editor, "color-picker.square", 192, 64, scale);
        EXPECT_TRUE(serveUntil([&] { return digits(editor) == "30bfbf"; })) << digits(editor);
        EXPECT_TRUE(serveUntil([&] { return paletteTone("Panel") == "30bfbf"; })) << paletteTone("Panel");
        markAt(editor, "color-picker.square", scale, left, top);
        EXPECT_NEAR(left, 192 - 15, 1 / scale);
        EXPECT_NEAR(top, 64 - 15, 1 / scale);
        input->moveTo(0, 0);
        input->sync();
        serveFor(20);
        ASSERT_TRUE(screenshot(editor, "editor-real-colours-square" + suffix));

        int16_t x = 0, y = 0;
        pointTo(editor, "color-picker.square", 64, 192, scale, x, y);
        moveTo(x, y);
        input->press(1);
        input->sync();
        EXPECT_TRUE(serveUntil([&] { return digits(editor) == "304040"; })) << digits(editor);
        int16_t midX = 0, midY = 0, pastX = 0, pastY = 0;
        pointTo(editor, "color-picker.square", 128, 128, scale, midX, midY);
        pointTo(editor, "color-picker.square", 256 + 40, -30, scale, pastX, pastY);
        for (int step = 1; step <= 8; ++step) {
            input->moveTo(int16_t(x + (midX - x) * step / 8), int16_t(y + (midY - y) * step / 8));
            input->sync();
            serveFor(3);
        }
        EXPECT_TRUE(serveUntil([&] { return digits(editor) == "408080"; })) << digits(editor);
        for (int step = 1; step <= 8; ++step) {
            input->moveTo(int16_t(midX + (pastX - midX) * step / 8), int16_t(midY + (pastY - midY) * step / 8));
            input->sync();
            serveFor(3);
        }
        EXPECT_TRUE(serveUntil([&] { return digits(editor) == "00ffff"; })) << digits(editor);
        input->release(1);
        input->sync();
        serveFor(10);
        EXPECT_TRUE(serveUntil([&] { return paletteTone("Panel") == "00ffff"; })) << paletteTone("Panel");
        markAt(editor, "color-picker.square", scale, left, top);
        EXPECT_NEAR(left, 256 - 15, 1 / scale);
        EXPECT_NEAR(top, -15, 1 / scale);
        // The pointer moving on after the release edits nothing.
        moveTo(midX, midY);
        serveFor(20);
        EXPECT_EQ(digits(editor), "00ffff");
        // The square shows, over the hue, the colour of each point: those pressed above, and
        // black at its foot.
        input->moveTo(0, 0);
        input->sync();
        serveFor(20);
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.square", 192, 64, scale), 0x30bfbf, 6)) << hex(p);
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.square", 64, 192, scale), 0x304040, 6)) << hex(p);
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.square", 128, 128, scale), 0x408080, 6)) << hex(p);
        EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.square", 40, 255, scale), 0x000000, 3)) << hex(p);
        ASSERT_TRUE(screenshot(editor, "editor-real-colours-dragged" + suffix));
    }
}

// Six digits typed into the field move both marks to the colour and show its hue behind the
// square; the square then composes from that hue. 3366cc is hue 220 degrees (0.6111), saturation
// 0.75, value 0.8: the square's mark centred on (192, 51.2), the strip's on 256 x (1 - 0.6111)
// = 99.56, and the pure hue (0, 1/3, 1) is 0055ff at the square's top-right corner. The middle of
// the square, saturation and value 0.5, is then (0.5, 0.6667, 1) x 0.5 x 255: 405580.
TEST_F(ProductEditorRealUseColours, ATypedColourMovesTheMarksAndTheHue)
{
    CWindowRenderer* editor = openColourEditor("Panel", "3b4541");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(typeTone(editor, "3366cc"));
    EXPECT_TRUE(serveUntil([&] { return paletteTone("Panel") == "3366cc"; })) << paletteTone("Panel");
    double left = 0, top = 0;
    EXPECT_TRUE(serveUntil([&] {
        markAt(editor, "color-picker.square", 1, left, top);
        return std::abs(left - (192 - 15)) <= 1 && std::abs(top - (51.2 - 15)) <= 1;
    })) << "the square's mark is at " << left << ", " << top;
    markAt(editor, "color-picker.strip", 1, left, top);
    EXPECT_NEAR(top, 99.56 - 256, 1) << "the strip's mark";
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    uint32_t p = 0;
    EXPECT_TRUE(near(p = pixelAt(editor, "color-picker.square", 255, 0, 1), 0x0055ff, 6)) << hex(p);
    ASSERT_TRUE(screenshot(editor, "editor-real-colours-typed.png"));

    clickOn(editor, "color-picker.square", 128, 128, 1);
    EXPECT_TRUE(serveUntil([&] { return digits(editor) == "405580"; })) << digits(editor);
    EXPECT_TRUE(serveUntil([&] { return paletteTone("Panel") == "405580"; })) << paletteTone("Panel");
}

// Each slider's track runs whole from end to end of the slider, centred across it, and stops
// there: the settings window's three sliders (with the precisions' right border beside them)
// and the colour editor's three, before a colour is chosen (with the window's edge 2 units
// beyond them), at scales 1 and 1.5. The face is the palette's Panel; the track is a dark shade
// of the handle's colour.
TEST_F(ProductEditorRealUseColours, TheSlidersTracksRunWholeAndEndWithTheSliders)
{
    for (const char* scaleText : {"1.0", "1.5"}) {
        SCOPED_TRACE(scaleText);
        if (std::string(scaleText) != "1.0")
            reopenAtScale(scaleText);
        const uint32_t face = uint32_t(std::stoul(paletteTone("Panel"), nullptr, 16));
        // The windows in the order they open (the colour editor from the settings window), each
        // with the view whose right edge bounds its sliders' rows, and its sliders.
        CWindowRenderer* settings = nullptr;
        const struct {
            std::function<CWindowRenderer*()> open;
            const char* outer;
            const char* sliders[3];
        } windows[] = {
            {[&] { return settings = openSettings(); },
             "precisions",
             {"precisions.drag-precision", "precisions.shift-key-precision", "precisions.mouse-wheel-precision"}},
            {[&] { return openColourEditorUnchosen(settings); },
             "color-picker",
             {"color-picker.group-brightness.slider", "color-picker.group-contrast.slider",
              "color-picker.group-opacity.slider"}},
        };
        CWindowRenderer* window = nullptr;
        for (const auto& shown : windows) {
            window = shown.open();
            ASSERT_NE(window, nullptr);
            input->moveTo(0, 0);
            input->sync();
            serveFor(20);
            for (const char* slider : shown.sliders)
                EXPECT_EQ(sliderFaults(window, slider, shown.outer, face), "") << slider;
        }
        ASSERT_TRUE(screenshot(window, std::string("editor-real-colours-unchosen-scale") + scaleText + ".png"));
    }
}

// The colour list's headings show their title alone: every pixel of a heading's row is the face,
// the title's colour (PanelText, d8ded3) or a blend of the two; a swatch or a mark beside the
// title (drawn in the invisible colour, tone 47bfd1) would be neither.
TEST_F(ProductEditorRealUseColours, TheListsHeadingsShowTheirTitleAlone)
{
    for (const char* scaleText : {"1.0", "1.5"}) {
        SCOPED_TRACE(scaleText);
        if (std::string(scaleText) != "1.0")
            reopenAtScale(scaleText);
        CWindowRenderer* editor = openColourEditor("Panel", "3b4541");
        ASSERT_NE(editor, nullptr);
        input->moveTo(0, 0);
        input->sync();
        serveFor(20);
        auto* list = dynamic_cast<CTextView*>(viewIn(editor, "color-picker.list"));
        const CTextLine* line = lineOf(list, 0);
        ASSERT_NE(line, nullptr);
        ASSERT_NE(utf8(list->getEditor()->getParagraph(0).text).find("Base colors"), std::string::npos);
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(editor, width, height);
        const double* clip = list->area->getClipRect();
        const double rowTop = clip[1] + list->area->value(CViewArea::InnerBorderTop) + line->y;
        const uint32_t face = 0x3b4541, text = 0xd8ded3;
        int32_t inked = 0;
        std::string stray;
        for (auto py = int32_t(rowTop); py < int32_t(rowTop + line->height); ++py)
            for (auto px = int32_t(clip[0]); px < int32_t(clip[0] + clip[2]); ++px) {
                const uint32_t p = pixels[size_t(py) * size_t(width) + size_t(px)] & 0xFFFFFF;
                // The nearest blend of face and title colour, and how far the pixel lies from it.
                double along = 0, length = 0;
                for (int c = 0; c < 3; ++c) {
                    const double d = channel(text, c) - channel(face, c);
                    along += (channel(p, c) - channel(face, c)) * d;
                    length += d * d;
                }
                const double t = std::clamp(along / length, 0.0, 1.0);
                double off = 0;
                for (int c = 0; c < 3; ++c)
                    off = std::max(off, std::abs(channel(p, c) - (channel(face, c) + t * (channel(text, c) - channel(face, c)))));
                inked += t > 0.1;
                if (off > 16 && stray.size() < 200)
                    stray += " " + hex(p) + "@" + std::to_string(px) + "," + std::to_string(py);
            }
        EXPECT_GT(inked, 20) << "no title drawn";
        EXPECT_EQ(stray, "") << "pixels of neither the face nor the title";
        ASSERT_TRUE(screenshot(editor, std::string("editor-real-colours-list-scale") + scaleText + ".png"));
    }
}

} // namespace zel::test

namespace zel::test {

namespace {

// Controls of the main window and the hint the status line shows while the pointer rests on
// them; each readout says what its knob says.
struct ShownHint {
    const char* path;
    const char* hint;
};

const ShownHint kShownHints[] = {
    {"window-title.logo", "Dravenholt 1.0.0, a multiband transient processor."},
    {"panel-modes.mode", "M1 boosts attacks; M3 and M3+ cut them (M3+ harder); FX1 turns louder passages down against "
                         "quieter ones while attacks still come through."},
    {"panel-modes.oversampling",
     "Runs the processing at a multiple of the host's rate; Auto oversamples only when the host renders offline."},
    {"panel-modes.linear-phase", "Oversampling filters without phase shift; the plug-in reports their latency. The "
                                 "setting holds for every instance of the plug-in."},
    {"panel-knobs.fx-lo.readout",
     "How much of the effect the lowest band gets; the bands between take amounts between FX Lo and FX Hi."},
    {"panel-knobs.fx-hi.readout", "How much of the effect the highest band gets."},
    {"panel-knobs.snap-time.readout", "How long an attack is taken to last."},
    {"panel-knobs.body-time.readout", "How long the body after an attack is taken to last."},
    {"panel-knobs.band-count.readout", "The number of frequency bands."},
    {"panel-knobs.trim.readout", "The level the detector sees: raise it for quiet material, lower it for hot material."},
    {"panel-knobs.out-gain.readout", "The output level."},
};

} // namespace

// Mode, Oversampling, the linear-phase switch and every knob's readout name themselves in the
// status line while the pointer rests on them, as the other controls do.
TEST_F(ProductEditorRealUseColours, TheMainWindowsControlsShowTheirHints)
{
    CView* text = view("window-status.status-line.label");
    ASSERT_NE(text, nullptr);
    for (const ShownHint& shown : kShownHints) {
        SCOPED_TRACE(shown.path);
        int16_t x = 0, y = 0;
        ASSERT_TRUE(centreOf(shown.path, x, y));
        input->moveTo(int16_t(x - 3), y);
        input->sync();
        serveFor(4);
        input->moveTo(x, y);
        input->sync();
        EXPECT_TRUE(serveUntil([&] { return utf8(text->getAttrString("title")) == shown.hint; }))
            << utf8(text->getAttrString("title"));
    }
}

// A preset name too long for the title bar is cut there, and the field's hint names it whole.
TEST_F(ProductEditorRealUseColours, ALongPresetNameIsWholeInItsHint)
{
    CWindowRenderer* menu = openPopup("window-title.button-popup-presets-quick");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(clickItem(menu, 1));
    ASSERT_TRUE(serveUntil([&] { return subListOf(menu) != nullptr && listOf(subListOf(menu)) != nullptr; }));
    CTextView* factory = listOf(subListOf(menu));
    int32_t item = -1;
    for (int32_t i = 0; i < factory->getEditor()->getParagraphCount() && item < 0; ++i)
        if (utf8(factory->getEditor()->getParagraph(i).text) == "De-click Acoustic Guitar")
            item = i;
    ASSERT_GE(item, 0) << "no such factory preset";
    ASSERT_TRUE(clickItem(subListOf(menu), item));
    const std::string path = "window-title.instance-preset-selector.preset-name.readout";
    ASSERT_TRUE(serveUntil([&] { return utf8(view(path)->getAttrString("title")) == "De-click Acoustic Guitar"; }));
    CView* text = view("window-status.status-line.label");
    ASSERT_NE(text, nullptr);
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf(path, x, y));
    input->moveTo(int16_t(x - 3), y);
    input->sync();
    serveFor(4);
    input->moveTo(x, y);
    input->sync();
    EXPECT_TRUE(serveUntil([&] {
        return utf8(text->getAttrString("title")) == "Current preset name: De-click Acoustic Guitar.";
    })) << utf8(text->getAttrString("title"));
}

} // namespace zel::test

namespace zel::test {

// A euro sign typed on a German layout into the preset name is drawn as itself: the title bar's
// field with "5€" differs from the same field showing "5¤", the mark drawn for a character the
// font lacks.
TEST_F(ProductEditorRealUseColours, ATypedEuroSignIsDrawnAsItself)
{
    const std::string setLayout = std::string("setxkbmap -display ") + display + " ";
    if (std::system((setLayout + "de").c_str()) != 0)
        GTEST_SKIP() << "setxkbmap cannot switch the test display's layout";
    struct Restore {
        std::string command;
        ~Restore() { (void)std::system(command.c_str()); }
    } restore{setLayout + "us"};
    serveFor(20);
    const xcb_keycode_t altGr = input->keycodeOf(XKB_KEY_ISO_Level3_Shift);
    ASSERT_NE(altGr, 0) << "the German layout has no AltGr";

    CWindowRenderer* box = openTitleEditBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(typeText("5"));
    input->keyDown(altGr);
    input->tap(XKB_KEY_e);
    input->keyUp(altGr);
    input->sync();
    serveFor(6);
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    ASSERT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == "5\xE2\x82\xAC"; }))
        << utf8(titleName()->getAttrString("title"));
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    // The field's pixels, as the server shows them.
    auto fieldPixels = [&] {
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(mainWindow(), width, height);
        const double* clip = titleName()->area->getClipRect();
        std::vector<uint32_t> field;
        for (auto y = int32_t(clip[1]); y < int32_t(clip[1] + clip[3]) && y < height; ++y)
            for (auto x = int32_t(clip[0]); x < int32_t(clip[0] + clip[2]) && x < width; ++x)
                field.push_back(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF);
        return field;
    };
    const std::vector<uint32_t> euro = fieldPixels();
    ASSERT_TRUE(screenshot(mainWindow(), "editor-real-glyphs-euro.png"));
    CString missing;
    missing.assignUtf8("5\xC2\xA4");
    ASSERT_EQ(titleName()->setAttr(CString("title"), missing, true), nullptr);
    ASSERT_TRUE(serveUntil([&] { return fieldPixels() != euro; })) << "the euro sign is drawn as the mark of a missing glyph";
}

} // namespace zel::test

namespace zel::test {

// The preset list marks the current program with the arrow its hint speaks of: the mark's ink is
// tallest at its left and narrows to a point at its right (a bullet would be as tall at both).
TEST_F(ProductEditorRealUseColours, TheCurrentProgramIsMarkedByTheArrowItsHintNames)
{
    ASSERT_TRUE(click("window-title.presets"));
    CPresetManager* pm = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && (pm = dynamic_cast<CPresetManager*>(popupWindow()->rootView)) != nullptr &&
               popupWindow()->paintCount > 0 && pm->getPresetList()->getEditor()->getActiveParagraph() >= 0;
    })) << "no current program marked";
    CWindowRenderer* window = popupWindow();
    CTextView* presets = pm->getPresetList();
    EXPECT_NE(utf8(presets->getAttrString("hint")).find("An arrow in the [B]Session Bank[/B] shows the current program."),
              std::string::npos);
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    const CTextLine* line = lineOf(presets, presets->getEditor()->getActiveParagraph());
    ASSERT_NE(line, nullptr);
    ASSERT_FALSE(line->characters.isEmpty());
    ASSERT_FALSE(line->characters[0].isGlyph) << "the row starts with no mark";
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(window, width, height);
    const double* clip = presets->area->getClipRect();
    const double left = clip[0] + presets->area->value(CViewArea::InnerBorderLeft) + line->x;
    const double top = clip[1] + presets->area->value(CViewArea::InnerBorderTop) + line->y;
    const uint32_t face = pixels[size_t(top + 1) * size_t(width) + size_t(left - 6)] & 0xFFFFFF;
    std::vector<int32_t> heights;
    for (auto x = int32_t(left) - 2; x <= int32_t(left + line->characters[0].width) + 1; ++x) {
        int32_t inked = 0;
        for (auto y = int32_t(top); y < int32_t(top + line->height); ++y)
            inked += !near(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF, face, 60);
        if (inked > 0)
            heights.push_back(inked);
    }
    ASSERT_GE(heights.size(), 3u) << "no mark drawn";
    EXPECT_GE(heights.front(), 4) << ::testing::PrintToString(heights);
    EXPECT_GE(heights.front(), heights.back() + 2) << "the mark does not point: " << ::testing::PrintToString(heights);
    ASSERT_TRUE(screenshot(window, "editor-real-preset-manager-arrow.png"));
    // The hint of the bank list's "+" with its mouse icon.
    ASSERT_TRUE(serveUntil([&] { return viewIn(window, "c.banks.buttons.add") != nullptr; }));
    CView* add = viewIn(window, "c.banks.buttons.add");
    const CScreenRect at = screenRectOf(window);
    const double* addClip = add->area->getClipRect();
    input->moveTo(int16_t(at.x + addClip[0] + addClip[2] / 2), int16_t(at.y + addClip[1] + addClip[3] / 2));
    input->sync();
    serveFor(40);
    ASSERT_TRUE(screenshot(window, "editor-real-preset-manager-mouse-hint.png"));
}

} // namespace zel::test

namespace zel::test {

// In a user bank of two presets "Sort" shows beside the "Presets" header, which stays readable:
// the header's row holds the title's ink outside the button.
TEST_F(ProductEditorRealUseColours, SortStandsBesideThePresetsHeader)
{
    ASSERT_TRUE(click("window-title.presets"));
    CPresetManager* pm = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && (pm = dynamic_cast<CPresetManager*>(popupWindow()->rootView)) != nullptr &&
               popupWindow()->paintCount > 0 && pm->getBankList()->getEditor()->getParagraphCount() >= 2;
    }));
    CWindowRenderer* window = popupWindow();
    serveFor(20);
    // A new bank and two new presets, each named by Enter in its name box.
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    serveFor(40);
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    for (int i = 0; i < 2; ++i) {
        serveFor(40);
        ASSERT_TRUE(clickIn(window, "c.presets.buttons.add"));
        serveFor(40);
        ASSERT_TRUE(tapKey(XKB_KEY_Return));
    }
    CView* sort = viewIn(window, "c.presets.frame.caption.sort-button");
    ASSERT_NE(sort, nullptr);
    ASSERT_TRUE(serveUntil([&] { return pm->getPresetList()->getEditor()->getParagraphCount() == 2 && !sort->getAttrBool("is-hidden"); }))
        << "no Sort for a bank of two presets: " << ::testing::PrintToString(storedBanks());
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(window, width, height);
    CView* caption = viewIn(window, "c.presets.frame.caption");
    const double* row = caption->area->getClipRect();
    const double* button = sort->area->getClipRect();
    const uint32_t face = pixels[size_t(row[1] + 2) * size_t(width) + size_t(row[0] + 1)] & 0xFFFFFF;
    int32_t inked = 0;
    for (auto x = int32_t(row[0]); x < int32_t(row[0] + row[2]); ++x) {
        if (x >= int32_t(button[0]) - 1 && x <= int32_t(button[0] + button[2]))
            continue;
        for (auto y = int32_t(row[1]); y < int32_t(row[1] + row[3]); ++y)
            if (!near(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF, face, 60)) {
                ++inked;
                break;
            }
    }
    EXPECT_GE(inked, 20) << "the header's title is covered";
    ASSERT_TRUE(screenshot(window, "editor-real-preset-manager-sort.png"));
}

} // namespace zel::test

namespace zel::test {

// Save and Load in the preset manager on a desktop without zenity or kdialog: the error window
// says so, by name of the programs.
TEST_F(ProductEditorRealUseColours, SaveAndLoadWithoutAFileChooserSaySo)
{
    // A PATH that holds neither program.
    const char* before = std::getenv("PATH");
    const std::string kept = before != nullptr ? before : "";
    struct Restore {
        std::string path;
        ~Restore() { setenv("PATH", path.c_str(), 1); }
    } restore{kept};
    setenv("PATH", "/nonexistent", 1);
    ASSERT_TRUE(click("window-title.presets"));
    CPresetManager* pm = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && (pm = dynamic_cast<CPresetManager*>(popupWindow()->rootView)) != nullptr &&
               popupWindow()->paintCount > 0 && pm->getPresetList()->getEditor()->getParagraphCount() > 2;
    }));
    CWindowRenderer* window = popupWindow();
    serveFor(20);
    for (const char* button : {"c.presets.buttons.save", "c.banks.buttons.load"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(clickIn(window, button));
        CWindowRenderer* message = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (message = windowTitled("File dialog")) != nullptr; }))
            << "no error window";
        serveFor(10);
        const std::string text = utf8(message->rootView->getAttrString("title-message"));
        EXPECT_NE(text.find("neither zenity nor kdialog is installed"), std::string::npos) << text;
        ASSERT_TRUE(screenshot(message, "editor-real-no-file-chooser.png"));
        ASSERT_TRUE(tapKey(XKB_KEY_Escape));
        EXPECT_TRUE(serveUntil([&] { return windowTitled("File dialog") == nullptr; })) << "the error window stays";
    }
    // The colour files of the settings window too.
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(clickIn(settings, "row-colors.load"));
    CWindowRenderer* message = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (message = windowTitled("File dialog")) != nullptr; })) << "no error window";
    EXPECT_NE(utf8(message->rootView->getAttrString("title-message")).find("neither zenity nor kdialog is installed"),
              std::string::npos);
}

} // namespace zel::test

namespace zel::test {

// With the Session Bank selected, the preset buttons that cannot act there ("+", "−", Update)
// look disabled: their captions are drawn in DisabledText (tone 7d827f, no channel above 0x82),
// dim beside an enabled button's PanelText (d8ded3); a click on "−" deletes nothing.
TEST_F(ProductEditorRealUseColours, ThePresetButtonsTheSessionBankRefusesLookDisabled)
{
    ASSERT_TRUE(click("window-title.presets"));
    CPresetManager* pm = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && (pm = dynamic_cast<CPresetManager*>(popupWindow()->rootView)) != nullptr &&
               popupWindow()->paintCount > 0 && pm->getPresetList()->getEditor()->getParagraphCount() > 2;
    }));
    CWindowRenderer* window = popupWindow();
    ASSERT_EQ(pm->getBankList()->getEditor()->selectedParagraph, 0) << "the Session Bank is not selected";
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(window, width, height);
    // The brightest channel of a button's pixels.
    auto brightest = [&](const char* path) {
        CView* button = viewIn(window, path);
        if (button == nullptr)
            return -1;
        const double* r = button->area->getClipRect();
        int best = 0;
        for (auto y = int32_t(r[1]); y < int32_t(r[1] + r[3]); ++y)
            for (auto x = int32_t(r[0]); x < int32_t(r[0] + r[2]); ++x)
                for (int c = 0; c < 3; ++c)
                    best = std::max(best, channel(pixels[size_t(y) * size_t(width) + size_t(x)], c));
        return best;
    };
    EXPECT_GE(brightest("c.presets.buttons.activate"), 0xc0) << "an enabled caption";
    for (const char* path : {"c.presets.buttons.add", "c.presets.buttons.delete", "c.presets.buttons.replace"})
        EXPECT_LE(brightest(path), 0x8a) << path;
    ASSERT_TRUE(screenshot(window, "editor-real-preset-manager-disabled.png"));
    const int32_t count = pm->getPresetList()->getEditor()->getParagraphCount();
    ASSERT_TRUE(clickIn(window, "c.presets.buttons.delete"));
    serveFor(30);
    EXPECT_EQ(windowTitled("Delete preset?"), nullptr);
    EXPECT_EQ(pm->getPresetList()->getEditor()->getParagraphCount(), count);
}

} // namespace zel::test

namespace zel::test {

// 175 % chosen in the settings window makes the editor 1502 pixels wide, wider than the screen,
// and the window manager moves the host's window; the settings window stays open, at the new
// scale. A user's move of the host's window afterwards still closes it.
TEST_F(ProductEditorRealUseColours, TheSettingsWindowStaysOpenWhenTheWindowManagerPlacesTheGrownEditor)
{
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const CScreenRect hostBefore = serverRect(hostFrame());
    ASSERT_TRUE(clickIn(settings, "row-scale.ui-scale-selector2.button"));
    CWindowRenderer* list = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr; }));
    serveFor(10);
    ASSERT_TRUE(clickScaledItem(list, 6));
    ASSERT_TRUE(serveUntil([&] { return screenRectOf(mainWindow()).width == 1502; }));
    ASSERT_TRUE(serveUntil([&] {
        const CScreenRect host = serverRect(hostFrame());
        return host.x != hostBefore.x || host.y != hostBefore.y;
    })) << "the window manager left the grown host window where it was";
    // Long enough for the moves that place the grown window to be over: the user's comes later.
    serveFor(250);
    CWindowRenderer* now = windowOpenedBy(view("window-title.settings"));
    ASSERT_NE(now, nullptr) << "the settings window closed itself";
    CView* button = viewIn(now, "row-scale.ui-scale-selector2.button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(utf8(button->getAttrString("title")), "175%");
    ASSERT_TRUE(screenshot(now, "editor-real-settings-scale1.75.png"));

    const CScreenRect host = serverRect(hostFrame());
    ASSERT_TRUE(moveHostFrameTo(int32_t(host.x), int32_t(host.y) + 40));
    EXPECT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }))
        << "a user's move leaves the settings window open";
}

} // namespace zel::test
