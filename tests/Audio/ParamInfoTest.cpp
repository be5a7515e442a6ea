/*
 * Checks the description of a parameter: its converters, limits, state names, switch value and
 * default values, and the binary form they are saved in. Converter names are resolved first
 * against the shared object tree, because limits and default values are read from text by those
 * converters. The saved form is compared byte by byte, loaded again and then damaged on purpose to
 * see that it is refused. The last test takes state names from preset banks in the application's
 * data stores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteArray.h"
#include "Core/CWriteSeqBuffer.h"
#include "ParamTestBytes.h"
#include "support/CAppStoresScope.h"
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

// Also sets the element size to the number of names, as one converter is needed for each value of
// an element. A test that wants the two to differ has to change elementSize afterwards.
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

    // Gives null both when nothing is found and when the object found is not a converter.
    CAudioParamConverter* converter(const char* name)
    {
        return dynamic_cast<CAudioParamConverter*>(shared->findObject(CString::concat("shared::audio.paramcvt.", name)));
    }

    CAudioParamInfo info;
};

// The "shared::" prefix may be left out. The pointers are compared, so the information refers to
// the converters in the tree and holds no copies of them.
TEST_F(ParamInfoTest, ConverterNamesResolveFromTheSharedRoot)
{
    setConverterNames(info, {"shared::audio.paramcvt.gain", "audio.paramcvt.time"});
    EXPECT_EQ(takeErrorMessage(info.parseConverterNames()), "");
    ASSERT_EQ(info.converters.getCount(), 2);
    EXPECT_EQ(info.converters[0], converter("gain"));
    EXPECT_EQ(info.converters[1], converter("time"));
}

// The bad names cover an empty one, one that finds nothing, and paths to things that are no
// converters, such as the parent of the converters. The converter before the bad name stays in the
// list and the one after it is not looked up, hence a count of 1.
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

// Each column goes through the converter of its own index: -24 dB becomes 10^(-24/20), about
// 0.0631, 20 ms becomes 0.02 s and 100 percent becomes 1. Repeated spaces count as one separator,
// and the fourth minimum, 99, is ignored because there are only three converters.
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

// Minimum values are counted before maximum values, so two empty texts report the minimum. Only
// equal limits are refused; a minimum above its maximum, as in 10 and 0, is accepted.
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

// For these types the limits describe item ids, not the values in the text. "5" and "5" would be
// refused for a number, yet here the text is passed over and the range is 0 to 8388608, which is
// 2^23.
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

// Parts are separated by semicolons, and a bar sets off the short name. Parts are trimmed, empty
// ones are dropped and a third field is ignored. A short name, given or taken from the full one,
// is cut to seven characters: "Lo-shelf" becomes "Lo-shel". A part made only of bars keeps them as
// its name and has an empty short name.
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

// Further pairs may be added, but they are not searched in either direction. The text has to match
// in case. The value need not be exact: 100.4 still finds the switch at 100, while 100.6 does not.
// A failed search leaves the caller's name as it was.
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

std::string savedForm(const CAudioParamInfo& info)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(takeErrorMessage(info.save(&buffer)), "");
    CByteArray bytes;
    buffer.copyTo(bytes);
    // The length is passed along because the bytes contain zeros, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
}

// A float information of element size 2 with every part of the saved form filled.
void fillTwoValueInfo(CAudioParamInfo& info)
{
    // The steps build on each other: limits need resolved converters, and default values need the
    // element size and converters. An ASSERT here only leaves this helper, so the calling test
    // goes on after a failure.
    info.global = 1;
    info.persistent = 1;
    info.singleElement = 1;
    info.visualName = "Band";
    info.name = "audio.proc.band";
    info.registryPath = "^.registry";
    setConverterNames(info, {"shared::audio.paramcvt.freq", "shared::audio.paramcvt.bw"});
    ASSERT_EQ(takeErrorMessage(info.parseConverterNames()), "");
    ASSERT_EQ(takeErrorMessage(info.parseMinMaxValues("20 0", "20k 4")), "");
    setStateNames(info, "Off;Peaking;Lo-shelf|Lo-shlf");
    info.switchValues.add(20000.0);
    info.switchNames.add(CString("Off"));
    // Semicolons separate groups, commas elements and spaces the values of one element. Group 0
    // thus holds (100, 1) and (1000, 2), and group 1 holds (440, 0.5).
    ASSERT_EQ(takeErrorMessage(info.defaultValues.parseDefValues("100 1,1k 2;440 0.5", info)), "");
}

TEST_F(ParamInfoTest, SavedFormLayoutAndRoundTrip)
{
    fillTwoValueInfo(info);
    ASSERT_EQ(info.defaultValues.getGroupCount(), 2);
    const std::string bytes = savedForm(info);
    // Items 1 to 11, then the two (converter, minimum, maximum) triples with no count before them.
    const std::string head = le32(1) + le32(1) + le32(0) + le32(1) + counted("Band") + counted("audio.proc.band")
                             + counted("^.registry") + le32(2) + le32(0) + le32(0) + le32(1)
                             + counted("shared::audio.paramcvt.freq") + f64(20.0) + f64(20000.0)
                             + counted("shared::audio.paramcvt.bw") + f64(0.0) + f64(4.0) + le32(3) + counted("Off")
                             + counted("Off") + counted("Peaking") + counted("Peaking") + counted("Lo-shelf")
                             + counted("Lo-shlf") + le32(1) + f64(20000.0) + counted("Off");
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    // Item 17: the storage data set of every group.
    const std::string dataSet = le32(1) + le32(2) + le32(0) + le32(2) + le32(2) + f64(100.0) + f64(1.0)
                                + f64(1000.0) + f64(2.0) + le32(1) + f64(440.0) + f64(0.5);
    EXPECT_EQ(bytes.substr(head.size()), dataSet);

    CAudioParamInfo* loaded = nullptr;
    CMemoryReader reader = readerOf(bytes);
    ASSERT_EQ(takeErrorMessage(CAudioParamInfo::createFromStream(loaded, &reader)), "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(savedForm(*loaded), bytes);
    EXPECT_EQ(loaded->elementSize, 2);
    EXPECT_EQ(loaded->storable, 0);
    EXPECT_EQ(loaded->singleElement, 1);
    EXPECT_EQ(utf8(loaded->registryPath), "^.registry");
    ASSERT_EQ(loaded->converters.getCount(), 2);
    EXPECT_EQ(loaded->converters[0], converter("freq"));
    EXPECT_EQ(loaded->converters[1], converter("bw"));
    EXPECT_EQ(names(loaded->shortStateNames), (std::vector<std::string>{"Off", "Peaking", "Lo-shlf"}));
    // The element defaults are group 0's values.
    const CArray<double>& defaults = loaded->defaultValues.getElementDefaults();
    // Two elements of two values each lie one after the other, so indexes 2 and 3 are the second
    // element, 1000 and 2.
    ASSERT_EQ(defaults.getCount(), 4);
    EXPECT_EQ(defaults[2], 1000.0);
    EXPECT_EQ(defaults[3], 2.0);

    // Loading into an existing information replaces every field.
    CAudioParamInfo* reused = loaded;
    setStateNames(*reused, "A;B;C;D;E");
    reused->switchValues.add(1.0);
    CMemoryReader again = readerOf(bytes);
    ASSERT_EQ(takeErrorMessage(CAudioParamInfo::createFromStream(reused, &again)), "");
    EXPECT_EQ(reused, loaded);
    EXPECT_EQ(savedForm(*reused), bytes);
    delete reused;
}

// Text parameters store ids as their values, and the texts lie in a separate item table. The id of
// the second element is looked up directly, the first through the converter, which needs the same
// table to show "L".
TEST_F(ParamInfoTest, StringInformationRoundTrip)
{
    info.dataType = CAudioParamInfo::kDataString;
    setConverterNames(info, {"shared::audio.paramcvt.text"});
    ASSERT_EQ(takeErrorMessage(info.parseConverterNames()), "");
    ASSERT_EQ(takeErrorMessage(info.parseMinMaxValues("", "")), "");
    ASSERT_EQ(takeErrorMessage(info.defaultValues.parseDefValues("L,R", info)), "");
    const std::string bytes = savedForm(info);
    CAudioParamInfo* loaded = nullptr;
    CMemoryReader reader = readerOf(bytes);
    ASSERT_EQ(takeErrorMessage(CAudioParamInfo::createFromStream(loaded, &reader)), "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(savedForm(*loaded), bytes);
    ASSERT_EQ(loaded->defaultValues.getElementCount(0), 2);
    const double* ids = loaded->defaultValues.getValues(0);
    EXPECT_EQ(utf8(loaded->defaultValues.getItems().getString(int32_t(ids[1]))), "R");
    CString shown;
    loaded->converters[0]->valueToText(shown, *loaded, 0, const_cast<CAudioParamData*>(&loaded->defaultValues.getItems()),
                                       0, ids[0]);
    EXPECT_EQ(utf8(shown), "L");
    delete loaded;
}

// Every refusal leaves the receiver without information.
TEST_F(ParamInfoTest, RefusedSavedForms)
{
    fillTwoValueInfo(info);
    const std::string good = savedForm(info);
    // Offsets of items 8 (element size), 9 (data type) and of the state count.
    const size_t sizeAt = 16 + 8 + 19 + 14;
    // Reading the known value at each offset first makes sure that the patches below hit the
    // intended field.
    ASSERT_EQ(good.substr(sizeAt, 4), le32(2));
    const size_t statesAt = sizeAt + 16 + (4 + 27 + 16) + (4 + 25 + 16);
    ASSERT_EQ(good.substr(statesAt, 4), le32(3));
    const size_t switchesAt = statesAt + 4 + 6 * 4 + 35;
    ASSERT_EQ(good.substr(switchesAt, 4), le32(1));
    // Overwrites one 32-bit field and keeps the length, so the rest of the form stays readable and
    // only the patched value can cause the refusal.
    auto patched = [&](size_t at, uint32_t value) { return good.substr(0, at) + le32(value) + good.substr(at + 4); };
    const std::string unsupported = "Unsupported file or file read error.";
    struct Case {
        std::string bytes;
        std::string message;
    } cases[] = {
        {patched(0, 2), "Unsupported data set version 2."},
        {patched(sizeAt, 0), unsupported},
        {patched(sizeAt, 0x7FFFFFFF), unsupported},
        {patched(sizeAt, 0xFFFFFFFF), unsupported},
        {patched(sizeAt + 4, 5), unsupported},
        {patched(sizeAt + 4, 1), unsupported}, // text data needs element size 1
        {patched(statesAt, 0x7FFFFFFF), unsupported},
        {patched(statesAt, 0x80000000), unsupported},
        {patched(switchesAt, 0x7FFFFFFF), unsupported},
        {patched(switchesAt, 0xFFFFFFFE), unsupported},
    };
    for (const Case& c : cases) {
        CAudioParamInfo* held = new CAudioParamInfo;
        CMemoryReader reader = readerOf(c.bytes);
        EXPECT_EQ(takeErrorMessage(CAudioParamInfo::createFromStream(held, &reader)), c.message);
        EXPECT_EQ(held, nullptr);
    }
    // Every cut short form fails cleanly.
    for (size_t n = 0; n < good.size(); ++n) {
        CAudioParamInfo* held = nullptr;
        const std::string cut = good.substr(0, n);
        CMemoryReader reader = readerOf(cut);
        EXPECT_NE(takeErrorMessage(CAudioParamInfo::createFromStream(held, &reader)), "") << n;
        EXPECT_EQ(held, nullptr);
    }
}

TEST_F(ParamInfoTest, ConverterMissingInTheReceiversTreeLeavesNoInformation)
{
    // The name cannot be resolved here, so the parts that the converter would have produced,
    // limits and value format, are filled in by hand to make a form that can be saved.
    setConverterNames(info, {"shared::audio.paramcvt.elsewhere"});
    info.minValues.add(0.0);
    info.maxValues.add(1.0);
    info.defaultValues.setFormat(1, 0, false, false);
    const std::string bytes = savedForm(info);
    CAudioParamInfo* held = new CAudioParamInfo;
    CMemoryReader reader = readerOf(bytes);
    std::vector<std::string> lines = takeErrorLines(CAudioParamInfo::createFromStream(held, &reader));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Audio parameter converter 'shared::audio.paramcvt.elsewhere' not found.");
    EXPECT_EQ(held, nullptr);
}

// A name the reader would refuse is refused by the writer too.
TEST_F(ParamInfoTest, SaveRefusesAnUnreadableName)
{
    fillTwoValueInfo(info);
    std::string longName(61441, 'x');
    info.visualName = CString(longName.c_str());
    CWriteSeqBuffer buffer;
    EXPECT_NE(takeErrorMessage(info.save(&buffer)), "");
}

// Banks of state names in application data: each preset of the first bank is one state.
TEST_F(ParamInfoTest, StateNamesFromApplicationData)
{
    CAppStoresScope stores;
    // Builds one bank: its name, the number of presets, and for each preset its name followed by a
    // zero.
    auto bank = [](const std::string& name, std::initializer_list<std::string> presets) {
        std::string s = counted(name) + le32(uint32_t(presets.size()));
        for (const std::string& p : presets)
            s += counted(p) + le32(0);
        return s;
    };
    const std::string list = le32(2) + bank("Modes", {"modes:Stereo;St", "Mid side processing", "x:;", "plain"})
                             + bank("Other", {"ignored"});
    CByteArray bytes;
    bytes.setSize(int32_t(list.size()));
    std::memcpy(bytes.getData(), list.data(), list.size());
    CAppGlobals::getAppDataLocal()->saveData("modes", bytes, 0, CAudioPresetBank::listContainerId);
    std::string empty = le32(0);
    CByteArray none;
    none.setSize(4);
    std::memcpy(none.getData(), empty.data(), 4);
    CAppGlobals::getAppDataGlobal()->saveData("nothing", none, 0, CAudioPresetBank::listContainerId);

    // Names from a bank are added behind the existing ones, so "Before" stays, while a list given
    // as text replaces them. In a preset name the part up to the colon is dropped and a semicolon
    // starts the short name. An empty name such as "x:;" is kept here, so each preset still has
    // its state.
    setStateNames(info, "Before");
    EXPECT_EQ(takeErrorMessage(info.parseStateNames("@modes")), "");
    EXPECT_EQ(names(info.stateNames), (std::vector<std::string>{"Before", "Stereo", "Mid side processing", "", "plain"}));
    EXPECT_EQ(names(info.shortStateNames), (std::vector<std::string>{"Before", "St", "Mid sid", "", "plain"}));

    CAudioParamInfo other;
    // A slash after the @ selects the global store, and without it the local one is read. "modes"
    // was saved only locally, so "@/modes" is not found. A list without banks is valid and yields
    // no names.
    EXPECT_EQ(takeErrorMessage(other.parseStateNames("@/nothing")), "");
    EXPECT_EQ(other.stateNames.getCount(), 0);
    EXPECT_EQ(takeErrorMessage(other.parseStateNames("@/modes")), "No state names data available in '@/modes'.");
    EXPECT_EQ(takeErrorMessage(other.parseStateNames("@absent")), "No state names data available in '@absent'.");
    // One bank that announces five presets and ends there, so reading fails in the middle of the
    // list and has to be reported.
    const std::string damaged = le32(1) + counted("Cut") + le32(5);
    CByteArray cut;
    cut.setSize(int32_t(damaged.size()));
    std::memcpy(cut.getData(), damaged.data(), damaged.size());
    CAppGlobals::getAppDataLocal()->saveData("cut", cut, 0, CAudioPresetBank::listContainerId);
    EXPECT_NE(takeErrorMessage(other.parseStateNames("@cut")), "");
}

} // namespace
} // namespace zel::test
