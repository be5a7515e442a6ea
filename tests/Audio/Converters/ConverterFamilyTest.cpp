/*
 * Checks the text side of the converter types: which input each accepts, what it returns for bad
 * or out-of-range input, and how the form number changes the printed text. Cases are run through
 * two shared helpers against the range, state names and switch words held in the fixture's info.
 * Plain parsing limits a number to the range and falls back to the lower bound, while raw parsing
 * keeps the number and has a fallback per type. Range and names stay set until changed, so checks
 * that need a switch word come after those that must not see one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/CAudioParamData.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "ConverterFixture.h"

namespace zel::test {
namespace {

// form picks the printing style; its meaning differs between the converters, and some treat
// unknown forms like form 0.
struct TextCase {
    int32_t form;
    double value;
    const char* text;
};

struct ParseCase {
    const char* text;
    double value;
    bool ok;
};


class FamilyTest : public ConverterTest {
protected:
    void expectTexts(const CAudioParamConverter* c, std::initializer_list<TextCase> cases)
    {
        for (const TextCase& tc : cases)
            EXPECT_EQ(text(c, tc.form, tc.value), tc.text) << "form " << tc.form << ", value " << tc.value;
    }

    void expectParses(const CAudioParamConverter* c, bool raw, std::initializer_list<ParseCase> cases,
                      double tolerance = 0.0)
    {
        for (const ParseCase& pc : cases) {
            // Starting from the opposite of the expected flag makes the check fail if the
            // converter leaves the flag unwritten.
            bool ok = !pc.ok;
            const double v = raw ? c->textToRawValue(info, 0, pc.text, &ok) : c->textToValue(info, 0, pc.text, &ok);
            if (tolerance > 0.0)
                EXPECT_NEAR(v, pc.value, tolerance) << "\"" << pc.text << "\"";
            else
                EXPECT_EQ(v, pc.value) << "\"" << pc.text << "\"";
            EXPECT_EQ(ok, pc.ok) << "\"" << pc.text << "\"";
            // The flag is optional.
            const double again = raw ? c->textToRawValue(info, 0, pc.text, nullptr)
                                     : c->textToValue(info, 0, pc.text, nullptr);
            EXPECT_EQ(again, v);
        }
    }

    void setSwitch(double value, const char* name)
    {
        // Values and names are parallel lists, so both must grow together for an index to match.
        info.switchValues.add(value);
        info.switchNames.add(CString(name));
    }
};

TEST_F(FamilyTest, Bandwidth)
{
    auto* bw = make("audio:cvt-bw", {});
    setRanges(info, {{0.0, 4.0}});
    // The mapping follows a square law: 4 * 0.5 * 0.5 = 1.0, and the way back takes the square
    // root of 1 / 4.
    EXPECT_EQ(bw->normToValue(info, 0, 0.5), 1.0);
    EXPECT_EQ(bw->valueToNorm(info, 0, 1.0), 0.5);
    expectParses(bw, false, {{"abc", 0.0, false}, {"2.5", 2.5, true}, {"9", 4.0, true}, {"-1", 0.0, true}});
    // The raw fallback is 0.001 here, not 0 as in most of the other converters.
    expectParses(bw, true, {{"abc", 0.001, false}, {"9", 9.0, true}});
    // Form 3 prints three decimals, and the other forms, including the unknown 7 and -1, print
    // two. 1.075 is 107.5 hundredths, which rounds up to 1.08.
    expectTexts(bw, {{0, 1.0, "1.00"}, {3, 1.0, "1.000"}, {0, 1.075, "1.08"}, {1, 1.075, "1.08"}, {2, 0.5, "0.50"},
                     {7, 1.0, "1.00"}, {-1, 1.0, "1.00"}});
}

TEST_F(FamilyTest, EnumerationWithParameterNames)
{
    auto* e = make("audio:cvt-enum", {});
    setRanges(info, {{0.0, 3.0}});
    setStateNames(info, "Wide;Average;Narrow;Minimal");
    // Names match without regard to case or outer spaces, and numbers may be hexadecimal. A longer
    // word such as "narrow-band" does not match "Narrow", and "true" is refused because this
    // converter is not boolean.
    expectParses(e, false,
                 {{" average ", 1.0, true},
                  {"AVERAGE", 1.0, true},
                  {"2", 2.0, true},
                  {"7", 3.0, true},
                  {"0x1", 1.0, true},
                  {"medium", 0.0, false},
                  {"minimal", 3.0, true},
                  {"narrow-band", 0.0, false},
                  {"true", 0.0, false}});
    // The value is rounded before the lookup: 0.5 gives state 1, while 3.6 gives 4, past the four
    // names, and prints the reserve text. Form 1 cuts a name to three letters.
    expectTexts(e, {{1, 1.0, "Ave"}, {2, 1.0, "Average"}, {0, 1.0, "Average"}, {3, 1.0, "Average"},
                    {0, 3.6, "Reserve"}, {1, 3.6, "Rsv"}, {2, 3.6, "Reserve"}, {0, -1.0, "Reserve"}, {1, -1.0, "Rsv"},
                    {0, 1.4, "Average"}, {0, 0.5, "Average"}});
    EXPECT_EQ(e->normToValue(info, 0, 0.5), 2.0);
}

TEST_F(FamilyTest, EnumerationCountsNamesFromTheLowerBound)
{
    auto* e = make("audio:cvt-enum", {});
    setRanges(info, {{1.0, 4.0}});
    setStateNames(info, "A;B;C;D");
    expectParses(e, false, {{"b", 2.0, true}, {"x", 1.0, false}, {"9", 4.0, true}});
    // A raw name gives its index from 0, so "b" is 1 here but 1 + 1 = 2 in the plain form. A raw
    // number is taken as written, without the lower bound.
    expectParses(e, true, {{"b", 1.0, true}, {"x", 0.0, false}, {"9", 9.0, true}});
    expectTexts(e, {{0, 1.0, "A"}, {0, 4.0, "D"}, {0, 5.0, "Reserve"}, {0, 0.0, "Reserve"}});
}

TEST_F(FamilyTest, EnumerationShortNamesAndOwnNames)
{
    // The converter's own names cover the first states, the parameter's the ones after them.
    auto* e = make("audio:cvt-enum", {{"state-names", "Wide stereo|Wide;Mono"}});
    auto* typed = dynamic_cast<CAudioParamConverterEnum*>(e);
    ASSERT_NE(typed, nullptr);
    // The converter's list holds its own two names; the parameter's names are looked up
    // separately. A bar separates long from short name, and "Mono" without a bar serves as both.
    ASSERT_EQ(typed->getStateNames().getCount(), 2);
    EXPECT_EQ(utf8(*typed->getStateNames()[0]), "Wide stereo");
    EXPECT_EQ(utf8(*typed->getShortStateNames()[0]), "Wide");
    EXPECT_EQ(utf8(*typed->getShortStateNames()[1]), "Mono");
    setRanges(info, {{0.0, 5.0}});
    setStateNames(info, "P0;P1;Lo-shelf|Lo-shlf;Peaking filter");
    // States 0 and 1 use the converter's names, and states 2 and 3 the parameter's third and
    // fourth. "Peaking filter" has no bar but still gets the shorter form "Peaking". State 4 has
    // no name on either side.
    expectTexts(e, {{0, 0.0, "Wide stereo"}, {2, 0.0, "Wide"}, {1, 0.0, "Wid"}, {0, 1.0, "Mono"},
                    {0, 2.0, "Lo-shelf"}, {2, 2.0, "Lo-shlf"}, {1, 2.0, "Lo-"}, {2, 3.0, "Peaking"},
                    {0, 4.0, "Reserve"}});
    // A parameter name hidden in print still parses: "p1" gives 1 although state 1 prints as
    // "Mono". "peaking-x" is accepted as well.
    expectParses(e, false,
                 {{"wide stereo", 0.0, true},
                  {"wide", 0.0, true},
                  {"lo-shelf", 2.0, true},
                  {"LO-SHLF", 2.0, true},
                  {"peaking filter", 3.0, true},
                  {"peaking", 3.0, true},
                  {"peaking-x", 3.0, true},
                  {"p1", 1.0, true}});
}

TEST_F(FamilyTest, EnumerationBoolean)
{
    makeObject(root, "audio:cvt-enum", "enable", {{"is-boolean", "true"}, {"state-names", "Off;On"}});
    auto* e = dynamic_cast<CAudioParamConverterEnum*>(root->findChild("enable"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isBoolean());
    setRanges(info, {{0.0, 1.0}});
    // The words true and false work beside the state names; "yes" is neither and falls back to 0.
    expectParses(e, false, {{"TRUE", 1.0, true}, {"0", 0.0, true}, {"on", 1.0, true}, {"off", 0.0, true},
                            {"false", 0.0, true}, {"yes", 0.0, false}});
    expectTexts(e, {{0, 1.0, "On"}, {1, 0.0, "Off"}, {0, 2.0, "Reserve"}});
    // Set later, the handlers rebuild the names.
    ASSERT_EQ(takeErrorMessage(e->setAttr("state-names", "No;Yes", true)), "");
    // Text that is no boolean turns the flag off without an error. The names set before it stay,
    // but "true" no longer parses.
    ASSERT_EQ(takeErrorMessage(e->setAttr("is-boolean", "maybe", true)), "");
    EXPECT_FALSE(e->isBoolean());
    expectTexts(e, {{0, 1.0, "Yes"}});
    expectParses(e, false, {{"true", 0.0, false}});
}

TEST_F(FamilyTest, EnumerationWithoutNamesPrintsTheNumber)
{
    auto* e = make("audio:cvt-enum", {});
    setRanges(info, {{0.0, 10.0}});
    // Without names no state is reserved: the rounded number is printed, and 1e12 stops at the
    // 32-bit maximum.
    expectTexts(e, {{0, 2.4, "2"}, {1, 2.5, "3"}, {0, -2.5, "-3"}, {0, 1e12, "2147483647"}});
}

TEST_F(FamilyTest, Frequency)
{
    auto* f = make("audio:cvt-freq", {});
    setRanges(info, {{20.0, 20000.0}});
    // A k in either case multiplies by 1000 but needs a number before it. A unit such as "Hz"
    // makes the text invalid.
    expectParses(f, false,
                 {{"1k", 1000.0, true},
                  {"1K", 1000.0, true},
                  {"2.5k", 2500.0, true},
                  {"k", 20.0, false},
                  {"100k", 20000.0, true},
                  {"440", 440.0, true},
                  {"440 Hz", 20.0, false},
                  {"5", 20.0, true}});
    expectParses(f, true, {{"k", 0.0, false}, {"100k", 100000.0, true}, {"5", 5.0, true}});
    // Form 0 shows three digits and form 1 two where the size allows. Rounding can carry into the
    // next step: 99.96 would be 100.0 and prints as "100", and 9996 prints as "10.0k". In form 1,
    // 999.94 becomes "1000" without a k, as the value itself is below 1000.
    expectTexts(f, {{0, 20.0, "20.0"},     {0, 440.0, "440"},     {0, 1234.0, "1.23k"},  {0, 12345.0, "12.3k"},
                    {1, 9.87, "9.9"},      {1, 440.0, "440"},     {1, 1234.0, "1.2k"},   {1, 12345.0, "12k"},
                    {3, 440.0, "440.00"},  {0, 99.94, "99.9"},    {0, 99.96, "100"},     {0, 9994.0, "9.99k"},
                    {0, 9996.0, "10.0k"},  {2, 1234.0, "1.23k"},  {1, 999.94, "1000"},   {1, 9999.0, "10.0k"}});
}

TEST_F(FamilyTest, FrequencySwitchWord)
{
    auto* f = make("audio:cvt-freq", {});
    setRanges(info, {{20.0, 20000.0}});
    setSwitch(20000.0, "Off");
    // Unlike state names, the switch word is case-sensitive.
    expectParses(f, false, {{"Off", 20000.0, true}, {"off", 20.0, false}});
    expectParses(f, true, {{"Off", 20000.0, true}});
    // A value near the switch value shows the word too: 19950 is 50 away and prints "Off", 19899
    // is 101 away and prints as a number.
    expectTexts(f, {{0, 20000.0, "Off"}, {0, 19950.0, "Off"}, {0, 19899.0, "19.9k"}});
}

TEST_F(FamilyTest, Gain)
{
    auto* g = make<CAudioParamConverterGain>("audio:cvt-gain", {{"decimals", "1"}});
    const double a = dbToGain(-24), b = dbToGain(48);
    setRanges(info, {{a, b}});
    // Text is in decibels and the value is a factor: -6 gives 10^(-6 / 20), about 0.501. Raw text
    // that fails gives 1.0, which is 0 dB.
    expectParses(g, false, {{"-6", dbToGain(-6), true}, {"-6 dB", a, false}, {"-100", a, true}, {"100", b, true}});
    EXPECT_NEAR(dbToGain(-6), 0.501, 1e-3);
    expectParses(g, true, {{"-24", a, true}, {"x", 1.0, false}});
    EXPECT_NEAR(g->displayToNorm(info, 0, 0.0), g->valueToNorm(info, 0, 1.0), 1e-15);
    EXPECT_NEAR(g->normToDisplay(info, 0, 0.0), -24.0, 1e-9);
    EXPECT_NEAR(g->normToDisplay(info, 0, 1.0), 48.0, 1e-9);
    EXPECT_EQ(g->displayToNorm(info, 0, 100.0), g->valueToNorm(info, 0, b));
    // Form 1 drops the decimal from 10 dB up, so -12.3 prints "-12", and form 3 adds one to the
    // configured decimals. Zero and negative factors have no logarithm and print "-inf".
    expectTexts(g, {{1, 0.5, "-6.0"},     {1, 0.1, "-20"},      {3, 0.5, "-6.02"},   {0, 1.0, "0.0"},
                    {0, 0.5, "-6.0"},     {1, dbToGain(-3.46), "-3.5"},              {1, dbToGain(-12.3), "-12"},
                    {1, dbToGain(0.004), "0"}, {2, 0.5, "-6.0"},  {0, 0.0, "-inf"},  {1, -1.0, "-inf"}});
    auto* g0 = makeObject<CAudioParamConverter>(root, "audio:cvt-gain", "g0", {});
    expectTexts(g0, {{0, 0.5, "-6"}, {0, dbToGain(-6.5), "-7"}});
    auto* g3 = makeObject<CAudioParamConverter>(root, "audio:cvt-gain", "g3", {{"decimals", "3"}});
    expectTexts(g3, {{0, 0.5, "-6.021"}});
}

TEST_F(FamilyTest, Percent)
{
    auto* p = make("audio:cvt-percent", {});
    setRanges(info, {{0.0, 1.0}});
    // A comma works as the decimal point, but a percent sign makes the text invalid.
    expectParses(p, false, {{"50", 0.5, true}, {"50,5", 0.505, true}, {"50%", 0.0, false}, {"150", 1.0, true}});
    expectParses(p, true, {{"150", 1.5, true}, {"x", 0.0, false}, {"100.0", 1.0, true}});
    expectTexts(p, {{0, 0.5, "50.0"}, {1, 0.5, "50"}, {0, 0.123, "12.3"}, {1, 0.123, "12"}, {3, 0.123, "12.3"}});
    EXPECT_EQ(p->normToDisplay(info, 0, 0.25), 25.0);
    EXPECT_EQ(p->displayToNorm(info, 0, 25.0), 0.25);
    EXPECT_EQ(p->displayToNorm(info, 0, 250.0), 1.0);
    // Added after the number checks because values close to 0 now print the word: 0.004 does,
    // 0.006 does not.
    setSwitch(0.0, "Off");
    expectParses(p, false, {{"Off", 0.0, true}});
    expectTexts(p, {{0, 0.0, "Off"}, {0, 0.004, "Off"}, {0, 0.006, "0.6"}});
}

TEST_F(FamilyTest, Real)
{
    auto* r = make("audio:cvt-real", {{"decimals", "2"}});
    setRanges(info, {{-10.0, 10.0}});
    expectParses(r, false, {{"1.5", 1.5, true}, {"x", -10.0, false}, {"20", 10.0, true}});
    expectParses(r, true, {{"20", 20.0, true}, {"x", 0.0, false}});
    // Form 1 shows one decimal below ten and none from there on. -9.96 rounds to -10.0 first and
    // so loses its decimal.
    expectTexts(r, {{0, 1.25, "1.25"}, {0, -0.5, "-0.50"}, {1, 12.34, "12"}, {1, 2.34, "2.3"}, {1, -9.96, "-10"}});
    auto* r0 = makeObject<CAudioParamConverter>(root, "audio:cvt-real", "r0", {{"decimals", "0"}});
    expectTexts(r0, {{0, 2.5, "3"}, {0, -2.5, "-3"}});
}

TEST_F(FamilyTest, Time)
{
    auto* t = make("audio:cvt-time", {{"scale", "0.001"}});
    setRanges(info, {{0.02, 0.08}});
    expectParses(t, false, {{"40", 0.04, true}, {"x", 0.02, false}, {"500", 0.08, true}});
    expectParses(t, true, {{"20", 0.02, true}, {"x", 0.0, false}});
    // With scale 0.001 the texts are in milliseconds, so 0.04 prints "40.0". In form 1 the long
    // times 1.5 and 12 are printed unscaled with a star.
    expectTexts(t, {{0, 0.04, "40.0"}, {0, 0.005, "5.00"}, {0, 0.12, "120"}, {1, 0.04, "40"}, {1, 0.0055, "5.5"},
                    {1, 1.5, "1.5*"}, {1, 12.0, "12*"}, {1, 0.00004, "0"}, {1, 0.0, "0"}, {2, 0.04, "40.0"}});
    // Square law by default.
    EXPECT_NEAR(t->normToValue(info, 0, 0.5), 0.035, 1e-15);
    // 0.02 + 0.06 * 0.5 * 0.5 = 0.035, so the way back must take a square root.
    EXPECT_NEAR(t->valueToNorm(info, 0, 0.035), 0.5, 1e-12);
    EXPECT_NEAR(t->normToDisplay(info, 0, 1.0), 80.0, 1e-9);
    EXPECT_NEAR(t->displayToNorm(info, 0, 1000.0), 1.0, 1e-12);

    auto* exact = makeObject<CAudioParamConverter>(root, "audio:cvt-time", "exact",
                                                   {{"scale", "0.001"}, {"is-exact", "true"}});
    // is-exact fixes two decimals and makes the mapping linear: 0.02 + 0.06 * 0.5 = 0.05.
    expectTexts(exact, {{0, 0.04, "40.00"}, {0, 0.12, "120.00"}});
    EXPECT_NEAR(exact->normToValue(info, 0, 0.5), 0.05, 1e-15);
    auto* precise = makeObject<CAudioParamConverter>(root, "audio:cvt-time", "precise",
                                                     {{"scale", "0.001"}, {"is-precise", "true"}});
    // is-precise shows four digits, so the number of decimals falls as the value grows.
    expectTexts(precise, {{0, 0.04, "40.00"}, {0, 0.12, "120.0"}, {0, 0.005, "5.000"}});
    auto* log = makeObject<CAudioParamConverter>(root, "audio:cvt-time", "log", {{"scale", "1.0"}, {"is-log", "true"}});
    // The logarithmic midpoint is sqrt(0.02 * 0.08) = 0.04.
    EXPECT_NEAR(log->normToValue(info, 0, 0.5), 0.04, 1e-15);
    EXPECT_NEAR(log->valueToNorm(info, 0, 0.04), 0.5, 1e-12);
}

TEST_F(FamilyTest, TextShowsTheItemTheValueNames)
{
    auto* t = make("audio:cvt-text", {});
    setRanges(info, {{0.0, 8388608.0}});
    // Text input carries no value here: whatever is typed, even a number or nothing, succeeds with
    // 0.
    expectParses(t, false, {{"anything", 0.0, true}, {"", 0.0, true}});
    expectParses(t, true, {{"12", 0.0, true}});
    CAudioParamData items;
    items.addString("first");
    items.addRaw();
    const int32_t third = items.addString("Left");
    // Positions count from 1, and the raw item between the strings takes position 2.
    ASSERT_EQ(third, 3);
    auto shown = [&](CAudioParamData* set, double value) {
        // The filled string shows whether the converter writes its output: an empty result means
        // it was cleared, not skipped.
        CString out("unchanged");
        t->valueToText(out, info, 0, set, 0, value);
        return utf8(out);
    };
    EXPECT_EQ(shown(&items, 3.0), "Left");
    // The value is rounded to a position, so 2.6 finds item 3. A raw item, a position past the
    // end, NaN and a null set give empty text.
    EXPECT_EQ(shown(&items, 2.6), "Left");
    EXPECT_EQ(shown(&items, 1.0), "first");
    EXPECT_EQ(shown(&items, 2.0), "");
    EXPECT_EQ(shown(&items, 4.0), "");
    EXPECT_EQ(shown(&items, std::nan("")), "");
    EXPECT_EQ(shown(nullptr, 3.0), "");
}

} // namespace
} // namespace zel::test
