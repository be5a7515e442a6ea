// covers: CPresetManager (the chosen preset), the confirmation window's keys, CQuickPresetSelector and CDynListPresets (the row chosen)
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
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynamicPalette.h"
#include "UI/CPresetManager.h"
#include "UI/CUserBanks.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "support/CChildProcess.h"

namespace zel::test {

namespace {

constexpr const char* kOtherEditVariable = "ZEL_REAL_USE_OTHER_EDIT";
// Set: the other process edits the colour presets' user banks instead.
constexpr const char* kOtherColoursVariable = "ZEL_REAL_USE_OTHER_COLOURS";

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

// Stores banks of presets named by display name, each with its own stored setting: {"Beta",
// {{"x", 1}}} is bank Beta holding x of setting 1.
struct StoredBank {
    const char* name;
    std::vector<std::pair<const char*, int>> presets;
};
void storeBanksOf(const CString& presetId, const std::vector<StoredBank>& list)
{
    CUserBanks banks;
    banks.setItem(false, CString("shared-banks"));
    releaseError(banks.load(true));
    while (banks.getCount() > 0)
        banks.deleteBank(CPresetManager::kFirstUserBank);
    for (const StoredBank& b : list) {
        CAudioPresetBank* bank = banks.insertBank(banks.getCount());
        bank->setName(CString(b.name));
        for (const auto& [name, setting] : b.presets) {
            CAudioPreset* preset = bank->addPreset();
            preset->setName(CString::concat(CString::concat(presetId, ":"), name));
            const char bytes[4] = {char(setting), 0, 0, 0};
            preset->findOrInsertEntry(CString("mix"))->assign(bytes, 4);
        }
    }
    ASSERT_EQ(banks.save(7), nullptr);
}

// The stored banks by display names and settings: "[Beta]", then "x:2" for x of setting 2, or
// "x:S" for a preset that took the state (an update).
std::vector<std::string> storedSettings()
{
    CUserBanks read;
    read.setItem(false, CString("shared-banks"));
    std::vector<std::string> out;
    if (CError* e = read.load(true)) {
        releaseError(e);
        return {"<unreadable>"};
    }
    for (const CAudioPresetBank* bank : read.getBanks()) {
        out.push_back("[" + utf8(bank->getName()) + "]");
        for (const CAudioPreset* preset : bank->getPresets()) {
            CString id, shown;
            CString::splitAtColon(preset->getName(), id, shown);
            const CByteArray* mix = preset->findEntry(CString("mix"));
            const bool stored = mix != nullptr && preset->getEntryCount() == 1 && mix->getSize() == 4;
            out.push_back(utf8(shown) + ":" + (stored ? std::to_string(int(mix->getData()[0])) : std::string("S")));
        }
    }
    return out;
}

// What another window does to the banks, as that window does it (the presets and banks it keeps
// are the same items, moved): by display name in bank 0, "delete NAME" or "rename NAME TO"; by
// place in bank 0, "delete-at I", "insert-at I NAME SETTING" (a preset whose stored setting is
// the number) or "rename-at I TO"; by place in the list, "delete-bank-at K", "rename-bank-at K TO"
// or "insert-bank-at K NAME SETTING" (a bank of one preset x of that setting). With colours, the
// colour presets' user banks (in the maker-wide store) instead of the product's.
void editFirstBank(const std::string& edit, uint64_t sender, bool colours = false)
{
    CUserBanks window;
    window.setItem(colours, CString(colours ? "uicolor-presets-user" : "shared-banks"));
    ASSERT_EQ(window.load(true), nullptr);
    std::vector<std::string> words;
    for (size_t at = 0; at <= edit.size();) {
        const size_t blank = std::min(edit.find(' ', at), edit.size());
        words.push_back(edit.substr(at, blank - at));
        at = blank + 1;
    }
    const std::string& verb = words[0];
    auto setting = [](CAudioPreset* preset, int value) {
        const char bytes[4] = {char(value), 0, 0, 0};
        preset->findOrInsertEntry(CString("mix"))->assign(bytes, 4);
    };
    if (verb == "delete-bank-at" || verb == "insert-bank-at" || verb == "rename-bank-at") {
        const int32_t k = std::stoi(words[1]);
        if (verb == "delete-bank-at") {
            ASSERT_TRUE(window.deleteBank(CPresetManager::kFirstUserBank + k));
        } else if (verb == "rename-bank-at") {
            ASSERT_TRUE(window.renameBank(CPresetManager::kFirstUserBank + k, CString(words[2].c_str())));
        } else {
            CAudioPresetBank* bank = window.insertBank(k);
            bank->setName(CString(words[2].c_str()));
            CAudioPreset* preset = bank->addPreset();
            preset->setName(window.getBank(k == 0 ? 1 : 0)->getPreset(0)->getName());
            setting(preset, std::stoi(words[3]));
        }
        ASSERT_EQ(window.save(sender), nullptr);
        return;
    }
    CAudioPresetBank* bank = window.getBank(0);
    ASSERT_NE(bank, nullptr);
    const bool byPlace = verb.size() > 3 && verb.substr(verb.size() - 3) == "-at";
    const int32_t place = byPlace ? std::stoi(words[1]) : -1;
    const std::string name = byPlace ? std::string() : words[1];
    CPtrArray<CAudioPreset> kept;
    for (int32_t i = 0; i <= bank->getPresetCount(); ++i) {
        if (verb == "insert-at" && i == place) {
            CAudioPreset* added = kept.addNew();
            CString id, shown;
            CString::splitAtColon(bank->getPreset(0)->getName(), id, shown);
            added->setName(CString::concat(CString::concat(id, ":"), words[2].c_str()));
            setting(added, std::stoi(words[3]));
        }
        if (i == bank->getPresetCount())
            break;
        CAudioPreset* preset = bank->getPreset(i);
        CString id, shown;
        CString::splitAtColon(preset->getName(), id, shown);
        const bool named = byPlace ? i == place : utf8(shown) == name;
        if ((verb == "delete" || verb == "delete-at") && named)
            continue;
        CAudioPreset* moved = kept.addNew();
        moved->swapContent(*preset);
        if (named && (verb == "rename" || verb == "rename-at"))
            moved->setName(CString::concat(CString::concat(id, ":"), words[2].c_str()));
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
    editFirstBank(edit, 33, std::getenv(kOtherColoursVariable) != nullptr);
}

class ProductEditorRealUsePresetChoice : public ProductEditorRealUsePresets {
protected:
    enum class Other { instance, process };

    // Closes the window and waits until no popup of it is left and the closing has settled.
    bool closeAndSettle(CWindowRenderer* window)
    {
        if (const std::string error = takeErrorMessage(window->rootView->runEvent(CString("close-window"))); !error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        if (!serveUntil([&] { return popupWindow() == nullptr; }))
            return false;
        serveFor(10);
        return true;
    }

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
    // The preset manager open on the stored banks, with the bank at that paragraph and its preset
    // at that row (none: -1) chosen by clicks.
    CWindowRenderer* openOnChoice(const std::vector<StoredBank>& list, int32_t bankParagraph, int32_t presetRow)
    {
        saveAppDataString(CAppGlobals::getAppDataLocal(), CString(CPresetManager::selectionItem), CString("0 0"), 0);
        CWindowRenderer* window = openPresetManager();
        CPresetManager* pm = managerOf(window);
        if (pm == nullptr)
            return nullptr;
        storeBanksOf(pm->getPresetId(), list);
        const size_t banks = list.size() + 2;
        if (!serveUntil([&] { return shownPresets(pm->getBankList()).size() == banks; })) {
            ADD_FAILURE() << "the banks are not shown";
            return nullptr;
        }
        serveFor(20);
        const size_t presets = list[size_t(bankParagraph - CPresetManager::kFirstUserBank)].presets.size();
        if (!clickListItem(window, pm->getBankList(), bankParagraph) ||
            !serveUntil([&] { return pm->getSelectedBank() == bankParagraph && shownPresets(pm->getPresetList()).size() == presets; })) {
            ADD_FAILURE() << "the bank was not chosen";
            return nullptr;
        }
        serveFor(20);
        if (presetRow >= 0 &&
            (!clickListItem(window, pm->getPresetList(), presetRow) || !serveUntil([&] { return pm->getSelectedPreset() == presetRow; }))) {
            ADD_FAILURE() << "the preset was not chosen";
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
    // Opens a preset button's question with a click (a bank button's: "c.banks.buttons.NAME").
    CWindowRenderer* ask(CWindowRenderer* window, const char* button, const char* title)
    {
        const std::string path(button);
        if (!clickIn(window, path.find('.') != std::string::npos ? path : "c.presets.buttons." + path))
            return nullptr;
        CWindowRenderer* question = nullptr;
        if (!serveUntil([&] { return (question = windowTitled(title)) != nullptr; })) {
            ADD_FAILURE() << "no question " << title;
            return nullptr;
        }
        serveFor(10);
        return question;
    }
    // The other side's edit of bank Alpha (with colours, of the colour presets' first bank).
    void otherEdits(Other other, const std::string& edit, bool colours = false)
    {
        if (other == Other::instance) {
            editFirstBank(edit, 77, colours);
            return;
        }
        std::vector<std::string> environment{std::string(kOtherEditVariable) + "=" + edit};
        if (colours)
            environment.push_back(std::string(kOtherColoursVariable) + "=1");
        CChildProcess child("ProductEditorRealUseOtherProcess.DISABLED_EditsTheFirstBank", environment);
        ASSERT_EQ(child.wait(), 0);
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
        ASSERT_TRUE(closeAndSettle(window));
    }
}

// The chosen a2 deleted elsewhere while its question is open: the list shows no preset chosen,
// the answer changes nothing, and a message tells the user why. Renamed elsewhere it is still the
// preset chosen: the selection stays on it and the answer acts on it under its new name.
TEST_F(ProductEditorRealUsePresetChoice, AnAnswerForAPresetDeletedElsewhereChangesNothingAndSaysSoAndOneRenamedIsStillChosen)
{
    struct Case {
        Other other;
        const char* edit;
        const char* button;
        const char* title;
        std::vector<std::string> after;
        // The stored banks after the answer; empty: as before it.
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {Other::instance, "rename a2 b2", "delete", "Delete preset?", {"a1", "b2", "a3"}, {"[Alpha]", "a1:1", "a3:1"}},
        {Other::process, "rename a2 b2", "delete", "Delete preset?", {"a1", "b2", "a3"}, {"[Alpha]", "a1:1", "a3:1"}},
        {Other::process, "delete a2", "replace", "Update preset?", {"a1", "a3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        const bool gone = c.stored.empty();
        CWindowRenderer* window = openOnA2();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        CWindowRenderer* question = ask(window, c.button, c.title);
        ASSERT_NE(question, nullptr);
        otherEdits(c.other, c.edit);
        ASSERT_TRUE(serveUntil([&] { return shownPresets(pm->getPresetList()) == c.after; }))
            << ::testing::PrintToString(shownPresets(pm->getPresetList()));
        EXPECT_EQ(pm->getSelectedPreset(), gone ? -1 : 1) << "the selection is not on a2 (or on no row when a2 is gone)";
        const std::vector<std::string> before = storedSettings();

        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        if (gone) {
            EXPECT_TRUE(serveUntil([&] {
                return messageHolding("another window") ==
                       "The preset 'a2' of bank 'Alpha' was deleted in another window; nothing was done.";
            })) << "no message";
            serveFor(40);
            EXPECT_EQ(storedSettings(), before);
        } else {
            EXPECT_TRUE(serveUntil([&] { return storedSettings() == c.stored; })) << ::testing::PrintToString(storedSettings());
            EXPECT_EQ(messageHolding("another window"), "");
        }
        ASSERT_TRUE(closeAndSettle(window));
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

// Bank Alpha holds three presets named x, each with its own settings; the user chooses the second
// and opens Delete's (or Update's) question; another window of this process, or of another
// process, deletes, inserts or renames a preset of Alpha; the selection stays on the chosen x
// wherever it went, and the answer acts on it, never on the preset that took its row or its
// place among the x's. A rename of the chosen x itself leaves it chosen under its new name.
TEST_F(ProductEditorRealUsePresetChoice, AmongSameNamedPresetsTheAnswerActsOnTheOneChosenWhateverAnotherWindowDoes)
{
    struct Case {
        Other other;
        const char* edit;
        const char* button;
        // The list after the other window's edit, the row the selection is on, what is stored after
        // the answer.
        std::vector<std::string> shown;
        int32_t row;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {Other::instance, "delete-at 0", "delete", {"x", "x"}, 0, {"[Alpha]", "x:3"}},
        {Other::process, "delete-at 0", "delete", {"x", "x"}, 0, {"[Alpha]", "x:3"}},
        {Other::instance, "delete-at 0", "replace", {"x", "x"}, 0, {"[Alpha]", "x:S", "x:3"}},
        {Other::process, "delete-at 0", "replace", {"x", "x"}, 0, {"[Alpha]", "x:S", "x:3"}},
        {Other::instance, "insert-at 0 x 9", "delete", {"x", "x", "x", "x"}, 2, {"[Alpha]", "x:9", "x:1", "x:3"}},
        {Other::process, "insert-at 0 x 9", "replace", {"x", "x", "x", "x"}, 2, {"[Alpha]", "x:9", "x:1", "x:S", "x:3"}},
        {Other::process, "insert-at 2 x 9", "delete", {"x", "x", "x", "x"}, 1, {"[Alpha]", "x:1", "x:9", "x:3"}},
        {Other::instance, "rename-at 0 y", "delete", {"y", "x", "x"}, 1, {"[Alpha]", "y:1", "x:3"}},
        {Other::process, "rename-at 1 z", "delete", {"x", "z", "x"}, 1, {"[Alpha]", "x:1", "x:3"}},
    };
    const std::vector<StoredBank> alpha = {{"Alpha", {{"x", 1}, {"x", 2}, {"x", 3}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.edit + ", " +
                     c.button);
        CWindowRenderer* window = openOnChoice(alpha, CPresetManager::kFirstUserBank, 1);
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        const char* title = std::string(c.button) == "delete" ? "Delete preset?" : "Update preset?";
        CWindowRenderer* question = ask(window, c.button, title);
        ASSERT_NE(question, nullptr);

        otherEdits(c.other, c.edit);
        ASSERT_TRUE(serveUntil([&] { return shownPresets(pm->getPresetList()) == c.shown; }))
            << ::testing::PrintToString(shownPresets(pm->getPresetList()));
        EXPECT_TRUE(serveUntil([&] { return pm->getSelectedPreset() == c.row; }))
            << "the selection is on row " << pm->getSelectedPreset();
        ASSERT_EQ(windowTitled(title), question) << "the question closed";

        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        EXPECT_TRUE(serveUntil([&] { return windowTitled(title) == nullptr; })) << "the question stays";
        EXPECT_TRUE(serveUntil([&] { return storedSettings() == c.stored; })) << ::testing::PrintToString(storedSettings());
        EXPECT_EQ(messageHolding("another window"), "");
        ASSERT_TRUE(closeAndSettle(window));
    }
}

// Banks Beta, Beta and Beta, each with its own preset; the user chooses the second and opens
// "Delete bank?", which names it; another window deletes, inserts or renames a bank before or
// after it, or renames the chosen one: the answer deletes the chosen bank with its preset, no
// other. When the other window deletes the chosen Beta itself, the answer changes nothing and a
// message says why.
TEST_F(ProductEditorRealUsePresetChoice, AmongSameNamedBanksDeleteBankDeletesTheOneChosen)
{
    struct Case {
        Other other;
        const char* edit;
        std::vector<std::string> stored;
        const char* message;
    };
    const Case cases[] = {
        {Other::instance, "delete-bank-at 0", {"[Beta]", "x:3"}, ""},
        {Other::process, "delete-bank-at 0", {"[Beta]", "x:3"}, ""},
        {Other::instance, "insert-bank-at 0 Beta 9", {"[Beta]", "x:9", "[Beta]", "x:1", "[Beta]", "x:3"}, ""},
        {Other::process, "insert-bank-at 2 Beta 9", {"[Beta]", "x:1", "[Beta]", "x:9", "[Beta]", "x:3"}, ""},
        {Other::instance, "rename-bank-at 0 Gamma", {"[Gamma]", "x:1", "[Beta]", "x:3"}, ""},
        {Other::process, "rename-bank-at 1 Gamma", {"[Beta]", "x:1", "[Beta]", "x:3"}, ""},
        {Other::process, "delete-bank-at 1", {"[Beta]", "x:1", "[Beta]", "x:3"},
         "The bank 'Beta' was deleted in another window; nothing was done."},
    };
    const std::vector<StoredBank> betas = {{"Beta", {{"x", 1}}}, {"Beta", {{"x", 2}}}, {"Beta", {{"x", 3}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.edit);
        CWindowRenderer* window = openOnChoice(betas, CPresetManager::kFirstUserBank + 1, -1);
        ASSERT_NE(window, nullptr);
        CWindowRenderer* question = ask(window, "c.banks.buttons.delete", "Delete bank?");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(utf8(question->rootView->getAttrString("title-message")),
                  "Are you sure you want to delete selected bank?[BR]\"Beta\"");

        otherEdits(c.other, c.edit);
        const std::string edit(c.edit);
        const size_t banksAfter = edit.rfind("insert", 0) == 0 ? 4 : edit.rfind("rename", 0) == 0 ? 3 : 2;
        const std::string renamed = edit.rfind("rename", 0) == 0 ? edit.substr(edit.rfind(' ') + 1) : "";
        // Read only by the window: a read here would take the change for this process's store.
        ASSERT_TRUE(serveUntil([&] {
            const std::vector<std::string> shown = shownPresets(managerOf(window)->getBankList());
            return shown.size() == banksAfter + 2 &&
                   (renamed.empty() || std::find(shown.begin(), shown.end(), renamed) != shown.end());
        }))
            << ::testing::PrintToString(shownPresets(managerOf(window)->getBankList()));
        serveFor(20);
        ASSERT_EQ(windowTitled("Delete bank?"), question) << "the question closed";
        const std::vector<std::string> before = storedSettings();

        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        EXPECT_TRUE(serveUntil([&] { return windowTitled("Delete bank?") == nullptr; })) << "the question stays";
        if (*c.message != 0) {
            EXPECT_TRUE(serveUntil([&] { return messageHolding("another window") == c.message; }))
                << "no message: " << messageHolding("another window");
            serveFor(40);
            EXPECT_EQ(storedSettings(), before);
        }
        EXPECT_TRUE(serveUntil([&] { return storedSettings() == c.stored; })) << ::testing::PrintToString(storedSettings());
        if (*c.message == 0) {
            EXPECT_EQ(messageHolding("another window"), "");
        }
        ASSERT_TRUE(closeAndSettle(window));
    }
}

// The user opens the name box of the second of three presets named x (a click on the chosen row)
// and types while another window inserts an x above it or deletes the first: the name goes to the
// preset the box was opened on, wherever it went, never to the one that took its row.
TEST_F(ProductEditorRealUsePresetChoice, ANameTypedWhileAnotherWindowMovesThePresetGoesToIt)
{
    struct Case {
        Other other;
        const char* edit;
        size_t rows;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {Other::instance, "insert-at 0 x 9", 4, {"[Alpha]", "x:9", "x:1", "mine:2", "x:3"}},
        {Other::process, "delete-at 0", 2, {"[Alpha]", "mine:2", "x:3"}},
    };
    const std::vector<StoredBank> alpha = {{"Alpha", {{"x", 1}, {"x", 2}, {"x", 3}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.edit);
        CWindowRenderer* window = openOnChoice(alpha, CPresetManager::kFirstUserBank, 1);
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        serveFor(60);
        ASSERT_TRUE(clickListItem(window, pm->getPresetList(), 1));
        ASSERT_TRUE(serveUntil([&] { return editBoxOf(pm->getPresetList()) != nullptr; })) << "no name box";
        serveFor(10);
        ASSERT_TRUE(typeText("mine"));
        otherEdits(c.other, c.edit);
        ASSERT_TRUE(serveUntil([&] { return shownPresets(pm->getPresetList()).size() == c.rows; }))
            << ::testing::PrintToString(shownPresets(pm->getPresetList()));
        serveFor(20);
        ASSERT_TRUE(tapKey(XKB_KEY_Return));
        EXPECT_TRUE(serveUntil([&] { return storedSettings() == c.stored; })) << ::testing::PrintToString(storedSettings());
        ASSERT_TRUE(closeAndSettle(window));
    }
}

// The user opens the name box of the chosen item and types while another process deletes it:
// preset a2 (the box then over a3's row, or, with a3 deleted too, over no row), or bank Beta, the
// last (the box over no row). Return changes nothing, the list shows what is stored again, and
// the user is told why, as Update and Delete do.
TEST_F(ProductEditorRealUsePresetChoice, ANameTypedForAnItemDeletedElsewhereChangesNothingAndSaysSo)
{
    struct Case {
        bool bank;
        std::vector<const char*> edits;
        std::vector<std::string> rows;
        const char* message;
    };
    const Case cases[] = {
        {false, {"delete a2"}, {"a1", "a3"}, "The preset 'a2' of bank 'Alpha' was deleted in another window; nothing was done."},
        {false, {"delete a3", "delete a2"}, {"a1"}, "The preset 'a2' of bank 'Alpha' was deleted in another window; nothing was done."},
        {true, {"delete-bank-at 1"}, {"Session Bank", "Factory ROM", "Alpha"},
         "The bank 'Beta' was deleted in another window; nothing was done."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows));
        CWindowRenderer* window = c.bank ? openOnChoice({{"Alpha", {{"x", 1}}}, {"Beta", {{"y", 2}}}}, 3, -1) : openOnA2();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        CTextView* list = c.bank ? pm->getBankList() : pm->getPresetList();
        serveFor(60);
        ASSERT_TRUE(clickListItem(window, list, c.bank ? 3 : 1));
        ASSERT_TRUE(serveUntil([&] { return editBoxOf(list) != nullptr; })) << "no name box";
        serveFor(10);
        ASSERT_TRUE(typeText("mine"));
        for (const char* edit : c.edits)
            otherEdits(Other::process, edit);
        ASSERT_TRUE(serveUntil([&] { return shownPresets(list) == c.rows; })) << ::testing::PrintToString(shownPresets(list));
        serveFor(20);
        const std::vector<std::string> before = storedBanks();
        ASSERT_TRUE(tapKey(XKB_KEY_Return));
        EXPECT_TRUE(serveUntil([&] { return messageHolding("another window") == c.message; })) << "the user was not told";
        serveFor(20);
        EXPECT_EQ(storedBanks(), before);
        EXPECT_EQ(shownPresets(list), c.rows);
        ASSERT_TRUE(closeAndSettle(window));
    }
}

// The colour preset button's list in the settings window, opened on three colour presets named x
// (Panel 1111aa, 2222aa, 3333aa; 4444aa in use). While it is open another window of this process,
// or another process, inserts an x above them or deletes one; the user clicks the row the second
// x had when the list opened: the second x's colours are applied wherever it went, and, when it
// was the one deleted, nothing is applied and a message says why.
TEST_F(ProductEditorRealUsePresetChoice, TheColourPresetListActivatesTheRowsPresetWhereverAnotherWindowMovedIt)
{
    struct Case {
        Other other;
        const char* edit;
        int32_t presetsAfter;
        // The Panel tone after the click; the one in use (4444aa) when the x chosen is gone.
        const char* tone;
    };
    const Case cases[] = {
        {Other::instance, "insert-at 0 x 9", 4, "2222aa"},
        {Other::process, "insert-at 0 x 9", 4, "2222aa"},
        {Other::instance, "delete-at 0", 2, "2222aa"},
        {Other::process, "delete-at 0", 2, "2222aa"},
        {Other::instance, "delete-at 1", 2, "4444aa"},
        {Other::process, "delete-at 1", 2, "4444aa"},
    };
    CObject* panel = mainWindow()->findObject(CString("ui.palette.Panel"));
    auto* palette = dynamic_cast<CDynamicPalette*>(mainWindow()->findObject(CString("ui.palette")));
    auto* registry = dynamic_cast<CAudioParamRegistry*>(w->root->findObject(CString("plugin.param-registry-uicolor")));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(registry, nullptr);
    // The colours in use with Panel of that tone, as the colour registry holds them.
    auto colours = [&](const char* tone, CAudioPreset& out) {
        ASSERT_EQ(takeErrorMessage(panel->setAttr(CString("tone"), CString(tone), true)), "");
        ASSERT_EQ(takeErrorMessage(palette->storeParamData()), "");
        ASSERT_TRUE(serveUntil([&] {
            CWriteSeqBuffer buffer;
            if (CError* e = registry->acquirePreset(false, -1, CAudioParamRegistry::kAll, &buffer)) {
                releaseError(e);
                return false;
            }
            CByteArray bytes;
            buffer.copyTo(bytes);
            CMemoryReader reader(bytes.getData(), bytes.getSize());
            CAudioPreset now;
            if (CError* e = now.read(&reader)) {
                releaseError(e);
                return false;
            }
            const CByteArray* held = now.findEntry(CString("palette"));
            const CByteArray* before = out.findEntry(CString("palette"));
            auto same = [](const CByteArray& a, const CByteArray& b) {
                return a.getSize() == b.getSize() && std::equal(a.getData(), a.getData() + a.getSize(), b.getData());
            };
            if (held == nullptr || (before != nullptr && same(*held, *before)))
                return false;
            out.copyEntries(now.getEntries());
            return true;
        })) << "the colour registry never took Panel " << tone;
    };
    CAudioPreset tones[3];
    for (int i = 0; i < 3; ++i)
        colours((std::string(4, char('1' + i)) + "aa").c_str(), tones[i]);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.edit);
        {
            CUserBanks banks;
            banks.setItem(true, CString("uicolor-presets-user"));
            releaseError(banks.load(true));
            while (banks.getCount() > 0)
                banks.deleteBank(CPresetManager::kFirstUserBank);
            CAudioPresetBank* bank = banks.insertBank(0);
            bank->setName(CString("Colors"));
            for (const CAudioPreset& tone : tones) {
                CAudioPreset* preset = bank->addPreset();
                preset->setName(CString("QZUS:x"));
                preset->copyEntries(tone.getEntries());
            }
            ASSERT_EQ(banks.save(7), nullptr);
        }
        CAudioPreset inUse;
        colours("4444aa", inUse);
        CWindowRenderer* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        auto* selector = dynamic_cast<CQuickPresetSelector*>(viewIn(settings, "row-colors.selector"));
        ASSERT_NE(selector, nullptr);
        ASSERT_TRUE(serveUntil([&] {
            return selector->getUserBanks().getCount() == 1 && selector->getUserBanks()[0]->getPresetCount() == 3;
        }));
        serveFor(20);
        ASSERT_TRUE(clickIn(settings, "row-colors.selector"));
        CWindowRenderer* list = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr && list->paintCount > 0; }))
            << "the colour preset list did not open";
        serveFor(20);
        // The user presets are the list's last rows: the second x is the last but one.
        std::vector<std::string> rows;
        ASSERT_TRUE(serveUntil([&] { return (rows = shownPresets(listOf(list))).size() >= 3; }))
            << ::testing::PrintToString(rows);
        const int32_t row = int32_t(rows.size()) - 2;
        ASSERT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()), (std::vector<std::string>{"x", "x", "x"}))
            << ::testing::PrintToString(rows);

        otherEdits(c.other, c.edit, true);
        // A window of this process tells the button at once; another process tells nothing.
        if (c.other == Other::instance) {
            ASSERT_TRUE(serveUntil([&] {
                return selector->getUserBanks().getCount() == 1 && selector->getUserBanks()[0]->getPresetCount() == c.presetsAfter;
            })) << "the button never read the other window's edit";
        }
        serveFor(20);
        ASSERT_EQ(popupWindow(), list) << "the list closed";
        ASSERT_TRUE(clickListItem(list, listOf(list), row));
        EXPECT_TRUE(serveUntil([&] { return popupWindow() != list; })) << "the list stays open";
        const bool gone = std::string(c.tone) == "4444aa";
        if (gone) {
            EXPECT_TRUE(serveUntil([&] {
                return messageHolding("another window") ==
                       "The preset 'x' of bank 'Colors' was deleted in another window; nothing was done.";
            })) << "no message: " << messageHolding("deleted");
            serveFor(40);
        }
        EXPECT_TRUE(serveUntil([&] { return utf8(panel->getAttrString("tone")) == c.tone; }))
            << "Panel is " << utf8(panel->getAttrString("tone"));
        ASSERT_TRUE(closeAndSettle(settings));
    }
}

// The title bar's preset list shows bank Alpha with three presets x of their own FX Lo (a fourth
// in use); with the list open on Alpha's presets another window or process inserts an x above,
// deletes the first x or deletes the second; the user clicks the row the second x had: its FX Lo
// is taken wherever it went, and, when it was the one deleted, nothing is taken and a message
// says why.
TEST_F(ProductEditorRealUsePresetChoice, TheTitleBarPresetListActivatesTheRowsPresetWhereverAnotherWindowMovedIt)
{
    struct Case {
        Other other;
        const char* edit;
        // Which x's FX Lo is taken; -1: none, the one in use stays.
        int taken;
    };
    const Case cases[] = {
        {Other::instance, "insert-at 0 x 9", 1},
        {Other::process, "insert-at 0 x 9", 1},
        {Other::instance, "delete-at 0", 1},
        {Other::process, "delete-at 0", 1},
        {Other::instance, "delete-at 1", -1},
        {Other::process, "delete-at 1", -1},
    };
    const char* lo = "plugin.modMain.modDravenholt.fx-lo";
    const int32_t hostId = hostIdOf("FXLo");
    ASSERT_GE(hostId, 0);
    auto* registry = dynamic_cast<CAudioParamRegistry*>(w->root->findObject(CString("plugin.param-registry")));
    ASSERT_NE(registry, nullptr);
    CView* opener = view("window-title.button-popup-presets-quick");
    ASSERT_NE(opener, nullptr);
    auto* presets = dynamic_cast<CDynListPresets*>(opener->findObject(CString(".dynlist-presets")));
    ASSERT_NE(presets, nullptr);
    // FX Lo set by the host to that value; its value on the audio side.
    auto setLo = [&](double normal) {
        const double before = audioValue(lo);
        if (w->getParamNormalized(Vst::ParamID(hostId)) == normal)
            return before;
        EXPECT_EQ(w->setParamNormalized(Vst::ParamID(hostId), normal), kResultTrue);
        EXPECT_TRUE(serveUntil([&] { return audioValue(lo) != before; })) << "FX Lo stays " << before;
        return audioValue(lo);
    };
    double values[3] = {};
    CAudioPreset states[3];
    for (int i = 0; i < 3; ++i) {
        values[i] = setLo(0.1 + 0.2 * i);
        CWriteSeqBuffer buffer;
        ASSERT_EQ(takeErrorMessage(registry->acquirePreset(false, -1, CAudioParamRegistry::kAll, &buffer)), "");
        CByteArray bytes;
        buffer.copyTo(bytes);
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        ASSERT_EQ(takeErrorMessage(states[i].read(&reader)), "");
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "this process, " : "another process, ") + c.edit);
        {
            CUserBanks banks;
            banks.setItem(false, CString("shared-banks"));
            releaseError(banks.load(true));
            while (banks.getCount() > 0)
                banks.deleteBank(CPresetManager::kFirstUserBank);
            CAudioPresetBank* bank = banks.insertBank(0);
            bank->setName(CString("Alpha"));
            for (const CAudioPreset& state : states) {
                CAudioPreset* preset = bank->addPreset();
                preset->setName(CString::concat(registry->getId(), ":x"));
                preset->copyEntries(state.getEntries());
            }
            ASSERT_EQ(banks.save(7), nullptr);
        }
        const double inUse = setLo(0.95);
        ASSERT_TRUE(serveUntil([&] {
            return presets->getSharedBanks().getCount() == 1 && presets->getSharedBanks()[0]->getPresetCount() == 3;
        })) << "the list never read bank Alpha";
        serveFor(20);
        CWindowRenderer* menu = openPopup("window-title.button-popup-presets-quick");
        ASSERT_NE(menu, nullptr);
        // The Session Bank, the Factory ROM, then Alpha, whose presets open beside it.
        ASSERT_TRUE(serveUntil([&] { return listOf(menu) != nullptr && shownPresets(listOf(menu)).size() == 3; }));
        ASSERT_TRUE(clickItem(menu, 2));
        CWindowRenderer* sub = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (sub = subListOf(menu)) != nullptr && listOf(sub) != nullptr; }));
        ASSERT_TRUE(serveUntil([&] { return shownPresets(listOf(sub)) == std::vector<std::string>{"x", "x", "x"}; }))
            << ::testing::PrintToString(shownPresets(listOf(sub)));
        serveFor(20);

        otherEdits(c.other, c.edit);
        serveFor(40);
        ASSERT_EQ(subListOf(menu), sub) << "the list closed";
        EXPECT_EQ(shownPresets(listOf(sub)), (std::vector<std::string>{"x", "x", "x"})) << "the rows moved under the pointer";
        ASSERT_TRUE(clickItem(sub, 1));
        EXPECT_TRUE(serveUntil([&] { return popupWindow() != menu; })) << "the list stays open";
        if (c.taken < 0) {
            EXPECT_TRUE(serveUntil([&] {
                return messageHolding("another window") ==
                       "The preset 'x' of bank 'Alpha' was deleted in another window; nothing was done.";
            })) << "no message: " << messageHolding("deleted");
            serveFor(40);
            EXPECT_EQ(audioValue(lo), inUse);
        } else {
            EXPECT_TRUE(serveUntil([&] { return audioValue(lo) == values[c.taken]; }))
                << "FX Lo is " << audioValue(lo) << ", the x's are " << values[0] << " " << values[1] << " " << values[2];
        }
        if (CWindowRenderer* message = popupWindow()) {
            ASSERT_EQ(takeErrorMessage(message->rootView->runEvent(CString("close-window"))), "");
        }
        // The rows follow the banks again once the list is closed (another process tells nothing).
        const int32_t after = std::string(c.edit).rfind("insert", 0) == 0 ? 4 : 2;
        EXPECT_TRUE(serveUntil([&] {
            return !presets->areRowsHeld() &&
                   (c.other == Other::process || (presets->getSharedBanks().getCount() == 1 &&
                                                  presets->getSharedBanks()[0]->getPresetCount() == after));
        })) << "the list never read the other side's edit";
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        serveFor(10);
    }
}

} // namespace zel::test
