/*
 * Drives CParamBridge, which holds a client-side copy of a parameter's description and values,
 * against an instance that also has the audio side. Reads are answered from the bridge's copy,
 * while writes change that copy and leave as messages. takeSent returns the messages recorded so
 * far and clears the record, audioValue shows what the audio side holds, and pump lets answers and
 * undo steps come back to the client.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Core/CMemoryReader.h"
#include "support/CMessageBytes.h"
#include "UI/CParamBridge.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::CBytes;
using test::UIBindingTest;
using test::utf8;

using ParamBridge = UIBindingTest;

TEST_F(ParamBridge, InformationAndValuesArriveOnTheClientsTick)
{
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    ASSERT_TRUE(gain->hasInfo());
    EXPECT_EQ(utf8(gain->getVisualName()), "Gain");
    EXPECT_EQ(gain->getElementCount(2), 2);
    double v[4] = {};
    // The result is the number of values stored in v, one for this element, not the size of the
    // group.
    EXPECT_EQ(gain->getPlainValues(1, 1, v), 1);
    EXPECT_EQ(v[0], -2.0);
    EXPECT_EQ(gain->getNormValues(0, 0, v), 1);
    // Gain runs from -24 to 24, so 1.5 becomes 25.5 / 48 = 0.53125. Normalised 1.0 is the upper
    // end, 24.
    EXPECT_DOUBLE_EQ(v[0], (1.5 + 24.0) / 48.0);
    EXPECT_EQ(gain->normToDisplay(0, 1.0), 24.0);
    CString text;
    gain->getValueText(0, 1, 0, text, 0);
    EXPECT_EQ(utf8(text), "-2.00");
    EXPECT_TRUE(find<CParamBridge>("ui.mode-bridge")->isSingleGroup());
}

// Element 5 of a group of two: one record for elements 2 to 5, the gap at the element defaults
// (element 0's beyond them), written out here from the record's layout.
TEST_F(ParamBridge, AWriteBeyondTheGroupsEndFillsTheGapWithDefaults)
{
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    const double seven[1] = {7.0};
    gain->setPlainValues(0, 5, seven);
    const std::vector<test::CSentMessage> sent = instance->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Elements 2, 3 and 4 are the gap and carry 1.5, the default of element 0, and element 5
    // carries the 7.0. That makes four doubles for an element count of 4. The comparison is byte
    // for byte, so a change in field order or width fails here.
    const std::vector<uint8_t> expected = CBytes()
                                              .text("change-param")
                                              .u32(uint32_t(gain->getListenerId()))
                                              .u32(0xFFFFFFFFu)
                                              .u32(0)  // group
                                              .u32(2)  // first element
                                              .u32(4)  // element count
                                              .u32(0)  // replace
                                              .u32(1)  // values per element
                                              .u32(0)  // data type
                                              .u32(0)  // single group
                                              .u32(0)  // single element
                                              .f64(1.5).f64(1.5).f64(1.5).f64(7.0)
                                              .bytes;
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(gain->getElementCount(0), 6) << "applied to the bridge's copy at once";
    // No pump is needed before this: the audio side already has the write, including the filled
    // gap.
    EXPECT_EQ(instance->audioValue("plugin.gain", 0, 5), 7.0);
    EXPECT_EQ(instance->audioValue("plugin.gain", 0, 3), 1.5);
}

TEST_F(ParamBridge, ValuesAreClampedToTheRangeBeforeTheyLeave)
{
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    const double high[1] = {30.0};
    gain->setPlainValues(1, 0, high);
    EXPECT_EQ(instance->audioValue("plugin.gain", 1, 0), 24.0);
    const double low[1] = {-0.3};
    // Normalised values are limited to 0 to 1 first, so -0.3 becomes 0, which is -24 in plain
    // units.
    gain->setNormValues(1, 1, low);
    EXPECT_EQ(instance->audioValue("plugin.gain", 1, 1), -24.0);
    const double over[1] = {1.3};
    // Without the limit, 1.3 would convert to -24 + 1.3 * 48 = 38.4, well outside the range.
    gain->setNormValues(2, 0, over);
    const std::vector<test::CSentMessage> sent = instance->takeSent();
    ASSERT_EQ(sent.size(), 3u);
    double last = 0.0;
    const std::vector<uint8_t> p = sent[2].payload();
    // The record ends with its values and this write has a single one, so the last eight bytes are
    // that double. Copying them avoids reading a double from an address that may not be aligned.
    std::memcpy(&last, p.data() + p.size() - 8, 8);
    EXPECT_EQ(last, 24.0) << "1.3 is taken as 1.0 before conversion";

    gain->setDataString(0, 0, 0, CString("loud"));
    EXPECT_TRUE(instance->takeSent().empty()) << "a text the converter refuses sends nothing";
    gain->setDataString(0, 0, 0, CString("-3.5"));
    EXPECT_EQ(instance->audioValue("plugin.gain", 0, 0), -3.5);
}

TEST_F(ParamBridge, InformationWithFlagZeroEmptiesTheBridge)
{
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    // The flag is the whole message here. Nothing follows it, and the read still has to succeed.
    const uint8_t none[4] = {0, 0, 0, 0};
    CMemoryReader reader(none, 4);
    ASSERT_EQ(gain->readParamInfo(&reader), nullptr);
    EXPECT_FALSE(gain->hasInfo());
    EXPECT_EQ(gain->normToPlain(0, 1.0), 0.0);
    EXPECT_EQ(gain->plainToNorm(0, 3.0), 0.0);
    EXPECT_EQ(gain->normToDisplay(0, 1.0), 0.0);
    EXPECT_EQ(gain->plainToNormClamped(0, 3.0), 0.0);
    EXPECT_EQ(gain->getElementCount(0), 0);
    // Starts with a text in it, so the check shows that normToText clears its output and does not
    // merely leave it alone.
    CString text("x");
    gain->normToText(text, 0, 0.5, 0);
    EXPECT_TRUE(text.isEmpty());
    const double one[1] = {1.0};
    // With no information there is no range or group to apply a change to, so writes, reset and
    // begin all have to pass quietly without a message.
    gain->setPlainValues(0, 0, one);
    gain->setNormValues(0, 0, one);
    gain->resetParam(0, 0, -1, true, false);
    gain->beginChange(0, false, -1, nullptr, false);
    EXPECT_TRUE(instance->takeSent().empty());
}

// Undo entries take the visual name, and the group names for parameters with groups; without
// configured names the client names groups by their numbers from 1.
TEST_F(ParamBridge, UndoEntriesAreNamedAfterTheParameterAndItsGroups)
{
    auto* gain = find<CParamBridge>("ui.gain-bridge");
    auto* mode = find<CParamBridge>("ui.mode-bridge");
    const double two[1] = {2.0};

    // Group 3 is given, but this parameter has a single group, so its entry is named "Mode change"
    // with no number.
    mode->beginChange(3, false, -1, nullptr, false);
    mode->setPlainValues(3, 0, two);
    mode->submitChange();

    CArray<int32_t> groups;
    groups.add(0);
    groups.add(2);
    // The list decides the name, not the group argument: groups 0 and 2 give "(1, 3)", and group 1
    // does not appear.
    gain->beginChange(1, false, -1, &groups, false);
    gain->setPlainValues(0, 0, two);
    gain->setPlainValues(2, 0, two);
    gain->submitChange();

    // No change is open at this point, so the reset makes an undo step of its own, named after
    // group 1 as "(2)".
    gain->resetParam(1, 0, -1, true, false);
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Mode change", "Gain change (1, 3)", "Gain reset (2)"}));

    // A reset inside an open entry joins it and leaves it open.
    gain->beginChange(0, false, -1, nullptr, false);
    const int32_t open = gain->getUndoId();
    gain->resetParam(0, 1, -1, true, false);
    // The same id before and after shows that the reset neither closed the entry nor began
    // another. The submit below then yields one step, named as a change and not as a reset.
    EXPECT_EQ(gain->getUndoId(), open);
    EXPECT_TRUE(gain->isChanged());
    gain->submitChange();
    instance->pump();
    EXPECT_EQ(instance->undoSteps().back(), "Gain change (1)");
}

TEST_F(ParamBridge, TextAndRawParametersSendTheirItems)
{
    auto* title = find<CParamBridge>("ui.title-bridge");
    CString text;
    title->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Main");
    // Written to group 5 and read back from group 0, before any pump, so the text comes from the
    // bridge's own copy.
    title->setDataString(5, 0, 0, CString("Drums"));
    title->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Drums") << "a single-group parameter reads every group as 0";
    instance->pump();
    title->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(utf8(text), "Drums") << "and the audio side's answer says the same";

    auto* blob = find<CParamBridge>("ui.blob-bridge");
    const uint8_t bytes[3] = {1, 2, 3};
    blob->setDataRaw(0, 0, 0, CByteArray(bytes, 3));
    const CByteArray& item = blob->getDataItem(0, 0, 0);
    ASSERT_EQ(item.getSize(), 3);
    EXPECT_EQ(item.getData()[2], 3);
    EXPECT_EQ(blob->getDataItem(0, 0, 1).getSize(), 0) << "a value index beyond the element";
}

} // namespace
} // namespace zel
