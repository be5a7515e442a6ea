/*
 * Drives a parameter group selector in both directions: a plain value set on its UI parameter
 * becomes a group index, and a written "group-index" ends up in the parameter. The value is
 * rounded, then checked against an optional list of active groups. Changes are announced to
 * followers and counted by a probe listening for "group-change". The fixture loads the bindings
 * before it looks up the selector and attaches the probe, as both lookups need the loaded tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;

class GroupSelector : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        load("BindingGroups.xml");
        selector = find<CParamGroupSelector>("ui.groupsel");
        ears = listener("ui.groupsel", "group-change");
    }

    // The group parameter's plain value, set through its UI parameter.
    void select(double value)
    {
        find<CUIParam>("ui.groupsel.ui-param-group")->setPlainValues(0, -1, values(value));
    }

    CParamGroupSelector* selector = nullptr;
    test::CProbeObject* ears = nullptr;
};

// The value -0.5 is the telling case: rounding half up or half to even would give 0, while away
// from zero gives -1.
TEST_F(GroupSelector, TheGroupParameterIsRoundedHalfAwayFromZero)
{
    EXPECT_EQ(selector->getCurrentGroup(), 0) << "announced at the parameter's first update";
    select(2.6);
    EXPECT_EQ(selector->getGroupIndex(), 3);
    EXPECT_EQ(selector->getCurrentGroup(), 3);
    EXPECT_EQ(find<CUIParam>("ui.h.gain")->getGroup(), 3) << "a following UI parameter takes the announcement";
    select(-0.4);
    EXPECT_EQ(selector->getGroupIndex(), 0);
    select(-0.5);
    EXPECT_EQ(selector->getGroupIndex(), -1);
}

TEST_F(GroupSelector, TheActiveListRestrictsTheGroup)
{
    const struct {
        const char* list;
        double selected;
        int32_t expected;
    } cases[] = {
        {"ui.active-13", 4, 0}, {"ui.active-15", 4, 4}, {"ui.active-13", 2, 2},
        {"ui.active-none", 5, 0}, {"", 5, 5},
    };
    // The list is set before the value is selected, so each row is judged under its own list.
    // Group 4 passes with "ui.active-15" but falls back to 0 with "ui.active-13".
    for (const auto& c : cases) {
        ASSERT_EQ(selector->setAttr(CString("active-groups-list"), CString(c.list), true), nullptr);
        select(c.selected);
        EXPECT_EQ(selector->getGroupIndex(), c.expected) << c.list << " " << c.selected;
    }
    ASSERT_EQ(selector->setAttr(CString("active-groups-list"), CString("ui.active-15"), true), nullptr);
    CArray<int32_t> groups;
    selector->getActiveGroups(groups);
    ASSERT_EQ(groups.getCount(), 2);
    EXPECT_EQ(groups[0], 0);
    EXPECT_EQ(groups[1], 4);
    // The number after the last semicolon counts from 1 and the group from 0, so "Drums;3" is
    // group 2. An entry without a semicolon is group 0; text that is no number gives -1.
    EXPECT_EQ(CParamGroupSelector::groupOfEntry(CString("Drums;3")), 2);
    EXPECT_EQ(CParamGroupSelector::groupOfEntry(CString("a;b;2")), 1);
    EXPECT_EQ(CParamGroupSelector::groupOfEntry(CString("Drums")), 0);
    EXPECT_EQ(CParamGroupSelector::groupOfEntry(CString("Drums;x")), -1);
}

TEST_F(GroupSelector, GroupIndexWritesTheParameterAndTheSameGroupSendsNothing)
{
    ASSERT_EQ(selector->setAttrInt(CString("group-index"), 2, true), nullptr);
    EXPECT_EQ(instance->audioValue("plugin.groupsel", 0, 0), 2.0) << "into the selected-group parameter";
    EXPECT_EQ(selector->getCurrentGroup(), 2);
    EXPECT_EQ(ears->pings, 1);
    // Drops the names sent by the first write, so the list compared below belongs to the repeated
    // write alone.
    instance->takeSentNames();
    ASSERT_EQ(selector->setAttrInt(CString("group-index"), 2, true), nullptr);
    EXPECT_EQ(ears->pings, 1) << "the same group again sends no group-change";
    EXPECT_EQ(instance->takeSentNames(), (std::vector<std::string>{"change-param"})) << "no undo entry either";

    // Without its parameter the selector runs on its fallback, and a negative one is never
    // announced.
    auto* offline = find<CParamGroupSelector>("ui.offline");
    EXPECT_EQ(offline->getGroupIndex(), -1);
    EXPECT_EQ(offline->getCurrentGroup(), -1);
    ASSERT_EQ(offline->setAttrInt(CString("group-index"), 5, true), nullptr);
    EXPECT_EQ(offline->getCurrentGroup(), 5);
}

} // namespace
} // namespace zel
