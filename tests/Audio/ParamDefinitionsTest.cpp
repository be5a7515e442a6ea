/*
 * The tests create audio parameter objects from attribute lists inside an object tree, then check
 * either the fields they filled or the error they reported. One fixture serves the allocation,
 * remap and shared storage definitions; the other gives parameter definitions a root of their own
 * beside a loaded shared tree, where their converters are looked up by name. Errors arrive as a
 * list of lines with the message first and source locations after it, and an empty list means
 * success. An object is handed back even when its initialisation fails, so its partly filled state
 * can be checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CObjectContext.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class DefinitionTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
    }

    // A remap definition with its attributes and "content" children, initialised as the
    // document loader does: the children exist before initChilds runs.
    std::vector<std::string> makeRemap(const AttrList& attrs, const std::vector<const char*>& contents,
                                       Pairs* pairs = nullptr)
    {
        CObject* remap = nullptr;
        EXPECT_EQ(takeErrorMessage(root->addChild(remap, "audio:param-remap", "remap", false)), "");
        for (const auto& [key, value] : attrs)
            EXPECT_EQ(takeErrorMessage(remap->setAttr(key.c_str(), value.c_str(), false)), "");
        // A null entry creates a child without a value attribute, which is a different case from a
        // child whose value is the empty string.
        for (const char* value : contents) {
            CObject* content = nullptr;
            EXPECT_EQ(takeErrorMessage(remap->addChild(content, "content", "content", false)), "");
            if (value != nullptr) {
                EXPECT_EQ(takeErrorMessage(content->setAttr("value", value, false)), "");
            }
        }
        // Each stage runs only if the one before it gave no error, so the lines returned belong to
        // the first stage that failed.
        std::vector<std::string> lines = takeErrorLines(remap->init());
        if (lines.empty())
            lines = takeErrorLines(remap->initAttrs());
        if (lines.empty())
            lines = takeErrorLines(remap->initChilds());
        auto* typed = dynamic_cast<CAudioParamRemapDef*>(remap);
        EXPECT_NE(typed, nullptr);
        // The pairs are read after a failure too, which lets a test see what had been accepted
        // before the error. They are copied into strings because the definition is destroyed just
        // below.
        if (pairs != nullptr && typed != nullptr)
            for (const auto* pair : typed->getPairs())
                pairs->push_back({utf8(pair->oldName), utf8(pair->newName)});
        remap->destroy();
        return lines;
    }
};

TEST_F(DefinitionTest, AllocationReadsNameIndexAndFlags)
{
    // Flags accept both "true" and "1". An index that is not given reads as 0, and a flag that is
    // not given reads as false.
    auto* alloc = makeObject<CAudioParamAllocDef>(root, "audio:param-alloc", "a",
                                                  {{"param-name", "gain"}, {"use-all-groups", "true"},
                                                   {"is-smooth-update", "1"}});
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(utf8(alloc->getParamName()), "gain");
    EXPECT_EQ(alloc->getIndex(), 0);
    EXPECT_TRUE(alloc->usesAllGroups());
    EXPECT_FALSE(alloc->usesAllElements());
    EXPECT_TRUE(alloc->isSmoothUpdate());
    auto* second = makeObject<CAudioParamAllocDef>(root, "audio:param-alloc", "b",
                                                   {{"param-name", "x"}, {"index", "3"}, {"use-all-elements", "true"}});
    EXPECT_EQ(second->getIndex(), 3);
    EXPECT_TRUE(second->usesAllElements());

    std::vector<std::string> error;
    makeObject(root, "audio:param-alloc", "c", {{"param-name", "freq"}, {"index", "-1"}}, &error);
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(error[0], "Invalid parameter's 'freq' index '-1' specified.");
    // Finding the prefix with rfind at position 0 is a test for "starts with"; the rest of the
    // line varies, apart from the object's name, which is checked next.
    EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioParamAllocDef( ", 0), 0u) << error[1];
    EXPECT_NE(error[1].find(") // c"), std::string::npos) << error[1];
    // The index is valid here, so the only thing left to complain about is the missing name.
    makeObject(root, "audio:param-alloc", "d", {{"index", "2"}}, &error);
    EXPECT_EQ(error.empty() ? "" : error[0], "Invalid parameter name specified.");
}

TEST_F(DefinitionTest, RemapPairs)
{
    // The orig and new attributes together give one pair, placed before those of the children;
    // orig without new, or an empty orig, gives none. Empty and missing child values are skipped,
    // and it is an error only if no pair is left at the end.
    struct Case {
        AttrList attrs;
        std::vector<const char*> contents;
        // The pairs are compared in the failing cases as well. "a=b;c" keeps a with b and then
        // fails on the lone c, while "a=b=c" leaves nothing behind. A doubled sign as in "a==b"
        // counts as one.
        Pairs pairs;
        const char* message;
    } cases[] = {
        {{{"orig", "index"}, {"new", "/plugin.modMain.lp-oversampling-enable"}},
         {},
         {{"index", "/plugin.modMain.lp-oversampling-enable"}},
         ""},
        {{}, {"lp.freq = freqs; lp.bw = bw;"}, {{"lp.freq", "freqs"}, {"lp.bw", "bw"}}, ""},
        {{}, {"a=b c=d"}, {{"a", "b"}, {"c", "d"}}, ""},
        {{{"orig", "x"}, {"new", "y"}}, {"", nullptr, "p=q"}, {{"x", "y"}, {"p", "q"}}, ""},
        {{{"orig", "x"}}, {"a==b"}, {{"a", "b"}}, ""},
        {{}, {"a=b=c"}, {}, "Invalid remapping string 'a=b=c' defined."},
        {{}, {"=b"}, {}, "Invalid remapping string '=b' defined."},
        {{}, {"a=b;c"}, {{"a", "b"}}, "Invalid remapping string 'a=b;c' defined."},
        {{}, {}, {}, "No remappings defined."},
        {{{"orig", ""}, {"new", "y"}}, {""}, {}, "No remappings defined."},
    };
    for (const Case& c : cases) {
        // The first content may be null, which must not be used as the trace text, so such cases
        // get the general label.
        SCOPED_TRACE(c.contents.empty() || c.contents[0] == nullptr ? "(attributes)" : c.contents[0]);
        Pairs pairs;
        std::vector<std::string> lines = makeRemap(c.attrs, c.contents, &pairs);
        EXPECT_EQ(lines.empty() ? "" : lines[0], c.message);
        EXPECT_EQ(pairs, c.pairs);
        if (!lines.empty()) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1].rfind("Sources/Audio/CAudioParamRemapDef( ", 0), 0u) << lines[1];
        }
    }
}

TEST_F(DefinitionTest, SharedStorageChoosesItsStore)
{
    // The stores must exist before the table below is built, because the table copies their
    // pointers.
    CAppStoresScope stores;
    // Were the local store null, the local case would pass by comparing null with null.
    ASSERT_NE(CAppGlobals::getAppDataLocal(), nullptr);
    struct Case {
        AttrList attrs;
        // The storage type is matched with its case, so "Local" is refused. A missing type is
        // refused the same way and shows up as empty quotes.
        const char* message;
        CAppData* store;
    } cases[] = {
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "local"}}, "", CAppGlobals::getAppDataLocal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}, "", CAppGlobals::getAppDataGroup()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "global"}}, "", CAppGlobals::getAppDataGlobal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}}, "Invalid storage type \"Local\" specified.",
         nullptr},
        {{{"param", "p"}, {"data-name", "d"}}, "Invalid storage type \"\" specified.", nullptr},
        {{{"data-name", "d"}, {"storage-type", "local"}}, "Invalid parameter name specified.", nullptr},
        {{{"param", "p"}, {"storage-type", "local"}}, "Invalid shared data name specified.", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> error;
        auto* def = makeObject<CAudioParamSharedStorage>(root, "audio:param-shared-storage", "s", c.attrs, &error);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        // The store is compared only on success; the null in the failing rows is a filler and is
        // not checked.
        if (error.empty()) {
            EXPECT_EQ(utf8(def->getParamName()), "p");
            EXPECT_EQ(utf8(def->getDataName()), "d");
            EXPECT_EQ(def->getStore(), c.store);
        } else {
            EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioParamSharedStorage( ", 0), 0u) << error[1];
        }
        def->destroy();
    }
}

// Parameter definitions in a tree of their own, their converters named in the product's
// shared tree.
class ParamDefTest : public ProductSharedTreeTest {
protected:
    void SetUp() override
    {
        ProductSharedTreeTest::SetUp();
        // Most definitions here name converters of the shared tree, so a tree that failed to load
        // would only produce misleading errors later on.
        ASSERT_TRUE(loadError.empty()) << loadError.front();
        root = new CObject;
        root->initRoot(new CObjectContext);
    }

    void TearDown() override
    {
        // The definitions go first, while the shared tree that their converters were found in is
        // still there.
        root->destroy();
        ProductSharedTreeTest::TearDown();
    }

    // The definition and the message of its init's error ("" on success).
    std::pair<CAudioParamDef*, std::string> define(const AttrList& attrs)
    {
        std::vector<std::string> error;
        auto* def = makeObject<CAudioParamDef>(root, "audio:param", "p", attrs, &error);
        EXPECT_NE(def, nullptr);
        if (!error.empty()) {
            // The definition's own location line names it.
            bool named = false;
            // All lines are searched, because the definition's line may stand anywhere in the list
            // and not just right after the message.
            for (const std::string& line : error)
                named = named || (line.rfind("Sources/Audio/CAudioParamDef( ", 0) == 0 && line.find(") // p") != std::string::npos);
            EXPECT_TRUE(named) << error.back();
        }
        return {def, error.empty() ? "" : error[0]};
    }

    CObject* root = nullptr;
};

// The order is kept and empty names stay in place, so the position in the result is the position
// in the list.
std::vector<std::string> namesOf(const CPtrArray<CString>& list)
{
    std::vector<std::string> out;
    for (const CString* s : list)
        out.push_back(utf8(*s));
    return out;
}

TEST_F(ParamDefTest, FillsTheInformation)
{
    auto [def, message] = define({{"element-size", "1"},
                                  {"visual-name", "Band count"},
                                  {"param-registry", "^.reg"},
                                  {"converter", "shared::audio.paramcvt.real"},
                                  {"min-values", "3"},
                                  {"max-values", "30"},
                                  {"def-values", "10"},
                                  {"is-single-group", "true"},
                                  {"is-storable", "true"},
                                  {"state-names", "Off;Peaking;Lo-shelf|Lo-shlf"}});
    ASSERT_EQ(message, "");
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_EQ(info.elementSize, 1);
    // No data-type was given, so float is the default.
    EXPECT_EQ(info.dataType, CAudioParamInfo::kDataFloat);
    EXPECT_EQ(info.singleGroup, 1);
    EXPECT_EQ(info.singleElement, 0);
    EXPECT_EQ(info.storable, 1);
    // The attributes ask only for storable; being storable makes a parameter global as well.
    EXPECT_EQ(info.global, 1);
    EXPECT_EQ(info.persistent, 0);
    EXPECT_EQ(utf8(info.visualName), "Band count");
    // This is the name of the object in the tree, not an attribute.
    EXPECT_EQ(utf8(info.name), "p");
    EXPECT_EQ(utf8(info.registryPath), "^.reg");
    ASSERT_EQ(info.converters.getCount(), 1);
    EXPECT_EQ(info.minValues[0], 3.0);
    EXPECT_EQ(info.maxValues[0], 30.0);
    // A state name may carry a short form after a bar: "Lo-shelf|Lo-shlf" gives "Lo-shlf" here,
    // and a name without a bar serves as its own short form.
    EXPECT_EQ(namesOf(info.shortStateNames), (std::vector<std::string>{"Off", "Peaking", "Lo-shlf"}));
    EXPECT_EQ(info.defaultValues.getGroupCount(), 1);
    EXPECT_EQ(info.defaultValues.getValues(0)[0], 10.0);
    EXPECT_EQ(info.defaultValues.getElementDefaults().getCount(), 1);
    EXPECT_TRUE(info.defaultValues.isSingleGroup());
}

TEST_F(ParamDefTest, ElementSizeAndDataType)
{
    struct Case {
        AttrList attrs;
        // The message repeats the attribute text as written, so a missing size leaves two spaces
        // in a row.
        const char* message;
        // The type is matched with its case: "string" gives 1 and "raw" gives 2, but "String" is
        // not recognised and gives 0 without an error. The type is already set when the check on
        // non-float sizes fails, hence the 1 in that row.
        int32_t dataType;
    } cases[] = {
        {{}, "Invalid element size  specified.", 0},
        {{{"element-size", "0"}}, "Invalid element size 0 specified.", 0},
        {{{"element-size", "x"}}, "Invalid element size x specified.", 0},
        {{{"element-size", "2"}, {"data-type", "string"}}, "Invalid element size 2 for non-float data specified.", 1},
        {{{"element-size", "1"}, {"data-type", "String"}, {"converter", "shared::audio.paramcvt.real"},
          {"min-values", "0"}, {"max-values", "1"}, {"def-values", "0.5"}},
         "", 0},
        {{{"element-size", "1"}, {"data-type", "raw"}, {"converter", "shared::audio.paramcvt.text"}}, "", 2},
    };
    for (const Case& c : cases) {
        auto [def, message] = define(c.attrs);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(def->getInfo().dataType, c.dataType);
        def->destroy();
    }
}

TEST_F(ParamDefTest, FlagsFollowPersistence)
{
    struct Case {
        AttrList flags;
        // Persistent wins over storable: with both requested, storable ends as 0. Any one of the
        // three flags is enough to make the parameter global.
        uint8_t global, storable, persistent;
    } cases[] = {
        {{{"is-persistent", "true"}, {"is-storable", "true"}}, 1, 0, 1},
        {{{"is-storable", "true"}}, 1, 1, 0},
        {{{"is-global", "true"}}, 1, 0, 0},
        {{}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AttrList attrs = {{"element-size", "1"}, {"converter", "shared::audio.paramcvt.percent"}, {"min-values", "0"},
                          {"max-values", "100"}, {"def-values", "50"}};
        // The flags are added to a set that is complete without them, so they alone account for
        // the differences between the cases.
        attrs.insert(attrs.end(), c.flags.begin(), c.flags.end());
        auto [def, message] = define(attrs);
        ASSERT_EQ(message, "");
        EXPECT_EQ(def->getInfo().global, c.global);
        EXPECT_EQ(def->getInfo().storable, c.storable);
        EXPECT_EQ(def->getInfo().persistent, c.persistent);
        // The default is stored after conversion: the percent converter turns the text 50 into
        // 0.5.
        EXPECT_EQ(def->getInfo().defaultValues.getValues(0)[0], 0.5);
        def->destroy();
    }
}

TEST_F(ParamDefTest, ConverterNamesOnePerValueIndex)
{
    // Three values per element need three converters, but only the first is named. The other two
    // names are stored as empty, and looking up the first empty one fails. All three are in the
    // list because the names are collected before the error ends the work.
    auto [def, message] = define({{"element-size", "3"}, {"converter", "shared::audio.paramcvt.real"}});
    EXPECT_EQ(message, "Audio parameter converter '' not found.");
    EXPECT_EQ(namesOf(def->getInfo().converterNames),
              (std::vector<std::string>{"shared::audio.paramcvt.real", "", ""}));
    def->destroy();
    // The first converter attribute has no number and the second ends in 2. Bounds are separated
    // by spaces, one for each value, and each is read by the converter at its position, so "20k"
    // becomes 20000.
    auto [two, ok] = define({{"element-size", "2"},
                             {"converter", "shared::audio.paramcvt.freq"},
                             {"converter2", "shared::audio.paramcvt.gain"},
                             {"min-values", "20 -24"},
                             {"max-values", "20k 48"},
                             {"def-values", "1k 0,2k -6"}});
    ASSERT_EQ(ok, "");
    const CAudioParamInfo& info = two->getInfo();
    EXPECT_EQ(info.maxValues[0], 20000.0);
    // The gain text is in decibels and the stored value is a factor: 10^(48/20) is about 251.19,
    // and -6 gives 10^(-6/20), about 0.501.
    EXPECT_NEAR(info.maxValues[1], 251.19, 1e-2);
    ASSERT_EQ(info.defaultValues.getElementCount(0), 2);
    // A comma separates elements and a space the values within one, stored one after another. "1k
    // 0,2k -6" puts the second element's frequency at index 2 and its gain at index 3.
    EXPECT_EQ(info.defaultValues.getValues(0)[2], 2000.0);
    EXPECT_NEAR(info.defaultValues.getValues(0)[3], 0.501, 1e-3);
}

TEST_F(ParamDefTest, SwitchValuesAndNames)
{
    // One value that cannot be read, as in "1,x,3", drops the whole list together with its names,
    // and so does an empty list. Empty pieces between commas are skipped. Missing names are filled
    // up with empty ones, while surplus names are kept.
    struct Case {
        const char* values;
        const char* names;
        std::vector<double> switchValues;
        std::vector<std::string> switchNames;
    } cases[] = {
        {"1,x,3", "A,B,C", {}, {}},
        {"0,1", "Off", {0.0, 1.0}, {"Off", ""}},
        {"20000", "Off,Extra", {20000.0}, {"Off", "Extra"}},
        {",5,", ",,Five", {5.0}, {"Five"}},
        {"", "Off", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        auto [def, message] = define({{"element-size", "1"}, {"converter", "shared::audio.paramcvt.freq"},
                                      {"min-values", "20"}, {"max-values", "20000"}, {"def-values", "Off"},
                                      {"switch-values", c.values}, {"switch-names", c.names}});
        const CAudioParamInfo& info = def->getInfo();
        std::vector<double> values(info.switchValues.begin(), info.switchValues.end());
        // Switch values are not held to the parameter's range: 0, 1 and 5 survive although the
        // minimum is 20.
        EXPECT_EQ(values, c.switchValues);
        EXPECT_EQ(namesOf(info.switchNames), c.switchNames);
        // The default "Off" reads as the switch value only where the first word is "Off".
        const bool offIsWord = !c.switchNames.empty() && c.switchNames[0] == "Off";
        EXPECT_EQ(message, offIsWord ? "" : "Default values parsing error.");
        def->destroy();
    }
}

TEST_F(ParamDefTest, DefaultValues)
{
    auto [text, m1] = define({{"element-size", "1"}, {"data-type", "string"}, {"converter", "shared::audio.paramcvt.text"}});
    ASSERT_EQ(m1, "");
    ASSERT_EQ(text->getInfo().defaultValues.getGroupCount(), 1);
    ASSERT_EQ(text->getInfo().defaultValues.getElementCount(0), 1);
    // For text data the stored number is not the value but the id of an item in the definition's
    // own item set, so it is turned back into an integer for the lookup.
    const double id = text->getInfo().defaultValues.getValues(0)[0];
    EXPECT_EQ(utf8(text->getInfo().defaultValues.getItems().getString(int32_t(id))), "");
    // No bounds were given for the text; this upper limit is filled in by the definition itself.
    EXPECT_EQ(text->getInfo().maxValues[0], 8388608.0);
    text->destroy();

    // With two values per element, "1 2,3 4" is two full elements. "1,2" closes the first element
    // after a single value, and "1 2 3" has one value too many; each has its own message.
    struct Case {
        const char* size;
        const char* defValues;
        const char* message;
    } cases[] = {
        {"1", "1,2;3", ""},
        {"2", "1 2,3 4", ""},
        {"2", "1,2", "Not enough default elements at pos 1."},
        {"2", "1 2 3", "Default values parsing error."},
        {"1", "x", "Default values parsing error."},
        {"1", "", "Default values parsing error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defValues);
        // The second converter and second bounds are passed for size 1 too, where they are surplus
        // and cause no error.
        auto [def, message] = define({{"element-size", c.size}, {"converter", "shared::audio.paramcvt.real"},
                                      {"converter2", "shared::audio.paramcvt.real"}, {"min-values", "0 0"},
                                      {"max-values", "10 10"}, {"def-values", c.defValues}});
        EXPECT_EQ(message, c.message);
        def->destroy();
    }
    // Values are clamped to the range as they are read.
    auto [clamped, m2] = define({{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                                 {"min-values", "0"}, {"max-values", "10"}, {"def-values", "12,-1"}});
    // A default outside the range is not an error: 12 is stored as 10 and -1 as 0.
    ASSERT_EQ(m2, "");
    EXPECT_EQ(clamped->getInfo().defaultValues.getValues(0)[0], 10.0);
    EXPECT_EQ(clamped->getInfo().defaultValues.getValues(0)[1], 0.0);
}

TEST_F(ParamDefTest, BoundAndStateErrorsNameTheDefinition)
{
    // Equal bounds leave a range of zero. No def-values are given either, yet the message is about
    // the range, so the bounds are checked before the defaults are read.
    auto [def, message] = define({{"element-size", "1"}, {"converter", "shared::audio.paramcvt.real"},
                                  {"min-values", "5"}, {"max-values", "5"}});
    EXPECT_EQ(message, "Zero default min-max values difference detected in element 0.");
    def->destroy();
    // A leading @ makes the attribute refer to a list by name instead of spelling out the states.
    // The error quotes the reference with its @.
    auto [states, m2] = define({{"element-size", "1"}, {"converter", "shared::audio.paramcvt.enum"},
                                {"min-values", "0"}, {"max-values", "3"}, {"state-names", "@no-such-list"}});
    EXPECT_EQ(m2, "No state names data available in '@no-such-list'.");
}

} // namespace
} // namespace zel::test
