/*
 * Checks what the parameter converters share: rounding, number printing, the logarithmic mapping,
 * clamping and the checks of attributes at initialisation. A converter is made from a tag and
 * attributes, and the parameter's range is then set in the fixture's info, which is passed to each
 * conversion. Values go from a position between 0 and 1 to the parameter's value and back, or
 * through the number shown to the user. Failed initialisation is read as error lines, while the
 * converter object itself still exists and can be queried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterLog.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "ConverterFixture.h"

namespace zel::test {
namespace {

using C = CAudioParamConverter;

TEST(ConverterRounding, HalfAwayFromZeroSaturatingAndNaNAsZero)
{
    EXPECT_EQ(C::round64(1.5), 2);
    EXPECT_EQ(C::round64(-1.5), -2);
    EXPECT_EQ(C::round64(2.4999), 2);
    EXPECT_EQ(C::round64(-0.4), 0);
    EXPECT_EQ(C::roundHalfAway(-2.5), -3.0);
    // Converting an out-of-range double to an integer is undefined in C++, so the helpers stop at
    // the limits of the type. 3e9 fits in 64 bits but not in 32, where it becomes 2147483647.
    EXPECT_EQ(C::round64(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(C::round64(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(C::round64(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(C::round64(std::nan("")), 0);
    EXPECT_EQ(C::round32(3e9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(C::round32(-3e9), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(C::round32(std::nan("")), 0);
    // fixed takes an integer already scaled by the power of ten: -50 with one decimal is -5.0, and
    // 5 with two decimals needs zeros put in front to become 0.05.
    EXPECT_EQ(utf8(C::fixed(-50, 1)), "-5.0");
    EXPECT_EQ(utf8(C::fixed(5, 2)), "0.05");
    EXPECT_EQ(C::powerOfTen(11), 1e11);
}

// Huge and NaN values print as defined texts instead of wrapping integers.
TEST_F(ConverterTest, HugeAndNaNValuesPrintDefinedTexts)
{
    auto* real = make("audio:cvt-real", {{"decimals", "2"}});
    setRanges(info, {{0.0, 1.0}});
    // 1e300 times 100 stops at 9223372036854775807, and the last two digits then become the
    // decimals. Form 1 prints a number this large without decimals, so the 64-bit minimum appears
    // whole.
    EXPECT_EQ(text(real, 0, 1e300), "92233720368547758.07");
    EXPECT_EQ(text(real, 0, std::nan("")), "0.00");
    EXPECT_EQ(text(real, 1, -1e300), "-9223372036854775808");
}

TEST_F(ConverterTest, LogarithmicMappingWithoutSplit)
{
    // A threshold of -1 means no split: the value is a * (b / a)^n over the whole range. Halfway
    // between -24 and 48 dB lies 12 dB, a factor of about 3.98, which is sqrt(a * b).
    auto* log = make<CAudioParamConverterLog>("audio:cvt-freq", {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}});
    const double a = dbToGain(-24), b = dbToGain(48);
    setRanges(info, {{a, b}});
    EXPECT_NEAR(a, 0.0631, 1e-4);
    EXPECT_NEAR(b, 251.19, 1e-2);
    EXPECT_NEAR(log->normToValue(info, 0, 0.0), a, 1e-12);
    EXPECT_NEAR(log->normToValue(info, 0, 1.0), b, 1e-9);
    EXPECT_NEAR(log->normToValue(info, 0, 0.5), std::sqrt(a * b), 1e-12);
    EXPECT_NEAR(log->valueToNorm(info, 0, std::sqrt(a * b)), 0.5, 1e-12);
}

TEST_F(ConverterTest, LogarithmicSplitPutsUnityAtTheThreshold)
{
    auto* log = make<CAudioParamConverterLog>("audio:cvt-gain",
                                              {{"scale-power", "1.0"}, {"scale-threshold", "0.5"}, {"decimals", "1"}});
    const double a = dbToGain(-24), b = dbToGain(48);
    setRanges(info, {{a, b}});
    // The split is tested for exact equality, so position 0.5 must give unity itself and not a
    // rounded neighbour. Below it the values run from a towards 1, above it from 1 to b.
    EXPECT_EQ(log->normToValue(info, 0, 0.5), 1.0);
    EXPECT_EQ(log->valueToNorm(info, 0, 1.0), 0.5);
    for (double n : {0.5, 0.6, 0.75, 0.99, 1.0}) {
        const double v = log->normToValue(info, 0, n);
        EXPECT_GE(v, 1.0) << n;
        // The range ends come out of powers and logarithms, so a relative slack of 1e-12 is
        // allowed there.
        EXPECT_LE(v, b * (1 + 1e-12)) << n;
        EXPECT_NEAR(log->valueToNorm(info, 0, v), n, 1e-12);
    }
    for (double n : {0.0, 0.1, 0.25, 0.49}) {
        const double v = log->normToValue(info, 0, n);
        EXPECT_LT(v, 1.0) << n;
        EXPECT_GE(v, a * (1 - 1e-12)) << n;
        EXPECT_NEAR(log->valueToNorm(info, 0, v), n, 1e-12);
    }
    // The upper half is plain logarithmic from 1 to b.
    EXPECT_NEAR(log->normToValue(info, 0, 0.75), std::sqrt(b), 1e-9);
}

TEST_F(ConverterTest, LogarithmicPowerShapesTheRange)
{
    auto* log = make<CAudioParamConverterLog>("audio:cvt-freq", {{"scale-power", "2"}});
    const double a = 20.0, b = 20000.0;
    setRanges(info, {{a, b}});
    // With power 2, position 0.25 turns into the exponent 0.5, its square root. The value is 20 *
    // sqrt(1000), about 632.5.
    const double v = log->normToValue(info, 0, 0.25);
    EXPECT_NEAR(v, a * std::pow(b / a, 0.5), 1e-9);
    EXPECT_NEAR(log->valueToNorm(info, 0, v), 0.25, 1e-12);
}

TEST_F(ConverterTest, LogarithmicInitChecksPowerAndThreshold)
{
    // Text that is no number falls back to the defaults, power 1 and threshold -1, without an
    // error. Thresholds 0 and 1 are still accepted. A refused value stays stored, so p and t hold
    // it in the failing cases too.
    struct Case {
        const char* power;
        const char* threshold;
        const char* message; // empty: accepted
        double p, t;
    } cases[] = {
        {"0", nullptr, "Invalid 'scale-power' attribute value 0 specified.", 0.0, -1.0},
        {"-1", nullptr, "Invalid 'scale-power' attribute value -1 specified.", -1.0, -1.0},
        {"abc", nullptr, "", 1.0, -1.0},
        {nullptr, nullptr, "", 1.0, -1.0},
        {"2", "1.5", "Invalid 'scale-threshold' attribute value 1.5 specified.", 2.0, 1.5},
        {nullptr, "1", "", 1.0, 1.0},
        {nullptr, "0", "", 1.0, 0.0},
        {nullptr, "x", "", 1.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.power ? c.power : "-") + " " + (c.threshold ? c.threshold : "-"));
        AttrList attrs;
        if (c.power)
            attrs.push_back({"scale-power", c.power});
        if (c.threshold)
            attrs.push_back({"scale-threshold", c.threshold});
        std::vector<std::string> error;
        auto* log = make<CAudioParamConverterLog>("audio:cvt-freq", attrs, &error);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        // The first error line is the message, the second the place: source name, a bracketed
        // part, then the object's name, here "cvt".
        if (!error.empty()) {
            ASSERT_GE(error.size(), 2u);
            EXPECT_EQ(error[1].rfind("Sources/Audio/Converters/CAudioParamConverterLog( ", 0), 0u) << error[1];
            EXPECT_NE(error[1].find(" ) // cvt"), std::string::npos) << error[1];
        }
        EXPECT_EQ(log->getScalePower(), c.p);
        EXPECT_EQ(log->getScaleThreshold(), c.t);
        log->destroy();
    }
}

// With the split at 1 the upper half is the single point 1.0, where the lower half ends.
TEST_F(ConverterTest, LogarithmicThresholdOneEndsAtUnity)
{
    auto* log = make<CAudioParamConverterLog>("audio:cvt-freq", {{"scale-threshold", "1"}});
    setRanges(info, {{0.1, 10.0}});
    // Position 1 gives 1.0 although the range goes up to 10, because the lower part takes up the
    // whole travel. Position 0.5 is therefore halfway between 0.1 and 1 on a logarithmic scale,
    // about 0.316.
    EXPECT_EQ(log->normToValue(info, 0, 1.0), 1.0);
    EXPECT_EQ(log->valueToNorm(info, 0, 1.0), 1.0);
    EXPECT_NEAR(log->normToValue(info, 0, 0.5), std::sqrt(0.1), 1e-12);
}

TEST_F(ConverterTest, RoundingBaseGoesAwayFromZero)
{
    auto* e = make("audio:cvt-enum", {});
    setRanges(info, {{0.0, 3.0}});
    // Position 0.5 of 0 to 3 is 1.5 and rounds to 2; in the range -3 to 0 it is -1.5 and rounds to
    // -2. The way back does not round, so 1.5 still gives 0.5.
    EXPECT_EQ(e->normToValue(info, 0, 0.5), 2.0);
    EXPECT_EQ(e->valueToNorm(info, 0, 1.5), 0.5);
    setRanges(info, {{-3.0, 0.0}});
    EXPECT_EQ(e->normToValue(info, 0, 0.5), -2.0);
}

TEST_F(ConverterTest, BaseDisplayToNormClampsInEitherBoundOrder)
{
    auto* real = make("audio:cvt-real", {{"decimals", "2"}});
    setRanges(info, {{0.0, 10.0}});
    // Display input is limited to the range, while valueToNorm is not: 15 in 0 to 10 gives 1.5, so
    // its callers must expect positions outside 0 to 1.
    EXPECT_EQ(real->displayToNorm(info, 0, 12.0), 1.0);
    EXPECT_EQ(real->displayToNorm(info, 0, -3.0), 0.0);
    EXPECT_EQ(real->valueToNorm(info, 0, 15.0), 1.5);
    EXPECT_EQ(real->valueToNorm(info, 0, -5.0), -0.5);
    EXPECT_EQ(real->normToDisplay(info, 0, 0.25), 2.5);
    // Minimum 10, maximum 0: still limited to 0 .. 10, and the minimum is the lower bound.
    setRanges(info, {{10.0, 0.0}});
    // 12 is limited to 10, which is the minimum here and so position 0; -3 is limited to 0, the
    // maximum, and gives position 1.
    EXPECT_EQ(real->displayToNorm(info, 0, 12.0), 0.0);
    EXPECT_EQ(real->displayToNorm(info, 0, -3.0), 1.0);
    EXPECT_EQ(real->normToValue(info, 0, 0.0), 10.0);
    // NaN is in no range: it is taken as the lower bound.
    EXPECT_EQ(real->displayToNorm(info, 0, std::nan("")), 0.0);
    bool ok = true;
    EXPECT_EQ(real->textToValue(info, 0, "3", &ok), 3.0);
    EXPECT_TRUE(ok);
}

TEST_F(ConverterTest, DecimalsAndScaleAreCheckedAtInit)
{
    // Up to 10 decimals are accepted. With both the power and the decimals wrong, the power is
    // reported alone, so it is checked first. The time converter has no usable default scale:
    // leaving the attribute out is refused like zero.
    struct Case {
        const char* tag;
        AttrList attrs;
        const char* message;
    } cases[] = {
        {"audio:cvt-gain", {{"decimals", "11"}}, "Invalid 'decimals' attribute value 11 specified."},
        {"audio:cvt-gain", {{"decimals", "-1"}}, "Invalid 'decimals' attribute value -1 specified."},
        {"audio:cvt-gain", {{"decimals", "10"}}, ""},
        {"audio:cvt-gain", {{"scale-power", "0"}, {"decimals", "11"}}, "Invalid 'scale-power' attribute value 0 specified."},
        {"audio:cvt-real", {{"decimals", "11"}}, "Invalid decimals 11 specified."},
        {"audio:cvt-real", {{"decimals", "0"}}, ""},
        {"audio:cvt-time", {{"scale", "0"}}, "Invalid scale 0.0000 specified."},
        {"audio:cvt-time", {{"scale", "-1"}}, "Invalid scale -1.0000 specified."},
        {"audio:cvt-time", {}, "Invalid scale 0.0000 specified."},
        {"audio:cvt-time", {{"scale", "0.001"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<std::string> error;
        auto* cvt = make(c.tag, c.attrs, &error);
        ASSERT_NE(cvt, nullptr);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        cvt->destroy();
    }
}

// A scale that is not a number passes a plain "below or at zero" test; every display value
// would then be NaN, so it is refused like zero.
TEST_F(ConverterTest, TimeScaleNaNIsRefused)
{
    CAttrMap attrs;
    // The number is stored directly as a double, so no text parsing stands between NaN and the
    // check. The message shows it as 0.0000, the same as for zero.
    attrs.setDouble("scale", std::nan(""));
    CAudioParamConverterTime* out = nullptr;
    EXPECT_EQ(takeErrorMessage(root->createChild(out, "audio:cvt-time", "nan", false, nullptr, &attrs)),
              "Invalid scale 0.0000 specified.");
}

TEST_F(ConverterTest, BaseReadsLabelAndDiscreteAfterTheChildren)
{
    auto* gain = make("audio:cvt-gain", {{"label", "dB"}, {"is-discrete", "true"}, {"decimals", "1"}});
    EXPECT_EQ(utf8(gain->getLabel()), "dB");
    EXPECT_TRUE(gain->isDiscrete());
    auto* plain = makeObject<CAudioParamConverter>(root, "audio:cvt-bw", "plain", {});
    EXPECT_EQ(utf8(plain->getLabel()), "");
    EXPECT_FALSE(plain->isDiscrete());
}

} // namespace
} // namespace zel::test
