#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/CDesktopFileChooser.h"
#include "Platform/CMainLoop.h"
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

// The answer comes on a later turn of the main loop with the program's lines; a cancel, or
// any status other than 0, answers with nothing.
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
    stub.answer("/home/u/Banks/My.cbf\n", 5);
    EXPECT_EQ(*ask(chooser, bankRequest(Mode::openFile)).paths, Strings{});

    CFileChooserRequest several = bankRequest(Mode::openFile);
    several.multiple = true;
    stub.answer("/p/a.cpf\n/p/b.cpf\n", 0);
    EXPECT_EQ(*ask(chooser, several).paths, (Strings{"/p/a.cpf", "/p/b.cpf"}));
    EXPECT_EQ(chooser.getRunningCount(), 0);
    EXPECT_EQ(CMainLoop::getMain()->getWatchCount(), 0);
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
    };
    const Case cases[] = {
        {"/usr/bin/zenity", Mode::openFile, false, "/a", {"--file-selection", "--filename=/a/", "--file-filter=Compressed bank files | *.cbf"}},
        {"/usr/bin/zenity", Mode::openFile, true, "", {"--file-selection", "--multiple", "--separator=\n", "--file-filter=Compressed bank files | *.cbf"}},
        {"/usr/bin/zenity", Mode::chooseFolder, false, "/a/", {"--file-selection", "--directory", "--filename=/a/"}},
        {"/usr/bin/kdialog", Mode::saveFile, false, "-rf", {"--getsavefilename", "./-rf/B.cbf", "*.cbf|Compressed bank files"}},
        {"/usr/bin/kdialog", Mode::chooseFolder, false, "", {"--getexistingdirectory", "."}},
        {"/usr/bin/kdialog", Mode::openFile, true, "/a", {"--getopenfilename", "/a", "*.cbf|Compressed bank files", "--multiple", "--separate-output"}},
    };
    for (const Case& c : cases) {
        CFileChooserRequest request = bankRequest(c.mode);
        request.multiple = c.multiple;
        request.startFolder = c.startFolder;
        request.proposedName = "B.cbf";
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
