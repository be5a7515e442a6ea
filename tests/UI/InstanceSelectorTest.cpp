/*
 * Drives a preset selector and its read-out against a program registry and checks that the title
 * follows the registry. openSelector loads the view and sets the two pointers the other helpers
 * use, stepWith fires an event and reads the program index from the message it sent, and shown
 * gives the read-out's title. An event only sends a request; the registry's answer arrives during
 * settle(), so a test settles before it expects a new title.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CTextEditor.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/PresetControlsTestKit.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::CSentMessage;
using test::utf8;

class InstanceSelector : public test::PresetControlsTest {
protected:
    CRegistryInstance& openSelector(const std::vector<std::string>& programs)
    {
        CRegistryInstance& r = open(programs);
        load(r, "InstanceSelector.xml");
        selector = r.instance->find<CInstancePresetSelector>("ui.main.selector");
        readout = r.instance->find<CReadOut>("ui.main.selector.preset-name.readout");
        return r;
    }
    // The program index that a "set-current-program" sent for the event carries; -1 for none.
    int64_t stepWith(CRegistryInstance& r, const char* event)
    {
        // Drops what was sent earlier, so the messages counted below come from this event alone.
        r.instance->takeSent();
        EXPECT_EQ(selector->runEvent(CString(event)), nullptr);
        std::vector<CSentMessage> sent = r.instance->takeSent();
        if (sent.empty())
            return -1;
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "set-current-program");
        return sent[0].u32At(4);
    }
    std::string shown() { return utf8(readout->getAttrString("title")); }

    CInstancePresetSelector* selector = nullptr;
    CReadOut* readout = nullptr;
};

TEST_F(InstanceSelector, StepsWrapBothWaysAndFollowTheRegistry)
{
    CRegistryInstance& r = openSelector({"P0", "P1", "P2", "P3"});
    EXPECT_EQ(stepWith(r, "next-preset"), -1) << "no program list yet";
    EXPECT_EQ(shown(), "unset");
    settle();
    EXPECT_EQ(shown(), "P0") << "the factory list that came too changed nothing";
    EXPECT_EQ(stepWith(r, "prev-preset"), 3);
    settle();
    EXPECT_EQ(shown(), "P3");
    EXPECT_EQ(selector->getCurrentProgram(), 3);
    // There is no settle() between these two steps, so the selector still stands at 3: next wraps
    // to 0, and previous gives 3 - 1 = 2 rather than a step back from the 0 just asked for.
    EXPECT_EQ(stepWith(r, "next-preset"), 0);
    EXPECT_EQ(stepWith(r, "prev-preset"), 2);

    // No current program: next is the first, previous the last.
    CPtrArray<CString> names;
    // Only the leading "uitt:" is dropped for display: "uitt:c:d" shows as "c:d", and "B", which
    // has no prefix, stays whole.
    for (const char* n : {"uitt:A", "B", "uitt:c:d"})
        names.addCStr(n);
    selector->onRegistryUpdate(false, CString("uitt"), names, -1);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(stepWith(r, "next-preset"), 0);
    EXPECT_EQ(stepWith(r, "prev-preset"), 2);
    selector->onRegistryUpdate(false, CString("uitt"), names, 2);
    EXPECT_EQ(shown(), "c:d");
    selector->onRegistryUpdate(false, CString("uitt"), names, 1);
    EXPECT_EQ(shown(), "B");
    // With true as the first argument, even an empty list and no current program leave the title
    // alone.
    selector->onRegistryUpdate(true, CString("uitt"), CPtrArray<CString>(), -1);
    EXPECT_EQ(shown(), "B");
}

TEST_F(InstanceSelector, AnEditRenamesTheCurrentProgramAndTheReadoutShowsTheRegistrysName)
{
    CRegistryInstance& r = openSelector({"P0", "P1"});
    settle();
    ASSERT_EQ(stepWith(r, "next-preset"), 1);
    settle();
    // Anything sent while settling must not count towards the single rename message expected
    // below.
    r.instance->takeSent();
    // The user's edit ends in the readout: its text becomes the title, then "text-changed".
    readout->getEditor()->setParagraphText(0, CString("Loud"));
    ASSERT_EQ(readout->notifyTextChanged(), nullptr);
    std::vector<CSentMessage> sent = r.instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "rename-preset");
    EXPECT_EQ(sent[0].u32At(4), 1u);
    settle();
    EXPECT_EQ(utf8(r.registry->getProgramName(1)), "uitt:Loud");
    EXPECT_EQ(shown(), "Loud");
}

} // namespace
} // namespace zel
