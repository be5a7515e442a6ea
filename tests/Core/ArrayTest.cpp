/*
 * Checks the three containers CArray, CByteArray and CPtrArray, which share one growth rule and
 * keep their storage in pool blocks once it gets large. The first two also have 64 inline bytes,
 * so many tests run the same steps on both sides of that limit and watch isInline() and the data
 * pointer. The CPtrArray tests are about ownership: Tracked writes its name to a shared log when
 * destroyed, so the log shows which items died and in what order. That log and its live counter
 * are static, and the fixture resets them before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/CArray.h"
#include "Core/CByteArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "support/CByteTestKit.h"

namespace zel {
namespace {

using test::isAligned16;

// The values fit 13/8 of the previous capacity, rounded down, plus one: 7 gives 11 + 1 = 12, and
// 12 gives 19 + 1 = 20.
constexpr int32_t kGrowthSeries[] = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144, 235, 382, 621, 1010};

TEST(ArrayTest, GrowthSeriesFromEmpty)
{
    int32_t c = 0;
    for (int32_t expected : kGrowthSeries) {
        c = growCapacity(c, c + 1);
        EXPECT_EQ(c, expected);
    }
    // Several steps at once, as CPtrArray::resize takes them.
    EXPECT_EQ(growCapacity(0, 100), 144);
    // A capacity that already suffices is returned unchanged.
    EXPECT_EQ(growCapacity(12, 12), 12);

    CArray<int64_t> a;
    std::vector<int32_t> seen;
    // 1010 items fill the last capacity in the table exactly; one more would add a step that the
    // table does not have.
    for (int64_t i = 0; i < 1010; ++i) {
        a.add(i * 3);
        if (seen.empty() || seen.back() != a.getCapacity())
            seen.push_back(a.getCapacity());
    }
    EXPECT_EQ(seen, std::vector<int32_t>(std::begin(kGrowthSeries), std::end(kGrowthSeries)));
    ASSERT_EQ(a.getCount(), 1010);
    for (int32_t i = 0; i < a.getCount(); ++i)
        ASSERT_EQ(a[i], i * 3);
}

TEST(ArrayTest, EmptyArrayHasNoStorage)
{
    CArray<int32_t> a;
    EXPECT_EQ(a.getCapacity(), 0);
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.begin(), a.end());
}

// The 64 inline bytes hold 64 / sizeof(T) items; the first capacity beyond that moves the
// items into a pool block.
template <size_t Size>
struct Item {
    unsigned char bytes[Size];
};

// Adds items until the capacity first exceeds the inline limit, then checks that the move into the
// pool lost nothing. Item i has all its bytes set to i + 1, so a partly copied item would show.
template <size_t Size>
void checkInlineLimit(int32_t inlineItems, int32_t firstPooledCapacity)
{
    SCOPED_TRACE(Size);
    using T = Item<Size>;
    CArray<T> a;
    ASSERT_EQ(CArray<T>::inlineCount, inlineItems);
    int32_t n = 0;
    while (a.getCapacity() <= inlineItems) {
        T item;
        std::memset(item.bytes, n + 1, Size);
        a.add(item);
        ++n;
        if (a.getCapacity() <= inlineItems) {
            ASSERT_TRUE(a.isInline());
        }
    }
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.getCapacity(), firstPooledCapacity);
    EXPECT_TRUE(isAligned16(a.data()));
    for (int32_t i = 0; i < n; ++i)
        for (size_t b = 0; b < Size; ++b)
            ASSERT_EQ(a[i].bytes[b], i + 1);
}

TEST(ArrayTest, InlineLimitPerItemSize)
{
    // The capacity jumps along the growth series, so the pooled capacity is the first entry above
    // the limit: 16 four-byte items lead to 20. For 24 bytes, 64 / 24 leaves room for 2 items, and
    // the next step is 4.
    checkInlineLimit<4>(16, 20);
    checkInlineLimit<8>(8, 12);
    checkInlineLimit<16>(4, 7);
    checkInlineLimit<24>(2, 4);
}

TEST(ArrayTest, EighthPointerMovesToPoolBlock)
{
    CArray<uint64_t> a;
    a.add(100);
    EXPECT_EQ(a.getCapacity(), 1);
    EXPECT_TRUE(a.isInline());
    for (uint64_t i = 1; i < 7; ++i)
        a.add(100 + i);
    EXPECT_EQ(a.getCapacity(), 7);
    EXPECT_TRUE(a.isInline());
    // Eight items of 8 bytes would just fit into the 64 inline bytes, but the capacity grows from
    // 7 to 12, which needs 96. The capacity decides where the items live, not the count.
    a.add(107);
    EXPECT_EQ(a.getCapacity(), 12);
    EXPECT_FALSE(a.isInline());
    EXPECT_GE(poolBlockCapacity(a.data()), 12 * sizeof(uint64_t));
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(a[i], 100u + uint64_t(i));
}

TEST(ArrayTest, PoolBlockIsKeptWhenShrinking)
{
    CArray<int32_t> a;
    for (int32_t i = 0; i < 30; ++i)
        a.add(i);
    ASSERT_FALSE(a.isInline());
    a.removeAt(0);
    EXPECT_EQ(a.getCount(), 29);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[28], 29);
    // Three items need only 12 bytes, yet the array stays in its pool block: shrinking a CArray
    // does not bring it back inline.
    a.setCount(3);
    a.setCapacity(3);
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.getCapacity(), 3);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 3);
}

TEST(ArrayTest, AddingAnItemOfTheSameArrayWhileGrowing)
{
    CArray<uint64_t> a;
    for (uint64_t i = 0; i < 7; ++i)
        a.add(i + 41);
    // The test means something only if the array is full, because only then does the next add move
    // the storage while its argument still refers to it.
    ASSERT_EQ(a.getCount(), a.getCapacity());
    a.add(a[0]); // the reference points into the inline buffer that the growth leaves
    EXPECT_EQ(a[7], 41u);
    while (a.getCount() < a.getCapacity())
        a.add(0);
    a.add(a[1]); // and into the pool block that the growth reallocates
    EXPECT_EQ(a[a.getCount() - 1], 42u);
}

TEST(ArrayTest, CopyAndMove)
{
    // 3 items stay inline and 40 need a pool block, so both ways of copying and moving are
    // covered.
    for (int32_t n : {3, 40}) {
        SCOPED_TRACE(n);
        CArray<int32_t> a;
        for (int32_t i = 0; i < n; ++i)
            a.add(i * 7);
        CArray<int32_t> copy(a);
        copy[0] = -1;
        EXPECT_EQ(a[0], 0);
        ASSERT_EQ(copy.getCount(), n);
        EXPECT_EQ(copy[n - 1], (n - 1) * 7);

        const int32_t* block = a.data();
        const bool wasInline = a.isInline();
        CArray<int32_t> moved(std::move(a));
        // Reading the source after the move is intended: it must be left empty with no storage,
        // also when the items were inline and had to be copied across.
        EXPECT_EQ(a.getCount(), 0);
        EXPECT_EQ(a.data(), nullptr);
        ASSERT_EQ(moved.getCount(), n);
        EXPECT_EQ(moved[n - 1], (n - 1) * 7);
        EXPECT_EQ(moved.isInline(), wasInline);
        if (!wasInline) {
            EXPECT_EQ(moved.data(), block); // the block changes hands
        }
        moved.add(5); // and stays usable
        EXPECT_EQ(moved[n], 5);

        copy = moved;
        EXPECT_EQ(copy.getCount(), n + 1);
        EXPECT_EQ(copy[n], 5);
    }
}

// CByteArray

CByteArray pooledBytes(int32_t n)
{
    // In spite of the function's name, up to 64 bytes stay inline. The pattern wraps at 256, so
    // byte 100 is 301 - 256 = 45.
    CByteArray b;
    b.setSize(n);
    for (int32_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 3 + 1);
    return b;
}

TEST(ByteArrayTest, SetSizeDropsContentsAndReturnsInline)
{
    CByteArray b = pooledBytes(100);
    ASSERT_FALSE(b.isInline());
    // Unlike setCapacity, setSize goes back to the inline bytes when the new size fits, so callers
    // must not expect the old contents to survive it.
    b.setSize(10);
    EXPECT_TRUE(b.isInline());
    EXPECT_EQ(b.getSize(), 10);

    b.setSize(64);
    EXPECT_TRUE(b.isInline());
    b.setSize(65);
    EXPECT_FALSE(b.isInline());
    EXPECT_EQ(b.getSize(), 65);
    EXPECT_TRUE(isAligned16(b.getData()));
    EXPECT_GE(poolBlockCapacity(b.getData()), 65u);
}

TEST(ByteArrayTest, SetCapacityKeepsBlockAndContents)
{
    CByteArray b = pooledBytes(100);
    // setCapacity also sets the size, to 10 here, but keeps the pool block and the bytes that
    // still fit.
    b.setCapacity(10);
    EXPECT_FALSE(b.isInline());
    EXPECT_EQ(b.getSize(), 10);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(b[i], uint8_t(i * 3 + 1));

    // From inline storage: the old size is copied into the new block.
    CByteArray c = pooledBytes(20);
    ASSERT_TRUE(c.isInline());
    c.setCapacity(64);
    EXPECT_TRUE(c.isInline());
    c.setCapacity(200);
    EXPECT_FALSE(c.isInline());
    EXPECT_EQ(c.getSize(), 200);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(c[i], uint8_t(i * 3 + 1));
}

TEST(ByteArrayTest, GrowToFollowsGrowthRule)
{
    CByteArray b;
    b.growTo(1);
    EXPECT_EQ(b.getSize(), 1);
    b[0] = 9;
    // growTo makes the size equal to the grown capacity, not to the number asked for, so asking
    // for 5 gives 7.
    b.growTo(5);
    EXPECT_EQ(b.getSize(), 7); // 1 -> 2 -> 4 -> 7
    b.growTo(7);
    EXPECT_EQ(b.getSize(), 7);
    b.growTo(100);
    EXPECT_EQ(b.getSize(), 144); // 7 -> 12 -> 20 -> 33 -> 54 -> 88 -> 144
    EXPECT_EQ(b[0], 9);
}

TEST(ByteArrayTest, CopyMoveAndAssign)
{
    // The sizes stand for empty, inline and pooled. Size 0 skips the memcmp calls, which must not
    // be given null pointers.
    for (int32_t n : {0, 12, 300}) {
        SCOPED_TRACE(n);
        CByteArray a = pooledBytes(n);
        CByteArray copy(a);
        ASSERT_EQ(copy.getSize(), n);
        if (n > 0) {
            EXPECT_NE(copy.getData(), a.getData());
            EXPECT_EQ(std::memcmp(copy.getData(), a.getData(), size_t(n)), 0);
        }
        const uint8_t* block = a.getData();
        const bool wasInline = a.isInline();
        CByteArray moved(std::move(a));
        EXPECT_EQ(a.getSize(), 0);
        EXPECT_EQ(a.getData(), nullptr);
        ASSERT_EQ(moved.getSize(), n);
        if (n > 0 && !wasInline) {
            EXPECT_EQ(moved.getData(), block);
        }
        if (n > 0) {
            EXPECT_EQ(std::memcmp(copy.getData(), moved.getData(), size_t(n)), 0);
        }

        a = std::move(moved);
        EXPECT_EQ(a.getSize(), n);
        EXPECT_EQ(moved.getSize(), 0);
    }

    // Assigning a part of the array's own bytes.
    CByteArray self = pooledBytes(200);
    // The source lies in the pool block that the array gives up, as 50 bytes fit inline. The bytes
    // have to be copied out before that block is released.
    self.assign(self.getData() + 100, 50);
    ASSERT_EQ(self.getSize(), 50);
    EXPECT_TRUE(self.isInline());
    for (int32_t i = 0; i < 50; ++i)
        ASSERT_EQ(self[i], uint8_t((100 + i) * 3 + 1));
}

// CPtrArray

// A record that logs its destruction, pooled like every framework record.
struct Tracked {
    static inline std::string log;
    static inline int live = 0;

    explicit Tracked(char name = '?') : name(name) { ++live; }
    // Copies count as live too, so the balance stays right whichever way an item was made.
    Tracked(const Tracked& other) : name(other.name) { ++live; }
    ~Tracked()
    {
        log += name;
        --live;
    }

    char name;
};

struct Base : CCheckedObject {
    virtual ~Base() = default;
};

// The string member owns memory, so destroying an item through Base must run this destructor too.
// The counter is not reset by the fixture; the test has to bring it back to 0.
struct Derived : Base {
    static inline int live = 0;
    Derived() { ++live; }
    ~Derived() override { --live; }
    CString text {"a text long enough to need a pool block"};
};

class PtrArrayTest : public testing::Test {
protected:
    void SetUp() override
    {
        Tracked::log.clear();
        Tracked::live = 0;
    }
};

TEST_F(PtrArrayTest, DeletesItemsLastToFirst)
{
    {
        CPtrArray<Tracked> a;
        for (char c : std::string("abcde"))
            a.addNew(c);
        a.adopt(nullptr); // null items are skipped
        a.clear();
        EXPECT_EQ(Tracked::log, "edcba");
        EXPECT_EQ(a.getCount(), 0);
        // Clearing destroys the items but keeps the pointer storage for the next ones.
        EXPECT_EQ(a.getCapacity(), 7);

        for (char c : std::string("xyz"))
            a.addNew(c);
        Tracked::log.clear();
    }
    EXPECT_EQ(Tracked::log, "zyx");
    EXPECT_EQ(Tracked::live, 0);
}

TEST_F(PtrArrayTest, RemoveResizeAndDetach)
{
    CPtrArray<Tracked> a;
    for (char c : std::string("abcdef"))
        a.addNew(c);
    a.removeAt(2);
    EXPECT_EQ(Tracked::log, "c");
    ASSERT_EQ(a.getCount(), 5);
    EXPECT_EQ(a[2]->name, 'd');

    // Detaching hands ownership to the caller: the log does not change, and the item must be
    // destroyed by hand through COwnedItem, which matches its pooled allocation.
    Tracked* detached = a.detachAt(0);
    EXPECT_EQ(detached->name, 'a');
    EXPECT_EQ(a.getCount(), 4);
    EXPECT_EQ(Tracked::log, "c");
    COwnedItem<Tracked>::destroy(detached);

    Tracked::log.clear();
    a.resize(1);
    EXPECT_EQ(Tracked::log, "fed");
    ASSERT_EQ(a.getCount(), 1);
    EXPECT_EQ(a[0]->name, 'b');

    // Growing takes the capacity steps of the growth rule at once and fills with new items.
    a.resize(25);
    EXPECT_EQ(a.getCount(), 25);
    EXPECT_EQ(a.getCapacity(), 33);
    EXPECT_EQ(a[24]->name, '?');
    // Item b survived the shrinking, and 24 default-made items named '?' joined it.
    EXPECT_EQ(Tracked::live, 25);

    Tracked::log.clear();
    // The range is given from its end down to its start, so this destroys items 24 and 23 and
    // leaves null in their places. Without those nulls the resize below would destroy them twice.
    destroyRecordRange(a.data(), 25, 23);
    EXPECT_EQ(Tracked::log, "??");
    a.resize(0); // the two null places are skipped
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(a.getCapacity(), 33);
}

TEST_F(PtrArrayTest, PolymorphicItemsDieThroughTheirVirtualDestructor)
{
    {
        CPtrArray<Base> a;
        a.adopt(new Derived);
        a.adopt(new Derived);
        EXPECT_EQ(Derived::live, 2);
        // Removing one item must lower the count at once; the other is left for the array's own
        // destructor.
        a.removeAt(0);
        EXPECT_EQ(Derived::live, 1);
    }
    EXPECT_EQ(Derived::live, 0);
}

TEST_F(PtrArrayTest, Strings)
{
    CPtrArray<CString> a;
    CString* s = a.addCStr("first");
    EXPECT_TRUE(*s == "first");
    a.removeAt(0);
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.getCapacity(), 1); // the storage stays

    const CString longText("a string of more than twenty-six characters");
    a.add(longText);
    a.addNew();
    a.addNew("third");
    ASSERT_EQ(a.getCount(), 3);
    EXPECT_TRUE(*a[0] == longText);
    // The array holds its own copy, so the caller's string may change or go away.
    EXPECT_NE(a[0], &longText);
    EXPECT_TRUE(a[1]->isEmpty());

    CPtrArray<CString> b;
    b.addCStr("zero");
    // appendCopies makes new strings behind the existing one, so item i of a becomes item i + 1 of
    // b, at a different address.
    b.appendCopies(a);
    ASSERT_EQ(b.getCount(), 4);
    EXPECT_TRUE(*b[1] == longText);
    EXPECT_NE(b[1], a[1]);
    EXPECT_TRUE(*b[3] == "third");

    const int32_t capacity = a.getCapacity();
    a.resize(0);
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(a.getCapacity(), capacity);

    // Growing again after the array was emptied must give new empty strings, not the earlier
    // texts.
    a.resize(3);
    for (const CString* item : a)
        EXPECT_TRUE(item->isEmpty());

    CPtrArray<CString> moved(std::move(b));
    EXPECT_EQ(b.getCount(), 0);
    EXPECT_EQ(moved.getCount(), 4);
}

} // namespace
} // namespace zel
