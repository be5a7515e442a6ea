#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CMainLoop.h"
#include "UI/CFileDialog.h"
#include "UI/CStdEventBridge.h"
#include "EditorServiceCreators.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeFileChooser.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CStubChooserProgram.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::utf8;
using Strings = std::vector<std::string>;
using Answer = std::map<std::string, std::string>;

void pumpAll()
{
    while (CMainLoop::getMain()->pump() > 0) {
    }
}

CString fromUtf8(const std::string& s)
{
    CString c;
    c.assignUtf8Bytes(s.data(), int32_t(s.size()));
    return c;
}

// An editor root "ui" with an owner that hears its own answer events, as the preset manager
// does, and the application data in a scratch folder.
class FileDialogTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::registerEditorServiceCreators();
        ObjectTreeTest::SetUp();
        pumpAll();
        ASSERT_EQ(root->createChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
        owner = makeOwner(ui, "owner");
    }

    void TearDown() override
    {
        pumpAll();
        EXPECT_EQ(CFileDialog::getOpenCount(CFileDialog::getSharedState()), 0);
        ObjectTreeTest::TearDown();
    }

    test::CProbeObject* makeOwner(CObject* parent, const char* name)
    {
        test::CProbeObject* p = nullptr;
        EXPECT_EQ(parent->createChild(p, CString("test:probe"), CString(name), false), nullptr);
        for (const char* event : {"on-bank-load", "on-bank-save"})
            p->listenObject(p->getFullName(), CString(event), CString("hook"));
        p->hook = [this](test::CProbeObject*, CAttrMap* params) {
            Answer a;
            for (auto& node : *params)
                a[utf8(node.key)] = utf8(node.value.asText());
            answers.push_back(a);
        };
        return p;
    }

    static CFileDialogParams bankRequest(uint32_t mode, const char* event = "on-bank-load")
    {
        CFileDialogParams r;
        r.mode = mode;
        r.filters.findOrInsert(CString("cbf"))->value = CString("Compressed bank files");
        r.eventName = event;
        r.defpathItem = "defpath-bank";
        return r;
    }

    // Opens a dialog and lets the main loop start its chooser.
    uint32_t openDialog(const CFileDialogParams& request, CObject* from = nullptr)
    {
        uint32_t id = 0;
        CError* e = CFileDialog::open(from != nullptr ? from : owner, request, &id);
        EXPECT_EQ(e, nullptr) << test::takeErrorMessage(e);
        pumpAll();
        return id;
    }

    // The remembered folder as stored.
    static std::string storedFolder(CAppData* store, const char* item)
    {
        CByteArray bytes;
        store->loadData(CString(item), bytes, CFileDialog::defpathContainerId, true);
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        CString folder;
        if (CError* e = reader.readString(folder)) {
            releaseError(e);
            return "(unreadable)";
        }
        return utf8(folder);
    }

    test::CAppStoresScope stores;
    test::CFakeFileChooser chooser;
    CStdEventBridge* ui = nullptr;
    test::CProbeObject* owner = nullptr;
    std::vector<Answer> answers;
};

// The chooser starts one main-loop turn after the request; the answer is posted as the owner's
// event with "filename" and "path", and the folder is the next dialog's start folder.
TEST_F(FileDialogTest, AnswerIsTheOwnersEventAndItsFolderIsRemembered)
{
    CFileDialogParams request = bankRequest(0);
    request.eventParams.setText("kind", "bank");
    request.eventParams.setText("path", "overwritten");
    uint32_t id = 0;
    ASSERT_EQ(CFileDialog::open(owner, request, &id), nullptr);
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(CFileDialog::getRecord(CFileDialog::getSharedState(), id).isRegistered);
    pumpAll();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].mode, CFileChooserRequest::Mode::openFile);
    EXPECT_EQ(chooser.requests[0].startFolder, utf8(CSystem::getCurrentFolder())) << "the current folder, absolute";
    EXPECT_EQ(chooser.requests[0].filters, (std::vector<std::pair<std::string, std::string>>{{"cbf", "Compressed bank files"}}));

    ASSERT_TRUE(chooser.answer({"/home/u/Banks/My.cbf"}));
    EXPECT_TRUE(answers.empty()); // posted, never called inside the chooser's answer
    pumpAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["filename"], "My.cbf");
    EXPECT_EQ(answers[0]["path"], "/home/u/Banks/");
    EXPECT_EQ(answers[0]["kind"], "bank");
    EXPECT_EQ(answers[0]["sender"], "ui.owner");
    EXPECT_EQ(answers[0]["event-name"], "on-bank-load");
    EXPECT_FALSE(CFileDialog::getRecord(CFileDialog::getSharedState(), id).isRegistered);
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataLocal(), "defpath-bank"), "/home/u/Banks/");

    openDialog(bankRequest(1, "on-bank-save"));
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[1].startFolder, "/home/u/Banks/");
    chooser.cancel();

    // A dialog of a kind that remembers no folder yet starts in the folder of the last answer
    // of any dialog.
    CFileDialogParams preset = bankRequest(0);
    preset.defpathItem = "defpath-preset";
    openDialog(preset);
    ASSERT_EQ(chooser.requests.size(), 3u);
    EXPECT_EQ(chooser.requests[2].startFolder, "/home/u/Banks/");
    chooser.cancel();
}

TEST_F(FileDialogTest, SaveNamesAreSanitisedAndIdsCountUp)
{
    CFileDialogParams request = bankRequest(1, "on-bank-save");
    request.defaultName = "a|b/c?.cbf";
    const uint32_t first = openDialog(request);
    request.defaultName = fromUtf8("x\\y*\"z\"<>\tq\n\xE2\x82\xAC.cbf");
    const uint32_t second = openDialog(request);
    EXPECT_EQ(second, first + 1);
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].proposedName, "a b c .cbf");
    EXPECT_EQ(chooser.requests[1].proposedName, "x y  z    q \xE2\x82\xAC.cbf");
    EXPECT_EQ(CFileDialog::getOpenCount(CFileDialog::getSharedState()), 2);
    chooser.cancel();
    chooser.cancel();
}

TEST_F(FileDialogTest, NamesWithoutExtensionTakeTheFirstFiltersOne)
{
    struct Case {
        const char* chosen;
        const char* filename;
    };
    // The smallest extension of the filters: "abc".
    const Case cases[] = {{"/b/Bank", "Bank.abc"}, {"/b/Bank.old", "Bank.old"}, {"/b/.hidden", ".hidden"}};
    for (const Case& c : cases) {
        CFileDialogParams request = bankRequest(0);
        request.filters.findOrInsert(CString("zzz"))->value = CString("Later");
        request.filters.findOrInsert(CString("abc"))->value = CString("First");
        openDialog(request);
        chooser.answer({c.chosen});
        pumpAll();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back()["filename"], c.filename);
    }
}

TEST_F(FileDialogTest, SeveralFilesAndFolders)
{
    CFileDialogParams several = bankRequest(0);
    several.multipleSelection = true;
    openDialog(several);
    EXPECT_TRUE(chooser.requests.back().multiple);
    chooser.answer({"/p/a.cpf", "/p/b"});
    pumpAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["0"], "a.cpf");
    EXPECT_EQ(answers[0]["1"], "b.cbf");
    EXPECT_EQ(answers[0]["count"], "2");
    EXPECT_EQ(answers[0]["path"], "/p/");
    EXPECT_EQ(answers[0].count("filename"), 0u);

    CFileDialogParams folder = bankRequest(2);
    folder.defpathItem = "/shared-path";
    openDialog(folder);
    EXPECT_TRUE(chooser.requests.back().filters.empty());
    chooser.answer({"/p/q"});
    pumpAll();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["filename"], "");
    EXPECT_EQ(answers[1]["path"], "/p/q");
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataGlobal(), "shared-path"), "/p/q");
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataLocal(), "shared-path"), "(unreadable)");
}

// A desktop without a chooser answers without a path, saying so ("is-chooser-missing"), so the
// owner can tell the user; the dialog is forgotten.
TEST_F(FileDialogTest, ADesktopWithoutAChooserIsToldToTheOwner)
{
    chooser.available = false;
    openDialog(bankRequest(0));
    chooser.available = true;
    pumpAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["is-chooser-missing"], "1");
    EXPECT_EQ(answers[0].count("filename"), 0u);
    EXPECT_EQ(answers[0].count("path"), 0u);
    EXPECT_EQ(CFileDialog::getOpenCount(CFileDialog::getSharedState()), 0);
}

// A cancel and an owner whose editor closed before the answer send nothing; each dialog is
// forgotten.
TEST_F(FileDialogTest, NothingIsSentWithoutAnAnswerOrAnOwner)
{
    openDialog(bankRequest(0));
    chooser.cancel();

    CObject* other = new CObject;
    other->initRoot(new CObjectContext);
    CStdEventBridge* otherUi = nullptr;
    ASSERT_EQ(other->createChild(otherUi, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
    test::CProbeObject* otherOwner = makeOwner(otherUi, "owner");
    openDialog(bankRequest(0), otherOwner);
    other->destroy();
    chooser.answer({"/p/My.cbf"});
    pumpAll();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(CFileDialog::getOpenCount(CFileDialog::getSharedState()), 0);
    // The chooser's folder is still the user's latest choice.
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataLocal(), "defpath-bank"), "/p/");
}

TEST_F(FileDialogTest, UnreadableRememberedFolderIsPrintedAndTheDialogOpens)
{
    CByteArray damaged;
    damaged.assign("\1\2\3", 3);
    CAppGlobals::getAppDataLocal()->saveData(CString("defpath-bank"), damaged, 0, CFileDialog::defpathContainerId);
    test::CRecordingConsole console;
    openDialog(bankRequest(0));
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].startFolder, utf8(CSystem::getCurrentFolder())) << "the current folder, absolute";
    ASSERT_FALSE(console.lines().empty());
    EXPECT_NE(console.lines()[0].find("Premature end"), std::string::npos) << console.lines()[0];
    chooser.answer({"/p/My.cbf"});
    pumpAll();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataLocal(), "defpath-bank"), "/p/");
}

TEST_F(FileDialogTest, InvalidModeIsReportedAndShowsNothing)
{
    test::CRecordingConsole console;
    const uint32_t id = openDialog(bankRequest(3));
    EXPECT_TRUE(chooser.requests.empty());
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines()[0].find("Invalid file dialog mode."), 0u);
    EXPECT_TRUE(CFileDialog::getRecord(CFileDialog::getSharedState(), id).isRegistered);
    CFileDialog::closePanel(CFileDialog::getSharedState(), id);
}

// The chooser's overwrite question was about "Bank"; the file that would be replaced is
// "Bank.cbf", so the user is asked again with that name.
TEST_F(FileDialogTest, SaveAsksAgainBeforeAnExtensionWouldReplaceAFile)
{
    test::CScratchFolder folder;
    folder.make("Bank.cbf", "old");
    openDialog(bankRequest(1, "on-bank-save"));
    chooser.answer({folder.file("Bank")});
    pumpAll();
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[1].proposedName, "Bank.cbf");
    EXPECT_EQ(chooser.requests[1].startFolder, folder.path + "/");
    chooser.answer({folder.file("Bank.cbf")});
    pumpAll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["filename"], "Bank.cbf");

    openDialog(bankRequest(1, "on-bank-save"));
    chooser.answer({folder.file("New")});
    pumpAll();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["filename"], "New.cbf");
    EXPECT_EQ(chooser.requests.size(), 3u);
}

// A save's answer names where its owner is to write: the folder is remembered once the file is
// written there, never before, so that a folder that refused the file is not where the next
// dialog of any kind opens; a load's answer is remembered at once.
TEST_F(FileDialogTest, ASavesFolderIsRememberedOnceItsFileIsWritten)
{
    openDialog(bankRequest(0));
    chooser.answer({"/home/u/Banks/Old.cbf"});
    pumpAll();
    openDialog(bankRequest(1, "on-bank-save"));
    chooser.answer({"/read-only/Mine.cbf"});
    pumpAll();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["path"], "/read-only/");
    CFileDialogParams preset = bankRequest(0);
    preset.defpathItem = "defpath-preset";
    for (const CFileDialogParams& next : {bankRequest(0), bankRequest(1, "on-bank-save"), preset}) {
        openDialog(next);
        EXPECT_EQ(chooser.requests.back().startFolder, "/home/u/Banks/") << "the refused folder became the next dialog's";
        chooser.cancel();
    }
    CFileDialog::rememberSavedFile(CString("defpath-bank"), CString("/home/u/Saved/Mine.cbf"));
    EXPECT_EQ(storedFolder(CAppGlobals::getAppDataLocal(), "defpath-bank"), "/home/u/Saved/");
    openDialog(preset);
    EXPECT_EQ(chooser.requests.back().startFolder, "/home/u/Saved/") << "the last folder of any dialog";
    chooser.cancel();
}

// The whole way through the desktop's dialog program (a stub first on PATH).
TEST_F(FileDialogTest, ThroughTheDialogProgram)
{
    CFileChooser::setInstance(nullptr);
    test::CStubChooserProgram program;
    program.answer("/home/u/Banks/My Bank.cbf\n", 0);
    CFileDialogParams request = bankRequest(1, "on-bank-save");
    request.defaultName = "Dravenholt_Session Bank";
    openDialog(request);
    EXPECT_TRUE(test::pumpUntil([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["filename"], "My Bank.cbf");
    EXPECT_EQ(answers[0]["path"], "/home/u/Banks/");
    // Never a relative folder: zenity opens on its "Recent" list for one.
    EXPECT_EQ(program.arguments(), (Strings{"--file-selection", "--save", "--confirm-overwrite",
                                            "--filename=" + utf8(CSystem::getCurrentFolder()) + "Dravenholt_Session Bank",
                                            "--file-filter=Compressed bank files | *.cbf"}));

    program.cancel();
    openDialog(request);
    EXPECT_TRUE(test::pumpUntil([] { return CFileDialog::getOpenCount(CFileDialog::getSharedState()) == 0; }));
    EXPECT_EQ(answers.size(), 1u);

    // A Load of presets after the bank was written: in the folder the user last used.
    CFileDialog::rememberSavedFile(CString("defpath-bank"), CString("/home/u/Banks/My Bank.cbf"));
    CFileDialogParams load = bankRequest(0);
    load.defpathItem = "defpath-preset";
    openDialog(load);
    EXPECT_TRUE(test::pumpUntil([] { return CFileDialog::getOpenCount(CFileDialog::getSharedState()) == 0; }));
    EXPECT_EQ(program.arguments(), (Strings{"--file-selection", "--filename=/home/u/Banks/",
                                            "--file-filter=Compressed bank files | *.cbf"}));
    CFileChooser::setInstance(&chooser);
}

} // namespace
} // namespace zel
