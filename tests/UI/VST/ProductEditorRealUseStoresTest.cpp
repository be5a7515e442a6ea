// covers: CPresetManager (stores held back by the settings lock, the set-aside notice)
// The user banks stored as a user edits them while something stands in the way: another program
// holds the settings lock (the edit is stored once it lets go, or when the window closes), or the
// stored banks cannot be read (the notice of where they were kept waits until the new bank is
// named). Driven through XTest on the private Xvfb under the window manager.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Platform/CFileLock.h"
#include "UI/CPresetManager.h"
#include "support/CChildProcess.h"
#include "support/CScratchFolder.h"

namespace zel::test {

namespace {

constexpr const char* kHolderSignalsVariable = "ZEL_REAL_USE_LOCK_SIGNALS";

} // namespace

// The other program's part: holds the settings folder's lock from when it says "locked" in the
// signals folder until the "release" file is there.
TEST(ProductEditorRealUseLockHolder, DISABLED_HoldsTheSettingsLock)
{
    const char* signals = std::getenv(kHolderSignalsVariable);
    if (signals == nullptr)
        return;
    CAppStoresScope stores{CAppStoresScope::Inherited{}};
    // The folders are decided at the store's first use.
    CAppGlobals::getAppDataLocal()->hasItemFile(CString("shared-banks"));
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    std::filesystem::create_directories(folder);
    CFileLock lock;
    ASSERT_EQ(lock.lock(folder.c_str()), 0);
    writeFileBytes(std::string(signals) + "/locked", "");
    ASSERT_TRUE(waitForFile(std::string(signals) + "/release"));
}

class ProductEditorRealUseStores : public ProductEditorRealUsePresets {
protected:
    void TearDown() override
    {
        if (CAppData* store = CAppGlobals::getAppDataLocal())
            store->setLockPatience(CLockPatience());
        ProductEditorRealUsePresets::TearDown();
    }
    // Adds bank "held" while another process holds the settings lock, sees the failure told and
    // nothing stored, then has the lock let go; expected receives the banks to be stored.
    void addBankWhileTheLockIsHeld(CWindowRenderer* window, std::vector<std::string>& expected)
    {
        CPresetManager* pm = managerOf(window);
        expected = storedBanks();
        CScratchFolder signals;
        CChildProcess holder("ProductEditorRealUseLockHolder.DISABLED_HoldsTheSettingsLock",
                             {std::string(kHolderSignalsVariable) + "=" + signals.path});
        ASSERT_TRUE(waitForFile(signals.file("locked")));
        CLockPatience patience;
        patience.limitNanoseconds = 3'000'000'000;
        patience.pause = [this](int64_t) { ++pauses; };
        CAppGlobals::getAppDataLocal()->setLockPatience(patience);

        ASSERT_TRUE(addBankNamed(window, "held"));
        CWindowRenderer* error = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (error = popupOf(pm)) != nullptr; })) << "the failure was never told";
        EXPECT_NE(messageOf(error).find("another program has held its settings lock for more than 3 s"), std::string::npos)
            << messageOf(error);
        EXPECT_GT(pauses, 0);
        ASSERT_TRUE(clickIn(error, "buttons.close"));
        ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
        EXPECT_EQ(storedBanks(), expected);
        writeFileBytes(signals.file("release"), "");
        EXPECT_EQ(holder.wait(), 0);
        expected.push_back("[held]");
    }
    int pauses = 0;

    // Adds a bank with "+" and types its name; true once the name box has closed.
    bool addBankNamed(CWindowRenderer* window, const char* name)
    {
        CTextView* banks = managerOf(window)->getBankList();
        if (!clickIn(window, "c.banks.buttons.add"))
            return false;
        if (!serveUntil([&] { return editBoxOf(banks) != nullptr; })) {
            ADD_FAILURE() << "no name box for the new bank";
            return false;
        }
        serveFor(10);
        if (!typeText(name) || !tapKey(XKB_KEY_Return))
            return false;
        return serveUntil([&] { return editBoxOf(banks) == nullptr; });
    }
};

// Another program holds the settings lock while the user adds bank "held": the save gives up
// (its wait counted, not timed) and says why. Once the lock is let go the bank is stored: by the
// open window within its next look at the file (a second of the one clock), or, when the user
// closes the window before that, as it closes.
TEST_F(ProductEditorRealUseStores, AnEditTheSettingsLockHeldBackIsStoredOnceTheLockIsLetGo)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(addBankWhileTheLockIsHeld(window, expected));
    const int pausesBefore = pauses;
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(pauses, pausesBefore) << "a try of the timer waited for the lock";
    EXPECT_EQ(popupOf(managerOf(window)), nullptr) << "the stored bank was told as a failure";
}

TEST_F(ProductEditorRealUseStores, AnEditTheSettingsLockHeldBackIsStoredWhenTheWindowClosesFirst)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(addBankWhileTheLockIsHeld(window, expected));
    ASSERT_TRUE(clickIn(window, "window-title.close"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "the preset manager stays open";
    EXPECT_EQ(storedBanks(), expected);
}

// The stored banks cannot be read when the user adds a bank: they are set aside, and the notice
// that says where waits until the user has named the new bank, which is stored under that name.
TEST_F(ProductEditorRealUseStores, TheSetAsideNoticeWaitsUntilTheNewBankIsNamed)
{
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    std::filesystem::create_directories(folder);
    writeFileBytes(folder + "shared-banks", "not a list of banks");
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    ASSERT_TRUE(addBankNamed(window, "named"));
    CWindowRenderer* notice = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (notice = popupOf(pm)) != nullptr; })) << "the notice was never shown";
    EXPECT_EQ(messageOf(notice),
              "The stored user banks could not be read; they were kept as '" + folder + "shared-banks-unreadable'.");
    EXPECT_EQ(storedBanks(), std::vector<std::string>{"[named]"});
    EXPECT_EQ(readFileBytes(folder + "shared-banks-unreadable"), "not a list of banks");
}

} // namespace zel::test
