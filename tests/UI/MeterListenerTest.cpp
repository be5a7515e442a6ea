/*
 * Tests how a level meter listener turns delivered records into channel and band values and what
 * it tells its owner. Apart from the init test, the tests build an owner with one listener through
 * makeOwner, deliver records with send, and compare the listener's state and the owner's log.
 * Reading the log with take also empties it, so a comparison covers only what happened since the
 * previous take. Time is the fixture's clock, which a test moves by hand.
 */
#include <cmath>

#include "UI/MeterTestKit.h"

namespace zel::test {
namespace {

using Log = std::vector<std::string>;

class MeterListenerTest : public MeterTest {
protected:
    // An owner under "ui" with one listener "l" of source "src", made with the given attributes.
    CTestMeterOwner* makeOwner(std::vector<std::pair<std::string, std::string>> ownerAttrs,
                               std::vector<std::pair<std::string, std::string>> listenerAttrs,
                               std::vector<CViewNode> more = {})
    {
        // The defaults go in front, so an attribute given by the test comes after the default of
        // the same name and has to win. BandsCombineByTheOwnersModes depends on this: its "rms"
        // follows "max", and it expects rms results.
        ownerAttrs.insert(ownerAttrs.begin(), {{"combo-mode", "max"}, {"combo-mode-peak", "max"}});
        listenerAttrs.insert(listenerAttrs.begin(), {{"viz-name", "src"}, {"group-selector", "ui.groupsel"}});
        std::vector<CViewNode> children{CViewNode{"ui:level-meter-listener", "l", listenerAttrs, {}}};
        children.insert(children.end(), more.begin(), more.end());
        owner = make<CTestMeterOwner>(root->findObject(CString("ui")),
                                      {"uitest:meter-owner", "owner", ownerAttrs, children});
        if (owner == nullptr)
            return nullptr;
        listener = owner->listeners.isEmpty() ? nullptr : owner->listeners[0];
        // The lambda reads the member at each call, so assigning clock later in a test moves the
        // listener's time without setting it again.
        if (listener != nullptr)
            listener->setClock([this] { return clock; });
        // Drops what was logged during the build, so that a test starts with an empty log.
        owner->take();
        return owner;
    }

    double channelDb(int32_t channel, bool peak = false)
    {
        // Zero is also the dB value of a real level of 1.0, so a result of 0.0 alone does not
        // prove that the channel has data.
        double db = 0.0;
        listener->getChannelDb(channel, peak, db);
        return db;
    }

    CTestMeterOwner* owner = nullptr;
    CLevelMeterListener* listener = nullptr;
};

TEST_F(MeterListenerTest, BandsGrowUnlessTheCountIsLocked)
{
    ASSERT_NE(makeOwner({}, {{"init-band-count", "1"}}), nullptr);
    EXPECT_EQ(listener->getBandCount(), 1) << "set by the reset at attach";
    // Band 5 needs six bands, 0 to 5, so the count grows from 1 to 6. The level 0.5 is about -6.02
    // dB and the peak 0.7 about -3.10 dB.
    send("src", {{0, 0, 5, 0.5, 0.7}});
    EXPECT_EQ(listener->getBandCount(), 6);
    EXPECT_TRUE(listener->hasChannelData(0));
    EXPECT_TRUE(listener->hasBandData(5));
    EXPECT_EQ(owner->take(), (Log{"channel 0 0", "band 0 5", "summary"}));
    EXPECT_NEAR(channelDb(0), 20 * std::log10(0.5), 1e-9);
    EXPECT_NEAR(channelDb(0, true), 20 * std::log10(0.7), 1e-9);

    // The reset clears the data of the first delivery; without it the later check for missing
    // channel data would prove nothing about the dropped record.
    listener->reset();
    listener->setBandCount(1, true);
    owner->take();
    send("src", {{0, 0, 5, 0.5, 0.7}});
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_FALSE(listener->hasChannelData(0)) << "a locked count drops the record";
    EXPECT_EQ(owner->take(), Log{});
}

TEST_F(MeterListenerTest, ASingleAcceptedBandIsKeptAsBandZero)
{
    ASSERT_NE(makeOwner({{"accept-single-band", "2"}}, {}), nullptr);
    // Band 1 is not the accepted band 2, so the record leaves no trace. Band 2 of the next
    // delivery is stored at index 0, which is why the count stays 1 rather than growing to 3.
    send("src", {{0, 0, 1, 0.9, 0.9}});
    EXPECT_FALSE(listener->hasChannelData(0));
    send("src", {{0, 0, 2, 0.25, 0.5}});
    EXPECT_TRUE(listener->hasBandData(0));
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_DOUBLE_EQ(listener->getBandValue(0), 0.25);
    EXPECT_DOUBLE_EQ(listener->getBandPeak(0), 0.5);
}

TEST_F(MeterListenerTest, BandsCombineByTheOwnersModes)
{
    ASSERT_NE(makeOwner({{"combo-mode", "rms"}, {"combo-mode-peak", "min"}}, {}), nullptr);
    // The squares 0.25 and 0.0625 have the mean 0.15625, whose root 0.395 is about -8.06 dB. The
    // peaks combine on their own by "min": 0.6 of 0.9 and 0.6.
    send("src", {{0, 0, 0, 0.5, 0.9}, {0, 0, 1, 0.25, 0.6}});
    EXPECT_NEAR(channelDb(0), 20 * std::log10(std::sqrt((0.25 + 0.0625) / 2)), 1e-9);
    EXPECT_NEAR(channelDb(0, true), 20 * std::log10(0.6), 1e-9);
    double out = 0.0;
    CArray<double> none;
    // With no values the call returns false but still leaves a defined result in out.
    EXPECT_FALSE(listener->combineValues(none, CLevelMeterListenerOwner::kComboMax, out));
    EXPECT_EQ(out, 0.0) << "the floor";
    CArray<double> two;
    two.add(0.5);
    two.add(0.25);
    // From 0.5 and 0.25 the modes give: 0 the sum, 1 the larger, 2 the smaller, 3 the mean, 4 the
    // root of the mean square. Mode 9 is none of these; the call still returns true, and it has to
    // overwrite the 0.395 left in out by mode 4 with 0.0.
    const struct {
        uint32_t mode;
        double expected;
    } cases[] = {{0, 0.75}, {1, 0.5}, {2, 0.25}, {3, 0.375}, {4, std::sqrt(0.15625)}, {9, 0.0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(listener->combineValues(two, c.mode, out));
        EXPECT_DOUBLE_EQ(out, c.expected) << c.mode;
    }
}

TEST_F(MeterListenerTest, RecordsThatCannotBelongAreDropped)
{
    ASSERT_NE(makeOwner({}, {}), nullptr);
    send("other", {{0, 0, 0, 0.5, 0.5}});
    // The record fields are unsigned, so send turns -1 into 4294967295; the listener has to see it
    // as negative again instead of growing its arrays to that index.
    send("src", {{-1, 0, 0, 0.5, 0.5}, {0, 0, -1, 0.5, 0.5}});
    EXPECT_EQ(listener->getChannelCount(), 0) << "negative channel and band indexes";
    send("src", {{1, 1, 0, 0.5, 0.5}});
    EXPECT_EQ(listener->getChannelCount(), 0) << "another group, not accepted";
    owner->acceptsOtherGroupsField = true;
    // The same record as before, so only the owner's changed answer can explain the result.
    // Channel 1 brings the count to 2, as channel 0 is counted too.
    send("src", {{1, 1, 0, 0.5, 0.5}});
    EXPECT_TRUE(listener->hasChannelData(1));
    EXPECT_EQ(listener->getChannelCount(), 2);

    // Without a group selector every record counts as of the current group.
    owner->acceptsOtherGroupsField = false;
    ASSERT_EQ(listener->setAttr(CString("group-selector"), CString("ui.nowhere"), true), nullptr);
    send("src", {{0, 5, 0, 0.5, 0.5}});
    EXPECT_TRUE(listener->hasChannelData(0));
}

TEST_F(MeterListenerTest, AChannelListPlacesRecordsByChannelNumber)
{
    CObject* ui = root->findObject(CString("ui"));
    auto* list = make<CValueList>(ui, {"ui:value-list-manual", "chans", {}, {}});
    ASSERT_NE(list, nullptr);
    CPtrArray<CString> numbers;
    // The entries are channel numbers counted from 1, and the position of an entry is the index in
    // the meter. With "2", "1" a record of channel 0 looks for "1" and lands at index 1; channel 2
    // would need a "3" and is dropped until that is added.
    numbers.addCStr("2");
    numbers.addCStr("1");
    ASSERT_EQ(list->setValues(numbers), nullptr);
    ASSERT_NE(makeOwner({{"use-channel-routing", "true"}, {"audio-channels-list", "ui.chans"}}, {}), nullptr);
    EXPECT_EQ(listener->getChannelCount(), 2);
    send("src", {{0, 0, 0, 0.5, 0.5}});
    EXPECT_TRUE(listener->hasChannelData(1)) << "channel 0 is the entry \"1\"";
    EXPECT_FALSE(listener->hasChannelData(0));
    send("src", {{2, 0, 0, 0.5, 0.5}});
    EXPECT_EQ(listener->getChannelCount(), 2) << "channel 2 is not listed";
    numbers.addCStr("3");
    ASSERT_EQ(list->setValues(numbers), nullptr);
    EXPECT_EQ(listener->getChannelCount(), 3) << "a changed list resets";
    EXPECT_FALSE(listener->hasChannelData(1));
}

TEST_F(MeterListenerTest, ASilentSourceClearsWithinTwoPeriods)
{
    ASSERT_NE(makeOwner({}, {{"inactive-timeout", "0.35"}, {"interval-timer-tag", "expiry-timer"}}), nullptr);
    CObject* timer = listener->findObject(CString(".update-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->getAttrDouble("interval"), 0.35);
    // By the test clock the record is 0.25 old at the first tick, under the timeout of 0.35, and
    // 0.6 old at the second. Expiry is only looked at on a tick, so data can outlive the timeout
    // by almost one more period.
    clock = 0.1;
    send("src", {{0, 0, 0, 0.5, 0.5}});
    owner->take();
    clock = 0.35;
    ASSERT_EQ(takeErrorLines(timer->sendEvent(CString("tick"), false)), std::vector<std::string>{});
    EXPECT_TRUE(listener->hasChannelData(0));
    clock = 0.7;
    ASSERT_EQ(takeErrorLines(timer->sendEvent(CString("tick"), false)), std::vector<std::string>{});
    EXPECT_FALSE(listener->hasChannelData(0));
    EXPECT_EQ(owner->take(), (Log{"band 0 -1", "summary", "channel 0 -1", "band 0 -1", "summary"}))
        << "the bands expired, then the channels, which resets";

    // While the exchange is stopped nothing expires.
    clock = 1.0;
    send("src", {{0, 0, 0, 0.5, 0.5}});
    exchange->stopViz();
    // The record is now 4.0 old, far beyond the timeout, so only the stopped exchange can be what
    // keeps it.
    clock = 5.0;
    ASSERT_EQ(takeErrorLines(timer->sendEvent(CString("tick"), false)), std::vector<std::string>{});
    EXPECT_TRUE(listener->hasChannelData(0));
    exchange->startViz();
}

TEST_F(MeterListenerTest, ChannelsOfOtherGroupsLoseTheirData)
{
    ASSERT_NE(makeOwner({}, {}), nullptr);
    auto* groups = make<CValueList>(listener, {"ui:value-list-manual", "group-per-channel-values", {}, {}});
    ASSERT_NE(groups, nullptr);
    send("src", {{0, 0, 0, 0.5, 0.5}, {1, 0, 0, 0.5, 0.5}, {2, 0, 0, 0.5, 0.5}});
    owner->take();
    CPtrArray<CString> texts;
    // "x" is skipped without taking up a channel, so the groups of channels 0, 1 and 2 are 0, 1
    // and 0. The selector stands on group 0, hence only channel 1 loses its data.
    for (const char* t : {"0", "x", "1", "0"})
        texts.addCStr(t);
    ASSERT_EQ(groups->setValues(texts), nullptr);
    const CArray<int32_t>& of = listener->getGroupOfChannel();
    ASSERT_EQ(of.getCount(), 3) << "texts that are no group are skipped";
    EXPECT_EQ(of[1], 1);
    EXPECT_TRUE(listener->hasChannelData(0));
    EXPECT_FALSE(listener->hasChannelData(1));
    EXPECT_TRUE(listener->hasChannelData(2));
    EXPECT_EQ(owner->take(), (Log{"band 0 -1"}));
}

TEST_F(MeterListenerTest, AShortTimeoutMakesNoTimer)
{
    // The timer tag is the one that does produce a timer at 0.35 in
    // ASilentSourceClearsWithinTwoPeriods, so the short timeout alone makes the difference here.
    ASSERT_NE(makeOwner({}, {{"inactive-timeout", "0.01"}, {"interval-timer-tag", "expiry-timer"}}), nullptr);
    EXPECT_EQ(listener->findObject(CString(".update-timer")), nullptr);
}

TEST_F(MeterListenerTest, PausingDropsRecordsAndUnpausingResets)
{
    // Two bands from the start make index 1 valid for the reads below, although no record of band
    // 1 is ever accepted.
    ASSERT_NE(makeOwner({}, {{"init-band-count", "2"}}), nullptr);
    send("src", {{0, 0, 0, 0.5, 0.5}});
    EXPECT_DOUBLE_EQ(listener->getBandValue(0), 0.5);
    listener->setPaused(true);
    owner->take();
    send("src", {{0, 0, 1, 0.8, 0.8}});
    EXPECT_FALSE(listener->hasBandData(1));
    EXPECT_EQ(owner->take(), Log{});
    listener->setPaused(false);
    // The reset reports itself with -1 in place of a channel or band number, then asks for a
    // summary.
    EXPECT_EQ(owner->take(), (Log{"channel 0 -1", "band 0 -1", "summary"}));
    EXPECT_FALSE(listener->hasChannelData(0));
    EXPECT_EQ(listener->getBandValue(0), 0.0);
    EXPECT_EQ(listener->getBandValue(1), 0.0);
}

TEST_F(MeterListenerTest, RawModeHandsRecordsOnAsTheyCome)
{
    ASSERT_NE(makeOwner({}, {{"is-raw-mode", "true"}}), nullptr);
    send("src", {{1, 0, 0, 0.5, 0.5}});
    // A raw record skips the channel, band and summary calls: the log holds this one entry. The
    // level has six decimals because std::to_string prints a double that way.
    EXPECT_EQ(owner->take(), (Log{"raw 0 1 0.500000"}));
}

TEST_F(MeterListenerTest, InitNeedsAnOwnerAndASource)
{
    CObject* ui = root->findObject(CString("ui"));
    CObject* out = nullptr;
    EXPECT_EQ(takeErrorMessage(build(ui, {"ui:level-meter-listener", "orphan", {{"viz-name", "src"}}, {}}, out)),
              "Incompatible type of object '^' ('ui') at ui.orphan.");
    EXPECT_EQ(takeErrorMessage(build(ui,
                                     {"uitest:meter-owner",
                                      "o",
                                      {{"combo-mode", "max"}, {"combo-mode-peak", "max"}},
                                      {CViewNode{"ui:level-meter-listener", "l", {}, {}}}},
                                     out)),
              "Visual object name is not defined.");
    // The peak mode is missing here too, yet the message is about the combo mode, so that one is
    // checked first. The next case has a valid combo mode and fails on the missing peak mode:
    // neither has a default, which is why makeOwner supplies both.
    EXPECT_EQ(takeErrorMessage(build(ui, {"uitest:meter-owner", "o", {{"combo-mode", "median"}}, {}}, out)),
              "Invalid combo mode.");
    EXPECT_EQ(takeErrorMessage(build(ui, {"uitest:meter-owner", "o", {{"combo-mode", "sum"}}, {}}, out)),
              "Invalid peak combo mode.");
}

} // namespace
} // namespace zel::test
