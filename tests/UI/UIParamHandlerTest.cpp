/*
 * Checks what a parameter handler hears from its UI parameters in both of its modes. With slots
 * listed, notifications turn into updates numbered by slot and stop while a required slot is empty
 * or inactive; without slots, the hooks receive the parameters' events unfiltered. The handlers
 * sit in a loaded document and write their hooks into a log, which take() empties, so an
 * expectation covers what happened since the previous take. The last test reads the same activity
 * from views, through isDisabled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::CTestUIParamHandler;
using test::UIBindingTest;

class UIParamHandler : public UIBindingTest {
protected:
    void SetUp() override
    {
        // The base must run first: it creates the instance that load uses and loads the bridges
        // document.
        UIBindingTest::SetUp();
        load("BindingTable.xml");
    }
};

TEST_F(UIParamHandler, TableModeDeliversUpdatesBySlotWhileEveryRequiredSlotIsActive)
{
    auto* t = find<CTestUIParamHandler>("ui.t");
    EXPECT_TRUE(t->isTableMode());
    EXPECT_TRUE(t->isUIParamActive()) << "the optional slot .extra is never looked at";
    // An update line holds slot id, element offset and element count. Slot ids follow the order in
    // "slots", so 0 is the gain and 1 the mode.
    EXPECT_EQ(t->take(), (std::vector<std::string>{"activity on", "update 1 0 0"}))
        << "the gain's first update came while the mode was still missing; the mode's after activity";

    CUIParam* gain = find<CUIParam>("ui.t.gain");
    // The arguments are element, then group, with -1 for the parameter's own group. One write of
    // element 1 is reported twice, each time as slot 0, offset 1, count 1.
    gain->setPlainValues(1, -1, UIBindingTest::values(3.0));
    EXPECT_EQ(t->take(), (std::vector<std::string>{"update 0 1 1", "update 0 1 1"}));

    // The mode's bridge loses its information: the handler turns inactive once and drops the
    // updates of the other slot until it is back.
    auto* mode = find<CParamBridge>("ui.mode-bridge");
    const uint8_t none[4] = {0, 0, 0, 0};
    CMemoryReader reader(none, 4);
    ASSERT_EQ(mode->readParamInfo(&reader), nullptr);
    // This write falls between the loss and the next take, so the single "activity off" below also
    // proves that the value 4 caused no update.
    gain->setPlainValues(1, -1, UIBindingTest::values(4.0));
    EXPECT_FALSE(t->isUIParamActive());
    EXPECT_EQ(t->take(), (std::vector<std::string>{"activity off"}));
    gain->setPlainValues(1, -1, UIBindingTest::values(5.0));
    EXPECT_TRUE(t->take().empty()) << "the hook runs only when the flag flips";

    // Listening again brings the information back with the parameter's values.
    ASSERT_EQ(mode->setAttr(CString("param"), CString("plugin.mode"), true), nullptr);
    instance->pump();
    EXPECT_TRUE(t->isUIParamActive());
    const std::vector<std::string> log = t->take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "activity on");
}

TEST_F(UIParamHandler, ARequiredSlotThatNeverArrivesKeepsTheHandlerInactiveUnlessAbsenceIsAllowed)
{
    auto* missing = find<CTestUIParamHandler>("ui.missing");
    EXPECT_FALSE(missing->isUIParamActive());
    EXPECT_TRUE(missing->take().empty()) << "no update while inactive, no activity change from off to off";
    // getSlotUIParam shows what sits in a slot even while the handler is inactive, whereas
    // findUIParam then gives null.
    EXPECT_NE(missing->getSlotUIParam(0), nullptr);
    EXPECT_EQ(missing->findUIParam(0), nullptr) << "an inactive handler lends no parameter";

    auto* absent = find<CTestUIParamHandler>("ui.absent");
    EXPECT_TRUE(absent->isUIParamActive());
    EXPECT_EQ(absent->take(), (std::vector<std::string>{"activity on", "update 0 0 0"}));
}

TEST_F(UIParamHandler, TwoSlotsOfOneNameOnlyTheLowerIdReceivesIt)
{
    auto* twice = find<CTestUIParamHandler>("ui.twice");
    EXPECT_NE(twice->getSlotUIParam(0), nullptr);
    EXPECT_EQ(twice->getSlotUIParam(1), nullptr);
    EXPECT_FALSE(twice->isUIParamActive()) << "the empty second slot is required";
}

TEST_F(UIParamHandler, DirectModeFiltersNothing)
{
    load("BindingParams.xml");
    auto* h = find<CTestUIParamHandler>("ui.h");
    EXPECT_FALSE(h->isTableMode());
    const std::vector<std::string> log = h->take();
    // The order is compared for the gain's three entries alone; for the unbound parameter it is
    // enough that its entries occur somewhere.
    const std::vector<std::string> firstOfGain = {log.begin(), log.begin() + 3};
    EXPECT_EQ(firstOfGain, (std::vector<std::string>{"register gain", "activated gain", "handle gain 0 0"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "register unbound"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "handle unbound 0 0"), log.end())
        << "an inactive parameter's update reaches the hook as well";
}

// A handler that is a view disables itself while a required slot is missing (unless absence is
// allowed or disabling for it is off) or its parameter inactive; its own "is-disabled" always wins.
TEST_F(UIParamHandler, AViewHandlerIsDisabledWhileARequiredParameterIsMissingOrInactive)
{
    ASSERT_NE(instance->find<CObject>("ui"), nullptr);
    ASSERT_EQ(instance->load("BindingViews.xml"), std::vector<std::string>{});
    const struct {
        const char* view;
        bool disabled;
    } cases[] = {
        {"ui.main.missing", true}, {"ui.main.absent", false}, {"ui.main.kept", false},
        {"ui.main.forced", true},  {"ui.main.free", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find<test::CTestHandlerView>(c.view)->isDisabled != 0, c.disabled) << c.view;

    // The gain's bridge loses its information: every view that needs it turns disabled.
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    const uint8_t none[4] = {0, 0, 0, 0};
    CMemoryReader reader(none, 4);
    ASSERT_EQ(gain->readParamInfo(&reader), nullptr);
    auto* absent = find<test::CTestHandlerView>("ui.main.absent");
    // This log has no take(), so it is cleared once here and then grows: the last comparison
    // expects both flips in order.
    absent->log.clear();
    // Allowing absence excuses an empty slot, not a parameter that is present but inactive, so
    // this view is disabled too.
    ASSERT_EQ(absent->checkUIParamActivity(), nullptr);
    EXPECT_NE(absent->isDisabled, 0);
    EXPECT_EQ(absent->log, (std::vector<std::string>{"activity off"}));
    ASSERT_EQ(gain->setAttr(CString("param"), CString("plugin.gain"), true), nullptr);
    instance->pump();
    EXPECT_EQ(absent->isDisabled, 0) << "enabled again with the information";
    EXPECT_EQ(absent->log, (std::vector<std::string>{"activity off", "activity on"}));

    // Clearing "is-disabled" of the forced view enables it once the handler checks again.
    auto* forced = find<test::CTestHandlerView>("ui.main.forced");
    ASSERT_EQ(forced->setAttr(CString("is-disabled"), CString("false"), true), nullptr);
    ASSERT_EQ(forced->checkUIParamActivity(), nullptr);
    EXPECT_EQ(forced->isDisabled, 0);
}

} // namespace
} // namespace zel
