#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "support/CObjectTestKit.h"

namespace zel {
namespace {

using test::utf8;

CAttrValue textValue(const char* text)
{
    CAttrValue v;
    v.setText(text);
    return v;
}

struct TypingCase {
    const char* text;
    CAttrValue::Type type;
};

TEST(AttrValueTest, SetTextTypesOnlyCanonicalForms)
{
    const TypingCase cases[] = {
        {"12", CAttrValue::kTypeInt},        {"-7", CAttrValue::kTypeInt},
        {"0", CAttrValue::kTypeInt},         {"2147483647", CAttrValue::kTypeInt},
        {"-2147483648", CAttrValue::kTypeInt}, {"012", CAttrValue::kTypeText},
        {"-0", CAttrValue::kTypeText},       {"+5", CAttrValue::kTypeText},
        {"0x1F", CAttrValue::kTypeText},     {"#FF", CAttrValue::kTypeText},
        {" 5", CAttrValue::kTypeText},       {"1.5", CAttrValue::kTypeText},
        {"2147483648", CAttrValue::kTypeText}, {"", CAttrValue::kTypeEmpty},
        {"true", CAttrValue::kTypeBool},     {"false", CAttrValue::kTypeBool},
        {"True", CAttrValue::kTypeText},     {"FALSE", CAttrValue::kTypeText},
    };
    for (const TypingCase& c : cases) {
        CAttrValue v = textValue(c.text);
        EXPECT_EQ(v.getType(), c.type) << "'" << c.text << "'";
        // Exactly the stored form is valid after a store.
        const uint8_t expected = c.type == CAttrValue::kTypeEmpty ? 0 : uint8_t(1u << c.type);
        EXPECT_EQ(v.getFlags() & CAttrValue::kFormMask, expected) << "'" << c.text << "'";
    }
}

TEST(AttrValueTest, WideTextIsTypedLikeNarrow)
{
    CString wide;
    const uint32_t chars[] = {'t', 'r', 'u', 'e', 0};
    wide.assignWide(chars);
    ASSERT_TRUE(wide.isWide());
    CAttrValue v;
    v.setText(wide);
    EXPECT_EQ(v.getType(), CAttrValue::kTypeBool);
    EXPECT_TRUE(v.asBool());
}

// Reads of every form from every stored type; "fails" rows expect the default and ok false.
TEST(AttrValueTest, ConversionTable)
{
    struct Case {
        const char* label;
        CAttrValue value;
        bool boolOk, boolValue;
        bool intOk;
        int32_t intValue;
        bool doubleOk;
        double doubleValue;
        bool textOk;
        const char* text;
    };
    auto dbl = [](double d) {
        CAttrValue v;
        v.setDouble(d);
        return v;
    };
    auto integer = [](int32_t i) {
        CAttrValue v;
        v.setInt(i);
        return v;
    };
    int dummy = 0;
    CAttrValue pointer;
    pointer.setPtr(&dummy);

    const Case cases[] = {
        {"true", textValue("true"), true, true, true, 1, true, 1.0, true, "true"},
        {"false", textValue("false"), true, false, true, 0, true, 0.0, true, "false"},
        {"0.5", dbl(0.5), true, true, true, 1, true, 0.5, true, "0.5000"},
        {"0.49999", dbl(0.49999), true, false, true, 0, true, 0.49999, true, "0.5000"},
        {"-0.5", dbl(-0.5), true, true, true, -1, true, -0.5, true, "-0.5000"},
        {"2.5", dbl(2.5), true, true, true, 3, true, 2.5, true, "2.5000"},
        {"-2.5", dbl(-2.5), true, true, true, -3, true, -2.5, true, "-2.5000"},
        {"2.4999", dbl(2.4999), true, true, true, 2, true, 2.4999, true, "2.4999"},
        {"-1.25", dbl(-1.25), true, true, true, -1, true, -1.25, true, "-1.2500"},
        {"3", dbl(3.0), true, true, true, 3, true, 3.0, true, "3.0000"},
        {"0.00004", dbl(0.00004), true, false, true, 0, true, 0.00004, true, "0.0000"},
        {"123.456789", dbl(123.456789), true, true, true, 123, true, 123.456789, true, "123.4568"},
        {"1e300", dbl(1e300), true, true, true, INT32_MIN, true, 1e300, true, "-922337203685477.5808"},
        {"int -12", integer(-12), true, true, true, -12, true, -12.0, true, "-12"},
        {"int 0", integer(0), true, false, true, 0, true, 0.0, true, "0"},
        {"'012'", textValue("012"), true, true, true, 12, true, 12.0, true, "012"},
        {"'1,5'", textValue("1,5"), true, true, false, 0, true, 1.5, true, "1,5"},
        {"'True'", textValue("True"), false, false, false, 0, false, 0.0, true, "True"},
        {"'2147483648'", textValue("2147483648"), true, true, true, INT32_MIN, true, 2147483648.0, true,
         "2147483648"},
        {"empty", textValue(""), true, false, true, 0, true, 0.0, true, ""},
        {"pointer", pointer, false, false, false, 0, false, 0.0, false, ""},
    };
    for (const Case& c0 : cases) {
        Case c = c0;
        SCOPED_TRACE(c.label);
        bool ok = !c.boolOk;
        EXPECT_EQ(c.value.asBool(&ok), c.boolValue);
        EXPECT_EQ(ok, c.boolOk);
        ok = !c.intOk;
        EXPECT_EQ(c.value.asInt(&ok), c.intValue);
        EXPECT_EQ(ok, c.intOk);
        ok = !c.doubleOk;
        EXPECT_DOUBLE_EQ(c.value.asDouble(&ok), c.doubleValue);
        EXPECT_EQ(ok, c.doubleOk);
        ok = !c.textOk;
        EXPECT_EQ(utf8(c.value.asText(&ok)), c.text);
        EXPECT_EQ(ok, c.textOk);
    }
}

TEST(AttrValueTest, DoubleNaNConvertsToMostNegative)
{
    CAttrValue v;
    v.setDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(v.asBool());
    EXPECT_EQ(v.asInt(), INT32_MIN);
    EXPECT_EQ(utf8(v.asText()), "-922337203685477.5808");
}

TEST(AttrValueTest, ConversionsAreCachedUntilTheNextStore)
{
    CAttrValue v;
    v.setInt(12);
    EXPECT_EQ(utf8(v.asText()), "12");
    EXPECT_EQ(v.getFlags() & CAttrValue::kFormMask, CAttrValue::kHasInt | CAttrValue::kHasText);
    v.asDouble();
    EXPECT_EQ(v.getFlags() & CAttrValue::kFormMask,
              CAttrValue::kHasInt | CAttrValue::kHasText | CAttrValue::kHasDouble);

    // A new store clears every cached form: the old text is never read again.
    v.setInt(7);
    EXPECT_EQ(v.getFlags() & CAttrValue::kFormMask, CAttrValue::kHasInt);
    EXPECT_EQ(utf8(v.asText()), "7");
}

TEST(AttrValueTest, FailedConversionIsRetriedAndNotCached)
{
    CAttrValue v = textValue("abc");
    bool ok = true;
    EXPECT_EQ(v.asDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v.getFlags() & CAttrValue::kHasDouble, 0);
    v.setText("2.25");
    EXPECT_EQ(v.asDouble(&ok), 2.25);
    EXPECT_TRUE(ok);
}

TEST(AttrValueTest, StoresKeepBookkeepingBits)
{
    CAttrValue v;
    v.setQueued(true);
    v.setHandlerKnown();
    v.setText("x");
    v.setInt(1);
    v.setDouble(1.0);
    v.setText("");
    EXPECT_TRUE(v.isQueued());
    EXPECT_TRUE(v.isHandlerKnown());
    EXPECT_EQ(v.getType(), CAttrValue::kTypeEmpty);
}

TEST(AttrValueTest, AssignFromCopiesOnlyComputedForms)
{
    CAttrValue source;
    source.setInt(42);
    source.asText();
    CAttrValue target;
    target.setQueued(true);
    target.setText("old");
    target.assignFrom(source);
    EXPECT_EQ(target.getType(), CAttrValue::kTypeInt);
    EXPECT_EQ(target.getFlags() & CAttrValue::kFormMask, CAttrValue::kHasInt | CAttrValue::kHasText);
    EXPECT_TRUE(target.isQueued());
    EXPECT_EQ(utf8(target.asText()), "42");
    EXPECT_EQ(target.asInt(), 42);

    // A copy (as a parameter set is copied for a bridge) never carries the queue bit.
    CAttrValue copy(target);
    EXPECT_FALSE(copy.isQueued());
    EXPECT_EQ(copy.asInt(), 42);
}

TEST(AttrMapTest, FindOrInsertCreatesEmptyValuesFindDoesNot)
{
    CAttrMap map;
    EXPECT_EQ(map.find("a"), nullptr);
    CAttrValue& a = map.findOrInsert("a");
    EXPECT_EQ(a.getType(), CAttrValue::kTypeEmpty);
    EXPECT_EQ(a.getFlags(), 0);
    EXPECT_EQ(&map.findOrInsert(CString("a")), &a);
    EXPECT_EQ(map.getCount(), 1);
    EXPECT_EQ(map.find(CString("a")), &a);
    EXPECT_EQ(map.find("A"), nullptr); // exact, case-sensitive
}

TEST(AttrMapTest, CopyHoldsEqualValuesInNameOrder)
{
    CAttrMap map;
    map.setText("zeta", "1");
    map.setText("alpha", "two");
    map.setDouble("mid", 0.25);
    CAttrMap copy(map);
    std::string order;
    for (auto& n : copy)
        order += utf8(n.key) + ";";
    EXPECT_EQ(order, "alpha;mid;zeta;");
    EXPECT_EQ(copy.getInt("zeta"), 1);
    EXPECT_EQ(utf8(copy.getText("alpha")), "two");
    EXPECT_EQ(copy.getDouble("mid"), 0.25);
    EXPECT_EQ(utf8(copy.getText("missing")), "");
}

} // namespace
} // namespace zel
