// Another program that can write the folder swaps a node in between two steps of a write: a link
// to a private file of the user outside the folder, or a named pipe, at the temporary's name or at
// the target's. Every file system call the write makes is a step: this binary puts its own
// definitions of those calls in front of the C library's, and the swap is made right before the
// call chosen, once for each of them in turn.
#include "Platform/CSafeWrite.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/CAppDataLocal.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "support/CScratchFolder.h"

namespace {

// The write's calls are counted while armed; the one numbered swapAt runs swap first.
struct StepHook {
    bool wanted = false; // armed when the write makes its temporary
    bool armed = false;
    bool inside = false;
    int calls = 0;
    int swapAt = -1;
    std::function<void()> swap;
} hook;

// A link that stands at the path when a write begins is followed by design: what is swapped in
// from the making of the temporary on is the other program's.
void step(int flags = 0)
{
    if (hook.wanted && !hook.inside && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        hook.armed = true;
    if (!hook.armed || hook.inside)
        return;
    if (hook.calls++ == hook.swapAt && hook.swap) {
        hook.inside = true;
        hook.swap();
        hook.inside = false;
    }
}

// The test's own calls while the write runs are no steps of the write.
struct Quiet {
    bool was = hook.inside;
    Quiet() { hook.inside = true; }
    ~Quiet() { hook.inside = was; }
};

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int stat(const char* path, struct stat* info) noexcept
{
    step();
    static const auto call = next<int (*)(const char*, struct stat*)>("stat");
    return call(path, info);
}

int lstat(const char* path, struct stat* info) noexcept
{
    step();
    static const auto call = next<int (*)(const char*, struct stat*)>("lstat");
    return call(path, info);
}

int fstatat(int folder, const char* path, struct stat* info, int flags) noexcept
{
    step();
    static const auto call = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return call(folder, path, info, flags);
}

int open(const char* path, int flags, ...)
{
    step(flags);
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(rest, unsigned)) : 0;
    va_end(rest);
    static const auto call = next<int (*)(const char*, int, ...)>("open");
    return call(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    step(flags);
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(rest, unsigned)) : 0;
    va_end(rest);
    static const auto call = next<int (*)(int, const char*, int, ...)>("openat");
    return call(folder, path, flags, mode);
}

int chmod(const char* path, mode_t mode) noexcept
{
    step();
    static const auto call = next<int (*)(const char*, mode_t)>("chmod");
    return call(path, mode);
}

int fchmod(int fd, mode_t mode) noexcept
{
    step();
    static const auto call = next<int (*)(int, mode_t)>("fchmod");
    return call(fd, mode);
}

int rename(const char* from, const char* to) noexcept
{
    step();
    static const auto call = next<int (*)(const char*, const char*)>("rename");
    return call(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    step();
    static const auto call = next<int (*)(int, const char*, int, const char*)>("renameat");
    return call(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    step();
    static const auto call = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return call(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) noexcept
{
    step();
    static const auto call = next<int (*)(const char*)>("unlink");
    return call(path);
}

int unlinkat(int folder, const char* path, int flags) noexcept
{
    step();
    static const auto call = next<int (*)(int, const char*, int)>("unlinkat");
    return call(folder, path, flags);
}

int fsync(int fd)
{
    step();
    static const auto call = next<int (*)(int)>("fsync");
    return call(fd);
}

} // extern "C"

namespace zel {
namespace {

using test::CScratchFolder;
using test::readFileBytes;
using test::writeFileBytes;

struct Node {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
};

Node nodeAt(const std::string& path)
{
    const Quiet quiet;
    struct stat info {};
    Node node;
    if (::lstat(path.c_str(), &info) == 0)
        node = {true, info.st_mode, info.st_ino};
    return node;
}

// The whole write as every caller makes it; 0 or the error.
int write(const std::string& path, const std::string& bytes)
{
    CSafeWrite::Plan plan = CSafeWrite::plan(path, false);
    if (plan.kind != CSafeWrite::Kind::replace)
        return plan.error;
    const int fd = CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return errno;
    const int written = CSafeWrite::writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 || written != 0) {
        CSafeWrite::discard(plan);
        return EIO;
    }
    return CSafeWrite::replace(plan);
}

// The regular files under a temporary's name of the target in folder.
std::vector<std::string> temporariesIn(const std::string& folder)
{
    const Quiet quiet;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            pid_t pid = 0;
            if (CSafeWrite::isTemporaryName(name, pid) &&
                S_ISREG(nodeAt(folder + "/" + name).mode))
                names.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    return names;
}

// The other program: swaps its node in at a name (an atomic exchange where something stands
// there), and afterwards back out, if it still can.
struct Swapper {
    std::string node; // where the program keeps its node
    bool atTemporary = false;
    std::string name; // where it swapped it in; empty: nothing done
    bool exchanged = false;
    ino_t inode = 0;

    void swapIn(const std::string& target)
    {
        const Node mine = nodeAt(node);
        std::string at = target;
        if (atTemporary) {
            const std::vector<std::string> temporaries = temporariesIn(target.substr(0, target.rfind('/')));
            if (temporaries.empty())
                return;
            at = temporaries.front();
        }
        const Quiet quiet;
        exchanged = nodeAt(at).exists;
        if (::renameat2(AT_FDCWD, node.c_str(), AT_FDCWD, at.c_str(), exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
            name = at;
            inode = mine.inode;
        }
    }

    // Whether the program got its node back to where it keeps it, and what it moved out with it.
    bool swapOut()
    {
        if (name.empty())
            return true;
        if (nodeAt(name).inode != inode)
            return false;
        const int done = exchanged ? ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, node.c_str(), RENAME_EXCHANGE)
                                   : ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, node.c_str(), RENAME_NOREPLACE);
        return done == 0;
    }
};

// HOME and XDG_CONFIG_HOME as they were before the test.
struct CEnvironment {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    CEnvironment()
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = ::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~CEnvironment()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
};

// A writer under test: writes bytes to the file at path (0 or not), reads back what a file holds.
struct Writer {
    std::function<int(const std::string& path, const std::string& bytes)> write;
    std::function<std::string(const std::string& path)> read;
};

// Whatever is swapped in at whichever step, a write never changes the user's file a link leads
// to, never destroys a pipe at the file's name, keeps the old file unless it put the new one in
// place, tells the truth about which it did, and leaves no temporary of its own once this process
// writes again. folder is where the writer writes "bank" (made here); the writer is made anew for
// each write by makeWriter, given the scratch folder.
void swapAtEveryStep(const std::string& folderInScratch, const std::function<Writer(const CScratchFolder&)>& makeWriter)
{
    struct Case {
        const char* what;
        bool pipe;
        bool atTemporary;
        bool targetExists;
    };
    const Case cases[] = {
        {"a link at the temporary's name", false, true, true},
        {"a pipe at the temporary's name", true, true, true},
        {"a link at the file's name", false, false, true},
        {"a pipe at the file's name", true, false, true},
        {"a link at the temporary's name, no file before", false, true, false},
        {"a pipe at the file's name, no file before", true, false, false},
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // How many steps a write takes here, undisturbed.
        int steps = 0;
        {
            CScratchFolder scratch;
            const Writer writer = makeWriter(scratch);
            const std::string folder = scratch.file(folderInScratch);
            std::filesystem::create_directories(folder);
            if (c.targetExists) {
                EXPECT_EQ(writer.write(folder + "/bank", "old"), 0);
            }
            hook = {};
            hook.wanted = true;
            EXPECT_EQ(writer.write(folder + "/bank", "new"), 0);
            steps = hook.calls;
            hook = {};
        }
        ASSERT_GT(steps, 3);
        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE("swapped in before step " + std::to_string(at));
            CScratchFolder scratch;
            const Writer writer = makeWriter(scratch);
            const std::string folder = scratch.file(folderInScratch);
            std::filesystem::create_directories(folder);
            const std::string target = folder + "/bank";
            const std::string usersFile = scratch.file("private");
            writeFileBytes(usersFile, "the user's own");
            ASSERT_EQ(::chmod(usersFile.c_str(), 0600), 0);
            if (c.targetExists) {
                ASSERT_EQ(writer.write(target, "old"), 0);
                ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            }
            Swapper other;
            other.node = folder + "/node";
            other.atTemporary = c.atTemporary;
            if (c.pipe)
                ASSERT_EQ(::mkfifo(other.node.c_str(), 0600), 0);
            else
                ASSERT_EQ(::symlink(usersFile.c_str(), other.node.c_str()), 0);
            const int pipe = c.pipe ? ::open(other.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

            hook = {};
            hook.swapAt = at;
            hook.swap = [&] { other.swapIn(target); };
            hook.wanted = true;
            const int result = writer.write(target, "new");
            hook = {};
            ++runs;

            struct stat info {};
            ASSERT_EQ(::stat(usersFile.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "the mode of the file a link led to";
            EXPECT_EQ(readFileBytes(usersFile), "the user's own");
            // What stands at the temporary's name when the write removes it goes with it: a name
            // can be looked at and removed, never removed only if it is still what was looked at.
            if (pipe >= 0) {
                ASSERT_EQ(::fstat(pipe, &info), 0);
                if (!c.atTemporary) {
                    EXPECT_EQ(info.st_nlink, 1u) << "the pipe was replaced";
                }
                ::close(pipe);
            }
            const bool swappedBack = other.swapOut();
            const Node now = nodeAt(target);
            if (swappedBack) {
                // The file is what the write said it made of it.
                if (result == 0) {
                    EXPECT_TRUE(S_ISREG(now.mode));
                    EXPECT_EQ(writer.read(target), "new");
                    EXPECT_EQ(now.mode & 07777, c.targetExists ? 0640u : 0644u & ~mask);
                } else if (c.targetExists) {
                    EXPECT_TRUE(S_ISREG(now.mode));
                    EXPECT_EQ(writer.read(target), "old") << "a refused write keeps the old file";
                } else {
                    EXPECT_FALSE(now.exists);
                }
            }
            // Where the other program could not take its node back, it still finds what it moved.
            std::vector<std::string> places = temporariesIn(folder);
            places.push_back(target);
            places.push_back(other.node);
            bool oldKept = !c.targetExists || result == 0;
            for (const std::string& name : places) {
                if (S_ISREG(nodeAt(name).mode) && writer.read(name) == "old")
                    oldKept = true;
            }
            EXPECT_TRUE(oldKept) << "the old file is gone though the new one was not put in place";

            // The next write of the process, of any file, leaves no temporary of the earlier one.
            EXPECT_EQ(writer.write(folder + "/another", "next"), 0);
            for (const std::string& name : temporariesIn(folder))
                EXPECT_NE(writer.read(name), "new") << "a temporary of the write is left: " << name;
        }
    }
    EXPECT_GT(runs, 30);
}

TEST(SafeWriteSteps, ANodeSwappedInAtAnyStepIsNeitherWrittenNorReplaced)
{
    swapAtEveryStep("settings", [](const CScratchFolder&) { return Writer{write, readFileBytes}; });
}

// The same through the settings store, as the user banks are saved: the folder lock, the removal
// of leftovers and the container around the bytes are steps as well.
TEST(SafeWriteSteps, ASettingsSaveWithANodeSwappedInAtAnyStep)
{
    const char* const kFolder = "config/Kelvorn/Audio Plug-Ins/Dravenholt";
    static constexpr uint32_t kBanks = 0x62616e6b;
    std::unique_ptr<CAppDataLocal> store;
    const CEnvironment environment;
    swapAtEveryStep(kFolder, [&](const CScratchFolder& scratch) {
        ::setenv("HOME", scratch.path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", scratch.file("config").c_str(), 1);
        store = std::make_unique<CAppDataLocal>(CString("Kelvorn"), CString("Audio Plug-Ins"), CString("Dravenholt"));
        store->setBundleFolder(CString());
        Writer writer;
        writer.write = [&](const std::string& path, const std::string& bytes) {
            CString name;
            const std::string item = path.substr(path.rfind('/') + 1);
            name.assignUtf8(item.c_str());
            CError* error = store->saveData(name, CByteArray(bytes.data(), int32_t(bytes.size())), 0, kBanks);
            if (error == nullptr)
                return 0;
            releaseError(error);
            return 1;
        };
        writer.read = [](const std::string& path) {
            CString name;
            name.assignUtf8(path.c_str());
            CFileReader reader;
            CByteArray data;
            if (CError* error = reader.open(name, false)) {
                releaseError(error);
                return std::string();
            }
            if (CError* error = reader.readCompressedData(data, kBanks)) {
                releaseError(error);
                return std::string();
            }
            return std::string(reinterpret_cast<const char*>(data.getData()), size_t(data.getSize()));
        };
        return writer;
    });
}

} // namespace
} // namespace zel
