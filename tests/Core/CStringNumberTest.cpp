#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Core/CString.h"
#include "tests/Core/CStringTestUtil.h"

namespace zel {
namespace {

// The same text as a narrow and as a wide string: both widths have their own parser.
std::vector<CString> bothWidths(const char* text)
{
    CString narrow(text), wide(text);
    wide.widen(wide.length());
    return {narrow, wide};
}

TEST(CStringNumber, FromInt)
{
    struct Case {
        int64_t value;
        int32_t minDigits, radix;
        const char* expected;
    };
    const Case cases[] = {
        {-5, 3, 10, "-05"},   {5, 3, 10, "005"},    {255, 0, 16, "FF"},  {0, 0, 10, "0"},
        {-1, 0, 10, "-1"},    {42, 1, 10, "42"},    {42, -4, 10, "42"},  {-42, 2, 10, "-42"},
        {5, 0, 2, "101"},     {35, 0, 36, "Z"},     {-255, 4, 16, "-0FF"}, {0, 3, 10, "000"},
        {INT32_MIN, 0, 10, "-2147483648"}, {INT32_MAX, 0, 10, "2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(CString::fromInt(int32_t(c.value), c.minDigits, c.radix).narrowChars(), c.expected);
        EXPECT_STREQ(CString::fromInt64(c.value, c.minDigits, c.radix).narrowChars(), c.expected);
    }
    EXPECT_STREQ(CString::fromInt(1234).narrowChars(), "1234");
    EXPECT_STREQ(CString::fromInt64(INT64_MIN).narrowChars(), "-9223372036854775808");
    EXPECT_STREQ(CString::fromInt64(INT64_MAX, 0, 16).narrowChars(), "7FFFFFFFFFFFFFFF");
    EXPECT_STREQ(CString::fromInt16(INT16_MIN).narrowChars(), "-32768");
    EXPECT_STREQ(CString::fromInt16(-7, 3, 10).narrowChars(), "-07");
}

TEST(CStringNumber, FromIntLimitsAndStorage)
{
    // minDigits beyond 129 counts as 129.
    CString padded = CString::fromInt(7, 500, 10);
    EXPECT_EQ(padded.length(), 129);
    EXPECT_EQ(padded.charAt(128), uint32_t('7'));
    EXPECT_EQ(CString::fromInt(-7, 500, 10).length(), 129);

    // Up to 26 characters inline, beyond that a block of exactly length + 1 bytes.
    CString bin26 = CString::fromInt(0, 26, 2);
    EXPECT_TRUE(bin26.isInline());
    CString bin64 = CString::fromInt64(-1, 0, 2); // "-1"
    EXPECT_STREQ(bin64.narrowChars(), "-1");
    CString big = CString::fromInt64(INT64_MIN, 0, 2);
    EXPECT_EQ(big.length(), 65);
    EXPECT_FALSE(big.isInline());
    EXPECT_EQ(big.capacity(), 66);

    // An out-of-range radix must neither loop forever nor divide by zero.
    EXPECT_STREQ(CString::fromInt(12, 0, 0).narrowChars(), "12");
    EXPECT_STREQ(CString::fromInt(12, 0, 1).narrowChars(), "12");
    EXPECT_STREQ(CString::fromInt(12, 0, 37).narrowChars(), "12");
}

TEST(CStringNumber, FormatFixedPoint)
{
    struct Case {
        int64_t value;
        int32_t decimals;
        const char* expected;
    };
    const Case cases[] = {
        {1234, 2, "12.34"},   {34, 2, "0.34"},      {5, 3, "0.005"},      {0, 2, "0.00"},
        {-5, 1, "-0.5"},      {-50, 1, "-5.0"},     {5, 2, "0.05"},       {0, 4, "0.0000"},
        {12500, 4, "1.2500"}, {8000, 4, "0.8000"},  {12345, 2, "123.45"}, {2469, 2, "24.69"},
        {5000, 4, "0.5000"},  {-12500, 4, "-1.2500"}, {1234567, 4, "123.4567"},
        {INT64_MIN, 4, "-922337203685477.5808"}, {INT64_MAX, 1, "922337203685477580.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(formatFixedPoint(c.value, c.decimals).narrowChars(), c.expected);
    }
    // The widest text the callers can ask for: 132 decimals.
    CString widest = formatFixedPoint(-1, 132);
    EXPECT_EQ(widest.length(), 135);
    EXPECT_EQ(widest.charAt(134), uint32_t('1'));
    EXPECT_EQ(formatFixedPoint(1, 1000).length(), 134);
    // No decimals asked: the whole number, without a point.
    EXPECT_STREQ(formatFixedPoint(-42, 0).narrowChars(), "-42");
}

TEST(CStringNumber, ParseInt)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"0x1F", true, 31},  {"0X1f", true, 31},   {"#1f", true, 31},     {"$1F", true, 31},
        {"-12", true, -12},  {"012", true, 12},    {"0", true, 0},        {"-0", true, 0},
        {"00", true, 0},     {"7", true, 7},       {"-#10", true, -16},   {"abcdef", false, 0},
        {"2147483647", true, INT32_MAX},           {"-2147483648", true, INT32_MIN},
        {"0xFFFFFFFF", true, -1},                  {"4294967297", true, 1}, // wraps in 32 bits
        {"+1", false, 0},    {"0x", false, 0},     {"1a", false, 0},      {"", false, 0},
        {"-", false, 0},     {"#", false, 0},      {"$", false, 0},       {" 1", false, 0},
        {"1 ", false, 0},    {"0x1G", false, 0},   {"017x", false, 0},    {"1.5", false, 0},
        {"--1", false, 0},   {"0-1", false, 0},
    };
    for (const Case& c : cases) {
        for (const CString& s : bothWidths(c.text)) {
            SCOPED_TRACE(std::string(c.text) + (s.isWide() ? " wide" : " narrow"));
            bool ok = !c.ok;
            int32_t v = s.parseInt(-999, &ok);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(v, c.ok ? c.value : -999);
            EXPECT_EQ(s.parseInt(-999), c.ok ? c.value : -999);
        }
    }
}

TEST(CStringNumber, ToDouble)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1,5", true, 1.5},     {"1.5", true, 1.5},        {"-2.5e-1", true, -0.25}, {".5", true, 0.5},
        {"12.", false, 12},     {" 1", false, 0},          {"", false, 0},           {"-", false, 0},
        {"+", false, 0},        {".", false, 0},           {"1.e5", false, 1},       {"1e", false, 1},
        {"1e-", false, 1},      {"1.5x", false, 1},        {"1e2x", false, 100},     {"1.5e", false, 1.5},
        {"e5", false, 0},       {".e5", false, 0},         {"1.5.3", false, 1},      {"1e5.3", false, 1e5},
        {"42", true, 42},       {"+3", true, 3},           {"1E3", true, 1000},      {"1.5e2", true, 150},
        {"1.5E+2", true, 150},  {"-.5", true, -0.5},       {"0.1", true, 0.1},       {"007", true, 7},
        {"123.456", true, 123.456}, {"1e-3", true, 0.001}, {"0,25", true, 0.25},     {"1x", false, 1},
        {"2.5e1x", false, 25},  {".5e1", true, 5},
    };
    for (const Case& c : cases) {
        for (const CString& s : bothWidths(c.text)) {
            SCOPED_TRACE(std::string(c.text) + (s.isWide() ? " wide" : " narrow"));
            bool ok = !c.ok;
            double v = s.toDouble(&ok);
            EXPECT_EQ(ok, c.ok);
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
}

TEST(CStringNumber, ToDoubleSignsAndExtremes)
{
    bool ok = false;
    double negZero = CString("-0").toDouble(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(negZero, 0.0);
    EXPECT_TRUE(std::signbit(negZero));

    // Large exponents and long fractions saturate instead of turning into NaN.
    EXPECT_EQ(CString("0e999").toDouble(&ok), 0.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CString("1e999").toDouble(&ok), std::numeric_limits<double>::infinity());
    EXPECT_EQ(CString("-1e99999999999999").toDouble(&ok), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(ok);
    EXPECT_EQ(CString("1e-99999999999999").toDouble(&ok), 0.0);
    EXPECT_DOUBLE_EQ(CString("0.1e309").toDouble(&ok), 1e308);
    EXPECT_DOUBLE_EQ(CString("1e-310").toDouble(&ok), 1e-310);

    std::string longFraction = "0." + std::string(400, '3');
    double v = CString(longFraction.c_str()).toDouble(&ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(v, 1.0 / 3.0, 1e-15);
    std::string manyDigits = std::string(400, '9') + ".5";
    EXPECT_EQ(CString(manyDigits.c_str()).toDouble(&ok), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(std::isnan(CString(manyDigits.c_str()).toDouble()));

    // A character above 255 is just another stray character.
    CString wide = test::wideString(U"1.5\u20ac");
    EXPECT_EQ(wide.toDouble(&ok), 1.0);
    EXPECT_FALSE(ok);
}

TEST(CStringNumber, ToBool)
{
    struct Case {
        const char* text;
        bool ok;
        bool value; // with default false; with default true the failures give true
    };
    const Case cases[] = {
        {"0", true, false},    {"1", true, true},    {"false", true, false}, {"true", true, true},
        {"0.7", true, true},   {"0.2", true, false}, {"-0.5", true, true},   {"0.5", true, true},
        {"-0.4", true, false}, {"2", true, true},    {"00", true, false},    {"1e3", true, true},
        {"yes", false, false}, {"True", false, false}, {"FALSE", false, false}, {"", false, false},
        {" 1", false, false},  {"truex", false, false},
    };
    for (const Case& c : cases) {
        for (const CString& s : bothWidths(c.text)) {
            SCOPED_TRACE(std::string(c.text) + (s.isWide() ? " wide" : " narrow"));
            bool ok = !c.ok;
            EXPECT_EQ(s.toBool(false, &ok), c.value);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(s.toBool(true), c.ok ? c.value : true);
        }
    }
}

} // namespace
} // namespace zel
