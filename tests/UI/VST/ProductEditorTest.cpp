// The product's editor driven by scripted input: controls change their audio parameters and the
// host hears the edits; the main window on the display equals its headless frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CProductEditorKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using Kind = CHostApplication::CCallKind;
using test::ProductEditorOnDisplay;

TEST_F(ProductEditorOnDisplay, KnobsDraggedUpChangeTheirParametersAndTheHostHearsTheEdits)
{
    struct Knob {
        const char* path;
        const char* param;
    };
    const Knob knobs[] = {
        {"panel-knobs.fx-lo.knob", "plugin.modMain.modDravenholt.fx-lo"},
        {"panel-knobs.fx-hi.knob", "plugin.modMain.modDravenholt.fx-hi"},
        {"panel-knobs.snap-time.knob", "plugin.modMain.modDravenholt.snap-time"},
        {"panel-knobs.body-time.knob", "plugin.modMain.modDravenholt.body-time"},
        {"panel-knobs.band-count.knob", "plugin.modMain.modDravenholt.param-group-mb.band-count"},
    };
    for (const Knob& k : knobs) {
        SCOPED_TRACE(k.path);
        int16_t x = 0, y = 0;
        if (!centreOf(k.path, x, y)) {
            ADD_FAILURE() << "the main window has no such control on the screen";
            continue;
        }
        const double before = audioValue(k.param);
        drag(x, y, -40);
        EXPECT_TRUE(serveUntil([&] { return audioValue(k.param) > before; })) << "still " << before;
        std::vector<CHostApplication::CCall> calls;
        EXPECT_TRUE(serveUntil([&] {
            for (const CHostApplication::CCall& c : host.takeCalls())
                calls.push_back(c);
            return calls.size() >= 2;
        }));
        int begins = 0, performs = 0;
        for (const CHostApplication::CCall& c : calls) {
            begins += c.kind == Kind::BeginEdit ? 1 : 0;
            performs += c.kind == Kind::PerformEdit ? 1 : 0;
        }
        EXPECT_EQ(begins, 1);
        EXPECT_GE(performs, 1);
    }
}

TEST_F(ProductEditorOnDisplay, HostAutomationMovesTheKnob)
{
    const int32_t id = hostIdOf("FXLo");
    ASSERT_GE(id, 0);
    auto* uiParam = dynamic_cast<CUIParam*>(view("panel-knobs.fx-lo.knob")->findObject(CString(".ui-param")));
    ASSERT_NE(uiParam, nullptr);
    // Fully down, as an automation lane the host plays on the main thread.
    ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), 0.0), kResultTrue);
    EXPECT_TRUE(serveUntil([&] { return audioValue("plugin.modMain.modDravenholt.fx-lo") == 0.0; }));
    EXPECT_TRUE(serveUntil([&] { return uiParam->getNormValues(0, -1)[0] == 0.0; }))
        << "the knob still holds " << uiParam->getNormValues(0, -1)[0];
    EXPECT_TRUE(host.takeCalls().empty()) << "the host's own change came back as an edit";
}

TEST_F(ProductEditorOnDisplay, TheMainWindowAtScalesOneAndTwoEqualsItsHeadlessFrame)
{
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        setUIScale(scale);
        shown.close();
        const int32_t factor = std::atoi(scale);
        int32_t frameWidth = 0, frameHeight = 0;
        const std::vector<uint32_t> frame = headlessFrame(frameWidth, frameHeight);
        ASSERT_EQ(frameWidth, 858 * factor);
        ASSERT_EQ(frameHeight, 192 * factor);

        std::string error;
        ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
        EXPECT_EQ(shown.getViewRect().getWidth(), 858 * factor);
        EXPECT_EQ(shown.getViewRect().getHeight(), 192 * factor);
        // The server shows the puts in its own time, and the editor shows what the audio side
        // answers (the preset's name) a few timer ticks after it opened: the pixels once they equal
        // the frame, the last ones read otherwise.
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        serveUntil([&] { return shown.readPixels(pixels, width, height, error) && pixels == frame; });
        EXPECT_TRUE(shown.screenshot(std::string(ZEL_BUILD_DIR) + "/editor-main-scale" + scale + ".png", error)) << error;
        ASSERT_EQ(width, frameWidth);
        ASSERT_EQ(height, frameHeight);
        size_t differing = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                differing += pixels[size_t(y) * size_t(width) + size_t(x)] != frame[size_t(y) * size_t(frameWidth) + size_t(x)];
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace
} // namespace zel

