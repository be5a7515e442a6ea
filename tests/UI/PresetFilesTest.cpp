#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <mutex>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteArray.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPresetFiles.h"
#include "UI/CUserBanks.h"
#include "support/CFifoWatch.h"
#include "support/CObjectTestKit.h"
#include "support/CPlantedTemporaries.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"
#include "support/SeededMutation.h"

// Every fsync of this binary passes through here, so that a test can see which folders were
// synced and what their entry for a watched name held at that moment.
namespace {
std::mutex syncLogLock;
std::string syncWatchedPath;
struct SyncedFolder {
    ino_t folder;
    ino_t watchedEntry;
};
std::vector<SyncedFolder> syncLog;
} // namespace

extern "C" int fsync(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::lock_guard<std::mutex> guard(syncLogLock);
        if (!syncWatchedPath.empty()) {
            struct stat entry {};
            syncLog.push_back({info.st_ino, ::lstat(syncWatchedPath.c_str(), &entry) == 0 ? entry.st_ino : 0});
        }
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace zel {
namespace {

using test::utf8;
using Strings = std::vector<std::string>;

CString str(const std::string& s)
{
    CString c;
    c.assignUtf8Bytes(s.data(), int32_t(s.size()));
    return c;
}

void fillPreset(CAudioPreset& preset, const char* name, uint8_t value)
{
    preset.setName(name);
    CByteArray* entry = preset.findOrInsertEntry("OutGain");
    entry->assign("\0\0\0\0", 3);
    for (int32_t i = 0; i < 3; ++i)
        entry->getData()[i] = uint8_t(value + i);
    preset.findOrInsertEntry("Mode")->assign("\0\0\0\0", 1);
}

void fillBank(CAudioPresetBank& bank, const char* name, const std::vector<const char*>& presetNames)
{
    bank.setName(name);
    bank.setPresetCount(0);
    uint8_t value = 1;
    for (const char* presetName : presetNames)
        fillPreset(*bank.addPreset(), presetName, value++);
}

void addPresetCopies(CAudioPresetBank* bank, const CAudioPresetBank& from)
{
    for (const CAudioPreset* p : from.getPresets())
        bank->addPresetCopy(*p);
}

Strings namesOf(const CAudioPresetBank& bank)
{
    Strings names{utf8(bank.getName())};
    for (const CAudioPreset* p : bank.getPresets())
        names.push_back(utf8(p->getName()));
    return names;
}

// The bank stream, to compare banks whole.
std::string streamOf(const CAudioPresetBank& bank)
{
    CWriteSeqBuffer buffer;
    CError* e = bank.write(&buffer);
    EXPECT_EQ(e, nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
}

// The names in a folder, hidden ones included.
Strings filesIn(const std::string& folder)
{
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PresetFiles, DialogRequests)
{
    const CString prefix("Dravenholt_");
    CFileDialogParams bankSave = CPresetFiles::makeRequest(CPresetFiles::Kind::bank, true, prefix, CString("Session Bank"));
    EXPECT_EQ(bankSave.mode, 1u);
    EXPECT_EQ(utf8(bankSave.defaultName), "Dravenholt_Session Bank");
    EXPECT_EQ(utf8(bankSave.eventName), "on-bank-save");
    EXPECT_EQ(utf8(bankSave.defpathItem), "defpath-bank");
    EXPECT_EQ(utf8(bankSave.startFolder), ".");
    EXPECT_TRUE(bankSave.defaultExtension.isEmpty());
    ASSERT_EQ(bankSave.filters.getCount(), 1);
    EXPECT_EQ(utf8(bankSave.filters.begin()->key), "cbf");
    EXPECT_EQ(utf8(bankSave.filters.begin()->value), "Compressed bank files");

    CFileDialogParams presetLoad = CPresetFiles::makeRequest(CPresetFiles::Kind::preset, false, prefix, CString("Kick"));
    EXPECT_EQ(presetLoad.mode, 0u);
    EXPECT_TRUE(presetLoad.defaultName.isEmpty());
    EXPECT_EQ(utf8(presetLoad.eventName), "on-preset-load");
    EXPECT_EQ(utf8(presetLoad.defpathItem), "defpath-preset");
    EXPECT_EQ(utf8(presetLoad.filters.begin()->key), "cpf");
    EXPECT_EQ(utf8(presetLoad.filters.begin()->value), "Compressed preset files");
    EXPECT_EQ(utf8(CPresetFiles::makeRequest(CPresetFiles::Kind::preset, true, prefix, CString()).eventName), "on-preset-save");
    EXPECT_EQ(utf8(CPresetFiles::makeRequest(CPresetFiles::Kind::bank, false, prefix, CString()).eventName), "on-bank-load");
}

TEST(PresetFiles, PresetIdRule)
{
    struct Case {
        const char* name;
        const char* id;
        const char* compat;
        bool accepted;
        const char* after;
    };
    const Case cases[] = {
        {"DRV:Kick", "DRV", "", true, "DRV:Kick"},
        {"DRV:Kick:2", "DRV", "", true, "DRV:Kick:2"},
        {"OLD:Kick", "DRV", "OLD", true, "DRV:Kick"},
        {"OLD:Kick", "DRV", "", false, "OLD:Kick"},
        {"DRVX:Kick", "DRV", "", false, "DRVX:Kick"},
        {"drv:Kick", "DRV", "", false, "drv:Kick"},
        {"Kick", "DRV", "", false, "Kick"},
        {"Kick", "", "", true, "Kick"},
        {":Kick", "", "OLD", true, ":Kick"},
    };
    for (const Case& c : cases) {
        CAudioPreset preset;
        preset.setName(c.name);
        EXPECT_EQ(CPresetFiles::acceptPresetName(preset, CString(c.id), CString(c.compat)), c.accepted) << c.name;
        EXPECT_EQ(utf8(preset.getName()), c.after) << c.name;
    }
}

// A saved bank reads back whole; the old id of "preset-id-compat" becomes the own one; one
// foreign id refuses the whole file and leaves the bank as it was.
TEST(PresetFiles, BankFilesRoundTripAndRefuseForeignIds)
{
    test::CScratchFolder folder;
    CAudioPresetBank saved;
    fillBank(saved, "My Bank", {"DRV:Kick", "DRV:Snare", "DRV:Hats"});
    const std::string path = folder.file("My Bank.cbf");
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(path), saved)), "");
    EXPECT_EQ(filesIn(folder.path), Strings{"My Bank.cbf"});

    CAudioPresetBank loaded;
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(str(path), CString("DRV"), CString(), loaded)), "");
    EXPECT_EQ(streamOf(loaded), streamOf(saved));

    CAudioPresetBank old;
    fillBank(old, "Old", {"OLD:Kick", "OLD:Snare"});
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("old.cbf")), old), nullptr);
    ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("old.cbf")), CString("DRV"), CString("OLD"), loaded), nullptr);
    EXPECT_EQ(namesOf(loaded), (Strings{"Old", "DRV:Kick", "DRV:Snare"}));

    CAudioPresetBank mixed;
    fillBank(mixed, "Mixed", {"DRV:Kick", "OLD:Snare", "XYZ:Hats"});
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("mixed.cbf")), mixed), nullptr);
    const std::string before = streamOf(loaded);
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(str(folder.file("mixed.cbf")), CString("DRV"),
                                                                CString("OLD"), loaded)),
              "Unsupported file or file read error.");
    EXPECT_EQ(streamOf(loaded), before);
}

TEST(PresetFiles, PresetFilesRoundTripAndBankFilesAreNoPresetFiles)
{
    test::CScratchFolder folder;
    CAudioPreset saved;
    fillPreset(saved, "OLD:Kick", 7);
    ASSERT_EQ(CPresetFiles::writePresetFile(str(folder.file("Kick.cpf")), saved), nullptr);
    CAudioPreset loaded;
    ASSERT_EQ(CPresetFiles::readPresetFile(str(folder.file("Kick.cpf")), CString("DRV"), CString("OLD"), loaded), nullptr);
    EXPECT_EQ(utf8(loaded.getName()), "DRV:Kick");
    ASSERT_NE(loaded.findEntry("OutGain"), nullptr);
    EXPECT_EQ(loaded.findEntry("OutGain")->getSize(), 3);
    EXPECT_EQ(loaded.findEntry("OutGain")->getData()[0], 7);

    // Each file type is read only as itself; a missing file is refused the same way.
    CAudioPresetBank bank;
    fillBank(bank, "Untouched", {"DRV:A"});
    const std::string before = streamOf(bank);
    for (const char* name : {"Kick.cpf", "missing.cbf"}) {
        EXPECT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(str(folder.file(name)), CString("DRV"), CString(), bank)),
                  "Unsupported file or file read error.")
            << name;
        EXPECT_EQ(streamOf(bank), before);
    }
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("b.cbf")), bank), nullptr);
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::readPresetFile(str(folder.file("b.cbf")), CString("DRV"), CString(), loaded)),
              "Unsupported file or file read error.");
    EXPECT_EQ(utf8(loaded.getName()), "DRV:Kick");
}

// The factory bank is a bank file: it reads with the product's preset id and writes back to a
// file that reads the same.
TEST(PresetFiles, FactoryBankIsABankFile)
{
    test::CScratchFolder folder;
    CAudioPresetBank factory;
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(CString(ZEL_FACTORY_BANK_FILE), CString("tvti"), CString(), factory)), "");
    EXPECT_GT(factory.getPresetCount(), 1);
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("f.cbf")), factory), nullptr);
    CAudioPresetBank again;
    ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("f.cbf")), CString("tvti"), CString(), again), nullptr);
    EXPECT_EQ(streamOf(again), streamOf(factory));
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(CString(ZEL_FACTORY_BANK_FILE), CString("xxxx"), CString(), again)),
              "Unsupported file or file read error.");
}

// Damaged files either read whole or change nothing.
TEST(PresetFiles, DamagedBankFilesChangeNothing)
{
    test::CScratchFolder folder;
    CAudioPresetBank saved;
    fillBank(saved, "Bank", {"DRV:A", "DRV:B", "DRV:C", "DRV:D"});
    const std::string path = folder.file("b.cbf");
    ASSERT_EQ(CPresetFiles::writeBankFile(str(path), saved), nullptr);
    const std::string good = test::readFileBytes(path);
    CAudioPresetBank target;
    fillBank(target, "Target", {"DRV:X"});
    const std::string untouched = streamOf(target);
    std::mt19937 random(55);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        test::mutateBytes(bytes, random, 3);
        test::writeFileBytes(path, bytes);
        CAudioPresetBank copy;
        fillBank(copy, "Target", {"DRV:X"});
        if (CError* e = CPresetFiles::readBankFile(str(path), CString("DRV"), CString(), copy)) {
            ++refused;
            EXPECT_EQ(test::takeErrorMessage(e), "Unsupported file or file read error.");
            EXPECT_EQ(streamOf(copy), untouched) << "round " << round;
        }
    }
    EXPECT_GT(refused, 250);
}

// A named pipe chosen in the load dialog is refused at once, as any file that is not a bank.
TEST(PresetFiles, ANamedPipeIsRefusedWithoutWaiting)
{
    test::CScratchFolder folder;
    const std::string fifo = folder.file("pipe.cbf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CUserBanks banks;
    banks.addBank(0, false, CString("A"));
    int32_t paragraph = -1;
    std::string message;
    EXPECT_TRUE(test::endsWithoutWaitingOnFifo(fifo, [&] {
        message = test::takeErrorMessage(
            CPresetFiles::addBankFromFile(banks, 2, str(fifo), CString("DRV"), CString(), 0, paragraph));
    }));
    EXPECT_EQ(message, "Unsupported file or file read error.");
    EXPECT_EQ(paragraph, -1);
    EXPECT_EQ(banks.getCount(), 1);
}

// A save replaces the file only once the new one is complete: a folder that does not exist
// gives "File write error." with the file and the system's reason, and leaves nothing behind; an
// existing file is replaced with its permissions kept.
TEST(PresetFiles, WritesReplaceWholeOrNotAtAll)
{
    test::CScratchFolder folder;
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A"});
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file("missing/b.cbf")), bank)),
              "File write error. '" + folder.file("missing/b.cbf") + "' could not be written: No such file or directory.");
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(CString(), bank)),
              "File write error. '' could not be written: no file name was given.");
    EXPECT_TRUE(filesIn(folder.path).empty());

    folder.make("b.cbf", "old contents");
    chmod(folder.file("b.cbf").c_str(), 0600);
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("b.cbf")), bank), nullptr);
    EXPECT_EQ(filesIn(folder.path), Strings{"b.cbf"});
    struct stat info {};
    ASSERT_EQ(stat(folder.file("b.cbf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CAudioPresetBank loaded;
    ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("b.cbf")), CString("DRV"), CString(), loaded), nullptr);
    EXPECT_EQ(streamOf(loaded), streamOf(bank));

    // A folder the user may not write to keeps its file as it was.
    if (geteuid() != 0) {
        chmod(folder.path.c_str(), 0500);
        fillBank(bank, "Other", {"DRV:Z"});
        EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file("b.cbf")), bank)),
                  "File write error. '" + folder.file("b.cbf") + "' could not be written: Permission denied.");
        chmod(folder.path.c_str(), 0700);
        ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("b.cbf")), CString("DRV"), CString(), loaded), nullptr);
        EXPECT_EQ(utf8(loaded.getName()), "B");
    }
}

// After the rename the folder is synced, with the new file already in its entry: the save
// survives a crash that follows it.
TEST(PresetFiles, TheFolderIsSyncedAfterTheRename)
{
    test::CScratchFolder folder;
    folder.make("b.cbf", "old contents");
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A"});
    {
        std::lock_guard<std::mutex> guard(syncLogLock);
        syncWatchedPath = folder.file("b.cbf");
        syncLog.clear();
    }
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("b.cbf")), bank), nullptr);
    std::vector<SyncedFolder> log;
    {
        std::lock_guard<std::mutex> guard(syncLogLock);
        log.swap(syncLog);
        syncWatchedPath.clear();
    }
    struct stat folderInfo {};
    struct stat fileInfo {};
    ASSERT_EQ(stat(folder.path.c_str(), &folderInfo), 0);
    ASSERT_EQ(stat(folder.file("b.cbf").c_str(), &fileInfo), 0);
    const bool synced = std::any_of(log.begin(), log.end(), [&](const SyncedFolder& s) {
        return s.folder == folderInfo.st_ino && s.watchedEntry == fileInfo.st_ino;
    });
    EXPECT_TRUE(synced) << log.size() << " folder syncs";
}

// A name that is a symbolic link (a bank kept elsewhere, chains and relative targets too) is
// written through: the file it names gets the bank, the links stay links. A link to nothing
// yet creates the file it names; a loop of links is refused and nothing is made.
TEST(PresetFiles, SavingThroughALinkReplacesTheFileItNames)
{
    test::CScratchFolder folder;
    ASSERT_EQ(mkdir(folder.file("store").c_str(), 0700), 0);
    folder.make("store/b.cbf", "old contents");
    ASSERT_EQ(symlink("store/b.cbf", folder.file("b.cbf").c_str()), 0);
    ASSERT_EQ(symlink(folder.file("b.cbf").c_str(), folder.file("chain.cbf").c_str()), 0);
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A", "DRV:B"});
    auto isLink = [&](const char* name) {
        struct stat info {};
        return lstat(folder.file(name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    };

    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file("chain.cbf")), bank)), "");
    EXPECT_TRUE(isLink("chain.cbf"));
    EXPECT_TRUE(isLink("b.cbf"));
    EXPECT_EQ(filesIn(folder.file("store")), Strings{"b.cbf"});
    CAudioPresetBank loaded;
    ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("store/b.cbf")), CString("DRV"), CString(), loaded), nullptr);
    EXPECT_EQ(streamOf(loaded), streamOf(bank));

    CAudioPreset preset;
    fillPreset(preset, "DRV:P", 9);
    ASSERT_EQ(symlink("store/new.cpf", folder.file("new.cpf").c_str()), 0);
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::writePresetFile(str(folder.file("new.cpf")), preset)), "");
    EXPECT_TRUE(isLink("new.cpf"));
    EXPECT_EQ(filesIn(folder.file("store")), (Strings{"b.cbf", "new.cpf"}));

    ASSERT_EQ(symlink("loop2.cbf", folder.file("loop1.cbf").c_str()), 0);
    ASSERT_EQ(symlink("loop1.cbf", folder.file("loop2.cbf").c_str()), 0);
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file("loop1.cbf")), bank)),
              "File write error. '" + folder.file("loop1.cbf") + "' could not be written: Too many levels of symbolic links.");
    EXPECT_TRUE(isLink("loop1.cbf"));
    EXPECT_EQ(filesIn(folder.path), (Strings{"b.cbf", "chain.cbf", "loop1.cbf", "loop2.cbf", "new.cpf", "store"}));
}

// A bank or preset export never writes through what stands at its temporary's name, is never
// stopped by a leftover there, and keeps the replaced file's permission bits.
TEST(PresetFiles, AnExportPassesByWhatStandsAtItsTemporarysName)
{
    test::CScratchFolder folder;
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A", "DRV:B"});
    CAudioPreset preset;
    fillPreset(preset, "DRV:P", 9);
    for (const char* name : {"b.cbf", "p.cpf"}) {
        SCOPED_TRACE(name);
        folder.make(name, "old contents");
        ASSERT_EQ(chmod(folder.file(name).c_str(), 0640), 0);
        const test::CPlantedTemporaries planted(folder.file(name));
        const std::string path = folder.file(name);
        EXPECT_EQ(test::takeErrorMessage(name[0] == 'b' ? CPresetFiles::writeBankFile(str(path), bank)
                                                        : CPresetFiles::writePresetFile(str(path), preset)),
                  "");
        planted.expectUntouched();
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    CAudioPresetBank loaded;
    ASSERT_EQ(CPresetFiles::readBankFile(str(folder.file("b.cbf")), CString("DRV"), CString(), loaded), nullptr);
    EXPECT_EQ(streamOf(loaded), streamOf(bank));
}

// A name that is, or leads to, no regular file is never replaced: a folder, a named pipe and a
// device (made with mknod where the test runs as root) are refused and stay what they were.
TEST(PresetFiles, OnlyARegularFileIsReplaced)
{
    test::CScratchFolder folder;
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A"});
    ASSERT_EQ(mkdir(folder.file("folder.cbf").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(folder.file("pipe.cbf").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.cbf", folder.file("link.cbf").c_str()), 0);
    const bool device = mknod(folder.file("device.cbf").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    EXPECT_TRUE(device || geteuid() != 0);
    auto nodeOf = [&](const std::string& name) {
        struct stat info {};
        EXPECT_EQ(lstat(folder.file(name).c_str(), &info), 0) << name;
        return std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_rdev);
    };
    std::vector<std::string> names = {"folder.cbf", "pipe.cbf", "link.cbf"};
    if (device)
        names.push_back("device.cbf");
    const std::vector<std::string> before = [&] {
        std::vector<std::string> out;
        for (const std::string& name : names)
            out.push_back(nodeOf(name));
        return out;
    }();
    const std::map<std::string, std::string> reasons = {{"folder.cbf", "it is a folder"},
                                                        {"pipe.cbf", "it is not a regular file"},
                                                        {"link.cbf", "it is not a regular file"},
                                                        {"device.cbf", "it is not a regular file"}};
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file(names[k])), bank)),
                  "File write error. '" + folder.file(names[k]) + "' could not be written: " + reasons.at(names[k]) + ".");
        EXPECT_EQ(nodeOf(names[k]), before[k]);
    }
    Strings expected = {"folder.cbf", "link.cbf", "pipe.cbf"};
    if (device)
        expected.insert(expected.begin(), "device.cbf");
    EXPECT_EQ(filesIn(folder.path), expected) << "no temporary left";
}

// A bank that does not serialise whole writes nothing, rather than a file that reads back as
// another bank.
TEST(PresetFiles, BankThatDoesNotSerialiseWritesNothing)
{
    test::CScratchFolder folder;
    CAudioPresetBank bank;
    fillBank(bank, "B", {"DRV:A"});
    std::string longName(70000, 'x');
    bank.getPreset(0)->setName(str("DRV:" + longName));
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(folder.file("b.cbf")), bank)),
              "File write error. '" + folder.file("b.cbf") + "' could not be written: the bank does not fit the file format.");
    EXPECT_TRUE(filesIn(folder.path).empty());
}

// A bank file is written as far as its read takes it, to the byte: a bank whose stream is exactly
// the bound is written and reads back whole; one byte more is refused with its size, the file
// that was there kept as it was.
TEST(PresetFiles, NoBankFileIsWrittenThatItsReadWouldRefuse)
{
    test::CScratchFolder folder;
    const std::string path = folder.file("large.cbf");
    folder.make("large.cbf", "kept");
    CAudioPresetBank bank;
    fillBank(bank, "Large", {"DRV:Large"});
    CByteArray* curve = bank.getPreset(0)->findOrInsertEntry("Curve");
    // The stream's size with an empty entry, then the entry that makes it the bound, and a byte more.
    CWriteSeqBuffer measure;
    ASSERT_EQ(bank.write(&measure), nullptr);
    CByteArray empty;
    measure.copyTo(empty);
    const int32_t fits = CAudioPresetBank::maxFileBytes - empty.getSize();
    curve->setSize(fits + 1);
    std::fill(curve->getData(), curve->getData() + curve->getSize(), uint8_t(7));
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(path), bank)),
              "File write error. '" + path + "' could not be written: the bank would take 64.1 MB, more than the 64 MB a "
              "bank file may hold.");
    EXPECT_EQ(test::readFileBytes(path), "kept");
    curve->setSize(fits);
    std::fill(curve->getData(), curve->getData() + curve->getSize(), uint8_t(7));
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::writeBankFile(str(path), bank)), "");
    CAudioPresetBank read;
    ASSERT_EQ(test::takeErrorMessage(CPresetFiles::readBankFile(str(path), CString("DRV"), CString(), read)), "");
    ASSERT_EQ(read.getPresetCount(), 1);
    const CByteArray* readCurve = read.getPreset(0)->findEntry("Curve");
    ASSERT_NE(readCurve, nullptr);
    EXPECT_EQ(readCurve->getSize(), fits);
}

// Loaded banks become user banks after the selected one (first while the Session Bank or the
// Factory ROM is selected), with all their names; loaded presets go after the selected preset.
TEST(PresetFiles, LoadedFilesJoinTheUserBanks)
{
    test::CScratchFolder folder;
    CAudioPresetBank file;
    fillBank(file, "From File", {"DRV:Kick", "DRV:Snare"});
    // Saved from the user banks: the file holds their identities.
    file.setIdentity({1, 2});
    file.getPreset(0)->setIdentity({3, 4});
    file.getPreset(1)->setIdentity({5, 6});
    ASSERT_EQ(CPresetFiles::writeBankFile(str(folder.file("f.cbf")), file), nullptr);
    CAudioPreset preset;
    fillPreset(preset, "DRV:Loaded", 9);
    preset.setIdentity({3, 4});
    ASSERT_EQ(CPresetFiles::writePresetFile(str(folder.file("p.cpf")), preset), nullptr);

    CUserBanks banks; // no item: kept in memory only
    banks.addBank(0, false, CString("A"));
    banks.addBank(0, false, CString("B"));
    int32_t paragraph = -1;
    ASSERT_EQ(CPresetFiles::addBankFromFile(banks, 1, str(folder.file("f.cbf")), CString("DRV"), CString(), 0, paragraph), nullptr);
    EXPECT_EQ(paragraph, 2);
    EXPECT_EQ(namesOf(*banks.getBank(0)), (Strings{"From File", "DRV:Kick", "DRV:Snare"}));
    ASSERT_EQ(CPresetFiles::addBankFromFile(banks, 3, str(folder.file("f.cbf")), CString("DRV"), CString(), 0, paragraph), nullptr);
    EXPECT_EQ(paragraph, 4);
    EXPECT_EQ(utf8(banks.getBank(1)->getName()), "A");
    EXPECT_EQ(utf8(banks.getBank(2)->getName()), "From File");
    EXPECT_EQ(utf8(banks.getBank(3)->getName()), "B");
    // Each load is new items: identities of their own, not the file's nor each other's.
    banks.identifyNewItems();
    std::set<std::pair<uint64_t, uint64_t>> identities{{1, 2}, {3, 4}, {5, 6}};
    size_t items = 3;
    for (const CAudioPresetBank* bank : banks.getBanks()) {
        identities.insert({bank->getIdentity().high, bank->getIdentity().low});
        for (const CAudioPreset* p : bank->getPresets())
            identities.insert({p->getIdentity().high, p->getIdentity().low});
        items += 1 + size_t(bank->getPresetCount());
    }
    EXPECT_EQ(identities.size(), items) << "a loaded item took an identity of the file or of another";
    paragraph = -1;
    EXPECT_EQ(test::takeErrorMessage(CPresetFiles::addBankFromFile(banks, 2, str(folder.file("p.cpf")), CString("DRV"),
                                                                   CString(), 0, paragraph)),
              "Unsupported file or file read error.");
    EXPECT_EQ(paragraph, -1);
    EXPECT_EQ(banks.getCount(), 4);

    struct Case {
        int32_t selected;
        int32_t index;
    };
    // User bank 0 holds "Kick", "Snare".
    const Case cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, -1}};
    for (const Case& c : cases) {
        CUserBanks target;
        target.addBank(0, false, CString("T"));
        addPresetCopies(target.getBank(0), file);
        int32_t index = 99;
        ASSERT_EQ(CPresetFiles::addPresetFromFile(target, 0, c.selected, str(folder.file("p.cpf")), CString("DRV"),
                                                  CString(), 0, index),
                  nullptr);
        EXPECT_EQ(index, c.index) << c.selected;
        EXPECT_EQ(target.getBank(0)->getPresetCount(), c.index < 0 ? 2 : 3);
        if (c.index >= 0) {
            EXPECT_EQ(utf8(target.getBank(0)->getPreset(c.index)->getName()), "DRV:Loaded");
            EXPECT_EQ(target.getBank(0)->getPreset(c.index)->findEntry("OutGain")->getData()[0], 9);
            // The loaded preset is a new item; Kick, whose identity the file held, stays itself.
            target.identifyNewItems();
            const CAudioPresetBank* t = target.getBank(0);
            EXPECT_FALSE(t->getPreset(c.index)->getIdentity() == (CAudioItemIdentity{3, 4}));
            EXPECT_EQ(t->getPreset(c.index == 0 ? 1 : 0)->getIdentity(), (CAudioItemIdentity{3, 4}));
        }
    }
}

} // namespace
} // namespace zel
