#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {
namespace {

std::vector<std::string> names(const CPtrArray<CString>& list)
{
    std::vector<std::string> out;
    for (const CString* s : list)
        out.push_back(utf8(*s));
    return out;
}

void setConverterNames(CAudioParamInfo& info, std::initializer_list<const char*> paths)
{
    info.converterNames.clear();
    for (const char* p : paths)
        info.converterNames.add(CString(p));
    info.elementSize = int32_t(paths.size());
}

// Informations resolved against the product's shared tree.
class ParamInfoTest : public ProductSharedTreeTest {
protected:
    void SetUp() override
    {
        ProductSharedTreeTest::SetUp();
        ASSERT_TRUE(loadError.empty()) << loadError.front();
    }

    CAudioParamConverter* converter(const char* name)
    {
        return dynamic_cast<CAudioParamConverter*>(shared->findObject(CString::concat("shared::audio.paramcvt.", name)));
    }

    CAudioParamInfo info;
};

TEST_F(ParamInfoTest, ConverterNamesResolveFromTheSharedRoot)
{
    setConverterNames(info, {"shared::audio.paramcvt.gain", "audio.paramcvt.time"});
    EXPECT_EQ(takeErrorMessage(info.parseConverterNames()), "");
    ASSERT_EQ(info.converters.getCount(), 2);
    EXPECT_EQ(info.converters[0], converter("gain"));
    EXPECT_EQ(info.converters[1], converter("time"));
}

TEST_F(ParamInfoTest, ConverterNotFoundStopsAtTheFirstBadName)
{
    for (const char* bad : {"", "shared::audio.paramcvt.nothing", "shared::audio.paramcvt", "shared::project"}) {
        SCOPED_TRACE(bad);
        CAudioParamInfo fresh;
        setConverterNames(fresh, {"shared::audio.paramcvt.enum", bad, "shared::audio.paramcvt.real"});
        std::vector<std::string> lines = takeErrorLines(fresh.parseConverterNames());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Audio parameter converter '") + bad + "' not found.");
        EXPECT_EQ(lines[1].rfind("Sources/Audio/CAudioParamInfo( ", 0), 0u) << lines[1];
        EXPECT_EQ(fresh.converters.getCount(), 1);
    }
    CAudioParamInfo few;
    setConverterNames(few, {"shared::audio.paramcvt.enum"});
    few.elementSize = 3;
    EXPECT_EQ(takeErrorMessage(few.parseConverterNames()), "Not enough converters defined 1 (should be 3).");
}

TEST_F(ParamInfoTest, LimitsAreReadByEachIndexConverter)
{
    setConverterNames(info, {"shared::audio.paramcvt.gain", "shared::audio.paramcvt.time",
                             "shared::audio.paramcvt.percent"});
    ASSERT_EQ(takeErrorMessage(info.parseConverterNames()), "");
    EXPECT_EQ(takeErrorMessage(info.parseMinMaxValues("-24  20 0.0 99", "48 80 100.0")), "");
    ASSERT_EQ(info.minValues.getCount(), 3);
    ASSERT_EQ(info.maxValues.getCount(), 3);
    EXPECT_NEAR(info.minValues[0], 0.0631, 1e-4);
    EXPECT_NEAR(info.maxValues[0], 251.19, 1e-2);
    EXPECT_DOUBLE_EQ(info.minValues[1], 0.02);
    EXPECT_DOUBLE_EQ(info.maxValues[1], 0.08);
    EXPECT_EQ(info.minValues[2], 0.0);
    EXPECT_EQ(info.maxValues[2], 1.0);
}

TEST_F(ParamInfoTest, LimitErrors)
{
    struct Case {
        const char* min;
        const char* max;
        const char* message;
    } cases[] = {
        {"0", "1 2", "Not enough minimum values defined 1 (should be 2)."},
        {"", "", "Not enough minimum values defined 0 (should be 2)."},
        {"0 1", "5", "Not enough maximum values defined 1 (should be 2)."},
        {"5 1", "5 2", "Zero default min-max values difference detected in element 0."},
        {"0 1", "2 1", "Zero default min-max values difference detected in element 1."},
        {"10 0", "0 1", ""},
        {"0  1", "1 2 3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min) + " / " + c.max);
        CAudioParamInfo fresh;
        setConverterNames(fresh, {"shared::audio.paramcvt.real", "shared::audio.paramcvt.real"});
        ASSERT_EQ(takeErrorMessage(fresh.parseConverterNames()), "");
        EXPECT_EQ(takeErrorMessage(fresh.parseMinMaxValues(c.min, c.max)), c.message);
        if (c.message[0] == 0) {
            EXPECT_EQ(fresh.minValues.getCount(), 2);
            EXPECT_EQ(fresh.maxValues.getCount(), 2);
        }
    }
}

TEST_F(ParamInfoTest, TextAndRawParametersHaveItemIdLimits)
{
    for (int32_t type : {CAudioParamInfo::kDataString, CAudioParamInfo::kDataRaw}) {
        CAudioParamInfo fresh;
        setConverterNames(fresh, {"shared::audio.paramcvt.real"});
        fresh.dataType = type;
        ASSERT_EQ(takeErrorMessage(fresh.parseConverterNames()), "");
        EXPECT_EQ(takeErrorMessage(fresh.parseMinMaxValues("5", "5")), "");
        ASSERT_EQ(fresh.minValues.getCount(), 1);
        EXPECT_EQ(fresh.minValues[0], 0.0);
        EXPECT_EQ(fresh.maxValues[0], 8388608.0);
    }
}

TEST(ParamInfoStates, StateNamesAndShortNames)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::vector<std::string> shortNames;
    } cases[] = {
        {"Off;Peaking;Lo-shelf|Lo-shlf", {"Off", "Peaking", "Lo-shelf"}, {"Off", "Peaking", "Lo-shlf"}},
        {"A;;B", {"A", "B"}, {"A", "B"}},
        {"Average", {"Average"}, {"Average"}},
        {"Lo-shelf", {"Lo-shelf"}, {"Lo-shel"}},
        {" Wide stereo | Wide ; x|y|z", {"Wide stereo", "x"}, {"Wide", "y"}},
        {"||;M1", {"||", "M1"}, {"", "M1"}},
        {"Name|Much too long", {"Name"}, {"Much to"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAudioParamInfo info;
        EXPECT_EQ(takeErrorMessage(info.parseStateNames(c.text)), "");
        EXPECT_EQ(names(info.stateNames), c.names);
        EXPECT_EQ(names(info.shortStateNames), c.shortNames);
    }
    // A new list replaces the old one.
    CAudioParamInfo info;
    setStateNames(info, "A;B;C");
    setStateNames(info, "D");
    EXPECT_EQ(names(info.stateNames), std::vector<std::string>{"D"});
}

TEST(ParamInfoSwitch, OnlyTheFirstPairIsUsed)
{
    CAudioParamInfo info;
    double v = -1.0;
    CString name("none");
    EXPECT_FALSE(info.findSwitchValue("Off", v));
    EXPECT_FALSE(info.findSwitchName(name, 100.0));
    info.switchValues.add(100.0);
    info.switchNames.add(CString("Off"));
    info.switchValues.add(0.0);
    info.switchNames.add(CString("Zero"));
    EXPECT_TRUE(info.findSwitchValue("Off", v));
    EXPECT_EQ(v, 100.0);
    EXPECT_FALSE(info.findSwitchValue("off", v));
    EXPECT_FALSE(info.findSwitchValue("Zero", v));
    EXPECT_TRUE(info.findSwitchName(name, 100.4));
    EXPECT_EQ(utf8(name), "Off");
    name = "none";
    EXPECT_FALSE(info.findSwitchName(name, 100.6));
    EXPECT_FALSE(info.findSwitchName(name, 0.0));
    EXPECT_EQ(utf8(name), "none");
}

} // namespace
} // namespace zel::test
