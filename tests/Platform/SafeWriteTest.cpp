// How files are replaced: a temporary that only this write made, put in place only over a regular
// file or nothing, with the replaced file's permission bits; and which leftovers of other writers
// are removed.
#include "Platform/CSafeWrite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/CScratchFolder.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::CScratchFolder;
using test::readFileBytes;

// What stands at a path, for comparing before and after: its kind, its bytes or link text.
std::string nodeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
        return "link " + fs::read_symlink(path).string();
    if (S_ISFIFO(info.st_mode))
        return "pipe";
    if (S_ISCHR(info.st_mode))
        return "device";
    if (S_ISDIR(info.st_mode))
        return "folder";
    return "file " + readFileBytes(path);
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Numbers 0, 1, 2, ... for the temporary's names, so that a test can put things at them first.
std::function<uint64_t()> counting()
{
    auto next = std::make_shared<uint64_t>(0);
    return [next] { return (*next)++; };
}

std::string temporaryName(const std::string& target, uint64_t number)
{
    const std::string name = fs::path(target).filename().string();
    return (fs::path(target).parent_path() / ("." + name + "." + std::to_string(::getpid()) + "-" +
                                              std::to_string(number) + ".tmp"))
        .string();
}

// The whole write: plan, temporary, bytes, replace; 0 or the error of the step that failed.
int writeFile(const std::string& path, const std::string& bytes,
              const std::function<uint64_t()>& numbers = nullptr,
              const std::function<void(const CSafeWrite::Plan&)>& beforeReplace = nullptr)
{
    CSafeWrite::Plan plan = CSafeWrite::plan(path, false);
    if (plan.kind != CSafeWrite::Kind::replace)
        return plan.error;
    const int fd = numbers ? CSafeWrite::createTemporary(plan, numbers) : CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return errno;
    EXPECT_EQ(modeOf(plan.temporary), 0600u) << "nobody reads it while it is written";
    EXPECT_EQ(CSafeWrite::writeAll(fd, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(::close(fd), 0);
    if (beforeReplace)
        beforeReplace(plan);
    return CSafeWrite::replace(plan);
}

// Whatever already stands at a temporary's name (a link to a user's file, a dangling link, a
// named pipe, a leftover of an earlier process of this number) is passed over untouched: the
// write never goes through it, never waits on it, and takes the next free name.
TEST(SafeWrite, NothingAtATemporarysNameIsWrittenThroughOrWaitedOn)
{
    CScratchFolder folder;
    const std::string target = folder.file("bank");
    folder.make("bank", "old");
    folder.make("users-file", "the user's own");
    ASSERT_EQ(::symlink(folder.file("users-file").c_str(), temporaryName(target, 0).c_str()), 0);
    ASSERT_EQ(::symlink(folder.file("made-by-the-write").c_str(), temporaryName(target, 1).c_str()), 0);
    ASSERT_EQ(::mkfifo(temporaryName(target, 2).c_str(), 0666), 0);
    test::writeFileBytes(temporaryName(target, 3), "a killed run's half");
    std::vector<std::string> planted;
    for (uint64_t n = 0; n < 4; ++n)
        planted.push_back(nodeOf(temporaryName(target, n)));

    EXPECT_EQ(writeFile(target, "new", counting()), 0);
    EXPECT_EQ(nodeOf(target), "file new");
    EXPECT_EQ(nodeOf(folder.file("users-file")), "file the user's own");
    EXPECT_EQ(nodeOf(folder.file("made-by-the-write")), "nothing");
    for (uint64_t n = 0; n < 4; ++n)
        EXPECT_EQ(nodeOf(temporaryName(target, n)), planted[n]) << n;
    EXPECT_EQ(nodeOf(temporaryName(target, 4)), "nothing") << "the temporary was renamed";

    // Names that stay taken end the write with an error, not a loop.
    CSafeWrite::Plan plan = CSafeWrite::plan(target, false);
    EXPECT_EQ(CSafeWrite::createTemporary(plan, [] { return uint64_t(3); }), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(nodeOf(target), "file new");

    // The names nobody can foresee are of the same pattern, which leftovers are known by.
    plan = CSafeWrite::plan(target, false);
    const int fd = CSafeWrite::createTemporary(plan);
    ASSERT_GE(fd, 0);
    ::close(fd);
    pid_t pid = 0;
    EXPECT_TRUE(CSafeWrite::isTemporaryName(fs::path(plan.temporary).filename().string(), pid));
    EXPECT_EQ(pid, ::getpid());
    CSafeWrite::discard(plan);
    EXPECT_EQ(nodeOf(plan.temporary), "nothing");
}

// What was put at the file's name, or at the temporary's, after the temporary was written is
// never replaced: the write is refused, the node stays, the temporary goes.
TEST(SafeWrite, WhatWasPutInPlaceMeanwhileIsNeverReplaced)
{
    CScratchFolder folder;
    folder.make("users-file", "the user's own");
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> put; // at the file's name
        int error;
        bool atTemporary = false;
    };
    const Case cases[] = {
        {"a link", [&](const std::string& p) { return ::symlink(folder.file("users-file").c_str(), p.c_str()) == 0; },
         CSafeWrite::kNotRegular},
        {"a named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, CSafeWrite::kNotRegular},
        {"a device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         CSafeWrite::kNotRegular},
        {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, EISDIR},
        {"the temporary swapped for a link",
         [&](const std::string& p) {
             return ::unlink(p.c_str()) == 0 && ::symlink(folder.file("users-file").c_str(), p.c_str()) == 0;
         },
         CSafeWrite::kNotRegular, true},
        {"the temporary swapped for another file",
         [&](const std::string& p) {
             return ::close(::creat((p + ".other").c_str(), 0600)) == 0 && ::rename((p + ".other").c_str(), p.c_str()) == 0;
         },
         CSafeWrite::kNotRegular, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = folder.file("item-" + std::to_string(n++));
        std::string putAt;
        bool made = true;
        const int result = writeFile(target, "new", nullptr, [&](const CSafeWrite::Plan& plan) {
            putAt = c.atTemporary ? plan.temporary : target;
            made = c.put(putAt);
        });
        if (!made) {
            EXPECT_FALSE(root) << "root makes every kind of node";
            continue;
        }
        const std::string before = nodeOf(putAt);
        EXPECT_EQ(result, c.error);
        EXPECT_EQ(nodeOf(putAt), before);
        EXPECT_EQ(nodeOf(folder.file("users-file")), "file the user's own");
        EXPECT_EQ(nodeOf(target), c.atTemporary ? "nothing" : before);
    }
    for (const auto& entry : fs::directory_iterator(folder.path)) {
        if (entry.path().filename().string().rfind(".item", 0) == 0) {
            EXPECT_TRUE(fs::is_symlink(entry.path()) || fs::file_size(entry.path()) == 0) << "no temporary of ours stays";
        }
    }
}

// A replaced file keeps its permission bits; a new one gets those of any new file of the process
// (0644 less the umask).
TEST(SafeWrite, TheReplacedFilesPermissionBitsAreKept)
{
    CScratchFolder folder;
    struct Case {
        const char* name;
        int existing; // -1: none
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"private", 0600, 022, 0600},
        {"group-readable", 0640, 077, 0640},
        {"odd", 0604, 022, 0604},
        {"executable", 0750, 022, 0750},
        {"new", -1, 022, 0644},
        {"new-under-027", -1, 027, 0640},
        {"new-under-077", -1, 077, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        if (c.existing >= 0) {
            folder.make(c.name, "old");
            ASSERT_EQ(::chmod(path.c_str(), mode_t(c.existing)), 0);
        }
        const mode_t before = ::umask(c.umask);
        EXPECT_EQ(writeFile(path, "new"), 0);
        ::umask(before);
        EXPECT_EQ(readFileBytes(path), "new");
        EXPECT_EQ(modeOf(path), c.expected);
    }
}

// A leftover goes only when its writer is surely gone: a process of another user that runs is
// never taken for gone (a signal to it is refused, not answered "no such process"), nor is a
// write this process has under way; a leftover of an earlier process of this process's number is.
TEST(SafeWrite, OnlyTemporariesOfWritersThatAreGoneAreRemoved)
{
    CScratchFolder folder;
    ASSERT_EQ(::chmod(folder.path.c_str(), 0777), 0);
    const auto aged = [&](const std::string& name) {
        test::writeFileBytes(folder.file(name), "half");
        fs::last_write_time(folder.file(name), fs::last_write_time(folder.file(name)) - std::chrono::hours(1));
    };
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    // This process's own number: its live write stays, an earlier process's leftover goes.
    CSafeWrite::Plan live = CSafeWrite::plan(folder.file("ui-settings"), false);
    const int fd = CSafeWrite::createTemporary(live);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fs::last_write_time(live.temporary, fs::last_write_time(live.temporary) - std::chrono::hours(1));
    const std::string mine = std::to_string(::getpid());
    aged(".ui-settings." + mine + "-17.tmp");
    aged(".bank." + std::to_string(gone) + "-3.tmp");
    EXPECT_EQ(CSafeWrite::removeStaleTemporaries(folder.path, int64_t(::time(nullptr)), 600), 2);
    EXPECT_TRUE(fs::exists(live.temporary));
    EXPECT_FALSE(fs::exists(folder.file(".ui-settings." + mine + "-17.tmp")));
    EXPECT_FALSE(fs::exists(folder.file(".bank." + std::to_string(gone) + "-3.tmp")));
    CSafeWrite::discard(live);

    if (::geteuid() != 0)
        GTEST_SKIP() << "two other users' processes need root to start";
    // A writer of another user that runs, and a remover that may not signal it.
    const pid_t writer = fork();
    if (writer == 0) {
        if (::setuid(65533) != 0)
            _exit(2);
        for (;;)
            ::pause();
    }
    ASSERT_GT(writer, 0);
    aged(".palette." + std::to_string(writer) + "-1.tmp");
    aged(".palette." + std::to_string(gone) + "-1.tmp");
    const pid_t remover = fork();
    if (remover == 0) {
        if (::setuid(65534) != 0)
            _exit(100);
        _exit(CSafeWrite::removeStaleTemporaries(folder.path, int64_t(::time(nullptr)), 600));
    }
    int status = 0;
    ASSERT_EQ(waitpid(remover, &status, 0), remover);
    ::kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "only the gone writer's leftover";
    EXPECT_TRUE(fs::exists(folder.file(".palette." + std::to_string(writer) + "-1.tmp")));
    EXPECT_FALSE(fs::exists(folder.file(".palette." + std::to_string(gone) + "-1.tmp")));
}

// A writer whose temporary it could not remove (a refused save whose temporary another program
// had moved away and put back once the writer ended) leaves it; the next sweep of another process
// removes it once its writer is gone, without waiting the long age. A temporary a live writer
// holds stays, whatever number its name carries (a writer of another process namespace is not
// seen by it), and a link at a temporary's name is neither followed nor removed.
TEST(SafeWrite, ALeftoverNoWriterHoldsGoesAtTheNextSweep)
{
    CScratchFolder folder;
    const auto agedBack = [](const std::string& path) {
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(90));
    };
    // A writer that makes its temporary, says its name and ends (stay: until it is killed).
    struct Writer {
        pid_t pid = -1;
        std::string temporary;
    };
    const auto startWriter = [&](bool stay) {
        int names[2];
        EXPECT_EQ(::pipe(names), 0);
        Writer w;
        w.pid = fork();
        if (w.pid == 0) {
            ::close(names[0]);
            CSafeWrite::Plan plan = CSafeWrite::plan(folder.file("ui-settings"), false);
            const int fd = CSafeWrite::createTemporary(plan);
            if (fd < 0)
                _exit(2);
            ::close(fd);
            const std::string line = plan.temporary + "\n";
            if (::write(names[1], line.data(), line.size()) != ssize_t(line.size()))
                _exit(3);
            while (stay)
                ::pause();
            _exit(0);
        }
        ::close(names[1]);
        char c = 0;
        while (::read(names[0], &c, 1) == 1 && c != '\n')
            w.temporary += c;
        ::close(names[0]);
        return w;
    };
    const Writer ended = startWriter(false);
    ASSERT_EQ(waitpid(ended.pid, nullptr, 0), ended.pid);
    ASSERT_TRUE(fs::exists(ended.temporary));
    agedBack(ended.temporary);

    const Writer live = startWriter(true);
    ASSERT_TRUE(fs::exists(live.temporary));
    const std::string unseen = folder.file(".ui-settings." + std::to_string(ended.pid) + "-9.tmp");
    fs::rename(live.temporary, unseen);
    agedBack(unseen);

    test::writeFileBytes(folder.file("users-own-file"), "the user's own");
    const std::string link = folder.file(".ui-settings." + std::to_string(ended.pid) + "-10.tmp");
    ASSERT_EQ(::symlink(folder.file("users-own-file").c_str(), link.c_str()), 0);

    EXPECT_EQ(CSafeWrite::removeStaleTemporaries(folder.path, int64_t(::time(nullptr)), 600), 1);
    EXPECT_FALSE(fs::exists(ended.temporary)) << "the ended writer's leftover";
    EXPECT_TRUE(fs::exists(unseen)) << "a live writer's temporary";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFileBytes(folder.file("users-own-file")), "the user's own");

    ::kill(live.pid, SIGKILL);
    ASSERT_EQ(waitpid(live.pid, nullptr, 0), live.pid);
    EXPECT_EQ(CSafeWrite::removeStaleTemporaries(folder.path, int64_t(::time(nullptr)), 600), 1);
    EXPECT_FALSE(fs::exists(unseen)) << "its writer ended";
    EXPECT_TRUE(fs::is_symlink(link));
}

} // namespace
} // namespace zel
