#include "Core/CAppData.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CAppDataGlobal.h"
#include "Core/CAppDataGroup.h"
#include "Core/CAppDataListener.h"
#include "Core/CAppDataLocal.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CResourceMap.h"
#include "Platform/CFileLock.h"
#include "support/CRecordingConsole.h"
#include "support/CByteTestKit.h"
#include "support/CChildProcess.h"
#include "support/CFileSizeLimit.h"
#include "support/CObjectTestKit.h"
#include "support/CPlantedTemporaries.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"

namespace zel {

// Built by the resource embedding tool from tests/Core/data/appdata (see CMakeLists.txt):
// "AppDataLocal_uicolor-name" and "AppDataGroup_uicolor-name" hold a 'dstr' container of the
// serialised text "Midnight", "AppDataGlobal_uicolor-presets" an 'alst' container of the bytes
// "default preset list". Both files were written with COutputStream::writeCompressedData.
extern const CResourceRow appDataTestTable[];

namespace {

using test::fourCC;
using test::bytesOf;
using test::stringOf;

namespace fs = std::filesystem;

constexpr uint32_t kText = fourCC("dstr");
constexpr uint32_t kData = fourCC("adat");
constexpr uint32_t kList = fourCC("alst");

const char* const kVendor = "Kelvorn";
const char* const kGroup = "Audio Plug-Ins";
const char* const kProduct = "Dravenholt";

// A serialised string: u32 byte count, then the bytes.
std::string serialised(const std::string& text)
{
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k)
        out[k] = char((text.size() >> (8 * k)) & 0xFF);
    return out + text;
}

CString pathOf(const fs::path& p)
{
    CString s;
    s.assignUtf8(p.string().c_str());
    return s;
}

std::string str(const CString& s)
{
    const CByteArray utf8 = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(utf8.getData()), size_t(utf8.getSize() - 1));
}

// Writes a zlib container file as a store would.
void writeItem(const fs::path& file, uint32_t id, const std::string& payload)
{
    fs::create_directories(file.parent_path());
    CFileWriter writer;
    ASSERT_EQ(writer.open(pathOf(file), false), nullptr);
    ASSERT_EQ(writer.writeCompressedData(bytesOf(payload), id), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
}

// The payload of a container file, or nothing when it cannot be read as one with that id.
std::optional<std::string> readItem(const fs::path& file, uint32_t id)
{
    CFileReader reader;
    if (CError* error = reader.open(pathOf(file), false)) {
        releaseError(error);
        return std::nullopt;
    }
    CByteArray data;
    if (CError* error = reader.readCompressedData(data, id)) {
        releaseError(error);
        return std::nullopt;
    }
    return stringOf(data);
}

std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

std::string load(CAppData& store, const char* name, uint32_t id, bool reload = false)
{
    CByteArray out;
    store.loadData(CString(name), out, id, reload);
    return stringOf(out);
}

// The save's error message; empty when it stored.
std::string save(CAppData& store, const char* name, const std::string& payload, uint64_t sender = 0, uint32_t id = kData)
{
    return test::takeErrorMessage(store.saveData(CString(name), bytesOf(payload), sender, id));
}

// Records every update it hears.
class CRecordingListener : public CAppDataListener<std::vector<CAppDataUpdate>> {
public:
    using CAppDataListener::CAppDataListener;
    void onUpdate(const void* record) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        owner->push_back(*static_cast<const CAppDataUpdate*>(record));
    }
    std::mutex mutex;
};

// A scratch tree with a user's config folder and a folder that holds the (fake) plug-in
// bundle; HOME and XDG_CONFIG_HOME point into it while a test runs, and the embedded test
// defaults are the resource map.
class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel-appdata-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
        config = root / "config";
        plugins = root / "plugins";
        fs::create_directories(home);
        fs::create_directories(plugins / "Dravenholt.vst3");
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        CResourceMap::loadTable(appDataTestTable);
    }

    void TearDown() override
    {
        CResourceMap::clear();
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }

    // A store of the given kind whose bundle folder is the fake one (or none).
    template <class T>
    std::unique_ptr<T> make(bool withBundle = false)
    {
        std::unique_ptr<T> store;
        if constexpr (std::is_same_v<T, CAppDataLocal>)
            store = std::make_unique<T>(CString(kVendor), CString(kGroup), CString(kProduct));
        else
            store = std::make_unique<T>(CString(kVendor), CString(kGroup));
        store->setBundleFolder(withBundle ? CString::concat(pathOf(plugins), "/") : CString());
        return store;
    }

    fs::path localFolder() const { return config / kVendor / kGroup / kProduct; }
    void holdTheFolderLock(const fs::path& signals, std::unique_ptr<test::CChildProcess>& holder) const;

    fs::path root, home, config, plugins;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(AppDataTest, EmbeddedDefaultsAreReadOnceAndCachedUnderTheirContainerId)
{
    auto local = make<CAppDataLocal>();
    auto group = make<CAppDataGroup>();
    auto global = make<CAppDataGlobal>();

    EXPECT_EQ(load(*local, "uicolor-name", kText), serialised("Midnight"));
    EXPECT_EQ(load(*group, "uicolor-name", kText), serialised("Midnight"));
    EXPECT_EQ(load(*global, "uicolor-name", kText), "") << "no AppDataGlobal_uicolor-name";
    EXPECT_EQ(load(*global, "uicolor-presets", kList), "default preset list");
    EXPECT_EQ(load(*local, "uicolor-presets", kList), "") << "the prefix belongs to the store";
    EXPECT_FALSE(fs::exists(config)) << "loading creates nothing";

    // A file that appears later is not read while the cached copy serves.
    writeItem(localFolder() / "uicolor-name", kText, serialised("Dawn"));
    EXPECT_EQ(load(*local, "uicolor-name", kText), serialised("Midnight"));
    EXPECT_EQ(load(*local, "uicolor-name", kData), "") << "cached as 'dstr', asked as 'adat'";
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), serialised("Dawn"));
    EXPECT_EQ(load(*local, "uicolor-name", kText), serialised("Dawn"));

    // A container of another id is no value: the default is not tried after it.
    auto fresh = make<CAppDataLocal>();
    writeItem(localFolder() / "uicolor-name", kData, "wrong kind");
    EXPECT_EQ(load(*fresh, "uicolor-name", kText), "");
}

TEST_F(AppDataTest, FoldersAreUnderTheUsersConfigFolderWithoutASettingsFolder)
{
    struct Case {
        std::unique_ptr<CAppData> store;
        fs::path folder;
    };
    Case cases[] = {
        {make<CAppDataGlobal>(true), config / "Kelvorn"},
        {make<CAppDataGroup>(true), config / "Kelvorn" / "Audio Plug-Ins"},
        {make<CAppDataLocal>(true), config / "Kelvorn" / "Audio Plug-Ins" / "Dravenholt"},
    };
    for (auto& c : cases) {
        save(*c.store, "item", "x");
        EXPECT_EQ(str(c.store->getPrimaryFolder()), c.folder.string() + "/");
        EXPECT_TRUE(c.store->getPreferencesFallbackFolder().isEmpty());
        EXPECT_TRUE(fs::exists(c.folder / "item"));
    }

    // Without XDG_CONFIG_HOME the folder is ~/.config.
    unsetenv("XDG_CONFIG_HOME");
    auto local = make<CAppDataLocal>();
    CByteArray out;
    local->loadData(CString("x"), out, kData, false);
    EXPECT_EQ(str(local->getPrimaryFolder()), (home / ".config/Kelvorn/Audio Plug-Ins/Dravenholt/").string());
}

TEST_F(AppDataTest, SettingsFolderBesideTheBundleIsPreferredAndReadBeforeTheOthers)
{
    const fs::path settings = plugins / "Kelvorn Settings" / "Audio Plug-Ins" / "Dravenholt";
    const fs::path productBeside = plugins / "Dravenholt";
    fs::create_directories(plugins / "Kelvorn Settings");
    fs::create_directories(productBeside);

    auto local = make<CAppDataLocal>(true);
    save(*local, "saved", "portable");
    EXPECT_EQ(str(local->getPrimaryFolder()), settings.string() + "/");
    EXPECT_EQ(str(local->getPreferencesFallbackFolder()), localFolder().string() + "/");
    EXPECT_EQ(str(local->getBundleProductFolder()), productBeside.string() + "/");
    EXPECT_EQ(readItem(settings / "saved", kData), "portable");
    EXPECT_FALSE(fs::exists(localFolder() / "saved"));

    // Sources in order: settings folder, user's folder, product folder beside the bundle, default.
    writeItem(settings / "uicolor-name", kText, "settings");
    writeItem(localFolder() / "uicolor-name", kText, "user");
    writeItem(productBeside / "uicolor-name", kText, "beside");
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), "settings");
    fs::remove(settings / "uicolor-name");
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), "user");
    fs::remove(localFolder() / "uicolor-name");
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), "beside");
    fs::remove(productBeside / "uicolor-name");
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), serialised("Midnight"));

    // A damaged file ends the search: the reload keeps the cached value, not the next source.
    std::ofstream(settings / "uicolor-name") << "not a container";
    writeItem(localFolder() / "uicolor-name", kText, "user");
    EXPECT_EQ(load(*local, "uicolor-name", kText, true), serialised("Midnight"));

    // The global store's settings folder is the vendor's folder itself; no product folder.
    auto global = make<CAppDataGlobal>(true);
    save(*global, "g", "1");
    EXPECT_EQ(str(global->getPrimaryFolder()), (plugins / "Kelvorn Settings").string() + "/");
    EXPECT_TRUE(global->getBundleProductFolder().isEmpty());
}

TEST_F(AppDataTest, ReloadFallsBackToTheCacheWhenNoSourceCanBeRead)
{
    auto local = make<CAppDataLocal>();
    save(*local, "only-here", "cached", 0, kData);
    ASSERT_TRUE(fs::exists(localFolder() / "only-here"));

    fs::remove(localFolder() / "only-here");
    EXPECT_EQ(load(*local, "only-here", kData, true), "cached");
    std::ofstream(localFolder() / "only-here") << "garbage";
    EXPECT_EQ(load(*local, "only-here", kData, true), "cached");
    EXPECT_EQ(load(*local, "only-here", kText, true), "") << "not in another format";
    EXPECT_EQ(load(*local, "never-seen", kData, true), "");
}

TEST_F(AppDataTest, SaveWritesTheFileAtomicallyAndAnnouncesItOnceWithStableItemIds)
{
    auto local = make<CAppDataLocal>();
    auto other = make<CAppDataGroup>();
    std::vector<CAppDataUpdate> heard, heardOther, heardElsewhere;
    CRecordingListener listener(&heard);
    CRecordingListener otherItem(&heardOther);
    CRecordingListener otherStore(&heardElsewhere);

    // Ids start at 1 and follow first use, whether by load, save or attaching.
    EXPECT_EQ(load(*local, "first", kData), "");
    const CString name("palette");
    listener.setNotifier(local.get(), CAppData::keyOf(name));
    const CString otherName("first");
    otherItem.setNotifier(local.get(), CAppData::keyOf(otherName));
    otherStore.setNotifier(other.get(), CAppData::keyOf(name));
    EXPECT_EQ(otherItem.getRegisteredId(), 1u);
    EXPECT_EQ(listener.getRegisteredId(), 2u);
    EXPECT_EQ(otherStore.getRegisteredId(), 1u) << "each store counts its own";

    save(*local, "palette", "blue", 0xABCD);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].sender, 0xABCDu);
    EXPECT_EQ(heard[0].itemId, 2u);
    EXPECT_TRUE(heardOther.empty());
    EXPECT_TRUE(heardElsewhere.empty());

    save(*local, "palette", "green", 7);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].sender, 7u);
    EXPECT_EQ(heard[1].itemId, 2u);

    EXPECT_EQ(readItem(localFolder() / "palette", kData), "green");
    EXPECT_EQ(filesIn(localFolder()), (std::set<std::string>{"palette"})) << "no temporary file is left";
    EXPECT_EQ(load(*local, "palette", kData), "green");
    EXPECT_EQ(local->getUpdateId(CAppData::keyOf(name)), 2u);

    // Every instance's store in the process sees the file.
    auto second = make<CAppDataLocal>();
    EXPECT_EQ(load(*second, "palette", kData), "green");

    // Destroying the store detaches its listeners.
    local.reset();
    EXPECT_EQ(listener.getNotifier(), nullptr);
    EXPECT_EQ(otherItem.getNotifier(), nullptr);
}

// Runs body in a child process whose mounts are its own (they vanish with it) and brings back
// what it returns; nothing when the system gives the process no mount namespace.
std::optional<std::string> withPrivateMounts(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(3);
        const std::string out = body();
        const ssize_t ignored = write(channel[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3)
        return std::nullopt;
    return out;
}

// A save the system refuses returns an error that names the folder and the reason, keeps the
// old file byte for byte, leaves no temporary file, announces nothing and leaves the cache as
// it was. A read-only folder and a full disk are small file systems of the test's own (in a
// mount namespace of a child process); a file size limit fails the write with EFBIG.
TEST_F(AppDataTest, FailedSaveKeepsTheOldFileAndAnnouncesNothing)
{
    std::string large(8192, '\0');
    uint32_t x = 12345;
    for (char& c : large) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    enum class Refusal { readOnlyFolder, fullDisk, fileSizeLimit };
    struct Case {
        const char* what;
        Refusal refusal;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only folder", Refusal::readOnlyFolder, "Read-only file system"},
        {"full disk", Refusal::fullDisk, "No space left on device"},
        {"file size limit", Refusal::fileSizeLimit, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(config);
        fs::create_directories(localFolder());
        auto run = [&]() -> std::string {
            std::string seen;
            if (c.refusal != Refusal::fileSizeLimit
                && mount("tmpfs", localFolder().c_str(), "tmpfs", 0, "size=64k") != 0)
                return "no tmpfs";
            auto local = make<CAppDataLocal>();
            std::vector<CAppDataUpdate> heard;
            CRecordingListener listener(&heard);
            const CString name("bank-list");
            listener.setNotifier(local.get(), CAppData::keyOf(name));
            seen += "first save: " + save(*local, "bank-list", "old") + "\n";
            const std::string before = test::readFileBytes((localFolder() / "bank-list").string());
            std::string error;
            if (c.refusal == Refusal::readOnlyFolder) {
                if (mount(nullptr, localFolder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return "no remount";
                error = save(*local, "bank-list", large);
            } else if (c.refusal == Refusal::fullDisk) {
                std::ofstream filler(localFolder() / ".filler", std::ios::binary);
                const std::string block(4096, 'f');
                for (int i = 0; i < 64 && filler.good(); ++i)
                    filler.write(block.data(), std::streamsize(block.size())).flush();
                filler.close();
                error = save(*local, "bank-list", large);
                fs::remove(localFolder() / ".filler");
            } else {
                test::CFileSizeLimit limit(256);
                error = save(*local, "bank-list", large);
            }
            seen += "error: " + error + "\n";
            seen += std::string("old file kept: ") +
                    (test::readFileBytes((localFolder() / "bank-list").string()) == before ? "yes" : "no") + "\n";
            for (const std::string& f : filesIn(localFolder()))
                seen += "file: " + f + "\n";
            seen += "heard: " + std::to_string(heard.size()) + "\n";
            seen += "cached: " + load(*local, "bank-list", kData) + "\n";
            seen += "read: " + load(*local, "bank-list", kData, true) + "\n";
            seen += "folder: " + str(local->getPrimaryFolder()) + "\n";
            return seen;
        };
        const std::optional<std::string> seen = withPrivateMounts(run);
        if (!seen) {
            ADD_FAILURE() << "no mount namespace for the test's own file systems";
            continue;
        }
        const std::string folder = localFolder().string() + "/";
        EXPECT_EQ(*seen, "first save: \nerror: Unable to save \"bank-list\" in the folder '" + folder + "': " + c.reason +
                             ".\nold file kept: yes\nfile: bank-list\nheard: 1\ncached: old\nread: old\nfolder: " +
                             folder + "\n");
    }
}

// A write takes what a read takes, to the byte: an item saved, an update's result and a pending
// copy of exactly kMaxItemBytes are stored and read back whole; one byte more is refused with
// both sizes, before anything is written: what was stored stays as it was, no file is added,
// nothing is announced, and the cache keeps what it had.
TEST_F(AppDataTest, NothingIsWrittenThatAReadWouldRefuse)
{
    auto local = make<CAppDataLocal>();
    const CString name("shared-banks");
    std::vector<CAppDataUpdate> heard;
    CRecordingListener listener(&heard);
    listener.setNotifier(local.get(), CAppData::keyOf(name));
    enum class Road { save, update, pending };
    const std::pair<Road, const char*> roads[] = {{Road::save, "a save"}, {Road::update, "an update"}, {Road::pending, "a pending copy"}};
    const std::string folder = localFolder().string() + "/";
    for (const auto& [road, what] : roads) {
        SCOPED_TRACE(what);
        ASSERT_EQ(save(*local, "shared-banks", "before"), "");
        const std::string stored = test::readFileBytes(folder + "shared-banks");
        const size_t announced = heard.size();
        auto write = [&, road = road](int32_t size) {
            const CByteArray bytes = bytesOf(std::string(size_t(size), '\x5a'));
            if (road == Road::save)
                return test::takeErrorMessage(local->saveData(name, bytes, 0, kData));
            if (road == Road::update)
                return test::takeErrorMessage(local->updateData(name, kData, 0, [&](CByteArray& out, bool) -> CError* {
                    out = bytes;
                    return nullptr;
                }));
            return test::takeErrorMessage(local->savePending(name, bytes, kData));
        };
        EXPECT_EQ(write(CAppData::kMaxItemBytes + 1),
                  "Unable to save \"shared-banks\" in the folder '" + folder +
                      "': it would take 64.1 MB, more than the 64 MB a settings item may hold.");
        EXPECT_TRUE(test::readFileBytes(folder + "shared-banks") == stored) << "what was stored stays as it was";
        EXPECT_EQ(filesIn(localFolder()), std::set<std::string>{"shared-banks"});
        EXPECT_EQ(heard.size(), announced);
        EXPECT_EQ(load(*local, "shared-banks", kData), "before");

        EXPECT_EQ(write(CAppData::kMaxItemBytes), "");
        std::string read;
        if (road == Road::pending) {
            std::vector<CAppDataPending> copies;
            local->readPending(name, kData, copies);
            ASSERT_EQ(copies.size(), 1u);
            read = stringOf(copies[0].data);
            fs::remove(localFolder() / test::utf8(copies[0].file));
        } else {
            read = load(*local, "shared-banks", kData, true);
        }
        EXPECT_TRUE(read == std::string(size_t(CAppData::kMaxItemBytes), '\x5a')) << "read back " << read.size() << " bytes";
    }
}

// An item the user made a symbolic link (settings kept elsewhere) is written through it: the
// link stays a link and the file it names takes the new content, with nothing left beside it. A
// loop of links is refused with the reason.
TEST_F(AppDataTest, AnItemThatIsALinkIsWrittenThroughIt)
{
    auto local = make<CAppDataLocal>();
    fs::create_directories(localFolder());
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere" / "palette-file", localFolder() / "palette");
    fs::create_symlink("../../../../elsewhere/relative-file", localFolder() / "relative");
    for (const char* content : {"blue", "green"}) {
        EXPECT_EQ(save(*local, "palette", content), "");
        EXPECT_EQ(save(*local, "relative", content), "");
        EXPECT_TRUE(fs::is_symlink(localFolder() / "palette"));
        EXPECT_TRUE(fs::is_symlink(localFolder() / "relative"));
        EXPECT_EQ(readItem(root / "elsewhere" / "palette-file", kData), content);
        EXPECT_EQ(readItem(root / "elsewhere" / "relative-file", kData), content);
    }
    EXPECT_EQ(filesIn(root / "elsewhere"), (std::set<std::string>{"palette-file", "relative-file"}));
    EXPECT_EQ(filesIn(localFolder()), (std::set<std::string>{"palette", "relative"}));

    fs::create_symlink("loop2", localFolder() / "loop1");
    fs::create_symlink("loop1", localFolder() / "loop2");
    EXPECT_EQ(save(*local, "loop1", "x"),
              "Unable to save \"loop1\" in the folder '" + localFolder().string() + "/': Too many levels of symbolic links.");
    EXPECT_TRUE(fs::is_symlink(localFolder() / "loop1"));
}

// What a node of the file system is, to tell whether a save changed it.
std::string nodeOf(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    std::string out = "type " + std::to_string(info.st_mode >> 12) + " inode " + std::to_string(info.st_ino) +
                      " device " + std::to_string(info.st_rdev);
    if (S_ISLNK(info.st_mode))
        out += " link " + fs::read_symlink(path).string();
    return out;
}

// An item that is, or leads through a link to, no regular file (a device, a pipe, a folder) is
// never replaced: the save is refused with the reason, and the node and the cache stay as they
// were. A device is made with mknod where the test runs as root, and left out otherwise.
TEST_F(AppDataTest, OnlyARegularFileIsReplacedByASave)
{
    auto local = make<CAppDataLocal>();
    fs::create_directories(localFolder());
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        const char* item;
        std::function<bool(const fs::path& item)> make;
        fs::path node;  // what must stay as it was
        fs::path folder; // named by the error
        const char* reason;
    };
    const Case cases[] = {
        {"a link to a device", "shared-banks",
         [&](const fs::path& item) {
             return ::mknod((elsewhere / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    ::symlink((elsewhere / "device").c_str(), item.c_str()) == 0;
         },
         elsewhere / "device", elsewhere, "it is not a regular file"},
        {"a device", "palette",
         [&](const fs::path& item) { return ::mknod(item.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         localFolder() / "palette", localFolder(), "it is not a regular file"},
        {"a named pipe", "pipe", [&](const fs::path& item) { return ::mkfifo(item.c_str(), 0600) == 0; },
         localFolder() / "pipe", localFolder(), "it is not a regular file"},
        {"a link to a named pipe", "pipe-link",
         [&](const fs::path& item) {
             return ::mkfifo((elsewhere / "pipe").c_str(), 0600) == 0 && ::symlink("../../../../elsewhere/pipe", item.c_str()) == 0;
         },
         elsewhere / "pipe", localFolder() / "../../../../elsewhere", "it is not a regular file"},
        {"a folder", "folder", [&](const fs::path& item) { return fs::create_directory(item); },
         localFolder() / "folder", localFolder(), "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path item = localFolder() / c.item;
        if (!c.make(item)) {
            EXPECT_FALSE(root) << "root makes every kind of node";
            continue;
        }
        const std::string itemBefore = nodeOf(item);
        const std::string nodeBefore = nodeOf(c.node);
        EXPECT_EQ(save(*local, c.item, "edit"),
                  "Unable to save \"" + std::string(c.item) + "\" in the folder '" + c.folder.string() + "/': " + c.reason + ".");
        EXPECT_EQ(nodeOf(item), itemBefore);
        EXPECT_EQ(nodeOf(c.node), nodeBefore);
        EXPECT_EQ(load(*local, c.item, kData), "") << "nothing cached as saved";
    }
    for (const fs::path& folder : {localFolder(), elsewhere})
        for (const std::string& name : filesIn(folder))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

constexpr const char* kLockHolderVariable = "ZEL_APPDATA_LOCK_HOLDER";

// Another process's part in the test below: holds the settings folder's lock from when it says
// "locked" in the signals folder until the "release" file is there. "<folder>:<signals>".
TEST(AppDataOtherProcess, DISABLED_HoldTheFolderLock)
{
    const char* roleText = getenv(kLockHolderVariable);
    if (roleText == nullptr)
        return;
    const std::string role = roleText;
    const std::string folder = role.substr(0, role.find(':'));
    const std::string signals = role.substr(role.find(':') + 1);
    CFileLock lock;
    ASSERT_EQ(lock.lock(folder.c_str()), 0);
    std::ofstream(signals + "/locked") << "";
    ASSERT_TRUE(test::waitForFile(signals + "/release"));
}

// Another process that holds the folder's settings lock until signals/release appears: started
// and waited for until it holds it.
void AppDataTest::holdTheFolderLock(const fs::path& signals, std::unique_ptr<test::CChildProcess>& holder) const
{
    fs::create_directories(signals);
    holder = std::make_unique<test::CChildProcess>(
        "AppDataOtherProcess.DISABLED_HoldTheFolderLock",
        std::vector<std::string>{std::string(kLockHolderVariable) + "=" + localFolder().string() + ":" + signals.string()});
    ASSERT_TRUE(test::waitForFile((signals / "locked").string()));
}

// A save waits for a lock that another process holds for a bounded time only: at the limit it
// fails with the reason and stores nothing, and the edit saved again once the lock is let go is
// stored. The wait's pauses are counted, not timed: the outcome needs no real time.
TEST_F(AppDataTest, ASaveWaitsForTheFolderLockABoundedTime)
{
    auto local = make<CAppDataLocal>();
    EXPECT_EQ(save(*local, "shared-banks", "before"), "");
    const fs::path signals = root / "signals";
    std::unique_ptr<test::CChildProcess> holding;
    ASSERT_NO_FATAL_FAILURE(holdTheFolderLock(signals, holding));
    test::CChildProcess& holder = *holding;

    int pauses = 0;
    CLockPatience patience;
    patience.limitNanoseconds = 3'000'000'000;
    patience.stepNanoseconds = 10'000'000;
    patience.pause = [&](int64_t step) {
        EXPECT_EQ(step, 10'000'000);
        ++pauses;
    };
    local->setLockPatience(patience);
    EXPECT_EQ(save(*local, "shared-banks", "edit"),
              "Unable to save \"shared-banks\" in the folder '" + localFolder().string() +
                  "/': another program has held its settings lock for more than 3 s.");
    EXPECT_EQ(pauses, 300);
    EXPECT_EQ(readItem(localFolder() / "shared-banks", kData), "before");
    EXPECT_EQ(load(*local, "shared-banks", kData), "before");

    // The holder stopped (SIGSTOP), as a writer a user or a debugger stopped inside its save.
    ASSERT_EQ(::kill(holder.id(), SIGSTOP), 0);
    pauses = 0;
    EXPECT_EQ(save(*local, "shared-banks", "edit"),
              "Unable to save \"shared-banks\" in the folder '" + localFolder().string() +
                  "/': another program has held its settings lock for more than 3 s.");
    EXPECT_EQ(pauses, 300);
    ASSERT_EQ(::kill(holder.id(), SIGCONT), 0);

    // Let go during the wait: the save takes the lock at its next try.
    pauses = 0;
    patience.pause = [&](int64_t) {
        if (++pauses == 5) {
            std::ofstream(signals / "release") << "";
            EXPECT_EQ(holder.wait(), 0);
        }
    };
    local->setLockPatience(patience);
    EXPECT_EQ(save(*local, "shared-banks", "edit"), "");
    EXPECT_EQ(pauses, 5);
    EXPECT_EQ(readItem(localFolder() / "shared-banks", kData), "edit");
}

// While a close is under way (CClosingScope), its saves wait for the lock another process holds
// a quarter of a second in all, not each the store's 3 s: the first takes that wait, the next
// none. What they cannot store is kept in pending copies, written without the lock, one file
// per writer so that two closing at once never write over each other. An update that takes the
// copies in removes them only once it stored what they held: one that fails keeps them.
TEST_F(AppDataTest, PendingCopiesWaitForTheLockAndGoOnlyOnceStored)
{
    auto local = make<CAppDataLocal>();
    EXPECT_EQ(save(*local, "shared-banks", "base"), "");
    const fs::path signals = root / "signals";
    std::unique_ptr<test::CChildProcess> holding;
    ASSERT_NO_FATAL_FAILURE(holdTheFolderLock(signals, holding));
    test::CChildProcess& holder = *holding;
    int pauses = 0;
    CLockPatience patience;
    patience.pause = [&](int64_t) { ++pauses; };
    local->setLockPatience(patience);

    std::vector<std::string> copies(2);
    {
        const CAppData::CClosingScope closing;
        for (const int paused : {25, 0}) {
            pauses = 0;
            EXPECT_EQ(save(*local, "shared-banks", "edit"),
                      "Unable to save \"shared-banks\" in the folder '" + localFolder().string() +
                          "/': another program holds its settings lock.");
            EXPECT_EQ(pauses, paused);
        }
        const char* edits[] = {"+one", "+two"};
        for (size_t i = 0; i < 2; ++i) {
            CString file;
            ASSERT_EQ(test::takeErrorMessage(local->savePending(CString("shared-banks"), bytesOf(edits[i]), kData, &file)), "");
            copies[i] = test::utf8(file);
            EXPECT_EQ(readItem(localFolder() / copies[i], kData), edits[i]);
        }
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(copies[0].rfind("shared-banks-pending-", 0), 0u) << copies[0];
    EXPECT_TRUE(local->hasPending(CString("shared-banks")));
    EXPECT_EQ(readItem(localFolder() / "shared-banks", kData), "base");

    // Each copy's edit applied to what is stored then, in the order they were written.
    auto applyCopies = [&](CByteArray& bytes, bool) -> CError* {
        std::vector<CAppDataPending> pending;
        local->readPending(CString("shared-banks"), kData, pending);
        std::string result = stringOf(bytes);
        for (const CAppDataPending& copy : pending) {
            result += stringOf(copy.data);
            local->takePending(copy.file);
        }
        bytes = bytesOf(result);
        return nullptr;
    };
    CLockPatience once;
    once.limitNanoseconds = 0;
    EXPECT_NE(test::takeErrorMessage(local->updateData(CString("shared-banks"), kData, 0, applyCopies, &once)), "");
    EXPECT_TRUE(fs::exists(localFolder() / copies[0]) && fs::exists(localFolder() / copies[1]));

    std::ofstream(signals / "release") << "";
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(test::takeErrorMessage(local->updateData(CString("shared-banks"), kData, 0, applyCopies, &once)), "");
    const std::optional<std::string> stored = readItem(localFolder() / "shared-banks", kData);
    EXPECT_TRUE(stored == "base+one+two" || stored == "base+two+one") << stored.value_or("<none>");
    EXPECT_FALSE(local->hasPending(CString("shared-banks")));
    EXPECT_FALSE(fs::exists(localFolder() / copies[0]) || fs::exists(localFolder() / copies[1]));
}

// A save removes what saves killed inside their write left in the folder: temporaries of our
// name pattern, regular files only, of processes that no longer run, and old enough that a
// writer whose number this process cannot see is not inside its write. Nothing else goes.
TEST_F(AppDataTest, TemporariesOfWritersThatAreGoneAreRemovedAtTheNextSave)
{
    auto local = make<CAppDataLocal>();
    fs::create_directories(localFolder());
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string running = std::to_string(::getppid());
    const auto make = [&](const std::string& name, bool old) {
        std::ofstream(localFolder() / name) << "half a save";
        if (old)
            fs::last_write_time(localFolder() / name, fs::last_write_time(localFolder() / name) - std::chrono::hours(1));
    };
    make(".shared-banks." + dead + "-1.tmp", true);
    make(".palette." + dead + "-7.tmp", true);
    make(".shared-banks." + dead + "-2.tmp", false);  // young: its writer may be elsewhere
    make(".shared-banks." + running + "-1.tmp", true); // a process of that number runs
    make("shared-banks." + dead + "-1.tmp", true);
    make(".shared-banks." + dead + ".tmp", true);
    make(".shared-banks." + dead + "-1.tmp.keep", true);
    make(".shared-banks." + dead + "-x.tmp", true);
    fs::create_directory(localFolder() / (".folder." + dead + "-1.tmp"));
    fs::create_symlink("elsewhere", localFolder() / (".link." + dead + "-1.tmp"));
    const std::set<std::string> kept = {".shared-banks." + dead + "-2.tmp",   ".shared-banks." + running + "-1.tmp",
                                        "shared-banks." + dead + "-1.tmp",    ".shared-banks." + dead + ".tmp",
                                        ".shared-banks." + dead + "-1.tmp.keep", ".shared-banks." + dead + "-x.tmp",
                                        ".folder." + dead + "-1.tmp",          ".link." + dead + "-1.tmp"};
    EXPECT_EQ(save(*local, "ui-settings", "x"), "");
    std::set<std::string> expected = kept;
    expected.insert("ui-settings");
    EXPECT_EQ(filesIn(localFolder()), expected);
}

// A settings save never writes through what stands at its temporary's name (a link to a user's
// file there would be overwritten and renamed over the item), is never stopped by a leftover
// there, and keeps the item's permission bits.
TEST_F(AppDataTest, ASaveWritesThroughNothingAtItsTemporarysName)
{
    auto local = make<CAppDataLocal>();
    EXPECT_EQ(save(*local, "ui-settings", "before"), "");
    const fs::path item = localFolder() / "ui-settings";
    ASSERT_EQ(::chmod(item.c_str(), 0640), 0);
    const test::CPlantedTemporaries planted(item.string());
    EXPECT_EQ(save(*local, "ui-settings", "edit"), "");
    planted.expectUntouched();
    EXPECT_EQ(readItem(item, kData), "edit");
    struct stat info {};
    ASSERT_EQ(::stat(item.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A folder that cannot be made is tried again at every save: each save says why while the cause
// lasts, and the first save after the user removed it is written and announced.
TEST_F(AppDataTest, AFolderThatCannotBeMadeIsTriedAgainAtEachSave)
{
    std::ofstream(root / "plain-file") << "x";
    setenv("XDG_CONFIG_HOME", (root / "plain-file" / "config").c_str(), 1);
    auto local = make<CAppDataLocal>();
    std::vector<CAppDataUpdate> heard;
    CRecordingListener listener(&heard);
    const CString name("uicolor-name");
    listener.setNotifier(local.get(), CAppData::keyOf(name));

    const fs::path folder = root / "plain-file" / "config" / kVendor / kGroup / kProduct;
    const std::string refusal = "Unable to save \"uicolor-name\" in the folder '" + folder.string() + "/': Not a directory.";
    EXPECT_EQ(save(*local, "uicolor-name", serialised("Noon"), 1, kText), refusal);
    EXPECT_EQ(save(*local, "uicolor-name", serialised("Noon"), 1, kText), refusal) << "every save says why";
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(load(*local, "uicolor-name", kText), serialised("Midnight")) << "nothing was cached";

    fs::remove(root / "plain-file");
    EXPECT_EQ(save(*local, "uicolor-name", serialised("Dusk"), 2, kText), "");
    EXPECT_EQ(readItem(folder / "uicolor-name", kText), serialised("Dusk"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].sender, 2u);
    // A folder removed while the store is in use is made again as well.
    fs::remove_all(root / "plain-file");
    EXPECT_EQ(save(*local, "uicolor-name", serialised("Dawn"), 3, kText), "");
    EXPECT_EQ(readItem(folder / "uicolor-name", kText), serialised("Dawn"));
}

TEST_F(AppDataTest, ItemNamesThatCouldLeaveTheFolderAreRefused)
{
    auto local = make<CAppDataLocal>();
    fs::create_directories(localFolder());
    std::vector<CAppDataUpdate> heard;
    CRecordingListener listener(&heard);

    CString withNul("ab");
    withNul.narrowChars()[1] = '\0';
    withNul.append(CString("c"));
    ASSERT_EQ(withNul.length(), 3);
    const CString refused[] = {CString(""),    CString("a/b"),  CString("/abs"),   CString("a\\b"),
                               CString(".."),  CString("a..b"), CString("../up"),  CString("tab\tname"),
                               CString("\x7f"), CString("\x85"), CString("line\n"), withNul};
    test::CRecordingConsole console;
    for (const CString& name : refused) {
        SCOPED_TRACE(str(name));
        EXPECT_FALSE(CAppData::isValidItemName(name));
        EXPECT_EQ(test::takeErrorMessage(local->saveData(name, bytesOf("evil"), 0, kData)).rfind("Invalid application data item name", 0), 0u);
        CByteArray out;
        local->loadData(name, out, kData, false);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(local->getUpdateId(CAppData::keyOf(name)), 0u);
        listener.setNotifier(local.get(), CAppData::keyOf(name));
        EXPECT_EQ(local->getListenerCount(0), 1) << "a refused name gets no item id";
        listener.setNotifier(nullptr, 0);
    }
    EXPECT_TRUE(heard.empty());
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was written";
    size_t reports = 0;
    for (const std::string& line : console.lines())
        reports += line.find("Invalid application data item name") != std::string::npos;
    EXPECT_EQ(reports, 3 * std::size(refused)) << "a save returns its refusal";

    for (const char* good : {"a.b", ".hidden", "name with spaces", "x"}) {
        EXPECT_TRUE(CAppData::isValidItemName(CString(good))) << good;
        save(*local, good, "ok");
    }
    EXPECT_EQ(filesIn(localFolder()).size(), 4u);
}

// --- Threads

// Saves and loads from several threads with listeners attached: every save of every thread
// is announced exactly once, and every item ends with the last value its thread saved.
TEST_F(AppDataTest, ConcurrentSavesAreEachAnnouncedOnce)
{
    auto local = make<CAppDataLocal>();
    constexpr int kThreads = 4;
    constexpr int kSaves = 25;
    std::vector<CAppDataUpdate> heard[kThreads];
    std::vector<std::unique_ptr<CRecordingListener>> listeners;
    std::vector<CString> names;
    for (int t = 0; t < kThreads; ++t)
        names.emplace_back(CString::concat("item-", CString::fromInt(t)));
    for (int t = 0; t < kThreads; ++t) {
        listeners.push_back(std::make_unique<CRecordingListener>(&heard[t]));
        listeners.back()->setNotifier(local.get(), CAppData::keyOf(names[t]));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i) {
                local->saveData(names[t], bytesOf(std::to_string(i)), uint64_t(t * 1000 + i), kData);
                CByteArray out;
                local->loadData(names[(t + 1) % kThreads], out, kData, i % 2 == 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(heard[t].size(), size_t(kSaves));
        for (int i = 0; i < kSaves; ++i)
            EXPECT_EQ(heard[t][i].sender, uint64_t(t * 1000 + i));
        CByteArray out;
        local->loadData(names[t], out, kData, true);
        EXPECT_EQ(stringOf(out), std::to_string(kSaves - 1));
    }
    EXPECT_EQ(filesIn(localFolder()).size(), size_t(kThreads));
}

// A store retired while another thread keeps attaching a listener to it by item name: the
// listener either registers before the store leaves the registry, and is detached by it, or
// finds it gone, and never reaches the item map of a store being torn down.
TEST_F(AppDataTest, StoreRetiredWhileListenersAttach)
{
    std::vector<CAppDataUpdate> heard;
    const CString name("uicolor-name");
    for (int round = 0; round < 200; ++round) {
        auto* store = new CAppDataGroup(CString(kVendor), CString(kGroup));
        store->setBundleFolder(CString());
        std::atomic<bool> started{false};
        std::atomic<int> registered{0};
        std::thread attaching([&] {
            CRecordingListener listener(&heard);
            for (int i = 0; i < 50; ++i) {
                listener.setNotifier(store, CAppData::keyOf(name));
                registered.fetch_add(listener.getRegisteredId() == 1);
                started.store(true);
            }
        });
        while (!started.load())
            std::this_thread::yield();
        store->leaveRegistry();
        EXPECT_EQ(store->getListenerCount(1), 0);
        attaching.join();
        EXPECT_GE(registered.load(), 1);
        delete store;
    }
    EXPECT_TRUE(heard.empty());
}

// What could not be read is reported as such, even where the cache answers, and can be moved
// out of a save's way under the first free name.
TEST_F(AppDataTest, UnreadableItemsAreReportedAndKeptAside)
{
    auto local = make<CAppDataLocal>();
    save(*local, "banks", "good", 0, kList);
    CByteArray out;
    bool unreadable = true;
    local->loadData(CString("banks"), out, kList, true, unreadable);
    EXPECT_FALSE(unreadable);
    EXPECT_TRUE(local->hasItemFile(CString("banks")));
    EXPECT_FALSE(local->hasItemFile(CString("missing")));

    std::ofstream(localFolder() / "banks") << "garbage";
    local->loadData(CString("banks"), out, kList, true, unreadable);
    EXPECT_TRUE(unreadable);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize())), "good") << "the cached copy";

    CString aside;
    ASSERT_TRUE(local->keepAside(CString("banks"), CString("-unreadable"), aside));
    EXPECT_EQ(aside, "banks-unreadable");
    EXPECT_FALSE(fs::exists(localFolder() / "banks"));
    std::ofstream(localFolder() / "banks") << "more garbage";
    ASSERT_TRUE(local->keepAside(CString("banks"), CString("-unreadable"), aside));
    EXPECT_EQ(aside, "banks-unreadable-2");
    EXPECT_FALSE(local->keepAside(CString("banks"), CString("-unreadable"), aside)) << "nothing left to move";
    EXPECT_FALSE(local->keepAside(CString("banks"), CString("/x"), aside)) << "the new name is an item name too";
    std::ifstream first(localFolder() / "banks-unreadable");
    std::string text;
    std::getline(first, text);
    EXPECT_EQ(text, "garbage");
}

// --- Processes

constexpr const char* kAppenderVariable = "ZEL_APPDATA_APPENDER";

// The store of the settings folder this process was handed.
std::unique_ptr<CAppDataLocal> inheritedLocalStore()
{
    auto store = std::make_unique<CAppDataLocal>(CString(kVendor), CString(kGroup), CString(kProduct));
    store->setBundleFolder(CString());
    return store;
}

// Another process's part in the tests below; the normal run leaves it out. "<name>:<signals>":
// a hundred lines "<name>-<k>" added one update at a time to the item "lines", from when the go
// file is in the signals folder.
TEST(AppDataOtherProcess, DISABLED_AddLines)
{
    const char* roleText = getenv(kAppenderVariable);
    if (roleText == nullptr)
        return;
    const std::string role = roleText;
    const std::string name = role.substr(0, role.find(':'));
    const std::string signals = role.substr(role.find(':') + 1);
    auto local = inheritedLocalStore();
    std::ofstream(signals + "/ready-" + name) << "";
    ASSERT_TRUE(test::waitForFile(signals + "/go"));
    // The other writer takes the lock again as soon as it lets it go, so on a busy machine this
    // one may wait for many of its updates, longer than a user's save would wait for one: what
    // is tested is that no update is lost, not how long a turn takes, so the wait is generous.
    CLockPatience patience;
    patience.limitNanoseconds = int64_t(600) * 1'000'000'000;
    for (int k = 0; k < 100; ++k) {
        const std::string line = name + "-" + std::to_string(k) + "\n";
        auto append = [&](CByteArray& bytes, bool unreadable) -> CError* {
            EXPECT_FALSE(unreadable);
            bytes = bytesOf(stringOf(bytes) + line);
            return nullptr;
        };
        ASSERT_EQ(test::takeErrorMessage(local->updateData(CString("lines"), kList, 0, append, &patience)), "") << k;
    }
}

// Two processes change one item a hundred times each, at the same time: every change of both is
// in the item at the end, in each process's order, and a reader of the file meanwhile always
// finds a whole container.
TEST_F(AppDataTest, UpdatesOfTwoProcessesAtOnceLoseNothing)
{
    const fs::path signals = root / "signals";
    fs::create_directories(signals);
    auto local = make<CAppDataLocal>();
    EXPECT_EQ(save(*local, "lines", "start\n", 0, kList), "");
    std::vector<std::unique_ptr<test::CChildProcess>> writers;
    for (const char* name : {"a", "b"})
        writers.push_back(std::make_unique<test::CChildProcess>(
            "AppDataOtherProcess.DISABLED_AddLines",
            std::vector<std::string>{std::string(kAppenderVariable) + "=" + name + ":" + signals.string()}));
    ASSERT_TRUE(test::waitForFile((signals / "ready-a").string()));
    ASSERT_TRUE(test::waitForFile((signals / "ready-b").string()));
    std::ofstream(signals / "go") << "";

    int reads = 0;
    size_t lastSize = 0;
    while (writers[0]->isRunning() || writers[1]->isRunning()) {
        const std::optional<std::string> seen = readItem(localFolder() / "lines", kList);
        ASSERT_TRUE(seen.has_value()) << "read " << reads;
        EXPECT_GE(seen->size(), lastSize) << "a change was lost at read " << reads;
        lastSize = seen->size();
        ++reads;
    }
    EXPECT_EQ(writers[0]->wait(), 0);
    EXPECT_EQ(writers[1]->wait(), 0);

    const std::string all = load(*local, "lines", kList, true);
    std::vector<std::string> a;
    std::vector<std::string> b;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = all.substr(start, end - start);
        if (line != "start")
            (line[0] == 'a' ? a : b).push_back(line);
    }
    EXPECT_EQ(all.rfind("start\n", 0), 0u);
    ASSERT_EQ(a.size(), 100u);
    ASSERT_EQ(b.size(), 100u);
    for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(a[size_t(k)], "a-" + std::to_string(k));
        EXPECT_EQ(b[size_t(k)], "b-" + std::to_string(k));
    }
}

constexpr const char* kLargeSaverVariable = "ZEL_APPDATA_LARGE_SAVER";

// Another process's part in the test below: saves a large item again and again until it is
// killed, so that it dies inside a write.
TEST(AppDataOtherProcess, DISABLED_SaveLargeItems)
{
    if (getenv(kLargeSaverVariable) == nullptr)
        return;
    auto local = inheritedLocalStore();
    std::string payload(size_t(32) << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : payload) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x);
    }
    for (;;)
        ASSERT_EQ(save(*local, "shared-banks", payload), "");
}

// A save killed inside its write leaves its temporary behind; once old enough, the next save of
// any item in the folder removes it.
TEST_F(AppDataTest, ATemporaryOfASaveKilledInsideItsWriteIsRemovedAtTheNextSave)
{
    auto local = make<CAppDataLocal>();
    fs::create_directories(localFolder());
    // Killed between two saves, a saver leaves nothing: it is tried again.
    std::string name;
    for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
        test::CChildProcess saver("AppDataOtherProcess.DISABLED_SaveLargeItems", {std::string(kLargeSaverVariable) + "=1"});
        const std::string prefix = ".shared-banks." + std::to_string(saver.id()) + "-";
        auto leftover = [&] {
            for (const std::string& file : filesIn(localFolder()))
                if (file.rfind(prefix, 0) == 0)
                    return file;
            return std::string();
        };
        for (int i = 0; i < 60000 && leftover().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(::kill(saver.id(), SIGKILL), 0);
        EXPECT_EQ(saver.wait(), -1);
        name = leftover();
    }
    ASSERT_FALSE(name.empty()) << "a save was killed inside its write";
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

    // Young, it might still be some writer's that this process cannot see: it stays.
    EXPECT_EQ(save(*local, "ui-settings", "x"), "");
    EXPECT_TRUE(fs::exists(localFolder() / name));
    fs::last_write_time(localFolder() / name, fs::last_write_time(localFolder() / name) - std::chrono::hours(1));
    EXPECT_EQ(save(*local, "ui-settings", "y"), "");
    EXPECT_FALSE(fs::exists(localFolder() / name));
}

// A store tells whether an item's file is still the one it last read or wrote; an update reads
// the file, not the cache, and an error from the change stores nothing.
TEST_F(AppDataTest, ChangesMadeElsewhereAreSeen)
{
    auto local = make<CAppDataLocal>();
    auto elsewhere = make<CAppDataLocal>();
    const CString name("lines");
    EXPECT_EQ(save(*local, "lines", "one\n", 0, kList), "");
    EXPECT_FALSE(local->hasItemChanged(name));
    EXPECT_TRUE(elsewhere->hasItemChanged(name)) << "never read there";
    EXPECT_EQ(load(*elsewhere, "lines", kList), "one\n");
    EXPECT_FALSE(elsewhere->hasItemChanged(name));

    auto append = [](const char* text) {
        return [text](CByteArray& bytes, bool) -> CError* {
            bytes = bytesOf(stringOf(bytes) + text);
            return nullptr;
        };
    };
    EXPECT_EQ(test::takeErrorMessage(elsewhere->updateData(name, kList, 0, append("two\n"))), "");
    EXPECT_TRUE(local->hasItemChanged(name));
    EXPECT_EQ(load(*local, "lines", kList), "one\n") << "the cache, as before";
    EXPECT_EQ(test::takeErrorMessage(local->updateData(name, kList, 0, append("three\n"))), "");
    EXPECT_EQ(load(*local, "lines", kList), "one\ntwo\nthree\n");
    EXPECT_FALSE(local->hasItemChanged(name));

    const std::string before = test::readFileBytes((localFolder() / "lines").string());
    auto refuse = [](CByteArray& bytes, bool) -> CError* {
        bytes = bytesOf("half");
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_test_refused Refused.");
    };
    EXPECT_EQ(test::takeErrorMessage(local->updateData(name, kList, 0, refuse)), "Refused.");
    EXPECT_EQ(test::readFileBytes((localFolder() / "lines").string()), before);
    EXPECT_EQ(filesIn(localFolder()), std::set<std::string>{"lines"});

    // A damaged file is handed over as such, with nothing read from it.
    std::ofstream(localFolder() / "lines") << "garbage";
    bool sawUnreadable = false;
    auto replace = [&](CByteArray& bytes, bool unreadable) -> CError* {
        sawUnreadable = unreadable;
        EXPECT_TRUE(bytes.isEmpty());
        bytes = bytesOf("fresh");
        return nullptr;
    };
    EXPECT_EQ(test::takeErrorMessage(local->updateData(name, kList, 0, replace)), "");
    EXPECT_TRUE(sawUnreadable);
    EXPECT_EQ(readItem(localFolder() / "lines", kList), "fresh");
}

} // namespace
} // namespace zel
