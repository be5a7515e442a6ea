/*
 * Covers where CMinMax takes its range from (a range parameter, a pair of minimum and maximum
 * parameters, or its own attributes) and when it sends "min-max-update". The fixture writes the
 * mix values first and loads the view description after that, so the bound objects come up with
 * the values in place. The tests then change attributes or UI parameters and count the pings of a
 * listening probe.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;

class MinMax : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        // Mix (percent, limits written in percent): 20 % in group 0, 80 % in group 1.
        auto* mix = find<CParamBridge>("ui.mix-bridge");
        const double low[1] = {0.2};
        const double high[1] = {0.8};
        mix->setPlainValues(0, 0, low);
        mix->setPlainValues(1, 0, high);
        load("BindingMinMax.xml");
    }
};

TEST_F(MinMax, TheRangeParameterRulesThenTheMinAndMaxPairThenTheAttributes)
{
    auto* all = find<CMinMax>("ui.all");
    EXPECT_EQ(all->getMin(), -24.0) << "with all three, only the range parameter counts";
    EXPECT_EQ(all->getMax(), 24.0);
    auto* pair = find<CMinMax>("ui.pair");
    EXPECT_DOUBLE_EQ(pair->getMin(), 20.0) << "display units of the percent converter";
    EXPECT_DOUBLE_EQ(pair->getMax(), 80.0);
    auto* half = find<CMinMax>("ui.half");
    EXPECT_EQ(half->getMin(), 1.0) << "one of the pair alone: the attributes rule";
    EXPECT_EQ(half->getMax(), 2.0);
    EXPECT_EQ(half->getScalePower(), 0.0);
    EXPECT_FALSE(half->isLog());
}

TEST_F(MinMax, OnlyRealChangesAreAnnounced)
{
    test::CProbeObject* ears = listener("ui.half", "min-max-update");
    auto* half = find<CMinMax>("ui.half");
    ASSERT_EQ(half->setAttrDouble(CString("min"), 1.0, true), nullptr);
    EXPECT_EQ(ears->pings, 0);
    ASSERT_EQ(half->setAttrDouble(CString("max"), 1e300, true), nullptr);
    EXPECT_EQ(ears->pings, 1);
    // nextafter gives the neighbouring double just below 1e300. An exact comparison would see a
    // change here and ping a second time.
    ASSERT_EQ(half->setAttrDouble(CString("max"), std::nextafter(1e300, 0.0), true), nullptr);
    EXPECT_EQ(ears->pings, 1) << "the last bit of a large number is no change";
    ASSERT_EQ(half->setAttrDouble(CString("scale-power"), 2.0, true), nullptr);
    EXPECT_EQ(ears->pings, 2);

    // A value change of the pair's minimum moves the range.
    test::CProbeObject* pairEars = listener("ui.pair", "min-max-update");
    // Normalised 0.5 reads as 50 in percent display units. The ping check below asks for at least
    // one, so it does not fix how many notices one value change causes.
    find<CUIParam>("ui.pair.ui-param-min")->setNormValues(0, -1, values(0.5));
    EXPECT_DOUBLE_EQ(find<CMinMax>("ui.pair")->getMin(), 50.0);
    EXPECT_GE(pairEars->pings, 1);
}

TEST_F(MinMax, ARangeParameterTurningInactiveDropsTheRangeOnce)
{
    test::CProbeObject* ears = listener("ui.all", "min-max-update");
    auto* all = find<CMinMax>("ui.all");
    // Element -1 makes the parameter inactive. Both limits move, from -24 and 24 to 0, yet just
    // one ping may follow.
    ASSERT_EQ(find<CUIParam>("ui.all.ui-param-param-min-max")->setAttrInt(CString("element"), -1, true), nullptr);
    EXPECT_TRUE(find<CUIParam>("ui.all.ui-param-param-min-max")->getNormValues(0, -1)[0] == 0.0);
    EXPECT_EQ(all->getMin(), 0.0);
    EXPECT_EQ(all->getMax(), 0.0);
    EXPECT_EQ(ears->pings, 1);
}

} // namespace
} // namespace zel
