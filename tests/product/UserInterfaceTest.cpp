// The product's editor document as the editor view loads it: under the editor root of a real
// instance, with every name it gives for a font, an image-set range, a palette colour, a
// run-time template or an object resolving, and its main window drawn headless.
#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamCollector.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceReader.h"
#include "Core/CXMLFormat.h"
#include "UI/CDynListWhatsNew.h"
#include "Core/CXMLData.h"
#include "Other/CImageSet.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "Platform/CWindowEvent.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCaption.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"
#include "support/CTestAudioWrapper.h"

namespace zel {
namespace {

// Lines the framework prints on every successful load and window opening: timings, not faults.
bool isTimingLine(const std::string& line)
{
    return line.rfind("loadXMLData \"", 0) == 0 || line.rfind("Open window on: ", 0) == 0 ||
           line.rfind("Dynamic palette init time ", 0) == 0;
}

class UserInterfaceTest : public test::AudioWrapperTest {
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
        closeEditor();
        instance.reset();
        test::AudioWrapperTest::TearDown();
    }

    // The editor root as the editor view makes it, then the document loaded into it.
    std::vector<std::string> openEditor(double scale)
    {
        EXPECT_EQ(test::takeErrorMessage(application->initRootObject(editor, CString::emptyString)), "");
        if (editor == nullptr)
            return {"no root"};
        editor->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(instance->root);
        editor->attrs.findOrInsert(CString("WindowSystemPtr")).setPtr(&platform);
        editor->attrs.findOrInsert(CString("VisualScale")).setDouble(scale);
        editor->attrs.findOrInsert(CString("IsVST3")).setInt(1);
        return test::takeErrorLines(loadXMLData(editor, CString("UserInterface.xml"), false));
    }

    void closeEditor()
    {
        if (editor != nullptr) {
            editor->destroy();
            editor = nullptr;
        }
        pump();
    }

    void pump()
    {
        for (int i = 0; i < 100 && loop->pump() > 0; ++i) {
        }
    }

    // Serves the loop in 10 ms steps, up to `tries` of them, until `done` holds.
    template <class Done>
    bool serveUntil(Done done, int tries = 100)
    {
        for (int i = 0; i < tries && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump();
        }
        return done();
    }

    // Serves the loop for `tries` 10 ms steps: the audio side's answers arrive on the client's timer.
    void serveFor(int tries)
    {
        serveUntil([] { return false; }, tries);
    }

    // The in-place edit box of a text view, served for up to tries × 10 ms; the console printed
    // nothing but timing lines meanwhile.
    CObject* waitForEditBox(CObject* owner, int tries, const test::CRecordingConsole& console)
    {
        CObject* box = nullptr;
        for (int i = 0; i < tries && box == nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump();
            box = owner->findObject(CString(".temp-editbox.readout"));
        }
        for (const std::string& line : console.lines())
            EXPECT_TRUE(isTimingLine(line)) << line;
        return box;
    }

    // What an opener passes to a run-time window it opens over the main window.
    static CAttrMap windowParams(const char* tag)
    {
        CAttrMap params;
        params.setText(CString("popup-tag"), CString(tag));
        params.setText(CString("title"), CString("Title"));
        params.setText(CString("title-message"), CString("Message"));
        params.setText(CString("owner-window"), CString("ui.main-window"));
        return params;
    }

    // Opens the settings window from the title bar's button, which it returns (null when the
    // button or the window is missing).
    CView* openSettingsWindow()
    {
        auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.settings"));
        if (opener == nullptr)
            return nullptr;
        CAttrMap params;
        params.setText(CString("popup-tag"), CString("ui:win-settings"));
        const std::string error = test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params));
        EXPECT_EQ(error, "") << "the settings window did not open";
        if (!error.empty())
            return nullptr;
        pump();
        return opener;
    }

    CObject* find(const char* path) { return editor != nullptr ? editor->findObject(CString(path)) : nullptr; }

    CWindowRenderer* mainWindow()
    {
        return dynamic_cast<CWindowRenderer*>(find("ui.main-window.window-renderer"));
    }

    CMemorySurface* paintMain()
    {
        CWindowRenderer* w = mainWindow();
        if (w == nullptr)
            return nullptr;
        CAttrMap p;
        EXPECT_EQ(test::takeErrorMessage(w->runEvent(CString("paint"), &p)), "");
        auto* fake = dynamic_cast<test::CFakeWindow*>(w->getPlatformWindow());
        return fake != nullptr ? fake->getMemorySurface() : nullptr;
    }

    // Every object below the root, depth first.
    void walk(CObject* o, const std::function<void(CObject*)>& visit)
    {
        visit(o);
        for (CObject* child : o->children)
            walk(child, visit);
    }

    test::CAppStoresScope stores;
    test::CFakeWindowSystem platform;
    test::CTestAudioWrapperPtr instance;
    CObject* editor = nullptr;
    CMainLoop* loop = nullptr;
};

TEST_F(UserInterfaceTest, LoadsUnderTheEditorRootOfAnInstanceWithoutAConsoleLine)
{
    test::CRecordingConsole console;
    EXPECT_EQ(openEditor(1.0), std::vector<std::string>{});
    pump();
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;

    // The services the issue lists, under "ui", by path.
    for (const char* path :
         {"ui.interface-client", "ui.interface-client-connector", "ui.viz-exchange", "ui.global-data", "ui.local-data",
          "ui.group-data", "ui.global-settings", "ui.window-shared-data", "ui.palette", "ui.style", "ui.color-swatch",
          "ui.color-swatch-spectrum", "ui.plugin-control", "ui.groupsel", "ui.param-group-controller",
          "ui.uicolor-controller", "ui.main-window", "ui.main-window.window-renderer"})
        EXPECT_NE(find(path), nullptr) << path;
    CWindowRenderer* w = mainWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->getPlatformWindow(), nullptr) << "the main window is put on the window system";
}

// One element of the document's text: its tag, its attributes and the image set it draws from
// (its own, or for a view state its view's).
struct CElement {
    std::string tag;
    std::map<std::string, std::string> attrs;
    std::string imageSet;
    int line = 0;
};

// The document's elements in order, read from its readable form: the names it gives are checked
// against what the loaded tree and the shared tree hold.
std::vector<CElement> readElements()
{
    std::ifstream in(ZEL_PRODUCT_DIR "/UserInterface.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_FALSE(s.empty());
    std::vector<CElement> out;
    std::vector<std::string> sets;
    const std::regex tagPattern(R"re(<(/?)([a-z][a-z0-9:-]*)((?:\s+[a-z0-9-]+="[^"]*")*)\s*(/?)>)re");
    const std::regex attrPattern(R"re(([a-z0-9-]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), tagPattern); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1] == "/") {
            if (!sets.empty())
                sets.pop_back();
            continue;
        }
        CElement e;
        e.tag = m[2];
        e.line = 1 + int(std::count(s.begin(), s.begin() + m.position(0), '\n'));
        const std::string attrs = m[3];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attrPattern); a != std::sregex_iterator(); ++a)
            e.attrs[(*a)[1]] = (*a)[2];
        e.imageSet = e.attrs.count("image-set") ? e.attrs["image-set"]
                     : (e.tag != "template" && !sets.empty()) ? sets.back()
                                                               : std::string();
        if (m[4] != "/")
            sets.push_back(e.imageSet);
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> splitText(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// A colour reference without its leading "/" (which makes it a palette name of its own instead
// of a suffix of the view's base colour).
std::string absoluteName(const std::string& reference)
{
    return reference.rfind('/', 0) == 0 ? reference.substr(1) : reference;
}

TEST_F(UserInterfaceTest, EveryFontImageRangeColourTemplateAndPathItNamesResolves)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* palette = dynamic_cast<CDynamicPalette*>(find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    const std::vector<CElement> elements = readElements();
    ASSERT_GT(elements.size(), 500u);

    std::set<std::string> templates;
    for (const CElement& e : elements)
        if (e.tag == "template")
            templates.insert(e.attrs.at("name"));
    // Every run-time template a class of the editor makes (windows, popups, keyboards, buttons,
    // labels, timers, commands), the control arrays' item inside "ui".
    const std::set<std::string> made = {
        "core:timer", "ui:button", "ui:button-selector-condensed", "ui:control-array-buttons-item",
        "ui:dynlist-value-list", "ui:editbox-popup", "ui:interval-timer", "ui:knob-labels", "ui:knob-labels-label",
        "ui:knob-labels-small", "ui:level-meter-simple-label", "ui:meter", "ui:multichange-display-item",
        "ui:param", "ui:run-event-params", "ui:ui-param", "ui:ui-param-controller", "ui:update-timer",
        "ui:update-timer-group", "ui:value-list-manual", "ui:view-command", "ui:virtual-keyboard",
        "ui:virtual-keyboard-digital", "ui:win-color-editor", "ui:win-confirmation", "ui:win-error-message",
        "ui:win-message", "ui:win-preset-manager", "ui:win-settings", "ui:win-whatsnew", "ui:window-app-popup-list"};
    EXPECT_EQ(templates, made);
    const std::regex image(R"re(\[IMG=(is\.[a-z0-9]+)#([A-Za-z0-9]+)(?::([A-Za-z0-9]+))?\])re");
    int checked = 0;
    for (const CElement& e : elements) {
        const std::string where = e.tag + " at line " + std::to_string(e.line);
        for (const auto& [name, value] : e.attrs) {
            const bool reference = value.find('{') != std::string::npos;
            if (name == "font-name" || (name == "value" && value.rfind("shared::font.", 0) == 0)) {
                EXPECT_NE(dynamic_cast<CFontObject*>(shared->findObject(CString(value.c_str()))), nullptr)
                    << value << " " << where;
                ++checked;
            }
            for (auto m = std::sregex_iterator(value.begin(), value.end(), image); m != std::sregex_iterator(); ++m) {
                EXPECT_NE(CImageSetObject::findImage(CString((*m)[1].str().c_str()), CString((*m)[2].str().c_str()), false),
                          nullptr)
                    << (*m)[0] << " " << where;
                if ((*m)[3].matched) {
                    EXPECT_NE(palette->findDynamicColor(CString((*m)[3].str().c_str())), nullptr)
                        << (*m)[0] << " " << where;
                }
                ++checked;
            }
            if (name == "image-set-range" && !reference) {
                ASSERT_EQ(e.imageSet.rfind("shared::", 0), 0u) << where;
                EXPECT_NE(CImageSetObject::findImage(CString(e.imageSet.substr(8).c_str()), CString(value.c_str()), false),
                          nullptr)
                    << e.imageSet << "#" << value << " " << where;
                ++checked;
            }
            if ((name == "color" || name == "text-color" || name == "paragraph-hover-color" ||
                 name == "paragraph-select-color") && !reference && e.tag != "core:object") {
                EXPECT_NE(palette->findDynamicColor(CString(absoluteName(value).c_str())), nullptr) << value << " " << where;
                ++checked;
            }
            if (name == "color-slots")
                for (const std::string& c : splitText(value, '|')) {
                    EXPECT_NE(palette->findDynamicColor(CString(absoluteName(c).c_str())), nullptr) << c << " " << where;
                    ++checked;
                }
            const bool templateName = (name.size() > 4 && name.compare(name.size() - 4, 4, "-tag") == 0) ||
                                      (e.tag == "ui:param-data" && e.attrs.count("attr") &&
                                       e.attrs.at("attr") == "popup-tag" && name == "value");
            if (templateName && !reference) {
                EXPECT_TRUE(templates.count(value)) << value << " " << where;
                // Looked up as the windows and controls of the editor look them up.
                EXPECT_TRUE(find("ui.main-window")->hasTemplate(CString(value.c_str()))) << value << " " << where;
                ++checked;
            }
            // Paths into the editor and the instance.
            if (!reference && value.rfind("ui.", 0) == 0 && name != "value" && name != "title") {
                EXPECT_NE(find(value.c_str()), nullptr) << name << "=" << value << " " << where;
                ++checked;
            }
            if (e.tag == "ui:param-bridge" && name == "param") {
                EXPECT_NE(instance->paramCollector->findParam(CString(value.c_str())), nullptr) << value << " " << where;
                ++checked;
            }
            if (name == "param-registry" || name == "base-connector") {
                EXPECT_NE(instance->root->findObject(CString(value.c_str())), nullptr) << value << " " << where;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 400);
}

// The palette's rule for a colour of one gradient step at contrast 0.5 and brightness 0: shade
// 255 is the tone itself (the lightness scale is 1 at index 255, and the conversions to L*a*b*
// and back return the same bytes). On the surface a pixel reads red | green << 8 | blue << 16.
constexpr uint32_t kPanel = 0x3b | 0x45 << 8 | 0x41 << 16;        // "Panel" 3b4541
constexpr uint32_t kTitleFrame = 0x3b | 0x45 << 8 | 0x45 << 16;   // "TitleFrame" 3b4545

TEST_F(UserInterfaceTest, TheMainWindowDrawsItsPanelsInThePaletteColoursAtScalesOneAndTwo)
{
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(openEditor(scale), std::vector<std::string>{});
        // The user turns the global light and the textures off in the settings: the panels are
        // then flat, in their own colour.
        for (const char* name : {"ui-spotlight", "ui-textures"}) {
            CObject* setting = find((std::string("ui.global-data.") + name).c_str());
            ASSERT_NE(setting, nullptr) << name;
            ASSERT_EQ(test::takeErrorMessage(setting->setAttr(CString(name), CString("false"), true)), "");
        }
        CMemorySurface* surface = paintMain();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->getWidth(), int32_t(858 * scale));
        EXPECT_EQ(surface->getHeight(), int32_t(192 * scale));
        // Inside each panel, away from its controls; in the title bar between two buttons.
        const struct {
            int32_t x, y;
            uint32_t rgb;
        } points[] = {
            {10, 160, kPanel}, {540, 100, kPanel}, {698, 150, kPanel}, {848, 160, kPanel}, {700, 14, kTitleFrame},
        };
        for (const auto& p : points)
            EXPECT_EQ(surface->getPixel(int32_t(p.x * scale), int32_t(p.y * scale)), p.rgb)
                << p.x << "," << p.y;
        closeEditor();
    }
}

TEST_F(UserInterfaceTest, TheCompiledDocumentEndsWithItsDocumentNode)
{
    CResourceReader reader;
    ASSERT_EQ(test::takeErrorMessage(reader.open(CString("UserInterface.xml"))), "");
    int32_t size = 0;
    ASSERT_EQ(test::takeErrorMessage(reader.getSizeInt(&size)), "");
    ASSERT_NE(reader.getDataPtr(), nullptr) << "embedded, read in place";
    const CXMLFormat::Check check = CXMLFormat::checkDocument(reader.getDataPtr(), size_t(size));
    EXPECT_TRUE(check.ok()) << CXMLFormat::describe(check.fault) << " at byte " << check.offset;
}

TEST_F(UserInterfaceTest, ADropDownOfTheMainWindowOpensThePopupListTemplateOverItsValues)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* bandwidth = dynamic_cast<CView*>(find("ui.main-window.panel-modes.bandwidth.object0.button"));
    ASSERT_NE(bandwidth, nullptr);
    // The audio side's answers (the bandwidth's state names among them) arrive on the client's
    // timer.
    serveFor(30);
    const int32_t before = platform.getWindowCount();
    test::CRecordingConsole console;
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setText(CString("popup-text-source"),
                   CString("ui.main-window.panel-modes.bandwidth.values"));
    EXPECT_EQ(test::takeErrorMessage(bandwidth->runEvent(CString("popup-toggle"), &params)), "");
    // The window opener makes the popup on its next turn of the main loop's timers.
    serveUntil([&] { return platform.getWindowCount() != before; });
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;
    EXPECT_EQ(platform.getWindowCount(), before + 1) << "the popup list has a window of its own";
    // One row a state: "Wide;Average;Narrow;Minimal".
    auto* list = dynamic_cast<CView*>(find("ui.main-window.panel-modes.bandwidth.object0.button.popup-1.list"));
    ASSERT_TRUE(list != nullptr && list->area != nullptr);
    EXPECT_GT(list->area->getTotalRect()[3], 4 * 10.0);

    // An opener may give the list an auto-click timeout; its window then ticks its auto-click timer.
    EXPECT_EQ(test::takeErrorMessage(bandwidth->runEvent(CString("popup-toggle"), &params)), "");
    pump();
    ASSERT_EQ(platform.getWindowCount(), before);
    params.setDouble(CString("auto-click-timeout"), 0.1);
    EXPECT_EQ(test::takeErrorMessage(bandwidth->runEvent(CString("popup-toggle"), &params)), "");
    serveUntil([&] { return platform.getWindowCount() != before; });
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;
    ASSERT_EQ(platform.getWindowCount(), before + 1);
    CObject* popup = find("ui.main-window.panel-modes.bandwidth.object0.button.popup-2");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getAttrDouble("auto-click-timeout"), 0.1);
    CObject* renderer = popup->findChild(CString("window-renderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(renderer->findChild(CString("auto-click-timer")), nullptr);
}

TEST_F(UserInterfaceTest, TheVersionHistoryListsTheProjectsOwnVersionsNewestFirst)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    CObject* made = nullptr;
    ASSERT_EQ(test::takeErrorMessage(find("ui")->addChild(made, CString("ui:dynlist-whats-new"), CString("history"), false)),
              "");
    auto* history = dynamic_cast<CDynListWhatsNew*>(made);
    ASSERT_NE(history, nullptr);
    CPtrArray<CString> rows;
    history->getItemTitles(-1, rows);
    ASSERT_GE(rows.getCount(), 2);
    const std::string version = test::utf8(shared->findObject(CString("shared::project"))->getAttrString("app-version"));
    EXPECT_EQ(test::utf8(*rows[0]), "[B]Version " + version + ", 13-dec-2026[/B]") << "the current version first";
    EXPECT_EQ(test::utf8(*rows[1]).rfind("[IMG=is.button#DynListCircle:ListItemMarker] ", 0), 0u);
    EXPECT_EQ(shared->findObject(CString("shared::project"))->getAttrString("app-vendor-url").isEmpty(), true);
}

// The windows the editor opens at run time, each from its template over the main window: made
// without a console line, put on the window system, and closed again.
TEST_F(UserInterfaceTest, TheRunTimeWindowsOpenFromTheirTemplatesAndClose)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.settings"));
    ASSERT_NE(opener, nullptr);
    for (const char* tag : {"ui:win-settings", "ui:win-confirmation", "ui:win-message", "ui:win-error-message",
                            "ui:win-whatsnew", "ui:virtual-keyboard", "ui:virtual-keyboard-digital", "ui:win-preset-manager",
                            "ui:win-color-editor"}) {
        SCOPED_TRACE(tag);
        const int32_t before = platform.getWindowCount();
        test::CRecordingConsole console;
        CAttrMap params = windowParams(tag);
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
        for (const std::string& line : console.lines())
            EXPECT_TRUE(isTimingLine(line)) << line;
        EXPECT_EQ(platform.getWindowCount(), before + 1);
        // A second toggle closes it.
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
        EXPECT_EQ(platform.getWindowCount(), before);
    }
}

// Any view may report an error in its own window: every view of the main window and of each
// run-time window names the error window's template. The text views read a missing attribute as
// false, 0 or empty, so the document gives each of them the editor's defaults; captions keep a gap
// of 2 at the right.
TEST_F(UserInterfaceTest, EveryViewNamesTheErrorWindowTemplateAndTextViewsAndCaptionsCarryTheirDefaults)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.settings"));
    ASSERT_NE(opener, nullptr);
    std::set<std::string> missing;
    const auto check = [&] {
        size_t views = 0;
        walk(editor, [&](CObject* o) {
            if (dynamic_cast<CView*>(o) == nullptr)
                return;
            ++views;
            const std::string full = test::utf8(o->getFullName());
            if (test::utf8(o->getAttrString("win-error-message-tag")) != "ui:win-error-message")
                missing.insert(full);
            if (dynamic_cast<CCaption*>(o) != nullptr && o->getAttrDouble("right-side-gap") != 2.0)
                missing.insert(full + " right-side-gap");
            if (dynamic_cast<CTextView*>(o) == nullptr)
                return;
            for (const char* name : {"paragraph-spacing", "text-alignment-v", "text-color", "text-color1", "text-color2",
                                     "disabled-paragraph-opacity", "dynamic-list-parent-id",
                                     "paragraph-click-edit-delay", "interval-timer-tag", "paragraph-index",
                                     "selected-paragraph"})
                if (o->attrs.find(name) == nullptr)
                    missing.insert(full + " " + name);
            // Only the colour editor's hexadecimal field is typed into; the others edit in a box.
            if (o->getAttrBool("is-read-only") == full.ends_with(".color-picker.group-tone.hex"))
                missing.insert(full + " is-read-only");
        });
        return views;
    };
    const size_t mainViews = check();
    // One window at a time: a second toggle of the opener closes its window.
    for (const char* tag : {"ui:win-settings", "ui:win-confirmation", "ui:win-message", "ui:win-error-message",
                            "ui:win-whatsnew", "ui:virtual-keyboard", "ui:virtual-keyboard-digital",
                            "ui:win-preset-manager", "ui:win-color-editor"}) {
        SCOPED_TRACE(tag);
        CAttrMap params;
        params.setText(CString("popup-tag"), CString(tag));
        params.setText(CString("owner-window"), CString("ui.main-window"));
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
        EXPECT_GT(check(), mainViews);
        EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
    }
    EXPECT_GT(mainViews, size_t(100));
    EXPECT_EQ(missing, std::set<std::string>{});
}

// The readouts and drop-downs show the instance's defaults as its converters write them, once the
// audio side's answers have arrived: every control is bound to the parameter it names. A readout
// adds the unit its converter names (the amounts in %, the times in ms, the levels in dB; the band
// count's converter names none), as a host shows the parameter.
TEST_F(UserInterfaceTest, TheControlsShowTheInstancesDefaults)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    serveFor(30);
    const std::pair<const char*, const char*> shown[] = {
        {"panel-knobs.fx-lo.readout", "50.0 %"},      {"panel-knobs.fx-hi.readout", "50.0 %"},
        {"panel-knobs.snap-time.readout", "40.0 ms"}, {"panel-knobs.body-time.readout", "80.0 ms"},
        {"panel-knobs.band-count.readout", "10"},     {"panel-knobs.trim.readout", "0.0 dB"},
        {"panel-knobs.out-gain.readout", "0.0 dB"},      {"panel-modes.mode.object0.button", "M1"},
        {"panel-modes.oversampling.object0.button", "1X"}, {"panel-modes.bandwidth.object0.button", "Wide"},
        {"panel-meters.group.object0.button", "1"},
    };
    for (const auto& [path, title] : shown) {
        CObject* view = find((std::string("ui.main-window.") + path).c_str());
        ASSERT_NE(view, nullptr) << path;
        EXPECT_EQ(test::utf8(view->getAttrString("title")), title) << path;
    }
}

// The settings window's selectors are built from their templates and show the stored settings:
// 40 frames a second, offline oversampling level 1 (the buttons store their index - 1: 4X),
// minimum phase.
TEST_F(UserInterfaceTest, TheSettingsWindowsSelectorsShowTheStoredSettings)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    CView* opener = openSettingsWindow();
    ASSERT_NE(opener, nullptr);
    CObject* window = nullptr;
    for (CObject* child : opener->children)
        if (child->findObject(CString(".row-fps")) != nullptr)
            window = child;
    ASSERT_NE(window, nullptr);
    const struct {
        const char* selector;
        int32_t buttons;
        int32_t active;
    } cases[] = {
        {".row-fps.selector-fps", 6, 2},
        {".row-oversampling.selector-oversampling", 4, 2},
        {".row-phase.selector-shared-attr", 2, 0},
    };
    for (const auto& c : cases) {
        CObject* selector = window->findObject(CString(c.selector));
        ASSERT_NE(selector, nullptr) << c.selector;
        for (int32_t i = 0; i < c.buttons; ++i) {
            CObject* button = selector->findObject(CString((".button" + std::to_string(i)).c_str()));
            ASSERT_NE(button, nullptr) << c.selector << " " << i;
            EXPECT_EQ(button->getAttrBool("is-active"), i == c.active) << c.selector << " " << i;
        }
        EXPECT_EQ(selector->findObject(CString((".button" + std::to_string(c.buttons)).c_str())), nullptr);
    }
}

// Every window draws only with colours, colour slots and image ranges that exist: a colour name is
// the view's base colour followed by the reference unless the reference starts with "/", so a
// name that resolves in the palette alone can still miss when a view inherits a base colour.
TEST_F(UserInterfaceTest, EveryWindowPaintsWithColoursSlotsAndRangesThatExist)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.settings"));
    ASSERT_NE(opener, nullptr);
    auto paintLast = [&] {
        test::CFakeWindow* fake = platform.last();
        ASSERT_NE(fake, nullptr);
        CWindowEvent paint("paint");
        paint.setNumber("x", 0);
        paint.setNumber("y", 0);
        paint.setNumber("width", fake->getFrame().width);
        paint.setNumber("height", fake->getFrame().height);
        fake->send(paint);
    };
    auto expectClean = [](const test::CRecordingConsole& console) {
        for (const std::string& line : console.lines())
            for (const char* fault : {"Color not found", "WRONG SLOT INDEX", "WRONG COLOR INDEX", "Range not found"})
                EXPECT_EQ(line.find(fault), std::string::npos) << line;
    };
    {
        SCOPED_TRACE("main window");
        test::CRecordingConsole console;
        ASSERT_NE(paintMain(), nullptr);
        expectClean(console);
    }
    for (const char* tag : {"ui:win-settings", "ui:win-preset-manager", "ui:win-whatsnew", "ui:win-color-editor",
                            "ui:win-confirmation", "ui:win-message", "ui:win-error-message"}) {
        SCOPED_TRACE(tag);
        test::CRecordingConsole console;
        CAttrMap params = windowParams(tag);
        ASSERT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
        paintLast();
        expectClean(console);
        ASSERT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        pump();
    }
}

// The value ring a knob shows while the pointer is over its readout: one label a step of the
// knob's range, from the template's scale list over the knob's own parameter.
TEST_F(UserInterfaceTest, AKnobsValueRingLabelsItsRangeFromTheKnobLabelsTemplate)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    serveFor(30);
    CObject* knob = find("ui.main-window.panel-knobs.fx-lo.knob");
    ASSERT_NE(knob, nullptr);
    test::CRecordingConsole console;
    ASSERT_EQ(test::takeErrorMessage(knob->runEvent(CString("readout-enter"))), "");
    serveFor(10);
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;
    CObject* labels = knob->findObject(CString(".knob-labels"));
    ASSERT_NE(labels, nullptr);
    std::vector<std::string> titles;
    for (CObject* child : labels->children)
        if (dynamic_cast<CView*>(child) != nullptr)
            titles.push_back(test::utf8(child->getAttrString("title")));
    // FX Lo runs from 0 to 100 %: seven steps of 100/6.
    ASSERT_EQ(titles.size(), 7u);
    EXPECT_EQ(titles.front().rfind("0", 0), 0u) << titles.front();
    EXPECT_EQ(titles.back().rfind("100", 0), 0u) << titles.back();
    EXPECT_EQ(titles[3].rfind("50", 0), 0u) << titles[3];

    // The settings window's meter-time knobs have the small ring: a label on every third step.
    CView* opener = openSettingsWindow();
    ASSERT_NE(opener, nullptr);
    CObject* small = nullptr;
    for (CObject* child : opener->children)
        if (CObject* found = child->findObject(CString(".meter-times.rms-time.knob")))
            small = found;
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(test::takeErrorMessage(small->runEvent(CString("readout-enter"))), "");
    pump();
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;
    CObject* ring = small->findObject(CString(".knob-labels"));
    ASSERT_NE(ring, nullptr);
    int captions = 0;
    for (CObject* child : ring->children)
        if (dynamic_cast<CView*>(child) != nullptr)
            ++captions;
    EXPECT_EQ(captions, 3);
}

// Texts and settings the editor shows as the product gives them, in the main window and in the
// windows it opens from its templates ("" for the main window; paths relative to the window's root).
TEST_F(UserInterfaceTest, TheEditorsTextsAndSettingsAreTheProducts)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    const struct {
        const char* window;
        const char* path;
        const char* attr;
        const char* value;
    } values[] = {
        {"", "ui.main-window.window-title.presets", "title", "Presets"},
        {"", "ui.main-window.window-title.presets", "hint", "Open [B]Preset Manager[/B] window."},
        {"", "ui.main-window.window-title.instance-preset-selector", "hint", "This plug-in instance's preset selector."},
        {"", "ui.main-window.window-title.instance-preset-selector.prev", "hint", "Previous preset."},
        {"", "ui.main-window.window-title.instance-preset-selector.next", "hint", "Next preset."},
        {"", "ui.main-window.window-title.instance-preset-selector.preset-name.readout", "hint", "Current preset name."},
        {"", "ui.main-window.window-title.instance-preset-selector.preset-name.readout", "max-paragraph-length", "18"},
        // Wide enough for the eighteen characters the name may have.
        {"", "ui.main-window.window-title.instance-preset-selector.preset-name", "width", "150"},
        {"", "ui.main-window.window-title.history.button-undo", "title", "[IMG=is.button#GlyphUndo]"},
        {"", "ui.main-window.window-title.history.button-undo", "hint", "Undo change."},
        {"", "ui.main-window.window-title.history.button-redo", "title", "[IMG=is.button#GlyphRedo]"},
        {"", "ui.main-window.window-title.history.button-redo", "hint", "Redo change."},
        {"", "ui.main-window.window-title.ab", "copy-button-path", "^ab-copy"},
        {"", "ui.main-window.window-title.ab.labels.a", "title", "A"},
        {"", "ui.main-window.window-title.ab.labels.b", "title", "B"},
        {"", "ui.main-window.window-status.status-line", "z-index", "topmost 45"},
        {"", "ui.main-window.window-status.status-line", "color", "HintPanel"},
        {"", "ui.main-window.global-light", "radius", "320"},
        {"", "ui.main-window.global-light", "center-x", "30%"},
        {"", "ui.main-window.global-light", "center-y", "20%"},
        {"", "ui.main-window.global-light", "color", "SpotlightColor"},
        {"", "ui.interface-client", "group-names-param", "plugin.modMain.io-params.group-names"},
        {"", "ui.interface-client-connector", "base-connector", "plugin.interface-base-connector"},
        {"", "ui.viz-exchange", "inactive-timeout", "1.0"},
        {"", "ui.plugin-control", "param-registry", "plugin.param-registry"},
        {"", "ui.window-shared-data.window-opener", "wait-timeout", "5"},
        {"", "ui.window-shared-data.window-opener", "interval-timer-tag", "ui:interval-timer"},
        {"ui:win-preset-manager", "", "title", "Preset Manager"},
        {"ui:win-preset-manager", "", "window-position-id", "preset-manager"},
        {"ui:win-preset-manager", "", "defpresetname", "Preset"},
        {"ui:win-preset-manager", "", "filename-prefix", "Dravenholt_"},
        {"ui:win-preset-manager", ".c.banks.frame.list", "no-items-title", "<no items>"},
        {"ui:win-preset-manager", ".c.banks.frame.list", "interval-timer-tag", "ui:interval-timer"},
        {"ui:win-preset-manager", ".c.presets.frame.list", "editbox-popup-tag", "ui:editbox-popup"},
        {"ui:win-preset-manager", ".c.presets.buttons.replace", "title", "Update"},
        {"ui:win-preset-manager", ".c.presets.buttons.set-default", "title", "Set as Default"},
        {"ui:win-preset-manager", ".window-title.show-hints-switch", "hint", "Context hints enable switch."},
        {"ui:win-settings", ".row-colors.label", "title", "UI colors:"},
        {"ui:win-settings", ".row-colors.selector", "forced-title-filter", "Off*"},
        {"ui:win-settings", ".row-colors.selector", "param-registry", "plugin.param-registry-uicolor"},
        {"ui:win-settings", ".row-colors.selector", "preset-file-ext", "ccf"},
        {"ui:win-settings", ".row-colors.selector", "preset-file-descr", "Kelvorn compressed color file"},
        {"ui:win-settings", ".row-colors.selector", "preset-file-defpath", "/defpath-colors"},
        {"ui:win-settings", ".row-colors.load", "title", "Load"},
        {"ui:win-settings", ".row-colors.save", "title", "Save"},
        {"ui:win-settings", ".row-scale.ui-scale-selector2", "shared-attribute", "ui.local-data.ui-scale"},
        {"ui:win-settings", ".precisions.drag-precision.ui-param", "simple-min-value", "0.4"},
        {"ui:win-settings", ".precisions.drag-precision.ui-param", "shared-attribute-value", "0.8"},
        {"ui:win-settings", ".precisions.mouse-wheel-precision.ui-param", "shared-attribute-value", "0.5"},
        {"ui:win-settings", ".row-version.check-update", "title", "Check for Dravenholt update"},
        {"ui:win-settings", ".row-version.last-check-date.url-opener", "url",
         "productversioncheck/dravenholt/?version=1.0.0&eref=Dravenholt"},
        {"ui:win-error-message", "", "title", "Error occurred"},
        {"ui:win-error-message", ".buttons.close", "title", "Close"},
    };
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.settings"));
    ASSERT_NE(opener, nullptr);
    std::map<std::string, CObject*> windows;
    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.window) + " " + v.path + " " + v.attr);
        CObject* object = nullptr;
        if (*v.window == 0) {
            object = find(v.path);
        } else {
            if (!windows.count(v.window)) {
                CAttrMap params;
                params.setText(CString("popup-tag"), CString(v.window));
                params.setText(CString("is-popup-toggle-always-create"), CString("1"));
                params.setText(CString("owner-window"), CString("ui.main-window"));
                // By name: a new window may take the place in memory of the one it replaces.
                std::set<std::string> before;
                for (CObject* child : opener->children)
                    before.insert(test::utf8(child->getFullName()));
                EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
                // The window before it closes first; the opener makes the new one on a later turn.
                windows[v.window] = nullptr;
                for (int i = 0; i < 100 && windows[v.window] == nullptr; ++i) {
                    pump();
                    for (CObject* child : opener->children)
                        if (!before.count(test::utf8(child->getFullName())) && child->findObject(CString(".window-renderer")) != nullptr)
                            windows[v.window] = child;
                    if (windows[v.window] == nullptr)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            CObject* root = windows[v.window];
            ASSERT_NE(root, nullptr) << "the window opens";
            object = *v.path == 0 ? root : root->findObject(CString(v.path));
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(test::utf8(object->getAttrString(CString(v.attr))), v.value);
    }
}

// The instance's preset name is edited in place on a single click, in the edit box made from its
// template over the name.
TEST_F(UserInterfaceTest, TheInstancesPresetNameIsEditedInPlaceOnASingleClick)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* readout = dynamic_cast<CView*>(find("ui.main-window.window-title.instance-preset-selector.preset-name.readout"));
    ASSERT_TRUE(readout != nullptr && readout->area != nullptr);
    // The name arrives with the audio side's answers.
    serveFor(30);
    paintMain();
    ASSERT_FALSE(readout->getAttrString("title").isEmpty());
    const double* r = readout->area->getTotalRect();
    CAttrMap press;
    press.setDouble(CString("x"), r[2] / 2);
    press.setDouble(CString("y"), r[3] / 2);
    test::CRecordingConsole console;
    EXPECT_EQ(test::takeErrorMessage(readout->runEvent(CString("mouse-press"), &press)), "");
    // The box is made by the next layout pass, on the window's render timer.
    EXPECT_NE(waitForEditBox(readout, 100, console), nullptr) << "the edit box is open over the name";
}

// In the preset manager a click on the selected preset and a wait open the edit box on its name,
// after the window has allowed the rename.
TEST_F(UserInterfaceTest, APresetOfTheSessionBankIsRenamedInPlaceInThePresetManager)
{
    ASSERT_EQ(openEditor(1.0), std::vector<std::string>{});
    auto* opener = dynamic_cast<CView*>(find("ui.main-window.window-title.presets"));
    ASSERT_NE(opener, nullptr);
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:win-preset-manager"));
    ASSERT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
    CTextView* list = nullptr;
    for (int i = 0; i < 100 && (list == nullptr || list->getAttrString("title").isEmpty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pump();
        for (CObject* child : opener->children)
            if (auto* found = dynamic_cast<CTextView*>(child->findObject(CString(".c.presets.frame.list"))))
                list = found;
    }
    ASSERT_NE(list, nullptr);
    // Its timers run from its first paint on.
    CObject* window = list->rootCView != nullptr ? list->rootCView->findObject(CString(".window-renderer")) : nullptr;
    ASSERT_NE(window, nullptr);
    CAttrMap paint;
    ASSERT_EQ(test::takeErrorMessage(window->runEvent(CString("paint"), &paint)), "");
    test::CRecordingConsole console;
    CAttrMap click;
    click.setDouble(CString("x"), 20.0);
    click.setDouble(CString("y"), 6.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(test::takeErrorMessage(list->runEvent(CString("mouse-move"), &click)), "");
        EXPECT_EQ(test::takeErrorMessage(list->runEvent(CString("mouse-press"), &click)), "");
        EXPECT_EQ(test::takeErrorMessage(list->runEvent(CString("mouse-release"), &click)), "");
    }
    // The edit waits "paragraph-click-edit-delay" (0.5 s) for a double click that does not come.
    EXPECT_NE(waitForEditBox(list, 150, console), nullptr) << "the edit box is open over the preset's name";
}
} // namespace
} // namespace zel
