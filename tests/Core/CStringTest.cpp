#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Core/CMemPool.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "tests/Core/CStringTestUtil.h"

namespace zel {
namespace {

using test::codePoints;
using test::wideString;

bool terminated(const CString& s) { return s.charAt(s.length()) == 0; }

// ---------------------------------------------------------------- storage

TEST(CStringStorage, EmptyStringIsNarrowInlineAndTerminated)
{
    for (const CString* s : {&CString::emptyString, static_cast<const CString*>(nullptr)}) {
        CString local;
        const CString& e = s ? *s : local;
        EXPECT_EQ(e.length(), 0);
        EXPECT_FALSE(e.isWide());
        EXPECT_TRUE(e.isInline());
        EXPECT_STREQ(e.narrowChars(), "");
    }
    EXPECT_EQ(sizeof(CString), 48u);
}

TEST(CStringStorage, NarrowInlineLimitIs26Characters)
{
    struct Case {
        int32_t length;
        bool inlineStorage;
    };
    for (Case c : {Case{0, true}, Case{1, true}, Case{26, true}, Case{27, false}, Case{100, false}}) {
        SCOPED_TRACE(c.length);
        std::string text(size_t(c.length), 'x');
        CString s(text.c_str());
        EXPECT_EQ(s.isInline(), c.inlineStorage);
        if (!c.inlineStorage) {
            EXPECT_EQ(s.capacity(), c.length + 1); // exactly the need, no margin
            EXPECT_GE(poolBlockCapacity(s.narrowChars()), size_t(c.length + 1));
        }
        EXPECT_EQ(std::string(s.narrowChars()), text);
        EXPECT_TRUE(terminated(s));
    }
}

TEST(CStringStorage, WideInlineLimitIs5Characters)
{
    CString five = wideString(U"abcd\u20ac");
    EXPECT_TRUE(five.isWide());
    EXPECT_TRUE(five.isInline());
    EXPECT_EQ(codePoints(five), U"abcd\u20ac");

    CString six = wideString(U"abcde\u20ac");
    EXPECT_FALSE(six.isInline());
    EXPECT_EQ(six.capacity(), 28);
    EXPECT_EQ(codePoints(six), U"abcde\u20ac");
    EXPECT_TRUE(terminated(six));

    // Copies follow the same rule.
    CString copy5(five), copy6(six);
    EXPECT_TRUE(copy5.isInline());
    EXPECT_TRUE(copy5.isWide());
    EXPECT_FALSE(copy6.isInline());
    EXPECT_EQ(copy6.capacity(), 28);
}

TEST(CStringStorage, SetLengthGrowsExactlyThenWithMargin)
{
    CString s(std::string(26, 'a').c_str());
    ASSERT_TRUE(s.isInline());
    s.setLength(27, true);
    s.narrowChars()[26] = 'b';
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 28);
    EXPECT_EQ(std::string(s.narrowChars()), std::string(26, 'a') + "b");

    s.setLength(28, true);
    EXPECT_EQ(s.capacity(), 29 + 28 / 4 + 8); // 44
    EXPECT_EQ(std::string(s.narrowChars(), 27), std::string(26, 'a') + "b");
    EXPECT_TRUE(terminated(s));

    // Within the block nothing moves; shrinking never goes back inline.
    const char* block = s.narrowChars();
    s.setLength(43, true);
    EXPECT_EQ(s.narrowChars(), block);
    s.setLength(2, true);
    EXPECT_EQ(s.narrowChars(), block);
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 44);
    EXPECT_STREQ(s.narrowChars(), "aa");
}

TEST(CStringStorage, WideGrowthMarginIsQuarterRoundedToFourPlus32)
{
    // 9 wide characters: a block of exactly 40 bytes.
    CString s = wideString(U"123456789");
    ASSERT_EQ(s.capacity(), 40);
    s.setLength(11, true);
    EXPECT_EQ(s.capacity(), 48 + 8 + 32);
    EXPECT_EQ(codePoints(s.mid(0, 9)), U"123456789");
    EXPECT_TRUE(terminated(s));
}

TEST(CStringStorage, WidenKeepsCharactersAndSizesStorageExactly)
{
    // Inline and small enough: stays inline.
    CString small("ab\xE9");
    small.widen(small.length());
    EXPECT_TRUE(small.isWide());
    EXPECT_TRUE(small.isInline());
    EXPECT_EQ(codePoints(small), U"ab\u00e9");
    EXPECT_TRUE(terminated(small));

    // Inline narrow but too long once wide: a block of exactly 4n + 4.
    CString six("abcdef");
    six.widen(6);
    EXPECT_FALSE(six.isInline());
    EXPECT_EQ(six.capacity(), 28);
    EXPECT_EQ(codePoints(six), U"abcdef");

    // From a narrow block too small for the wide form: reallocated to exactly 4n + 4,
    // expanded in place.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text.push_back(char('A' + i % 26));
    CString big(text.c_str());
    big.widen(big.length());
    EXPECT_EQ(big.capacity(), 4 * 40 + 4);
    std::u32string expected(text.begin(), text.end());
    EXPECT_EQ(codePoints(big), expected);
    EXPECT_TRUE(terminated(big));
}

TEST(CStringStorage, MoveTakesTheBlockAndLeavesAnEmptyString)
{
    CString src(std::string(40, 'q').c_str());
    const char* block = src.narrowChars();
    CString dst(std::move(src));
    EXPECT_EQ(dst.narrowChars(), block);
    EXPECT_EQ(src.length(), 0);
    EXPECT_TRUE(src.isInline());

    CString shortOne("hi");
    dst = std::move(shortOne);
    EXPECT_STREQ(dst.narrowChars(), "hi");
    EXPECT_TRUE(dst.isInline());
    EXPECT_EQ(shortOne.length(), 0);
}

// ---------------------------------------------------------------- assignment and width

TEST(CStringWidth, AppendWideToNarrowWidensAndKeepsEarlierCharacters)
{
    CString s("caf\xE9 ");
    s.append(wideString(U"\u20ac1"));
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(codePoints(s), U"caf\u00e9 \u20ac1");
    EXPECT_TRUE(terminated(s));

    // A wide string receiving narrow text expands each byte, including 128..255.
    s.append(CString(" \xFF"));
    EXPECT_EQ(codePoints(s), U"caf\u00e9 \u20ac1 \u00ff");

    // Long enough to leave the inline buffer on widening and to grow afterwards.
    CString longer(std::string(30, 'x').c_str());
    longer.append(wideString(U"\u0100"));
    EXPECT_EQ(longer.length(), 31);
    EXPECT_EQ(codePoints(longer), std::u32string(30, U'x') + U"\u0100");
}

TEST(CStringWidth, AppendToItself)
{
    for (int32_t n : {3, 20, 40}) {
        SCOPED_TRACE(n);
        std::string text(size_t(n), 'k');
        CString narrow(text.c_str());
        narrow.append(narrow);
        EXPECT_EQ(std::string(narrow.narrowChars()), text + text);

        CString wide = wideString(std::u32string(size_t(n), U'\u0400'));
        wide.append(wide);
        EXPECT_EQ(codePoints(wide), std::u32string(size_t(2 * n), U'\u0400'));
    }
}

TEST(CStringWidth, AssignFollowsTheSourceWidth)
{
    CString target = wideString(U"\u0100\u0101\u0102");
    target.assign(CString("plain"));
    EXPECT_FALSE(target.isWide());
    EXPECT_STREQ(target.narrowChars(), "plain");

    target.assign(wideString(U"x\u4e2d"));
    EXPECT_TRUE(target.isWide());
    EXPECT_EQ(codePoints(target), U"x\u4e2d");

    CString wideTarget = wideString(U"\u0100\u0101\u0102\u0103\u0104\u0105\u0106");
    wideTarget.assignCStr("back to bytes");
    EXPECT_FALSE(wideTarget.isWide());
    EXPECT_STREQ(wideTarget.narrowChars(), "back to bytes");

    CString fromNull("abc");
    fromNull.assignCStr(nullptr);
    EXPECT_EQ(fromNull.length(), 0);
}

TEST(CStringWidth, AssignNarrowedKeepsTheLowByte)
{
    CString s;
    s.assignNarrowed(wideString(U"A\u0141\u00e9\u20ac"));
    EXPECT_FALSE(s.isWide());
    EXPECT_EQ(codePoints(s), std::u32string({U'A', char32_t(0x41), char32_t(0xE9), char32_t(0xAC)}));

    CString self = wideString(U"xy\u0178z");
    self.assignNarrowed(self);
    EXPECT_FALSE(self.isWide());
    EXPECT_EQ(codePoints(self), std::u32string({U'x', U'y', char32_t(0x78), U'z'}));
}

TEST(CStringWidth, AssignWideReusesABlockBigEnough)
{
    CString s = wideString(U"0123456789");
    const uint32_t* block = s.wideChars();
    s.assignWide(reinterpret_cast<const uint32_t*>(U"ab"));
    EXPECT_EQ(s.wideChars(), block);
    EXPECT_EQ(codePoints(s), U"ab");
    s.assignWide(nullptr);
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s.isWide());
}

// ---------------------------------------------------------------- editing

TEST(CStringEdit, Mid)
{
    struct Case {
        const char* text;
        int32_t start, count;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 3, 5, "def"},  {"abcdef", 7, -1, ""},  {"abcdef", 0, -1, "abcdef"},
        {"abcdef", 1, 2, "bc"},   {"abcdef", 6, 1, ""},   {"abcdef", 2, 0, ""},
        {"abcdef", 2, -2, ""},    {"abcdef", -3, 2, "ab"}, {"", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + "," + std::to_string(c.count));
        CString r = CString(c.text).mid(c.start, c.count);
        EXPECT_STREQ(r.narrowChars(), c.expected);
        EXPECT_TRUE(terminated(r));
    }

    // A wide source gives a wide result even for pure ASCII; an empty result is narrow.
    CString wide = wideString(U"ab\u20accd");
    CString ascii = wide.mid(3, -1);
    EXPECT_TRUE(ascii.isWide());
    EXPECT_EQ(codePoints(ascii), U"cd");
    EXPECT_FALSE(wide.mid(9, 1).isWide());
    // Counts that overflow start + count still mean "the rest".
    EXPECT_EQ(codePoints(wide.mid(1, INT32_MAX)), U"b\u20accd");
}

TEST(CStringEdit, Replace)
{
    struct Case {
        const char* text;
        int32_t pos, count;
        const char* with;
        const char* expected;
    };
    const Case cases[] = {
        {"abcd", 1, 2, "XY", "aXYd"},  {"abcd", 0, 0, ">", ">abcd"},  {"abcd", 2, 99, "Z", "abZ"},
        {"abcd", 4, 1, "!", "abcd!"},  {"abcd", 9, 0, "!", "abcd!"},  {"abcd", 1, 3, "", "a"},
        {"abcd", 1, INT32_MAX, "-", "a-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CString s(c.text);
        s.replace(c.pos, c.count, CString(c.with));
        EXPECT_STREQ(s.narrowChars(), c.expected);
    }

    CString self("abcd");
    self.replace(1, 1, self);
    EXPECT_STREQ(self.narrowChars(), "aabcdcd");

    CString mixed("price: X");
    mixed.replace(7, 1, wideString(U"\u20ac5"));
    EXPECT_EQ(codePoints(mixed), U"price: \u20ac5");
}

TEST(CStringEdit, ReplaceAllNeverRescansWhatItInserted)
{
    struct Case {
        const char* text;
        const char* what;
        const char* with;
        const char* expected;
    };
    const Case cases[] = {
        {"a|b|c", "|", " ", "a b c"}, {"aaa", "a", "aa", "aaaaaa"}, {"abab", "ab", "b", "bb"},
        {"xyz", "", "-", "xyz"},      {"aaaa", "aa", "", ""},       {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CString s(c.text);
        s.replaceAll(CString(c.what), CString(c.with));
        EXPECT_STREQ(s.narrowChars(), c.expected);
    }
    CString self("ab");
    self.replaceAll(self, CString("[ab]"));
    EXPECT_STREQ(self.narrowChars(), "[ab]");
    CString wide = wideString(U"\u20ac/\u20ac");
    wide.replaceAll(CString("/"), CString(" "));
    EXPECT_EQ(codePoints(wide), U"\u20ac \u20ac");
}

TEST(CStringEdit, SplitAtColonCutsAtTheFirstOnly)
{
    struct Case {
        const char* text;
        const char* before;
        const char* after;
    };
    const Case cases[] = {{"DRV:Tight: Drums", "DRV", "Tight: Drums"}, {"Plain", "", "Plain"}, {":x", "", "x"}, {"id:", "id", ""}};
    for (const Case& c : cases) {
        CString before("old"), after("old");
        CString::splitAtColon(CString(c.text), before, after);
        EXPECT_STREQ(before.narrowChars(), c.before) << c.text;
        EXPECT_STREQ(after.narrowChars(), c.after) << c.text;
    }
}

TEST(CStringEdit, TrimmedRemovesOnlySpaceTabLineFeedAndReturn)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {" \ta b\r\n", "a b"}, {"a b", "a b"},     {"", ""},        {" \t\r\n", ""},
        {"\va\f", "\va\f"},    {" \v x ", "\v x"}, {"x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CString r = CString(c.text).trimmed();
        EXPECT_STREQ(r.narrowChars(), c.expected);
        EXPECT_FALSE(r.isWide());
    }
    CString wide = wideString(U"  \u20ac \n");
    EXPECT_EQ(codePoints(wide.trimmed()), U"\u20ac");
    EXPECT_FALSE(wideString(U"   ").trimmed().isWide());
}

TEST(CStringEdit, ToLowerInTheCLocale)
{
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    CString narrow("MiXeD 123 \xC9\xDE");
    CString lower = narrow.toLower();
    EXPECT_STREQ(lower.narrowChars(), "mixed 123 \xC9\xDE");
    EXPECT_STREQ(narrow.narrowChars(), "MiXeD 123 \xC9\xDE"); // the source is unchanged

    CString wide = wideString(U"ABC\u00c9");
    CString wideLower = wide.toLower();
    EXPECT_TRUE(wideLower.isWide());
    EXPECT_EQ(codePoints(wideLower), U"abc\u00c9");
}

TEST(CStringEdit, ConcatAndAppendChar)
{
    CString a("dir");
    a.appendChar('/');
    a.appendChar('.');
    EXPECT_STREQ(a.narrowChars(), "dir/.");

    EXPECT_STREQ(CString::concat(CString("a"), "bc").narrowChars(), "abc");
    EXPECT_STREQ(CString::concat(CString("a"), CString("bc")).narrowChars(), "abc");
    EXPECT_STREQ(CString::concatFromCStr("ab", CString("c")).narrowChars(), "abc");
    EXPECT_EQ(codePoints(CString::concat(wideString(U"\u20ac"), "\xE9")), U"\u20ac\u00e9");
    EXPECT_EQ(codePoints(CString::concatFromCStr("x", wideString(U"\u20ac"))), U"x\u20ac");

    CString w = wideString(U"\u0100");
    w.appendChar('!');
    EXPECT_EQ(codePoints(w), U"\u0100!");
}

// ---------------------------------------------------------------- split

std::vector<std::u32string> pieces(const CPtrArray<CString>& out)
{
    std::vector<std::u32string> result;
    for (int32_t i = 0; i < out.getCount(); ++i)
        result.push_back(codePoints(*out[i]));
    return result;
}

TEST(CStringSplit, PiecesAndEmptyPieces)
{
    using V = std::vector<std::u32string>;
    struct Case {
        const char* text;
        bool skipEmpty;
        V expected;
    };
    const Case cases[] = {
        {"a,b", false, V{U"a", U"b"}},
        {"a,,b", false, V{U"a", U"", U"b"}},
        {"a,,b", true, V{U"a", U"b"}},
        {"a,", false, V{U"a", U""}},
        {"a,", true, V{U"a"}},
        {",a", false, V{U"", U"a"}},
        {",a", true, V{U"a"}},
        {",", false, V{U"", U""}},
        {",", true, V{}},
        {"", false, V{}},
        {"abc", false, V{U"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.skipEmpty ? " skip" : ""));
        CPtrArray<CString> out;
        CString(c.text).split(out, ',', c.skipEmpty, true);
        EXPECT_EQ(pieces(out), c.expected);
    }
}

TEST(CStringSplit, ClearFirstAndWideSeparators)
{
    CPtrArray<CString> out;
    CString("x y").split(out, ' ', true, true);
    CString("z").split(out, ' ', true, false); // appended
    EXPECT_EQ(pieces(out), (std::vector<std::u32string>{U"x", U"y", U"z"}));
    CString("q").split(out, ' ', true, true);
    EXPECT_EQ(pieces(out), std::vector<std::u32string>{U"q"});

    // A wide string is cut at a wide separator; its pieces stay wide.
    wideString(U"a\u2022b\u2022").split(out, 0x2022, false, true);
    EXPECT_EQ(pieces(out), (std::vector<std::u32string>{U"a", U"b", U""}));
    EXPECT_TRUE(out[0]->isWide());

    // A narrow string never holds a separator above 255, not even its low byte.
    CString("a\x22" "b").split(out, 0x122, false, true);
    EXPECT_EQ(pieces(out), std::vector<std::u32string>{U"a\"b"});
}

// ---------------------------------------------------------------- search and comparison

TEST(CStringSearch, Find)
{
    struct Case {
        const char* text;
        const char* needle;
        int32_t start, expected;
    };
    const Case cases[] = {
        {"abcb", "b", 2, 3},  {"abcb", "b", 0, 1},  {"abcb", "", 0, -1},   {"abcb", "b", 4, -1},
        {"abcb", "cb", 0, 2}, {"abcb", "bcbx", 0, -1}, {"abcb", "x", 0, -1}, {"aaa", "aa", 1, 1},
        {"abcb", "a", -5, 0}, {"", "a", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
        EXPECT_EQ(CString(c.text).find(CString(c.needle), c.start), c.expected);
        // Every width combination finds the same position.
        CString wideText = CString(c.text), wideNeedle = CString(c.needle);
        wideText.widen(wideText.length());
        wideNeedle.widen(wideNeedle.length());
        EXPECT_EQ(wideText.find(CString(c.needle), c.start), c.expected);
        EXPECT_EQ(CString(c.text).find(wideNeedle, c.start), c.expected);
        EXPECT_EQ(wideText.find(wideNeedle, c.start), c.expected);
    }
    EXPECT_EQ(wideString(U"x\u20acy\u20acz").find(wideString(U"\u20acz"), 0), 3);
    EXPECT_EQ(CString("x\xE9y").find(wideString(U"\u00e9"), 0), 1);
}

int signOf(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(CStringCompare, OrderByCodePointWhateverTheWidths)
{
    struct Case {
        std::u32string a, b;
        int expected;
    };
    const Case cases[] = {
        {U"abc", U"abc", 0},  {U"abc", U"abd", -1},       {U"abd", U"abc", 1},
        {U"ab", U"abc", -1},  {U"abc", U"ab", 1},         {U"", U"", 0},
        {U"", U"a", -1},      {U"Z", U"a", -1},           {U"\u00e9", U"e", 1},
        {U"\u00ff", U"\u0100", -1}, {U"a\u00e9", U"a\u00e9", 0}, {U"\u00e9a", U"\u00e9", 1},
    };
    auto make = [](const std::u32string& s, bool wide) {
        if (wide)
            return wideString(s);
        std::string bytes(s.begin(), s.end());
        return CString(bytes.c_str());
    };
    for (const Case& c : cases) {
        const bool aNarrowable = c.a.find_first_of(U"\u0100") == std::u32string::npos;
        const bool bNarrowable = c.b.find_first_of(U"\u0100") == std::u32string::npos;
        for (int combo = 0; combo < 4; ++combo) {
            bool aWide = (combo & 1) || !aNarrowable;
            bool bWide = (combo & 2) || !bNarrowable;
            SCOPED_TRACE(::testing::Message() << "case " << (&c - cases) << " widths " << aWide << bWide);
            CString a = make(c.a, aWide), b = make(c.b, bWide);
            EXPECT_EQ(signOf(CString::compare(a, b)), c.expected);
            EXPECT_EQ(a == b, c.expected == 0);
            if (!bWide) {
                std::string bytes(c.b.begin(), c.b.end());
                EXPECT_EQ(signOf(CString::compare(a, bytes.c_str())), c.expected);
                EXPECT_EQ(a.differs(bytes.c_str()), c.expected != 0);
            }
        }
    }
}

TEST(CStringCompare, ZeroCharactersInsideTheTextStillGiveATotalOrder)
{
    // "a\0b" < "a\0bc" < "a\0c": a comparison that stopped at the first zero would call
    // the first two equal and the last two equal, but not the first and the last.
    CString ab, abc, ac;
    for (auto [s, text, n] : {std::tuple{&ab, "a\0b", 3}, std::tuple{&abc, "a\0bc", 4}, std::tuple{&ac, "a\0c", 3}}) {
        s->setLength(n, false);
        std::memcpy(s->narrowChars(), text, size_t(n));
    }
    EXPECT_LT(CString::compare(ab, abc), 0);
    EXPECT_LT(CString::compare(abc, ac), 0);
    EXPECT_LT(CString::compare(ab, ac), 0);
    CString wideAb(ab);
    wideAb.widen(3);
    EXPECT_EQ(CString::compare(wideAb, ab), 0);
    EXPECT_LT(CString::compare(wideAb, abc), 0);
}

TEST(CStringCompare, DiffersFromACString)
{
    EXPECT_FALSE(CString("abc").differs("abc"));
    EXPECT_TRUE(CString("abc").differs("ab"));
    EXPECT_TRUE(CString("ab").differs("abc"));
    EXPECT_TRUE(CString("abc").differs(""));
    EXPECT_FALSE(CString().differs(""));
    EXPECT_FALSE(CString().differs(nullptr));
    EXPECT_FALSE(wideString(U"\u00e9t\u00e9").differs("\xE9t\xE9"));
    EXPECT_TRUE(wideString(U"\u0165").differs("\x65"));
}

} // namespace
} // namespace zel
