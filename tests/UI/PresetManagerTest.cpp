#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/AppDataString.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetManager.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CUserBanks.h"
#include "UI/PresetControlsTestKit.h"
#include "support/CChildProcess.h"
#include "support/CFakeFileChooser.h"
#include "support/CScratchFolder.h"
#include "support/SeededMutation.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::CSentMessage;
using test::makeObject;
using test::utf8;
using Strings = std::vector<std::string>;

// The preset manager window made from the product's template below the root view of one or two
// registry instances (programs P0 to P3, the factory bank the same names, preset id "uitt"), the
// application data and the files in scratch folders and the desktop's chooser faked. The
// failure triggers the window runs are recorded.
class PresetManagerTest : public test::PresetControlsTest {
protected:
    CPresetManager* openManager(CRegistryInstance& r, const char* name = "pm")
    {
        for (const char* document : {"PresetManagerTemplates.xml", "PresetManager.xml"})
            if (r.instance->ui->findObject(CString("main")) == nullptr || std::string(document) != "PresetManager.xml")
                load(r, document);
        CObject* main = r.instance->find("ui.main");
        CAttrMap attrs;
        attrs.setText(CString("param-registry"), CString("param-registry"));
        attrs.setText(CString("filename-prefix"), CString("Dravenholt_"));
        CPresetManager* pm = nullptr;
        CError* e = main->createChild(pm, CString("ui:win-preset-manager"), CString(name), true, &attrs);
        EXPECT_EQ(test::takeErrorLines(e), Strings{});
        if (pm == nullptr)
            return nullptr;
        pm->initAttrMap = nullptr;
        auto* probe = makeObject<test::CProbeObject>(main, "test:probe", "triggers", {});
        probe->hook = [this](test::CProbeObject*, CAttrMap* params) {
            triggers.push_back(utf8(params->getText(CString("trigger"))));
            if (params->find(CString("title-message")) != nullptr)
                triggerMessages.push_back(utf8(params->getText(CString("title-message"))));
        };
        for (const char* trigger :
             {"error-bank-load", "error-bank-save", "error-preset-load", "error-preset-save", "error-preset-type"}) {
            auto* command = makeObject(pm, "ui:view-command", "record", {{"on-event", trigger},
                                                                          {"run-event", "hook"},
                                                                          {"run-event-target", utf8(probe->getFullName())},
                                                                          {"run-event-params", ".p"},
                                                                          {"run-event-forward-params", "title-message"}});
            makeObject(makeObject(command, "core:object", "p", {}), "ui:param-data", "t",
                       {{"attr", "trigger"}, {"value", trigger}});
        }
        return pm;
    }

    static Strings paragraphs(CTextView* list)
    {
        Strings out;
        if (list->hasNoItems())
            return out;
        list->getEditor()->updateLayout();
        for (int32_t i = 0; i < list->getEditor()->getParagraphCount(); ++i)
            out.push_back(utf8(list->getEditor()->getParagraph(i).text));
        return out;
    }
    static Strings banks(CPresetManager* pm) { return paragraphs(pm->getBankList()); }
    static Strings presets(CPresetManager* pm) { return paragraphs(pm->getPresetList()); }

    // A click on a list item: the selection, then its event.
    static void select(CTextView* list, int32_t index)
    {
        list->getEditor()->selectParagraph(index);
        ASSERT_EQ(test::takeErrorLines(list->sendEvent(CString("selected-paragraph-changed"), false)), Strings{});
    }
    static void selectBank(CPresetManager* pm, int32_t index) { select(pm->getBankList(), index); }
    static void selectPreset(CPresetManager* pm, int32_t index) { select(pm->getPresetList(), index); }

    static Strings run(CObject* o, const char* event, std::vector<std::pair<const char*, const char*>> params = {})
    {
        CAttrMap p;
        for (const auto& [name, value] : params)
            p.setText(CString(name), CString(value));
        return test::takeErrorLines(o->runEvent(CString(event), &p));
    }

    static CView* view(CPresetManager* pm, const char* path)
    {
        auto* v = dynamic_cast<CView*>(pm->findObject(CString(path)));
        EXPECT_NE(v, nullptr) << path;
        return v;
    }
    // The disabled ones among the preset buttons.
    static Strings disabledPresetButtons(CPresetManager* pm)
    {
        Strings out;
        for (const char* b : {"add", "delete", "replace", "load", "save", "activate", "set-default"})
            if (view(pm, (std::string(".c.presets.buttons.") + b).c_str())->isDisabled != 0)
                out.push_back(b);
        return out;
    }

    // User banks as stored: each bank's name in brackets, then its preset names.
    static Strings stored()
    {
        CUserBanks read;
        read.setItem(false, CString("shared-banks"));
        CError* e = read.load(true);
        EXPECT_EQ(test::takeErrorLines(e), Strings{});
        Strings out;
        for (const CAudioPresetBank* bank : read.getBanks()) {
            out.push_back("[" + utf8(bank->getName()) + "]");
            for (const CAudioPreset* preset : bank->getPresets())
                out.push_back(utf8(preset->getName()));
        }
        return out;
    }
    // Stores user banks as another window would.
    static void storeBanks(const std::vector<Strings>& list)
    {
        CUserBanks banks;
        banks.setItem(false, CString("shared-banks"));
        // What is stored first, so that the save replaces it rather than adding to it. Banks and
        // presets at the places of stored ones stay those items, as a window's edits keep them.
        releaseError(banks.load(true));
        while (banks.getCount() > int32_t(list.size()))
            banks.deleteBank(CPresetManager::kFirstUserBank + banks.getCount() - 1);
        for (size_t k = 0; k < list.size(); ++k) {
            const Strings& b = list[k];
            CAudioPresetBank* bank = banks.getBank(int32_t(k)) != nullptr ? banks.getBank(int32_t(k))
                                                                          : banks.insertBank(banks.getCount());
            bank->setName(CString(b[0].c_str()));
            bank->setPresetCount(int32_t(std::min(size_t(bank->getPresetCount()), b.size() - 1)));
            for (size_t i = 1; i < b.size(); ++i) {
                CAudioPreset* preset = int32_t(i) <= bank->getPresetCount() ? bank->getPreset(int32_t(i - 1)) : bank->addPreset();
                preset->setName(CString(b[i].c_str()));
                preset->clearEntries();
                preset->findOrInsertEntry(CString("mix"))->assign("\1\0\0\0", 4);
            }
        }
        ASSERT_EQ(banks.save(7), nullptr);
    }
    std::string itemFile() const
    {
        return utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "/shared-banks";
    }

    // The messages sent since the last take, by name.
    static Strings sentNames(CRegistryInstance& r) { return r.instance->takeSentNames(); }

    test::CFakeFileChooser chooser;
    test::CScratchFolder files;
    Strings triggers;
    // The messages the triggers carried, where one did.
    Strings triggerMessages;
};

// ---------------------------------------------------------------------------------------------
// The window, the registry's lists and the button states

TEST_F(PresetManagerTest, BeforeTheRegistryAnswersOnlyTheBankNamesShow)
{
    storeBanks({{"Mine", "uitt:X"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    ASSERT_NE(pm, nullptr);
    EXPECT_NE(dynamic_cast<CWinDrag*>(pm), nullptr) << "the window is dragged by its body";
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Mine"}));
    EXPECT_EQ(pm->getSelectedBank(), 0);
    EXPECT_EQ(presets(pm), Strings{});
    EXPECT_EQ(disabledPresetButtons(pm),
              (Strings{"add", "delete", "replace", "load", "save", "activate", "set-default"}));
    EXPECT_EQ(sentNames(r), Strings{"listen-registry"});

    settle();
    EXPECT_EQ(presets(pm), (Strings{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(pm->getPresetList()->getEditor()->getActiveParagraph(), 0) << "the current program has the arrow";
    EXPECT_EQ(pm->getSelectedPreset(), 0);
    EXPECT_EQ(disabledPresetButtons(pm), (Strings{"add", "delete", "replace"}));

    // Another program than the current one cannot take a file.
    selectPreset(pm, 2);
    EXPECT_EQ(disabledPresetButtons(pm), (Strings{"add", "delete", "replace", "load"}));

    // The Factory ROM: read only, no sort.
    selectBank(pm, 1);
    EXPECT_EQ(presets(pm), (Strings{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(pm->getPresetList()->getEditor()->getActiveParagraph(), -1);
    EXPECT_EQ(disabledPresetButtons(pm), (Strings{"add", "delete", "replace", "load"}));
    EXPECT_NE(view(pm, ".c.banks.buttons.delete")->isDisabled, 0);
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 1);
    EXPECT_TRUE(view(pm, ".c.presets.frame.sort-button")->getAttrBool("is-hidden"));

    // A user bank of one preset: everything but the sort.
    selectBank(pm, 2);
    EXPECT_EQ(presets(pm), Strings{"X"});
    EXPECT_EQ(disabledPresetButtons(pm), Strings{});
    EXPECT_EQ(view(pm, ".c.banks.buttons.delete")->isDisabled, 0);
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 1);
    storeBanks({{"Mine", "uitt:X", "uitt:Y"}});
    settle();
    EXPECT_EQ(presets(pm), (Strings{"X", "Y"}));
    EXPECT_EQ(pm->getAttrInt("is-sort-button-hidden"), 0);
    EXPECT_FALSE(view(pm, ".c.presets.frame.sort-button")->getAttrBool("is-hidden"));
}

TEST_F(PresetManagerTest, WithoutARegistryOnlyUserPresetsShow)
{
    storeBanks({{"Mine", "NoColon", "uitt:a:b"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    pm->destroy();
    r.instance->takeSent();
    CAttrMap attrs;
    attrs.setText(CString("param-registry"), CString());
    CPresetManager* bare = nullptr;
    ASSERT_EQ(test::takeErrorLines(r.instance->find("ui.main")->createChild(
                  bare, CString("ui:win-preset-manager"), CString("bare"), true, &attrs)),
              Strings{});
    bare->initAttrMap = nullptr;
    settle();
    EXPECT_EQ(sentNames(r), Strings{});
    EXPECT_EQ(bare->getRegistryListenerId(), -1);
    EXPECT_EQ(presets(bare), Strings{});
    selectBank(bare, 1);
    EXPECT_EQ(presets(bare), Strings{});
    EXPECT_EQ(run(bare, "preset-add"), Strings{});
    EXPECT_EQ(run(bare, "preset-activate"), Strings{});
    selectBank(bare, 2);
    EXPECT_EQ(presets(bare), (Strings{"NoColon", "a:b"})) << "a name without a colon is shown whole";
    EXPECT_EQ(run(bare, "preset-activate"), Strings{});
    EXPECT_EQ(sentNames(r), Strings{});
}

// With routing checks on, a user preset that needs mid-side pairs the instance does not allow is
// listed as unavailable.
TEST_F(PresetManagerTest, RoutingChecksMarkPresetsThatDoNotFit)
{
    CRegistryInstance& r = open();
    // The current state, whose "gain" values are not all 0: as "ms-pairs" it asks for pairs.
    CWriteSeqBuffer buffer;
    ASSERT_EQ(r.registry->acquirePreset(false, -1, 0xFFFFFFFFu, &buffer), nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    CAudioPreset state;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    ASSERT_EQ(state.read(&reader), nullptr);
    const CByteArray* gain = state.findEntry(CString("gain"));
    ASSERT_NE(gain, nullptr);

    CUserBanks banks;
    banks.setItem(false, CString("shared-banks"));
    CAudioPresetBank* bank = banks.insertBank(0);
    bank->setName(CString("Mine"));
    bank->addPreset()->setName(CString("uitt:Plain"));
    CAudioPreset* pairs = bank->addPreset();
    pairs->setName(CString("uitt:Pairs"));
    *pairs->findOrInsertEntry(CString("ms-pairs")) = *gain;
    ASSERT_FALSE(CAudioPreset::checkIOParams(pairs->getEntries(), false, false));
    ASSERT_EQ(banks.save(7), nullptr);

    CPresetManager* plain = openManager(r, "plain");
    selectBank(plain, 2);
    EXPECT_EQ(presets(plain), (Strings{"Plain", "Pairs"}));
    plain->destroy();

    CAttrMap attrs;
    attrs.setText(CString("param-registry"), CString("param-registry"));
    attrs.setText(CString("is-check-routing-compatibility"), CString("true"));
    CPresetManager* checked = nullptr;
    ASSERT_EQ(test::takeErrorLines(r.instance->find("ui.main")->createChild(
                  checked, CString("ui:win-preset-manager"), CString("checked"), true, &attrs)),
              Strings{});
    checked->initAttrMap = nullptr;
    selectBank(checked, 2);
    EXPECT_EQ(presets(checked), (Strings{"Plain", "(n/a) Pairs"}));
    EXPECT_FALSE(checked->getPresetList()->getEditor()->getParagraph(0).isDisabled);
    EXPECT_TRUE(checked->getPresetList()->getEditor()->getParagraph(1).isDisabled);
}

TEST_F(PresetManagerTest, TheSelectionIsKeptForTheNextWindowOfAnyInstance)
{
    storeBanks({{"Mine", "uitt:A", "uitt:B", "uitt:C"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    selectBank(pm, 2);
    selectPreset(pm, 1);
    pm->destroy();
    EXPECT_EQ(utf8(loadAppDataString(CAppGlobals::getAppDataLocal(), CString("preset-manager-selection"), CString())),
              "2 1");

    openSecond();
    CPresetManager* other = openManager(*second);
    EXPECT_EQ(other->getSelectedBank(), 2);
    EXPECT_EQ(other->getSelectedPreset(), 1);

    // Out of range or not two numbers: ignored.
    struct Case {
        const char* text;
        int32_t bank;
        int32_t preset;
    };
    const Case cases[] = {{"4 2", 0, -1}, {"2 9", 2, 0}, {"2", 0, -1}, {"2 1 0", 0, -1}, {"x 1", 0, -1}, {"2 -1", 0, -1}};
    for (const Case& c : cases) {
        other->destroy();
        saveAppDataString(CAppGlobals::getAppDataLocal(), CString("preset-manager-selection"), CString(c.text), 0);
        other = openManager(*second);
        EXPECT_EQ(other->getSelectedBank(), c.bank) << c.text;
        if (c.preset >= 0) {
            EXPECT_EQ(other->getSelectedPreset(), c.preset) << c.text;
        }
    }

    // Closed on B, which another window then moves down a row (a preset inserted before it) and
    // behind a new bank: the next window opens on B where it is now.
    selectBank(other, 2);
    selectPreset(other, 1);
    other->destroy();
    {
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        ASSERT_EQ(window.load(true), nullptr);
        CAudioPresetBank* mine = window.getBank(0);
        CPtrArray<CAudioPreset> moved;
        moved.addNew()->setName(CString("uitt:B"));
        for (CAudioPreset* preset : mine->getPresets())
            moved.addNew()->swapContent(*preset);
        mine->assign(moved);
        window.insertBank(0)->setName(CString("New"));
        ASSERT_EQ(window.save(5), nullptr);
    }
    other = openManager(*second);
    EXPECT_EQ(other->getSelectedBank(), 3);
    EXPECT_EQ(other->getSelectedPreset(), 2) << "the window opened on another B than the one chosen";
}

// ---------------------------------------------------------------------------------------------
// User banks

TEST_F(PresetManagerTest, BanksAreSharedByTheWindowsOfTwoInstances)
{
    storeBanks({{"Mine", "uitt:b", "uitt:A", "uitt:c"}});
    CRegistryInstance& r = open();
    openSecond();
    CPresetManager* pm = openManager(r);
    CPresetManager* other = openManager(*second);
    settle();

    // An insert with the Factory ROM selected: the first user bank, its rename asked for.
    selectBank(pm, 1);
    EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "true"}}), Strings{});
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Mine]", "uitt:b", "uitt:A", "uitt:c"}));
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Mine"})) << "shown after the store's notice";
    EXPECT_EQ(banks(other), (Strings{"Session Bank", "Factory ROM", "Mine"}));
    settle();
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine"}));
    EXPECT_EQ(banks(other), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine"}));
    EXPECT_EQ(pm->getSelectedBank(), 2);
    EXPECT_TRUE(pm->getBankList()->isEditBoxPending());
    EXPECT_FALSE(other->getBankList()->isEditBoxPending());

    // An append goes last whatever is selected; the rename takes the list's edited text.
    EXPECT_EQ(run(pm, "bank-add"), Strings{});
    settle();
    EXPECT_EQ(banks(other), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine", "Bank"}));
    EXPECT_EQ(pm->getSelectedBank(), 4);
    EXPECT_EQ(run(pm->getBankList(), "editbox-text-changed", {{"text", "Kit"}, {"paragraph-index", "4"}}), Strings{});
    settle();
    EXPECT_EQ(banks(other), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine", "Kit"}));

    // The Session Bank and the Factory ROM keep their names and are never deleted or sorted.
    selectBank(other, 1);
    EXPECT_EQ(run(other, "bank-can-rename"), Strings{});
    EXPECT_FALSE(other->getBankList()->isEditBoxPending());
    EXPECT_EQ(run(other, "bank-delete"), Strings{});
    EXPECT_EQ(run(other, "bank-sort"), Strings{});
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Mine]", "uitt:b", "uitt:A", "uitt:c", "[Kit]"}));
    selectBank(other, 2);
    EXPECT_EQ(run(other, "bank-can-rename"), Strings{});
    EXPECT_TRUE(other->getBankList()->isEditBoxPending());

    // Sorting b, A, c gives A, b, c; deleting the last bank moves the selection up.
    selectBank(other, 3);
    EXPECT_EQ(run(other, "bank-sort"), Strings{});
    settle();
    selectBank(pm, 3);
    EXPECT_EQ(presets(pm), (Strings{"A", "b", "c"}));
    selectBank(other, 4);
    EXPECT_EQ(run(other, "bank-delete"), Strings{});
    settle();
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine"}));
    EXPECT_EQ(other->getSelectedBank(), 3);

    // A count of 0 empties the banks; a missing item changes nothing.
    test::writeFileBytes(itemFile(), "");
    storeBanks({});
    settle();
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM"}));
    storeBanks({{"Back"}});
    settle();
    std::remove(itemFile().c_str());
    EXPECT_EQ(pm->loadBanks(true), nullptr);
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Back"}));
}

// The other process's part in the test below; the normal run leaves it out.
TEST(PresetManagerOtherProcess, DISABLED_StoresABank)
{
    if (std::getenv("ZEL_PRESET_MANAGER_ROLE") == nullptr)
        return;
    test::CAppStoresScope stores{test::CAppStoresScope::Inherited{}};
    CUserBanks window;
    window.setItem(false, CString("shared-banks"));
    ASSERT_EQ(window.load(true), nullptr);
    window.addBank(0, false, CString("Shared"));
    ASSERT_EQ(window.save(21), nullptr);
}

// A window of another process stores the banks, which sends this process no notice: an open
// window shows them at its next look at the file (a timer, while it is open), and its own next
// edit keeps them.
TEST_F(PresetManagerTest, AnOpenWindowShowsBanksStoredByAnotherProcess)
{
    storeBanks({{"Mine", "uitt:A"}});
    CRegistryInstance& r = open();
    const int32_t timers = CMainLoop::getMain()->getTimerCount();
    CPresetManager* pm = openManager(r);
    settle();
    EXPECT_EQ(CMainLoop::getMain()->getTimerCount(), timers + 1) << "the window looks at the file while it is open";
    selectBank(pm, 2);
    EXPECT_EQ(test::takeErrorLines(pm->onSharedBanksCheck()), Strings{});
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Mine"})) << "nothing changed";

    test::CChildProcess other("PresetManagerOtherProcess.DISABLED_StoresABank", {"ZEL_PRESET_MANAGER_ROLE=1"});
    ASSERT_EQ(other.wait(), 0);
    EXPECT_EQ(test::takeErrorLines(pm->onSharedBanksCheck()), Strings{});
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Mine", "Shared"}));
    EXPECT_EQ(pm->getSelectedBank(), 2);
    EXPECT_EQ(presets(pm), Strings{"A"});

    selectBank(pm, 1);
    EXPECT_EQ(run(pm, "bank-add", {{"is-insert", "true"}}), Strings{});
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Mine]", "uitt:A", "[Shared]"}));
    pm->destroy();
    settle();
    EXPECT_EQ(CMainLoop::getMain()->getTimerCount(), timers);
}

// ---------------------------------------------------------------------------------------------
// The chosen preset, when another window changes its bank

// The other process's part in the tests below: it deletes or renames the preset named in its
// variable, in bank 0, as a window there does.
constexpr const char* kOtherEditVariable = "ZEL_PRESET_MANAGER_OTHER_EDIT";

TEST(PresetManagerOtherProcess, DISABLED_EditsAPreset)
{
    const char* edit = std::getenv(kOtherEditVariable);
    if (edit == nullptr)
        return;
    test::CAppStoresScope stores{test::CAppStoresScope::Inherited{}};
    CUserBanks window;
    window.setItem(false, CString("shared-banks"));
    ASSERT_EQ(window.load(true), nullptr);
    // "delete NAME" or "rename NAME TO"
    const std::string text(edit);
    const size_t blank = text.find(' ');
    const std::string verb = text.substr(0, blank);
    std::string name = text.substr(blank + 1), to;
    if (verb == "rename") {
        to = name.substr(name.find(' ') + 1);
        name = name.substr(0, name.find(' '));
    }
    CAudioPresetBank* bank = window.getBank(0);
    ASSERT_NE(bank, nullptr);
    // The presets kept are the same items, moved, as the window there keeps them.
    CPtrArray<CAudioPreset> kept;
    for (CAudioPreset* preset : bank->getPresets()) {
        if (verb == "delete" && utf8(preset->getName()) == name)
            continue;
        CAudioPreset* moved = kept.addNew();
        moved->swapContent(*preset);
        if (utf8(moved->getName()) == name)
            moved->setName(CString(to.c_str()));
    }
    bank->assign(kept);
    ASSERT_EQ(window.save(33), nullptr);
}

class PresetManagerChoiceTest : public PresetManagerTest {
protected:
    // The entries of a stored preset of bank 0.
    static int32_t storedEntryCount(const char* name)
    {
        CUserBanks read;
        read.setItem(false, CString("shared-banks"));
        EXPECT_EQ(test::takeErrorLines(read.load(true)), Strings{});
        for (const CAudioPreset* preset : read.getBank(0)->getPresets())
            if (utf8(preset->getName()) == name)
                return preset->getEntryCount();
        return -1;
    }
    // The question a preset button asks, as its command gives it to the confirmation.
    static std::string question(CPresetManager* pm, const char* button)
    {
        for (CObject* command : view(pm, (std::string(".c.presets.buttons.") + button).c_str())->children)
            if (command->getAttrString("run-event") == "popup-toggle")
                if (CObject* params = command->findObject(command->getAttrString("run-event-params")))
                    for (CObject* p : params->children)
                        if (p->getAttrString("attr") == "title-message")
                            return utf8(p->getAttrString("value"));
        return "<none>";
    }

    // How the other side changes bank Alpha: a window of a second instance in this process, or
    // another process (whose store sends no notice: the window looks at the file, as its timer
    // does once a second).
    enum class Other { instance, process };
    void otherEdits(Other other, CPresetManager* pmA, const char* verb, int32_t row, const char* name,
                    const char* to = nullptr)
    {
        if (other == Other::instance) {
            selectBank(pmA, 2);
            selectPreset(pmA, row);
            if (std::string(verb) == "delete") {
                EXPECT_EQ(run(pmA, "preset-delete"), Strings{});
            } else {
                EXPECT_EQ(run(pmA->getPresetList(), "editbox-text-changed",
                              {{"text", to}, {"paragraph-index", std::to_string(row).c_str()}}),
                          Strings{});
            }
            settle();
            return;
        }
        std::string edit = std::string(verb) + " uitt:" + name;
        if (std::string(verb) == "rename")
            edit += std::string(" uitt:") + to;
        test::CChildProcess child("PresetManagerOtherProcess.DISABLED_EditsAPreset",
                                  {std::string(kOtherEditVariable) + "=" + edit});
        ASSERT_EQ(child.wait(), 0);
    }
    void seeOtherEdit(Other other, CPresetManager* pmB)
    {
        if (other == Other::process) {
            EXPECT_EQ(test::takeErrorLines(pmB->onSharedBanksCheck()), Strings{});
        }
        settle();
    }
};

// B chose a2 of Alpha[a1, a2, a3]; the other side deletes a1: B's selection stays on a2 (now row
// 0), its questions name a2, and Delete and Update take a2, never a3, which took a2's row.
// Whether the other side is a second instance of this process or another process.
TEST_F(PresetManagerChoiceTest, DeleteAndUpdateTakeThePresetChosenAfterAnotherWindowDeletesOneBeforeIt)
{
    open();
    openSecond();
    for (const Other other : {Other::instance, Other::process}) {
        for (const char* action : {"preset-delete", "preset-replace"}) {
            SCOPED_TRACE(std::string(other == Other::instance ? "instance " : "process ") + action);
            storeBanks({{"Alpha", "uitt:a1", "uitt:a2", "uitt:a3"}});
            CRegistryInstance& r = *first;
            CPresetManager* pmB = openManager(r, "b");
            CPresetManager* pmA = openManager(*second, "a");
            settle();
            r.setAudio("plugin.mix", {0.25});
            selectBank(pmB, 2);
            selectPreset(pmB, 1);
            EXPECT_EQ(question(pmB, "delete"), "Are you sure you want to delete selected preset?[BR]\"a2\" in Alpha");

            otherEdits(other, pmA, "delete", 0, "a1");
            seeOtherEdit(other, pmB);
            EXPECT_EQ(presets(pmB), (Strings{"a2", "a3"}));
            EXPECT_EQ(pmB->getSelectedPreset(), 0) << "the selection follows a2";
            EXPECT_EQ(question(pmB, "delete"), "Are you sure you want to delete selected preset?[BR]\"a2\" in Alpha");
            EXPECT_EQ(question(pmB, "replace"), "Are you sure you want to update selected preset?[BR]\"a2\" in Alpha");

            EXPECT_EQ(run(pmB, action), Strings{});
            settle();
            if (std::string(action) == "preset-delete") {
                EXPECT_EQ(stored(), (Strings{"[Alpha]", "uitt:a3"}));
                EXPECT_EQ(presets(pmB), Strings{"a3"});
            } else {
                EXPECT_EQ(stored(), (Strings{"[Alpha]", "uitt:a2", "uitt:a3"}));
                EXPECT_GT(storedEntryCount("uitt:a2"), 1) << "a2 took the state";
                EXPECT_EQ(storedEntryCount("uitt:a3"), 1) << "a3 kept its settings";
                EXPECT_EQ(pmB->getSelectedPreset(), 0);
            }
            pmA->destroy();
            pmB->destroy();
            settle();
        }
    }
}

// The chosen preset deleted on the other side while B's question is open: B's list shows no
// preset selected, and the answer changes nothing (the message that tells the user is seen on the
// display, where the window can open it). Activate and Set as Default do the same. Renamed there,
// it is still the preset B chose: the selection stays on it, the question names its new name, and
// the answer acts on it.
TEST_F(PresetManagerChoiceTest, APresetDeletedElsewhereIsNotReplacedByItsRowAndOneRenamedIsStillTheChoice)
{
    struct Case {
        Other other;
        const char* verb;
        const char* action;
        Strings after;
        // What reaches the audio side (the state asked for an update, the preset activated).
        const char* sent;
    };
    const Case cases[] = {
        {Other::instance, "delete", "preset-delete", {"[Alpha]", "uitt:a1", "uitt:a3"}, nullptr},
        {Other::instance, "rename", "preset-delete", {"[Alpha]", "uitt:a1", "uitt:a3"}, nullptr},
        {Other::process, "delete", "preset-replace", {"[Alpha]", "uitt:a1", "uitt:a3"}, nullptr},
        {Other::process, "rename", "preset-replace", {"[Alpha]", "uitt:a1", "uitt:b2", "uitt:a3"}, "request-preset"},
        {Other::instance, "rename", "preset-set-default", {"[Alpha]", "uitt:a1", "uitt:b2", "uitt:a3"}, nullptr},
        {Other::process, "delete", "preset-activate", {"[Alpha]", "uitt:a1", "uitt:a3"}, nullptr},
        {Other::process, "rename", "preset-activate", {"[Alpha]", "uitt:a1", "uitt:b2", "uitt:a3"}, "activate-preset"},
        // A name typed in the chosen row's name box.
        {Other::process, "delete", "typed-name", {"[Alpha]", "uitt:a1", "uitt:a3"}, nullptr},
        {Other::instance, "rename", "typed-name", {"[Alpha]", "uitt:a1", "uitt:typed", "uitt:a3"}, nullptr},
    };
    open();
    openSecond();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other == Other::instance ? "instance " : "process ") + c.verb + " " + c.action);
        const bool gone = std::string(c.verb) == "delete";
        storeBanks({{"Alpha", "uitt:a1", "uitt:a2", "uitt:a3"}});
        CRegistryInstance& r = *first;
        CPresetManager* pmB = openManager(r, "b");
        CPresetManager* pmA = openManager(*second, "a");
        settle();
        selectBank(pmB, 2);
        selectPreset(pmB, 1);
        // The stored default preset's bytes.
        auto defaultPreset = [] {
            CByteArray bytes;
            CAppGlobals::getAppDataLocal()->loadData(CString("default-preset"), bytes, CAudioPreset::containerId, true);
            return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
        };
        const std::string defaultBefore = defaultPreset();
        r.instance->takeSent();

        otherEdits(c.other, pmA, c.verb, 1, "a2", "b2");
        seeOtherEdit(c.other, pmB);
        EXPECT_EQ(pmB->getSelectedPreset(), gone ? -1 : 1) << "the selection is on b2, or on no row when a2 is gone";
        EXPECT_EQ(pmB->isChoiceGone(), gone);
        EXPECT_EQ(question(pmB, "delete"), gone ? "Are you sure you want to delete selected preset?"
                                                : "Are you sure you want to delete selected preset?[BR]\"b2\" in Alpha");

        if (std::string(c.action) == "typed-name") {
            // The box was opened on a2's row, which the other side's edit left to another preset.
            EXPECT_EQ(run(pmB->getPresetList(), "editbox-text-changed", {{"text", "typed"}, {"paragraph-index", "1"}}),
                      Strings{});
        } else {
            EXPECT_EQ(run(pmB, c.action), Strings{});
        }
        settle();
        EXPECT_EQ(stored(), c.after);
        const Strings sent = sentNames(r);
        for (const char* name : {"request-preset", "activate-preset"})
            EXPECT_EQ(std::count(sent.begin(), sent.end(), name), c.sent != nullptr && std::string(c.sent) == name ? 1 : 0)
                << name;
        const std::string defaultAfter = defaultPreset();
        if (std::string(c.action) == "preset-set-default" && !gone) {
            EXPECT_NE(defaultAfter, defaultBefore) << "b2 did not become the default";
        } else {
            EXPECT_EQ(defaultAfter, defaultBefore);
        }

        // A click on a row chooses again.
        selectPreset(pmB, 1);
        EXPECT_FALSE(pmB->isChoiceGone());
        EXPECT_EQ(utf8(pmB->getChoice().presetName), c.after[2]);
        EXPECT_EQ(presets(pmB).size() + 1, c.after.size()) << "the list does not show what is stored";
        pmA->destroy();
        pmB->destroy();
        settle();
    }
}

// The chosen preset's bank deleted by the other window: B selects no bank and no preset, and
// every action on the choice (the questions' answers, Activate, Set as Default, Delete bank)
// changes nothing and asks nothing of the audio side; a click on a bank chooses again.
TEST_F(PresetManagerChoiceTest, ABankDeletedElsewhereTakesTheChoiceWithIt)
{
    storeBanks({{"Beta", "uitt:b1"}, {"Gamma", "uitt:g1"}});
    CRegistryInstance& r = open();
    openSecond();
    CPresetManager* pmB = openManager(r, "b");
    CPresetManager* pmA = openManager(*second, "a");
    settle();
    selectBank(pmB, 3);
    selectPreset(pmB, 0);
    selectBank(pmA, 3);
    EXPECT_EQ(run(pmA, "bank-delete"), Strings{});
    settle();
    EXPECT_EQ(banks(pmB), (Strings{"Session Bank", "Factory ROM", "Beta"}));
    EXPECT_EQ(pmB->getSelectedBank(), -1) << "a bank that is not Gamma is selected";
    EXPECT_EQ(presets(pmB), Strings{});
    EXPECT_TRUE(pmB->isChoiceGone());
    r.instance->takeSent();
    for (const char* action :
         {"preset-delete", "preset-replace", "preset-set-default", "preset-activate", "bank-delete", "bank-rename"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(run(pmB, action), Strings{});
        settle();
        EXPECT_EQ(stored(), (Strings{"[Beta]", "uitt:b1"}));
        EXPECT_EQ(sentNames(r), Strings{});
    }
    selectBank(pmB, 2);
    EXPECT_FALSE(pmB->isChoiceGone());
    EXPECT_EQ(presets(pmB), Strings{"b1"});
    pmA->destroy();
    pmB->destroy();
    settle();
}

// This window's own edits keep its choice where the user expects it: a rename keeps the renamed
// preset chosen, a delete goes on to the preset after it, and another window's edit of another
// bank, or a bank added before the chosen one, moves nothing.
TEST_F(PresetManagerChoiceTest, OwnEditsAndOtherBanksKeepTheChoice)
{
    storeBanks({{"Alpha", "uitt:a1", "uitt:a2", "uitt:a3"}, {"Beta", "uitt:b1"}});
    CRegistryInstance& r = open();
    openSecond();
    CPresetManager* pmB = openManager(r, "b");
    CPresetManager* pmA = openManager(*second, "a");
    settle();
    selectBank(pmB, 3);
    selectPreset(pmB, 0);
    // A bank inserted before Beta by the other instance: B stays on Beta's b1.
    selectBank(pmA, 2);
    EXPECT_EQ(run(pmA, "bank-add", {{"is-insert", "true"}}), Strings{});
    settle();
    EXPECT_EQ(banks(pmB), (Strings{"Session Bank", "Factory ROM", "Bank", "Alpha", "Beta"}));
    EXPECT_EQ(pmB->getSelectedBank(), 4);
    EXPECT_EQ(presets(pmB), Strings{"b1"});
    EXPECT_EQ(pmB->getSelectedPreset(), 0);

    selectBank(pmB, 3);
    selectPreset(pmB, 1);
    EXPECT_EQ(run(pmB->getPresetList(), "editbox-text-changed", {{"text", "mid"}, {"paragraph-index", "1"}}), Strings{});
    settle();
    EXPECT_EQ(presets(pmB), (Strings{"a1", "mid", "a3"}));
    EXPECT_EQ(pmB->getSelectedPreset(), 1);
    EXPECT_FALSE(pmB->isChoiceGone());
    EXPECT_EQ(run(pmB, "preset-delete"), Strings{});
    settle();
    EXPECT_EQ(presets(pmB), (Strings{"a1", "a3"}));
    EXPECT_EQ(pmB->getSelectedPreset(), 1) << "on to the preset after it";
    EXPECT_EQ(utf8(pmB->getChoice().presetName), "uitt:a3");
    EXPECT_EQ(run(pmB, "preset-delete"), Strings{});
    settle();
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Alpha]", "uitt:a1", "[Beta]", "uitt:b1"}));
}

TEST_F(PresetManagerTest, ADamagedItemChangesNeitherTheWindowNorTheStoredBytes)
{
    storeBanks({{"One", "uitt:A", "uitt:B"}, {"Two", "uitt:C"}});
    const std::string good = test::readFileBytes(itemFile());
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    const Strings shown = banks(pm);
    ASSERT_EQ(shown, (Strings{"Session Bank", "Factory ROM", "One", "Two"}));

    std::mt19937 random(55);
    int refused = 0;
    for (int round = 0; round < 200; ++round) {
        std::string bytes = good;
        test::mutateBytes(bytes, random, 3);
        test::writeFileBytes(itemFile(), bytes);
        CError* e = pm->loadBanks(true);
        if (e == nullptr) {
            // A mutation that still reads whole is a set of banks like any other.
            test::writeFileBytes(itemFile(), good);
            ASSERT_EQ(pm->loadBanks(true), nullptr);
            continue;
        }
        ++refused;
        releaseError(e);
        EXPECT_EQ(banks(pm), shown) << "round " << round;
        EXPECT_EQ(test::readFileBytes(itemFile()), bytes) << "round " << round;
    }
    EXPECT_GT(refused, 150);

    // An edit after a refused item keeps the old one aside.
    const std::string damaged = good.substr(0, good.size() / 2);
    test::writeFileBytes(itemFile(), damaged);
    CError* e = pm->loadBanks(true);
    ASSERT_NE(e, nullptr);
    releaseError(e);
    selectBank(pm, 3);
    EXPECT_EQ(run(pm, "bank-delete"), Strings{});
    EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable"), damaged);
    EXPECT_EQ(stored(), (Strings{"[One]", "uitt:A", "uitt:B"}));
}

// A stored list in which bank Two claims the identity of One's preset (a damaged or hand-edited
// file): a delete in one window's manager takes the bank chosen, and sticks for the other.
TEST_F(PresetManagerTest, ADeleteInAListWhoseIdentitiesCollideTakesTheChosenBankAndSticks)
{
    struct Case {
        const char* what;
        int32_t row;
        Strings kept;
    };
    const Case cases[] = {
        {"the bank that claims", 3, {"[One]", "uitt:A"}},
        {"the bank whose preset is claimed", 2, {"[Two]", "uitt:C"}},
    };
    CRegistryInstance& r = open();
    openSecond();
    CPresetManager* pm = openManager(r);
    CPresetManager* other = openManager(*second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPtrArray<CAudioPresetBank> list;
        list.addNew()->setName(CString("One"));
        list.addNew()->setName(CString("Two"));
        for (int k = 0; k < 2; ++k) {
            CAudioPreset* preset = list[k]->addPreset();
            preset->setName(CString(k == 0 ? "uitt:A" : "uitt:C"));
            preset->findOrInsertEntry(CString("mix"))->assign("\1\0\0\0", 4);
        }
        list[0]->setIdentity({21, 1});
        list[0]->getPreset(0)->setIdentity({21, 2});
        list[1]->setIdentity({21, 2});
        list[1]->getPreset(0)->setIdentity({21, 3});
        CByteArray bytes;
        ASSERT_EQ(CUserBanks::writeList(list, bytes), nullptr);
        ASSERT_EQ(CAppGlobals::getAppDataLocal()->saveData(CString("shared-banks"), bytes, 9,
                                                           CAudioPresetBank::listContainerId),
                  nullptr);
        for (CPresetManager* m : {pm, other})
            ASSERT_EQ(m->loadBanks(true), nullptr);
        settle();
        ASSERT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "One", "Two"}));
        selectBank(pm, c.row);
        selectBank(other, 2);
        EXPECT_EQ(run(pm, "bank-delete"), Strings{});
        settle();
        EXPECT_EQ(stored(), c.kept);
        EXPECT_EQ(banks(other), (Strings{"Session Bank", "Factory ROM", c.kept[0].substr(1, 3)}));
        EXPECT_EQ(run(other, "bank-add"), Strings{});
        settle();
        Strings after = c.kept;
        after.push_back("[Bank]");
        EXPECT_EQ(stored(), after);
        EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", c.kept[0].substr(1, 3), "Bank"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Presets

TEST_F(PresetManagerTest, TheCurrentStateBecomesAUserPreset)
{
    storeBanks({{"Mine", "uitt:First", "uitt:Second"}, {"Empty"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    r.setAudio("plugin.mix", {0.25});
    selectBank(pm, 2);
    selectPreset(pm, 1);
    r.instance->takeSent();

    // Inserted before the selected preset, then renamed in place.
    EXPECT_EQ(run(pm, "preset-add", {{"is-insert", "true"}}), Strings{});
    std::vector<CSentMessage> sent = r.instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "request-preset");
    EXPECT_EQ(sent[0].u32At(8), 0u) << "not from the factory";
    EXPECT_EQ(sent[0].u32At(12), 0xFFFFFFFFu) << "the current state";
    settle();
    const Strings withState = stored();
    ASSERT_EQ(withState.size(), 5u);
    EXPECT_EQ(withState[1], "uitt:First");
    EXPECT_EQ(withState[3], "uitt:Second");
    EXPECT_EQ(presets(pm)[1], withState[2].substr(5));
    EXPECT_EQ(pm->getSelectedPreset(), 1);
    EXPECT_TRUE(pm->getPresetList()->isEditBoxPending());

    // The rename keeps the id.
    EXPECT_EQ(run(pm->getPresetList(), "editbox-text-changed", {{"text", "Soft"}, {"paragraph-index", "1"}}),
              Strings{});
    settle();
    EXPECT_EQ(stored()[2], "uitt:Soft");

    // Replace keeps the display name and takes the state's entries.
    CUserBanks before;
    before.setItem(false, CString("shared-banks"));
    ASSERT_EQ(before.load(true), nullptr);
    const CAudioPreset* fromState = before.getBank(0)->getPreset(1);
    ASSERT_GT(fromState->getEntryCount(), 0);
    selectPreset(pm, 0);
    EXPECT_EQ(run(pm, "preset-replace"), Strings{});
    settle();
    CUserBanks after;
    after.setItem(false, CString("shared-banks"));
    ASSERT_EQ(after.load(true), nullptr);
    const CAudioPreset* replaced = after.getBank(0)->getPreset(0);
    EXPECT_EQ(utf8(replaced->getName()), "uitt:First");
    EXPECT_EQ(replaced->getEntryCount(), fromState->getEntryCount());
    const CByteArray* mix = replaced->findEntry(CString("mix"));
    const CByteArray* mixFromState = fromState->findEntry(CString("mix"));
    ASSERT_NE(mix, nullptr);
    ASSERT_NE(mixFromState, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mix->getData()), size_t(mix->getSize())),
              std::string(reinterpret_cast<const char*>(mixFromState->getData()), size_t(mixFromState->getSize())));

    // An empty bank takes the preset as its only one.
    selectBank(pm, 3);
    EXPECT_EQ(run(pm, "preset-add"), Strings{});
    settle();
    EXPECT_EQ(presets(pm).size(), 1u);

    // Delete, and the list follows.
    selectBank(pm, 2);
    selectPreset(pm, 1);
    EXPECT_EQ(run(pm, "preset-delete"), Strings{});
    settle();
    EXPECT_EQ(presets(pm), (Strings{"First", "Second"}));
}

TEST_F(PresetManagerTest, AStateWithoutANameIsNamedPreset)
{
    storeBanks({{"Mine"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    selectBank(pm, 2);
    EXPECT_EQ(run(pm, "preset-add"), Strings{});
    ASSERT_EQ(pm->getPendingRequestCount(), 1);
    CAudioPreset unnamed;
    unnamed.setName(CString("uitt:"));
    ASSERT_EQ(pm->onPresetData(0, unnamed), nullptr);
    EXPECT_EQ(pm->getPendingRequestCount(), 0);
    settle(); // the audio side's own reply finds no request
    EXPECT_EQ(stored(), (Strings{"[Mine]", "uitt:Preset"}));
    EXPECT_EQ(presets(pm), Strings{"Preset"});
}

TEST_F(PresetManagerTest, ActivationAndDefaultPresetsByBank)
{
    storeBanks({{"Mine", "uitt:A"}, {"Empty"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    r.instance->takeSent();

    selectPreset(pm, 2);
    EXPECT_EQ(run(pm, "preset-activate"), Strings{});
    selectBank(pm, 1);
    selectPreset(pm, 3);
    EXPECT_EQ(test::takeErrorLines(pm->getPresetList()->sendEvent(CString("paragraph-dbl-clicked"), false)), Strings{});
    selectBank(pm, 3);
    EXPECT_EQ(run(pm, "preset-activate"), Strings{}) << "an empty user bank sends nothing";
    selectBank(pm, 2);
    EXPECT_EQ(run(pm, "preset-activate"), Strings{});
    std::vector<CSentMessage> sent = r.instance->takeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "set-current-program");
    EXPECT_EQ(sent[0].u32At(4), 2u);
    EXPECT_EQ(sent[1].name, "activate-factory-preset");
    EXPECT_EQ(sent[1].u32At(4), 3u);
    EXPECT_EQ(sent[2].name, "activate-preset");
    settle();

    // A Factory ROM preset becomes the default when its data arrive.
    selectBank(pm, 1);
    selectPreset(pm, 2);
    const Strings before = stored();
    EXPECT_EQ(run(pm, "preset-set-default"), Strings{});
    CByteArray bytes;
    CAppGlobals::getAppDataLocal()->loadData(CString("default-preset"), bytes, CAudioPreset::containerId, true);
    EXPECT_EQ(bytes.getSize(), 0);
    settle();
    CAppGlobals::getAppDataLocal()->loadData(CString("default-preset"), bytes, CAudioPreset::containerId, true);
    CAudioPreset preset;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    ASSERT_EQ(preset.read(&reader), nullptr);
    EXPECT_EQ(utf8(preset.getName()), "uitt:P2");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(utf8(r.registry->getProgramName(0)), "uitt:P0");

    // A Session program's rename goes to the audio side; the list follows its update.
    selectBank(pm, 0);
    EXPECT_EQ(run(pm->getPresetList(), "editbox-text-changed", {{"text", "Loud"}, {"paragraph-index", "1"}}),
              Strings{});
    settle();
    EXPECT_EQ(utf8(r.registry->getProgramName(1)), "uitt:Loud");
    EXPECT_EQ(presets(pm)[1], "Loud");
}

// ---------------------------------------------------------------------------------------------
// Files

TEST_F(PresetManagerTest, ABankFileGoesOutAndComesBackAsTheFirstUserBank)
{
    storeBanks({{"Mine", "uitt:A", "uitt:B"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    selectBank(pm, 2);
    EXPECT_EQ(run(pm, "bank-save"), Strings{});
    settle();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].proposedName, "Dravenholt_Mine");
    EXPECT_EQ(chooser.requests[0].filters, (std::vector<std::pair<std::string, std::string>>{{"cbf", "Compressed bank files"}}));
    ASSERT_TRUE(chooser.answer({files.file("Mine")}));
    settle();
    ASSERT_FALSE(test::readFileBytes(files.file("Mine.cbf")).empty());

    selectBank(pm, 1);
    EXPECT_EQ(run(pm, "bank-load"), Strings{});
    settle();
    ASSERT_TRUE(chooser.answer({files.file("Mine.cbf")}));
    settle();
    EXPECT_EQ(triggers, Strings{});
    EXPECT_EQ(stored(), (Strings{"[Mine]", "uitt:A", "uitt:B", "[Mine]", "uitt:A", "uitt:B"}));
    EXPECT_EQ(pm->getSelectedBank(), 2);
    EXPECT_FALSE(pm->getBankList()->isEditBoxPending());

    // The Session Bank is written as the audio side reports it.
    selectBank(pm, 0);
    EXPECT_EQ(run(pm, "bank-save"), Strings{});
    settle();
    EXPECT_EQ(chooser.requests.back().proposedName, "Dravenholt_Session Bank");
    ASSERT_TRUE(chooser.answer({files.file("Session.cbf")}));
    settle();
    CAudioPresetBank session;
    ASSERT_EQ(session.loadFile(CString(files.file("Session.cbf").c_str())), nullptr);
    ASSERT_EQ(session.getPresetCount(), 4);
    EXPECT_EQ(utf8(session.getPreset(3)->getName()), "uitt:P3");
    EXPECT_EQ(pm->getPendingRequestCount(), 0);

    // A cancel, or a window closed before the answer, does nothing.
    const Strings before = stored();
    EXPECT_EQ(run(pm, "bank-load"), Strings{});
    settle();
    ASSERT_TRUE(chooser.cancel());
    settle();
    CPresetManager* gone = openManager(r, "gone");
    selectBank(gone, 2);
    EXPECT_EQ(run(gone, "bank-save"), Strings{});
    settle();
    gone->destroy();
    ASSERT_TRUE(chooser.answer({files.file("Late.cbf")}));
    settle();
    EXPECT_FALSE(std::filesystem::exists(files.file("Late.cbf")));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(triggers, Strings{});
}

TEST_F(PresetManagerTest, FilesWithAForeignIdOrNoContainerAreRefusedAndChangeNothing)
{
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();
    auto writeBank = [this](const char* file, std::vector<const char*> names) {
        CAudioPresetBank bank;
        bank.setName(CString("Swap"));
        for (const char* n : names)
            bank.addPreset()->setName(CString(n));
        EXPECT_EQ(CPresetFiles::writeBankFile(CString(files.file(file).c_str()), bank), nullptr);
    };
    writeBank("compat.cbf", {"old:A", "old:B"});
    writeBank("foreign.cbf", {"old:A", "zzz:B"});
    CAudioPreset preset;
    preset.setName(CString("uitt:Single"));
    ASSERT_EQ(CPresetFiles::writePresetFile(CString(files.file("single.cpf").c_str()), preset), nullptr);

    auto loadBank = [&](const std::string& path) {
        EXPECT_EQ(run(pm, "perform-bank-load", {{"filename", ""}, {"path", ""}}), Strings{});
        const auto slash = path.rfind('/');
        return run(pm, "perform-bank-load",
                   {{"filename", path.substr(slash + 1).c_str()}, {"path", path.substr(0, slash + 1).c_str()}});
    };
    ASSERT_EQ(pm->setAttr(CString("preset-id-compat"), CString("old"), true), nullptr);
    EXPECT_EQ(loadBank(files.file("foreign.cbf")), Strings{});
    EXPECT_EQ(triggers, Strings{"error-bank-load"});
    EXPECT_EQ(pm->getUserBanks().getCount(), 0);
    EXPECT_EQ(loadBank(files.file("single.cpf")), Strings{}) << "an 'aprs' container is no bank";
    EXPECT_EQ(loadBank(files.file("missing.cbf")), Strings{});
    EXPECT_EQ(triggers, (Strings{"error-bank-load", "error-bank-load", "error-bank-load"}));
    EXPECT_EQ(pm->getUserBanks().getCount(), 0);

    triggers.clear();
    EXPECT_EQ(loadBank(files.file("compat.cbf")), Strings{});
    EXPECT_EQ(triggers, Strings{});
    EXPECT_EQ(stored(), (Strings{"[Swap]", "uitt:A", "uitt:B"}));
    settle();

    // A preset file: first in a user bank without a selection; a broken one changes nothing.
    selectBank(pm, 2);
    select(pm->getPresetList(), -1);
    pm->getPresetList()->getEditor()->selectedParagraph = -1;
    EXPECT_EQ(run(pm, "perform-preset-load", {{"filename", "single.cpf"}, {"path", (files.path + "/").c_str()}}),
              Strings{});
    EXPECT_EQ(stored(), (Strings{"[Swap]", "uitt:Single", "uitt:A", "uitt:B"}));
    test::writeFileBytes(files.file("broken.cpf"), test::readFileBytes(files.file("single.cpf")).substr(0, 20));
    EXPECT_EQ(run(pm, "perform-preset-load", {{"filename", "broken.cpf"}, {"path", (files.path + "/").c_str()}}),
              Strings{});
    EXPECT_EQ(triggers, Strings{"error-preset-load"});
    EXPECT_EQ(stored(), (Strings{"[Swap]", "uitt:Single", "uitt:A", "uitt:B"}));

    // A save into a folder that does not exist: the message with the file and the reason, and
    // nothing on disk.
    triggers.clear();
    EXPECT_EQ(run(pm, "perform-bank-save", {{"filename", "x.cbf"}, {"path", (files.path + "/none/").c_str()}}),
              Strings{});
    EXPECT_EQ(triggers, Strings{"error-bank-save"});
    selectBank(pm, 0);
    EXPECT_EQ(run(pm, "perform-preset-save", {{"filename", "x.cpf"}, {"path", (files.path + "/none/").c_str()}}),
              Strings{});
    settle();
    EXPECT_EQ(triggers, (Strings{"error-bank-save", "error-preset-save"}));
    EXPECT_EQ(triggerMessages,
              (Strings{"File write error. '" + files.path + "/none/x.cbf' could not be written: No such file or directory.",
                       "File write error. '" + files.path + "/none/x.cpf' could not be written: No such file or directory."}));
    EXPECT_FALSE(std::filesystem::exists(files.path + "/none"));
    EXPECT_EQ(pm->getPendingRequestCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// The template

TEST_F(PresetManagerTest, TheTemplatesButtonsAndConfirmations)
{
    storeBanks({{"Mine", "uitt:A"}});
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    settle();

    // A right click on the bank "+" inserts, a left click appends.
    CView* add = view(pm, ".c.banks.buttons.add");
    selectBank(pm, 2);
    EXPECT_EQ(run(add, "mouse-press-r"), Strings{});
    EXPECT_EQ(run(add, "mouse-release-r"), Strings{});
    settle();
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine"}));
    EXPECT_EQ(run(add, "mouse-press"), Strings{});
    EXPECT_EQ(run(add, "mouse-release"), Strings{});
    settle();
    EXPECT_EQ(banks(pm), (Strings{"Session Bank", "Factory ROM", "Bank", "Mine", "Bank"}));

    // The confirmation a delete asks: opened below the button as the window opener does, with
    // the parameters the button's command gives.
    selectBank(pm, 3);
    CView* del = view(pm, ".c.banks.buttons.delete");
    auto confirmation = [&](CView* button) {
        CObject* params = nullptr;
        for (CObject* command : button->children)
            if (command->getAttrString("run-event") == "popup-toggle")
                params = command->findObject(command->getAttrString("run-event-params"));
        EXPECT_NE(params, nullptr);
        if (params == nullptr)
            return static_cast<CView*>(nullptr);
        CAttrMap attrs;
        for (CObject* p : params->children)
            attrs.setText(p->getAttrString("attr"), p->getAttrString("value"));
        EXPECT_EQ(utf8(params->getAttrString("popup-tag")), "ui:win-confirmation");
        CView* window = nullptr;
        EXPECT_EQ(test::takeErrorLines(
                      button->createChild(window, CString("ui:win-confirmation"), CString("popup-1"), true, &attrs)),
                  Strings{});
        window->initAttrMap = nullptr;
        return window;
    };
    CView* window = confirmation(del);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(utf8(window->findObject(CString(".caption"))->getAttrString("title")), "Delete bank?");
    CView* cancel = dynamic_cast<CView*>(window->findObject(CString(".buttons.close")));
    EXPECT_EQ(run(cancel, "mouse-press"), Strings{});
    EXPECT_EQ(run(cancel, "mouse-release"), Strings{});
    settle();
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Mine]", "uitt:A", "[Bank]"}));
    CView* confirm = dynamic_cast<CView*>(window->findObject(CString(".buttons.confirm")));
    EXPECT_EQ(utf8(confirm->getAttrString("title")), "Delete");
    EXPECT_EQ(run(confirm, "mouse-press"), Strings{});
    EXPECT_EQ(run(confirm, "mouse-release"), Strings{});
    settle();
    EXPECT_EQ(stored(), (Strings{"[Bank]", "[Bank]"}));
}

// The failure messages of the template: each trigger opens the message window with its texts.
TEST_F(PresetManagerTest, EachFailureTriggerOpensItsMessage)
{
    CRegistryInstance& r = open();
    CPresetManager* pm = openManager(r);
    struct Case {
        const char* trigger;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {"error-bank-load", "Bank file load", "Unsupported file or file read error."},
        {"error-bank-save", "Bank file save", "File write error."},
        {"error-preset-load", "Preset file load", "Unsupported file or file read error."},
        {"error-preset-save", "Preset file save", "File write error."},
        {"error-preset-type", "Preset file load", "Unsupported preset type."},
    };
    for (const Case& c : cases) {
        int found = 0;
        for (CObject* child : pm->children) {
            if (child->getAttrString("on-event") != c.trigger || child->getAttrString("run-event") != "popup-toggle")
                continue;
            ++found;
            EXPECT_EQ(utf8(child->getShortName()).rfind("view-command-error", 0), 0u);
            CObject* params = child->findObject(child->getAttrString("run-event-params"));
            ASSERT_NE(params, nullptr);
            EXPECT_EQ(utf8(params->getAttrString("popup-tag")), "ui:win-message");
            std::map<std::string, std::string> values;
            for (CObject* p : params->children)
                values[utf8(p->getAttrString("attr"))] = utf8(p->getAttrString("value"));
            EXPECT_EQ(values["title"], c.title);
            EXPECT_EQ(values["title-message"], c.message);
            EXPECT_EQ(values["text-alignment"], "left");
        }
        EXPECT_EQ(found, 1) << c.trigger;
    }
}

} // namespace
} // namespace zel
