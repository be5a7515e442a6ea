/*
 * Checks the record that holds a colour's gradient steps and its optional hover colour: how a step
 * is computed, when new values cause a rebuild, and how the record survives being written and read
 * back. The tests fill a record through setValues, look at its shade tables and change counters,
 * then turn it into bytes with bytesOf and read those into a second record. The change counters
 * are the evidence of a rebuild, so they are compared around calls that should leave the tables
 * alone. Records with a wrong count or a missing last byte come at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColorData.h"

namespace zel {
namespace {

constexpr uint32_t none = CDynamicColorData::noTone;

void expectStep(uint32_t tone, uint32_t tone2, uint32_t tone3, int32_t count, int32_t index, int r, int g, int b)
{
    int32_t rgb[3];
    CDynamicColorData::gradientStep(tone, tone2, tone3, count, index, rgb);
    EXPECT_EQ(rgb[0], r) << "step " << index << " of " << count;
    EXPECT_EQ(rgb[1], g) << "step " << index << " of " << count;
    EXPECT_EQ(rgb[2], b) << "step " << index << " of " << count;
}

std::string bytesOf(const CDynamicColorData& data)
{
    CWriteSeqBuffer buffer;
    // These checks are EXPECT because ASSERT needs a function returning void; after a failed write
    // the function goes on and returns what the buffer received.
    CError* error = data.write(&buffer);
    EXPECT_EQ(error, nullptr) << joinErrors(error).narrowChars();
    releaseError(error);
    CByteArray bytes;
    buffer.copyTo(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
}

TEST(DynamicColorData, GradientStepsRunBetweenTwoOrThreeTonesAndTowardsWhiteWithoutSecond)
{
    // The second tone's share is index / (count - 1). Step 1 of 16 keeps 14/15 of the first tone,
    // so 254 gives 237.07 and 85 gives 79.33, expected as 237 and 79.
    expectStep(0xFE5555, 0x000000, none, 16, 1, 237, 79, 79);
    expectStep(0xFE5555, 0x000000, none, 16, 15, 0, 0, 0);
    expectStep(0x102030, 0x405060, 0xA0B0C0, 3, 0, 0x10, 0x20, 0x30);
    // With three tones the middle step lands exactly on the second: index 1 of 3 is halfway, index
    // 2 is the third tone.
    expectStep(0x102030, 0x405060, 0xA0B0C0, 3, 1, 0x40, 0x50, 0x60);
    expectStep(0x102030, 0x405060, 0xA0B0C0, 3, 2, 0xA0, 0xB0, 0xC0);
    expectStep(0x000000, none, none, 2, 1, 255, 255, 255);
}

TEST(DynamicColorData, NewRecordHasItsShapeAndSentinels)
{
    CDynamicColorData data(16, true);
    EXPECT_EQ(data.getGradientCount(), 16);
    ASSERT_NE(data.getHoverColor(), nullptr);
    EXPECT_EQ(data.getGradientColor(0)->getShadeTable(), nullptr);
    EXPECT_EQ(data.getBrightness(), -1.0);
    EXPECT_EQ(data.getTone(), none);
    CDynamicColorData empty(0, false);
    EXPECT_EQ(empty.getGradientCount(), 0);
    EXPECT_EQ(empty.getHoverColor(), nullptr);
    // There is no colour to build here, yet the values differ from the sentinels, so the call
    // still reports a change.
    EXPECT_TRUE(empty.setValues(0x454545, none, none, 0.0, 0.5, 1.0, 0.0));
}

TEST(DynamicColorData, RebuildsOnlyWhenAValueDiffersBeyondRounding)
{
    CDynamicColorData data(1, true);
    EXPECT_TRUE(data.setValues(0x454545, none, none, 1.0, 0.5, 1.0, 6.0));
    EXPECT_EQ(data.getGradientColor(0)->getChangeCounter(), 1u);
    EXPECT_EQ(data.getHoverColor()->getChangeCounter(), 1u);
    EXPECT_FALSE(data.setValues(0x454545, none, none, 1.0, 0.5, 1.0, 6.0));
    // nextafter moves 1.0 by about 2.2e-16, which passes as rounding; the difference of 1e-9 in
    // the next changing call does not.
    EXPECT_FALSE(data.setValues(0x454545, none, none, std::nextafter(1.0, 2.0), 0.5, 1.0, 6.0));
    EXPECT_EQ(data.getGradientColor(0)->getChangeCounter(), 1u);
    EXPECT_TRUE(data.setValues(0x454545, none, none, 1.000000001, 0.5, 1.0, 6.0));
    // Going from no tone to 0x000000 is a change: black is a tone of its own, not the absence of
    // one.
    EXPECT_TRUE(data.setValues(0x454545, none, 0x000000, 1.000000001, 0.5, 1.0, 6.0));
    EXPECT_TRUE(data.setValues(0x454545, none, 0x000000, 1.000000001, 0.5, 1.0, 7.0));
    EXPECT_TRUE(data.setValues(0x454545, none, 0x000000, 1.000000001, 0.5, 1.0, NAN));
    EXPECT_TRUE(data.setValues(0x454545, none, 0x000000, 1.000000001, 0.5, 1.0, NAN)) << "NaN never equals";
    // Six builds: the first call, 1.000000001, the third tone, 7.0 and the two NaN calls.
    EXPECT_EQ(data.getGradientColor(0)->getChangeCounter(), 6u);
}

TEST(DynamicColorData, HoverColourIsTheToneLighterByTheHoverBrightness)
{
    CDynamicColorData data(1, true);
    data.setValues(0x606060, none, none, 0.0, 0.5, 1.0, 10.0);
    const uint8_t* plain = data.getGradientColor(0)->getShadeTable();
    const uint8_t* hover = data.getHoverColor()->getShadeTable();
    // A shade takes 4 bytes, so 4 * 255 is the first byte of shade 255, where the plain colour
    // shows its tone unaltered.
    EXPECT_EQ(plain[4 * 255], 0x60);
    EXPECT_GT(hover[4 * 255], plain[4 * 255]);
}

TEST(DynamicColorData, RecordRoundTripsWithIdenticalTablesIntoAnEmptyRecord)
{
    CDynamicColorData data(4, true);
    data.setValues(0xFE5555, 0x000000, 0x3366FF, 2.5, 0.4, 0.75, 6.0);
    const std::string bytes = bytesOf(data);
    // Five colours are written: the four gradient steps and the hover colour.
    ASSERT_EQ(bytes.size(), size_t(CDynamicColorData::headerBytes + 5 * CColor::streamBytes + 1));

    CDynamicColorData back(0, false);
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // The target starts without steps or hover colour, so the read has to create both from what
    // the bytes say.
    CError* error = back.read(&reader, int64_t(bytes.size()));
    ASSERT_EQ(error, nullptr) << joinErrors(error).narrowChars();
    EXPECT_EQ(back.getGradientCount(), 4);
    ASSERT_NE(back.getHoverColor(), nullptr);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(back.getGradientColor(i)->getShadeTable(), data.getGradientColor(i)->getShadeTable(),
                              4 * CColor::shadeCount), 0)
            << "step " << i;
    EXPECT_EQ(std::memcmp(back.getHoverColor()->getShadeTable(), data.getHoverColor()->getShadeTable(),
                          4 * CColor::shadeCount), 0);
    EXPECT_EQ(back.getOpacity(), 0.75);
    EXPECT_EQ(back.getTone3(), 0x3366FFu);
    EXPECT_EQ(bytesOf(back), bytes);
    EXPECT_FALSE(back.setValues(0xFE5555, 0x000000, 0x3366FF, 2.5, 0.4, 0.75, 6.0))
        << "a record read back matches its values and rebuilds nothing";

    // A record without hover read over one with a hover colour drops it.
    CDynamicColorData plain(2, false);
    plain.setValues(0x101010, none, none, 0.0, 0.5, 1.0, 0.0);
    const std::string plainBytes = bytesOf(plain);
    CMemoryReader again(plainBytes.data(), int32_t(plainBytes.size()));
    ASSERT_EQ(back.read(&again, int64_t(plainBytes.size())), nullptr);
    EXPECT_EQ(back.getGradientCount(), 2);
    EXPECT_EQ(back.getHoverColor(), nullptr);
}

TEST(DynamicColorData, GradientCountsTheBytesCannotHoldAreRefusedBeforeResizing)
{
    CDynamicColorData data(2, false);
    data.setValues(0x101010, none, none, 0.0, 0.5, 1.0, 0.0);
    const std::string good = bytesOf(data);
    // The bytes hold two colours, so 3 is one too many; -1 is negative, and 0x7FFFFFFF times a
    // colour's size would not fit 32 bits.
    for (int32_t count : {-1, 3, 0x7FFFFFFF}) {
        std::string bytes = good;
        // The gradient count is the 32-bit integer at offset 44 of the record.
        std::memcpy(bytes.data() + 44, &count, 4);
        CDynamicColorData target(1, false);
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        CError* error = target.read(&reader, int64_t(bytes.size()));
        EXPECT_NE(error, nullptr) << "count " << count;
        releaseError(error);
        // The target's own single step is still there, which shows that the refusal came before
        // the resize.
        EXPECT_EQ(target.getGradientCount(), 1) << "count " << count;
    }
    // Cut short: the stream's error, what was read stays.
    const std::string cut = good.substr(0, good.size() - 1);
    CDynamicColorData target(0, false);
    CMemoryReader reader(cut.data(), int32_t(cut.size()));
    // No length is passed here, and the read fails at the missing last byte, after the record has
    // taken its count of 2.
    CError* error = target.read(&reader);
    EXPECT_NE(error, nullptr);
    releaseError(error);
    EXPECT_EQ(target.getGradientCount(), 2);
}

} // namespace
} // namespace zel
