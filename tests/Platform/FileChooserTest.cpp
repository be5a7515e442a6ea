#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CDesktopFileChooser.h"
#include "Platform/CMainLoop.h"
#include "support/CFakeRunLoop.h"
#include "support/CStubChooserProgram.h"

namespace zel {
namespace {

using Strings = std::vector<std::string>;
using Mode = CFileChooserRequest::Mode;

CFileChooserRequest bankRequest(Mode mode)
{
    CFileChooserRequest request;
    request.mode = mode;
    request.startFolder = "/home/u/Banks";
    request.filters = {{"cbf", "Compressed bank files"}};
    return request;
}

// Starts a chooser and pumps until it answers.
struct Answer {
    bool started = false;
    bool answeredInsideStart = false;
    std::optional<Strings> paths;
};

Answer ask(CDesktopFileChooser& chooser, const CFileChooserRequest& request)
{
    Answer answer;
    bool inStart = true;
    answer.started = chooser.start(request, [&](Strings paths) {
        answer.answeredInsideStart = inStart;
        answer.paths = std::move(paths);
    });
    inStart = false;
    if (answer.started) {
        EXPECT_TRUE(test::pumpUntil([&] { return answer.paths.has_value(); }));
    }
    return answer;
}

TEST(DesktopFileChooser, WithoutADialogProgramNothingStarts)
{
    test::CStubChooserProgram stub("not-a-chooser");
    EXPECT_EQ(CDesktopFileChooser::findProgram(), "");
    CDesktopFileChooser chooser;
    bool called = false;
    EXPECT_FALSE(chooser.start(bankRequest(Mode::openFile), [&](Strings) { called = true; }));
    CMainLoop::getMain()->pump();
    EXPECT_FALSE(called);
    EXPECT_EQ(chooser.getRunningCount(), 0);
}

TEST(DesktopFileChooser, KdialogServesWhenZenityIsMissing)
{
    test::CStubChooserProgram stub("kdialog");
    EXPECT_EQ(CDesktopFileChooser::findProgram(), stub.folder.file("kdialog"));
    stub.answer("/home/u/Banks/My.cbf\n", 0);
    CDesktopFileChooser chooser;
    Answer answer = ask(chooser, bankRequest(Mode::openFile));
    ASSERT_TRUE(answer.started);
    EXPECT_EQ(*answer.paths, Strings{"/home/u/Banks/My.cbf"});
    EXPECT_EQ(stub.arguments(), (Strings{"--getopenfilename", "/home/u/Banks", "*.cbf|Compressed bank files"}));
}

// The answer comes on a later turn of the main loop with the program's lines; a cancel answers
// with nothing, and so does any status other than 0 of a program that ends without the whole line
// of one chosen path.
TEST(DesktopFileChooser, AnswersLaterWithThePathsOrNothing)
{
    test::CStubChooserProgram stub;
    CDesktopFileChooser chooser;

    stub.answer("/home/u/Banks/My.cbf\n", 0);
    Answer chosen = ask(chooser, bankRequest(Mode::openFile));
    ASSERT_TRUE(chosen.started);
    EXPECT_FALSE(chosen.answeredInsideStart);
    EXPECT_EQ(*chosen.paths, Strings{"/home/u/Banks/My.cbf"});

    stub.cancel();
    EXPECT_EQ(*ask(chooser, bankRequest(Mode::openFile)).paths, Strings{});
    stub.answer("/home/u/Banks/My", 5);
    EXPECT_EQ(*ask(chooser, bankRequest(Mode::openFile)).paths, Strings{});

    CFileChooserRequest several = bankRequest(Mode::openFile);
    several.multiple = true;
    stub.answer("/p/a.cpf\n/p/b.cpf\n", 5);
    EXPECT_EQ(*ask(chooser, several).paths, Strings{});
    stub.answer("/p/a.cpf\n/p/b.cpf\n", 0);
    EXPECT_EQ(*ask(chooser, several).paths, (Strings{"/p/a.cpf", "/p/b.cpf"}));
    EXPECT_TRUE(test::pumpUntil([&] { return chooser.getRunningCount() == 0; }));
    EXPECT_EQ(CMainLoop::getMain()->getWatchCount(), 0);
}

// Served by a host's loop that tells a watched descriptor its data only, never the hang-up after
// it (as the headless host's did): a dialog program that prints the chosen path and ends, one that
// prints it and stays, one cancelled and one that answers several paths are each answered, the
// path as soon as it is printed, and every program is reaped once it ends (none stays a zombie).
TEST(DesktopFileChooser, AnswersAndReapsInAHostLoopThatTellsDataOnly)
{
    test::CSharedClockScope clock;
    test::CFakePlatformRunLoop host;
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_TRUE(loop->attachRunLoop(&host));
    test::CStubChooserProgram stub;
    struct Case {
        const char* name;
        std::string output;
        int status;
        bool stays;
        bool multiple;
        Strings expected;
    };
    const Case cases[] = {
        {"prints and ends", "/home/u/Banks/My.cbf\n", 0, false, false, {"/home/u/Banks/My.cbf"}},
        {"prints and stays", "/home/u/Banks/My.cbf\n", 0, true, false, {"/home/u/Banks/My.cbf"}},
        {"cancelled", "", 1, false, false, {}},
        {"several", "/p/a.cpf\n/p/b.cpf\n", 0, false, true, {"/p/a.cpf", "/p/b.cpf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDesktopFileChooser chooser;
        stub.answer(c.output, c.status);
        if (c.stays)
            stub.hold();
        CFileChooserRequest request = bankRequest(Mode::openFile);
        request.multiple = c.multiple;
        std::optional<Strings> paths;
        int32_t runningAtTheAnswer = -1;
        const int32_t watchesBefore = loop->getWatchCount();
        ASSERT_TRUE(chooser.start(request, [&](Strings chosen) {
            paths = std::move(chosen);
            runningAtTheAnswer = chooser.getRunningCount();
        }));
        auto serveUntil = [&](const std::function<bool()>& done) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < limit) {
                host.advance(5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return done();
        };
        ASSERT_TRUE(serveUntil([&] { return paths.has_value(); }));
        EXPECT_EQ(*paths, c.expected);
        if (c.stays) {
            EXPECT_EQ(runningAtTheAnswer, 1) << "answered only once the program ended";
            stub.release();
        }
        EXPECT_TRUE(serveUntil([&] { return chooser.getRunningCount() == 0; })) << "the program was never reaped";
        EXPECT_EQ(loop->getWatchCount(), watchesBefore);
    }
    loop->detachRunLoop(&host);
}

// Names and folders reach the program as single arguments, whatever they hold: the program is
// never started through a shell.
TEST(DesktopFileChooser, ZenityGetsEveryTextAsOneArgument)
{
    test::CStubChooserProgram stub;
    CDesktopFileChooser chooser;
    CFileChooserRequest save = bankRequest(Mode::saveFile);
    save.startFolder = "/tmp/it's $(here)";
    save.proposedName = "x; rm -rf ~ `y`.cbf";
    stub.answer("/tmp/out.cbf\n", 0);
    ASSERT_TRUE(ask(chooser, save).started);
    EXPECT_EQ(stub.arguments(), (Strings{"--file-selection", "--save", "--confirm-overwrite",
                                         "--filename=/tmp/it's $(here)/x; rm -rf ~ `y`.cbf",
                                         "--file-filter=Compressed bank files | *.cbf"}));
}

TEST(DesktopFileChooser, ArgumentsPerProgramAndMode)
{
    struct Case {
        const char* program;
        Mode mode;
        bool multiple;
        const char* startFolder;
        Strings expected;
        uint64_t parentWindow = 0;
    };
    const Case cases[] = {
        {"/usr/bin/zenity", Mode::openFile, false, "/a", {"--file-selection", "--filename=/a/", "--file-filter=Compressed bank files | *.cbf"}},
        {"/usr/bin/zenity", Mode::openFile, true, "", {"--file-selection", "--multiple", "--separator=\n", "--file-filter=Compressed bank files | *.cbf"}},
        {"/usr/bin/zenity", Mode::chooseFolder, false, "/a/", {"--file-selection", "--directory", "--filename=/a/"}},
        {"/usr/bin/kdialog", Mode::saveFile, false, "-rf", {"--getsavefilename", "./-rf/B.cbf", "*.cbf|Compressed bank files"}},
        {"/usr/bin/kdialog", Mode::chooseFolder, false, "", {"--getexistingdirectory", "."}},
        {"/usr/bin/kdialog", Mode::openFile, true, "/a", {"--getopenfilename", "/a", "*.cbf|Compressed bank files", "--multiple", "--separate-output"}},
        // Made transient for the host's window, which the window manager keeps it in front of.
        {"/usr/bin/zenity", Mode::saveFile, false, "/a", {"--file-selection", "--save", "--confirm-overwrite", "--filename=/a/B.cbf", "--file-filter=Compressed bank files | *.cbf", "--modal", "--attach=4194311"}, 4194311},
        {"/usr/bin/kdialog", Mode::chooseFolder, false, "/a", {"--attach", "4194311", "--getexistingdirectory", "/a"}, 4194311},
    };
    for (const Case& c : cases) {
        CFileChooserRequest request = bankRequest(c.mode);
        request.multiple = c.multiple;
        request.startFolder = c.startFolder;
        request.proposedName = "B.cbf";
        request.parentWindow = c.parentWindow;
        EXPECT_EQ(CDesktopFileChooser::buildArguments(c.program, request), c.expected) << c.program << " " << int(c.mode);
    }
}

TEST(DesktopFileChooser, OutputLines)
{
    EXPECT_EQ(CDesktopFileChooser::parseOutput(""), Strings{});
    EXPECT_EQ(CDesktopFileChooser::parseOutput("/a b/c\r\n\n/d"), (Strings{"/a b/c", "/d"}));
}

// A chooser that goes while its program still runs ends the program and answers nothing.
TEST(DesktopFileChooser, DestroyedWhileRunningEndsTheProgram)
{
    test::CStubChooserProgram stub;
    stub.pause(3);
    bool called = false;
    {
        CDesktopFileChooser chooser;
        ASSERT_TRUE(chooser.start(bankRequest(Mode::openFile), [&](Strings) { called = true; }));
        CMainLoop::getMain()->pump();
        EXPECT_EQ(chooser.getRunningCount(), 1);
    }
    CMainLoop::getMain()->pump();
    EXPECT_FALSE(called);
    EXPECT_EQ(CMainLoop::getMain()->getWatchCount(), 0);
}

} // namespace
} // namespace zel
