/*
 * Checks CProfilerList, which keeps numbered names in a text file of "id;name" lines and can hold
 * a lock on that file between open and save. Each test that needs a file works on profiler.lst in
 * a scratch folder: it writes the text, opens a list on it, looks up names, saves and compares the
 * text that results. Whether the lock is held is asked from a forked child, because lockf locks
 * belong to a process and a second attempt from the test's own process would not conflict.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CProfilerList.h"
#include "Core/CString.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"
#include "Core/TextHelpers.h"

namespace zel {
namespace {

using test::takeErrorLines;

// Another process: with hold set it keeps the file's lock until destroyed; otherwise it only
// reports whether it could take the lock.
class COtherProcess {
public:
    COtherProcess(const std::string& path, bool holdLock) : hold(holdLock)
    {
        // Both pipes must exist before the fork so that parent and child share them: the child
        // reports on ready and a holding child then waits on release. The child also keeps its own
        // copy of release[1], so closing the parent's end would not wake it; the destructor has to
        // write a byte.
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            std::abort();
        pid = fork();
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            // Length 0 at offset 0 covers the whole file, however far it grows. F_LOCK waits until
            // the lock is free, while F_TLOCK fails at once, which turns the probe into a yes or
            // no answer.
            const char got = fd >= 0 && lockf(fd, hold ? F_LOCK : F_TLOCK, 0) == 0 ? 'L' : 'N';
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the test process.
            if (::write(ready[1], &got, 1) != 1)
                _exit(2);
            char go;
            if (hold)
                (void)!::read(release[0], &go, 1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd = release[1];
        char state = 0;
        // Blocks until the child has tried the lock, so the answer is settled when the constructor
        // returns. With the parent's copy of ready[1] closed, a child that dies early ends the
        // read with 0 bytes and locked stays false.
        locked = ::read(ready[0], &state, 1) == 1 && state == 'L';
        ::close(ready[0]);
    }
    ~COtherProcess()
    {
        // A child that does not hold has already gone; writing to it would raise SIGPIPE.
        if (hold)
            (void)!::write(releaseFd, "x", 1);
        ::close(releaseFd);
        // Once the child is reaped its lock is gone too, so the file can be locked again as soon
        // as the destructor returns.
        waitpid(pid, nullptr, 0);
    }
    bool locked = false;

private:
    bool hold;
    pid_t pid = -1;
    int releaseFd = -1;
};

class ProfilerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
        path = dir + "/profiler.lst";
    }


    void putFile(const std::string& content) const { test::writeFileBytes(path, content); }

    std::string fileContent() const { return test::readFileBytes(path); }

    // The temporary is destroyed before the function returns, so the probe's own lock does not
    // outlast the call. The probe creates the file if it does not exist.
    bool otherProcessCanLock() const { return COtherProcess(path, false).locked; }

    // "id;name" for every entry of ids, ascending.
    static std::string idList(const CProfilerList& list)
    {
        // This is also the layout save writes, so one expected string serves for both the loaded
        // entries and the file.
        std::string out;
        for (const auto& entry : list.getIds())
            out += std::to_string(entry.key) + ";" + utf8Of(*entry.value) + "\n";
        return out;
    }

    test::CScratchFolder scratch;
    std::string dir;
    std::string path;
};

TEST_F(ProfilerListTest, DefaultListLivesInTheBuildFolder)
{
    const std::string p = utf8Of(CProfilerList::getDefaultPath());
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], '/');
    // "/profiler.lst" is 13 characters long; a shorter path would make substr throw.
    EXPECT_EQ(p.substr(p.size() - 13), "/profiler.lst");
    EXPECT_EQ(utf8Of(CProfilerList().getPath()), p);
}

TEST_F(ProfilerListTest, EmptyListNumbersNewNamesFromZero)
{
    CProfilerList list(CString(path.c_str()));
    ASSERT_EQ(list.open(0), nullptr);
    EXPECT_EQ(list.getLastId(), -1);
    EXPECT_EQ(list.getIds().getCount(), 0);
    // A new name gets the last id plus one, here -1 + 1 = 0; asking for "first" again below finds
    // the same id.
    EXPECT_EQ(list.getId("first"), 0);
    EXPECT_EQ(list.getId("second"), 1);
    EXPECT_EQ(list.getId("first"), 0);
    EXPECT_EQ(list.getLastId(), 1);
    ASSERT_EQ(list.save(), nullptr);
    EXPECT_EQ(fileContent(), "0;first\n1;second\n");
}

TEST_F(ProfilerListTest, LoadsRecordsAndSavesThemInIdOrder)
{
    struct Case {
        const char* what;
        std::string content;
        std::string ids;  // after loading
        int32_t lastId;
    };
    const std::vector<Case> cases = {
        {"ascending ids", "3;gamma\n1;alpha\n", "1;alpha\n3;gamma\n", 3},
        {"extra fields ignored", "2;beta;extra;more\n", "2;beta\n", 2},
        {"blanks, returns and empty lines", "  5;x y \r\n\r\n\t\n 6;z", "5;x y \n6;z\n", 6},
        {"id without a name", "7\n", "7;\n", 7},
        {"ids as parseInt reads them", "abc;zero\n0x10;hex\n-2;neg\n", "-2;neg\n0;zero\n16;hex\n", 16},
        {"a later id moves a name", "1;a\n2;a\n", "1;a\n2;a\n", 2},
        {"a later name takes an id", "1;a\n1;b\n", "1;b\n", 1},
        {"UTF-8 names", "4;caf\xC3\xA9\n", "4;caf\xC3\xA9\n", 4},
    };
    for (const Case& c : cases) {
        putFile(c.content);
        CProfilerList list(CString(path.c_str()));
        ASSERT_EQ(list.open(0), nullptr) << c.what;
        EXPECT_EQ(idList(list), c.ids) << c.what;
        // The last id is the highest one, not that of the last record: 3 then 1 gives 3.
        EXPECT_EQ(list.getLastId(), c.lastId) << c.what;
        // The file stays locked for save; the rewrite leaves nothing of the old text behind.
        EXPECT_TRUE(list.isFileHeld());
        EXPECT_FALSE(otherProcessCanLock()) << c.what;
        ASSERT_EQ(list.save(), nullptr) << c.what;
        EXPECT_FALSE(list.isFileHeld());
        EXPECT_TRUE(otherProcessCanLock()) << c.what;
        EXPECT_EQ(fileContent(), c.ids) << c.what;
    }

    // Names keep the id the last record gave them.
    putFile("1;a\n2;a\n1;b\n");
    // Record 2 moves "a" from 1 to 2 and record 3 gives id 1 to "b", so the new name "c" follows
    // the highest id, 2, and gets 3.
    CProfilerList list(CString(path.c_str()));
    ASSERT_EQ(list.open(0), nullptr);
    EXPECT_EQ(list.getId("a"), 2);
    EXPECT_EQ(list.getId("b"), 1);
    EXPECT_EQ(list.getId("c"), 3);
}

TEST_F(ProfilerListTest, NegativeWaitClosesTheFileAfterLoading)
{
    putFile("1;alpha\n");
    CProfilerList list(CString(path.c_str()));
    ASSERT_EQ(list.open(-1), nullptr);
    EXPECT_FALSE(list.isFileHeld());
    EXPECT_TRUE(otherProcessCanLock());
    EXPECT_EQ(list.getId("beta"), 2);
    // The file was closed after loading, so save has to open it again by itself.
    ASSERT_EQ(list.save(), nullptr);
    EXPECT_EQ(fileContent(), "1;alpha\n2;beta\n");
}

TEST_F(ProfilerListTest, LockHeldElsewhereIsRefusedAndLeavesNoFileOpen)
{
    putFile("1;alpha\n");
    COtherProcess holder(path, true);
    // Without the child's lock the refusals below would prove nothing, so the test stops here.
    ASSERT_TRUE(holder.locked);

    CProfilerList list(CString(path.c_str()));
    std::vector<std::string> lines = takeErrorLines(list.open(0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "File was not locked.");
    // rfind with position 0 can match just at the start, which makes this a prefix test; the text
    // after the prefix is left open.
    EXPECT_EQ(lines[1].rfind("Sources/Core/CProfilerList( ", 0), 0u);
    EXPECT_FALSE(list.isFileHeld());
    // Still -1, so the record for id 1 was not loaded from the locked file.
    EXPECT_EQ(list.getLastId(), -1);

    // The wait is in seconds.
    const auto start = std::chrono::steady_clock::now();
    lines = takeErrorLines(list.open(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lock wait timeout after 1.000 seconds.");
    EXPECT_EQ(lines.back().rfind("Sources/Core/CProfilerList( ", 0), 0u);
    EXPECT_FALSE(list.isFileHeld());
    EXPECT_EQ(fileContent(), "1;alpha\n");
}

TEST_F(ProfilerListTest, UnopenableFileIsReported)
{
    CProfilerList list(CString((dir + "/missing/profiler.lst").c_str()));
    const std::vector<std::string> lines = takeErrorLines(list.open(0));
    ASSERT_GE(lines.size(), 2u);
    // The folder "missing" is not created, so opening fails with ENOENT, which is error 2.
    EXPECT_EQ(lines[0], "Unable to open file '" + dir + "/missing/profiler.lst' for reading (error 2).");
    EXPECT_EQ(lines.back().rfind("Sources/Core/CProfilerList( ", 0), 0u);
    EXPECT_FALSE(list.isFileHeld());
}

} // namespace
} // namespace zel
