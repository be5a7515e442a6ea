/*
 * The tests drive a container of text and raw byte items, each held under an integer id, through
 * edits, saves and loads. Saving goes to a recording stream whose bytes are compared with sets
 * assembled by hand, and loading reads such sets back through a memory reader. Both calls return
 * an error object, with null for success, and the tests turn it into text to compare the message.
 * The last id given out is state of its own beside the items, so many tests add one more item at
 * the end to see which id comes next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamDataItem.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "tests/Audio/ParamTestBytes.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::counted;
using test::CRecordingOutputStream;
using test::le32;
using test::readerOf;
using test::takeErrorMessage;
using test::utf8Of;

// A failed save is only noted as a test failure; whatever was written up to then is still
// returned, so the caller's comparison shows how far it got.
std::string savedBytes(const CAudioParamData& data)
{
    CRecordingOutputStream out;
    EXPECT_EQ(data.save(&out), nullptr);
    return out.bytes;
}

// An item is its id, the type code 1, the byte count of the text and the text, with the numbers as
// 32-bit little-endian values. "Default" takes 4 + 4 + 4 + 7 = 19 bytes.
std::string stringItem(uint32_t id, const std::string& text)
{
    return le32(id) + le32(1) + counted(text);
}

// Raw items differ from texts only in the type code, 2 in place of 1.
std::string rawItem(uint32_t id, const std::string& bytes)
{
    return le32(id) + le32(2) + counted(bytes);
}

// The size is passed along so that a zero byte inside the data does not end the string.
std::string rawText(const CByteArray& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), size_t(b.getSize()));
}

TEST(ParamData, SavesTheItemSetByteExact)
{
    CAudioParamData data;
    EXPECT_EQ(savedBytes(data), std::string(4, '\0'));

    ASSERT_EQ(data.addString("Default"), 1);
    // The literal contains zero bytes, so its length must be given: 4 for the count, 12 for id,
    // type and length, 7 for the text, 23 in all.
    EXPECT_EQ(savedBytes(data), std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0\x07\0\0\0Default", 23));

    // Items follow in ascending id order, each with its type code.
    const std::string bytes = "\x01\x02\x03";
    CByteArray raw(bytes.data(), 3);
    ASSERT_EQ(data.addRaw(raw), 2);
    // The one-byte character E9 is saved as the two UTF-8 bytes C3 A9, so the count in front of it
    // is 2.
    ASSERT_EQ(data.addString("\xE9"), 3);
    EXPECT_EQ(savedBytes(data), le32(3) + stringItem(1, "Default") + rawItem(2, bytes)
                                    + stringItem(3, "\xC3\xA9"));
}

TEST(ParamData, IdsCountUpAndAreNeverReused)
{
    CAudioParamData data;
    EXPECT_EQ(data.addString("a"), 1);
    EXPECT_EQ(data.addRaw(), 2);
    data.removeItem(1);
    data.removeItem(42); // an id without item is ignored
    EXPECT_EQ(data.addString("b"), 3);
    EXPECT_EQ(data.getCount(), 2);

    // assign takes the other's last id, not its highest item.
    CAudioParamData other;
    // The ids 1 to 7 hold the texts "0" to "6". Once the others are removed, only id 3 with the
    // text "2" is left, while the last id stays 7.
    for (int i = 0; i < 7; ++i)
        other.addString(CString::fromInt(i));
    for (int id : {1, 2, 4, 5, 6, 7})
        other.removeItem(id);
    data.assign(other);
    EXPECT_EQ(data.getCount(), 1);
    EXPECT_EQ(utf8Of(data.getString(3)), "2");
    EXPECT_EQ(data.addString("c"), 8);

    // copyItem clones under this container's next id; an id the source lacks adds nothing.
    EXPECT_EQ(data.copyItem(3, other), 9);
    EXPECT_EQ(utf8Of(data.getString(9)), "2");
    // Id 5 was removed from the source above. The 0 returned means that no item was made, and the
    // count stays at three: ids 3, 8 and 9.
    EXPECT_EQ(data.copyItem(5, other), 0);
    EXPECT_EQ(data.getCount(), 3);

    // The taking form leaves the caller's array empty.
    CByteArray big;
    big.setSize(100);
    big[99] = 7;
    // The address is kept to show that the block itself changes hands: the stored item must later
    // report this same pointer, not that of a copy.
    const uint8_t* block = big.getData();
    const int32_t id = data.addRaw(static_cast<CByteArray&&>(big));
    EXPECT_EQ(big.getSize(), 0);
    ASSERT_EQ(data.getRaw(id).getSize(), 100);
    EXPECT_EQ(data.getRaw(id).getData(), block);
    EXPECT_EQ(data.getRaw(id)[99], 7);
}

TEST(ParamData, KindMismatchAndUnknownIdsReadAsEmpty)
{
    CAudioParamData data;
    const int32_t text = data.addString("x");
    const std::string b = "yz";
    const int32_t raw = data.addRaw(CByteArray(b.data(), 2));
    // Reading an item as the other kind gives the same empty result as an id that does not exist,
    // so a caller cannot tell the two apart by the value.
    EXPECT_EQ(data.getRaw(text).getSize(), 0);
    EXPECT_TRUE(data.getString(raw).isEmpty());
    EXPECT_TRUE(data.getString(99).isEmpty());
    EXPECT_EQ(data.getRaw(-1).getSize(), 0);
    EXPECT_EQ(rawText(data.getRaw(raw)), "yz");
}

TEST(ParamData, LoadReplacesEverythingAndTakesTheHighestId)
{
    CAudioParamData data;
    for (const char* t : {"a", "b", "c"})
        data.addString(t);
    // The higher id comes first in the stream, so a last id of 9 proves that the maximum is taken
    // and not the id read last.
    std::string set = le32(2) + rawItem(9, std::string(70, 'r')) + stringItem(5, "five");
    CMemoryReader reader = readerOf(set);
    ASSERT_EQ(data.load(&reader), nullptr);
    EXPECT_EQ(data.getCount(), 2);
    EXPECT_EQ(data.getLastId(), 9u);
    EXPECT_EQ(utf8Of(data.getString(5)), "five");
    EXPECT_EQ(data.getRaw(9).getSize(), 70);
    EXPECT_TRUE(data.getString(1).isEmpty());
    EXPECT_EQ(data.addString("next"), 10);
    // Saving again lists the items by id: 5 before 9.
    EXPECT_EQ(savedBytes(data).substr(0, 8), le32(3) + le32(5));

    // A repeated id ends with the later item; one blank reads as empty, two stay.
    set = le32(4) + stringItem(2, "first") + stringItem(2, "second") + stringItem(3, " ")
        + stringItem(4, "  ");
    reader = readerOf(set);
    ASSERT_EQ(data.load(&reader), nullptr);
    // Four records were read, but two of them share id 2, which leaves three items.
    EXPECT_EQ(data.getCount(), 3);
    EXPECT_EQ(utf8Of(data.getString(2)), "second");
    EXPECT_TRUE(data.getString(3).isEmpty());
    EXPECT_EQ(utf8Of(data.getString(4)), "  ");
}

TEST(ParamData, CountsOfZeroOrWithTheTopBitLoadNothing)
{
    // As signed 32-bit numbers the last two counts are negative. They are treated like zero: no
    // error, the old item is dropped and the last id goes back to 0.
    for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        CAudioParamData data;
        data.addString("old");
        const std::string set = le32(count);
        CMemoryReader reader = readerOf(set);
        ASSERT_EQ(data.load(&reader), nullptr) << count;
        EXPECT_EQ(data.getCount(), 0);
        EXPECT_EQ(data.getLastId(), 0u);
    }
}

TEST(ParamData, DamagedSetsFailAndChangeNothing)
{
    struct Case {
        const char* what;
        std::string set;
        // An empty message here means that some error is expected, whatever its text.
        std::string message;
    };
    const std::string ok = stringItem(1, "ok");
    const std::string unsupported = "Unsupported file or file read error.";
    // In the first case a valid item precedes the bad one, so the load fails after it has already
    // read something, and even that item must not show up in the container.
    const Case cases[] = {
        {"unknown type", le32(2) + ok + le32(2) + le32(3) + counted("x"), "Unknown data type 3 encountered"},
        {"id 0", le32(1) + stringItem(0, "x"), unsupported},
        {"negative id", le32(1) + stringItem(0xFFFFFFFF, "x"), unsupported},
        {"id 2^31-1", le32(1) + stringItem(0x7FFFFFFF, "x"), unsupported},
        {"count past the end", le32(0x7FFFFFFF) + ok, unsupported},
        {"count one too many", le32(2) + ok, unsupported},
        {"raw size past the end", le32(1) + le32(1) + le32(2) + le32(0x7FFFFFF0), unsupported},
        {"raw size 2^31", le32(1) + le32(1) + le32(2) + le32(0x80000000), unsupported},
        {"text too long", le32(1) + le32(1) + le32(1) + le32(61441), "String length 61441 too long in readString()."},
        {"cut payload", le32(1) + le32(1) + le32(1) + le32(5) + "ab", ""},
    };
    for (const Case& c : cases) {
        CAudioParamData data;
        data.addString("keep");
        data.addRaw();
        const std::string before = savedBytes(data);
        CMemoryReader reader = readerOf(c.set);
        const std::string message = takeErrorMessage(data.load(&reader));
        if (c.message.empty())
            EXPECT_FALSE(message.empty()) << c.what;
        else
            EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(savedBytes(data), before) << c.what;
        // The container held ids 1 and 2, so getting 3 shows that the failed load left the last id
        // alone as well as the items.
        EXPECT_EQ(data.addString("n"), 3) << c.what;
    }
}

TEST(ParamData, WriterRefusesTextsTheReaderWouldRefuse)
{
    CAudioParamData data;
    // 61440 bytes is the longest text that passes; the load cases above refuse 61441.
    const int32_t longest = data.addString(CString(std::string(61440, 'a').c_str()));
    CRecordingOutputStream out;
    ASSERT_EQ(data.save(&out), nullptr);
    CAudioParamData back;
    CMemoryReader reader = readerOf(out.bytes);
    ASSERT_EQ(back.load(&reader), nullptr);
    EXPECT_EQ(back.getString(longest).length(), 61440);

    // 30721 two-byte characters are 61442 bytes.
    CString wide;
    wide.setLength(30721, false);
    std::memset(wide.narrowChars(), 0xE9, 30721);
    data.addString(wide);
    CRecordingOutputStream refused;
    // The limit applies to the encoded bytes, not the characters: 30721 characters would fit,
    // their 61442 bytes do not.
    EXPECT_EQ(takeErrorMessage(data.save(&refused)), "String length 61442 too long in writeString().");
}

TEST(ParamData, IdsFromValuesRoundHalfAwayFromZero)
{
    struct Case {
        double value;
        int32_t id;
    };
    // Halves move away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. Values that no
    // 32-bit integer can hold, and NaN, give 0, which load refuses as an item id; 2147483647 is
    // the largest that still converts.
    const Case cases[] = {{1.0, 1}, {2.5, 3}, {2.4999, 2}, {-2.5, -3}, {-0.4, 0}, {0.5, 1},
                          {1e12, 0}, {-1e12, 0}, {std::nan(""), 0}, {2147483647.0, 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(CAudioParamData::idFromValue(c.value), c.id) << c.value;
}

} // namespace
} // namespace zel
