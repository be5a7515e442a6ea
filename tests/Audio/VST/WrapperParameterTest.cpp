#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CAudioWrapperVST3ProgramParameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/ParamModelTestKit.h"

namespace zel::test {
namespace {

using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;

std::string narrow(const TChar* text)
{
    std::string s;
    for (; *text; ++text)
        s.push_back(static_cast<char>(*text));
    return s;
}

std::vector<TChar> wide(const std::string& text)
{
    std::vector<TChar> w(text.begin(), text.end());
    w.push_back(0);
    return w;
}

class WrapperParameterTest : public ParamModelTest {
protected:
    void SetUp() override
    {
        ParamModelTest::SetUp();
        list = makeObject<CAudioExtParamList>(plugin, "audio:ext-param-list", "ext-param-list", {});
        for (const char* n : {"trim", "fxmode"})
            param(n)->setInfo(&infoOf(n), nullptr, kNone);
    }

    CAudioExtParam* extParam(const char* extName, const char* paramName)
    {
        return makeObject<CAudioExtParam>(list, "audio:ext-param", extName,
                                          {{"ext-name", extName},
                                           {"param-name", std::string("plugin.modMain.") + paramName},
                                           {"param-collector", "^^param-collector"}});
    }

    CAudioExtParamList* list = nullptr;
};

TEST_F(WrapperParameterTest, InfoAndTheBypassFlag)
{
    struct Case {
        const char* name;
        const char* param;
        int32_t flags;
        int32_t steps;
        const char* units;
    } cases[] = {
        {"Bypass", "fxmode", ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, 1, ""},
        // A parameter of named states (six of them): a list of five steps, and no bypass flag
        // without the exact name.
        {"bypass", "fxmode", ParameterInfo::kCanAutomate | ParameterInfo::kIsList, 5, ""},
        {"Trim", "trim", ParameterInfo::kCanAutomate, 0, "dB"},
    };
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioExtParam* ext = extParam(c.name, c.param);
        Steinberg::IPtr<CAudioWrapperVST3Parameter> p(new CAudioWrapperVST3Parameter(ext, id), false);
        const ParameterInfo& info = p->getInfo();
        EXPECT_EQ(info.id, Steinberg::Vst::ParamID(id));
        EXPECT_EQ(narrow(info.title), c.name);
        EXPECT_EQ(narrow(info.shortTitle), "");
        EXPECT_EQ(narrow(info.units), c.units);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.stepCount, c.steps);
        EXPECT_EQ(info.unitId, Steinberg::Vst::kRootUnitId);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, ext->getNormValue());
        EXPECT_DOUBLE_EQ(p->getNormalized(), ext->getNormValue());
        ++id;
    }
}

TEST_F(WrapperParameterTest, HostValuesReachThePluginClampedAndOnce)
{
    CAudioExtParam* ext = extParam("Trim", "trim");
    Steinberg::IPtr<CAudioWrapperVST3Parameter> p(new CAudioWrapperVST3Parameter(ext, 0), false);
    CNotificationLog log(collector, param("trim"));

    EXPECT_TRUE(p->setNormalized(1.7));
    EXPECT_EQ(p->getNormalized(), 1.0);
    EXPECT_EQ(ext->getNormValue(), 1.0);
    EXPECT_NEAR(value("trim"), infoOf("trim").maxValues[0], 1e-9);
    const size_t once = log.entries.size();
    EXPECT_EQ(once, 1u);
    EXPECT_FALSE(p->setNormalized(1.0));
    EXPECT_EQ(log.entries.size(), once);

    // A value the plug-in reports is stored without going back to it.
    p->setStoredNormalized(0.25);
    EXPECT_EQ(p->getNormalized(), 0.25);
    EXPECT_EQ(log.entries.size(), once);
    EXPECT_EQ(ext->getNormValue(), 1.0);
}

TEST_F(WrapperParameterTest, TextsRoundTrip)
{
    CAudioExtParam* ext = extParam("Mode", "fxmode");
    Steinberg::IPtr<CAudioWrapperVST3Parameter> p(new CAudioWrapperVST3Parameter(ext, 3), false);
    String128 text{};
    p->toString(0.5, text);
    EXPECT_EQ(narrow(text), "M3+");
    Steinberg::Vst::ParamValue norm = -1;
    EXPECT_TRUE(p->fromString(text, norm));
    String128 again{};
    p->toString(norm, again);
    EXPECT_EQ(narrow(again), "M3+");

    // Characters beyond Latin-1 reach the host whole, in UTF-16 (one beyond the basic plane as a
    // surrogate pair), and come back as they were; a long text is cut to what the host's field holds.
    CString odd;
    odd.appendCodePoint(0x141);
    odd.appendCodePoint(0x20AC);
    odd.appendCodePoint(0x1F3B8);
    odd.appendChar('x');
    CAudioWrapperVST3Parameter::toHostText(odd, text);
    EXPECT_EQ(text[0], 0x141);
    EXPECT_EQ(text[1], 0x20AC);
    EXPECT_EQ(text[2], 0xD83C);
    EXPECT_EQ(text[3], 0xDFB8);
    EXPECT_EQ(text[4], 'x');
    EXPECT_EQ(text[5], 0);
    EXPECT_TRUE(CAudioWrapperVST3Parameter::fromHostText(text) == odd);
    CAudioWrapperVST3Parameter::toHostText(CString(std::string(300, 'a').c_str()), text);
    EXPECT_EQ(narrow(text).size(), 127u);
    EXPECT_EQ(utf8(CAudioWrapperVST3Parameter::fromHostText(wide("12.5").data())), "12.5");
}

TEST_F(WrapperParameterTest, ProgramParameterOverThirtyThreePrograms)
{
    std::vector<std::string> presets;
    for (int32_t i = 0; i < 33; ++i)
        presets.push_back(presetWith(i == 16 ? "Drums:Tight Kick" : (i == 3 ? "Plain" : "tvti:P" + std::to_string(i)),
                                     {{"gain", double(i % 5)}}));
    CAudioParamRegistry* reg = makeMaster(bankFile(presets));
    ASSERT_EQ(reg->getProgramCount(), 33);
    CRegistryLog log(reg);
    const int sender = 0;
    Steinberg::IPtr<CAudioWrapperVST3ProgramParameter> p(new CAudioWrapperVST3ProgramParameter(reg, &sender), false);

    const ParameterInfo& info = p->getInfo();
    EXPECT_EQ(info.id, 999u);
    EXPECT_EQ(narrow(info.title), "Program");
    EXPECT_EQ(info.stepCount, 32);
    EXPECT_EQ(info.flags, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(p->getNormalized(), 0.0);

    EXPECT_EQ(p->programOf(0.5), 16);
    EXPECT_DOUBLE_EQ(p->toNormalized(16), 0.5);
    EXPECT_DOUBLE_EQ(p->toPlain(0.25), 8.0);
    String128 text{};
    p->toString(0.5, text);
    EXPECT_EQ(narrow(text), "Tight Kick");
    p->toString(p->toNormalized(3), text);
    EXPECT_EQ(narrow(text), "Plain");
    p->toString(1.5, text); // beyond the last program
    EXPECT_EQ(narrow(text), "");
    Steinberg::Vst::ParamValue norm = 0;
    EXPECT_FALSE(p->fromString(wide("Plain").data(), norm));

    // The host's change selects the program with the given sender, so the echo can be ignored.
    EXPECT_TRUE(p->setNormalized(0.5));
    EXPECT_EQ(reg->getCurrentProgram(), 16);
    ASSERT_FALSE(log.senders.empty());
    EXPECT_EQ(log.senders.back(), &sender);

    // A change made elsewhere is only stored.
    const size_t before = log.senders.size();
    p->setStoredNormalized(p->toNormalized(2));
    EXPECT_EQ(reg->getCurrentProgram(), 16);
    EXPECT_EQ(log.senders.size(), before);
}

TEST_F(WrapperParameterTest, ProgramParameterWithOneProgramAlwaysSelectsIt)
{
    CAudioParamRegistry* reg = makeMaster("/nonexistent/bank.cbf");
    ASSERT_EQ(reg->getProgramCount(), 1);
    Steinberg::IPtr<CAudioWrapperVST3ProgramParameter> p(new CAudioWrapperVST3ProgramParameter(reg, nullptr), false);
    EXPECT_EQ(p->getInfo().stepCount, 0);
    for (double v : {0.0, 0.5, 1.0}) {
        EXPECT_EQ(p->toPlain(v), 0.0);
        EXPECT_EQ(p->programOf(v), 0);
    }
    EXPECT_EQ(p->toNormalized(0), 0.0);
    EXPECT_EQ(p->toNormalized(3), 0.0);
    EXPECT_EQ(p->getNormalized(), 0.0);
}

} // namespace
} // namespace zel::test
