/*
 * Runs preset lists inside a registry instance and checks both what they show and what they send.
 * Banks are written to the application data as an item, a document is loaded into the instance,
 * and the lists are then read by list id or given an activate-preset event. Registry answers and
 * notices of a saved item take effect only in settle(), so expectations before and after that call
 * differ on purpose. takeSent() hands over the messages gathered since the last take, which is why
 * tests call it once before the action they measure.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CDynListPresets.h"
#include "UI/CUserBanks.h"
#include "UI/PresetControlsTestKit.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::CSentMessage;
using test::utf8;
using Strings = std::vector<std::string>;

// A bank list item of banks given as name and preset names.
CByteArray bankList(const std::vector<std::pair<std::string, Strings>>& banks)
{
    CPtrArray<CAudioPresetBank> list;
    for (const auto& [name, presets] : banks) {
        CAudioPresetBank* bank = list.addNew();
        bank->setName(CString(name.c_str()));
        for (const std::string& p : presets)
            bank->addPreset()->setName(CString(p.c_str()));
    }
    CByteArray bytes;
    CError* e = CUserBanks::writeList(list, bytes);
    // A non-fatal check, because the fatal ASSERT macros compile only in functions that return
    // void.
    EXPECT_EQ(e, nullptr);
    return bytes;
}

using test::saveItem;

Strings titles(CDynList* list, int32_t listId)
{
    CPtrArray<CString> t;
    list->getItemTitles(listId, t);
    Strings out;
    for (const CString* s : t)
        out.push_back(utf8(*s));
    return out;
}

class PresetLists : public test::PresetControlsTest {
protected:
    // Saves the banks before the document loads, so the list shows them without a settle(). Ids in
    // the resulting menu: list 0 is the top level, 1 the session, 2 the factory, 3 bank A and 4
    // bank B.
    CDynListPresets* openWithBanks(CRegistryInstance*& r)
    {
        saveItem("shared-banks", bankList({{"A", {"uitt:One"}}, {"B", {"uitt:Drums:Tight", "Plain", "uitt:a:b"}}}));
        r = &open();
        load(*r, "PresetLists.xml");
        return r->instance->find<CDynListPresets>("ui.presets");
    }
    // A null argument leaves that parameter out of the event altogether, which is a different case
    // from passing "0". Returns the event's error, null on success.
    static CError* activate(CDynListPresets* list, const char* listId, const char* index)
    {
        CAttrMap params;
        if (listId != nullptr)
            params.setText(CString("list-id"), CString(listId));
        if (index != nullptr)
            params.setText(CString("index"), CString(index));
        return list->runEvent(CString("activate-preset"), &params);
    }
};

TEST_F(PresetLists, BanksSessionAndFactoryListsWithTheirSubLists)
{
    CRegistryInstance* r = nullptr;
    CDynListPresets* list = openWithBanks(r);
    EXPECT_EQ(titles(list, 0), (Strings{"Session Bank", "Factory ROM", "A", "B"}));
    EXPECT_EQ(list->getItemListId(-1, 0), 0);
    // A top-level row opens the list whose id is the row plus one: row 3 is B, so its list is 4.
    // Rows inside a bank open nothing and give -1.
    EXPECT_EQ(list->getItemListId(0, 0), 1);
    EXPECT_EQ(list->getItemListId(0, 3), 4);
    EXPECT_EQ(list->getItemListId(4, 0), -1);
    // The cut is at the first colon only: "uitt:Drums:Tight" keeps "Drums:Tight", and "Plain",
    // without a colon, stays whole.
    EXPECT_EQ(titles(list, 4), (Strings{"Drums:Tight", "Plain", "a:b"}));
    // Two fixed lists and two banks use ids 1 to 4, so 5 is the first invalid one. It yields one
    // marked row with a message instead of failing.
    EXPECT_EQ(titles(list, 5), (Strings{"Invalid list identifier 5"}));
    EXPECT_TRUE(list->isItemMarked(5, 0));
    EXPECT_TRUE(titles(list, 1).empty()) << "before the registry answers";
    EXPECT_EQ(list->getSelectedItem(1), -1);
    settle();
    // The registry's names carry its id before a colon; the lists show the name after it.
    EXPECT_EQ(titles(list, 1), (Strings{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(titles(list, 2), (Strings{"P0", "P1", "P2", "P3"}));
    EXPECT_EQ(list->getSelectedItem(1), 0);
    EXPECT_EQ(list->getSelectedItem(0), -1);
}

TEST_F(PresetLists, AChoiceActivatesThePresetOfItsList)
{
    CRegistryInstance* r = nullptr;
    CDynListPresets* list = openWithBanks(r);
    settle();
    // Discards what opening and loading sent, so the count below covers the choice alone.
    r->instance->takeSent();
    ASSERT_EQ(activate(list, "1", "3"), nullptr);
    std::vector<CSentMessage> sent = r->instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "set-current-program");
    EXPECT_EQ(sent[0].u32At(4), 3u);
    settle();
    EXPECT_EQ(list->getSelectedItem(1), 3);

    // None of these names a preset: a top-level row, no list id, the row just past B's three
    // presets, a negative row and an unknown list. Each must return no error and send nothing.
    for (const auto& c : std::vector<std::pair<const char*, const char*>>{
             {"0", "1"}, {nullptr, "1"}, {"4", "3"}, {"4", "-1"}, {"6", "0"}}) {
        ASSERT_EQ(activate(list, c.first, c.second), nullptr);
        EXPECT_TRUE(r->instance->takeSent().empty()) << (c.first ? c.first : "none") << " " << c.second;
    }
    ASSERT_EQ(activate(list, "2", "1"), nullptr);
    ASSERT_EQ(activate(list, "4", "0"), nullptr);
    sent = r->instance->takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "activate-factory-preset");
    EXPECT_EQ(sent[0].u32At(4), 1u);
    EXPECT_EQ(sent[1].name, "activate-preset");
    EXPECT_EQ(sent[1].u32At(4), 0xFFFFFFFFu) << "every channel group";
}

// Agreed change: an item that does not read whole leaves banks and titles as they were and
// tells no viewer; an item of no banks empties them.
TEST_F(PresetLists, AnItemThatDoesNotReadWholeChangesNothing)
{
    CRegistryInstance* r = nullptr;
    CDynListPresets* list = openWithBanks(r);
    settle();
    auto* probe = test::makeObject<test::CProbeObject>(r->instance->ui, "test:probe", "ears", {});
    int32_t updates = 0;
    probe->hook = [&](test::CProbeObject*, CAttrMap*) { ++updates; };
    probe->listenObject(list->getFullName(), CString("dynamic-list-updated"), CString("hook"));

    CByteArray cut = bankList({{"C", {"uitt:x"}}, {"D", {"uitt:y", "uitt:z"}}});
    // Dropping the last three bytes leaves an item that starts well but ends short, so neither C
    // nor D may appear.
    saveItem("shared-banks", CByteArray(cut.getData(), cut.getSize() - 3));
    settle();
    EXPECT_EQ(titles(list, 0), (Strings{"Session Bank", "Factory ROM", "A", "B"}));
    EXPECT_EQ(titles(list, 4), (Strings{"Drums:Tight", "Plain", "a:b"}));
    EXPECT_EQ(updates, 0);

    saveItem("shared-banks", bankList({}));
    settle();
    EXPECT_EQ(titles(list, 0), (Strings{"Session Bank", "Factory ROM"}));
    // Still one in total: the refused item added no update, and the empty one added exactly one.
    EXPECT_EQ(updates, 1);
}

TEST_F(PresetLists, ABankSavedInOneInstanceReachesThePopupOfAnother)
{
    CRegistryInstance* r = nullptr;
    CDynListPresets* list = openWithBanks(r);
    CRegistryInstance& other = openSecond();
    load(other, "PresetLists.xml");
    CDynListPresets* otherList = other.instance->find<CDynListPresets>("ui.presets");
    saveItem("shared-banks", bankList({{"A", {"uitt:One"}}, {"New", {"uitt:Fresh"}}}));
    EXPECT_EQ(titles(otherList, 0), (Strings{"Session Bank", "Factory ROM", "A", "B"})) << "posted, not yet run";
    settle();
    EXPECT_EQ(titles(otherList, 0), (Strings{"Session Bank", "Factory ROM", "A", "New"}));
    // List ids go by position, so 4 now means New, which took B's place.
    EXPECT_EQ(titles(list, 4), (Strings{"Fresh"}));
}

TEST_F(PresetLists, TheFlatListJoinsTheSharedAndTheUserBankAfterASeparator)
{
    saveItem("flat-shared", bankList({{"S", {"uitt:One", "uitt:Two"}}}));
    saveItem("flat-user", bankList({{"U", {"uitt:Mine"}}}));
    CRegistryInstance& r = open();
    load(r, "PresetLists.xml");
    settle();
    auto* flat = r.instance->find<CDynListPresets>("ui.flat");
    // The separator takes a row of its own, so the user bank's first preset has index 3, not 2.
    EXPECT_EQ(titles(flat, 0), (Strings{"One", "Two", "[IMG=is.button#HR:Action]", "Mine"}));
    EXPECT_TRUE(titles(flat, 1).empty());
    EXPECT_EQ(flat->getItemListId(0, 0), -1);
    r.instance->takeSent();
    CAttrMap separator;
    separator.setText(CString("index"), CString("2"));
    ASSERT_EQ(flat->runEvent(CString("activate-preset"), &separator), nullptr);
    EXPECT_TRUE(r.instance->takeSent().empty());
    CAttrMap user;
    user.setText(CString("index"), CString("3"));
    // The flat list has no list 7, yet the choice still goes through: here the index alone picks
    // the preset.
    user.setText(CString("list-id"), CString("7"));
    ASSERT_EQ(flat->runEvent(CString("activate-preset"), &user), nullptr);
    std::vector<CSentMessage> sent = r.instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "activate-preset");
}

} // namespace
} // namespace zel
