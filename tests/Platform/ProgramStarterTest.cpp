#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/CProgramStarter.h"
#include "tests/support/CScratchFolder.h"

namespace zel {
namespace {

// PATH set for one test, put back after it.
class CPathScope {
public:
    explicit CPathScope(const std::string& value)
    {
        const char* old = std::getenv("PATH");
        had = old != nullptr;
        if (had)
            previous = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~CPathScope()
    {
        if (had)
            setenv("PATH", previous.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had = false;
    std::string previous;
};

// Waits up to five seconds for a file a started program writes.
std::string waitForFile(const std::string& path)
{
    std::string text = "(no file)";
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // The shell makes the file before it writes the line into it.
            if (!text.empty() && text.back() == '\n')
                return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

void makeScript(const std::string& path, const std::string& body)
{
    test::writeFileBytes(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A program lying in the working folder, or in a folder named relative to it, is never run,
// whether PATH names it by an empty entry, by "." or by a relative name: only absolute entries
// count, and a relative path is never taken (an absolute one is).
TEST(ProgramStarter, RunsOnlyProgramsFoundInAbsolutePathEntries)
{
    test::CScratchFolder folder(true);
    ASSERT_EQ(mkdir(folder.file("bin").c_str(), 0700), 0);
    const std::string marker = folder.file("ran");
    for (const char* place : {"zel-helper", "bin/zel-helper"})
        makeScript(folder.file(place), std::string("echo ") + place + " > " + marker);

    const char* relative[] = {":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:", ".:/usr/bin:/bin", "bin:/usr/bin:/bin",
                              "./bin:/usr/bin"};
    for (const char* path : relative) {
        CPathScope scope(path);
        EXPECT_EQ(CProgramStarter::findProgram("zel-helper"), "") << path;
        EXPECT_FALSE(CProgramStarter::get().start("zel-helper", {})) << path;
    }
    {
        CPathScope scope("/usr/bin:/bin");
        EXPECT_EQ(CProgramStarter::findProgram("bin/zel-helper"), "");
        EXPECT_FALSE(CProgramStarter::get().start("bin/zel-helper", {}));
        EXPECT_FALSE(CProgramStarter::get().start("./zel-helper", {}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a program of the working folder ran";

    CPathScope scope("/nonexistent:" + folder.file("bin") + ":/usr/bin:/bin");
    EXPECT_EQ(CProgramStarter::findProgram("zel-helper"), folder.file("bin/zel-helper"));
    EXPECT_EQ(CProgramStarter::findProgram(folder.file("zel-helper")), folder.file("zel-helper"));
    ASSERT_TRUE(CProgramStarter::get().start("zel-helper", {}));
    EXPECT_EQ(waitForFile(marker), "bin/zel-helper\n");
}

// The program holds none of the host's descriptors (a pipe the host left inheritable: its
// reader sees the end as soon as the host closes its own end) and starts with no signal
// blocked or ignored, whatever the host's thread blocked and the host ignored.
TEST(ProgramStarter, TheProgramGetsTheStandardDescriptorsAndDefaultSignalsOnly)
{
    test::CScratchFolder folder;
    CPathScope scope("/usr/bin:/bin");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previousAction), 0);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    const std::string out = folder.file("signals");
    const bool started = CProgramStarter::get().start(
        "sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status > " + out + ".part && mv " + out + ".part " + out + "; sleep 2"});
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGUSR2, &previousAction, nullptr);
    ::close(fds[1]);
    ASSERT_TRUE(started);

    pollfd end{fds[0], POLLIN, 0};
    const int ready = poll(&end, 1, 1000);
    EXPECT_EQ(ready, 1) << "the program holds the host's pipe";
    char byte;
    if (ready == 1) {
        EXPECT_EQ(read(fds[0], &byte, 1), 0);
    }
    ::close(fds[0]);
    // The C library's spawn leaves its own two internal signals (32 and 33, below SIGRTMIN)
    // ignored in every program it starts; a program of that library takes them back at its
    // start. Every other signal must be neither blocked nor ignored.
    const std::string status = waitForFile(out);
    const size_t blockedAt = status.find("SigBlk:\t");
    const size_t ignoredAt = status.find("SigIgn:\t");
    ASSERT_TRUE(blockedAt != std::string::npos && ignoredAt != std::string::npos) << status;
    const uint64_t libraryOwn = (uint64_t(1) << 31) | (uint64_t(1) << 32);
    EXPECT_EQ(std::stoull(status.substr(blockedAt + 8, 16), nullptr, 16), 0u) << status;
    EXPECT_EQ(std::stoull(status.substr(ignoredAt + 8, 16), nullptr, 16) & ~libraryOwn, 0u) << status;
}

// The children of this process that are zombies named name.
int zombieChildren(const std::string& name)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2)
            continue;
        if (parent == long(getpid()) && state == 'Z' && stat.substr(open + 1, close - open - 1) == name)
            ++count;
    }
    closedir(proc);
    return count;
}

// Nobody pumps a main loop here: the program is reaped all the same (by the system, its parent
// having left), so a host whose loop runs rarely or never collects no zombies.
TEST(ProgramStarter, AStartedProgramNeverStaysTheHostsZombie)
{
    CPathScope scope("/usr/bin:/bin");
    ASSERT_TRUE(CProgramStarter::get().start("true", {"--ignored"}));
    EXPECT_FALSE(CProgramStarter::get().start("no-such-program-here", {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(zombieChildren("true"), 0);
    EXPECT_EQ(zombieChildren("test_platform"), 0);
}

} // namespace
} // namespace zel
