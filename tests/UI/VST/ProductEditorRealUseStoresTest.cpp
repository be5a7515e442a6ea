// covers: CPresetManager (stores held back by the settings lock, the set-aside notice)
// The user banks stored as a user edits them while something stands in the way: another program
// holds the settings lock (the edit is stored once it lets go, or when the window closes), or the
// stored banks cannot be read (the notice of where they were kept waits until the new bank is
// named). Driven through XTest on the private Xvfb under the window manager.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Platform/CFileLock.h"
#include "UI/CPresetFiles.h"
#include "UI/CPresetManager.h"
#include "UI/CUserBanks.h"
#include "support/CChildProcess.h"
#include "support/CScratchFolder.h"
#include "support/CStubChooserProgram.h"

namespace zel::test {

namespace {

constexpr const char* kHolderSignalsVariable = "ZEL_REAL_USE_LOCK_SIGNALS";
constexpr const char* kNextStartVariable = "ZEL_REAL_USE_NEXT_START";
constexpr const char* kOtherHostVariable = "ZEL_REAL_USE_OTHER_HOST";

// A small file system of its own (a tmpfs) mounted over a folder for its life: what a user's
// full disk is. Mounting needs root; without it the test is skipped.
class CSmallFileSystem {
public:
    CSmallFileSystem(const std::string& folder, const char* size) : at(folder)
    {
        std::filesystem::create_directories(folder);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            why = std::strerror(errno);
    }
    ~CSmallFileSystem()
    {
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;
    bool isMounted() const noexcept { return mounted; }
    const std::string& whyNot() const noexcept { return why; }
    // Takes every free byte with a file of its own; true once a write found no space.
    bool fill()
    {
        const int fd = ::open((at + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const std::string chunk(4096, 'x');
        bool full = false;
        for (int i = 0; i < 1 << 20 && !full; ++i)
            full = ::write(fd, chunk.data(), chunk.size()) < ssize_t(chunk.size()) && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void free() { std::filesystem::remove(at + "/.filler"); }

private:
    std::string at;
    std::string why;
    bool mounted = false;
};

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
    // Another process takes the settings lock, which it holds until releaseHolder; the saves of
    // this process wait for it on the fake clock, the product's patience of 3 s counted in pauses.
    void holdTheLock()
    {
        holder.reset();
        signals = std::make_unique<CScratchFolder>();
        holder = std::make_unique<CChildProcess>("ProductEditorRealUseLockHolder.DISABLED_HoldsTheSettingsLock",
                                                 std::vector<std::string>{std::string(kHolderSignalsVariable) + "=" + signals->path});
        ASSERT_TRUE(waitForFile(signals->file("locked")));
        waitOnTheFakeClock();
    }
    void waitOnTheFakeClock()
    {
        CLockPatience patience;
        patience.limitNanoseconds = 3'000'000'000;
        patience.pause = [this](int64_t) { ++pauses; };
        CAppGlobals::getAppDataLocal()->setLockPatience(patience);
    }
    void releaseHolder()
    {
        writeFileBytes(signals->file("release"), "");
        EXPECT_EQ(holder->wait(), 0);
    }
    // Adds bank "held" while another process holds the settings lock and sees the failure told
    // and nothing stored; expected receives the banks to be stored once the lock is let go.
    void addHeldBank(CWindowRenderer* window, std::vector<std::string>& expected)
    {
        expected = storedBanks();
        ASSERT_NO_FATAL_FAILURE(holdTheLock());
        ASSERT_NO_FATAL_FAILURE(addRefusedBank(window));
        expected.push_back("[held]");
    }
    // Adds bank "held" while the lock is held and sees the failure told and nothing stored.
    void addRefusedBank(CWindowRenderer* window)
    {
        CPresetManager* pm = managerOf(window);
        const std::vector<std::string> before = storedBanks();
        ASSERT_TRUE(addBankNamed(window, "held"));
        // The bank's store waited for the lock (the name's, made while the bank's waits, does
        // not); the window says that the edit waits, and is not lost with the window.
        closeMessage(pm, {"another program h", " settings lock", kKept});
        EXPECT_GT(pauses, 0);
        EXPECT_EQ(storedBanks(), before);
    }
    // The preset manager opened and bank "held" added in it while the lock is held; before
    // receives the banks as stored then.
    void openWithHeldBank(CWindowRenderer*& window, std::vector<std::string>& expected, std::vector<std::string>& before)
    {
        window = openPresetManager();
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(addHeldBank(window, expected));
        before.assign(expected.begin(), expected.end() - 1);
    }
    // The same, the lock let go at the end.
    void addBankWhileTheLockIsHeld(CWindowRenderer* window, std::vector<std::string>& expected)
    {
        ASSERT_NO_FATAL_FAILURE(addHeldBank(window, expected));
        releaseHolder();
    }
    // Another host (another process, its own editor on its own display) adds bank "held" in its
    // preset manager while this process's holder keeps the lock, and closes the plug-in: the edit
    // waits in a pending copy.
    void closeAnotherHostUnderTheLock()
    {
        CChildProcess other("ProductEditorRealUseStores.DISABLED_AddsABankUnderTheLockAndCloses",
                            {std::string(kOtherHostVariable) + "=1", std::string(CAppStoresScope::kInheritedVariable) + "=1"});
        ASSERT_EQ(other.wait(), 0) << "the other host did not add the bank";
        ASSERT_TRUE(CAppGlobals::getAppDataLocal()->hasPending(CString("shared-banks")));
    }
    // The banks shown in a bank list, after the Session Bank and the Factory ROM.
    static std::vector<std::string> userBankRows(CPresetManager* pm)
    {
        std::vector<std::string> rows;
        CTextView* banks = pm->getBankList();
        banks->getEditor()->updateLayout();
        for (int32_t i = CPresetManager::kFirstUserBank; i < banks->getEditor()->getParagraphCount(); ++i)
            rows.push_back(utf8(banks->getEditor()->getParagraph(i).text));
        return rows;
    }
    // Stores the banks of those names, without presets, as a user's earlier session left them.
    static void storeBanks(const std::vector<const char*>& names)
    {
        CPtrArray<CAudioPresetBank> list;
        for (const char* name : names)
            list.addNew()->setName(CString(name));
        CByteArray bytes;
        ASSERT_EQ(takeErrorMessage(CUserBanks::writeList(list, bytes)), "");
        ASSERT_EQ(takeErrorMessage(CAppGlobals::getAppDataLocal()->saveData(CString("shared-banks"), bytes, 0,
                                                                            CAudioPresetBank::listContainerId)),
                  "");
    }
    // A 512 kB file system of its own as the settings folder (a user's disk about to be full),
    // holding bank "Before"; the test is skipped where none can be mounted.
    void mountSmallSettingsFolder(std::unique_ptr<CSmallFileSystem>& disk)
    {
        disk = std::make_unique<CSmallFileSystem>(utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()), "512k");
        if (!disk->isMounted())
            GTEST_SKIP() << "no file system of its own can be mounted here: " << disk->whyNot();
        storeBanks({"Before"});
    }
    // The preset manager opened on the Session Bank, whatever bank the last one left selected.
    CWindowRenderer* openOnTheSessionBank()
    {
        releaseError(saveAppDataString(CAppGlobals::getAppDataLocal(), CString(CPresetManager::selectionItem), CString("0 0"), 0));
        return openPresetManager();
    }
    // The preset manager's message, once one is told, checked to hold each of the parts and
    // closed; its text.
    std::string closeMessage(CPresetManager* pm, std::initializer_list<const char*> parts)
    {
        CWindowRenderer* message = nullptr;
        if (!serveUntil([&] { return (message = popupOf(pm)) != nullptr; })) {
            ADD_FAILURE() << "nothing was told";
            return "";
        }
        const std::string text = messageOf(message);
        for (const char* part : parts)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_TRUE(clickIn(message, "buttons.close"));
        EXPECT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
        return text;
    }
    static constexpr const char* kKept = "The edits are kept, and stored as soon as that can be done.";
    static constexpr const char* kWaitTold = "wait for the settings lock another program holds";

    // A folder of its own for each holder.
    std::unique_ptr<CScratchFolder> signals;
    std::unique_ptr<CChildProcess> holder;
    int pauses = 0;

    // Chooses the preset at that row of the bank at that paragraph by clicks.
    void choosePreset(CWindowRenderer* window, int32_t bankParagraph, int32_t row, const char* shown)
    {
        CPresetManager* pm = managerOf(window);
        serveFor(20);
        ASSERT_TRUE(clickListItem(window, pm->getBankList(), bankParagraph));
        ASSERT_TRUE(serveUntil([&] { return pm->getSelectedBank() == bankParagraph; }));
        serveFor(20);
        ASSERT_TRUE(clickListItem(window, pm->getPresetList(), row));
        ASSERT_TRUE(serveUntil([&] { return pm->getSelectedPreset() == row; }));
        pm->getPresetList()->getEditor()->updateLayout();
        EXPECT_EQ(utf8(pm->getPresetList()->getEditor()->getParagraph(row).text), shown);
        serveFor(10);
    }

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

// The user closes the preset manager alone while another program still holds the lock: it
// closes after a moment's wait at most, the editor's window says that the edit waits and where
// it is kept, and the preset manager opened once the lock is free stores it.
TEST_F(ProductEditorRealUseStores, ThePresetManagerClosedWhileTheLockIsHeldSaysInTheEditorThatTheEditWaits)
{
    CWindowRenderer* window = nullptr;
    std::vector<std::string> expected, before;
    ASSERT_NO_FATAL_FAILURE(openWithHeldBank(window, expected, before));
    const int pausesBefore = pauses;
    ASSERT_TRUE(clickIn(window, "window-title.close"));
    const std::string told = "The edits of the user banks wait for the settings lock another program holds; they were kept as '" +
                             utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "shared-banks-pending-";
    CWindowRenderer* message = nullptr;
    ASSERT_TRUE(serveUntil([&] {
        message = popupWindow();
        return message != nullptr && message != window && messageOf(message).rfind(told, 0) == 0;
    })) << "the editor's window did not tell";
    // The window's own stores, then its position's: a quarter of a second each at most.
    EXPECT_LE(pauses - pausesBefore, 50) << "the close waited for the settings lock";
    EXPECT_EQ(storedBanks(), before);
    ASSERT_TRUE(clickIn(message, "buttons.close"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    releaseHolder();
    ASSERT_NE(openPresetManager(), nullptr);
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
}

// The user closes the preset manager alone while another program holds the lock and goes on in
// the editor: once the lock is let go, the edit is stored without another preset manager.
TEST_F(ProductEditorRealUseStores, AnEditKeptByAManagerClosedAloneIsStoredOnceTheLockIsLetGo)
{
    CWindowRenderer* window = nullptr;
    std::vector<std::string> expected, before;
    ASSERT_NO_FATAL_FAILURE(openWithHeldBank(window, expected, before));
    ASSERT_TRUE(clickIn(window, "window-title.close"));
    CWindowRenderer* message = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (message = popupWindow()) != nullptr && message != window; }))
        << "the editor's window did not tell";
    ASSERT_TRUE(clickIn(message, "buttons.close"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    EXPECT_EQ(storedBanks(), before);
    releaseHolder();
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(popupWindow(), nullptr);
}

// The user adds bank "held" while another program holds the settings lock and closes the
// plug-in: its stores wait a moment only, in all (pauses of the fake clock), and the bank is
// kept. The next start (another process) after the other program let go, and a new instance
// opened while it still holds the lock, show the bank and store it once the lock is free; while
// it waits the window says so.
TEST_F(ProductEditorRealUseStores, ClosingWhileAnotherProgramHoldsTheLockWaitsAMomentAndTheNextInstanceStoresTheEdit)
{
    for (const bool releasedBeforeReopening : {true, false}) {
        SCOPED_TRACE(releasedBeforeReopening ? "released before the reopening" : "released after the reopening");
        CWindowRenderer* window = nullptr;
        std::vector<std::string> expected, before;
        ASSERT_NO_FATAL_FAILURE(openWithHeldBank(window, expected, before));
        const int pausesBefore = pauses;
        shown.close();
        w->terminate();
        w->release();
        w = nullptr;
        // The product's patience is 3 s a save; the close's stores wait a quarter of a second in all.
        EXPECT_LE(pauses - pausesBefore, 25) << "the close waited for the settings lock";
        const int pausesAfterClose = pauses;
        EXPECT_EQ(storedBanks(), before);
        if (releasedBeforeReopening) {
            releaseHolder();
            // The next start of a host: another process, its own editor on its own display.
            CChildProcess next("ProductEditorRealUseStores.DISABLED_TheNextStartShowsAndStoresTheHeldBank",
                               {std::string(kNextStartVariable) + "=1", std::string(CAppStoresScope::kInheritedVariable) + "=1"});
            EXPECT_EQ(next.wait(), 0) << "the next start did not show or store the bank";
            EXPECT_EQ(storedBanks(), expected);
        }

        ASSERT_NO_FATAL_FAILURE(openInANewInstance());
        window = openPresetManager();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        if (!releasedBeforeReopening) {
            CWindowRenderer* notice = nullptr;
            ASSERT_TRUE(serveUntil([&] { return (notice = popupOf(pm)) != nullptr; })) << "the wait was never told";
            EXPECT_EQ(messageOf(notice), "Edits of the user banks made in a window that closed wait for the settings lock "
                                         "another program holds; they are stored once it is free.");
            EXPECT_EQ(storedBanks(), before);
            EXPECT_EQ(pauses, pausesAfterClose) << "the new window waited for the settings lock";
            ASSERT_TRUE(clickIn(notice, "buttons.close"));
            ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
            releaseHolder();
        }
        CTextView* banks = pm->getBankList();
        EXPECT_TRUE(serveUntil([&] {
            banks->getEditor()->updateLayout();
            const int32_t n = banks->getEditor()->getParagraphCount();
            return n > 0 && utf8(banks->getEditor()->getParagraph(n - 1).text) == "held";
        })) << "the new instance does not show the bank";
        EXPECT_TRUE(serveUntil([&] { return storedBanks() == expected; })) << ::testing::PrintToString(storedBanks());
        ASSERT_TRUE(clickIn(window, "window-title.close"));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

// The next start's part in the test above: its preset manager shows bank "held" and stores it.
TEST_F(ProductEditorRealUseStores, DISABLED_TheNextStartShowsAndStoresTheHeldBank)
{
    if (std::getenv(kNextStartVariable) == nullptr)
        return;
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CTextView* banks = managerOf(window)->getBankList();
    EXPECT_TRUE(serveUntil([&] {
        banks->getEditor()->updateLayout();
        const int32_t n = banks->getEditor()->getParagraphCount();
        return n > 0 && utf8(banks->getEditor()->getParagraph(n - 1).text) == "held";
    }));
    EXPECT_TRUE(serveUntil([&] { return !storedBanks().empty() && storedBanks().back() == "[held]"; }));
}

// The banks file holds Alpha (a1, a2, a3) and Beta (b1), a2's stored identity damaged: 15 bytes,
// or all zero. The preset manager opens on every bank and preset, usable; the user is told at
// once, and the file as it was is kept aside byte for byte while the banks are stored whole.
TEST_F(ProductEditorRealUseStores, OneDamagedIdentityHidesNothingElse)
{
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    const std::string id = utf8(managerOf(window)->getPresetId());
    ASSERT_TRUE(clickIn(window, "window-title.close"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    CAppData* store = CAppGlobals::getAppDataLocal();
    const std::string folder = utf8(store->getPrimaryFolder());
    const std::vector<std::string> whole = {"[Alpha]", id + ":a1", id + ":a2", id + ":a3", "[Beta]", id + ":b1"};
    for (const int32_t damagedBytes : {15, 16}) {
        SCOPED_TRACE(damagedBytes == 15 ? "15 bytes" : "all zero");
        CPtrArray<CAudioPresetBank> list;
        for (const auto& [bank, presets] : {std::pair{"Alpha", std::vector<const char*>{"a1", "a2", "a3"}},
                                             std::pair{"Beta", std::vector<const char*>{"b1"}}}) {
            CAudioPresetBank* b = list.addNew();
            b->setName(CString(bank));
            for (const char* name : presets) {
                CAudioPreset* preset = b->addPreset();
                preset->setName(CString((id + ":" + name).c_str()));
                preset->findOrInsertEntry(CString("mix"))->assign("\1\0\0\0", 4);
                // Without an identity of its own, the entry is written as it is.
                if (std::string(name) == "a2")
                    preset->findOrInsertEntry(CString(CAudioPreset::kIdentityEntry))->assign(std::string(16, '\0').data(), damagedBytes);
            }
        }
        CByteArray bytes;
        ASSERT_EQ(takeErrorMessage(CUserBanks::writeList(list, bytes)), "");
        ASSERT_EQ(takeErrorMessage(store->saveData(CString("shared-banks"), bytes, 0, CAudioPresetBank::listContainerId)), "");
        const std::string damaged = readFileBytes(folder + "shared-banks");

        window = openPresetManager();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        CWindowRenderer* notice = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (notice = popupOf(pm)) != nullptr; })) << "the user was not told";
        EXPECT_EQ(messageOf(notice), "An identity stored in the user banks was damaged: every bank and preset is kept, that "
                                     "one with a new identity, and the file as it was is kept as '" + folder +
                                     "shared-banks-unreadable'.");
        EXPECT_EQ(readFileBytes(folder + "shared-banks-unreadable"), damaged);
        EXPECT_EQ(storedBanks(), whole);
        ASSERT_TRUE(clickIn(notice, "buttons.close"));
        ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
        // Every bank shown, and the damaged preset's bank usable: a3 deleted, a2 kept.
        CTextView* banks = pm->getBankList();
        banks->getEditor()->updateLayout();
        ASSERT_EQ(banks->getEditor()->getParagraphCount(), 4);
        EXPECT_EQ(utf8(banks->getEditor()->getParagraph(3).text), "Beta");
        ASSERT_NO_FATAL_FAILURE(choosePreset(window, CPresetManager::kFirstUserBank, 2, "a3"));
        ASSERT_TRUE(clickIn(window, "c.presets.buttons.delete"));
        CWindowRenderer* question = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (question = windowTitled("Delete preset?")) != nullptr; }));
        serveFor(10);
        ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        EXPECT_TRUE(serveUntil([&] {
            return storedBanks() == std::vector<std::string>{"[Alpha]", id + ":a1", id + ":a2", "[Beta]", id + ":b1"};
        })) << ::testing::PrintToString(storedBanks());
        ASSERT_TRUE(clickIn(window, "window-title.close"));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        std::filesystem::remove(folder + "shared-banks-unreadable");
    }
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

// The other host's part in the tests below: while the parent's holder keeps the settings lock,
// the user adds bank "held" in the preset manager and closes the plug-in.
TEST_F(ProductEditorRealUseStores, DISABLED_AddsABankUnderTheLockAndCloses)
{
    if (std::getenv(kOtherHostVariable) == nullptr)
        return;
    waitOnTheFakeClock();
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(addRefusedBank(window));
    shown.close();
    w->terminate();
    w->release();
    w = nullptr;
}

// Another host closed with bank "held" waiting for the lock another program still holds. The
// preset manager opened here shows it with the stored banks and says that it waits; "+" beside it
// opens the name box at once, and the typed name is stored after it once the lock is let go.
TEST_F(ProductEditorRealUseStores, AnEditThatWaitsIsShownAndTheNextBankIsNamedBesideIt)
{
    ASSERT_NO_FATAL_FAILURE(storeBanks({"Before"}));
    ASSERT_NO_FATAL_FAILURE(holdTheLock());
    ASSERT_NO_FATAL_FAILURE(closeAnotherHostUnderTheLock());
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Before", "held"}));
    closeMessage(pm, {kWaitTold});
    ASSERT_TRUE(addBankNamed(window, "again"));
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Before", "held", "again"}));
    closeMessage(pm, {kKept});
    EXPECT_EQ(storedBanks(), std::vector<std::string>{"[Before]"});
    releaseHolder();
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[Before]", "[held]", "[again]"}; }))
        << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Before", "held", "again"}));
}

// The preset manager is open while another host closes with bank "held" waiting for the lock:
// the manager shows it and says that it waits, and "Delete bank?" beside it deletes Beta, answered
// by Enter or by a click on Delete. Once the lock is let go, Beta stays deleted and "held" is stored.
TEST_F(ProductEditorRealUseStores, DeleteBankWorksInAManagerToldThatAnEditWaits)
{
    for (const bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "a click on Delete" : "Enter");
        ASSERT_NO_FATAL_FAILURE(storeBanks({"Before", "Beta"}));
        CWindowRenderer* window = openOnTheSessionBank();
        ASSERT_NE(window, nullptr);
        CPresetManager* pm = managerOf(window);
        ASSERT_NO_FATAL_FAILURE(holdTheLock());
        ASSERT_NO_FATAL_FAILURE(closeAnotherHostUnderTheLock());
        closeMessage(pm, {kWaitTold});
        EXPECT_TRUE(serveUntil([&] { return userBankRows(pm) == std::vector<std::string>{"Before", "Beta", "held"}; }))
            << ::testing::PrintToString(userBankRows(pm));
        serveFor(20);
        ASSERT_TRUE(clickListItem(window, pm->getBankList(), CPresetManager::kFirstUserBank + 1));
        ASSERT_TRUE(serveUntil([&] { return pm->getSelectedBank() == CPresetManager::kFirstUserBank + 1; }));
        serveFor(10);
        ASSERT_TRUE(clickIn(window, "c.banks.buttons.delete"));
        CWindowRenderer* question = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (question = windowTitled("Delete bank?")) != nullptr; })) << "no question";
        serveFor(10);
        if (byClick) {
            ASSERT_TRUE(clickIn(question, "buttons.confirm"));
        } else {
            ASSERT_TRUE(tapKey(XKB_KEY_Return));
        }
        EXPECT_TRUE(serveUntil([&] { return windowTitled("Delete bank?") == nullptr; })) << "the question stays";
        EXPECT_TRUE(serveUntil([&] { return userBankRows(pm) == std::vector<std::string>{"Before", "held"}; }))
            << ::testing::PrintToString(userBankRows(pm));
        // The refused store is told once the question has closed; the deletion is kept as the
        // close's edits are.
        closeMessage(pm, {kKept});
        releaseHolder();
        EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[Before]", "[held]"}; }))
            << ::testing::PrintToString(storedBanks());
        ASSERT_TRUE(clickIn(window, "window-title.close"));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

// The user adds bank "held" while another program holds the settings lock, and is told that it
// is kept; then the disk fills (a 512 kB file system as the settings folder), and the user closes
// the plug-in, or only the preset manager. Once there is space and the lock is free again, the
// bank is stored: what the window said was kept was written when it said so.
TEST_F(ProductEditorRealUseStores, WhatTheWindowSaidWasKeptOutlivesAFullDisk)
{
    for (const bool wholePlugIn : {true, false}) {
        SCOPED_TRACE(wholePlugIn ? "the plug-in closed" : "the preset manager closed");
        std::unique_ptr<CSmallFileSystem> disk;
        ASSERT_NO_FATAL_FAILURE(mountSmallSettingsFolder(disk));
        if (IsSkipped())
            return;
        CWindowRenderer* window = openOnTheSessionBank();
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(holdTheLock());
        ASSERT_NO_FATAL_FAILURE(addRefusedBank(window));
        ASSERT_TRUE(disk->fill());
        if (wholePlugIn) {
            shown.close();
            w->terminate();
            w->release();
            w = nullptr;
            ASSERT_NO_FATAL_FAILURE(openInANewInstance());
        } else {
            ASSERT_TRUE(clickIn(window, "window-title.close"));
            // The editor's window says where the edit waits.
            CWindowRenderer* told = nullptr;
            ASSERT_TRUE(serveUntil([&] { return (told = popupWindow()) != nullptr && told != window; }));
            EXPECT_NE(messageOf(told).find("they were kept as"), std::string::npos) << messageOf(told);
            ASSERT_TRUE(clickIn(told, "buttons.close"));
            ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
        }
        EXPECT_EQ(storedBanks(), std::vector<std::string>{"[Before]"});
        disk->free();
        releaseHolder();
        window = openOnTheSessionBank();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[Before]", "[held]"}; }))
            << ::testing::PrintToString(storedBanks());
        ASSERT_TRUE(clickIn(window, "window-title.close"));
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

// The disk is full already when the lock refuses the new bank: the window says that the edit
// could not be kept either, and keeps it, shown in its list; once there is space and the lock is
// free, the open window stores it.
TEST_F(ProductEditorRealUseStores, AnEditThatCannotBeKeptStaysInTheWindowWhichSaysSo)
{
    std::unique_ptr<CSmallFileSystem> disk;
    ASSERT_NO_FATAL_FAILURE(mountSmallSettingsFolder(disk));
    if (IsSkipped())
        return;
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    ASSERT_NO_FATAL_FAILURE(holdTheLock());
    ASSERT_TRUE(disk->fill());
    ASSERT_TRUE(addBankNamed(window, "held"));
    const std::string told = closeMessage(pm, {"They could not be kept either: ", "No space left on device",
                                               "The edits stay in this window until they can be stored."});
    EXPECT_EQ(told.find("The edits are kept"), std::string::npos) << told;
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Before", "held"}));
    EXPECT_FALSE(CAppGlobals::getAppDataLocal()->hasPending(CString("shared-banks")));
    disk->free();
    releaseHolder();
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[Before]", "[held]"}; }))
        << ::testing::PrintToString(storedBanks());
}

// A bank file of 33 presets of a mebibyte each (the size of a big library's bank), of the
// product's presets; the number of user banks stored, read again.
void writeLargeBankFile(const std::string& path, const std::string& presetId)
{
    CAudioPresetBank bank;
    bank.setName(CString("Large"));
    for (int k = 0; k < 33; ++k) {
        CAudioPreset* preset = bank.addPreset();
        preset->setName(CString((presetId + ":Large " + std::to_string(k)).c_str()));
        CByteArray* entry = preset->findOrInsertEntry("Curve");
        entry->setSize(1 << 20);
        std::fill(entry->getData(), entry->getData() + entry->getSize(), uint8_t(k));
    }
    ASSERT_EQ(takeErrorMessage(CPresetFiles::writeBankFile(CString(path.c_str()), bank)), "");
}

int32_t storedBankCount()
{
    CUserBanks reader;
    reader.setItem(false, CString("shared-banks"));
    if (CError* e = reader.load(true)) {
        ADD_FAILURE() << "the stored user banks cannot be read: " << takeErrorMessage(e);
        return -1;
    }
    return reader.getCount();
}

// The user imports a bank file of 33 MB under Banks ("Load") twice, beside a small bank: the
// first is stored; the second would make the stored banks larger than any read takes, and is
// refused, the window saying so and showing it, not kept. What was stored stays as it was and
// reads whole. Once the user deletes the first, the second is stored in its place.
TEST_F(ProductEditorRealUseStores, ABankImportPastTheBoundAReadTakesIsRefusedAndWhatWasStoredStays)
{
    ASSERT_NO_FATAL_FAILURE(storeBanks({"Small"}));
    CWindowRenderer* window = openOnTheSessionBank();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    CScratchFolder files;
    ASSERT_NO_FATAL_FAILURE(writeLargeBankFile(files.file("Large.cbf"), utf8(pm->getPresetId())));
    CStubChooserProgram stub;
    stub.answer(files.file("Large.cbf") + "\n", 0);
    const std::string item = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder()) + "shared-banks";
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.load"));
    ASSERT_TRUE(serveUntil([&] { return userBankRows(pm) == std::vector<std::string>{"Large", "Small"}; }))
        << ::testing::PrintToString(userBankRows(pm));
    EXPECT_EQ(popupOf(pm), nullptr) << messageOf(popupOf(pm));
    const std::string stored = readFileBytes(item);
    EXPECT_EQ(storedBankCount(), 2);

    ASSERT_TRUE(clickIn(window, "c.banks.buttons.load"));
    closeMessage(pm, {"The user banks would take 66.1 MB, more than the 64 MB that can be stored; nothing was stored. "
                      "Delete banks or presets to make room. They could not be kept either. "
                      "The edits stay in this window until they can be stored."});
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Large", "Large", "Small"}));
    EXPECT_TRUE(readFileBytes(item) == stored) << "what was stored stays as it was";
    EXPECT_FALSE(CAppGlobals::getAppDataLocal()->hasPending(CString("shared-banks"))) << "kept as a copy no save could store";
    EXPECT_EQ(storedBankCount(), 2);

    // The first deleted, the second is stored in its place.
    serveFor(20);
    ASSERT_TRUE(clickListItem(window, pm->getBankList(), CPresetManager::kFirstUserBank));
    ASSERT_TRUE(serveUntil([&] { return pm->getSelectedBank() == CPresetManager::kFirstUserBank; }));
    serveFor(10);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.delete"));
    CWindowRenderer* question = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (question = windowTitled("Delete bank?")) != nullptr; })) << "no question";
    serveFor(10);
    ASSERT_TRUE(clickIn(question, "buttons.confirm"));
    EXPECT_TRUE(serveUntil([&] { return readFileBytes(item) != stored; })) << "the edit was never stored";
    EXPECT_EQ(popupOf(pm), nullptr) << messageOf(popupOf(pm));
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Large", "Small"}));
    EXPECT_EQ(storedBankCount(), 2);
}

// The stored banks 33 MB, the user adds a bank while another program holds the settings lock: a
// copy of the edit (the banks as read and as edited) would be larger than any read takes, so it
// is not kept; the window says so and keeps the edit, and stores it once the lock is let go.
TEST_F(ProductEditorRealUseStores, AnEditWhoseCopyWouldPassTheBoundStaysInTheWindowUntilStored)
{
    CWindowRenderer* window = openOnTheSessionBank();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    CScratchFolder files;
    ASSERT_NO_FATAL_FAILURE(writeLargeBankFile(files.file("Large.cbf"), utf8(pm->getPresetId())));
    {
        CUserBanks banks;
        banks.setItem(false, CString("shared-banks"));
        ASSERT_EQ(banks.load(true), nullptr);
        int32_t paragraph = -1;
        ASSERT_EQ(takeErrorMessage(CPresetFiles::addBankFromFile(banks, 0, CString(files.file("Large.cbf").c_str()),
                                                                 pm->getPresetId(), CString(), 0, paragraph)),
                  "");
    }
    ASSERT_TRUE(serveUntil([&] { return userBankRows(pm) == std::vector<std::string>{"Large"}; }))
        << ::testing::PrintToString(userBankRows(pm));
    const std::string folder = utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    const std::string stored = readFileBytes(folder + "shared-banks");
    ASSERT_NO_FATAL_FAILURE(holdTheLock());
    ASSERT_TRUE(addBankNamed(window, "held"));
    const std::string notKept = ". They could not be kept either: Unable to save \"shared-banks\" in the folder '" + folder +
                                "': it would take 66.1 MB, more than the 64 MB a settings item may hold. The edits stay in "
                                "this window until they can be stored.";
    closeMessage(pm, {"another program h", " settings lock", notKept.c_str()});
    EXPECT_EQ(userBankRows(pm), (std::vector<std::string>{"Large", "held"}));
    EXPECT_FALSE(CAppGlobals::getAppDataLocal()->hasPending(CString("shared-banks")));
    EXPECT_TRUE(readFileBytes(folder + "shared-banks") == stored) << "what was stored stays as it was";
    releaseHolder();
    EXPECT_TRUE(serveUntil([&] { return readFileBytes(folder + "shared-banks") != stored; })) << "the edit was never stored";
    EXPECT_EQ(storedBankCount(), 2);
    EXPECT_EQ(popupOf(pm), nullptr) << messageOf(popupOf(pm));
}

// A preset added with "+" under Presets while another program holds the settings lock keeps the
// name the user types: the failure is told once the name box has closed, and the preset is stored
// under that name once the lock is let go.
TEST_F(ProductEditorRealUseStores, APresetAddedWhileTheLockIsHeldKeepsTheTypedName)
{
    ASSERT_NO_FATAL_FAILURE(storeBanks({"Before"}));
    CWindowRenderer* window = openOnTheSessionBank();
    ASSERT_NE(window, nullptr);
    CPresetManager* pm = managerOf(window);
    const std::string id = utf8(pm->getPresetId());
    serveFor(20);
    ASSERT_TRUE(clickListItem(window, pm->getBankList(), CPresetManager::kFirstUserBank));
    ASSERT_TRUE(serveUntil([&] { return pm->getSelectedBank() == CPresetManager::kFirstUserBank; }));
    serveFor(10);
    ASSERT_NO_FATAL_FAILURE(holdTheLock());
    ASSERT_TRUE(clickIn(window, "c.presets.buttons.add"));
    CTextView* presets = pm->getPresetList();
    EXPECT_TRUE(serveUntil([&] { return editBoxOf(presets) != nullptr || popupOf(pm) != nullptr; }));
    ASSERT_NE(editBoxOf(presets), nullptr) << "no name box for the new preset; the error window opened at once: "
                                           << messageOf(popupOf(pm));
    serveFor(10);
    EXPECT_EQ(popupOf(pm), nullptr) << "the error window opened over the name box";
    ASSERT_TRUE(typeText("typed"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    closeMessage(pm, {kKept});
    presets->getEditor()->updateLayout();
    ASSERT_EQ(presets->getEditor()->getParagraphCount(), 1);
    EXPECT_EQ(utf8(presets->getEditor()->getParagraph(0).text), "typed");
    releaseHolder();
    EXPECT_TRUE(serveUntil([&] { return storedBanks() == std::vector<std::string>{"[Before]", id + ":typed"}; }))
        << ::testing::PrintToString(storedBanks());
}

} // namespace zel::test
