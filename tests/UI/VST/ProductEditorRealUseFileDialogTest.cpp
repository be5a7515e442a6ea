// covers: CDesktopFileChooser and CFileDialog in a host's loop, the preset manager stepping behind the dialog (CWindowRenderer)
// The desktop's file dialog used from the editor as a user uses it: a stand-in dialog program first
// on PATH, which prints the path the user chose. The host's loop (this fixture's fake, as the
// headless host's was) tells the program's output pipe its data only, never the hang-up after it.
// Driven through XTest on the private Xvfb under the window manager.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Platform/CDesktopFileChooser.h"
#include "Platform/CFileChooser.h"
#include "UI/CPresetManager.h"
#include "support/CStubChooserProgram.h"

namespace zel::test {

namespace {

class ProductEditorRealUseFileDialog : public ProductEditorRealUse {
protected:
    // The children of the root, bottom first: the stacking order.
    std::vector<xcb_window_t> stacking() const
    {
        std::vector<xcb_window_t> order;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(user, xcb_query_tree(user, rootWindow()), nullptr);
        if (tree == nullptr)
            return order;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        order.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        return order;
    }
    // The preset manager opened from the title bar, its banks listed.
    void openPresetManager(CWindowRenderer*& window)
    {
        ASSERT_TRUE(click("window-title.presets"));
        ASSERT_TRUE(serveUntil([&] {
            return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr;
        }));
        window = popupWindow();
        auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
        ASSERT_TRUE(serveUntil([&] { return pm->getBankList()->getEditor()->getParagraphCount() == 2; }));
    }
    // Save under Banks with the stand-in answering path, once as a program that prints and ends,
    // once as one that stays a while after its line (as a dialog taking its window down does), of
    // whose end only a hang-up tells; whileStaying looks at the program before it is let go. The
    // bank is written and the program reaped each time; after checks what follows each save.
    void saveBankBothWays(CScratchFolder& files, CStubChooserProgram& stub, CWindowRenderer* window,
                          const std::function<void()>& whileStaying, const std::function<void()>& after)
    {
        auto* chooser = dynamic_cast<CDesktopFileChooser*>(&CFileChooser::get());
        ASSERT_NE(chooser, nullptr) << "another chooser is installed";
        for (const bool stays : {false, true}) {
            SCOPED_TRACE(stays ? "the program stays after printing" : "the program prints and ends");
            const std::string path = files.file(stays ? "Stays.cbf" : "Ends.cbf");
            stub.answer(path + "\n", 0);
            if (stays)
                stub.hold();
            ASSERT_TRUE(clickIn(window, "c.banks.buttons.save"));
            ASSERT_TRUE(serveUntil([&] { return !readFileBytes(path).empty(); })) << "the bank was never written";
            if (stays) {
                EXPECT_EQ(chooser->getRunningCount(), 1);
                whileStaying();
                stub.release();
            }
            EXPECT_TRUE(serveUntil([&] { return chooser->getRunningCount() == 0; }))
                << "the dialog program was never reaped";
            after();
        }
    }
    // Whether window a lies below window b.
    bool isBelow(xcb_window_t a, xcb_window_t b) const
    {
        const std::vector<xcb_window_t> order = stacking();
        const auto at = std::find(order.begin(), order.end(), a), bt = std::find(order.begin(), order.end(), b);
        return at != order.end() && bt != order.end() && at < bt;
    }
};

// Save under Banks, the dialog answering with a path: the bank file is written, whether the
// program ends right after printing or stays a while, and the program is reaped either way (no
// dialog stays a zombie). While it runs it is transient for the host's window and modal, and the
// preset manager, a popup the window manager cannot put the dialog over, steps behind the host's
// window; it comes back in front once the dialog has answered.
TEST_F(ProductEditorRealUseFileDialog, ABankSavedThroughTheDialogIsWrittenAndTheDialogReaped)
{
    CScratchFolder files;
    CStubChooserProgram stub;
    CWindowRenderer* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPresetManager(window));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1; })) << ::testing::PrintToString(storedBanks());
    const xcb_window_t popup = xcb_window_t(window->getPlatformWindow()->getNativeId());
    saveBankBothWays(
        files, stub, window,
        [&] {
            const std::vector<std::string> args = stub.arguments();
            EXPECT_NE(std::find(args.begin(), args.end(), "--modal"), args.end()) << ::testing::PrintToString(args);
            EXPECT_NE(std::find(args.begin(), args.end(), "--attach=" + std::to_string(shown.getWindow())), args.end())
                << ::testing::PrintToString(args);
        },
        [&] {
            EXPECT_TRUE(serveUntil([&] { return !window->isBehind(); }));
            EXPECT_TRUE(displayShows([&] { return isBelow(hostFrame(), popup); })) << "the preset manager stayed behind";
        });
}

// While the dialog runs the preset manager lies below the host's window, where the window manager
// keeps the dialog in front; a cancel brings it back.
TEST_F(ProductEditorRealUseFileDialog, ThePresetManagerStepsBehindTheDialogWhileItRuns)
{
    CStubChooserProgram stub;
    stub.cancel();
    stub.hold();
    auto* chooser = dynamic_cast<CDesktopFileChooser*>(&CFileChooser::get());
    ASSERT_NE(chooser, nullptr) << "another chooser is installed";
    CWindowRenderer* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPresetManager(window));
    const xcb_window_t popup = xcb_window_t(window->getPlatformWindow()->getNativeId());
    EXPECT_TRUE(displayShows([&] { return isBelow(hostFrame(), popup); }));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.load"));
    ASSERT_TRUE(serveUntil([&] { return chooser->getRunningCount() == 1; }));
    serveFor(10);
    EXPECT_TRUE(window->isBehind());
    EXPECT_TRUE(displayShows([&] { return isBelow(popup, hostFrame()); })) << "the preset manager stays over the dialog";
    stub.release();
    EXPECT_TRUE(serveUntil([&] { return chooser->getRunningCount() == 0 && !window->isBehind(); }));
    EXPECT_TRUE(displayShows([&] { return isBelow(hostFrame(), popup); })) << "the preset manager stayed behind";
}

// A save the folder refuses: the preset manager comes back in front with the error window it
// opens over itself, which stays above it.
TEST_F(ProductEditorRealUseFileDialog, ThePresetManagerComesBackBelowTheErrorOfARefusedSave)
{
    CStubChooserProgram stub;
    CWindowRenderer* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPresetManager(window));
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1; })) << ::testing::PrintToString(storedBanks());
    stub.answer("/nonexistent-folder-of-the-test/Mine.cbf\n", 0);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.save"));
    CWindowRenderer* error = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (error = popupOf(pm)) != nullptr && !window->isBehind(); }))
        << "no error window, or the preset manager stayed behind";
    EXPECT_EQ(messageOf(error), "File write error. '/nonexistent-folder-of-the-test/Mine.cbf' could not be written: "
                                "No such file or directory.")
        << "the file and the reason";
    const xcb_window_t popup = xcb_window_t(window->getPlatformWindow()->getNativeId());
    const xcb_window_t message = xcb_window_t(error->getPlatformWindow()->getNativeId());
    serveFor(10);
    EXPECT_TRUE(displayShows([&] { return isBelow(hostFrame(), popup) && isBelow(popup, message); }))
        << "the error window lies under the preset manager";
}

// The user saves a bank into a folder, then into one that refuses it: the next Load (and the next
// Save) opens in the folder the bank was written to, not in the one that refused it.
TEST_F(ProductEditorRealUseFileDialog, AfterARefusedSaveTheNextDialogOpensWhereTheLastFileWasWritten)
{
    CScratchFolder files;
    CStubChooserProgram stub;
    CWindowRenderer* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPresetManager(window));
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1; })) << ::testing::PrintToString(storedBanks());
    stub.answer(files.file("Mine.cbf") + "\n", 0);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.save"));
    ASSERT_TRUE(serveUntil([&] { return !readFileBytes(files.file("Mine.cbf")).empty(); })) << "the bank was never written";
    ASSERT_TRUE(serveUntil([&] { return !window->isBehind(); }));
    stub.answer("/nonexistent-folder-of-the-test/Mine.cbf\n", 0);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.save"));
    CWindowRenderer* error = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (error = popupOf(pm)) != nullptr && !window->isBehind(); })) << "no error window";
    serveFor(10);
    ASSERT_TRUE(clickIn(error, "buttons.close"));
    ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
    stub.cancel();
    auto* chooser = dynamic_cast<CDesktopFileChooser*>(&CFileChooser::get());
    ASSERT_NE(chooser, nullptr) << "another chooser is installed";
    for (const char* button : {"c.banks.buttons.load", "c.banks.buttons.save"}) {
        SCOPED_TRACE(button);
        serveFor(10);
        std::remove(stub.folder.file("args").c_str());
        ASSERT_TRUE(clickIn(window, button));
        ASSERT_TRUE(serveUntil([&] {
            return !readFileBytes(stub.folder.file("args")).empty() && chooser->getRunningCount() == 0 && !window->isBehind();
        })) << "no dialog ran";
        const std::vector<std::string> args = stub.arguments();
        const std::string opens = "--filename=" + files.path + "/";
        EXPECT_NE(std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(opens, 0) == 0; }),
                  args.end())
            << ::testing::PrintToString(args);
    }
}

// The same in the headless host's own run loop (vsthost's, served in real time), which tells a
// watched descriptor's handler of a hang-up as of data.
class ProductEditorRealUseFileDialogInTheHeadlessHost : public ProductEditorRealUseFileDialog {
protected:
    void SetUp() override
    {
        offerHeadlessHostLoop();
        ProductEditorRealUseFileDialog::SetUp();
    }
};

TEST_F(ProductEditorRealUseFileDialogInTheHeadlessHost, ABankSavedThroughTheDialogIsWrittenAndTheDialogReaped)
{
    CScratchFolder files;
    CStubChooserProgram stub;
    CWindowRenderer* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPresetManager(window));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1; })) << ::testing::PrintToString(storedBanks());
    saveBankBothWays(files, stub, window, [] {}, [] {});
}

} // namespace

} // namespace zel::test
