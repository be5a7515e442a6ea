#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CInputZipStream.h"
#include "Platform/CFileLock.h"
#include "UI/CUserBanks.h"
#include "support/CAppStoresScope.h"
#include "support/CChildProcess.h"
#include "support/CByteTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"
#include "support/SeededMutation.h"
#include "support/CSequentialPendingMerge.h"

namespace zel {
namespace {

using test::utf8;
using Strings = std::vector<std::string>;

// Bank names, each followed by its preset names.
Strings contentOf(const CUserBanks& banks)
{
    Strings out;
    for (const CAudioPresetBank* bank : banks.getBanks()) {
        out.push_back("[" + utf8(bank->getName()) + "]");
        for (const CAudioPreset* preset : bank->getPresets())
            out.push_back(utf8(preset->getName()));
    }
    return out;
}

void addPresets(CAudioPresetBank* bank, const std::vector<const char*>& names)
{
    for (const char* name : names) {
        CAudioPreset* preset = bank->addPreset();
        preset->setName(name);
        preset->findOrInsertEntry("OutGain")->assign("\0\0\0\0", 2);
    }
}

class UserBanksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (CUserBanks* b : {&first, &second})
            b->setItem(false, CString("shared-banks"));
    }

    std::string itemFile() const
    {
        return utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "/shared-banks";
    }

    test::CAppStoresScope stores;
    // Two windows, as in two instances of the process.
    CUserBanks first;
    CUserBanks second;
};

TEST_F(UserBanksTest, BanksAreSharedThroughTheItem)
{
    EXPECT_EQ(first.load(true), nullptr);
    EXPECT_EQ(first.getCount(), 0);
    // An insert with the Factory ROM selected makes the bank the first user bank.
    EXPECT_EQ(first.addBank(1, true, CString("Bank")), 2);
    addPresets(first.getBank(0), {"DRV:Kick"});
    EXPECT_EQ(first.addBank(0, false, CString("Second")), 3);
    EXPECT_EQ(first.addBank(3, true, CString("Between")), 3);
    ASSERT_EQ(first.save(1), nullptr);

    ASSERT_EQ(second.load(false), nullptr);
    EXPECT_EQ(contentOf(second), (Strings{"[Bank]", "DRV:Kick", "[Between]", "[Second]"}));
    EXPECT_FALSE(second.renameBank(1, CString("Factory")));
    EXPECT_TRUE(second.renameBank(4, CString("Last")));
    EXPECT_FALSE(second.deleteBank(5));
    EXPECT_TRUE(second.deleteBank(3));
    ASSERT_EQ(second.save(2), nullptr);
    ASSERT_EQ(first.load(false), nullptr);
    EXPECT_EQ(contentOf(first), (Strings{"[Bank]", "DRV:Kick", "[Last]"}));
}

TEST_F(UserBanksTest, AddAndInsertPlaces)
{
    struct Case {
        int32_t selected;
        bool insert;
        int32_t paragraph;
    };
    // Two user banks: paragraphs 2 and 3.
    const Case cases[] = {{0, true, 2}, {1, true, 2}, {2, true, 2}, {3, true, 3}, {9, true, 4},
                          {0, false, 4}, {3, false, 4}};
    for (const Case& c : cases) {
        CUserBanks banks;
        banks.insertBank(0)->setName("a");
        banks.insertBank(1)->setName("b");
        EXPECT_EQ(banks.addBank(c.selected, c.insert, CString("Bank")), c.paragraph) << c.selected << c.insert;
        EXPECT_EQ(utf8(banks.getBank(c.paragraph - 2)->getName()), "Bank");
        EXPECT_EQ(banks.getCount(), 3);
    }
}

TEST_F(UserBanksTest, SortOrdersByLoweredNames)
{
    first.addBank(0, false, CString("B"));
    addPresets(first.getBank(0), {"DRV:b", "DRV:A", "DRV:c"});
    EXPECT_FALSE(first.sortBank(1));
    EXPECT_TRUE(first.sortBank(2));
    EXPECT_EQ(contentOf(first), (Strings{"[B]", "DRV:A", "DRV:b", "DRV:c"}));
}

// A count of 0 empties the banks; a missing item changes nothing.
TEST_F(UserBanksTest, EmptyListAndMissingItem)
{
    first.addBank(0, false, CString("Kept"));
    ASSERT_EQ(first.load(true), nullptr);
    EXPECT_EQ(first.getCount(), 1);
    ASSERT_EQ(first.save(1), nullptr);

    CByteArray zero;
    zero.setSize(4);
    storeU32(zero.getData(), 0);
    CAppGlobals::getAppDataLocal()->saveData(CString("shared-banks"), zero, 0, CAudioPresetBank::listContainerId);
    ASSERT_EQ(first.load(true), nullptr);
    EXPECT_EQ(first.getCount(), 0);
}

// Damaged items either load whole or change neither the banks nor the stored bytes; the
// first save after a refused item keeps the old one aside before it writes.
TEST_F(UserBanksTest, DamagedItemsChangeNothingAndAreKeptAside)
{
    first.addBank(0, false, CString("One"));
    addPresets(first.getBank(0), {"DRV:A", "DRV:B"});
    first.addBank(0, false, CString("Two"));
    addPresets(first.getBank(1), {"DRV:C"});
    ASSERT_EQ(first.save(1), nullptr);
    const std::string good = test::readFileBytes(itemFile());
    ASSERT_FALSE(good.empty());
    const Strings before = contentOf(first);

    std::mt19937 random(112);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        test::mutateBytes(bytes, random, 3);
        test::writeFileBytes(itemFile(), bytes);
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        window.addBank(0, false, CString("Own"));
        CError* e = window.load(true);
        if (e != nullptr) {
            ++refused;
            releaseError(e);
            EXPECT_EQ(contentOf(window), Strings{"[Own]"}) << "round " << round;
            EXPECT_TRUE(window.isStoredItemUnreadable());
        }
        EXPECT_EQ(test::readFileBytes(itemFile()), bytes) << "round " << round;
    }
    EXPECT_GT(refused, 250);

    // An edit after a refused item.
    std::string damaged = good.substr(0, good.size() / 2);
    test::writeFileBytes(itemFile(), damaged);
    CError* e = first.load(true);
    ASSERT_NE(e, nullptr);
    releaseError(e);
    EXPECT_EQ(contentOf(first), before);
    first.renameBank(2, CString("Renamed"));
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable"), damaged);
    // The user is told what was set aside and where, once.
    EXPECT_EQ(test::takeErrorMessage(first.takeSetAsideNotice()),
              "The stored user banks could not be read; they were kept as '" +
                  utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "shared-banks-unreadable'.");
    EXPECT_EQ(first.takeSetAsideNotice(), nullptr);
    EXPECT_FALSE(first.isStoredItemUnreadable());
    ASSERT_EQ(second.load(true), nullptr);
    EXPECT_EQ(contentOf(second)[0], "[Renamed]");

    // A second damaged item goes beside the first.
    test::writeFileBytes(itemFile(), "garbage");
    e = second.load(true);
    ASSERT_NE(e, nullptr);
    releaseError(e);
    ASSERT_EQ(second.save(2), nullptr);
    EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable"), damaged);
    EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable-2"), "garbage");
    // Saves after a good load move nothing.
    ASSERT_EQ(second.load(true), nullptr);
    ASSERT_EQ(second.save(2), nullptr);
    EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable-3"), "");
}

// A save the store refuses says where and why and keeps the edit: it shows, and goes with the
// next save that succeeds, while the stored file stays as it was meanwhile.
TEST_F(UserBanksTest, AFailedSaveKeepsTheEditForTheNextSave)
{
    first.addBank(0, false, CString("Kept"));
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_FALSE(first.hasUnsavedEdits());
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    const std::string folderPath = folder.substr(0, folder.size() - 1);
    const std::string stored = test::readFileBytes(itemFile());

    // A file where the folder was.
    ASSERT_EQ(rename(folderPath.c_str(), (folderPath + ".moved").c_str()), 0);
    test::writeFileBytes(folderPath, "not a folder");
    first.addBank(0, false, CString("New"));
    EXPECT_EQ(test::takeErrorMessage(first.save(1)),
              "Unable to save \"shared-banks\" in the folder '" + folder + "': Not a directory.");
    EXPECT_EQ(contentOf(first), (Strings{"[Kept]", "[New]"}));
    EXPECT_TRUE(first.hasUnsavedEdits());
    // What another window stores meanwhile is not what this one keeps.
    ASSERT_EQ(remove(folderPath.c_str()), 0);
    ASSERT_EQ(rename((folderPath + ".moved").c_str(), folderPath.c_str()), 0);
    EXPECT_EQ(test::readFileBytes(itemFile()), stored);
    ASSERT_EQ(second.load(true), nullptr);
    second.addBank(0, false, CString("Other"));
    ASSERT_EQ(second.save(2), nullptr);
    ASSERT_EQ(first.load(false), nullptr);
    EXPECT_EQ(contentOf(first), (Strings{"[Kept]", "[Other]", "[New]"})) << "the edit stays on what is stored";

    first.addBank(0, false, CString("Next"));
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_FALSE(first.hasUnsavedEdits());
    ASSERT_EQ(second.load(true), nullptr);
    EXPECT_EQ(contentOf(second), (Strings{"[Kept]", "[Other]", "[New]", "[Next]"}));
}

// A bank that does not serialise ends the save with nothing stored.
TEST_F(UserBanksTest, BankThatDoesNotSerialiseStoresNothing)
{
    first.addBank(0, false, CString("One"));
    ASSERT_EQ(first.save(1), nullptr);
    const std::string stored = test::readFileBytes(itemFile());
    first.addBank(0, false, CString("Two"));
    CString longName;
    for (int i = 0; i < 70000; ++i)
        longName.appendChar('x');
    first.getBank(1)->addPreset()->setName(longName);
    CError* e = first.save(1);
    ASSERT_NE(e, nullptr);
    releaseError(e);
    EXPECT_EQ(test::readFileBytes(itemFile()), stored);
}

// ---------------------------------------------------------------------------------------------
// Windows of two processes

constexpr const char* kRoleVariable = "ZEL_USER_BANKS_ROLE";
constexpr const char* kSignalFolderVariable = "ZEL_USER_BANKS_SIGNALS";

// The other process's part in the tests below; the normal run leaves it out. Its window reads
// the banks when it starts, as an open preset manager has them.
TEST(UserBanksOtherProcess, DISABLED_Role)
{
    const char* roleText = std::getenv(kRoleVariable);
    if (roleText == nullptr)
        return;
    const std::string role = roleText;
    test::CAppStoresScope stores{test::CAppStoresScope::Inherited{}};
    CUserBanks window;
    window.setItem(false, CString("shared-banks"));
    ASSERT_EQ(window.load(true), nullptr);
    if (role == "shared") {
        window.addBank(0, false, CString("Shared"));
        ASSERT_EQ(window.save(11), nullptr);
        CAudioPresetBank withPreset;
        withPreset.setName(CString("Shared"));
        addPresets(&withPreset, {"DRV:Kick A"});
        window.getBank(0)->assign(withPreset.getPresets());
        ASSERT_EQ(window.save(11), nullptr);
        return;
    }
    if (role == "keep-pending") {
        // A window that closes while the lock is held: its new bank waits in a pending copy.
        window.addBank(0, false, CString("FromOther"));
        ASSERT_EQ(window.keepPending(), nullptr);
        return;
    }
    if (role == "hold-lock") {
        // Holds the settings folder's lock, as a writer that was stopped inside its save does,
        // until the release file is there.
        const std::string signals = std::getenv(kSignalFolderVariable);
        CFileLock lock;
        const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
        ASSERT_EQ(lock.lock(folder.c_str()), 0);
        test::writeFileBytes(signals + "/locked", "");
        ASSERT_TRUE(test::waitForFile(signals + "/release"));
        return;
    }
    // "add:<prefix>": a hundred banks, one save each, from when the go file is there.
    const std::string signals = std::getenv(kSignalFolderVariable);
    const std::string prefix = role.substr(4);
    test::writeFileBytes(signals + "/ready-" + prefix, "");
    ASSERT_TRUE(test::waitForFile(signals + "/go"));
    for (int k = 0; k < 100; ++k) {
        window.addBank(0, false, CString((prefix + std::to_string(k)).c_str()));
        ASSERT_EQ(window.save(12), nullptr) << k;
    }
}

// A save that another process keeps out by holding the settings lock (stopped inside its own
// save) gives up after the store's patience, says why and keeps the edit; the save after the
// lock is let go stores it. The wait's pauses are counted, not timed.
TEST_F(UserBanksTest, ASaveKeptOutByAnotherProcesssLockKeepsTheEdit)
{
    first.addBank(0, false, CString("Kept"));
    ASSERT_EQ(first.save(1), nullptr);
    const std::string stored = test::readFileBytes(itemFile());
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    test::CScratchFolder signals;
    test::CChildProcess holder("UserBanksOtherProcess.DISABLED_Role", {std::string(kRoleVariable) + "=hold-lock",
                                                                       std::string(kSignalFolderVariable) + "=" + signals.path});
    ASSERT_TRUE(test::waitForFile(signals.file("locked")));

    int pauses = 0;
    CLockPatience patience;
    patience.limitNanoseconds = 2'000'000'000;
    patience.pause = [&](int64_t) { ++pauses; };
    CAppGlobals::getAppDataLocal()->setLockPatience(patience);
    first.addBank(0, false, CString("Waited"));
    EXPECT_EQ(test::takeErrorMessage(first.save(1)),
              "Unable to save \"shared-banks\" in the folder '" + folder +
                  "': another program has held its settings lock for more than 2 s.");
    EXPECT_EQ(pauses, 200);
    EXPECT_EQ(contentOf(first), (Strings{"[Kept]", "[Waited]"}));
    EXPECT_TRUE(first.hasUnsavedEdits());
    EXPECT_EQ(test::readFileBytes(itemFile()), stored);

    patience.pause = [&](int64_t) {
        test::writeFileBytes(signals.file("release"), "");
        EXPECT_EQ(holder.wait(), 0);
    };
    CAppGlobals::getAppDataLocal()->setLockPatience(patience);
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_FALSE(first.hasUnsavedEdits());
    ASSERT_EQ(second.load(true), nullptr);
    EXPECT_EQ(contentOf(second), (Strings{"[Kept]", "[Waited]"}));
    CAppGlobals::getAppDataLocal()->setLockPatience(CLockPatience());
}

// The window of another process stores a bank with a preset while this one is open; this one
// then adds a bank of its own: both banks are stored, and the file only grows.
TEST_F(UserBanksTest, ABankAddedByAnotherProcessIsKept)
{
    ASSERT_EQ(first.load(true), nullptr);
    test::CChildProcess other("UserBanksOtherProcess.DISABLED_Role", {std::string(kRoleVariable) + "=shared"});
    ASSERT_EQ(other.wait(), 0);
    const size_t sharedSize = test::readFileBytes(itemFile()).size();
    EXPECT_TRUE(CAppGlobals::getAppDataLocal()->hasItemChanged(CString("shared-banks")));

    first.addBank(0, false, CString("FromB"));
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_GT(test::readFileBytes(itemFile()).size(), sharedSize);
    EXPECT_EQ(contentOf(first), (Strings{"[Shared]", "DRV:Kick A", "[FromB]"}));
    CUserBanks reopened;
    reopened.setItem(false, CString("shared-banks"));
    ASSERT_EQ(reopened.load(true), nullptr);
    EXPECT_EQ(contentOf(reopened), (Strings{"[Shared]", "DRV:Kick A", "[FromB]"}));
}

// Two processes add a hundred banks each, one save at a time and at the same time, from windows
// opened before either began: every bank is stored, each process's in its order. A reader of the
// item meanwhile never finds it unreadable.
TEST_F(UserBanksTest, TwoProcessesAddingBanksAtOnceLoseNone)
{
    test::CScratchFolder signals;
    std::vector<std::unique_ptr<test::CChildProcess>> adders;
    for (const char* prefix : {"A", "B"})
        adders.push_back(std::make_unique<test::CChildProcess>(
            "UserBanksOtherProcess.DISABLED_Role",
            std::vector<std::string>{std::string(kRoleVariable) + "=add:" + prefix,
                                     std::string(kSignalFolderVariable) + "=" + signals.path}));
    ASSERT_TRUE(test::waitForFile(signals.file("ready-A")));
    ASSERT_TRUE(test::waitForFile(signals.file("ready-B")));
    test::writeFileBytes(signals.file("go"), "");

    int reads = 0;
    while (adders[0]->isRunning() || adders[1]->isRunning()) {
        CUserBanks reader;
        reader.setItem(false, CString("shared-banks"));
        CError* e = reader.load(true);
        EXPECT_EQ(test::takeErrorMessage(e), "") << "read " << reads;
        ++reads;
    }
    EXPECT_EQ(adders[0]->wait(), 0);
    EXPECT_EQ(adders[1]->wait(), 0);

    ASSERT_EQ(first.load(true), nullptr);
    Strings a;
    Strings b;
    for (const std::string& name : contentOf(first))
        (name[1] == 'A' ? a : b).push_back(name);
    ASSERT_EQ(a.size(), 100u);
    ASSERT_EQ(b.size(), 100u);
    for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(a[size_t(k)], "[A" + std::to_string(k) + "]");
        EXPECT_EQ(b[size_t(k)], "[B" + std::to_string(k) + "]");
    }
}

// The identities of the banks and their presets, in list order.
std::vector<std::pair<uint64_t, uint64_t>> identitiesOf(const CPtrArray<CAudioPresetBank>& banks)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const CAudioPresetBank* bank : banks) {
        out.emplace_back(bank->getIdentity().high, bank->getIdentity().low);
        for (const CAudioPreset* preset : bank->getPresets())
            out.emplace_back(preset->getIdentity().high, preset->getIdentity().low);
    }
    return out;
}

// Stores the list as given, as an earlier version wrote it when the items have no identity.
void storeList(const CPtrArray<CAudioPresetBank>& list)
{
    CByteArray bytes;
    ASSERT_EQ(CUserBanks::writeList(list, bytes), nullptr);
    ASSERT_EQ(CAppGlobals::getAppDataLocal()->saveData(CString("shared-banks"), bytes, 9,
                                                       CAudioPresetBank::listContainerId),
              nullptr);
}

// A list an earlier version stored (same names twice, a bank without presets, two presets of
// one identity as that version's copies could leave) reads with an identity for each item, all
// different, the same in every window that reads it; a store keeps them, and another window's
// rename or delete leaves every other item its own. (A bank without presets stores none: a window
// knows it by name and place among equal names, as it read it last.)
TEST_F(UserBanksTest, ItemsOfAListWithoutIdentitiesGetTheSameInEveryWindowAndKeepThem)
{
    CPtrArray<CAudioPresetBank> earlier;
    for (const char* name : {"Beta", "Beta", "Empty"})
        earlier.addNew()->setName(CString(name));
    addPresets(earlier[0], {"DRV:x", "DRV:x"});
    addPresets(earlier[1], {"DRV:x", "DRV:y"});
    earlier[1]->getPreset(0)->setIdentity({7, 7});
    earlier[1]->getPreset(1)->setIdentity({7, 7});
    storeList(earlier);

    ASSERT_EQ(first.load(true), nullptr);
    ASSERT_EQ(second.load(true), nullptr);
    const auto ids = identitiesOf(first.getBanks());
    ASSERT_EQ(ids.size(), 7u);
    const std::set<std::pair<uint64_t, uint64_t>> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size()) << "two items share one";
    for (const auto& id : ids)
        EXPECT_NE(id, std::make_pair(uint64_t(0), uint64_t(0)));
    EXPECT_EQ(identitiesOf(second.getBanks()), ids);
    EXPECT_EQ(ids[4], std::make_pair(uint64_t(7), uint64_t(7))) << "the first of the two kept the stored one";
    EXPECT_FALSE(first.hasUnsavedEdits()) << "identities given at a read are no edit";

    // Stored by one window, the identities are in the file, and the other window's read agrees.
    first.renameBank(2, CString("Renamed"));
    ASSERT_EQ(first.save(1), nullptr);
    EXPECT_EQ(identitiesOf(first.getBanks()), ids);
    ASSERT_EQ(second.load(true), nullptr);
    EXPECT_EQ(identitiesOf(second.getBanks()), ids);
    CPtrArray<CAudioPresetBank> stored;
    {
        CByteArray bytes;
        CAppGlobals::getAppDataLocal()->loadData(CString("shared-banks"), bytes, CAudioPresetBank::listContainerId, true);
        ASSERT_EQ(CUserBanks::readList(bytes, stored), nullptr);
    }
    auto storedIds = identitiesOf(stored);
    storedIds[6] = ids[6]; // a bank without presets stores none
    EXPECT_EQ(storedIds, ids);

    // The second window deletes the first x of the first Beta: the other items keep theirs.
    CAudioPresetBank* beta = second.getBank(0);
    CPtrArray<CAudioPreset> kept;
    kept.addNew()->swapContent(*beta->getPreset(1));
    beta->assign(kept);
    ASSERT_EQ(second.save(2), nullptr);
    ASSERT_EQ(first.load(true), nullptr);
    auto after = ids;
    after.erase(after.begin() + 1);
    EXPECT_EQ(identitiesOf(first.getBanks()), after);
}

// A damaged identity entry in the stored list (too short, or all zero) costs only itself: the
// list reads whole, that preset with an identity derived anew (the same in every window), and
// the next store keeps the file as it was aside, byte for byte, says so, and stores the banks
// whole with their identities.
TEST_F(UserBanksTest, ADamagedIdentityCostsOnlyItselfAndTheFileIsKeptAside)
{
    for (const int32_t damagedBytes : {5, 16}) {
        SCOPED_TRACE(damagedBytes);
        std::filesystem::remove(itemFile() + "-unreadable");
        CPtrArray<CAudioPresetBank> list;
        list.addNew()->setName(CString("Good"));
        addPresets(list[0], {"DRV:x"});
        list.addNew()->setName(CString("Damaged"));
        addPresets(list[1], {"DRV:y", "DRV:z"});
        list[1]->getPreset(1)->findOrInsertEntry(CString(CAudioPreset::kIdentityEntry))->assign(std::string(16, '\0').data(), damagedBytes);
        storeList(list);
        const std::string bytes = test::readFileBytes(itemFile());

        CUserBanks windows[2];
        for (CUserBanks& window : windows) {
            window.setItem(false, CString("shared-banks"));
            ASSERT_EQ(window.load(true), nullptr);
            EXPECT_EQ(contentOf(window), (Strings{"[Good]", "DRV:x", "[Damaged]", "DRV:y", "DRV:z"}));
            EXPECT_TRUE(window.isStoredItemDamaged());
        }
        const auto ids = identitiesOf(windows[0].getBanks());
        EXPECT_EQ(identitiesOf(windows[1].getBanks()), ids);

        windows[0].renameBank(2, CString("Kept"));
        ASSERT_EQ(windows[0].save(1), nullptr);
        EXPECT_FALSE(windows[0].isStoredItemDamaged());
        EXPECT_EQ(test::readFileBytes(itemFile() + "-unreadable"), bytes);
        EXPECT_EQ(test::takeErrorMessage(windows[0].takeSetAsideNotice()),
                  "An identity stored in the user banks was damaged: every bank and preset is kept, that one with a new "
                  "identity, and the file as it was is kept as '" +
                      utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "shared-banks-unreadable'.");
        ASSERT_EQ(second.load(true), nullptr);
        EXPECT_FALSE(second.isStoredItemDamaged());
        EXPECT_EQ(contentOf(second), (Strings{"[Kept]", "DRV:x", "[Damaged]", "DRV:y", "DRV:z"}));
        EXPECT_EQ(identitiesOf(second.getBanks()), ids);
    }
}

// Two windows that close while their edits cannot be stored keep them as pending copies; a third
// window's next save, made after yet another edit was stored, applies both to what is stored
// then, with its own: every edit is kept, each once, and the copies are gone.
TEST_F(UserBanksTest, PendingCopiesOfTwoWindowsAreStoredByTheNextSave)
{
    first.addBank(0, false, CString("Shared"));
    addPresets(first.getBank(0), {"DRV:a"});
    ASSERT_EQ(first.save(1), nullptr);
    ASSERT_EQ(second.load(true), nullptr);
    CUserBanks third;
    third.setItem(false, CString("shared-banks"));
    ASSERT_EQ(third.load(true), nullptr);

    first.addBank(0, false, CString("First"));
    addPresets(first.getBank(0), {"DRV:b"});
    CString firstCopy, secondCopy;
    ASSERT_EQ(first.keepPending(&firstCopy), nullptr);
    second.renameBank(2, CString("Renamed"));
    ASSERT_EQ(second.keepPending(&secondCopy), nullptr);
    EXPECT_NE(test::utf8(firstCopy), test::utf8(secondCopy));
    EXPECT_TRUE(third.hasPendingCopies());
    // The lists that only read the banks show the waiting edits as they will be stored.
    auto namesOf = [](const CPtrArray<CAudioPresetBank>& banks) {
        Strings names;
        for (const CAudioPresetBank* bank : banks)
            names.push_back(utf8(bank->getName()));
        std::sort(names.begin(), names.end());
        return names;
    };
    CPtrArray<CAudioPresetBank> shown;
    bool stored = false;
    ASSERT_EQ(CUserBanks::readStored(*CAppGlobals::getAppDataLocal(), CString("shared-banks"), true, shown, stored), nullptr);
    EXPECT_EQ(namesOf(shown), (Strings{"First", "Renamed"}));

    CUserBanks other;
    other.setItem(false, CString("shared-banks"));
    ASSERT_EQ(other.load(true), nullptr);
    other.addBank(0, false, CString("Other"));
    ASSERT_EQ(other.save(4), nullptr);
    third.addBank(0, false, CString("Third"));
    ASSERT_EQ(third.save(3), nullptr);

    EXPECT_FALSE(third.hasPendingCopies());
    CUserBanks reader;
    reader.setItem(false, CString("shared-banks"));
    ASSERT_EQ(reader.load(true), nullptr);
    EXPECT_EQ(namesOf(reader.getBanks()), (Strings{"First", "Other", "Renamed", "Third"}));
    EXPECT_EQ(contentOf(third), contentOf(reader));
}

// ---------------------------------------------------------------------------------------------
// What the settings folder holds costs a bounded amount

// The banks a reader of the lists shows, as contentOf gives them.
Strings shownByTheLists()
{
    CPtrArray<CAudioPresetBank> shown;
    bool stored = false;
    EXPECT_EQ(CUserBanks::readStored(*CAppGlobals::getAppDataLocal(), CString("shared-banks"), true, shown, stored), nullptr);
    CUserBanks banks;
    for (int32_t k = 0; k < shown.getCount(); ++k) {
        CAudioPresetBank* bank = banks.insertBank(k);
        bank->setName(shown[k]->getName());
        bank->assign(shown[k]->getPresets());
    }
    return contentOf(banks);
}

// A planted file whose container would inflate past the store's bound (64 kB that inflate to
// 65 MB), as a pending copy or as the bank list itself, is refused from its header, never
// inflated, at every road that reads it: a copy is set aside byte for byte by the first reader
// of the lists and said on the console, or by the next save and said in its window; the list
// reads as unreadable, and the next save sets it aside byte for byte and says so.
TEST_F(UserBanksTest, WhatWouldInflatePastTheBoundIsSetAsideByteForByteAndNeverInflated)
{
    const uint32_t claimed = uint32_t(CAppData::kMaxItemBytes) + (1u << 20);
    // Far below the planted payload: what reading the small real list costs.
    const int64_t smallCost = 1 << 20;

    // A pending copy.
    first.addBank(0, false, CString("Before"));
    ASSERT_EQ(first.save(1), nullptr);
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    const std::string copy = folder + "shared-banks-pending-00000000000000aa";
    test::writeZeroContainer(copy, CUserBanks::pendingContainerId, claimed);
    const std::string copyBytes = test::readFileBytes(copy);
    {
        const int64_t before = CInputZipStream::getInflatedTotal();
        testing::internal::CaptureStdout();
        EXPECT_EQ(shownByTheLists(), Strings{"[Before]"});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_LT(CInputZipStream::getInflatedTotal() - before, smallCost);
        EXPECT_FALSE(std::filesystem::exists(copy));
        EXPECT_TRUE(test::readFileBytes(copy + "-unreadable") == copyBytes) << "kept byte for byte";
        EXPECT_NE(printed.find("Edits of the user banks kept while the settings lock was held could not be read; they "
                               "were kept as '" + copy + "-unreadable'."),
                  std::string::npos)
            << printed;
    }

    // A copy the next save finds: its window says so.
    test::writeZeroContainer(copy, CUserBanks::pendingContainerId, claimed);
    {
        const int64_t before = CInputZipStream::getInflatedTotal();
        first.addBank(0, false, CString("After"));
        ASSERT_EQ(first.save(1), nullptr);
        EXPECT_LT(CInputZipStream::getInflatedTotal() - before, smallCost);
        EXPECT_TRUE(test::readFileBytes(copy + "-unreadable-2") == copyBytes) << "kept byte for byte";
        EXPECT_EQ(test::takeErrorMessage(first.takeSetAsideNotice()),
                  "Edits of the user banks kept while the settings lock was held could not be read; they were kept as '" +
                      copy + "-unreadable-2'.");
        EXPECT_EQ(contentOf(first), (Strings{"[Before]", "[After]"}));
    }

    // The list itself.
    test::writeZeroContainer(itemFile(), CAudioPresetBank::listContainerId, claimed);
    const std::string listBytes = test::readFileBytes(itemFile());
    const int64_t before = CInputZipStream::getInflatedTotal();
    EXPECT_EQ(test::takeErrorMessage(second.load(true)), "The stored user banks cannot be read.");
    EXPECT_EQ(shownByTheLists(), (Strings{"[Before]", "[After]"})) << "the list as last read";
    second.addBank(0, false, CString("Own"));
    ASSERT_EQ(second.save(2), nullptr);
    EXPECT_LT(CInputZipStream::getInflatedTotal() - before, smallCost);
    EXPECT_TRUE(test::readFileBytes(itemFile() + "-unreadable") == listBytes) << "kept byte for byte";
    EXPECT_EQ(test::takeErrorMessage(second.takeSetAsideNotice()),
              "The stored user banks could not be read; they were kept as '" + folder + "shared-banks-unreadable'.");
    EXPECT_EQ(shownByTheLists(), Strings{"[Own]"});
}

// A bank of that many presets, each holding an entry of a mebibyte: a bank the size of a big
// sample library's, stored as a user's.
void addLargePresets(CAudioPresetBank* bank, int mebibytes)
{
    for (int k = 0; k < mebibytes; ++k) {
        CAudioPreset* preset = bank->addPreset();
        preset->setName(CString(("DRV:Large " + std::to_string(k)).c_str()));
        CByteArray* entry = preset->findOrInsertEntry("Curve");
        entry->setSize(1 << 20);
        std::fill(entry->getData(), entry->getData() + entry->getSize(), uint8_t(k));
    }
}

// User banks that would be stored past the bound a read takes (two banks of 33 MB beside a small
// one) are refused on the roads that store them, saying their size and what to do: a window's
// save (a bank file imported ends in one: ProductEditorRealUseStores) and a pending copy. What was
// stored stays as it was and reads whole; the window keeps the refused edit, shown and not kept,
// until a save that fits stores it.
TEST_F(UserBanksTest, BanksPastTheBoundAReadTakesAreRefusedAndWhatWasStoredStays)
{
    const std::string tooLarge = "The user banks would take 66.1 MB, more than the 64 MB that can be stored; nothing "
                                 "was stored. Delete banks or presets to make room.";
    CPtrArray<CAudioPresetBank> list;
    list.addNew()->setName(CString("Small"));
    addPresets(list[0], {"DRV:a"});
    list.addNew()->setName(CString("First"));
    addLargePresets(list[1], 33);
    ASSERT_NO_FATAL_FAILURE(storeList(list));
    const std::string stored = test::readFileBytes(itemFile());
    auto storedNames = [] {
        CUserBanks reader;
        reader.setItem(false, CString("shared-banks"));
        EXPECT_EQ(reader.load(true), nullptr);
        Strings names;
        for (const CAudioPresetBank* bank : reader.getBanks())
            names.push_back("[" + utf8(bank->getName()) + "]" + std::to_string(bank->getPresetCount()));
        return names;
    };
    struct Case {
        const char* road;
        std::function<std::string(CUserBanks&)> edit; // makes the edit and stores it: the error
        std::string refusal;
        Strings afterRoomIsMade; // stored once the edit fits: banks and their preset counts
    };
    const Case cases[] = {
        {"a window's save", [](CUserBanks& w) {
             w.addBank(0, false, CString("Second"));
             addLargePresets(w.getBank(2), 33);
             return test::takeErrorMessage(w.save(1));
         }, tooLarge, {"[Small]1", "[Second]33"}},
        {"a pending copy", [](CUserBanks& w) {
             w.addBank(0, false, CString("Held"));
             return test::takeErrorMessage(w.keepPending());
         }, "Unable to save \"shared-banks\" in the folder '" + utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) +
                "': it would take 66.1 MB, more than the 64 MB a settings item may hold.",
         {"[Small]1", "[First]33", "[Held]0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        test::writeFileBytes(itemFile(), stored);
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        ASSERT_EQ(window.load(true), nullptr);

        EXPECT_EQ(c.edit(window), c.refusal);
        EXPECT_EQ(window.getCount(), 3) << "the refused edit stays in the window";
        EXPECT_TRUE(window.hasUnsavedEdits());
        EXPECT_TRUE(test::readFileBytes(itemFile()) == stored) << "what was stored stays as it was";
        // Refused for its size, the edit is not kept as a copy either: every save would refuse it.
        // Tried again with nothing changed (a window's timer does, every second), it is refused
        // without reading the stored banks again.
        if (c.refusal == tooLarge) {
            EXPECT_EQ(test::takeErrorMessage(window.keepPending()), tooLarge);
            const int64_t inflated = CInputZipStream::getInflatedTotal();
            EXPECT_EQ(test::takeErrorMessage(window.save(1)), tooLarge);
            EXPECT_EQ(CInputZipStream::getInflatedTotal(), inflated) << "the stored banks were read again";
        }
        EXPECT_FALSE(window.hasPendingCopies());
        EXPECT_EQ(storedNames(), (Strings{"[Small]1", "[First]33"}));

        // Room made where it was too large, the edit is stored with the rest.
        if (c.refusal == tooLarge) {
            ASSERT_TRUE(window.deleteBank(3));
        }
        ASSERT_EQ(window.save(1), nullptr);
        EXPECT_EQ(storedNames(), c.afterRoomIsMade);
    }
}

// Many pending copies are merged once for what is stored and what they are: the readers of the
// lists after the first take what it made without reading a copy again (counted in bytes
// inflated), and show the same banks with the same identities. A copy another process keeps
// meanwhile, or a bank it stores, is in the next read; the save stores every copy once.
TEST_F(UserBanksTest, ManyPendingCopiesAreMergedOnceNotAtEveryReadOfTheLists)
{
    first.addBank(0, false, CString("Before"));
    addPresets(first.getBank(0), {"DRV:a"});
    ASSERT_EQ(first.save(1), nullptr);
    Strings expected{"[Before]", "DRV:a"};
    for (int k = 0; k < 40; ++k) {
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        ASSERT_EQ(window.load(true), nullptr);
        const std::string name = "Held" + std::to_string(k);
        window.addBank(0, false, CString(name.c_str()));
        addPresets(window.getBank(1), {"DRV:x"});
        ASSERT_EQ(window.keepPending(), nullptr);
        expected.push_back("[" + name + "]");
        expected.push_back("DRV:x");
    }
    auto sorted = [](Strings s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    CByteArray list;
    CAppGlobals::getAppDataLocal()->loadData(CString("shared-banks"), list, CAudioPresetBank::listContainerId, true);

    int64_t before = CInputZipStream::getInflatedTotal();
    EXPECT_EQ(sorted(shownByTheLists()), sorted(expected));
    const int64_t merging = CInputZipStream::getInflatedTotal() - before;
    EXPECT_GT(merging, 40 * list.getSize()) << "every copy read once";
    CPtrArray<CAudioPresetBank> first;
    CPtrArray<CAudioPresetBank> again;
    bool stored = false;
    ASSERT_EQ(CUserBanks::readStored(*CAppGlobals::getAppDataLocal(), CString("shared-banks"), true, first, stored), nullptr);
    for (int read = 0; read < 3; ++read) {
        before = CInputZipStream::getInflatedTotal();
        ASSERT_EQ(CUserBanks::readStored(*CAppGlobals::getAppDataLocal(), CString("shared-banks"), true, again, stored), nullptr);
        EXPECT_LE(CInputZipStream::getInflatedTotal() - before, list.getSize() + 1) << "only the list itself is read";
        EXPECT_EQ(identitiesOf(again), identitiesOf(first));
    }

    test::CChildProcess other("UserBanksOtherProcess.DISABLED_Role", {std::string(kRoleVariable) + "=keep-pending"});
    ASSERT_EQ(other.wait(), 0);
    expected.push_back("[FromOther]");
    EXPECT_EQ(sorted(shownByTheLists()), sorted(expected));
    CUserBanks storing;
    storing.setItem(false, CString("shared-banks"));
    ASSERT_EQ(storing.load(true), nullptr);
    storing.addBank(0, false, CString("Stored"));
    ASSERT_EQ(storing.save(5), nullptr);
    expected.push_back("[Stored]");
    EXPECT_EQ(sorted(shownByTheLists()), sorted(expected));

    ASSERT_EQ(second.load(true), nullptr);
    ASSERT_EQ(second.save(2), nullptr);
    EXPECT_FALSE(second.hasPendingCopies());
    EXPECT_EQ(sorted(contentOf(second)), sorted(expected));
}

// Many windows keep their edits in pending copies (seeded): some read the banks before any copy,
// some after some of them, some edit again later; each renames, deletes, and adds or deletes
// presets of banks of its own (one stored bank each, and those it adds, anywhere in the list).
// The copies merged into the list in place, as every reader merges them, give bank for bank and
// preset for preset what merging each into the whole list in turn gave (sequentialPendingMerge),
// and the save stores that.
TEST_F(UserBanksTest, CopiesMergedInPlaceGiveWhatMergingEachIntoTheWholeListGave)
{
    std::mt19937 random(2026127);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(itemFile());
        for (const CString& copy : CAppGlobals::getAppDataLocal()->pendingCopies(CString("shared-banks")))
            std::filesystem::remove(utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + utf8(copy));
        CUserBanks writer;
        writer.setItem(false, CString("shared-banks"));
        ASSERT_EQ(writer.load(true), nullptr);
        while (writer.getCount() > 0)
            writer.deleteBank(2);
        for (int k = 0; k < 12; ++k) {
            writer.addBank(0, false, CString(("Stored " + std::to_string(k)).c_str()));
            addPresets(writer.getBank(k), {"DRV:s1", "DRV:s2"});
        }
        ASSERT_EQ(writer.save(1), nullptr);
        struct CWindow {
            std::unique_ptr<CUserBanks> banks;
            std::vector<std::string> own;
        };
        std::vector<CWindow> windows;
        for (int copy = 0; copy < 30; ++copy) {
            if (windows.empty() || random() % 3 != 0) {
                CWindow window{std::make_unique<CUserBanks>(), {}};
                window.banks->setItem(false, CString("shared-banks"));
                ASSERT_EQ(window.banks->load(true), nullptr);
                if (windows.size() < 12)
                    window.own.push_back("Stored " + std::to_string(windows.size()));
                windows.push_back(std::move(window));
            }
            CWindow& window = windows[random() % windows.size()];
            CUserBanks& banks = *window.banks;
            int32_t k = -1;
            if (!window.own.empty()) {
                const std::string name = window.own[random() % window.own.size()];
                for (int32_t b = 0; b < banks.getCount() && k < 0; ++b)
                    if (utf8(banks.getBank(b)->getName()) == name)
                        k = b;
            }
            const std::string name = "Edit " + std::to_string(copy);
            const unsigned kind = k < 0 ? 0 : random() % 5;
            if (kind == 0) {
                const int32_t at = banks.getCount() > 0 ? 2 + int32_t(random() % uint32_t(banks.getCount())) : 0;
                const int32_t paragraph = banks.addBank(at, random() % 2 != 0, CString(name.c_str()));
                addPresets(banks.getBank(paragraph - 2), {"DRV:n"});
                window.own.push_back(name);
            } else if (kind == 1) {
                for (std::string& own : window.own)
                    if (own == utf8(banks.getBank(k)->getName()))
                        own = name;
                banks.renameBank(2 + k, CString(name.c_str()));
            } else if (kind == 2) {
                banks.deleteBank(2 + k);
            } else if (kind == 3 || banks.getBank(k)->getPresetCount() == 0) {
                addPresets(banks.getBank(k), {("DRV:" + name).c_str()});
            } else {
                CPtrArray<CAudioPreset> kept;
                for (int32_t p = 1; p < banks.getBank(k)->getPresetCount(); ++p)
                    kept.addNew()->swapContent(*banks.getBank(k)->getPreset(p));
                banks.getBank(k)->assign(kept);
            }
            ASSERT_EQ(banks.keepPending(), nullptr);
        }
        CAppData& store = *CAppGlobals::getAppDataLocal();
        CByteArray bytes;
        store.loadData(CString("shared-banks"), bytes, CAudioPresetBank::listContainerId, true);
        CPtrArray<CAudioPresetBank> sequential;
        ASSERT_EQ(CUserBanks::readList(bytes, sequential), nullptr);
        CUserBanks::giveIdentities(sequential, &bytes);
        std::vector<std::string> streams;
        CUserBanks::bankStreams(sequential, streams);
        test::sequentialPendingMerge(store, CString("shared-banks"), sequential, streams);
        CUserBanks expected;
        for (int32_t b = 0; b < sequential.getCount(); ++b) {
            CAudioPresetBank* bank = expected.insertBank(b);
            bank->setName(sequential[b]->getName());
            bank->assign(sequential[b]->getPresets());
        }
        EXPECT_EQ(shownByTheLists(), contentOf(expected));
        CUserBanks saver;
        saver.setItem(false, CString("shared-banks"));
        ASSERT_EQ(saver.load(true), nullptr);
        EXPECT_EQ(contentOf(saver), contentOf(expected));
        ASSERT_EQ(saver.save(2), nullptr);
        EXPECT_FALSE(saver.hasPendingCopies());
        CUserBanks reader;
        reader.setItem(false, CString("shared-banks"));
        ASSERT_EQ(reader.load(true), nullptr);
        EXPECT_EQ(contentOf(reader), contentOf(expected));
    }
}

// A window that reads the banks while a pending copy waits shows its edits and edits beside
// them: a bank the copy added can be deleted and one added after it, and the next save stores
// exactly what the window showed, each edit once, the copy gone. A copy kept by a window is its
// edits handed over: the window holds none unsaved, and its next save applies the copy once.
TEST_F(UserBanksTest, AWindowShowsWhatPendingCopiesHoldAndEditsBesideThem)
{
    struct Case {
        const char* what;
        bool deleteHeld;
        Strings stored;
    };
    const Case cases[] = {
        {"a bank added beside the held one", false, {"[Before]", "[Held]", "DRV:h", "[Again]"}},
        {"the held bank deleted", true, {"[Before]", "[Again]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(itemFile());
        CUserBanks writer;
        writer.setItem(false, CString("shared-banks"));
        ASSERT_EQ(writer.load(true), nullptr);
        while (writer.getCount() > 0)
            writer.deleteBank(2);
        writer.addBank(0, false, CString("Before"));
        ASSERT_EQ(writer.save(1), nullptr);

        // A window closed under the lock: its bank waits in a pending copy.
        ASSERT_EQ(first.load(true), nullptr);
        first.addBank(0, false, CString("Held"));
        addPresets(first.getBank(1), {"DRV:h"});
        ASSERT_TRUE(first.hasUnsavedEdits());
        ASSERT_EQ(first.keepPending(), nullptr);
        EXPECT_FALSE(first.hasUnsavedEdits()) << "the kept edits are still the window's own";

        ASSERT_EQ(second.load(true), nullptr);
        EXPECT_EQ(contentOf(second), (Strings{"[Before]", "[Held]", "DRV:h"}));
        EXPECT_FALSE(second.hasUnsavedEdits());
        if (c.deleteHeld) {
            ASSERT_TRUE(second.deleteBank(3));
        }
        second.addBank(0, false, CString("Again"));
        ASSERT_EQ(second.save(2), nullptr);
        EXPECT_EQ(contentOf(second), c.stored);
        EXPECT_FALSE(second.hasPendingCopies());
        CUserBanks reader;
        reader.setItem(false, CString("shared-banks"));
        ASSERT_EQ(reader.load(true), nullptr);
        EXPECT_EQ(contentOf(reader), c.stored);

        // The window that kept the copy stores nothing twice.
        ASSERT_EQ(first.load(true), nullptr);
        EXPECT_EQ(contentOf(first), c.stored);
        first.addBank(0, false, CString("Last"));
        ASSERT_EQ(first.save(3), nullptr);
        Strings last = c.stored;
        last.push_back("[Last]");
        EXPECT_EQ(contentOf(first), last);
    }
}

// A stored list in which one item claims another's identity (a damaged or hand-edited file):
// every road that reads it gives each item its own, so a delete of either bank sticks, saved
// at once or through a pending copy, and the lists show what is stored.
TEST_F(UserBanksTest, AListWhoseIdentitiesCollideKeepsADeleteOnEveryRoad)
{
    using Id = CAudioItemIdentity;
    auto distinctCount = [](const std::vector<std::pair<uint64_t, uint64_t>>& ids) {
        return std::set<std::pair<uint64_t, uint64_t>>(ids.begin(), ids.end()).size();
    };
    struct Case {
        const char* what;
        int bankClaims;   // which item bank 1 takes the identity of: 0 bank 0, 1 bank 0's preset, -1 none
        int presetClaims; // which item bank 1's preset takes it of, the same way
        bool pending;
        int deleted;
    };
    const Case cases[] = {
        {"bank 1 claims bank 0's preset", 1, -1, false, 1},
        {"bank 1 claims bank 0's preset, through a copy", 1, -1, true, 1},
        {"bank 1 claims bank 0's preset, bank 0 deleted", 1, -1, false, 0},
        {"bank 1 claims bank 0's preset, bank 0 deleted through a copy", 1, -1, true, 0},
        {"bank 1 claims bank 0", 0, -1, false, 1},
        {"bank 1 claims bank 0, through a copy", 0, -1, true, 1},
        {"bank 1 claims bank 0, bank 0 deleted through a copy", 0, -1, true, 0},
        {"bank 1's preset claims bank 0's preset", -1, 1, true, 1},
        {"bank 1's preset claims bank 0", -1, 0, true, 1},
        {"bank 1's preset claims bank 0, bank 0 deleted", -1, 0, true, 0},
        {"bank 1 a copy of bank 0, identities and all", 0, 1, false, 1},
        {"bank 1 a copy of bank 0, identities and all, through a copy", 0, 1, true, 1},
        {"bank 1 a copy of bank 0, identities and all, bank 0 deleted through a copy", 0, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(itemFile());
        CPtrArray<CAudioPresetBank> list;
        list.addNew()->setName(CString("Zero"));
        const bool copy = c.bankClaims == 0 && c.presetClaims == 1;
        list.addNew()->setName(CString(copy ? "Zero" : "One"));
        addPresets(list[0], {"DRV:a"});
        addPresets(list[1], {copy ? "DRV:a" : "DRV:b"});
        const Id ids[2] = {Id{11, 1}, Id{11, 2}};
        list[0]->setIdentity(ids[0]);
        list[0]->getPreset(0)->setIdentity(ids[1]);
        list[1]->setIdentity(c.bankClaims >= 0 ? ids[c.bankClaims] : Id{11, 3});
        list[1]->getPreset(0)->setIdentity(c.presetClaims >= 0 ? ids[c.presetClaims] : Id{11, 4});
        storeList(list);
        const Strings kept = c.deleted == 1 || copy ? Strings{"[Zero]", "DRV:a"} : Strings{"[One]", "DRV:b"};

        CUserBanks editor, saver;
        for (CUserBanks* b : {&editor, &saver}) {
            b->setItem(false, CString("shared-banks"));
            ASSERT_EQ(b->load(true), nullptr);
        }
        {
            CPtrArray<CAudioPresetBank> shown;
            bool stored = false;
            ASSERT_EQ(CUserBanks::readStored(*CAppGlobals::getAppDataLocal(), CString("shared-banks"), true, shown, stored), nullptr);
            const auto shownIds = identitiesOf(shown);
            EXPECT_EQ(distinctCount(shownIds), 4u);
            EXPECT_EQ(shownIds, identitiesOf(editor.getBanks())) << "the lists and a window agree";
        }
        const auto editorIds = identitiesOf(editor.getBanks());
        EXPECT_EQ(distinctCount(editorIds), 4u);
        ASSERT_TRUE(editor.deleteBank(2 + c.deleted));
        if (c.pending) {
            ASSERT_EQ(editor.keepPending(), nullptr);
        } else {
            ASSERT_EQ(editor.save(1), nullptr);
            EXPECT_EQ(contentOf(editor), kept);
        }
        EXPECT_EQ(shownByTheLists(), kept);
        saver.addBank(0, false, CString("Added"));
        ASSERT_EQ(saver.save(2), nullptr);
        Strings after = kept;
        after.push_back("[Added]");
        EXPECT_EQ(contentOf(saver), after);
        EXPECT_EQ(shownByTheLists(), after);
        if (c.pending) {
            // The window that kept the copy reads its own delete back and stores nothing twice.
            ASSERT_EQ(editor.load(true), nullptr);
            EXPECT_EQ(contentOf(editor), after);
            editor.addBank(0, false, CString("Last"));
            ASSERT_EQ(editor.save(3), nullptr);
            after.push_back("[Last]");
            EXPECT_EQ(contentOf(editor), after);
            EXPECT_EQ(shownByTheLists(), after);
        }
    }
}


// ---------------------------------------------------------------------------------------------
// Lists an earlier writer, a hand or damage made: what a reader accepts is stored as shown

// A bank of a list as such a writer left it: its name, and its presets' names with the stored
// identity entries each holds, as small numbers (0: the entry is missing).
struct CWrittenPreset {
    const char* name;
    int identity;
    int bankIdentity;
};
struct CWrittenBank {
    const char* name;
    std::vector<CWrittenPreset> presets;
};

// Stores the list with its identity entries as written, whatever they claim.
void storeWritten(const std::vector<CWrittenBank>& written)
{
    CPtrArray<CAudioPresetBank> list;
    for (const CWrittenBank& w : written) {
        CAudioPresetBank* bank = list.addNew();
        bank->setName(CString(w.name));
        for (const CWrittenPreset& p : w.presets) {
            addPresets(bank, {p.name});
            CAudioPreset* preset = bank->getPreset(bank->getPresetCount() - 1);
            for (const auto& [key, n] : {std::pair{CAudioPreset::kIdentityEntry, p.identity},
                                         std::pair{CAudioPreset::kBankIdentityEntry, p.bankIdentity}}) {
                if (n == 0)
                    continue;
                uint8_t bytes[16];
                CAudioItemIdentity{7, uint64_t(n)}.store(bytes);
                preset->findOrInsertEntry(CString(key))->assign(bytes, 16);
            }
        }
    }
    storeList(list);
}

// A window's edits and how each goes: stored at once, or kept in a pending copy that another
// window's save stores.
struct CEditStep {
    enum class Kind { deleteBank, renameBank, sortBank, keepAndStoreElsewhere, save, reload } kind;
    int32_t bank = 0; // user bank k
};

// The lists that such a writer, a hand or damage left, which a reader accepts (items without an
// identity, items claiming one another's, a preset claiming its own bank's, an empty bank named as
// another), edited in a window and stored at once or through a pending copy, in one step or in
// several: what is stored is what the window showed, and what every list shows. (Before, a bank
// deleted came back, or a bank took another's identity at the next save.)
TEST_F(UserBanksTest, AListAReaderAcceptsIsStoredAsTheWindowShowedIt)
{
    using K = CEditStep::Kind;
    struct Case {
        const char* what;
        std::vector<CWrittenBank> list;
        std::vector<CEditStep> steps;
    };
    const std::vector<CWrittenBank> ownIdentity = {{"Zero", {{"DRV:a", 1, 1}}}, {"Twin", {{"DRV:b", 0, 0}}}, {"Twin", {{"DRV:c", 0, 0}}}};
    const std::vector<CWrittenBank> claimed = {{"C", {{"DRV:y", 3, 3}}}, {"B", {{"DRV:y", 1, 0}}}, {"C", {{"DRV:y", 0, 3}}}};
    const std::vector<CWrittenBank> unnamed = {{"C", {{"DRV:z", 2, 0}}}, {"C", {{"DRV:z", 0, 0}}}, {"B", {{"DRV:z", 0, 0}}}};
    const std::vector<CWrittenBank> emptyNamesake = {{"B", {}}, {"B", {{"DRV:z", 1, 0}}}};
    const Case cases[] = {
        {"bank 0's preset claims bank 0's identity, banks 1 and 2 (of one name) hold none: bank 1 deleted", ownIdentity,
         {{K::deleteBank, 1}, {K::save}}},
        {"the same, bank 0 deleted", ownIdentity, {{K::deleteBank, 0}, {K::save}}},
        {"the same, bank 1 deleted through a copy", ownIdentity, {{K::deleteBank, 1}, {K::keepAndStoreElsewhere}}},
        {"the same, bank 0 deleted through a copy", ownIdentity, {{K::deleteBank, 0}, {K::keepAndStoreElsewhere}}},
        {"a bank and a preset claiming one identity, the last bank deleted", claimed, {{K::deleteBank, 2}, {K::save}}},
        {"the same through a copy", claimed, {{K::deleteBank, 2}, {K::keepAndStoreElsewhere}}},
        {"banks without identities, the first deleted through a copy", unnamed, {{K::deleteBank, 0}, {K::keepAndStoreElsewhere}}},
        {"the same, sorted and deleted after a reload", unnamed,
         {{K::sortBank, 1}, {K::save}, {K::reload}, {K::deleteBank, 0}, {K::keepAndStoreElsewhere}}},
        {"an empty bank of another's name renamed, then the other deleted, each through a copy", emptyNamesake,
         {{K::renameBank, 0}, {K::keepAndStoreElsewhere}, {K::deleteBank, 1}, {K::keepAndStoreElsewhere}}},
        {"the same, the rename stored at once", emptyNamesake, {{K::renameBank, 0}, {K::save}, {K::deleteBank, 1}, {K::save}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(storeWritten(c.list));
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        ASSERT_EQ(window.load(true), nullptr);
        EXPECT_EQ(shownByTheLists(), contentOf(window)) << "the lists and the window agree";
        for (const CEditStep& step : c.steps) {
            switch (step.kind) {
            case K::deleteBank:
                ASSERT_TRUE(window.deleteBank(2 + step.bank));
                break;
            case K::renameBank:
                ASSERT_TRUE(window.renameBank(2 + step.bank, CString("Renamed")));
                break;
            case K::sortBank:
                window.sortBank(2 + step.bank);
                break;
            case K::save:
                ASSERT_EQ(window.save(1), nullptr);
                break;
            case K::keepAndStoreElsewhere: {
                ASSERT_EQ(window.keepPending(), nullptr);
                CUserBanks other;
                other.setItem(false, CString("shared-banks"));
                ASSERT_EQ(other.load(true), nullptr);
                ASSERT_EQ(other.save(2), nullptr);
                EXPECT_FALSE(other.hasPendingCopies());
                break;
            }
            case K::reload:
                ASSERT_EQ(window.load(true), nullptr);
                break;
            }
            releaseError(window.takeSetAsideNotice());
        }
        const Strings shown = contentOf(window);
        CUserBanks reader;
        reader.setItem(false, CString("shared-banks"));
        ASSERT_EQ(reader.load(true), nullptr);
        EXPECT_EQ(contentOf(reader), shown) << "stored otherwise than the window showed";
        EXPECT_EQ(shownByTheLists(), shown);
        std::filesystem::remove(itemFile() + "-unreadable");
    }
}

} // namespace
} // namespace zel
