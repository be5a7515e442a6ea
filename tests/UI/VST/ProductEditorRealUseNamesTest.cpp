// Names typed by a user, and the popups around them, under the window manager on the private
// Xvfb through XTest: the edit box over the field it edits, the preset manager's renames, banks
// and their confirmation, and the preset menu's sub-menu.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "UI/CPresetManager.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "support/CScratchFolder.h"

namespace zel::test {

class ProductEditorRealUseNames : public ProductEditorRealUsePresets {
protected:
    // A list's row on the screen, as the server places the list's window.
    CScreenRect rowOnScreen(CWindowRenderer* window, CTextView* list, int32_t index)
    {
        const CTextLine* line = lineOf(list, index);
        if (line == nullptr)
            return CScreenRect{};
        const CScreenRect w = screenRectOf(window);
        const double* clip = list->area->getClipRect();
        return CScreenRect{w.x + clip[0], w.y + clip[1] + list->area->value(CViewArea::InnerBorderTop) + line->y, clip[2],
                           line->height};
    }
    // A view of a window on the screen, as the server places the window.
    CScreenRect viewOnScreen(CWindowRenderer* window, CView* v)
    {
        const CScreenRect w = screenRectOf(window);
        const double* clip = v->area->getClipRect();
        return CScreenRect{w.x + clip[0], w.y + clip[1], clip[2], clip[3]};
    }
    // Whether a box lies centred over a field: its centre within a pixel of the field's.
    static ::testing::AssertionResult centredOver(const CScreenRect& box, const CScreenRect& field)
    {
        const double dx = box.x + box.width / 2 - (field.x + field.width / 2);
        const double dy = box.y + box.height / 2 - (field.y + field.height / 2);
        if (box.width > 0 && std::abs(dx) <= 1.0 && std::abs(dy) <= 1.0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "box " << box.width << "x" << box.height << "+" << box.x << "+" << box.y
                                             << ", field " << field.width << "x" << field.height << "+" << field.x << "+"
                                             << field.y;
    }
    // The name of a program of the host's program list, as the host reads it.
    std::string programName(int32_t index)
    {
        Vst::String128 name{};
        if (w->getProgramName(CAudioWrapperVST3::kProgramListId, index, name) != kResultOk)
            return "<none>";
        std::string text;
        for (const Vst::TChar* c = name; *c != 0; ++c)
            text += char(*c);
        return text;
    }
    // Clicks a row of a list twice, apart by more than the double-click time: the edit box its
    // hint promises opens after the edit delay.
    CWindowRenderer* openRowEditBox(CWindowRenderer* window, CTextView* list, int32_t row)
    {
        serveFor(100);
        if (list->getEditor()->selectedParagraph != row) {
            if (!clickListItem(window, list, row))
                return nullptr;
            serveFor(100);
        }
        if (!clickListItem(window, list, row))
            return nullptr;
        CWindowRenderer* box = nullptr;
        if (!serveUntil([&] { return (box = editBoxOf(list)) != nullptr; })) {
            ADD_FAILURE() << "no edit box opened over row " << row;
            return nullptr;
        }
        serveFor(10);
        return box;
    }
};

// The preset manager renames the preset of the row its edit box was opened on: with the first
// program current (its row marked), the third renamed by typing is renamed for the host, and the
// current one and the title bar keep their names.
TEST_F(ProductEditorRealUseNames, ThePresetManagerRenamesTheRowItsBoxWasOpenedOn)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    if (pm->getBankList()->getEditor()->selectedParagraph != 0) {
        ASSERT_TRUE(clickListItem(window, pm->getBankList(), 0));
    }
    CTextView* presets = pm->getPresetList();
    ASSERT_TRUE(serveUntil([&] { return presets->getEditor()->getParagraphCount() > 2; }));
    const std::string current = programName(0), third = programName(2);
    const std::string title = utf8(titleName()->getAttrString("title"));
    ASSERT_NE(third, "renamed");
    CWindowRenderer* box = openRowEditBox(window, presets, 2);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(centredOver(screenRectOf(box), rowOnScreen(window, presets, 2)));
    ASSERT_TRUE(screenshot(window, "editor-real-names-preset-manager.png"));
    ASSERT_TRUE(screenshot(box, "editor-real-names-preset-box.png"));
    ASSERT_TRUE(typeText("renamed"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    EXPECT_TRUE(serveUntil([&] { return editBoxOf(presets) == nullptr; })) << "the edit box stays open";
    EXPECT_TRUE(serveUntil([&] { return programName(2) == "renamed"; })) << programName(2);
    EXPECT_EQ(programName(0), current);
    serveFor(20);
    EXPECT_EQ(utf8(titleName()->getAttrString("title")), title);
    EXPECT_EQ(utf8(presets->getEditor()->getParagraph(2).text).find("renamed") != std::string::npos, true)
        << utf8(presets->getEditor()->getParagraph(2).text);
}

// Every name box opens over the field it edits, centred on it, at scales 1 and 1.5 and with the
// host's window at two places: the title bar's preset name and a row of the preset manager.
TEST_F(ProductEditorRealUseNames, EveryNameBoxOpensOverTheFieldItEdits)
{
    for (const char* scale : {"1.0", "1.5"}) {
        SCOPED_TRACE(scale);
        if (std::string(scale) != "1.0") {
            reopenAtScale(scale);
            if (HasFatalFailure())
                return;
        }
        const CScreenRect work = workArea();
        for (const int32_t at : {40, 220}) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + at, int32_t(work.y) + at + 30));
            CWindowRenderer* box = openTitleEditBox();
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(centredOver(screenRectOf(box), viewOnScreen(mainWindow(), titleName())));
            if (at == 40) {
                ASSERT_TRUE(screenshot(box, std::string("editor-real-names-title-box-scale") + scale + ".png"));
            }
            ASSERT_TRUE(tapKey(XKB_KEY_Escape));
            ASSERT_TRUE(serveUntil([&] { return editBoxOf(titleName()) == nullptr; }));

            CWindowRenderer* window = openPresetManager();
            ASSERT_NE(window, nullptr);
            CTextView* presets = managerOf(window)->getPresetList();
            box = openRowEditBox(window, presets, 1);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(centredOver(screenRectOf(box), rowOnScreen(window, presets, 1)));
            if (at == 40) {
                ASSERT_TRUE(screenshot(window, std::string("editor-real-names-preset-manager-scale") + scale + ".png"));
            }
            ASSERT_TRUE(tapKey(XKB_KEY_Escape));
            ASSERT_TRUE(serveUntil([&] { return editBoxOf(presets) == nullptr; }));
            ASSERT_EQ(test::takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
            ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        }
    }
}

// In the name box, End then a letter adds the letter at the end, and Tab takes the name as
// Enter does.
TEST_F(ProductEditorRealUseNames, EndThenALetterAppendsAndTabTakesTheName)
{
    const std::string before = utf8(titleName()->getAttrString("title"));
    ASSERT_FALSE(before.empty());
    CWindowRenderer* box = openTitleEditBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(tapKey(XKB_KEY_End));
    ASSERT_TRUE(typeText("x"));
    ASSERT_TRUE(tapKey(XKB_KEY_Tab));
    EXPECT_TRUE(serveUntil([&] { return editBoxOf(titleName()) == nullptr; })) << "Tab left the box open";
    EXPECT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == before + "x"; }))
        << utf8(titleName()->getAttrString("title"));
}

// The preset menu's sub-menu opens beside its item at every opening, and the menu closes on
// Escape (with its sub-menu), on a click into the host's own window, and on a click into the
// editor outside it.
TEST_F(ProductEditorRealUseNames, ThePresetMenusSubMenuOpensBesideItsItemAndClosesWhenLeft)
{
    const std::string opener = "window-title.button-popup-presets-quick";
    CScreenRect first;
    for (const char* leave : {"Escape", "host window", "editor"}) {
        SCOPED_TRACE(leave);
        CWindowRenderer* menu = openPopup(opener);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(clickItem(menu, 0));
        CWindowRenderer* sub = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (sub = subListOf(menu)) != nullptr && listOf(sub) != nullptr && sub->paintCount > 0; }));
        serveFor(10);
        const CScreenRect m = screenRectOf(menu), s = screenRectOf(sub);
        const CScreenRect row = rowOnScreen(menu, listOf(menu), 0);
        // Beside the menu, level with its item.
        EXPECT_TRUE(s.x >= m.x + m.width - 8 || s.x + s.width <= m.x + 8) << "sub-menu at " << s.x << ", menu " << m.x
                                                                           << "+" << m.width;
        EXPECT_LE(std::abs(s.y - row.y), 12.0) << "sub-menu top " << s.y << ", item " << row.y;
        if (first.width == 0)
            first = s;
        EXPECT_EQ(s.x, first.x);
        EXPECT_EQ(s.y, first.y);
        if (std::string(leave) == "Escape") {
            ASSERT_TRUE(screenshot(sub, "editor-real-names-sub-menu.png"));
            // Escape closes the menu with its sub-menu, as a click away does; the menu is not
            // read again, since closing frees it.
            ASSERT_TRUE(tapKey(XKB_KEY_Escape));
        } else if (std::string(leave) == "host window") {
            // The window manager's title bar of the host's window.
            const CScreenRect frame = serverRect(hostFrame());
            const CScreenRect client = serverRect(shown.getWindow());
            ASSERT_GT(client.y - frame.y, 6);
            ASSERT_TRUE(clickAt(int16_t(frame.x + frame.width / 2), int16_t(frame.y + (client.y - frame.y) / 2)));
        } else {
            // The panel right of the knobs, where no control lies.
            CView* panel = view("panel-meters");
            ASSERT_NE(panel, nullptr);
            const CScreenRect p = viewOnScreen(mainWindow(), panel);
            ASSERT_TRUE(clickAt(int16_t(p.x + 3), int16_t(p.y + p.height - 4)));
        }
        EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "the menu stays open";
        serveFor(10);
    }
}

// "+" under Banks adds a bank and opens its name box: the typed name is kept. "−" asks in a
// window over the preset manager that takes the keys: Escape keeps the bank, Enter deletes it.
TEST_F(ProductEditorRealUseNames, ABankIsNamedAndDeletedThroughItsQuestion)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    CTextView* banks = pm->getBankList();
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    CWindowRenderer* box = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (box = editBoxOf(banks)) != nullptr; })) << "no name box for the new bank";
    serveFor(10);
    EXPECT_TRUE(centredOver(screenRectOf(box), rowOnScreen(window, banks, 2)));
    ASSERT_TRUE(typeText("live"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[live]"}; }))
        << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(utf8(banks->getEditor()->getParagraph(2).text).find("live") != std::string::npos, true)
        << utf8(banks->getEditor()->getParagraph(2).text);

    const xcb_window_t managerId = xcb_window_t(window->getPlatformWindow()->getNativeId());
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "Enter" : "Escape");
        ASSERT_TRUE(clickIn(window, "c.banks.buttons.delete"));
        CWindowRenderer* question = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (question = windowTitled("Delete bank?")) != nullptr; }))
            << "no question opened";
        serveFor(10);
        const xcb_window_t questionId = xcb_window_t(question->getPlatformWindow()->getNativeId());
        // Over the preset manager, on the screen and in the stacking order.
        EXPECT_TRUE(inside(screenRectOf(question), screenRectOf(window)));
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(user, xcb_query_tree(user, rootWindow()), nullptr);
        ASSERT_NE(tree, nullptr);
        const xcb_window_t* children = xcb_query_tree_children(tree);
        int32_t managerAt = -1, questionAt = -1;
        for (int32_t i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            managerAt = children[i] == managerId ? i : managerAt;
            questionAt = children[i] == questionId ? i : questionAt;
        }
        std::free(tree);
        EXPECT_GT(questionAt, managerAt) << "the question lies under the preset manager";
        EXPECT_TRUE(serveUntil([&] { return focusIsIn(questionId); })) << "the question has no input focus";
        if (!confirm) {
            ASSERT_TRUE(screenshot(question, "editor-real-names-bank-question.png"));
        }
        ASSERT_TRUE(tapKey(confirm ? XKB_KEY_Return : XKB_KEY_Escape));
        EXPECT_TRUE(serveUntil([&] { return windowTitled("Delete bank?") == nullptr; })) << "the question stays";
        const std::vector<std::string> expected = confirm ? std::vector<std::string>{} : std::vector<std::string>{"[live]"};
        EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
        EXPECT_NE(popupWindow(), nullptr) << "the preset manager closed";
    }
}

// A bank made while the settings folder cannot be made (a file stands where it was) keeps the
// name the user types: the name box opens over the new row and takes the keys, the error window
// comes once the name is given, and the bank goes under that name with the next save that
// succeeds, once the folder can be made again.
TEST_F(ProductEditorRealUseNames, ABankNamedWhileTheFolderCannotBeMadeKeepsItsName)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    CTextView* banks = pm->getBankList();
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    const std::string folderPath = folder.substr(0, folder.size() - 1);
    const bool existed = std::rename(folderPath.c_str(), (folderPath + ".moved").c_str()) == 0;
    std::filesystem::create_directories(std::filesystem::path(folderPath).parent_path());
    writeFileBytes(folderPath, "not a folder");
    ASSERT_TRUE(std::filesystem::is_regular_file(folderPath));

    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    CWindowRenderer* box = nullptr;
    EXPECT_TRUE(serveUntil([&] { return (box = editBoxOf(banks)) != nullptr || popupOf(pm) != nullptr; }));
    ASSERT_NE(box, nullptr) << "no name box for the new bank; the error window opened at once: " << messageOf(popupOf(pm));
    serveFor(10);
    EXPECT_EQ(popupOf(pm), nullptr) << "the error window opened over the name box";
    EXPECT_TRUE(centredOver(screenRectOf(box), rowOnScreen(window, banks, 2)));
    ASSERT_TRUE(typeText("live"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    CWindowRenderer* error = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (error = popupOf(pm)) != nullptr; })) << "the failure was never told";
    // Nothing could be written: the edit stays in the window, which says so.
    EXPECT_EQ(messageOf(error), "Unable to save \"shared-banks\" in the folder '" + folder +
                                    "': Not a directory. They could not be kept either. The edits stay in this window "
                                    "until they can be stored.");
    EXPECT_NE(utf8(banks->getEditor()->getParagraph(2).text).find("live"), std::string::npos)
        << "the list lost the typed name: " << utf8(banks->getEditor()->getParagraph(2).text);

    // The folder can be made again: the next save stores the bank under its name, beside the
    // next one the user makes.
    ASSERT_EQ(std::remove(folderPath.c_str()), 0);
    if (existed) {
        ASSERT_EQ(std::rename((folderPath + ".moved").c_str(), folderPath.c_str()), 0);
    }
    ASSERT_TRUE(clickIn(error, "buttons.close"));
    ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return editBoxOf(banks) != nullptr; })) << "no name box for the second bank";
    serveFor(10);
    ASSERT_TRUE(typeText("more"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[live]", "[more]"}; }))
        << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(popupOf(pm), nullptr);
}

} // namespace zel::test

namespace zel::test {

namespace {

// The columns of a view that hold ink: pixels that differ from the view's commonest colour by
// more than 48 in a channel. first = -1 when none does.
struct InkColumns {
    int32_t first = -1, last = -1;
};

InkColumns inkColumns(const std::vector<uint32_t>& pixels, int32_t width, const CScreenRect& r)
{
    std::map<uint32_t, int32_t> counts;
    for (int32_t y = int32_t(r.y); y < int32_t(r.y + r.height); ++y)
        for (int32_t x = int32_t(r.x); x < int32_t(r.x + r.width); ++x)
            ++counts[pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF];
    uint32_t face = 0;
    int32_t most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            face = colour;
        }
    InkColumns ink;
    for (int32_t x = int32_t(r.x); x < int32_t(r.x + r.width); ++x)
        for (int32_t y = int32_t(r.y); y < int32_t(r.y + r.height); ++y)
            if (!near(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF, face, 48)) {
                if (ink.first < 0)
                    ink.first = x;
                ink.last = x;
                break;
            }
    return ink;
}

} // namespace

// A preset name too long for the title bar is shown from its start, cut at its end with an
// ellipsis inside the field.
TEST_F(ProductEditorRealUseNames, ALongPresetNameIsCutAtItsEndInsideTheField)
{
    const std::string opener = "window-title.button-popup-presets-quick";
    CWindowRenderer* menu = openPopup(opener);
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
    ASSERT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == "De-click Acoustic Guitar"; }))
        << utf8(titleName()->getAttrString("title"));
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(mainWindow(), width, height);
    const double* clip = titleName()->area->getClipRect();
    const CScreenRect field{clip[0], clip[1], clip[2], clip[3]};
    const InkColumns ink = inkColumns(pixels, width, field);
    ASSERT_GE(ink.first, 0) << "no text in the field";
    // Margins on both sides: the text starts inside the field and its ellipsis ends inside it.
    EXPECT_GE(ink.first, int32_t(field.x) + 1);
    EXPECT_LE(ink.last, int32_t(field.x + field.width) - 2);
    ASSERT_TRUE(screenshot(mainWindow(), "editor-real-names-long-name.png"));
}

// A keyboard layout switched while the editor is open gives its characters: with the German
// layout loaded after the editor opened, "ü" and AltGr+E ("€") typed into the preset name reach
// the host whole.
TEST_F(ProductEditorRealUseNames, TheLayoutSwitchedWhileOpenGivesItsCharactersToTheHost)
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
    ASSERT_NE(input->keycodeOf(XKB_KEY_udiaeresis), 0) << "the German layout has no ü";

    CWindowRenderer* box = openTitleEditBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(typeText("t"));
    ASSERT_TRUE(tapKey(XKB_KEY_udiaeresis));
    ASSERT_TRUE(typeText("r 5"));
    input->keyDown(altGr);
    input->tap(XKB_KEY_e);
    input->keyUp(altGr);
    input->sync();
    serveFor(6);
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    const std::string expected = "t\xC3\xBCr 5\xE2\x82\xAC";
    EXPECT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == expected; }))
        << utf8(titleName()->getAttrString("title"));
    // The host reads the current program's name in UTF-16.
    Vst::String128 name{};
    const Vst::ParamValue program = w->getParamNormalized(CAudioWrapperVST3::kProgramListId);
    Vst::ProgramListInfo info{};
    ASSERT_EQ(w->getProgramListInfo(0, info), kResultOk);
    const int32_t index = int32_t(program * (info.programCount - 1) + 0.5);
    ASSERT_EQ(w->getProgramName(CAudioWrapperVST3::kProgramListId, index, name), kResultOk);
    const std::u16string host(reinterpret_cast<const char16_t*>(name));
    EXPECT_EQ(host, u"t\u00FCr 5\u20AC");
}

} // namespace zel::test

namespace zel::test {

namespace {

// A question of the preset manager: the button that asks it, its title and its two answers.
struct Question {
    const char* opener;
    const char* title;
    const char* confirm;
};

// Pixels of a rectangle of a window's pixels that are drawn in the captions' colour, PanelText
// (tone d8ded3): each channel within 40 of it.
int32_t captionInk(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, const double* r)
{
    int32_t count = 0;
    for (auto y = std::max(0, int32_t(r[1])); y < std::min(height, int32_t(r[1] + r[3])); ++y)
        for (auto x = std::max(0, int32_t(r[0])); x < std::min(width, int32_t(r[0] + r[2])); ++x)
            count += near(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF, 0xd8ded3, 40) ? 1 : 0;
    return count;
}

// The stored default preset's bytes; empty while there is none.
std::string defaultPresetBytes()
{
    CByteArray bytes;
    CAppGlobals::getAppDataLocal()->loadData(CString("default-preset"), bytes, CAudioPreset::containerId, true);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
}

} // namespace

// Every question of the preset manager shows its confirm button and Cancel, each whole inside
// the question with its caption drawn, the confirm button left of Cancel; a click on Cancel
// closes the question and changes nothing. A click on Delete deletes the preset, then the bank.
// At scales 1 and 1.5.
TEST_F(ProductEditorRealUseNames, EveryQuestionAnswersAClickOnItsButtons)
{
    const Question questions[] = {
        {"c.banks.buttons.delete", "Delete bank?", "Delete"},
        {"c.presets.buttons.delete", "Delete preset?", "Delete"},
        {"c.presets.buttons.replace", "Update preset?", "Update"},
        {"c.presets.buttons.set-default", "Set as Default?", "Set as Default"},
        {"c.presets.frame.caption.sort-button", "Sort presets?", "Sort Presets"},
    };
    for (const char* scale : {"1.0", "1.5"}) {
        SCOPED_TRACE(scale);
        if (std::string(scale) != "1.0") {
            reopenAtScale(scale);
            if (HasFatalFailure())
                return;
        }
        CWindowRenderer* window = openPresetManager();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        // A bank of two presets, each named by Enter in its name box.
        ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
        ASSERT_TRUE(serveUntil([&] { return editBoxOf(pm->getBankList()) != nullptr; }));
        ASSERT_TRUE(tapKey(XKB_KEY_Return));
        for (int i = 0; i < 2; ++i) {
            serveFor(40);
            ASSERT_TRUE(clickIn(window, "c.presets.buttons.add"));
            ASSERT_TRUE(serveUntil([&] { return editBoxOf(pm->getPresetList()) != nullptr; }));
            ASSERT_TRUE(tapKey(XKB_KEY_Return));
        }
        ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 3; })) << ::testing::PrintToString(storedBanks());
        ASSERT_TRUE(serveUntil([&] { return !viewIn(window, "c.presets.frame.caption.sort-button")->getAttrBool("is-hidden"); }));
        const std::vector<std::string> banks = storedBanks();
        const std::string defaultPreset = defaultPresetBytes();

        for (const Question& q : questions) {
            SCOPED_TRACE(q.title);
            ASSERT_TRUE(clickIn(window, q.opener));
            CWindowRenderer* question = nullptr;
            ASSERT_TRUE(serveUntil([&] { return (question = windowTitled(q.title)) != nullptr; })) << "no question";
            input->moveTo(0, 0);
            input->sync();
            serveFor(20);
            int32_t width = 0, height = 0;
            const std::vector<uint32_t> pixels = serverPixels(question, width, height);
            const double whole[4] = {0.0, 0.0, double(width), double(height)};
            CView* confirm = viewIn(question, "buttons.confirm");
            CView* cancel = viewIn(question, "buttons.close");
            ASSERT_NE(confirm, nullptr);
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(utf8(confirm->getAttrString("title")), q.confirm);
            EXPECT_EQ(utf8(cancel->getAttrString("title")), "Cancel");
            for (CView* button : {confirm, cancel}) {
                const double* r = button->area->getClipRect();
                EXPECT_TRUE(r[2] >= 20.0 && r[3] >= 15.0 && r[0] >= 0.0 && r[1] >= 0.0 && r[0] + r[2] <= width &&
                            r[1] + r[3] <= height)
                    << utf8(button->getShortName()) << " at " << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]
                    << " in " << width << "x" << height;
                EXPECT_GE(captionInk(pixels, width, height, r), 8) << utf8(button->getShortName()) << ": no caption";
            }
            EXPECT_LE(confirm->area->getClipRect()[0] + confirm->area->getClipRect()[2], cancel->area->getClipRect()[0]);
            // The question's text is drawn as well, above the buttons.
            EXPECT_GT(captionInk(pixels, width, height, whole),
                      captionInk(pixels, width, height, confirm->area->getClipRect()) +
                          captionInk(pixels, width, height, cancel->area->getClipRect()));
            if (&q == &questions[0]) {
                ASSERT_TRUE(screenshot(question, std::string("editor-real-question-scale") + scale + ".png"));
            }
            ASSERT_TRUE(clickIn(question, "buttons.close"));
            EXPECT_TRUE(serveUntil([&] { return windowTitled(q.title) == nullptr; })) << "Cancel left it open";
            serveFor(20);
            EXPECT_EQ(storedBanks(), banks);
            EXPECT_EQ(defaultPresetBytes(), defaultPreset);
            EXPECT_NE(popupWindow(), nullptr) << "the preset manager closed";
        }

        // Delete answers the preset's question, then the bank's.
        for (const Question& q : {questions[1], questions[0]}) {
            SCOPED_TRACE(q.title);
            const size_t before = storedBanks().size();
            ASSERT_TRUE(clickIn(window, q.opener));
            CWindowRenderer* question = nullptr;
            ASSERT_TRUE(serveUntil([&] { return (question = windowTitled(q.title)) != nullptr; })) << "no question";
            serveFor(10);
            ASSERT_TRUE(clickIn(question, "buttons.confirm"));
            EXPECT_TRUE(serveUntil([&] { return windowTitled(q.title) == nullptr; })) << "Delete left it open";
            const size_t after = std::string(q.title) == "Delete bank?" ? 0 : before - 1;
            EXPECT_TRUE(serveUntil([&] { return storedBanks().size() == after; })) << ::testing::PrintToString(storedBanks());
        }
        ASSERT_EQ(test::takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

} // namespace zel::test

namespace zel::test {

namespace {

// WCAG contrast of two 0xRRGGBB colours.
double contrast(uint32_t a, uint32_t b)
{
    auto luminance = [](uint32_t rgb) {
        double l = 0.0;
        const double weight[3] = {0.2126, 0.7152, 0.0722};
        for (int c = 0; c < 3; ++c) {
            const double v = channel(rgb, c) / 255.0;
            l += weight[c] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return l;
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Colours of the name box worked out from the palette: its face is Panel (tone 3b4541), its
// characters and caret PanelText (d8ded3, 7.2 : 1 on Panel), its selection EditSelection (2a5590,
// PanelText on it 5.5 : 1).
constexpr uint32_t kPanel = 0x3b4541, kPanelText = 0xd8ded3, kEditSelection = 0x2a5590;

// Pixels of a rectangle near a colour.
int32_t pixelsNear(const std::vector<uint32_t>& pixels, int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   uint32_t colour, int tolerance)
{
    int32_t count = 0;
    for (int32_t y = std::max(0, y0); y < y1; ++y)
        for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x)
            count += near(pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF, colour, tolerance) ? 1 : 0;
    return count;
}

} // namespace

// The title bar's name box is readable and shows what the keys do, at scales 1 and 1.5: its
// characters in PanelText on Panel (4.5 : 1 or better), the whole name selected as it opens
// (EditSelection behind the characters), a caret in PanelText after End that blinks with the
// editor's 0.3 s timer (20 captures 100 ms of the clock apart show it on and off), a Shift
// selection drawn over the characters it takes; the box leaves the "→" button beside it whole.
TEST_F(ProductEditorRealUseNames, TheNameBoxShowsItsCharactersCaretAndSelection)
{
    for (const char* scale : {"1.0", "1.5"}) {
        SCOPED_TRACE(scale);
        const double s = std::string(scale) == "1.0" ? 1.0 : 1.5;
        if (s != 1.0) {
            reopenAtScale(scale);
            if (HasFatalFailure())
                return;
        }
        CWindowRenderer* box = openTitleEditBox();
        ASSERT_NE(box, nullptr);
        auto* field = dynamic_cast<CReadOutAlt*>(viewIn(box, "readout"));
        ASSERT_NE(field, nullptr);
        ASSERT_GE(field->getEditText().length(), 4);
        input->moveTo(0, 0);
        input->sync();
        serveFor(10);

        // Beside the "→" button, not over it.
        const CScreenRect next = viewOnScreen(mainWindow(), view("window-title.instance-preset-selector.next"));
        const CScreenRect boxRect = screenRectOf(box);
        EXPECT_GE(boxRect.x, next.x + next.width) << "the box covers the arrow button's right edge";

        const double* r = field->area->getClipRect();
        const auto x0 = int32_t(r[0]), y0 = int32_t(r[1]), x1 = int32_t(r[0] + r[2]), y1 = int32_t(r[1] + r[3]);
        const double origin = r[0] + field->getTextOrigin() + field->getScrollOffset();
        int32_t width = 0, height = 0;

        // Opened: all selected, the selection behind the characters, which stay readable.
        std::vector<uint32_t> pixels = serverPixels(box, width, height);
        const int32_t textPixels = int32_t(field->getTextWidth()) * int32_t(8 * s);
        EXPECT_GE(pixelsNear(pixels, width, x0, y0, x1, y1, kEditSelection, 6), textPixels / 2) << "no selection drawn";
        EXPECT_GE(pixelsNear(pixels, width, x0, y0, x1, y1, kPanelText, 24), 8) << "no characters over the selection";

        // End: no selection; the characters in PanelText on Panel.
        ASSERT_TRUE(tapKey(XKB_KEY_End));
        serveFor(10);
        pixels = serverPixels(box, width, height);
        EXPECT_EQ(pixelsNear(pixels, width, x0, y0, x1, y1, kEditSelection, 6), 0);
        EXPECT_GE(pixelsNear(pixels, width, x0, y0, x1, y1, kPanel, 3), int32_t(r[2] * r[3] / 2)) << "the face is no Panel";
        EXPECT_GE(pixelsNear(pixels, width, x0, y0, x1, y1, kPanelText, 24), 8) << "no characters in PanelText";
        EXPECT_GE(contrast(kPanelText, kPanel), 4.5);
        ASSERT_TRUE(screenshot(box, std::string("editor-real-name-box-caret-scale") + scale + ".png"));

        // The caret after the last character, 2 pixels a scale wide: on and off as the clock runs.
        const int32_t caretX = int32_t(origin + field->getCharPosition(field->getEditText().length()));
        const int32_t caretY = y0 + int32_t(5 * s);
        int32_t on = 0, off = 0;
        for (int frame = 0; frame < 20; ++frame) {
            serveFor(20);
            pixels = serverPixels(box, width, height);
            const uint32_t at = pixels[size_t(caretY) * size_t(width) + size_t(caretX)] & 0xFFFFFF;
            if (near(at, kPanelText, 12))
                ++on;
            else if (near(at, kPanel, 3))
                ++off;
            else
                ADD_FAILURE() << "the caret's place shows " << hex(at);
            // Nothing of the caret left or right of its two pixels a scale.
            EXPECT_FALSE(near(pixels[size_t(caretY) * size_t(width) + size_t(caretX + int32_t(2 * s) + 1)] & 0xFFFFFF,
                              kPanelText, 40));
        }
        EXPECT_GE(on, 4) << "the caret is hardly shown";
        EXPECT_GE(off, 4) << "the caret does not blink";

        // Shift+Left three times selects the last three characters, drawn behind them.
        for (int i = 0; i < 3; ++i) {
            input->keyDown(input->keycodeOf(XKB_KEY_Shift_L));
            input->sync();
            input->tap(XKB_KEY_Left);
            input->keyUp(input->keycodeOf(XKB_KEY_Shift_L));
            input->sync();
            serveFor(6);
        }
        ASSERT_EQ(field->getSelectionStart(), field->getEditText().length());
        ASSERT_EQ(field->getSelectionEnd(), field->getEditText().length() - 3);
        serveFor(10);
        pixels = serverPixels(box, width, height);
        const auto from = int32_t(origin + field->getCharPosition(field->getEditText().length() - 3));
        EXPECT_GE(pixelsNear(pixels, width, from, y0, caretX + 1, y1, kEditSelection, 6), (caretX - from) * int32_t(6 * s) / 2)
            << "the Shift selection is not drawn";
        EXPECT_EQ(pixelsNear(pixels, width, x0, y0, from - 1, y1, kEditSelection, 6), 0) << "more than three selected";
        ASSERT_TRUE(screenshot(box, std::string("editor-real-name-box-selection-scale") + scale + ".png"));
        ASSERT_TRUE(tapKey(XKB_KEY_Escape));
        ASSERT_TRUE(serveUntil([&] { return editBoxOf(titleName()) == nullptr; }));
    }
}

} // namespace zel::test

namespace zel::test {

// A name of the most characters the title bar's field takes (18) is shown whole there, without
// an ellipsis, inside the field.
TEST_F(ProductEditorRealUseNames, ANameOfEighteenCharactersIsShownWholeInTheTitleBar)
{
    const std::string name = "snare room mic two";
    ASSERT_EQ(name.size(), 18u);
    CWindowRenderer* box = openTitleEditBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(typeText(name.c_str()));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    ASSERT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == name; }))
        << utf8(titleName()->getAttrString("title"));
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    auto* field = dynamic_cast<CTextView*>(titleName());
    ASSERT_NE(field, nullptr);
    field->getEditor()->updateLayout();
    ASSERT_EQ(field->getEditor()->getLines().getCount(), 1);
    EXPECT_EQ(field->getEditor()->getLines()[0]->characters.getCount(), int32_t(name.size())) << "the name is cut";
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(mainWindow(), width, height);
    const double* clip = titleName()->area->getClipRect();
    const InkColumns ink = inkColumns(pixels, width, CScreenRect{clip[0], clip[1], clip[2], clip[3]});
    ASSERT_GE(ink.first, 0) << "no text in the field";
    EXPECT_LE(ink.last, int32_t(clip[0] + clip[2]) - 2);
    ASSERT_TRUE(screenshot(mainWindow(), "editor-real-names-eighteen.png"));
}

} // namespace zel::test

namespace zel::test {

// The preset menu opens a bank's presets when the pointer rests on the bank: the pointer there
// comes in a few moves and stays, no button pressed. (The rest is timed by the editor's own
// clock, which these tests do not drive: how long is too short is left to the tests of input
// routing on the fake window system.)
class ProductEditorRealUsePresetMenu : public ProductEditorRealUseNames {
protected:
    // Brings the pointer onto a list's item as a hand does and leaves it there for that many
    // turns of the host's loop.
    bool restOn(CWindowRenderer* window, CTextView* list, int32_t index, int turns)
    {
        const CTextLine* line = window != nullptr && list != nullptr ? lineOf(list, index) : nullptr;
        if (line == nullptr)
            return false;
        const double* clip = list->area->getClipRect();
        const CScreenRect w = screenRectOf(window);
        const auto x = int16_t(w.x + clip[0] + clip[2] / 2), y = int16_t(w.y + clip[1] + line->y + line->height / 2);
        for (const int16_t d : {int16_t(6), int16_t(3), int16_t(0)}) {
            input->moveTo(int16_t(x - d), y);
            input->sync();
            serveFor(2);
        }
        if (!serveUntil([&] { return list->getEditor()->hoveredParagraph == index; })) {
            ADD_FAILURE() << "the pointer hovers item " << list->getEditor()->hoveredParagraph << ", not " << index;
            return false;
        }
        serveFor(turns);
        return true;
    }
    // The sub-menu's X window and the list it shows, once it has painted; 0 while none is open.
    uintptr_t subMenuOf(CWindowRenderer* menu, int32_t& listId)
    {
        CWindowRenderer* sub = subListOf(menu);
        CTextView* list = listOf(sub);
        if (sub == nullptr || list == nullptr || sub->paintCount == 0 || sub->isClosing)
            return 0;
        listId = list->getListId();
        return sub->getPlatformWindow()->getNativeId();
    }
    CWindowRenderer* openMenu()
    {
        CWindowRenderer* menu = openPopup("window-title.button-popup-presets-quick");
        if (menu == nullptr || !serveUntil([&] {
                return menu->paintCount > 0 && listOf(menu) != nullptr && listOf(menu)->getEditor()->getParagraphCount() > 1;
            }))
            return nullptr;
        serveFor(10);
        return menu;
    }
};

// Resting on a bank opens its presets beside the menu, the bank's "›" left in sight, at scales 1
// and 1.75; a click on that bank keeps the same sub-menu, and resting on another bank opens
// that bank's instead. The pointer moving on within one bank opens nothing again.
TEST_F(ProductEditorRealUsePresetMenu, ABanksSubMenuOpensWhenThePointerRestsOnItAndAClickKeepsIt)
{
    for (const char* scale : {"1.0", "1.75"}) {
        SCOPED_TRACE(scale);
        if (std::string(scale) != "1.0") {
            reopenAtScale(scale);
            if (HasFatalFailure())
                return;
        }
        CWindowRenderer* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        CTextView* list = listOf(menu);
        // The ink of the first item's row, "›" at its right end, before anything covers it.
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(menu, width, height);
        const CTextLine* line = lineOf(list, 0);
        ASSERT_NE(line, nullptr);
        const double* clip = list->area->getClipRect();
        const InkColumns ink =
            inkColumns(pixels, width, CScreenRect{clip[0], clip[1] + line->y, clip[2], line->height});
        ASSERT_GE(ink.last, 0);
        const CScreenRect m = screenRectOf(menu);

        ASSERT_TRUE(restOn(menu, list, 0, 0));
        int32_t shown = -1;
        uintptr_t sub = 0;
        ASSERT_TRUE(serveUntil([&] { return (sub = subMenuOf(menu, shown)) != 0; })) << "resting on the bank opened nothing";
        EXPECT_EQ(shown, 1);
        serveFor(10);
        EXPECT_GT(screenRectOf(subListOf(menu)).x, m.x + ink.last) << "the sub-menu covers the item's end";
        if (std::string(scale) != "1.0") {
            ASSERT_TRUE(screenshot(subListOf(menu), "editor-real-names-sub-menu-scale1.75.png"));
            ASSERT_TRUE(screenshot(menu, "editor-real-names-menu-scale1.75.png"));
        }
        // Small moves inside the item and a click on it: the same sub-menu stays open.
        ASSERT_TRUE(restOn(menu, list, 0, 40));
        pressAndRelease();
        serveFor(40);
        EXPECT_EQ(subMenuOf(menu, shown), sub) << "the click closed or replaced the sub-menu";
        EXPECT_EQ(popupWindow(), menu);

        ASSERT_TRUE(restOn(menu, list, 1, 0));
        uintptr_t next = 0;
        ASSERT_TRUE(serveUntil([&] { return (next = subMenuOf(menu, shown)) != 0 && next != sub; }))
            << "resting on the next bank kept the first one's presets";
        EXPECT_EQ(shown, 2);
        ASSERT_TRUE(tapKey(XKB_KEY_Escape));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

// A preset in a bank's sub-menu is chosen by a click however long the pointer rested on it
// first: the sub-menu does not select what the pointer rests on, which would make the click a
// second one that closes without a choice. Tried after short and long rests, the bank opened by
// resting on it and by a click.
TEST_F(ProductEditorRealUsePresetMenu, APresetRestedOnInTheSubMenuIsChosenByTheClick)
{
    struct Case {
        bool bankByClick;
        int32_t preset;
        int restTurns;
    };
    for (const Case c : {Case{false, 2, 60}, Case{true, 3, 60}, Case{false, 4, 0}, Case{true, 5, 200}}) {
        SCOPED_TRACE(::testing::Message() << (c.bankByClick ? "bank clicked" : "bank rested on") << ", preset "
                                          << c.preset << " rested on for " << c.restTurns * 5 << " ms");
        CWindowRenderer* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        if (c.bankByClick) {
            ASSERT_TRUE(clickItem(menu, 1));
        } else {
            ASSERT_TRUE(restOn(menu, listOf(menu), 1, 0));
        }
        int32_t shown = -1;
        ASSERT_TRUE(serveUntil([&] { return subMenuOf(menu, shown) != 0; }));
        ASSERT_EQ(shown, 2) << "not the factory presets";
        CWindowRenderer* sub = subListOf(menu);
        CTextView* presets = listOf(sub);
        ASSERT_GT(presets->getEditor()->getParagraphCount(), c.preset);
        const std::string name = utf8(presets->getEditor()->getParagraph(c.preset).text);
        ASSERT_NE(utf8(titleName()->getAttrString("title")), name);
        const int32_t selected = presets->getEditor()->selectedParagraph;
        ASSERT_TRUE(restOn(sub, presets, c.preset, c.restTurns));
        EXPECT_EQ(presets->getEditor()->selectedParagraph, selected) << "resting selected the preset";
        pressAndRelease();
        EXPECT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == name; }))
            << "the click chose nothing: the title bar shows " << utf8(titleName()->getAttrString("title"));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "the menu stays open";
        serveFor(10);
    }
}

} // namespace zel::test
