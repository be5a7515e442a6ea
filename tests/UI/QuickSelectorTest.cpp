/*
 * Tests the quick preset selector against a registry instance loaded from QuickSelector.xml: what
 * its popup lists, where a step lands, when its caption is replaced, and how it saves and loads
 * preset files. The fixtures store the preset banks first, then open the instance and drive the
 * selector through events or direct calls. Outcomes are read from the messages taken from the
 * instance. Taking them empties the queue, so each test has to collect them before the next action
 * whose messages it wants to tell apart.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "UI/CFileDialog.h"
#include "UI/CUserBanks.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/PresetControlsTestKit.h"
#include "support/CFakeFileChooser.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::CSentMessage;
using test::utf8;
using Strings = std::vector<std::string>;

// Serializes a list of one bank with one preset per given name, in the given order. The "uitt:"
// prefix is stored but not listed: "uitt:A" appears in the popup as "A".
CByteArray oneBank(const Strings& presets)
{
    CPtrArray<CAudioPresetBank> list;
    CAudioPresetBank* bank = list.addNew();
    bank->setName(CString("Bank"));
    for (const std::string& p : presets)
        bank->addPreset()->setName(CString(p.c_str()));
    CByteArray bytes;
    CError* e = CUserBanks::writeList(list, bytes);
    EXPECT_EQ(e, nullptr);
    return bytes;
}

using test::saveItem;

class QuickSelector : public test::PresetControlsTest {
protected:
    // Both items are stored before the instance opens, so its first listing already has both
    // groups. Messages caused by opening are thrown away, so a test counts its own alone.
    CRegistryInstance& openSelector()
    {
        saveItem("qp-shared", oneBank({"uitt:A", "uitt:B"}));
        saveItem("qp-user", oneBank({"uitt:C"}));
        CRegistryInstance& r = open();
        load(r, "QuickSelector.xml");
        settle();
        quick = r.instance->find<CQuickPresetSelector>("ui.main.quick");
        r.instance->takeSent();
        return r;
    }
    // Popup titles with the separator included, so C is row 3 here but step index 2.
    Strings rows()
    {
        CPtrArray<CString> t;
        quick->getItemTitles(0, t);
        Strings out;
        for (const CString* s : t)
            out.push_back(utf8(*s));
        return out;
    }
    // The caption's source: the registry's preset name parameter, here "plugin.title".
    void setTitleText(const char* text)
    {
        first->instance->find<CParamBridge>("ui.title-bridge")->setDataString(0, 0, 0, CString(text));
        settle();
        first->instance->takeSent();
    }
    // Takes every waiting message and keeps those of this name. The rest are lost, so a second
    // call for another name finds nothing from the same action.
    std::vector<CSentMessage> sent(const char* name)
    {
        std::vector<CSentMessage> out;
        for (CSentMessage& m : first->instance->takeSent())
            if (m.name == name)
                out.push_back(m);
        return out;
    }
    // Steps once; the row the step landed on, or -1 when nothing was activated.
    int32_t step(int32_t by)
    {
        EXPECT_EQ(quick->selectNextItem(by, true), nullptr);
        // Several activations give -1 just as none does, so comparing with a row also checks that
        // the step activated once.
        return sent("activate-preset").size() == 1 ? quick->getStepIndex() : -1;
    }

    CQuickPresetSelector* quick = nullptr;
};

TEST_F(QuickSelector, ThePopupListsSharedThenUserPresetsAndAChoiceActivatesIt)
{
    openSelector();
    EXPECT_EQ(rows(), (Strings{"A", "B", "[IMG=is.button#HR:Action]", "C"}));
    CAttrMap params;
    // Rows map to a list and an index within it: past two shared presets and the separator, popup
    // row 3 is index 0 of the user list.
    ASSERT_EQ(quick->getItemEventParams(0, 3, &params), nullptr);
    EXPECT_EQ(utf8(params.getText(CString("selected-list"))), "preset-list-user");
    EXPECT_EQ(utf8(params.getText(CString("selected-index"))), "0");
    ASSERT_EQ(quick->getItemEventParams(0, 1, &params), nullptr);
    EXPECT_EQ(utf8(params.getText(CString("selected-list"))), "preset-list");

    ASSERT_EQ(quick->getItemEventParams(0, 3, &params), nullptr);
    ASSERT_EQ(quick->runEvent(CString("popup-result"), &params), nullptr);
    std::vector<CSentMessage> activated = sent("activate-preset");
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].u32At(4), 0xFFFFFFFFu) << "a single-group name parameter: every group";

    // The user list holds C alone, so 0 is its one valid index. One past the end, a negative
    // number and a text that is no number are each ignored without an error.
    for (const char* index : {"1", "-1", "x"}) {
        CAttrMap beyond;
        beyond.setText(CString("selected-list"), CString("preset-list-user"));
        beyond.setText(CString("selected-index"), CString(index));
        ASSERT_EQ(quick->runEvent(CString("popup-result"), &beyond), nullptr);
        EXPECT_TRUE(sent("activate-preset").empty()) << index;
    }

    // A user item of no banks takes the separator away too.
    saveItem("qp-user", CByteArray("\0\0\0\0", 4));
    settle();
    EXPECT_EQ(rows(), (Strings{"A", "B"}));
}

TEST_F(QuickSelector, SteppingWrapsAndStartsFromTheCaptionsPreset)
{
    openSelector();
    setTitleText("B");
    // Step positions leave the separator out: A is 0, B is 1, C is 2, so one step from B gives 1 +
    // 1 = 2.
    EXPECT_EQ(step(1), 2) << "from B to C";
    setTitleText("C");
    EXPECT_EQ(step(1), 0) << "from the last row to the first";
    setTitleText("A");
    EXPECT_EQ(step(-1), 2) << "from the first back to the last";
    setTitleText("Nothing like it");
    // The step before landed on 2, and going on from there would wrap to 0. Landing on 1 shows
    // that an unmatched caption starts from row 0.
    EXPECT_EQ(step(1), 1);
    EXPECT_EQ(step(-1), 2) << "the caption matches no row: from row 0 back to the last";
}

TEST_F(QuickSelector, AForcedTitleReplacesCaptionsTheFilterMatches)
{
    openSelector();
    setTitleText("Off (edited)");
    EXPECT_EQ(utf8(quick->getAttrString("title")), "Off (edited)") << "no forced title: the filter does nothing";
    ASSERT_EQ(quick->setAttr(CString("forced-title"), CString("Custom"), true), nullptr);
    // No settle runs in between: setting the attribute filters the present caption again at once.
    EXPECT_EQ(utf8(quick->getAttrString("title")), "Custom");
    setTitleText("Dark");
    EXPECT_EQ(utf8(quick->getAttrString("title")), "Dark");
    setTitleText("Offset");
    EXPECT_EQ(utf8(quick->getAttrString("title")), "Custom");
}

// Agreed change: a list item that does not read whole leaves banks and titles as they were,
// so the row shown is the preset a choice activates.
TEST_F(QuickSelector, AListItemThatDoesNotReadWholeChangesNothing)
{
    openSelector();
    CByteArray cut = oneBank({"uitt:X", "uitt:Y", "uitt:Z"});
    // Two bytes are missing at the end, so X and Y could still be readable; even so, none of the
    // new names may reach the rows.
    saveItem("qp-shared", CByteArray(cut.getData(), cut.getSize() - 2));
    {
        test::CRecordingConsole console;
        settle();
    }
    EXPECT_EQ(rows(), (Strings{"A", "B", "[IMG=is.button#HR:Action]", "C"}));
}

// Three user presets named x, each with its own setting; the user stepped to the second (the
// caption names x). Another window inserts an x above it or deletes the first: the next step
// goes to the third x, never to the preset that took the second's row.
TEST_F(QuickSelector, AStepAmongSameNamedPresetsStartsFromTheOneInUseWhereverAnotherWindowMovedIt)
{
    CPtrArray<CAudioPresetBank> list;
    CAudioPresetBank* bank = nullptr;
    // The assertion leaves only this lambda: after a failed write the user item stays as it was
    // and the test runs on.
    auto store = [&] {
        CByteArray bytes;
        ASSERT_EQ(CUserBanks::writeList(list, bytes), nullptr);
        saveItem("qp-user", bytes);
    };
    // The setting of the preset a step from the caption activated; -1 when it activated none.
    auto stepTo = [&](const char* caption, int32_t by) {
        setTitleText(caption);
        EXPECT_EQ(quick->selectNextItem(by, true), nullptr);
        const std::vector<CSentMessage> sent = this->sent("activate-preset");
        if (sent.size() != 1)
            return -1;
        const std::vector<uint8_t> payload = sent[0].payload();
        // The serialized preset begins 8 bytes into the payload.
        CMemoryReader reader(payload.data() + 8, int64_t(payload.size()) - 8);
        CAudioPreset preset;
        if (CError* e = preset.read(&reader)) {
            releaseError(e);
            return -1;
        }
        const CByteArray* mix = preset.findEntry(CString("mix"));
        // The setting is the entry's first byte. The shared preset A has no such entry, so a step
        // that wraps onto it gives -1 and cannot pass for an x.
        return mix != nullptr && mix->getSize() == 4 ? int(mix->getData()[0]) : -1;
    };
    struct Case {
        const char* edit;
        int32_t at;
    };
    for (const Case c : {Case{"insert", 0}, Case{"delete", 0}}) {
        SCOPED_TRACE(c.edit);
        list.clear();
        bank = list.addNew();
        bank->setName(CString("Bank"));
        for (int setting : {1, 2, 3}) {
            CAudioPreset* preset = bank->addPreset();
            preset->setName(CString("uitt:x"));
            const char bytes[4] = {char(setting), 0, 0, 0};
            preset->findOrInsertEntry(CString("mix"))->assign(bytes, 4);
        }
        // With equal names, only identities can tell the three apart once the item is read again,
        // so they are given before storing.
        CUserBanks::giveIdentities(list, nullptr);
        saveItem("qp-shared", oneBank({"uitt:A"}));
        store();
        CRegistryInstance& r = open();
        load(r, "QuickSelector.xml");
        settle();
        quick = r.instance->find<CQuickPresetSelector>("ui.main.quick");
        r.instance->takeSent();
        // A is at step position 0 and the x presets at 1 to 3. The first step activates setting 1;
        // the second goes on from that one, though the caption fits all three, and activates
        // setting 2.
        ASSERT_EQ(stepTo("A", 1), 1);
        ASSERT_EQ(stepTo("x", 1), 2);

        // The edited bank is built in a separate array. Kept presets have their content swapped
        // over instead of being made anew, and the bank takes the array at the end.
        CPtrArray<CAudioPreset> kept;
        for (int32_t i = 0; i < bank->getPresetCount(); ++i) {
            if (i == c.at && std::string(c.edit) == "insert") {
                CAudioPreset* added = kept.addNew();
                added->setName(CString("uitt:x"));
                added->findOrInsertEntry(CString("mix"))->assign("\x09\0\0\0", 4);
            }
            if (i == c.at && std::string(c.edit) == "delete")
                continue;
            kept.addNew()->swapContent(*bank->getPreset(i));
        }
        bank->assign(kept);
        CUserBanks::giveIdentities(list, nullptr);
        store();
        settle();
        // The settings now run 9, 1, 2, 3 after the insert, or 2, 3 after the delete. Starting
        // from the old position 2 would give setting 2 in the first case, and wrap to A, so -1, in
        // the second.
        EXPECT_EQ(stepTo("x", 1), 3);
        // The instance goes away before the next round stores its items and opens another. From
        // here until then, quick must not be used.
        first.reset();
        test::pumpMainLoop();
    }
}

// ---- files

class QuickSelectorFiles : public QuickSelector {
protected:
    // The parameters of a dialog's answer, for saving and loading alike: the file name apart from
    // its folder, which ends in a slash.
    static CAttrMap answer(const std::string& folder, const char* name)
    {
        CAttrMap params;
        params.setText(CString("filename"), CString(name));
        params.setText(CString("path"), CString((folder + "/").c_str()));
        return params;
    }
};

TEST_F(QuickSelectorFiles, TwoSavesBeforeTheirAnswersWriteTwoFiles)
{
    CRegistryInstance& r = openSelector();
    const std::string folder = stores.folder.path;
    CAttrMap one = answer(folder, "one.ccf");
    CAttrMap two = answer(folder, "two.ccf");
    // The gain changes between two saves with no settle, so both requests wait at once and answers
    // mixed up would show as swapped gains.
    r.setAudio("plugin.gain", {3.0, 3.0});
    ASSERT_EQ(quick->runEvent(CString("perform-save-preset"), &one), nullptr);
    r.setAudio("plugin.gain", {-5.0, -5.0});
    ASSERT_EQ(quick->runEvent(CString("perform-save-preset"), &two), nullptr);
    std::vector<CSentMessage> requests = sent("request-preset");
    ASSERT_EQ(requests.size(), 2u);
    // Requests are numbered from 1 in the order they are made, and an answer names the number it
    // belongs to.
    EXPECT_EQ(requests[0].u32At(4), 1u);
    EXPECT_EQ(requests[1].u32At(4), 2u);
    EXPECT_EQ(quick->getPendingRequests().getCount(), 2);
    settle();
    EXPECT_EQ(quick->getPendingRequests().getCount(), 0);

    // Each file holds the state its own request captured: loading it brings that gain back.
    for (const auto& [name, gain] : std::vector<std::pair<const char*, double>>{{"one.ccf", 3.0}, {"two.ccf", -5.0}}) {
        CAttrMap load = answer(folder, name);
        ASSERT_EQ(quick->runEvent(CString("perform-load-preset"), &load), nullptr) << name;
        EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 0), gain) << name;
    }
    EXPECT_EQ(sent("activate-preset").size(), 2u);

    // An answer nobody asked for is ignored.
    CAudioPreset stray;
    EXPECT_EQ(quick->onPresetData(77, stray), nullptr);
}

TEST_F(QuickSelectorFiles, AFileThatIsNotAPresetFailsAndSendsNothing)
{
    openSelector();
    const std::string path = stores.folder.file("bank.ccf");
    CAudioPresetBank bank;
    test::CRecordingOutputStream container;
    // The container is well formed but carries the bank's id, so the load fails on the kind of
    // content and not on damaged bytes.
    ASSERT_EQ(container.writeCompressedData(test::streamBytes(bank), CAudioPresetBank::containerId), nullptr);
    test::writeFileBytes(path, container.bytes);
    CAttrMap load = answer(stores.folder.path, "bank.ccf");
    const std::vector<std::string> lines = test::takeErrorLines(quick->runEvent(CString("perform-load-preset"), &load));
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(first->instance->takeSent().empty());
    CAttrMap empty;
    EXPECT_EQ(quick->runEvent(CString("perform-load-preset"), &empty), nullptr);
    EXPECT_TRUE(first->instance->takeSent().empty());
}

TEST_F(QuickSelectorFiles, TheDialogsAnswerReachesThePerformEvent)
{
    test::CFakeFileChooser chooser;
    CRegistryInstance& r = openSelector();
    setTitleText("Night");
    // The event only asks for the dialog, which the next settle brings up. Once the chooser has
    // answered, the second settle gets the file written.
    ASSERT_EQ(quick->runEvent(CString("save-preset")), nullptr);
    settle();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].proposedName, "Night");
    EXPECT_EQ(chooser.requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"ccf", "Test compressed color file"}}));
    ASSERT_TRUE(chooser.answer({stores.folder.file("Night.ccf")}));
    settle();
    CAudioPreset saved;
    EXPECT_EQ(saved.loadFile(CString(stores.folder.file("Night.ccf").c_str())), nullptr);
    // The saved name starts with the prefix although the caption "Night" has none; searching
    // backwards from position 0 can match only at the start.
    EXPECT_EQ(utf8(saved.getName()).rfind("uitt:", 0), 0u);
    EXPECT_TRUE(r.instance->takeSent().size() >= 1u);
    // The file written, its folder is where the selector's next dialog opens, and not the preset
    // manager's preset dialog's.
    auto remembered = [](const char* item) {
        CByteArray bytes;
        CAppGlobals::getAppDataLocal()->loadData(CString(item), bytes, CFileDialog::defpathContainerId, true);
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        CString folder;
        // A read error is dropped, so an item with nothing in it comes back as empty text, the
        // value expected for the preset dialog.
        releaseError(reader.readString(folder));
        return utf8(folder);
    };
    EXPECT_EQ(remembered("defpath-colors"), stores.folder.file(""));
    EXPECT_EQ(remembered("defpath-preset"), "");
}

} // namespace
} // namespace zel
