#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "tests/Core/CStringTestUtil.h"

namespace zel {
namespace {

using test::codePoints;
using test::utf8Of;
using test::wideString;

struct DecodeCase {
    std::string bytes;
    std::u32string expected;
    bool wide;
};

const DecodeCase decodeCases[] = {
    {"", U"", false},
    {"plain", U"plain", false},
    {"\xC3\xA9", U"\u00e9", false},
    {"\xE2\x82\xAC", U"\u20ac", true},
    {"\xF0\x9F\x98\x80", U"\U0001F600", true},
    {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
    {"\xED\x9F\xBF\xEE\x80\x80", U"\ud7ff\ue000", true}, // either side of the surrogates
    {"ab\xC3\xA9\xE2\x82\xAC" "cd", U"ab\u00e9\u20accd", true}, // widens mid-text
    // Every byte outside a well-formed sequence reads as U+FFFD, which the writer writes back
    // as it was read. A broken sequence is one U+FFFD; the byte that broke it is read afresh.
    {"a\x80" "b", U"a\ufffdb", true},                         // stray continuation byte
    {"a\xF8\xFF" "b", U"a\ufffd\ufffdb", true},               // bytes that cannot start a sequence
    {"a\xC0\x80" "b", U"a\ufffd\ufffdb", true},               // overlong zero
    {"\xC1\x81", U"\ufffd\ufffd", true},                       // overlong 'A'
    {"\xE0\x9F\xBF", U"\ufffd\ufffd\ufffd", true},            // overlong below U+0800
    {"\xF0\x8F\xBF\xBF", U"\ufffd\ufffd\ufffd\ufffd", true},  // overlong below U+10000
    {"\xED\xA0\x80", U"\ufffd\ufffd\ufffd", true},            // surrogate
    {"\xC3\x41", U"\ufffdA", true},                             // bad continuation byte
    {"\xE2\x82" "b", U"\ufffdb", true},                         // sequence cut short
    {"\xF4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd", true},  // above U+10FFFF
    {"\xF7\xBF\xBF\xBF", U"\ufffd\ufffd\ufffd\ufffd", true},
    {std::string("\xF7" "d\0\0", 2), U"\ufffdd", true},        // two keys that must not read alike
    {"d", U"d", false},
};

// Text read from any bytes is written back as bytes that read as the same text: a key that
// reads as distinct from another stays distinct after a save.
TEST(CStringUtf8, WhatIsReadIsWhatIsWritten)
{
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        CString read;
        read.assignUtf8Bytes(c.bytes.data(), int32_t(c.bytes.size()));
        CString again;
        again.assignUtf8(utf8Of(read).c_str());
        EXPECT_EQ(codePoints(again), codePoints(read));
    }
    CString a;
    a.assignUtf8Bytes("\xF7\x64\x00\x00", 4);
    CString b;
    b.assignUtf8Bytes("", 0);
    EXPECT_NE(utf8Of(a), utf8Of(b));
    EXPECT_EQ(codePoints(a), U"\ufffdd");
}

TEST(CStringUtf8, DecodeZeroTerminated)
{
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        CString s = wideString(U"\u0100 previous contents");
        s.assignUtf8(c.bytes.c_str());
        EXPECT_EQ(codePoints(s), c.expected);
        EXPECT_EQ(s.isWide(), c.wide);
        EXPECT_EQ(s.charAt(s.length()), 0u);
    }
    CString fromNull("x");
    fromNull.assignUtf8(nullptr);
    EXPECT_EQ(fromNull.length(), 0);
}

TEST(CStringUtf8, DecodeCounted)
{
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        CString s = wideString(U"\u0100 previous contents");
        s.assignUtf8Bytes(c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(codePoints(s), c.expected);
        EXPECT_EQ(s.isWide(), c.wide);
    }
}

TEST(CStringUtf8, ZeroByteEndsASequenceAndNothingPastItIsRead)
{
    // Each text sits at the very end of its own heap block, so a decoder that read a
    // continuation byte past the terminator would be caught by AddressSanitizer; the bytes
    // after the zero also must not show up in the result.
    struct Case {
        std::string bytes; // terminator included
        std::u32string expected;
    };
    const Case cases[] = {
        {std::string("\xC3\0", 2), U"\ufffd"},
        {std::string("a\xE2\x82\0", 4), U"a\ufffd"},
        {std::string("ab\xF0\x9F\0", 5), U"ab\ufffd"},
        {std::string("\xC3\0\xA9\0", 4), U"\ufffd"},
        {std::string("x\xF0\0\x9F\x98\x80\0", 7), U"x\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const size_t used = std::strlen(c.bytes.c_str()) + 1;
        std::unique_ptr<char[]> exact(new char[used]);
        std::memcpy(exact.get(), c.bytes.data(), used);
        CString s;
        s.assignUtf8(exact.get());
        EXPECT_EQ(codePoints(s), c.expected);
    }
}

TEST(CStringUtf8, CountedTextReadsAShortSequenceAsReplacementAndEndsAtAZeroCharacter)
{
    struct Case {
        std::string bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {std::string("ab\xC3", 3), U"ab\ufffd"},       // sequence cut short by the count
        {std::string("ab\xE2\x82", 4), U"ab\ufffd"},
        {std::string("ab\0cd", 5), U"ab"},            // a zero byte is a zero character
        {std::string("\xC3\0", 2), U"\ufffd"},         // a zero byte is never a continuation
        {std::string("\x80\x80", 2), U"\ufffd\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        CString s;
        s.assignUtf8Bytes(exact.get(), int32_t(c.bytes.size()));
        EXPECT_EQ(codePoints(s), c.expected);
    }
    // Only the counted bytes are read.
    CString s;
    s.assignUtf8Bytes("abcdef", 3);
    EXPECT_STREQ(s.narrowChars(), "abc");
    s.assignUtf8Bytes("abc", 0);
    EXPECT_EQ(s.length(), 0);
    s.assignUtf8Bytes(nullptr, 5);
    EXPECT_EQ(s.length(), 0);
}

TEST(CStringUtf8, DecodeLongTextsAcrossStorageGrowth)
{
    std::string bytes;
    std::u32string expected;
    for (int i = 0; i < 100; ++i) {
        bytes += char('a' + i % 26);
        expected += char32_t('a' + i % 26);
        if (i == 70) {
            bytes += "\xC3\xA9"; // still narrow after 70 characters
            expected += U'\u00e9';
        }
    }
    CString narrow;
    narrow.assignUtf8(bytes.c_str());
    EXPECT_FALSE(narrow.isWide());
    EXPECT_EQ(codePoints(narrow), expected);

    bytes += "\xE4\xB8\xAD" "end"; // widening after 101 characters stored
    expected += U"\u4e2dend";
    CString wide;
    wide.assignUtf8(bytes.c_str());
    EXPECT_TRUE(wide.isWide());
    EXPECT_EQ(codePoints(wide), expected);
    EXPECT_EQ(wide.charAt(wide.length()), 0u);

    CString counted;
    counted.assignUtf8Bytes(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(codePoints(counted), expected);
}

TEST(CStringUtf8, EncodeNarrowAndWide)
{
    struct Case {
        CString text;
        std::string expected;
    };
    const Case cases[] = {
        {CString(""), ""},
        {CString("abc"), "abc"},
        {CString("\xE9"), "\xC3\xA9"},
        {CString("\x7F\x80\xFF"), "\x7F\xC2\x80\xC3\xBF"},
        {wideString(U"a"), "a"},
        {wideString(U"\u007f\u0080\u07ff\u0800"), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
        {wideString(U"\ud7ff\ue000\uffff"), "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {wideString(U"\U00010000\U0010FFFF"), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Surrogates and values above 0x10FFFF are dropped without a trace.
        {wideString(std::u32string{U'a', char32_t(0xD800), U'b', char32_t(0xDFFF), char32_t(0x110000), U'c'}),
         "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        CByteArray bytes = c.text.toUtf8();
        ASSERT_EQ(bytes.getSize(), int32_t(c.expected.size() + 1));
        EXPECT_EQ(bytes[bytes.getSize() - 1], 0);
        EXPECT_EQ(utf8Of(c.text), c.expected);
    }
    CByteArray one = CString("\xE9").toUtf8();
    EXPECT_EQ(one.getSize(), 3);
}

TEST(CStringUtf8, EncodeStopsAtAZeroCharacter)
{
    CString s("abcd");
    s.narrowChars()[2] = 0;
    EXPECT_EQ(s.toUtf8().getSize(), 3);
    CString w = wideString(U"\u20acxyz");
    w.wideChars()[1] = 0;
    EXPECT_EQ(utf8Of(w), "\xE2\x82\xAC");
}

TEST(CStringUtf8, RoundTrip)
{
    const std::u32string texts[] = {
        U"", U"ascii only", U"\u00e9t\u00e9 \u00ff", U"\u20ac \u4e2d\u6587 \U0001F600",
        std::u32string(200, U'\u00e9') + U"\u0100" + std::u32string(200, U'x'),
    };
    for (const std::u32string& t : texts) {
        CString original = wideString(t);
        CString back;
        back.assignUtf8(utf8Of(original).c_str());
        EXPECT_EQ(codePoints(back), t);
        EXPECT_EQ(CString::compare(original, back), 0);
        std::string bytes = utf8Of(original);
        back.assignUtf8Bytes(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(codePoints(back), t);
    }
}

} // namespace
} // namespace zel
