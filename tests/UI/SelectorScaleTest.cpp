#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CValueList.h"
#include "UI/ControlsWindowsTestKit.h"

namespace zel::test {
namespace {

using Log = std::vector<std::string>;

// The settings window's scale selector with its drop-down button and the offered scales, bound
// to the stored UI scale; a second window beside it. Every window notes its scale events.
class SelectorScaleTest : public ControlsWindowsTest {
protected:
    void SetUp() override
    {
        ControlsWindowsTest::SetUp();
        CObject* made = nullptr;
        for (const char* name : {"ui-scale", "ui-scale2"}) {
            const std::string attr = std::string(name) == "ui-scale" ? "scale" : "scale2";
            ASSERT_EQ(takeErrorLines(build(ui,
                                           {"core:shared-attribute",
                                            name,
                                            {{"storage-type", "local"},
                                             {"attribute", attr},
                                             {"data-name", std::string("test-") + name},
                                             {"def-value", "1.0"}},
                                            {}},
                                           made)),
                      Log{});
        }
        std::vector<CViewNode> titles;
        for (const char* t : {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"})
            titles.push_back({"ui:textview-p", "", {{"content", t}}, {}});
        for (size_t i = 0; i < titles.size(); ++i)
            titles[i].name = "t" + std::to_string(i);
        CViewNode selector{"ui:selector-scale",
                           "scale",
                           {{"placement", "overlay"},
                            {"width", "100"},
                            {"height", "20"},
                            {"dropdown-button-path", ".button"},
                            {"shared-attribute", "ui.ui-scale"},
                            {"shared-attribute2", "ui.ui-scale2"},
                            {"scale", "{*/ui.ui-scale scale}"},
                            {"scale2", "{*/ui.ui-scale2 scale2}"}},
                           {{"ui:button-base", "button", {{"placement", "overlay"}, {"width", "80"}, {"height", "20"}}, {}},
                            {"ui:value-list-manual", "ui-scale-titles", {}, titles}}};
        settings = open(windowNode("settings", 300, 200, {{"window-x", "100"}, {"window-y", "100"}}, {selector},
                                   recordingWindowObject()));
        ASSERT_NE(settings, nullptr);
        editor = open(windowNode("editor", 400, 300, {{"window-x", "500"}, {"window-y", "100"}}, {},
                                 recordingWindowObject()));
        ASSERT_NE(editor, nullptr);
        scale = dynamic_cast<CSelectorScale*>(viewAt("settings.scale"));
        ASSERT_NE(scale, nullptr);
        button = dynamic_cast<CButton*>(viewAt("settings.scale.button"));
        ASSERT_NE(button, nullptr);
        pump();
        takeLog();
    }

    std::vector<std::string> select(const char* text)
    {
        CAttrMap params;
        params.setInt(CString("index"), 0);
        params.setText(CString("text"), CString(text));
        return takeErrorLines(scale->runEvent(CString("select-scale"), &params));
    }

    std::string stored() const
    {
        return utf8(loadAppDataString(CAppGlobals::getAppDataLocal(), CString("test-ui-scale"), CString("none")));
    }

    // The scale events the windows noted since the last call.
    Log takeScaleEvents()
    {
        Log out;
        for (const std::string& line : takeLog())
            if (line.rfind("update-window-scale", 0) == 0)
                out.push_back(line);
        return out;
    }

    std::string title() const { return utf8(button->getAttrString("title")); }

    CWindowRenderer* settings = nullptr;
    CWindowRenderer* editor = nullptr;
    CSelectorScale* scale = nullptr;
    CButton* button = nullptr;
};

TEST_F(SelectorScaleTest, TheButtonShowsTheScaleInPercentAndMarksItsEntry)
{
    // The stored default, 1.0, through the binding.
    EXPECT_EQ(title(), "100%");
    EXPECT_EQ(button->getAttrInt("selected-item"), 2);

    const struct {
        const char* scale;
        const char* title;
        int32_t item;
    } cases[] = {
        {"1.25", "125%", 4},
        {"0.8", "80%", 0},
        {"1.3", "130%", 0}, // no entry shows 130%: the mark stays
        {"1.125", "113%", 0}, // 112.5 rounds away from zero
        {"1,75", "175%", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(takeErrorLines(scale->setAttr(CString("scale"), CString(c.scale), true)), Log{});
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(button->getAttrInt("selected-item"), c.item);
    }

    // A change of the second scale shows the first again.
    ASSERT_EQ(takeErrorLines(button->setAttr(CString("title"), CString("x"), true)), Log{});
    ASSERT_EQ(takeErrorLines(scale->setAttr(CString("scale2"), CString("2"), true)), Log{});
    EXPECT_EQ(title(), "175%");
    EXPECT_EQ(takeScaleEvents(), Log{});
}

// Without a scale from the host, every open window remembers its position before the store and
// lays itself out after it; a closing window is skipped. The stored text comes back as "scale".
TEST_F(SelectorScaleTest, AChoiceIsStoredBetweenTheTwoWindowWalks)
{
    CWindowRenderer* closing = open(windowNode("closing", 100, 100, {}, {}, recordingWindowObject()));
    ASSERT_NE(closing, nullptr);
    closing->isClosing = 1;
    takeLog();

    EXPECT_EQ(select("125%;1.25"), Log{});
    EXPECT_EQ(takeScaleEvents(), (Log{"update-window-scale settings.window-renderer mode=1 stored=none",
                                      "update-window-scale editor.window-renderer mode=1 stored=none",
                                      "update-window-scale settings.window-renderer mode=2 stored=1.2500",
                                      "update-window-scale editor.window-renderer mode=2 stored=1.2500"}));
    EXPECT_EQ(title(), "100%") << "the store comes back later, through the event bridge";
    pump();
    EXPECT_EQ(utf8(scale->getAttrString("scale")), "1.2500");
    EXPECT_EQ(title(), "125%");
    EXPECT_EQ(button->getAttrInt("selected-item"), 4);

    // A change of "scale-usesr" applies the current scale again.
    ASSERT_EQ(takeErrorLines(scale->setAttr(CString("scale-usesr"), CString("false"), true)), Log{});
    EXPECT_EQ(takeScaleEvents().size(), 4u);
    EXPECT_EQ(stored(), "1.2500");
}

TEST_F(SelectorScaleTest, WithTheHostsScaleTheChoiceIsStoredAndNoWindowIsTold)
{
    ASSERT_EQ(takeErrorLines(root->setAttrDouble(CString("VisualScale"), 1.5, true)), Log{});
    EXPECT_EQ(select("125%;1.25"), Log{});
    EXPECT_EQ(stored(), "1.2500");
    EXPECT_EQ(takeScaleEvents(), Log{});
}

// Texts that are not "shown text;factor" with a factor the windows take, and a second store
// that does not resolve, change nothing.
TEST_F(SelectorScaleTest, ChoicesWithoutAUsableScaleDoNothing)
{
    for (const char* text : {"125%", "a;b;1.25", "", "x;abc", "x;9", "x;0.2", "x;-1.25", "x;1e400"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(select(text), Log{});
        EXPECT_EQ(stored(), "none");
        EXPECT_EQ(takeScaleEvents(), Log{});
    }
    ASSERT_EQ(takeErrorLines(scale->setAttr(CString("shared-attribute2"), CString("ui.nothing"), true)), Log{});
    EXPECT_EQ(select("125%;1.25"), Log{});
    EXPECT_EQ(stored(), "none");
    EXPECT_EQ(takeScaleEvents(), Log{});
}

// A window that fails the first walk stops it, and nothing is stored.
TEST_F(SelectorScaleTest, AWindowThatFailsStopsTheWalkBeforeTheStore)
{
    dynamic_cast<CScaleRecordingWindow*>(settings)->refusedMode = 1;
    const Log lines = select("125%;1.25");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Refused.");
    EXPECT_EQ(takeScaleEvents(), Log{"update-window-scale settings.window-renderer mode=1 stored=none"});
    EXPECT_EQ(stored(), "none");
}

} // namespace
} // namespace zel::test
