/*
 * Drives the inputs of the generated value lists (the client's channel counts, the parameter
 * bridges, the selected group) and compares the texts the lists then show with literals. Every
 * fixture test starts from SetUp's loaded document and changes one input at a time, and items()
 * reads a list back through its "ui." name. Nothing pumps after SetUp, so a list has to be up to
 * date as soon as the setter or event returns. Values set on a bridge stay for the rest of the
 * test, so later steps build on earlier ones. The last test makes its lists directly from
 * attributes instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueListAudio.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::takeErrorMessage;
using test::UIBindingTest;
using test::utf8;
using Items = std::vector<std::string>;

using test::fullTextsOf;
using test::titlesOf;

// The generated lists of BindingAudioLists.xml, their parameters known (one pump) and the
// interface client's counts set by hand: four inputs, four internal channels.
class ValueListAudio : public UIBindingTest {
protected:
    void SetUp() override
    {
        // The base comes first because the lines below work through the instance. The counts come
        // last, so that the lists of the loaded document receive the two events.
        UIBindingTest::SetUp();
        load("BindingAudioLists.xml");
        instance->pump();
        setCounts(4, 2, 0, 4);
    }

    void setCounts(uint32_t inputs, uint32_t outputs, uint32_t sideChains, uint32_t internal)
    {
        // The fields alone tell the lists nothing; the two events do. Side chains are counted
        // within the inputs: 4 inputs with 2 side chains leave two plain inputs. A failed ASSERT
        // ends this helper, not the calling test.
        CAudioInterfaceClient* client = instance->client;
        client->inputChannelCount = inputs;
        client->outputChannelCount = outputs;
        client->sidechainChannelCount = sideChains;
        client->intChannelCount = internal;
        ASSERT_EQ(client->sendEvent(CString("update-io-channel-counts"), false), nullptr);
        ASSERT_EQ(client->sendEvent(CString("update-internal-channel-count"), false), nullptr);
    }

    // Plain values of a routing parameter's elements, from element 0 on.
    void setValues(const char* bridge, std::vector<double> values)
    {
        auto* b = find<CParamBridge>(bridge);
        for (size_t e = 0; e < values.size(); ++e) {
            // The bridge takes an array of kMaxValues; the entries after the first are zero here.
            // The leading 0 in the call is the group, so values for another group need a direct
            // call to setPlainValues.
            double v[CParamBridge::kMaxValues] = {values[e]};
            b->setPlainValues(0, int32_t(e), v);
        }
    }

    void setText(const char* bridge, int32_t element, const char* text)
    {
        find<CParamBridge>(bridge)->setDataString(0, element, 0, CString(text));
    }

    void selectGroup(int32_t group)
    {
        // The index counts from 0, so 2 selects the group titled "C". A null result means no
        // error.
        ASSERT_EQ(find<CParamGroupSelector>("ui.gsel")->setAttrInt(CString("group-index"), group, true), nullptr);
    }

    Items items(const char* name)
    {
        // Whether a text is cut at ";" depends on the list: "groups" gives "A", while
        // "groups-plain" gives "A;1" whole.
        return titlesOf(find<CValueList>((std::string("ui.") + name).c_str()));
    }
};

TEST_F(ValueListAudio, ScalesCountsAndChannelNumbers)
{
    // The values are spread evenly with both ends included: three from 20 to 80 are 60 / 2 = 30
    // apart, hence 50 in the middle. A single value has no ends to show and takes the midpoint,
    // (20 + 80) / 2 = 50. A count of 0 gives an empty list.
    auto* scale = find<CValueListAudio>("ui.scale");
    EXPECT_EQ(titlesOf(scale), (Items{"20", "80"}));
    ASSERT_EQ(scale->setAttrInt(CString("value-count"), 1, true), nullptr);
    EXPECT_EQ(titlesOf(scale), (Items{"50"}));
    ASSERT_EQ(scale->setAttrInt(CString("value-count"), 3, true), nullptr);
    EXPECT_EQ(titlesOf(scale), (Items{"20", "50", "80"}));
    ASSERT_EQ(scale->setAttrInt(CString("value-count"), 0, true), nullptr);
    EXPECT_EQ(titlesOf(scale), Items{});

    EXPECT_EQ(items("outs"), (Items{"OUT1", "OUT2"}));
    // Eleven channels go past the digits. A channel is one character counted up from '0', so the
    // tenth is '0' + 10 = ':' and the eleventh ';', not "10" and "11".
    setCounts(4, 2, 2, 11);
    const Items channels = items("channels");
    ASSERT_EQ(channels.size(), 11u);
    EXPECT_EQ(channels[0], "1");
    EXPECT_EQ(channels[8], "9");
    EXPECT_EQ(channels[9], ":");
    EXPECT_EQ(channels[10], ";");
    EXPECT_EQ(items("ins"), (Items{"L", "R", "(S)", "(C)"})) << "the last two inputs are side chains";
    // An empty name still takes its place as "?", so the inputs after it keep their positions.
    setText("ui.in-channel-names-bridge", 1, "");
    EXPECT_EQ(items("ins"), (Items{"L", "?", "(S)", "(C)"}));
}

TEST_F(ValueListAudio, CurrentGroupFollowsTheSelector)
{
    EXPECT_EQ(items("curgroup"), (Items{"A"}));
    selectGroup(2);
    EXPECT_EQ(items("curgroup"), (Items{"C"}));
    // The event goes straight to the list without attributes while the selector still stands at
    // group 2. That "?" appears instead of "C" shows that the list takes the index from the event.
    CAttrMap none;
    ASSERT_EQ(find<CObject>("ui.curgroup")->runEvent(CString("group-change"), &none), nullptr);
    EXPECT_EQ(items("curgroup"), (Items{"?"})) << "no index counts as -1";
}

TEST_F(ValueListAudio, EnumeratedStatesAndNumbers)
{
    EXPECT_EQ(items("states"), (Items{"M1", "FX1", "M3", "M3+"}));
    EXPECT_EQ(items("states-hidden"), (Items{"M1", "FX1"})) << "ends before the first Reserve";
    EXPECT_EQ(items("numbers"), (Items{"0", "1", "2", "3"})) << "the lowest state has no name";
    // The lowest state shows "---" and has no second part; the others repeat their number after
    // the separator, which the titles cut off.
    auto* paired = find<CValueList>("ui.numbers-paired");
    EXPECT_EQ(titlesOf(paired), (Items{"---", "1", "2", "3"}));
    EXPECT_EQ(fullTextsOf(paired), (Items{"---", "1;1", "2;2", "3;3"}));
}

TEST_F(ValueListAudio, ElementTextsOfTheCurrentGroup)
{
    // Two elements of the gain parameter, 1.5 and -2 by default: the short forms have one decimal
    // below 10.
    EXPECT_EQ(items("gains"), (Items{"1.5", "-2.0"}));
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    double twelve[CParamBridge::kMaxValues] = {12.4};
    // The first index is the group: group 2 gets 12.4 while group 0 is still the current one.
    gain->setPlainValues(2, 0, twelve);
    EXPECT_EQ(items("gains"), (Items{"1.5", "-2.0"})) << "another group";
    // Element 0 now comes from group 2, where 12.4 loses its decimal for being 10 or more. Element
    // 1 was never set there and keeps the default -2.
    selectGroup(2);
    EXPECT_EQ(items("gains"), (Items{"12", "-2.0"}));
    // Without a format id a scale shows the value texts of its first elements; past the last
    // element the bridge answers with element 0's default.
    EXPECT_EQ(items("gain-scale"), (Items{"12.40", "-2.00", "1.50"}));
}

TEST_F(ValueListAudio, AnInactiveParameterEmptiesTheList)
{
    auto* states = find<CValueList>("ui.states");
    test::CProbeObject* changed = listener("ui.states", "values-changed");
    CObject* value = find<CObject>("ui.states.ui-param-value");
    // An empty bridge name unbinds the list's value. The list must empty itself and announce that,
    // and must build the same four items again once the bridge is named below. The number of
    // announcements is left open, hence the GE.
    ASSERT_EQ(value->setAttr(CString("bridge"), CString(""), true), nullptr);
    EXPECT_EQ(titlesOf(states), Items{});
    EXPECT_GE(changed->pings, 1);
    ASSERT_EQ(value->setAttr(CString("bridge"), CString("ui.qmode-bridge"), true), nullptr);
    EXPECT_EQ(titlesOf(states), (Items{"M1", "FX1", "M3", "M3+"}));
}

TEST_F(ValueListAudio, FullLabelsOfInputsPairsAndSideChains)
{
    // Element e is input e, and its value is the channel it feeds, counted from 1, with 0 for
    // none. L and R both feed channel 1 here, so they share one label whose superscript is the
    // channel number.
    setValues("ui.in-routing-bridge", {1, 1, 0, 0});
    EXPECT_EQ(items("full"), (Items{"(L+R)[SUP]1[/SUP]"}));
    setValues("ui.in-routing-bridge", {1, 0, 0, 0});
    EXPECT_EQ(items("full"), (Items{"L[SUP]1[/SUP]"}));

    // One mid-side pair of two channels.
    setValues("ui.in-routing-bridge", {1, 2, 0, 0});
    // The two channels marked 1 form the pair: both labels name both inputs, with "m" on the first
    // channel and "s" on the second. The pairs are cleared afterwards, or they would show in the
    // side-chain labels below.
    setValues("ui.ms-pairs-bridge", {1, 1, 0, 0});
    EXPECT_EQ(items("full"), (Items{"(mL & R)[SUP]1[/SUP]", "(sL & R)[SUP]2[/SUP]"}));
    setValues("ui.ms-pairs-bridge", {0, 0, 0, 0});

    // Channel 0 takes its side chain from channel 1, fed by S.
    setValues("ui.in-routing-bridge", {1, 1, 2, 0});
    // Unlike the routing, this parameter counts channels from 0 and uses -1 for none. The value 1
    // on element 0 therefore means the channel labelled 2.
    setValues("ui.sidechain-bridge", {1, -1, -1, -1});
    EXPECT_EQ(items("full"), (Items{"(L+R)/S[SUP]1[/SUP]", "S[SUP]2[/SUP]"}));
    EXPECT_EQ(items("numbered"), (Items{"1", "2"}));
    EXPECT_EQ(items("names"), (Items{"L", "S"}));
    EXPECT_EQ(items("labels"), (Items{"L;1", "S;2"}));
}

TEST_F(ValueListAudio, MutedAndOtherGroupsChannels)
{
    // The first three inputs feed a channel each and the fourth feeds none; the third channel
    // belongs to group 1. This gives every reason for -1 a channel of its own.
    setValues("ui.in-routing-bridge", {1, 2, 3, 0});
    setValues("ui.grouping-bridge", {0, 0, 1, 0});
    setValues("ui.sidechain-mute-bridge", {0, 1, 0, 0});
    EXPECT_EQ(items("full"), (Items{"L[SUP]1[/SUP]"}));
    EXPECT_EQ(items("per-channel"), (Items{"0", "-1", "-1", "-1"}))
        << "muted, of another group, and without inputs";
    // Showing all groups brings back just the third channel; the muted one and the one without
    // inputs stay at -1.
    ASSERT_EQ(find<CObject>("ui.per-channel")->setAttr(CString("routing-label-show-all-groups"), CString("true"), true),
              nullptr);
    EXPECT_EQ(items("per-channel"), (Items{"0", "-1", "1", "-1"}));
}

TEST_F(ValueListAudio, GroupsAndTheCurrentOneMarked)
{
    setValues("ui.in-routing-bridge", {1, 0, 0, 0});
    // No channel is in group 1, so "B" is missing from the lists. The one routed input feeds a
    // channel of group 0, which leaves group 2 without any.
    setValues("ui.grouping-bridge", {0, 0, 2, 2});
    selectGroup(2);
    auto* groups = find<CValueList>("ui.groups");
    EXPECT_EQ(fullTextsOf(groups), (Items{"A;1", "[N/A]C;3"}));
    EXPECT_EQ(titlesOf(groups), (Items{"A", "[N/A]C"}));
    EXPECT_EQ(items("groups-plain"), (Items{"A;1", "C;3"})) << "no selector: nothing marked";
    EXPECT_EQ(items("groups-routed"), (Items{"A;1"})) << "group 2 has no routed input";

    // Colour titles in front: group 0 takes colour 1 (no title: its colour's name), group 2 colour
    // 0 ("Red"); an index beyond the titles shows the name alone.
    auto* colors = find<CParamBridge>("ui.group-color-bridge");
    double one[CParamBridge::kMaxValues] = {1.0};
    colors->setPlainValues(0, 0, one);
    EXPECT_EQ(items("groups-colored"), (Items{"Custom2 A;1", "Red C;3"}));
    double far[CParamBridge::kMaxValues] = {7.0};
    colors->setPlainValues(2, 0, far);
    EXPECT_EQ(items("groups-colored"), (Items{"Custom2 A;1", "C;3"}));
}

TEST_F(ValueListAudio, BadModesAndFormatsFailTheInit)
{
    // A number format is applied to one floating-point value, so it must hold exactly one
    // conversion for it. "%*f" would take its width from a second argument, and "%lf" is refused
    // as well. A missing format counts as an empty one and fails with the same message.
    const struct {
        std::vector<std::pair<const char*, const char*>> attrs;
        const char* message;
    } cases[] = {
        {{{"mode", "audio-nothing"}}, "Invalid value list mode specified: audio-nothing"},
        {{{"mode", "audio-routing-labels"}, {"routing-label-mode", "most"}, {"ui-param-tag", "uip"}},
         "Invalid routing label mode specified: most"},
        {{{"mode", "audio-min-max"}, {"format", "%s"}},
         "Attribute 'format' is not a number format with one floating-point conversion: '%s'"},
        {{{"mode", "audio-min-max"}, {"format", "%f %f"}},
         "Attribute 'format' is not a number format with one floating-point conversion: '%f %f'"},
        {{{"mode", "audio-min-max"}, {"format", "%*f"}},
         "Attribute 'format' is not a number format with one floating-point conversion: '%*f'"},
        {{{"mode", "audio-min-max"}, {"format", "%lf"}},
         "Attribute 'format' is not a number format with one floating-point conversion: '%lf'"},
        {{{"mode", "audio-min-max"}}, "Attribute 'format' is not a number format with one floating-point conversion: ''"},
        {{{"mode", "audio-ins"}}, "Run-time template '' does not exist."},
    };
    for (const auto& c : cases) {
        CAttrMap attrs;
        for (const auto& [name, value] : c.attrs)
            attrs.setText(CString(name), CString(value));
        CValueListAudio* made = nullptr;
        EXPECT_EQ(takeErrorMessage(instance->ui->createChild(made, CString("ui:value-list"), CString("bad"), false,
                                                              nullptr, &attrs)),
                  c.message);
        // A failed init can still hand out an object, which then has to be destroyed here.
        if (made != nullptr)
            made->destroy();
    }
    // Literal text and "%%" around one conversion are fine, and the text stays within 127 bytes.
    CAttrMap attrs;
    attrs.setText(CString("mode"), CString("audio-min-max"));
    // The width of 8 includes the sign and is filled with zeros: -1 becomes "-001.000". The value
    // is the midpoint for a count of 1, halfway between 0 and the maximum of -2.
    attrs.setText(CString("format"), CString("%% %+08.3f dB"));
    attrs.setText(CString("value-count"), CString("1"));
    attrs.setText(CString("max-value"), CString("-2"));
    CValueListAudio* made = nullptr;
    ASSERT_EQ(takeErrorMessage(instance->ui->createChild(made, CString("ui:value-list"), CString("good"), false,
                                                          nullptr, &attrs)),
              "");
    EXPECT_EQ(titlesOf(made), (Items{"% -001.000 dB"}));
    // The number takes two characters ("-1"), so 125 of the 200 x's fit into the 127 bytes.
    const std::string wide = "%1.0f" + std::string(200, 'x');
    attrs.setText(CString("format"), CString(wide.c_str()));
    ASSERT_EQ(takeErrorMessage(instance->ui->createChild(made, CString("ui:value-list"), CString("wide"), false,
                                                          nullptr, &attrs)),
              "");
    ASSERT_EQ(made->getValueCount(), 1);
    EXPECT_EQ(utf8(made->getValue(0)), "-1" + std::string(125, 'x'));
}

} // namespace
} // namespace zel
