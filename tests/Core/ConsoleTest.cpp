/*
 * Tests where console output goes: to the installed console object, to a log file when a path is
 * set, or nowhere. The installed console, the log path and the bench counters are shared by the
 * whole process, so the fixture gives each test its own log path and clears it afterwards. Tests
 * that depend on load or unload run their body in a child process through EXPECT_EXIT; the child
 * reports back by its exit code or by the log it leaves for the parent to read.
 */
#include "Core/CBenchCounter.h"
#include "Core/CConsole.h"

#include "tests/support/CRecordingConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

class ConsoleOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A death test's child process must use its parent's file.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
            // The threadsafe style runs the test again in a new process with another process id,
            // so a path built there would name a different file. The inherited variable carries
            // the parent's path over.
            logPath = std::getenv("ZEL_TEST_CONSOLE_LOG");
            return;
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep test processes running side by side from sharing a
        // log.
        logPath = ::testing::TempDir() + "zel-console-" + info->name() + "-" + std::to_string(::getpid()) + ".log";
        ::setenv("ZEL_TEST_CONSOLE_LOG", logPath.c_str(), 1);
        std::remove(logPath.c_str());
    }
    void TearDown() override
    {
        // The path outlives the fixture, so it is cleared before the file is removed; otherwise
        // the output of a later test could create the file again.
        setLogFilePath("");
        std::remove(logPath.c_str());
    }
    std::string logPath;
};

TEST_F(ConsoleOutput, WithoutDestinationsNothingIsWritten)
{
    ASSERT_EQ(consoleObject.load(), nullptr);
    ASSERT_EQ(logFilePath[0], 0);
    consolePrint("nowhere", true);
    // Null text must be accepted when there is no destination.
    consolePrint(nullptr, false);

    // A path that is set and cleared again leaves the file alone.
    ASSERT_TRUE(setLogFilePath(logPath.c_str()));
    ASSERT_TRUE(setLogFilePath(""));
    consolePrint("still nowhere", true);
    EXPECT_FALSE(fileExists(logPath));
}

TEST_F(ConsoleOutput, InstalledConsoleGetsTheTextAlone)
{
    test::CRecordingConsole console;
    EXPECT_EQ(consoleObject.load(), &console);
    consolePrint("first", true);
    consolePrint("second", false);
    // Empty text still counts as an entry of its own.
    consolePrint("", true);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"first", "second", ""}));

    consoleRestart();
    EXPECT_EQ(console.restartCount(), 1);
    EXPECT_FALSE(fileExists(logPath));
}

TEST_F(ConsoleOutput, LogFileIsEmptiedAfterRestartThenAppended)
{
    test::CRecordingConsole console;
    writeFile(logPath, "old contents\n");
    ASSERT_TRUE(setLogFilePath(logPath.c_str()));

    consoleRestart();
    consolePrint("one", true);
    EXPECT_EQ(readFile(logPath), "one\n");
    // Without the newline flag the next text continues the same line in the file, giving
    // "twothree", while the console still records two entries.
    consolePrint("two", false);
    consolePrint("three", true);
    EXPECT_EQ(readFile(logPath), "one\ntwothree\n");

    consoleRestart();
    consolePrint("four", true);
    EXPECT_EQ(readFile(logPath), "four\n");

    EXPECT_EQ(console.lines(), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(ConsoleOutput, FirstLogWriteAfterLoadEmptiesTheFile)
{
    // The threadsafe style starts the test program anew instead of only forking, so log writes by
    // earlier tests in this process do not count in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeFile(logPath, "left over from an earlier run\n");
    // A fresh process, so the first write is the first after load.
    EXPECT_EXIT(
        {
            setLogFilePath(logPath.c_str());
            consolePrint("fresh", true);
            consolePrint("more", true);
            std::_Exit(readFile(logPath) == "fresh\nmore\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleOutput, UnopenableLogPathIsIgnored)
{
    // Setting the path succeeds although the folder does not exist; the print that follows has to
    // drop its text quietly.
    ASSERT_TRUE(setLogFilePath((::testing::TempDir() + "no-such-folder-zel/x.log").c_str()));
    consolePrint("lost", true);
    ASSERT_TRUE(setLogFilePath(logPath.c_str()));
    consolePrint("kept", true);
    // Only the last five characters are compared, so the check does not depend on what comes
    // before them.
    EXPECT_EQ(readFile(logPath).substr(readFile(logPath).size() - 5), "kept\n");
}

TEST_F(ConsoleOutput, OverlongLogPathIsRefused)
{
    ASSERT_TRUE(setLogFilePath(logPath.c_str()));
    // With its terminating zero this path takes kLogFilePathSize + 1 characters.
    const std::string tooLong(kLogFilePathSize, 'x');
    EXPECT_FALSE(setLogFilePath(tooLong.c_str()));
    // A refused path leaves the earlier one in force.
    EXPECT_EQ(std::string(logFilePath), logPath);
}

TEST_F(ConsoleOutput, LinesOfConcurrentThreadsDoNotInterleave)
{
    test::CRecordingConsole console;
    ASSERT_TRUE(setLogFilePath(logPath.c_str()));
    consoleRestart();
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                         std::string(size_t(40 + (i % 7) * 30), char('a' + t));
                consolePrint(line.c_str(), true);
            }
        });
    for (auto& th : threads)
        th.join();

    std::istringstream in(readFile(logPath));
    // A set, because the order between threads is not fixed. All 400 lines differ, so a torn or
    // lost line changes the count or leaves an expected line unfound.
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line))
        seen.insert(line);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                         std::string(size_t(40 + (i % 7) * 30), char('a' + t));
            EXPECT_TRUE(seen.count(expected)) << expected;
        }
    EXPECT_EQ(console.lines().size(), size_t(kThreads * kLines));
}

TEST_F(ConsoleOutput, BenchCounterReport)
{
    test::CRecordingConsole console;
    CBenchCounter& counter = benchCounters[3];
    counter.report();
    EXPECT_TRUE(console.lines().empty());

    counter.calls = 2;
    // The expected report equates 3500000 ticks with one millisecond: 7000000 ticks are 2.0 msec,
    // or 1 ms for each of the 2 calls.
    counter.ticks = 7000000;
    counter.peak = 4000000;
    counter.report();
    // Used counters are reported at unload, so values left here would print another line when the
    // process exits.
    counter.calls = counter.ticks = counter.peak = 0;
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{
                  "BENCH 3:    2.0 msec,       2 calls, 1.00000000 ms/call, 3500000 tk/call, peak 4000000 tk"});

    CBenchCounter measured;
    measured.add(10);
    // The largest value sits in the middle, so a peak that kept only the first or last value would
    // fail.
    measured.add(30);
    measured.add(20);
    EXPECT_EQ(measured.calls, 3u);
    EXPECT_EQ(measured.ticks, 60u);
    EXPECT_EQ(measured.peak, 30u);
    measured.calls = 0;
}

TEST_F(ConsoleOutput, BenchCountersReportAtUnloadLastFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the static destructors, which std::_Exit would skip, so the child's log can
    // receive what is printed at unload.
    EXPECT_EXIT(
        {
            setLogFilePath(logPath.c_str());
            benchCounters[2].add(3500000);
            benchCounters[7].add(7000000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = readFile(logPath);
    const size_t seven = log.find("BENCH 7:    2.0 msec,       1 calls, 2.00000000 ms/call, 7000000 tk/call, peak 7000000 tk\n");
    const size_t two = log.find("BENCH 2:    1.0 msec,       1 calls, 1.00000000 ms/call, 3500000 tk/call, peak 3500000 tk\n");
    ASSERT_NE(seven, std::string::npos) << log;
    ASSERT_NE(two, std::string::npos) << log;
    EXPECT_LT(seven, two);
    // A counter that was never used in the child leaves no line.
    EXPECT_EQ(log.find("BENCH 3"), std::string::npos);
}

} // namespace
} // namespace zel
