// covers: CPresetManager (the chosen preset), the confirmation window's keys
// The preset manager used as a user uses it while another window changes the same bank: in this
// process (the banks every instance shares, whose store tells the open window at once) and in
// another process (which tells nothing: the open window looks at the file once a second). Driven
// through XTest on the private Xvfb under the window manager.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "UI/CPresetManager.h"
#include "UI/CUserBanks.h"
#include "support/CChildProcess.h"

namespace zel::test {

namespace {

constexpr const char* kOtherEditVariable = "ZEL_REAL_USE_OTHER_EDIT";

// The four bytes every stored preset starts with: a setting no state of the product writes.
const char kStoredEntry[] = "\1\0\0\0";

// Stores bank Alpha with a1, a2 and a3 (display names; the stored names carry the preset id).
void storeAlpha(const CString& presetId)
{
    CUserBanks banks;
    banks.setItem(false, CString("shared-banks"));
    releaseError(banks.load(true));
    while (banks.getCount() > 0)
        banks.deleteBank(CPresetManager::kFirstUserBank);
    CAudioPresetBank* bank = banks.insertBank(0);
    bank->setName(CString("Alpha"));
    for (const char* name : {"a1", "a2", "a3"}) {
        CAudioPreset* preset = bank->addPreset();
        preset->setName(CString::concat(CString::concat(presetId, ":"), name));
        preset->findOrInsertEntry(CString("mix"))->assign(kStoredEntry, 4);
    }
    ASSERT_EQ(banks.save(7), nullptr);
}

// What another window does to bank 0, by display name: "delete NAME" or "rename NAME TO".
void editFirstBank(const std::string& edit, uint64_t sender)
{
    CUserBanks window;
    window.setItem(false, CString("shared-banks"));
    ASSERT_EQ(window.load(true), nullptr);
    const size_t blank = edit.find(' ');
    const std::string verb = edit.substr(0, blank);
    std::string name = edit.substr(blank + 1), to;
    if (verb == "rename") {
        to = name.substr(name.find(' ') + 1);
        name = name.substr(0, name.find(' '));
    }
    CAudioPresetBank* bank = window.getBank(0);
    ASSERT_NE(bank, nullptr);
    CPtrArray<CAudioPreset> kept;
    for (const CAudioPreset* preset : bank->getPresets()) {
        CString id, shown;
        CString::splitAtColon(preset->getName(), id, shown);
        const bool named = utf8(shown) == name;
        if (verb == "delete" && named)
            continue;
        CAudioPreset* copy = kept.addNew();
        copy->setName(named ? CString::concat(CString::concat(id, ":"), to.c_str()) : preset->getName());
        copy->copyEntries(preset->getEntries());
    }
    bank->assign(kept);
    ASSERT_EQ(window.save(sender), nullptr);
}

// The stored preset of bank 0 with that display name; null when none is.
const CAudioPreset* storedPreset(const CUserBanks& banks, const char* name)
{
    const CAudioPresetBank* bank = banks.getBank(0);
    for (int32_t i = 0; bank != nullptr && i < bank->getPresetCount(); ++i) {
        CString id, shown;
        CString::splitAtColon(bank->getPreset(i)->getName(), id, shown);
        if (utf8(shown) == name)
            return bank->getPreset(i);
    }
    return nullptr;
}

// Whether a stored preset still holds only what storeAlpha gave it.
bool keepsStoredSettings(const CAudioPreset* preset)
{
    const CByteArray* mix = preset != nullptr ? preset->findEntry(CString("mix")) : nullptr;
    return mix != nullptr && preset->getEntryCount() == 1 && mix->getSize() == 4 &&
           std::string(reinterpret_cast<const char*>(mix->getData()), 4) == std::string(kStoredEntry, 4);
}

} // namespace

// The other process's part in the tests below; the normal run leaves it out.
TEST(ProductEditorRealUseOtherProcess, DISABLED_EditsTheFirstBank)
{
    const char* edit = std::getenv(kOtherEditVariable);
    if (edit == nullptr)
        return;
    CAppStoresScope stores{CAppStoresScope::Inherited{}};
    editFirstBank(edit, 33);
}

class ProductEditorRealUsePresetChoice : public ProductEditorRealUsePresets {
protected:
    enum class Other { instance, process };

    // The preset manager open on bank Alpha with a2 chosen by clicks.
    CWindowRenderer* openOnA2()
    {
        // Opened on the Session Bank, whatever the last window chose.
        saveAppDataString(CAppGlobals::getAppDataLocal(), CString(CPresetManager::selectionItem), CString("0 0"), 0);
        CWindowRenderer* window = openPresetManager();
        CPresetManager* pm = managerOf(window);
        if (pm == nullptr)
            return nullptr;
        storeAlpha(pm->getPresetId());
        if (!serveUntil([&] { return shownPresets(pm->getBankList()).size() == 3; })) {
            ADD_FAILURE() << "bank Alpha is not shown";
            return nullptr;
        }
        serveFor(20);
        if (!clickListItem(window, pm->getBankList(), 2) ||
            !serveUntil([&] { return shownPresets(pm->getPresetList()) == std::vector<std::string>{"a1", "a2", "a3"}; })) {
            ADD_FAILURE() << "Alpha's presets are not shown";
            return nullptr;
        }
        serveFor(20);
        if (!clickListItem(window, pm->getPresetList(), 1) || !serveUntil([&] { return pm->getSelectedPreset() == 1; })) {
            ADD_FAILURE() << "a2 was not chosen";
            return nullptr;
        }
        serveFor(10);
        return window;
    }
    // The items of a list; the bank list's first two (the Session Bank and the Factory ROM) left out.
    static std::vector<std::string> shownPresets(CTextView* list)
    {
        std::vector<std::string> out;
        if (list->hasNoItems())
            return out;
        list->getEditor()->updateLayout();
        for (int32_t i = 0; i < list->getEditor()->getParagraphCount(); ++i)
            out.push_back(utf8(list->getEditor()->getParagraph(i).text));
        return out;
    }
    // Opens a preset button's question with a click.
    CWindowRenderer* ask(CWindowRenderer* window, const char* button, const char* title)
    {
        if (!clickIn(window, std::string("c.presets.buttons.") + button))
            return nullptr;
        CWindowRenderer* question = nullptr;
        if (!serveUntil([&] { return (question = windowTitled(title)) != nullptr; })) {
            ADD_FAILURE() << "no question " << title;
            return nullptr;
        }
        serveFor(10);
        return question;
    }
    // The other side's edit of bank Alpha.
    void otherEdits(Other other, const std::string& edit)
    {
        if (other == Other::instance) {
            editFirstBank(edit, 77);
            return;
        }
        CChildProcess child("ProductEditorRealUseOtherProcess.DISABLED_EditsTheFirstBank",
                            {std::string(kOtherEditVariable) + "=" + edit});
        ASSERT_EQ(child.wait(), 0);
    }
    // The text of an open message window of the editor that holds the text; empty when none.
    std::string messageHolding(const char* part) const
    {
        CWindowRenderer* main = mainWindow();
        auto* shared = main != nullptr ? dynamic_cast<CWindowSharedData*>(main->findObject(CString("ui.window-shared-data")))
                                       : nullptr;
        if (shared == nullptr)
            return "";
        for (const CString* name : shared->windows) {
            CWindowRenderer* w = name != nullptr ? shared->findWindow(*name) : nullptr;
            if (w == nullptr || w->rootView == nullptr || w->isClosing || w->getPlatformWindow() == nullptr)
                continue;
            const std::string text = utf8(w->rootView->getAttrString("title-message"));
            if (text.find(part) != std::string::npos)
                return text;
        }
        return "";
    }
};

// Bank Alpha holds a1, a2, a3. The user chooses a2 and opens Delete's (or Update's) question; the
// other side deletes a1; the list shows a2 and a3 with a2 still chosen, the question names a2,
// and the click on its confirm button deletes (or updates) a2: a3 is kept as it was. The other
// side a window of this process, then of another process.
TEST_F(ProductEditorRealUsePresetChoice, TheQuestionsAnswerActsOnThePresetChosenWhenAnotherWindowDeletesOneBeforeIt)
{
    struct Case {
        Other other;
        const char* button;
        const char* title;
    };
    const Case cases[] = {
        {Other::instance, "delete", "Delete preset?"},
        {Other::instance, "replace", "Update preset?"},
        {Other::process, "delete", "Delete preset?"},
        {Other::process, "replace", "Update preset?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.title);
        CWindowRenderer* window = openOnA2();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        CWindowRenderer* question = ask(window, c.button, c.title);
        ASSERT_NE(question, nullptr);
        EXPECT_NE(utf8(question->rootView->getAttrString("title-message")).find("\"a2\" in Alpha"), std::string::npos)
            << utf8(question->rootView->getAttrString("title-message"));

        otherEdits(c.other, "delete a1");
        ASSERT_TRUE(serveUntil([&] {
            return shownPresets(pm->getPresetList()) == std::vector<std::string>{"a2", "a3"};
        })) << ::testing::PrintToString(shownPresets(pm->getPresetList()));
        EXPECT_EQ(pm->getSelectedPreset(), 0) << "the selection left a2";
        ASSERT_EQ(windowTitled(c.title), question) << "the question closed";

        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        EXPECT_TRUE(serveUntil([&] { return windowTitled(c.title) == nullptr; })) << "the question stays";
        if (std::string(c.button) == "delete") {
            EXPECT_TRUE(serveUntil([&] {
                return storedBanks() == std::vector<std::string>{"[Alpha]", utf8(pm->getPresetId()) + ":a3"};
            })) << ::testing::PrintToString(storedBanks());
        } else {
            CUserBanks read;
            read.setItem(false, CString("shared-banks"));
            EXPECT_TRUE(serveUntil([&] {
                releaseError(read.load(true));
                return storedPreset(read, "a2") != nullptr && !keepsStoredSettings(storedPreset(read, "a2"));
            })) << "a2 did not take the state";
            EXPECT_TRUE(keepsStoredSettings(storedPreset(read, "a3"))) << "a3's settings changed";
            EXPECT_EQ(storedBanks().size(), 3u) << ::testing::PrintToString(storedBanks());
        }
        EXPECT_EQ(messageHolding("another window"), "");
        ASSERT_EQ(takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        serveFor(10);
    }
}

// The chosen a2 renamed (in this process) or deleted (in another) while its question is open:
// the list shows no preset chosen, the answer changes nothing, and a message tells the user why.
TEST_F(ProductEditorRealUsePresetChoice, AnAnswerForAPresetRenamedOrDeletedElsewhereChangesNothingAndSaysSo)
{
    struct Case {
        Other other;
        const char* edit;
        const char* button;
        const char* title;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {Other::instance, "rename a2 b2", "delete", "Delete preset?", {"a1", "b2", "a3"}},
        {Other::process, "delete a2", "replace", "Update preset?", {"a1", "a3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        CWindowRenderer* window = openOnA2();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        CWindowRenderer* question = ask(window, c.button, c.title);
        ASSERT_NE(question, nullptr);
        otherEdits(c.other, c.edit);
        ASSERT_TRUE(serveUntil([&] { return shownPresets(pm->getPresetList()) == c.after; }))
            << ::testing::PrintToString(shownPresets(pm->getPresetList()));
        EXPECT_EQ(pm->getSelectedPreset(), -1) << "a row that is not a2 is selected";
        const std::vector<std::string> before = storedBanks();

        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        EXPECT_TRUE(serveUntil([&] {
            return messageHolding("another window") ==
                   "The preset 'a2' of bank 'Alpha' was changed or deleted in another window; nothing was done.";
        })) << "no message";
        serveFor(40);
        EXPECT_EQ(storedBanks(), before);
        CUserBanks read;
        read.setItem(false, CString("shared-banks"));
        ASSERT_EQ(read.load(true), nullptr);
        for (const char* name : {"a1", "b2", "a3"})
            if (storedPreset(read, name) != nullptr) {
                EXPECT_TRUE(keepsStoredSettings(storedPreset(read, name))) << name;
            }
        ASSERT_EQ(takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        serveFor(10);
    }
}

// A question answers the keyboard as users expect: Tab moves the focus from the default button to
// Cancel and back (Shift+Tab the other way), the focused button shown in a darker face (the
// latched one of the button image set) than the other, which keeps the face it had; Space clicks
// the focused button, and so does Enter; Enter before any Tab and Escape keep their answers (the
// default button, and closing).
TEST_F(ProductEditorRealUsePresetChoice, TabMovesAQuestionsFocusAndSpaceClicksTheFocusedButton)
{
    CWindowRenderer* window = openOnA2();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    const std::string id = utf8(pm->getPresetId());
    // The face of a button: beside its caption, half way down.
    auto face = [&](CWindowRenderer* question, const char* button) {
        CView* v = viewIn(question, std::string("buttons.") + button);
        return v != nullptr ? pixelOf(question, v, 3, int32_t(v->area->getClipRect()[3] / 2)) : 0u;
    };
    // Whether colour a is darker than b in every channel, and by more than a rounding step.
    auto darker = [](uint32_t a, uint32_t b) {
        return channel(a, 0) <= channel(b, 0) && channel(a, 1) <= channel(b, 1) && channel(a, 2) <= channel(b, 2) &&
               channel(a, 0) + channel(a, 1) + channel(a, 2) + 9 <= channel(b, 0) + channel(b, 1) + channel(b, 2);
    };
    auto focusShows = [&](CWindowRenderer* question, const char* focused, const char* other, uint32_t plain) {
        return serveUntil([&] {
            const uint32_t f = face(question, focused), o = face(question, other);
            return o == plain && darker(f, o);
        });
    };

    CWindowRenderer* question = ask(window, "delete", "Delete preset?");
    ASSERT_NE(question, nullptr);
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    const uint32_t plain = face(question, "confirm");
    EXPECT_EQ(face(question, "close"), plain) << "a button looks focused before Tab";
    ASSERT_TRUE(tapKey(XKB_KEY_Tab));
    EXPECT_TRUE(focusShows(question, "close", "confirm", plain))
        << "Tab shows no focus on Cancel: " << hex(face(question, "close")) << " beside " << hex(face(question, "confirm"));
    ASSERT_TRUE(screenshot(question, "editor-real-question-tab-focus.png"));
    ASSERT_TRUE(tapKey(XKB_KEY_Tab));
    EXPECT_TRUE(focusShows(question, "confirm", "close", plain)) << "a second Tab shows no focus on Delete";
    const xcb_keycode_t shiftKey = input->keycodeOf(XKB_KEY_Shift_L);
    ASSERT_NE(shiftKey, 0);
    input->keyDown(shiftKey);
    ASSERT_TRUE(tapKey(XKB_KEY_Tab));
    input->keyUp(shiftKey);
    input->sync();
    EXPECT_TRUE(focusShows(question, "close", "confirm", plain)) << "Shift+Tab shows no focus on Cancel";
    // Space on Cancel: closed, nothing deleted.
    const std::vector<std::string> all{"[Alpha]", id + ":a1", id + ":a2", id + ":a3"};
    ASSERT_TRUE(tapKey(XKB_KEY_space));
    EXPECT_TRUE(serveUntil([&] { return windowTitled("Delete preset?") == nullptr; })) << "Space left the question open";
    serveFor(20);
    EXPECT_EQ(storedBanks(), all);

    struct Answer {
        std::vector<xcb_keysym_t> keys;
        bool deletes;
    };
    const Answer answers[] = {
        {{XKB_KEY_Tab, XKB_KEY_Tab, XKB_KEY_space}, true},   // Space on Delete
        {{XKB_KEY_Tab, XKB_KEY_Return}, false},              // Enter on Cancel
        {{XKB_KEY_Escape}, false},
        {{XKB_KEY_space, XKB_KEY_Escape}, false},            // Space while no button shows focus
        {{XKB_KEY_Return}, true},                            // Enter on the default button
    };
    std::vector<std::string> expected = all;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.keys.size());
        question = ask(window, "delete", "Delete preset?");
        ASSERT_NE(question, nullptr);
        const std::string chosen = id + ":" + utf8(pm->getPresetList()->getEditor()->getParagraph(pm->getSelectedPreset()).text);
        for (const xcb_keysym_t key : a.keys)
            ASSERT_TRUE(tapKey(key));
        EXPECT_TRUE(serveUntil([&] { return windowTitled("Delete preset?") == nullptr; })) << "the question stays";
        if (a.deletes)
            expected.erase(std::find(expected.begin(), expected.end(), chosen));
        EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
        serveFor(20);
    }
}

} // namespace zel::test
