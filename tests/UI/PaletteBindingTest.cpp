#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;

// The palette's data travels as the raw item of its UI parameter: written there it reaches the
// palette as an update, and a colour edit goes back as one change and one undo step.
TEST_F(UIBindingTest, ThePaletteDataTravelsThroughItsUIParameterBothWays)
{
    load("BindingPalette.xml");
    auto* palette = find<CDynamicPalette>("ui.pal");
    auto* param = find<CUIParam>("ui.pal.ui-param-palette");
    ASSERT_TRUE(param->isActive());
    EXPECT_EQ(palette->findUIParam(palette->getParamId()), param);
    CDynamicColor* border = palette->findDynamicColor(CString("Border"));
    EXPECT_FALSE(border->isActive()) << "no data yet";

    CByteArray data;
    ASSERT_EQ(palette->writeParamBytes(data), nullptr);
    param->setDataRaw(0, 0, data);
    EXPECT_TRUE(border->isActive()) << "the update brought the data to the palette";
    instance->takeSent();

    ASSERT_EQ(border->setAttrDouble(CString("contrast"), 0.7, true), nullptr);
    EXPECT_EQ(param->getChangeDepth(), 0);
    EXPECT_EQ(instance->takeSentNames(), (std::vector<std::string>{"create-undo-data", "change-param", "submit-undo-data"}));
    CByteArray written;
    ASSERT_EQ(palette->writeParamBytes(written), nullptr);
    const CByteArray* item = param->getDataItem(0, 0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->getSize(), written.getSize());
    EXPECT_EQ(std::memcmp(item->getData(), written.getData(), size_t(written.getSize())), 0);
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Blob change"}));
}

} // namespace
} // namespace zel
