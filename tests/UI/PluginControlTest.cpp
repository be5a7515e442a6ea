/*
 * Runs the plugin control, the A/B button and the undo history view against instances with a
 * parameter registry. Events are fired through runEvent, where a null result means success, and
 * settle lets posted work and answers arrive before results are read. takeSent clears the record
 * of outgoing messages, so it is called just before the step whose messages are counted. The
 * default preset is kept in the local app data, where the editors of several instances find it. It
 * has to be stored before an editor is loaded if that editor is to send it on opening.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CPluginControl.h"
#include "UI/CValueList.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CHistory.h"
#include "UI/PresetControlsTestKit.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::CSentMessage;
using test::utf8;
using Names = std::vector<std::string>;

// Adds two helpers to the preset kit: one builds and stores a default preset, the other picks
// messages by name so that unrelated traffic does not disturb a count.
class PluginControl : public test::PresetControlsTest {
protected:
    // Stores a default preset that names only "gain", with group 0 at 7 and -7.
    void storeDefaultPreset(CRegistryInstance& r, double e0, double e1)
    {
        // The registry produces the entry itself: the wanted values are set on the audio side, all
        // entries are captured, and only the gain entry is copied into a fresh preset. The test
        // therefore needs no knowledge of the entry's byte format, and other parameters such as
        // mix stay out of the preset.
        r.setAudio("plugin.gain", {e0, e1});
        CAudioPreset captured;
        r.registry->acquireEntries(captured, CAudioParamRegistry::kAll);
        CAudioPreset preset;
        preset.setName(CString("uitt:Mine"));
        const CByteArray* gain = captured.findEntry(CString("gain"));
        // A fatal assertion returns from this helper only. The calling test is marked as failed
        // but carries on.
        ASSERT_NE(gain, nullptr);
        *preset.findOrInsertEntry(CString("gain")) = *gain;
        // Moves gain off the captured values, so that a test which later finds them knows they
        // came from the stored preset and were not left over from here.
        r.setAudio("plugin.gain", {1.5, -2.0});
        CAppGlobals::getAppDataLocal()->saveData(CString("default-preset"), test::streamBytes(preset), 0,
                                                 CAudioPreset::containerId);
    }

    // Keeps the order of the messages. Callers pass the result of takeSent, so messages with other
    // names are gone from the record as well.
    static std::vector<CSentMessage> named(std::vector<CSentMessage> sent, const char* name)
    {
        std::vector<CSentMessage> out;
        for (CSentMessage& m : sent)
            if (m.name == name)
                out.push_back(m);
        return out;
    }
};

TEST_F(PluginControl, AnOpeningEditorHandsTheStoredDefaultPresetOverOnce)
{
    // First the case without a stored preset: the control still subscribes to the registry but has
    // no default to send.
    CRegistryInstance& withoutDefault = open();
    load(withoutDefault, "PresetControls.xml");
    Names names = withoutDefault.instance->takeSentNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "listen-registry"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "set-default-preset"), 0);
    // Lets go of the first instance before another is opened.
    first.reset();

    CRegistryInstance& r = open();
    // Has to come before the load, since the control picks up the stored preset while its editor
    // opens.
    storeDefaultPreset(r, 7.0, -7.0);
    load(r, "PresetControls.xml");
    names = r.instance->takeSentNames();
    // Only the control's subscription and its default: the history view subscribes to nothing.
    auto listen = std::find(names.begin(), names.end(), "listen-registry");
    ASSERT_NE(listen, names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), "set-default-preset"), 1);
    // A distance of 1 means the very next message, with nothing sent between the subscription and
    // the default.
    EXPECT_EQ(std::find(listen, names.end(), "set-default-preset") - listen, 1)
        << "set-default-preset follows listen-registry";
}

// The default preset gives the parameters it names their reset values; a reset returns those
// to the preset's values and the others to their definitions. Saving a new default in one
// instance reaches the editors of every instance once the posted event runs.
TEST_F(PluginControl, ResetReturnsToTheDefaultPresetAndANewDefaultReachesEveryEditor)
{
    CRegistryInstance& a = open();
    CRegistryInstance& b = openSecond();
    storeDefaultPreset(a, 7.0, -7.0);
    load(a, "PresetControls.xml");
    load(b, "PresetControls.xml");
    // Read before mix is changed, so the expected reset value is the parameter's own and need not
    // be written out here.
    const double mixDefinition = a.instance->audioValue("plugin.mix", 0, 0);
    // Both parameters are moved away from their reset values, otherwise the reset could do nothing
    // and still pass.
    a.setAudio("plugin.gain", {3.0, 3.0});
    a.setAudio("plugin.mix", {20.0});
    ASSERT_EQ(a.instance->find("ui.plugin-control")->runEvent(CString("on-reset")), nullptr);
    EXPECT_DOUBLE_EQ(a.instance->audioValue("plugin.gain", 0, 0), 7.0);
    EXPECT_DOUBLE_EQ(a.instance->audioValue("plugin.gain", 0, 1), -7.0);
    EXPECT_DOUBLE_EQ(a.instance->audioValue("plugin.mix", 0, 0), mixDefinition);

    a.instance->takeSent();
    b.instance->takeSent();
    // This saves through the shared store while both editors are open. The save only posts its
    // notice, so the default goes out when settle runs the event, once for each instance.
    storeDefaultPreset(a, 4.0, -4.0);
    EXPECT_TRUE(named(a.instance->takeSent(), "set-default-preset").empty()) << "never inside the save";
    settle();
    EXPECT_EQ(named(a.instance->takeSent(), "set-default-preset").size(), 1u);
    EXPECT_EQ(named(b.instance->takeSent(), "set-default-preset").size(), 1u);
    // The preset was saved with the values of the first instance. Finding 4.0 here after a reset
    // shows that the second one works with the new default and not with the 7.0 it loaded.
    b.setAudio("plugin.gain", {0.0, 0.0});
    ASSERT_EQ(b.instance->find("ui.plugin-control")->runEvent(CString("on-reset")), nullptr);
    EXPECT_DOUBLE_EQ(b.instance->audioValue("plugin.gain", 0, 0), 4.0);

    // An item that no longer reads keeps the default read before, sent again at the notice.
    CAppGlobals::getAppDataLocal()->saveData(CString("default-preset"), CByteArray("xx", 2), 0,
                                             CAudioPreset::containerId);
    settle();
    std::vector<CSentMessage> again = named(b.instance->takeSent(), "set-default-preset");
    // The two stored bytes are no preset, yet one message still goes out, carrying the default
    // that was read last.
    ASSERT_EQ(again.size(), 1u);
    auto* control = b.instance->find<CPluginControl>("ui.plugin-control");
    EXPECT_TRUE(control->hasDefaultPreset());
    EXPECT_EQ(utf8(control->getDefaultPreset()->getName()), "uitt:Mine");
}

TEST_F(PluginControl, ExchangeTwiceRestoresAndCopyThenExchangeChangesNothing)
{
    CRegistryInstance& r = open();
    load(r, "PresetControls.xml");
    CObject* control = r.instance->find("ui.plugin-control");
    r.instance->takeSent();
    r.setAudio("plugin.gain", {5.0, 6.0});
    // An exchange swaps the live values with the shadow preset. The first puts 5 and 6 into the
    // shadow, live gain is then set to -3 and -4, and the second brings 5 and 6 back while the
    // shadow takes -3 and -4. Each further exchange flips between these two sets.
    ASSERT_EQ(control->runEvent(CString("on-ab")), nullptr);
    r.setAudio("plugin.gain", {-3.0, -4.0});
    ASSERT_EQ(control->runEvent(CString("on-ab")), nullptr);
    EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 0), 5.0);
    ASSERT_EQ(control->runEvent(CString("on-ab")), nullptr);
    EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 0), -3.0);
    ASSERT_EQ(control->runEvent(CString("on-ab")), nullptr);
    EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 0), 5.0);

    // Copy writes the live 5 and 6 into the shadow, so both sides are equal and the exchange after
    // it has nothing visible to swap.
    ASSERT_EQ(control->runEvent(CString("on-copy")), nullptr);
    ASSERT_EQ(control->runEvent(CString("on-ab")), nullptr);
    EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 0), 5.0);
    EXPECT_DOUBLE_EQ(r.instance->audioValue("plugin.gain", 0, 1), 6.0);
    // The full list is compared, so each command has to send exactly one message, and setting
    // audio values must add none.
    EXPECT_EQ(r.instance->takeSentNames(),
              (Names{"exchange-shadow-preset", "exchange-shadow-preset", "exchange-shadow-preset",
                     "exchange-shadow-preset", "update-shadow-preset", "exchange-shadow-preset"}));
}

TEST_F(PluginControl, WithoutARegistryTheCommandsSendNothing)
{
    CRegistryInstance& r = open();
    // Stored so that the control would have a default to send. The silence checked below then
    // comes from the absent registry, not from an empty store.
    storeDefaultPreset(r, 7.0, -7.0);
    // Only the interface client is named in the attributes. With no registry to listen to, the
    // listener id stays at -1.
    CPluginControl* control = test::makeObject<CPluginControl>(
        r.instance->ui, "ui:plugin-control", "quiet", {{"interface-client", "ui.interface-client"}});
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getRegistryListenerId(), -1);
    for (const char* event : {"on-ab", "on-copy", "on-reset", "default-preset-update"})
        EXPECT_EQ(control->runEvent(CString(event)), nullptr) << event;
    EXPECT_TRUE(r.instance->takeSent().empty());
}

// ---- A/B button

class ButtonAB : public test::PresetControlsTest {
protected:
    void SetUp() override
    {
        PresetControlsTest::SetUp();
        CRegistryInstance& r = open();
        load(r, "PresetControls.xml");
        // Has to precede the takeSent below: traffic still under way from loading would otherwise
        // be counted in the tests.
        settle();
        ab = r.instance->find<CButtonAB>("ui.main.ab");
        copy = r.instance->find<CButton>("ui.main.ab-copy");
        r.instance->takeSent();
    }
    // A full click is a press followed by a release. Tests that look at the held state send the
    // two events separately.
    void click(CButton* b)
    {
        ASSERT_EQ(b->runEvent(CString("mouse-press"), nullptr), nullptr);
        ASSERT_EQ(b->runEvent(CString("mouse-release"), nullptr), nullptr);
    }
    // State B shown: "b-state" on both buttons, label B in the selection colour.
    void expectShown(bool stateA)
    {
        EXPECT_EQ(ab->isStateA(), stateA);
        EXPECT_EQ(ab->isStateActive(CString("b-state")), !stateA);
        EXPECT_EQ(copy->isStateActive(CString("b-state")), !stateA);
        EXPECT_EQ(utf8(first->instance->find("ui.main.ab.labels.a")->getAttrString("color")),
                  stateA ? "Selection" : "ButtonAB");
        EXPECT_EQ(utf8(first->instance->find("ui.main.ab.labels.b")->getAttrString("color")),
                  stateA ? "ButtonAB" : "Selection");
    }
    // Counts exchanges alone, because a click also changes the state parameter and so causes other
    // messages. The call empties the record, so a second one would see only what was sent since.
    std::vector<std::string> exchanges()
    {
        std::vector<std::string> out;
        for (const std::string& n : first->instance->takeSentNames())
            if (n == "exchange-shadow-preset")
                out.push_back(n);
        return out;
    }
    CButtonAB* ab = nullptr;
    CButton* copy = nullptr;
};

TEST_F(ButtonAB, TwoClicksShowAAgainAndSendTheExchangeTwice)
{
    expectShown(true);
    click(ab);
    // Checked before settle: the buttons and labels change with the click itself, without waiting
    // for the audio side. State B is stored as 1.0 and state A as 0.0.
    expectShown(false);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.abstate", 0, 0), 1.0);
    click(ab);
    expectShown(true);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.abstate", 0, 0), 0.0);
    EXPECT_EQ(exchanges().size(), 2u);
}

TEST_F(ButtonAB, AStateChangeFromElsewhereOnlyUpdatesTheDisplay)
{
    const double one[1] = {1.0};
    first->instance->find<CParamBridge>("ui.ab-bridge")->setPlainValues(0, 0, one);
    settle();
    expectShown(false);
    // Writes the same value once more: a repeated B must not toggle the display back to A.
    first->instance->find<CParamBridge>("ui.ab-bridge")->setPlainValues(0, 0, one);
    settle();
    expectShown(false);
    // If the button answered an incoming state with an exchange of its own, it would show up in
    // this count.
    EXPECT_TRUE(exchanges().empty());
}

TEST_F(ButtonAB, PressingMovesTheLabelsAndACopyButtonMadeLaterGetsTheState)
{
    // The labels move one unit right and down while the button is held, and back where their
    // borders put them (side by side, not on top of each other) when it is let go.
    CObject* a = first->instance->find("ui.main.ab.labels.a");
    CObject* b = first->instance->find("ui.main.ab.labels.b");
    // Taken before the press, so the check after the release compares with the borders the layout
    // gave and not with fixed texts.
    const std::string borderA = utf8(a->getAttrString("outer-border")), borderB = utf8(b->getAttrString("outer-border"));
    ASSERT_EQ(ab->runEvent(CString("mouse-press"), nullptr), nullptr);
    for (CObject* label : {a, b}) {
        EXPECT_EQ(label->getAttrDouble("offset-x"), 1.0);
        EXPECT_EQ(label->getAttrDouble("offset-y"), 1.0);
    }
    ASSERT_EQ(ab->runEvent(CString("mouse-release"), nullptr), nullptr);
    for (CObject* label : {a, b}) {
        EXPECT_EQ(label->getAttrDouble("offset-x"), 0.0);
        EXPECT_EQ(label->getAttrDouble("offset-y"), 0.0);
    }
    EXPECT_EQ(utf8(a->getAttrString("outer-border")), borderA);
    EXPECT_EQ(utf8(b->getAttrString("outer-border")), borderB);


    // A second button whose copy button comes later, while the state is already B.
    const double one[1] = {1.0};
    first->instance->find<CParamBridge>("ui.ab-bridge")->setPlainValues(0, 0, one);
    settle();
    // Nothing settles after this load, so the new button has to take up state B, and pass it on to
    // its copy button, by the time load returns.
    load(*first, "PresetControlsLateCopy.xml");
    auto* late = first->instance->find<CButtonAB>("ui.late.ab2");
    EXPECT_FALSE(late->isStateA());
    EXPECT_TRUE(first->instance->find<CButton>("ui.late.late-copy")->isStateActive(CString("b-state")));
}

// ---- undo history

class History : public test::PresetControlsTest {
protected:
    // Settles after loading so that the view knows the start entry of the history before a test
    // looks at its buttons.
    void SetUp() override
    {
        PresetControlsTest::SetUp();
        CRegistryInstance& r = open();
        load(r, "PresetControls.xml");
        settle();
        view = r.instance->find<CHistory>("ui.main.history");
        undo = r.instance->find("ui.main.history.button-undo");
        redo = r.instance->find("ui.main.history.button-redo");
    }
    // An undo step of the gain parameter.
    void edit(double v)
    {
        // Begin and submit enclose the write of both elements, which makes it one undo step.
        // Settling at the end lets the view learn of the new entry before the next edit or click.
        auto* bridge = first->instance->find<CParamBridge>("ui.gain-bridge");
        bridge->beginChange(0, false, -1, nullptr, false);
        const double values[2] = {v, v};
        bridge->setPlainValues(0, 0, values);
        bridge->submitChange();
        settle();
    }
    // The undo button comes first, the redo button second; true means disabled.
    std::pair<bool, bool> disabled()
    {
        return {undo->getAttrInt("is-disabled") == 1, redo->getAttrInt("is-disabled") == 1};
    }
    CHistory* view = nullptr;
    CObject* undo = nullptr;
    CObject* redo = nullptr;
};

TEST_F(History, ButtonsFollowTheHistoryAndMoveItThroughARealInstance)
{
    EXPECT_EQ(disabled(), std::make_pair(true, true)) << "only the start entry";
    edit(3.0);
    edit(4.0);
    EXPECT_EQ(first->instance->undoSteps().size(), 2u);
    EXPECT_EQ(disabled(), std::make_pair(false, true)) << "at the last entry";
    first->instance->takeSent();
    // The history now holds the start at position 0, gain 3.0 at 1 and gain 4.0 at 2. Undo from 2
    // therefore sends position 1, and gain is back at 3.0 once the answer has settled.
    ASSERT_EQ(undo->runEvent(CString("mouse-release"), nullptr), nullptr);
    std::vector<CSentMessage> sent = first->instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "set-undo-history-pos");
    EXPECT_EQ(sent[0].u32At(0), 1u);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.gain", 0, 0), 3.0);
    EXPECT_EQ(disabled(), std::make_pair(false, false));
    // From position 1 to 0, the start entry, where gain has its initial 1.5 and nothing is left to
    // undo.
    ASSERT_EQ(undo->runEvent(CString("mouse-release"), nullptr), nullptr);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.gain", 0, 0), 1.5);
    EXPECT_EQ(disabled(), std::make_pair(true, false)) << "at the start";
    ASSERT_EQ(redo->runEvent(CString("mouse-release"), nullptr), nullptr);
    settle();
    ASSERT_EQ(redo->runEvent(CString("mouse-release"), nullptr), nullptr);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.gain", 0, 0), 4.0);
    EXPECT_EQ(disabled(), std::make_pair(false, true));

    // A popup choice without "index" goes back to the start.
    CAttrMap none;
    // The attribute map is empty, so the missing index counts as position 0. Gain goes from 4.0
    // straight to 1.5, skipping the entry between.
    ASSERT_EQ(view->runEvent(CString("popup-result"), &none), nullptr);
    settle();
    EXPECT_DOUBLE_EQ(first->instance->audioValue("plugin.gain", 0, 0), 1.5);
}

TEST_F(History, UndoAndRedoSendTheNeighbouringPositions)
{
    // Three edits after the start entry put the history at position 3.
    for (int i = 0; i < 3; ++i)
        edit(double(i));
    first->instance->takeSent();
    ASSERT_EQ(view->runEvent(CString("undo-clicked")), nullptr);
    // Runs before anything settles, so the view still stands at 3 and both events count from
    // there: undo sends 3 - 1 = 2, redo sends 3 + 1 = 4.
    ASSERT_EQ(view->runEvent(CString("redo-clicked")), nullptr);
    std::vector<CSentMessage> sent = first->instance->takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].u32At(0), 2u);
    EXPECT_EQ(sent[1].u32At(0), 4u);
}

} // namespace
} // namespace zel
