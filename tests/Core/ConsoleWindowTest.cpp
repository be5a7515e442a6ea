/*
 * Tests a console window that keeps at most 250 lines, dropping the oldest when another arrives
 * and emptying on restart. Lines are written to it directly or, once it is installed in
 * consoleObject, through consolePrint, in both cases also from several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CConsoleWindow.h"
#include "Core/CString.h"
#include "Core/TextHelpers.h"

namespace zel {
namespace {

TEST(ConsoleWindow, KeepsTheLastTwoHundredFiftyLines)
{
    CConsoleWindow window(true);
    EXPECT_TRUE(window.getFlag());
    EXPECT_EQ(utf8Of(window.getName()), "console");
    for (int i = 0; i < 250; ++i)
        window.write(("line " + std::to_string(i)).c_str());
    ASSERT_EQ(window.getLineCount(), 250);
    EXPECT_EQ(utf8Of(window.getLine(0)), "line 0");

    window.write("newest");
    ASSERT_EQ(window.getLineCount(), 250);
    EXPECT_EQ(utf8Of(window.getLine(0)), "line 1");
    EXPECT_EQ(utf8Of(window.getLine(249)), "newest");

    window.restart();
    EXPECT_EQ(window.getLineCount(), 0);
    window.write("again");
    ASSERT_EQ(window.getLineCount(), 1);
    EXPECT_EQ(utf8Of(window.getLine(0)), "again");
}

TEST(ConsoleWindow, InstalledItReceivesConsoleOutputFromAnyThread)
{
    CConsoleWindow* window = new CConsoleWindow();
    ASSERT_EQ(window->runThread(false), nullptr);
    EXPECT_TRUE(window->isRunning());
    CConsole* previous = consoleObject.exchange(window);

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                consolePrint(("t" + std::to_string(t)).c_str(), true);
        });
    for (std::thread& w : writers)
        w.join();
    consoleRestart();
    // The 400 lines written above are gone by the time consoleRestart returns.
    EXPECT_EQ(window->getLineCount(), 0);
    consolePrint("after restart", true);
    EXPECT_EQ(window->getLineCount(), 1);
    EXPECT_EQ(utf8Of(window->getLine(0)), "after restart");

    // The window has to be uninstalled before it is deleted, or later console output would reach a
    // destroyed object.
    consoleObject.store(previous);
    // Deleting through the console interface stops the idle thread first.
    delete static_cast<CConsole*>(window);
}

TEST(ConsoleWindow, ConcurrentWritesKeepTheLimit)
{
    CConsoleWindow window;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&window] {
            for (int i = 0; i < 200; ++i)
                window.write("x");
        });
    for (std::thread& w : writers)
        w.join();
    // 800 writes compete for 250 places, so the count must end exactly at the limit.
    EXPECT_EQ(window.getLineCount(), 250);
}

} // namespace
} // namespace zel
