/*
 * Tests how a parameter's values are stored, saved, loaded and exchanged as update records. A
 * storage ignores records until it has a format; then floatRecord or CStringRecord builds a
 * record, storeUpdate merges it, and groupOf, textsOf and savedSet read the result back. Byte
 * tests spell out the expected stream by hand, compare it with what is written and read it in
 * again, so both directions are pinned. Refusal tests compare the state before and after a failed
 * read. Default texts are parsed first with a plain number parser and later through the product's
 * converters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "tests/Audio/ParamTestBytes.h"
#include "tests/support/CPipeStream.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"
#include "support/CProductSharedTree.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::counted;
using test::CRecordingOutputStream;
using test::f64;
using test::le32;
using test::readerOf;
using test::takeErrorMessage;
using test::utf8Of;

using Values = std::vector<double>;

// In streams these types appear as 0 and 1; raw data is 2.
constexpr int32_t kFloat = CAudioParamStorage::dataFloat;
constexpr int32_t kString = CAudioParamStorage::dataString;

Values groupOf(const CAudioParamStorage& s, int32_t g)
{
    const double* v = s.getValues(g);
    // The count is elements times element size, so three elements of size 2 give six values. A
    // group without values may give a null pointer and then reads as an empty vector.
    const int32_t n = s.getElementCount(g) * s.getElementSize();
    return v == nullptr ? Values() : Values(v, v + n);
}

// The texts of a string storage's group, element by element.
std::vector<std::string> textsOf(const CAudioParamStorage& s, int32_t g)
{
    std::vector<std::string> texts;
    // A string storage keeps item ids in its value slots, as doubles; each is turned back into an
    // id to look up the text.
    for (double id : groupOf(s, g))
        texts.push_back(utf8Of(s.getItems().getString(CAudioParamData::idFromValue(id))));
    return texts;
}

// The record only points at the values, so the vector must live until the record has been used.
// Four values of element size 2 make two elements; a remainder would be dropped by the division.
CAudioParamUpdate floatRecord(int32_t group, int32_t first, const Values& values, int32_t elementSize = 1)
{
    CAudioParamUpdate r;
    r.group = group;
    r.firstElement = first;
    r.elementCount = int32_t(values.size()) / elementSize;
    r.elementSize = elementSize;
    r.dataType = kFloat;
    r.values = values.data();
    return r;
}

// A string record over its own items: element i names the item of text texts[i].
struct CStringRecord {
    // The record points into this object's own ids and items, so the object has to stay where it
    // was made and outlive every use of the record.
    CStringRecord(int32_t group, int32_t first, const std::vector<std::string>& texts)
    {
        for (const std::string& t : texts)
            ids.push_back(items.addString(t.c_str()));
        record.group = group;
        record.firstElement = first;
        record.elementCount = int32_t(texts.size());
        record.dataType = kString;
        // Taken after the loop, since adding ids can move the vector's buffer.
        record.values = ids.data();
        record.items = &items;
    }
    CAudioParamData items;
    Values ids;
    CAudioParamUpdate record;
};

// Group -1 saves all groups, an index just that one. Items are renumbered in element order while
// saving, so the same contents give the same bytes whatever ids the storage uses, which makes this
// the before-and-after check of the refusal tests.
std::string savedSet(const CAudioParamStorage& s, int32_t group = -1)
{
    CRecordingOutputStream out;
    EXPECT_EQ(s.save(&out, group), nullptr);
    return out.bytes;
}

bool parseNumber(void*, const CString& token, int32_t, double* value)
{
    bool ok = false;
    *value = token.toDouble(&ok);
    // An empty token is refused in any case, which is why "1,,2" is a parsing error below.
    return ok && !token.isEmpty();
}

// --- copies into room made beforehand -------------------------------------------------

// A float storage copied into the room reserved for it (a band split keeps what a layout played
// this way, on the audio thread): format, groups, values and element defaults come over, also
// after a larger copy, and nothing is taken from the system; a storage of items, or one the room
// does not hold, is not copied and leaves the copy without a format, so that nothing reads it.
TEST(ParamStorageCopy, AFloatStorageIsCopiedIntoItsRoomWithoutMemoryOrNotAtAll)
{
    struct CCase {
        const char* what;
        int32_t groups;          // of the source
        int32_t elements;        // in each group
        bool singleGroup;
        int32_t roomGroups;
        bool copied;
    };
    // The room is 64 values, so 64 elements are the last to fit and 65 the first too many. The
    // final case has few values but one group more than the room.
    const CCase cases[] = {
        {"one group of three", 1, 3, true, 1, true},
        {"the largest the room holds", 1, 64, true, 1, true},
        {"two groups", 2, 5, false, CAudioParamStorage::kMaxGroupCount, true},
        {"more values than the room", 1, 65, true, 1, false},
        {"more groups than the room", 2, 5, false, 1, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamStorage source;
        source.setFormat(1, kFloat, c.singleGroup, false);
        const Values defaults = {250.0, 500.0};
        source.setElementDefaults(defaults.data(), 2, nullptr);
        for (int32_t g = 0; g < c.groups; ++g) {
            Values v;
            // Values tell their place: element 2 of group 1 is 102, so swapped groups or shifted
            // elements would show.
            for (int32_t e = 0; e < c.elements; ++e)
                v.push_back(100.0 * g + e);
            CAudioParamUpdate r = floatRecord(g, 0, v);
            // The flag has to match the storage's format, or storeUpdate ignores the record.
            r.singleGroup = c.singleGroup;
            source.storeUpdate(r);
        }
        ASSERT_EQ(source.getGroupCount(), c.groups);
        CAudioParamStorage copy;
        copy.reserveCopyRoom(c.roomGroups, 64);
        // Reserving room does not give the copy a format; only a successful copy does.
        EXPECT_FALSE(copy.isFormatValid());
        // A larger copy first, then the source: the room stays.
        CAudioParamStorage larger;
        larger.setFormat(1, kFloat, true, false);
        // Twenty-nine elements are more than the 3 and 5 of the short cases, so values left over
        // from this copy would show in the comparison.
        const Values ones(29, 1.0);
        CAudioParamUpdate r = floatRecord(0, 0, ones);
        r.singleGroup = true;
        larger.storeUpdate(r);
        ASSERT_EQ(larger.getElementCount(0), 29);
        // This copy must succeed, so that the copy has a valid format when a refused source comes
        // next; its loss then proves that the refusal cleared it.
        ASSERT_TRUE(copy.copyFloatValues(larger));
        // Counting starts after all preparation, so only the copy under test is measured.
        test::CSystemCallScope scope;
        EXPECT_EQ(copy.copyFloatValues(source), c.copied);
        // The counter does not exist everywhere; without it the values are still checked.
        if (test::systemCallCounterAvailable()) {
            EXPECT_EQ(scope.take().total(), 0);
        }
        EXPECT_EQ(copy.isFormatValid(), c.copied);
        if (!c.copied) {
            EXPECT_EQ(copy.getGroupCount(), 0);
            continue;
        }
        EXPECT_EQ(copy.isSingleGroup(), c.singleGroup);
        EXPECT_FALSE(copy.isSingleElement());
        ASSERT_EQ(copy.getGroupCount(), c.groups);
        for (int32_t g = 0; g < c.groups; ++g)
            EXPECT_EQ(groupOf(copy, g), groupOf(source, g));
        EXPECT_EQ(Values(copy.getElementDefaults().begin(), copy.getElementDefaults().end()), defaults);
    }
    CStringRecord texts(0, 0, {"a", "b"});
    CAudioParamStorage strings;
    strings.setFormat(1, kString, true, false);
    // Set before storing, because the storage was formatted for a single group. Otherwise it would
    // stay empty and the refusal below would prove nothing about items.
    texts.record.singleGroup = true;
    strings.storeUpdate(texts.record);
    ASSERT_EQ(strings.getElementCount(0), 2);
    CAudioParamStorage copy;
    copy.reserveCopyRoom(1, 64);
    EXPECT_FALSE(copy.copyFloatValues(strings));
    EXPECT_FALSE(copy.isFormatValid());
}

// --- storeUpdate -------------------------------------------------------------------

TEST(ParamStorageStore, GroupsAndElementsGrowAsRecordsReachThem)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    const Values three = {7.0};
    // Group 2 is the first group named, so groups 0 and 1 come into being as well, without
    // elements.
    s.storeUpdate(floatRecord(2, 0, three));
    ASSERT_EQ(s.getGroupCount(), 3);
    EXPECT_EQ(s.getElementCount(0), 0);
    EXPECT_EQ(s.getElementCount(1), 0);
    EXPECT_EQ(groupOf(s, 2), Values({7.0}));

    // Another format is ignored, as is anything before a format was given.
    CAudioParamUpdate other = floatRecord(0, 0, three);
    other.singleGroup = true;
    s.storeUpdate(other);
    EXPECT_EQ(s.getGroupCount(), 3);
    EXPECT_EQ(s.getElementCount(0), 0);
    CAudioParamStorage unformatted;
    unformatted.storeUpdate(floatRecord(0, 0, three));
    EXPECT_EQ(unformatted.getGroupCount(), 0);
}

TEST(ParamStorageStore, GapsTakeTheElementDefaults)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    const Values defaults = {5.0, 6.0};
    s.setElementDefaults(defaults.data(), 2, nullptr);
    const Values one = {1.0};
    s.storeUpdate(floatRecord(0, 0, one));
    const Values nine = {9.0};
    // Element 3 in a group of one leaves elements 1 and 2 as a gap.
    s.storeUpdate(floatRecord(0, 3, nine));
    // Element 1 takes default 1; element 2 has no default of its own and takes element 0's.
    EXPECT_EQ(groupOf(s, 0), Values({1.0, 6.0, 5.0, 9.0}));

    // Element size 2: defaults are sliced per element.
    CAudioParamStorage pairs;
    pairs.setFormat(2, kFloat, false, false);
    const Values pairDefaults = {1.0, 2.0, 3.0, 4.0};
    pairs.setElementDefaults(pairDefaults.data(), 4, nullptr);
    const Values last = {8.0, 9.0};
    // The record's pair lands at values 6 and 7. Elements 0 and 1 take the pairs 1, 2 and 3, 4;
    // element 2 lies beyond the two defaults and takes element 0's pair again.
    pairs.storeUpdate(floatRecord(0, 3, last, 2));
    EXPECT_EQ(groupOf(pairs, 0), Values({1, 2, 3, 4, 1, 2, 8, 9}));
}

TEST(ParamStorageStore, TruncateAndAllGroups)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    const Values four = {1, 2, 3, 4};
    s.storeUpdate(floatRecord(0, 0, four));
    const Values two = {8, 9};
    // Without the truncate flag only elements 1 and 2 are overwritten, and element 3 keeps its 4.
    s.storeUpdate(floatRecord(0, 1, two));
    EXPECT_EQ(groupOf(s, 0), Values({1, 8, 9, 4}));
    // The braces' temporary is gone after this statement; only the element count of 1 is kept from
    // it, and values is pointed at a living vector before the record is stored.
    CAudioParamUpdate cut = floatRecord(0, 0, {7});
    const Values seven = {7};
    cut.values = seven.data();
    // The group is cut where the record ends: first element 0 plus one element leaves a length of
    // 1.
    cut.truncate = true;
    s.storeUpdate(cut);
    EXPECT_EQ(groupOf(s, 0), Values({7}));

    // All groups: one group left, and its values become the element defaults.
    s.storeUpdate(floatRecord(3, 0, four));
    const Values abc = {10, 11, 12};
    s.storeUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, abc));
    EXPECT_EQ(s.getGroupCount(), 1);
    EXPECT_EQ(groupOf(s, 0), abc);
    EXPECT_EQ(Values(s.getElementDefaults().begin(), s.getElementDefaults().end()), abc);
}

TEST(ParamStorageStore, StringElementsOwnTheirItems)
{
    CAudioParamStorage s;
    s.setFormat(1, kString, false, false);
    CStringRecord four(0, 0, {"a", "b", "c", "d"});
    // The storage copies the items into its own set and numbers them from 1, so the elements hold
    // the ids 1 to 4.
    s.storeUpdate(four.record);
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({"a", "b", "c", "d"}));
    EXPECT_EQ(groupOf(s, 0), Values({1, 2, 3, 4}));

    // Overwriting an element replaces its item under a new id.
    CStringRecord second(0, 1, {"B"});
    s.storeUpdate(second.record);
    EXPECT_EQ(groupOf(s, 0), Values({1, 5, 3, 4}));
    // Still four: the new item 5 took the place of item 2, which no element names any more.
    EXPECT_EQ(s.getItems().getCount(), 4);

    // Truncating to one element deletes the items of elements 1 to 3.
    CStringRecord cut(0, 0, {"z"});
    cut.record.truncate = true;
    s.storeUpdate(cut.record);
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({"z"}));
    EXPECT_EQ(s.getItems().getCount(), 1);

    // Dropping groups deletes their items too.
    CStringRecord later(2, 0, {"x", "y"});
    // Item "z" of group 0 stays, "x" and "y" join in group 2, and group 1 is empty: three items.
    s.storeUpdate(later.record);
    EXPECT_EQ(s.getItems().getCount(), 3);
    s.setGroupCount(1);
    EXPECT_EQ(s.getItems().getCount(), 1);

    // Default items are copied into gap elements under new ids.
    CAudioParamData defaultItems;
    // These ids belong to defaultItems and mean nothing in the storage, which is why the items are
    // handed over together with the ids.
    const Values defaultIds = {double(defaultItems.addString("L")), double(defaultItems.addString("R"))};
    s.setElementDefaults(defaultIds.data(), 2, &defaultItems);
    CStringRecord gap(0, 3, {"w"});
    // Element 0 keeps "z". Element 1 takes default 1, "R"; element 2 has no default of its own and
    // takes default 0, "L".
    s.storeUpdate(gap.record);
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({"z", "R", "L", "w"}));
}

TEST(ParamStorageStore, MalformedRecordsFromCodeChangeNothing)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    const Values one = {1};
    s.storeUpdate(floatRecord(0, 0, one));
    // First element 0x7FFFFFFF plus a count of 1 no longer fits an int32_t, so a check has to
    // avoid that sum. The others are a negative group, a negative element and a group number too
    // high.
    for (CAudioParamUpdate r : {floatRecord(-1, 0, one), floatRecord(0, -1, one), floatRecord(0, 0x7FFFFFFF, one),
                                floatRecord(10000, 0, one)}) {
        s.storeUpdate(r);
        EXPECT_EQ(s.getGroupCount(), 1);
        EXPECT_EQ(groupOf(s, 0), one);
    }
}

// --- data sets ---------------------------------------------------------------------

TEST(ParamStorageDataSet, FloatSetIsByteExactAndRoundTrips)
{
    CAudioParamStorage s;
    s.setFormat(2, kFloat, false, false);
    const Values g0 = {0.5, -1.0, 2.0, 3.0};
    const Values g1 = {4.0, 5.0};
    s.storeUpdate(floatRecord(0, 0, g0, 2));
    s.storeUpdate(floatRecord(1, 0, g1, 2));
    // A set starts with version, element size, data type and group count. Each group follows as
    // its element count, not its value count, and then its values: the 2 of group 0 announces four
    // doubles.
    const std::string expected = le32(1) + le32(2) + le32(0) + le32(2) + le32(2) + f64(0.5) + f64(-1.0)
        + f64(2.0) + f64(3.0) + le32(1) + f64(4.0) + f64(5.0);
    EXPECT_EQ(savedSet(s), expected);
    // One group saves with a group count of 1.
    EXPECT_EQ(savedSet(s, 1), le32(1) + le32(2) + le32(0) + le32(1) + le32(1) + f64(4.0) + f64(5.0));

    CAudioParamStorage back;
    back.setFormat(2, kFloat, false, false);
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(back.load(&reader), nullptr);
    EXPECT_EQ(savedSet(back), expected);
}

TEST(ParamStorageDataSet, StringSetRenumbersItemsInElementOrder)
{
    CAudioParamStorage s;
    s.setFormat(1, kString, false, false);
    CStringRecord a(0, 0, {"x", "y"});
    s.storeUpdate(a.record);
    CStringRecord b(0, 0, {"L"}); // element 0 now names id 3
    s.storeUpdate(b.record);
    CStringRecord c(1, 0, {"R"});
    s.storeUpdate(c.record);
    ASSERT_EQ(groupOf(s, 0), Values({3, 2}));
    // An item block is a count followed by id, kind and content of each item. The storage's ids 3,
    // 2 and 4 become 1, 2 and 3 in the order the elements name them.
    const std::string items = le32(3) + le32(1) + le32(1) + counted("L") + le32(2) + le32(1) + counted("y")
        + le32(3) + le32(1) + counted("R");
    // The items come between the group count and the groups, so ids can be checked while the
    // elements are read. Here ids are 32-bit words, not doubles.
    const std::string expected = le32(1) + le32(1) + le32(1) + le32(2) + items + le32(2) + le32(1) + le32(2)
        + le32(1) + le32(3);
    EXPECT_EQ(savedSet(s), expected);

    // Loading gives the elements new ids that continue the storage's own numbering.
    CAudioParamStorage back;
    back.setFormat(1, kString, false, false);
    // Takes ids 1 and 2, so the loaded elements get 3, 4 and 5. The count of three afterwards
    // shows that both old items are gone.
    CStringRecord old(0, 0, {"old", "old2"});
    back.storeUpdate(old.record);
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(back.load(&reader), nullptr);
    EXPECT_EQ(groupOf(back, 0), Values({3, 4}));
    EXPECT_EQ(groupOf(back, 1), Values({5}));
    EXPECT_EQ(textsOf(back, 0), std::vector<std::string>({"L", "y"}));
    EXPECT_EQ(back.getItems().getCount(), 3);
    EXPECT_EQ(savedSet(back), expected);
}

TEST(ParamStorageDataSet, RawSetIsByteExactAndRoundTrips)
{
    CAudioParamStorage s;
    s.setFormat(1, CAudioParamStorage::dataRaw, false, false);
    CAudioParamData items;
    const std::string big(100, 'b');
    // Two bytes, nothing and a hundred bytes: the empty item must keep its place and its id in the
    // set.
    const Values ids = {double(items.addRaw(CByteArray("\x01\x02", 2))), double(items.addRaw()),
                        double(items.addRaw(CByteArray(big.data(), 100)))};
    CAudioParamUpdate r;
    r.elementCount = 3;
    r.dataType = CAudioParamStorage::dataRaw;
    r.values = ids.data();
    r.items = &items;
    s.storeUpdate(r);
    // The layout of a string set with data type 2 and item kind 2; the empty item is written as a
    // length of 0.
    const std::string expected = le32(1) + le32(1) + le32(2) + le32(1) + le32(3) + le32(1) + le32(2)
        + counted("\x01\x02") + le32(2) + le32(2) + le32(0) + le32(3) + le32(2) + counted(big) + le32(3)
        + le32(1) + le32(2) + le32(3);
    EXPECT_EQ(savedSet(s), expected);

    CAudioParamStorage back;
    back.setFormat(1, CAudioParamStorage::dataRaw, false, false);
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(back.load(&reader), nullptr);
    EXPECT_EQ(savedSet(back), expected);
    EXPECT_EQ(back.getItems().getRaw(3).getSize(), 100);
}

TEST(ParamStorageDataSet, VersionAndFormatErrors)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    // Element size and type fit the storage here, so the version alone causes the refusal.
    std::string set = le32(2) + le32(1) + le32(0) + le32(0);
    CMemoryReader reader = readerOf(set);
    EXPECT_EQ(takeErrorMessage(s.load(&reader)), "Unsupported data set version 2.");
    set = le32(1) + le32(1) + le32(1) + le32(0);
    // The reader is made anew after the text has changed, as it reads from the string's bytes.
    reader = readerOf(set);
    EXPECT_EQ(takeErrorMessage(s.load(&reader)),
              "Unsupported storage format (esize=1, dtype=1; should be: esize=1, dtype=0).");
}

TEST(ParamStorageDataSet, HostileCountsAreRefusedAndChangeNothing)
{
    const std::string floatHead = le32(1) + le32(1) + le32(0);
    const std::string stringHead = le32(1) + le32(1) + le32(1);
    const std::string oneItem = le32(1) + le32(1) + le32(1) + counted("q");
    struct Case {
        const char* what;
        int32_t type;
        std::string set;
    };
    // Nine complete, empty groups: nothing is cut off, so the number of groups is the only ground
    // for refusing this set.
    std::string nineEmptyGroups = floatHead + le32(9);
    for (int i = 0; i < 9; ++i)
        nineEmptyGroups += le32(0);
    // Each set has a head that fits its storage and goes wrong further on, so a load has to check
    // counts and ids as it proceeds and keep what it has read apart until the end.
    const Case cases[] = {
        {"more groups than a parameter has", kFloat, nineEmptyGroups},
        {"group count 2^31-1", kFloat, floatHead + le32(0x7FFFFFFF) + le32(0)},
        {"negative group count", kFloat, floatHead + le32(0xFFFFFFFF)},
        {"element count 2^31-1", kFloat, floatHead + le32(1) + le32(0x7FFFFFFF) + f64(1)},
        {"negative element count", kFloat, floatHead + le32(1) + le32(0x80000000)},
        {"element count past the end", kFloat, floatHead + le32(1) + le32(2) + f64(1)},
        {"cut value", kFloat, floatHead + le32(1) + le32(1) + "\0\0\0"},
        {"string element count past the end", kString, stringHead + le32(1) + oneItem + le32(3) + le32(1)},
        {"id without item", kString, stringHead + le32(1) + oneItem + le32(1) + le32(2)},
        // A saved set gives each element an item of its own; shared, a few bytes would make an
        // item per element.
        {"elements sharing an item", kString, stringHead + le32(1) + oneItem + le32(3) + le32(1) + le32(1) + le32(1)},
        {"bad item set", kString, stringHead + le32(1) + le32(1) + le32(0) + le32(1) + counted("q")},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        s.setFormat(1, c.type, false, false);
        // The storage gets contents first; with an empty one, a load that cleared it before
        // failing would go unnoticed.
        if (c.type == kFloat) {
            const Values v = {1, 2};
            s.storeUpdate(floatRecord(0, 0, v));
        } else {
            CStringRecord r(0, 0, {"a", "b"});
            s.storeUpdate(r.record);
        }
        const std::string before = savedSet(s);
        CMemoryReader reader = readerOf(c.set);
        EXPECT_FALSE(takeErrorMessage(s.load(&reader)).empty()) << c.what;
        EXPECT_EQ(savedSet(s), before) << c.what;
        // The item count is compared on its own, to catch items a refused set brought in and left
        // behind.
        EXPECT_EQ(s.getItems().getCount(), c.type == kFloat ? 0 : 2) << c.what;
    }
}

// The smallest data sets a parameter cannot hold: a single-group parameter takes one group, a
// parameter of several groups one per channel group.
TEST(ParamStorageDataSet, GroupCountIsBoundByTheFormat)
{
    // Each group is only an element count of 0, so a set is 16 bytes plus 4 per group and is
    // complete whatever the number.
    auto setOf = [](int32_t groups) {
        std::string set = le32(1) + le32(1) + le32(0) + le32(uint32_t(groups));
        for (int32_t g = 0; g < groups; ++g)
            set += le32(0);
        return set;
    };
    struct Case {
        bool single;
        int32_t groups;
        bool loads;
    };
    const Case cases[] = {
        {true, 1, true},
        {true, 2, false},
        {false, CAudioParamStorage::kMaxGroupCount, true},
        {false, CAudioParamStorage::kMaxGroupCount + 1, false},
        {false, 30000, false},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        s.setFormat(1, kFloat, c.single, false);
        const std::string set = setOf(c.groups);
        CMemoryReader reader = readerOf(set);
        EXPECT_EQ(takeErrorMessage(s.load(&reader)).empty(), c.loads) << c.single << " " << c.groups;
        // A format alone makes no groups, so a refused set leaves the count at 0.
        EXPECT_EQ(s.getGroupCount(), c.loads ? c.groups : 0) << c.single << " " << c.groups;
    }
}

// From a stream that cannot tell its length, an announced count sizes nothing before the bytes
// are there: 20 bytes announcing 2^28 values fail after reading what exists.
TEST(ParamStorageDataSet, UnknownLengthStreamGrowsWithTheBytes)
{
    CAudioParamStorage s;
    s.setFormat(1, kFloat, false, false);
    // Five words and no values: the last one announces 0x0FFFFFFF elements in the only group.
    test::CPipeStream pipe(le32(1) + le32(1) + le32(0) + le32(1) + le32(0x0FFFFFFF));
    EXPECT_FALSE(takeErrorMessage(s.load(&pipe)).empty());
    EXPECT_EQ(s.getGroupCount(), 0);
    // No single piece may exceed 65536 doubles, 524288 bytes, however large the announced count.
    for (int32_t piece : pipe.pieces)
        EXPECT_LE(piece, (1 << 16) * 8);

    // Whole values arrive as they did.
    test::CPipeStream whole(le32(1) + le32(1) + le32(0) + le32(1) + le32(2) + f64(3) + f64(4));
    ASSERT_EQ(takeErrorMessage(s.load(&whole)), "");
    EXPECT_EQ(groupOf(s, 0), (Values{3, 4}));
}

// A non-finite value read becomes its element default (0 without one) and is counted, so a
// caller that must refuse it can.
TEST(ParamStorageDataSet, NonFiniteValuesReadAsTheirDefaults)
{
    CAudioParamStorage s;
    s.setFormat(2, kFloat, false, false);
    const Values defaults = {7, 8, 9, 10};
    s.setElementDefaults(defaults.data(), 4, nullptr);
    // Group 0 is NaN, 1, then 2, infinity, then minus infinity, 3. With the default pairs 7, 8 and
    // 9, 10, the first becomes 7 and the infinity 10; element 2 has no pair of its own and takes 7
    // from element 0. In group 1 the NaN at value index 1 becomes 8.
    const std::string set = le32(1) + le32(2) + le32(0) + le32(2) + le32(3) + f64(std::nan("")) + f64(1)
        + f64(2) + f64(HUGE_VAL) + f64(-HUGE_VAL) + f64(3) + le32(1) + f64(5) + f64(std::nan(""));
    CMemoryReader reader = readerOf(set);
    // Starts at -1, so a load that never sets the counter is noticed. The counter is optional, as
    // the load of bare shows.
    int32_t replaced = -1;
    ASSERT_EQ(takeErrorMessage(s.load(&reader, &replaced)), "");
    EXPECT_EQ(replaced, 4);
    EXPECT_EQ(groupOf(s, 0), (Values{7, 1, 2, 10, 7, 3}));
    EXPECT_EQ(groupOf(s, 1), (Values{5, 8}));

    CAudioParamStorage bare;
    bare.setFormat(1, kFloat, false, false);
    const std::string one = le32(1) + le32(1) + le32(0) + le32(1) + le32(1) + f64(std::nan(""));
    reader = readerOf(one);
    ASSERT_EQ(takeErrorMessage(bare.load(&reader)), "");
    EXPECT_EQ(groupOf(bare, 0), (Values{0}));
}

// --- update records ----------------------------------------------------------------

TEST(ParamStorageUpdate, FloatRecordIsByteExactAndRoundTrips)
{
    const Values v = {1.5, -2.0, 3.0, 4.0};
    CAudioParamUpdate r = floatRecord(1, 2, v, 2);
    r.truncate = true;
    r.singleElement = true;
    CRecordingOutputStream out;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(r, &out), nullptr);
    // Eight words lead: group, first element, element count, truncate, element size, data type,
    // single group and single element. The values follow, here two elements of two.
    const std::string expected = le32(1) + le32(2) + le32(2) + le32(1) + le32(2) + le32(0) + le32(0) + le32(1)
        + f64(1.5) + f64(-2.0) + f64(3.0) + f64(4.0);
    EXPECT_EQ(out.bytes, expected);

    // A record only points at its values, so the decoded ones need a buffer that lives as long as
    // the record.
    CAudioParamUpdateBuffer buffer;
    CAudioParamUpdate back;
    // The sender is not in the bytes; the reading side passes it in, and only its address matters.
    int sender = 0;
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(CAudioParamStorage::readUpdate(buffer, &reader, back, &sender), nullptr);
    EXPECT_EQ(back.sender, &sender);
    EXPECT_TRUE(back.truncate);
    EXPECT_FALSE(back.singleGroup);
    EXPECT_TRUE(back.singleElement);
    EXPECT_EQ(Values(back.values, back.values + 4), v);
    CRecordingOutputStream again;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(back, &again), nullptr);
    EXPECT_EQ(again.bytes, expected);

    // Any nonzero flag word is true; an empty record has no values.
    std::string flags = le32(0) + le32(0) + le32(0) + le32(5) + le32(1) + le32(0) + le32(0x100) + le32(0);
    // The flag 0x100 has a zero low byte, so a read that kept just one byte would take it for
    // false.
    reader = readerOf(flags);
    ASSERT_EQ(CAudioParamStorage::readUpdate(buffer, &reader, back, nullptr), nullptr);
    EXPECT_TRUE(back.truncate);
    EXPECT_TRUE(back.singleGroup);
    EXPECT_EQ(back.values, nullptr);
}

TEST(ParamStorageUpdate, StringRecordCarriesRenumberedItems)
{
    CAudioParamData items;
    // Takes id 1, so "L" and "R" are 2 and 3 here but 1 and 2 in the record. An item no element
    // names is not written.
    items.addString("skip");
    const Values ids = {double(items.addString("L")), double(items.addString("R"))};
    CAudioParamUpdate r;
    r.elementCount = 2;
    r.dataType = kString;
    r.values = ids.data();
    r.items = &items;
    CRecordingOutputStream out;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(r, &out), nullptr);
    // In a record the ids come before the item block, the reverse of a data set, so whether each
    // id has its item can be told only after both are read.
    const std::string expected = le32(0) + le32(0) + le32(2) + le32(0) + le32(1) + le32(1) + le32(0) + le32(0)
        + le32(1) + le32(2) + le32(2) + le32(1) + le32(1) + counted("L") + le32(2) + le32(1) + counted("R");
    EXPECT_EQ(out.bytes, expected);

    CAudioParamUpdateBuffer buffer;
    CAudioParamUpdate back;
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(CAudioParamStorage::readUpdate(buffer, &reader, back, nullptr), nullptr);
    CRecordingOutputStream again;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(back, &again), nullptr);
    EXPECT_EQ(again.bytes, expected);

    // The decoded record stores into a string storage.
    CAudioParamStorage s;
    s.setFormat(1, kString, false, false);
    s.storeUpdate(back);
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({"L", "R"}));
}

TEST(ParamStorageUpdate, HostileRecordsAreRefusedAndLeaveTheBufferAlone)
{
    // Truncate and the two single flags stay 0; the arguments are the words that a case distorts.
    auto head = [](uint32_t group, uint32_t first, uint32_t count, uint32_t size, uint32_t type) {
        return le32(group) + le32(first) + le32(count) + le32(0) + le32(size) + le32(type) + le32(0) + le32(0);
    };
    const std::string item = le32(1) + le32(1) + le32(1) + counted("a");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // For the product case, 0x10000 times 0x10000 is 2^32, which is 0 in 32 bits. For the reach
    // case, 0x40000 elements and one more, of size 2, come to 524290 values, just over 2^19 =
    // 524288. The cut header has 30 of its 32 bytes.
    const Case cases[] = {
        {"count 2^31-1", head(0, 0, 0x7FFFFFFF, 1, 0) + f64(1)},
        {"negative count", head(0, 0, 0xFFFFFFFF, 1, 0)},
        {"S x C overflows", head(0, 0, 0x10000, 0x10000, 0) + f64(1)},
        {"negative element size", head(0, 0, 1, 0xFFFFFFFF, 0) + f64(1)},
        {"values past the end", head(0, 0, 2, 1, 0) + f64(1)},
        {"negative group", head(0xFFFFFFFF, 0, 1, 1, 0) + f64(1)},
        {"group beyond all groups", head(10000, 0, 1, 1, 0) + f64(1)},
        {"negative first element", head(0, 0x80000000, 1, 1, 0) + f64(1)},
        {"first element too far", head(0, 0x7FFFFFF0, 1, 1, 0) + f64(1)},
        {"reach beyond 2^19 values", head(0, 0x40000, 1, 2, 0) + f64(1) + f64(2)},
        {"unknown data type", head(0, 0, 1, 1, 3) + f64(1)},
        {"string element size 2", head(0, 0, 1, 2, 1) + le32(1) + item},
        {"string ids past the end", head(0, 0, 0x7FFFFFFF, 1, 1) + le32(1) + item},
        {"id without item", head(0, 0, 1, 1, 1) + le32(2) + item},
        {"cut header", head(0, 0, 1, 1, 0).substr(0, 30)},
        {"elements of size 0", head(0, 0, 1, 0, 0) + f64(1)},
    };
    for (const Case& c : cases) {
        CAudioParamUpdateBuffer buffer;
        buffer.items.addString("kept");
        CAudioParamUpdate record;
        // A mark: the caller's record must still say 77 after the refusal, so it may be filled
        // only once everything has been read.
        record.group = 77;
        CMemoryReader reader = readerOf(c.bytes);
        EXPECT_NE(takeErrorMessage(CAudioParamStorage::readUpdate(buffer, &reader, record, nullptr)), "")
            << c.what;
        EXPECT_EQ(record.group, 77) << c.what;
        EXPECT_EQ(utf8Of(buffer.items.getString(1)), "kept") << c.what;
    }
}

// Both sides agree on what a record is: elements carry at least one value each, and values
// that are not there are not written.
TEST(ParamStorageUpdate, ARecordOfElementsWithoutValuesIsNotWritten)
{
    // What readUpdate made of a record of one element of size 0: no values.
    CAudioParamUpdate sizeZero = floatRecord(0, 0, {});
    sizeZero.elementCount = 1;
    sizeZero.elementSize = 0;
    sizeZero.values = nullptr;
    const Values v = {1};
    // The count says one element but the pointer is null; writing must notice this before it reads
    // through the pointer.
    CAudioParamUpdate noValues = floatRecord(0, 0, v);
    noValues.values = nullptr;
    for (const CAudioParamUpdate& r : {sizeZero, noValues}) {
        CRecordingOutputStream out;
        EXPECT_NE(takeErrorMessage(CAudioParamStorage::writeUpdate(r, &out)), "");
        // Not even the header may go out, so the check has to come before the first word is
        // written.
        EXPECT_EQ(out.bytes, "");
    }
}

// Seeded damage of valid data sets and records: a read either fails and leaves the storage
// and the buffer as they were, or gives something that writes again.
TEST(ParamStorageUpdate, MutatedSetsAndRecordsNeverCrashOrChangeOnFailure)
{
    CAudioParamStorage strings;
    strings.setFormat(1, kString, false, false);
    CStringRecord texts(1, 0, {"left", "right", std::string(70, 'w')});
    strings.storeUpdate(texts.record);
    CAudioParamStorage floats;
    floats.setFormat(2, kFloat, false, false);
    const Values v = {1, 2, 3, 4, 5, 6};
    floats.storeUpdate(floatRecord(2, 1, v, 2));
    CRecordingOutputStream stringRecord;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(texts.record, &stringRecord), nullptr);
    CRecordingOutputStream floatRecordBytes;
    ASSERT_EQ(CAudioParamStorage::writeUpdate(floatRecord(0, 3, v, 2), &floatRecordBytes), nullptr);
    // Saved before the loop, so each round damages a valid input even though the storages
    // themselves change over time.
    const std::string inputs[] = {savedSet(strings), savedSet(floats), stringRecord.bytes, floatRecordBytes.bytes};
    const uint32_t hostile[] = {0, 2, 9999, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000};

    // The fixed seed gives the same sequence on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 random(4321);
    for (int round = 0; round < 4000; ++round) {
        const int kind = round % 4;
        std::string bytes = inputs[kind];
        const size_t at = random() % bytes.size();
        // One byte is changed, the input is cut at the chosen offset, possibly to nothing, or a
        // word is replaced by an extreme number.
        switch (random() % 3) {
        case 0:
            bytes[at] = char(random());
            break;
        case 1:
            bytes.resize(at);
            break;
        default:
            // Within the last three bytes a word does not fit; the input then stays valid and must
            // simply be read.
            if (at + 4 <= bytes.size())
                bytes.replace(at, 4, le32(hostile[random() % std::size(hostile)]));
            break;
        }
        CMemoryReader reader = readerOf(bytes);
        if (kind < 2) {
            CAudioParamStorage& s = kind == 0 ? strings : floats;
            // Taken anew in each round, because a damaged set that still loads replaces the
            // contents for the rounds after it. Saving it here also shows that it can be written
            // again.
            const std::string before = savedSet(s);
            if (CError* error = s.load(&reader)) {
                releaseError(error);
                ASSERT_EQ(savedSet(s), before) << "round " << round;
            }
            continue;
        }
        // Fresh in each round, so an item count of 0 after a failure means that nothing was left
        // in it.
        CAudioParamUpdateBuffer buffer;
        CAudioParamUpdate record;
        if (CError* error = CAudioParamStorage::readUpdate(buffer, &reader, record, nullptr)) {
            releaseError(error);
            ASSERT_EQ(buffer.items.getCount(), 0) << "round " << round;
            continue;
        }
        CRecordingOutputStream again;
        ASSERT_EQ(CAudioParamStorage::writeUpdate(record, &again), nullptr) << "round " << round;
        CAudioParamStorage target;
        // The format comes from the record itself; with any other, storeUpdate would skip the
        // record and test nothing.
        target.setFormat(record.elementSize, record.dataType, record.singleGroup, record.singleElement);
        target.storeUpdate(record);
    }
}

// --- limits and default values -------------------------------------------------------

TEST(ParamStorageLimits, ClampsEachValueIndexEitherWayRoundAndKeepsNaN)
{
    CAudioParamStorage s;
    s.setFormat(2, kFloat, false, false);
    const Values v = {-5, 50, 0.5, std::nan(""), 20, -20};
    s.storeUpdate(floatRecord(0, 0, v, 2));
    // Limits go by value index: index 0 lies between 0 and 1, index 1 between 10 and -10, given
    // the wrong way round on purpose. The pairs -5, 50 and 20, -20 become 0, 10 and 1, -10.
    const double lower[] = {0, 10};
    const double upper[] = {1, -10};
    s.clampValuesBetween(lower, upper, 2);
    // Checked value by value, since NaN is unequal to itself and a comparison of whole vectors
    // would fail.
    const Values after = groupOf(s, 0);
    EXPECT_EQ(after[0], 0);
    EXPECT_EQ(after[1], 10);
    EXPECT_EQ(after[2], 0.5);
    EXPECT_TRUE(std::isnan(after[3]));
    EXPECT_EQ(after[4], 1);
    EXPECT_EQ(after[5], -10);
}

TEST(ParamStorageDefValues, ParsesGroupsElementsAndValues)
{
    struct Case {
        const char* text;
        int32_t elementSize;
        std::vector<Values> groups;
        std::string error;
    };
    // Semicolons separate groups, commas elements and blanks the values of an element. With size
    // 2, "1,2" has too few values in its first element, while "1 2 3" has one left over; the two
    // give different messages.
    const Case cases[] = {
        {"1,2;3", 1, {{1, 2}, {3}}, ""},
        {"1 2,3 4", 2, {{1, 2, 3, 4}}, ""},
        {"1,2", 2, {}, "Not enough default elements at pos 1."},
        {"1 2 3", 2, {}, "Default values parsing error."},
        {"1 2", 2, {{1, 2}}, ""},
        {"1", 2, {}, "Not enough default elements at pos 1."},
        {"1,,2", 1, {}, "Default values parsing error."},
        {"x", 1, {}, "Default values parsing error."},
    };
    for (const Case& c : cases) {
        CAudioParamStorage s;
        const std::string message =
            takeErrorMessage(s.parseDefValuesWith(c.text, c.elementSize, kFloat, false, false, parseNumber, nullptr));
        EXPECT_EQ(message, c.error) << c.text;
        if (!c.error.empty())
            continue;
        ASSERT_EQ(s.getGroupCount(), int32_t(c.groups.size())) << c.text;
        for (int32_t g = 0; g < s.getGroupCount(); ++g)
            EXPECT_EQ(groupOf(s, g), c.groups[g]) << c.text;
        // Group 0 also serves as the element defaults, so gaps in later groups are filled from the
        // first group of the text.
        EXPECT_EQ(Values(s.getElementDefaults().begin(), s.getElementDefaults().end()), c.groups[0]) << c.text;
        EXPECT_TRUE(s.isFormatValid());
    }
}

TEST(ParamStorageDefValues, StringAndRawDefaultsAreItems)
{
    CAudioParamStorage s;
    // No parser is passed: a text is taken as it stands and needs no conversion to a number.
    ASSERT_EQ(s.parseDefValuesWith("L,R", 1, kString, false, true, nullptr, nullptr), nullptr);
    EXPECT_EQ(groupOf(s, 0), Values({1, 2}));
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({"L", "R"}));
    EXPECT_TRUE(s.isSingleElement());

    // Tokens are not trimmed, and a raw default is an empty item whatever its token.
    ASSERT_EQ(s.parseDefValuesWith(" a ;", 1, kString, false, false, nullptr, nullptr), nullptr);
    EXPECT_EQ(textsOf(s, 0), std::vector<std::string>({" a "}));
    // The text after the last semicolon is a group as well, with one empty string as its element.
    EXPECT_EQ(textsOf(s, 1), std::vector<std::string>({""}));
    CAudioParamStorage raw;
    ASSERT_EQ(raw.parseDefValuesWith("whatever", 1, CAudioParamStorage::dataRaw, false, false, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(raw.getItems().getRaw(1).getSize(), 0);
    // Tells an item that exists and is empty from one that is missing, which a size of 0 alone
    // would not show.
    EXPECT_NE(raw.getItems().getItem(1), nullptr);
}

// Default values and limits through the information and the product's converters.
class ParamStorageWithInfo : public test::ProductSharedTreeTest {
protected:
    void SetUp() override
    {
        test::ProductSharedTreeTest::SetUp();
        // Stops here when the shared tree did not load, before converters that are not there make
        // the tests fail in less obvious ways.
        ASSERT_TRUE(loadError.empty()) << loadError.front();
    }

    void makeReal(int32_t elementSize, const char* minText, const char* maxText)
    {
        info.elementSize = elementSize;
        // The same info serves several cases in a row, so names from the case before must go;
        // otherwise there would be more converters than value indices.
        info.converterNames.clear();
        for (int32_t i = 0; i < elementSize; ++i)
            info.converterNames.add(CString("shared::audio.paramcvt.real"));
        // Converter names are parsed before the limits, whose texts hold one number for each value
        // index.
        ASSERT_EQ(takeErrorMessage(info.parseConverterNames()), "");
        ASSERT_EQ(takeErrorMessage(info.parseMinMaxValues(minText, maxText)), "");
    }

    CAudioParamInfo info;
};

TEST_F(ParamStorageWithInfo, DefValuesUseTheConverterOfEachValueIndex)
{
    struct Case {
        const char* text;
        int32_t elementSize;
        std::vector<Values> groups;
        std::string error;
    };
    const Case cases[] = {
        {"1,2;3", 1, {{1, 2}, {3}}, ""},
        {"1 2,3 4", 2, {{1, 2, 3, 4}}, ""},
        {"1,2", 2, {}, "Not enough default elements at pos 1."},
        {"1 2 3", 2, {}, "Default values parsing error."},
        {"1,nothing", 1, {}, "Default values parsing error."},
    };
    for (const Case& c : cases) {
        // All defaults used here lie within -10 and 10, so the limits cannot be the reason for an
        // error. The same texts serve element sizes 1 and 2.
        makeReal(c.elementSize, "-10 -10", "10 10");
        CAudioParamStorage s;
        EXPECT_EQ(takeErrorMessage(s.parseDefValues(c.text, info)), c.error) << c.text;
        if (!c.error.empty())
            continue;
        EXPECT_EQ(s.getElementSize(), c.elementSize);
        ASSERT_EQ(s.getGroupCount(), int32_t(c.groups.size())) << c.text;
        for (int32_t g = 0; g < s.getGroupCount(); ++g)
            EXPECT_EQ(groupOf(s, g), c.groups[g]) << c.text;
        EXPECT_EQ(Values(s.getElementDefaults().begin(), s.getElementDefaults().end()), c.groups[0]) << c.text;
    }
}

TEST_F(ParamStorageWithInfo, StringDefaultsNeedNoConverterAndLimitsClamp)
{
    // No converter names have been given to info at this point, so the string defaults have to
    // parse without one.
    info.dataType = CAudioParamInfo::kDataString;
    CAudioParamStorage texts;
    ASSERT_EQ(texts.parseDefValues("L,R", info), nullptr);
    EXPECT_EQ(textsOf(texts, 0), std::vector<std::string>({"L", "R"}));
    EXPECT_EQ(groupOf(texts, 0), Values({1, 2}));

    info.dataType = CAudioParamInfo::kDataFloat;
    // Index 1 has its limits reversed, 5 and -5. The pairs 3, 9 and -1, -9 therefore become 1, 5
    // and 0, -5.
    makeReal(2, "0 5", "1 -5");
    CAudioParamStorage s;
    s.setFormat(2, kFloat, false, false);
    const Values v = {3, 9, -1, -9};
    s.storeUpdate(floatRecord(0, 0, v, 2));
    s.clampValues(info);
    EXPECT_EQ(groupOf(s, 0), Values({1, 5, 0, -5}));
}

} // namespace
} // namespace zel
