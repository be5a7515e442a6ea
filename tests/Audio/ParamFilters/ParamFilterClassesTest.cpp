/*
 * Checks parameter filters at three levels: the band arithmetic called directly, filters attached
 * to live float parameters, and filters created from definitions in an object tree. In the live
 * tests a write to a source parameter makes the attached filter work out its destinations, whose
 * values are then read back by name. A filter has to be given a collector that holds its named
 * parameters, then be attached, and has to be deleted before that collector. The last tests follow
 * a change further, from the main thread's values through the queue to the audio copy, which takes
 * it up at deliver().
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassGroupSolo.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassGroupSoloDef.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassOS.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassOSDef.h"
#include "Audio/ParamFilters/CAudioParamFilterMB.h"
#include "Audio/ParamFilters/CAudioParamFilterMBDef.h"
#include "Audio/ParamFilters/CAudioParamFilterRemapStr.h"
#include "Audio/ParamFilters/CAudioParamFilterRemapStrDef.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "tests/Audio/ParamTestKit.h"

namespace zel::test {
namespace {

CPtrArray<CString> names(std::initializer_list<const char*> list)
{
    CPtrArray<CString> out;
    for (const char* n : list)
        out.addCStr(n);
    return out;
}

// Turns the list into plain standard strings, so that a whole list can be compared in one
// expectation and a failure prints readable texts.
std::vector<std::string> texts(const CPtrArray<CString>& list)
{
    std::vector<std::string> out;
    for (const CString* s : list)
        out.push_back(utf8(*s));
    return out;
}

// Sends the values as one record that starts at element `first`. A record from element 0 is
// flagged to replace the group, so its length becomes the new element count and an empty list
// empties the group. A record with a later start leaves the other elements alone: four values
// followed by two at `first` = 2 still make four.
void write(CAudioParam* p, int32_t group, const std::vector<double>& values, int32_t first = 0)
{
    const CAudioParamUpdateContext immediate{nullptr, nullptr, 1};
    p->applyUpdate(floatRecord(group, first, values, first == 0), nullptr, immediate);
}

// --- Band computation --------------------------------------------------------------------

TEST(ParamFilterMB, DefaultsReproduceRatioBandwidthAndGain)
{
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    // Ten bands from 20 to 20000 have nine equal steps between them, so the ratio is 1000^(1/9),
    // which is the cube root of 10. Mode 0 is the default fit; its bandwidth and gain are pinned
    // as numbers, so a change to the fit shows up here.
    CAudioParamFilterMB::compute(*bands, 10, 20, 20000, 0, false);
    ASSERT_EQ(bands->count, 10);
    EXPECT_NEAR(bands->ratio, std::cbrt(10.0), 1e-12);
    EXPECT_NEAR(bands->ratio, 2.15443469, 1e-8);
    EXPECT_NEAR(bands->bandwidth, 1.67427096, 1e-8);
    EXPECT_NEAR(bands->gain, 0.53048946, 1e-8);
    EXPECT_EQ(bands->freqs[0], 20.0);
    EXPECT_NEAR(bands->freqs[9], 20000.0, 1e-9);
}

// Without the ISO rule the bands are spaced evenly on a logarithmic scale between the two limits.
// With it the count is no count but an index into a table of step widths, and the bands are
// stepped from 1000 Hz. Index 4 is one octave: from 1000 down to 125 (62.5 is below 100) and up to
// 4000 gives six bands.
TEST(ParamFilterMB, BandListsByCountRangeAndIsoRule)
{
    struct Case {
        double count, low, high;
        bool iso;
        std::vector<double> freqs;
    };
    // The middle one of three bands is the geometric mean of the ends: 20 * sqrt(1000) is about
    // 632.46. Where both limits are 1000 the upper one is taken as 1100, a tenth more, which keeps
    // the ratio above 1 and puts the middle band at about 1048.8.
    const double s = std::sqrt(1000.0);
    const Case cases[] = {
        {3, 20, 20000, false, {20, 20 * s, 20000}},
        {2, 20, 20000, false, {20}},
        {2.6, 20000, 20, false, {20, 20 * s, 20000}}, // rounded count, range in either order
        {3, 1000, 1000, false, {1000, std::sqrt(1000.0 * 1100.0), 1100}},
        {4, 100, 4000, true, {125, 250, 500, 1000, 2000, 4000}},
        {4, 100, 900, true, {125, 250, 500}},            // the upward part needs hi >= 1000
        {4, 3000, 9000, true, {1000, 2000, 4000, 8000}}, // ... and the downward part ignores hi
        {-3, 400, 1000, true, {793.7005259840998, 629.9605249474366, 500, 1000}}, // index below the table: its first

        {99, 1500, 2500, true, {1000}}, // index above the table: its last, 2.5 octaves

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.low << ".." << c.high << " iso " << c.iso);
        auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
        CAudioParamFilterMB::compute(*bands, c.count, c.low, c.high, 0, c.iso);
        // The cases list ISO bands in the order they are easiest to derive, such as 793.7, 629.96,
        // 500 going down by thirds of an octave and then 1000. The computed list is ascending, so
        // the expectation is sorted first.
        std::vector<double> expected = c.freqs;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(bands->count, int32_t(expected.size()));
        // The tolerance is relative to the frequency, as a fixed one would be too loose at 20 Hz
        // or too tight at 20 kHz.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(bands->freqs[i], expected[i], 1e-9 * expected[i]) << i;
    }
}

// A requested count of 2 yields a single band at the low limit, as the list test above shows. One
// band has no neighbour to take a ratio from, so the fits are left out and both results are
// exactly 1 in each of the four modes.
TEST(ParamFilterMB, FewerThanTwoBandsGiveUnitBandwidthAndGain)
{
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    for (double mode : {0.0, 1.0, 2.0, 3.0}) {
        CAudioParamFilterMB::compute(*bands, 2, 20, 20000, mode, false);
        EXPECT_EQ(bands->bandwidth, 1.0);
        EXPECT_EQ(bands->gain, 1.0);
    }
}

// Modes 0 to 3 each have a fit of their own; 7 and -1 stand for values past either end and have to
// come out as mode 0 does. Equality is exact there because the same fit runs on the same ratio.
TEST(ParamFilterMB, ModesSelectTheirFitsAndUnknownModesTheWideOne)
{
    double bw[6], gain[6];
    const double modes[] = {0, 1, 2, 3, 7, -1};
    for (int i = 0; i < 6; ++i) {
        auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
        CAudioParamFilterMB::compute(*bands, 10, 20, 20000, modes[i], false);
        bw[i] = bands->bandwidth;
        gain[i] = bands->gain;
        EXPECT_TRUE(std::isfinite(bw[i]) && bw[i] > 0.0) << modes[i];
    }
    EXPECT_NE(bw[0], bw[1]);
    EXPECT_NE(bw[1], bw[2]);
    EXPECT_NE(bw[2], bw[3]);
    EXPECT_EQ(bw[4], bw[0]);
    EXPECT_EQ(gain[5], gain[0]);
    // The two forms of the wide fit meet near the ratio where one replaces the other.
    double bwBelow = 0, gainBelow = 0, bwAbove = 0, gainAbove = 0;
    // The fit of mode 0 changes its formula at a ratio of 1.19377664. One call lies just below
    // that point and one on it, so a coefficient changed in only one of the formulas would show as
    // a jump in bandwidth or gain.
    CAudioParamFilterMB::fitBandwidth(1.19377664 - 1e-9, 0, bwBelow, gainBelow);
    CAudioParamFilterMB::fitBandwidth(1.19377664, 0, bwAbove, gainAbove);
    EXPECT_NEAR(bwBelow, bwAbove, 1e-3);
    EXPECT_NEAR(gainBelow, gainAbove, 1e-3);
}

// With a low limit of 0, halving from 1000 Hz would go on for a very long time, since no positive
// frequency falls below the limit. The band limit is what ends the list, and it also keeps writes
// inside the frequency array.
TEST(ParamFilterMB, UnboundedListsStopAtTheBandLimit)
{
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    CAudioParamFilterMB::compute(*bands, 4, 0.0, 100, 0, true);
    EXPECT_EQ(bands->count, CAudioParamFilterMB::kMaxBands);
    // The count is cut to the limit before the spacing is worked out: the last band still lands on
    // 20000. Cutting the finished list instead would leave the upper end of the range without
    // bands.
    CAudioParamFilterMB::compute(*bands, 1e12, 20, 20000, 0, false);
    EXPECT_EQ(bands->count, CAudioParamFilterMB::kMaxBands);
    EXPECT_NEAR(bands->freqs[bands->count - 1], 20000.0, 1e-6);
}

// --- Filters on live parameters ----------------------------------------------------------

// A collector with float parameters; filters attached to it are deleted before it.
class FilterKit : public CParamTestKit {
public:
    // This body runs before the base class is destroyed, so the collector and its parameters still
    // exist while the filters go. Anything put into `filters` belongs to the kit and must not be
    // deleted elsewhere.
    ~FilterKit()
    {
        for (CAudioParamFilter* f : filters)
            delete f;
    }
    // Creates, initialises and attaches a filter. The parameters named have to exist in the
    // collector beforehand, and the order of the names gives each one its role. The filter is
    // handed to the kit before init runs, so it is deleted even if the expectation on init fails.
    template <class T>
    T* add(std::initializer_list<const char*> src, std::initializer_list<const char*> dst, CObject* def = nullptr)
    {
        auto* f = new T;
        filters.push_back(f);
        EXPECT_EQ(takeErrorMessage(f->init(def, collector, names(src), names(dst))), "");
        f->attach();
        return f;
    }
    // Reads the main thread's values, not the audio copy. The name has to be that of a parameter
    // already in the collector, as the result of the search is used without a check.
    std::vector<double> values(const char* name, int32_t group = 0)
    {
        return groupValues(collector->findParam(name)->getValues(), group);
    }
    std::vector<CAudioParamFilter*> filters;
};

// The bypass starts at -1, a value no case expects, so a filter that did not run cannot pass by
// chance. The fractional cases show that sources need not be whole numbers: 1.4 gives what 1 gives
// and -0.4 what 0 gives. With a host mode of 0 both 0 and 1 give 1, so the 0.5 case holds
// whichever way it is rounded.
TEST(ParamFilterBypassOS, TruthTable)
{
    FilterKit kit;
    CAudioParam* a = kit.floatParam("oversampling", {0.0});
    CAudioParam* b = kit.floatParam("host-oversampling-mode", {0.0});
    kit.floatParam("oversampling-bypass", {-1.0});
    kit.add<CAudioParamFilterBypassOS>({"oversampling", "host-oversampling-mode"}, {"oversampling-bypass"});
    struct Case {
        double a, b, bypass;
    };
    const Case cases[] = {{0, 0, 1}, {0, 2, 0},  {1, 0, 1},   {1, 3, 1},  {1, -2, 0},
                          {3, 0, 0}, {1.4, 0, 1}, {-0.4, 0, 1}, {0.5, 0, 1}, {2, -1, 0}};
    for (const Case& c : cases) {
        // Both sources are set before the result is read. After the first write the filter may
        // still see the other source's value from the case before, so only the state after the
        // second write counts.
        write(b, 0, {c.b});
        write(a, 0, {c.a});
        EXPECT_EQ(kit.values("oversampling-bypass"), std::vector<double>{c.bypass}) << c.a << ", " << c.b;
    }
    // Group 1 of a source is no concern of the filter.
    write(b, 0, {0});
    write(a, 0, {1});
    // The write to group 1 must neither change the result for group 0 nor create a second group in
    // the destination.
    write(a, 1, {0});
    EXPECT_EQ(kit.values("oversampling-bypass"), std::vector<double>{1});
    EXPECT_EQ(kit.collector->findParam("oversampling-bypass")->getValues().getGroupCount(), 1);
}

// The groups of the source are combined into one value in group 0 of the destination. Clearing
// group 2 can only bring the bypass back if the other groups are looked at as well, not just the
// one in the record.
TEST(ParamFilterBypassGroupSolo, AnySoloedGroupTurnsTheBypassOff)
{
    FilterKit kit;
    CAudioParam* solo = kit.floatParam("io-params.channel-group-solo", {0.0});
    kit.floatParam("group-solo-bypass", {-1.0});
    kit.add<CAudioParamFilterBypassGroupSolo>({"io-params.channel-group-solo"}, {"group-solo-bypass"});
    // Writing a group past the present ones creates it, so the solo parameter has four groups
    // after this loop, none of them soloed.
    for (int32_t g = 0; g < 4; ++g)
        write(solo, g, {0});
    EXPECT_EQ(kit.values("group-solo-bypass"), std::vector<double>{1});
    write(solo, 2, {1});
    EXPECT_EQ(kit.values("group-solo-bypass"), std::vector<double>{0});
    write(solo, 2, {0.49});
    EXPECT_EQ(kit.values("group-solo-bypass"), std::vector<double>{1});
    // Exactly one half counts as soloed; an empty group is skipped.
    write(solo, 1, {});
    write(solo, 3, {0.5});
    EXPECT_EQ(kit.values("group-solo-bypass"), std::vector<double>{0});
    write(solo, 3, {});
    EXPECT_EQ(kit.values("group-solo-bypass"), std::vector<double>{1});
}

// Sources are taken by position as count, low limit, high limit and mode, and destinations as
// frequencies, bandwidth, gain and count. The frequency list takes the length of the computed
// layout, here three elements where the parameter had one.
TEST(ParamFilterMB, WritesFrequenciesBandwidthGainAndCountInTheWrittenGroup)
{
    FilterKit kit;
    CAudioParam* count = kit.floatParam("band-count", {10.0});
    kit.floatParam("min-freq", {20.0});
    kit.floatParam("max-freq", {20000.0});
    kit.floatParam("bandwidth", {0.0});
    for (const char* d : {"freqs", "bw", "post-gain", "n"})
        kit.floatParam(d, {0.0});
    kit.add<CAudioParamFilterMB>({"band-count", "min-freq", "max-freq", "bandwidth"},
                                 {"freqs", "bw", "post-gain", "n"});
    write(count, 0, {3});
    const std::vector<double> f = kit.values("freqs");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NEAR(f[1], 632.4555320336759, 1e-9);
    EXPECT_EQ(kit.values("n"), std::vector<double>{3});
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    // The same inputs go straight into compute(), so the filter has to pass on exactly these
    // doubles; this is why the comparisons below allow no tolerance.
    CAudioParamFilterMB::compute(*bands, 3, 20, 20000, 0, false);
    EXPECT_EQ(kit.values("bw"), std::vector<double>{bands->bandwidth});
    EXPECT_EQ(kit.values("post-gain"), std::vector<double>{bands->gain});
    // A write of group 1 reads the sources' group 1 (element defaults here) and writes group 1.
    write(count, 1, {2});
    EXPECT_EQ(kit.values("freqs", 1), std::vector<double>{20});
    EXPECT_EQ(kit.values("bw", 1), std::vector<double>{1});
    EXPECT_EQ(kit.values("freqs", 0).size(), 3u);
}

// Sources after the first and destinations after the second may be left out. The missing range is
// then 20 to 20000 and the mode 0, which gives the same bandwidth as the direct computation at the
// top.
TEST(ParamFilterMB, OneSourceUsesTheDefaultRangeAndMode)
{
    FilterKit kit;
    CAudioParam* count = kit.floatParam("band-count", {10.0});
    kit.floatParam("freqs", {0.0});
    kit.floatParam("bw", {0.0});
    kit.add<CAudioParamFilterMB>({"band-count"}, {"freqs", "bw"});
    write(count, 0, {10});
    const std::vector<double> f = kit.values("freqs");
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[0], 20.0);
    EXPECT_NEAR(f[9], 20000.0, 1e-9);
    EXPECT_NEAR(kit.values("bw")[0], 1.67427096, 1e-8);
}

// The upper limit may be at most 20000 * rate / 44100, and if it is higher the whole layout is
// multiplied by the same factor. At 22050 Hz the ceiling is 10000: a limit of 20000 is halved,
// 15000 is scaled by 2/3, which moves the lowest band from 20 to 13.33, and 5000 stays. Rates of 0
// and -1 count as unknown and change nothing.
TEST(ParamFilterMB, RatesBelowTheRangeMoveTheWholeLayoutDownAtTheSameRatio)
{
    FilterKit kit;
    kit.floatParam("band-count", {3.0});
    kit.floatParam("min-freq", {20.0});
    CAudioParam* high = kit.floatParam("max-freq", {20000.0});
    kit.floatParam("bandwidth", {0.0});
    CAudioParam* rate = kit.floatParam("host-sample-rate", {0.0});
    for (const char* d : {"freqs", "bw", "post-gain"})
        kit.floatParam(d, {0.0});
    kit.add<CAudioParamFilterMB>({"band-count", "min-freq", "max-freq", "bandwidth", "host-sample-rate"},
                                 {"freqs", "bw", "post-gain"});
    auto bands = std::make_unique<CAudioParamFilterMB::Bands>();
    CAudioParamFilterMB::compute(*bands, 3, 20, 20000, 0, false);
    struct Case {
        double rate, high, scale;
    };
    // From 44.1 kHz up, and while the rate is not known, the layout is the one it was tuned as.
    const Case cases[] = {{0.0, 20000, 1.0},   {44100.0, 20000, 1.0},           {48000.0, 20000, 1.0},
                          {192000.0, 20000, 1.0}, {32000.0, 20000, 32000.0 / 44100.0},
                          {22050.0, 20000, 0.5},  {22050.0, 5000, 1.0},           {22050.0, 15000, 10000.0 / 15000.0},
                          {-1.0, 20000, 1.0}};
    for (const Case& c : cases) {
        write(high, 0, {c.high});
        write(rate, 0, {c.rate});
        const std::vector<double> f = kit.values("freqs");
        ASSERT_EQ(f.size(), 3u) << c.rate;
        EXPECT_NEAR(f[0], 20.0 * c.scale, 1e-9) << c.rate << " " << c.high;
        EXPECT_NEAR(f[2], c.high * c.scale, 1e-9) << c.rate << " " << c.high;
        // The highest band has to stay below half the sample rate. Where the rate is not known
        // there is no such bound, and 1e9 merely lets the check pass.
        EXPECT_LT(f[2], c.rate > 0 ? c.rate / 2 : 1e9) << c.rate;
        // The reference was computed for 20 to 20000. Other upper limits give another ratio
        // between bands and with it another bandwidth, so they are not compared.
        if (c.high == 20000) {
            // The same ratio between bands keeps the fitted bandwidth and gain.
            EXPECT_NEAR(kit.values("bw")[0], bands->bandwidth, 1e-9) << c.rate;
            EXPECT_NEAR(kit.values("post-gain")[0], bands->gain, 1e-9) << c.rate;
        }
    }
}

// --- Definitions and the remap filter, in an object tree ---------------------------------

class ParamFilterDefTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
    }
};

// Empty parts between commas are dropped, but spaces are kept, so " x" names a parameter with a
// leading blank. A list of commas alone therefore counts as empty, just like a missing attribute.
// Remap texts follow another rule and keep their empty parts.
TEST_F(ParamFilterDefTest, NamesAreSplitAtCommasAndMustNotBeEmpty)
{
    auto* def = makeObject<CAudioParamFilterDef>(root, "audio:param-filter-mb", "mb",
                                                 {{"src", "band-count,,min-freq, x"}, {"dst", "freqs"}});
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(texts(def->getSourceNames()), (std::vector<std::string>{"band-count", "min-freq", " x"}));
    EXPECT_EQ(texts(def->getDestinationNames()), (std::vector<std::string>{"freqs"}));

    struct Case {
        AttrList attrs;
        const char* message;
    };
    const Case cases[] = {
        {{{"src", ",,"}, {"dst", "a"}}, "No source parameters defined."},
        {{{"dst", "a"}}, "No source parameters defined."},
        {{{"src", "a"}, {"dst", ","}}, "No destination parameters defined."},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::vector<std::string> error;
        const std::string name = "bad" + std::to_string(i++);
        makeObject(root, "audio:param-filter-bypass-os", name.c_str(), c.attrs, &error);
        ASSERT_GE(error.size(), 2u);
        EXPECT_EQ(error[0], c.message);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. The rest of the line is left open, as it may change with the source.
        EXPECT_EQ(error[1].rfind("Sources/Audio/ParamFilters/CAudioParamFilterDef( ", 0), 0u) << error[1];
    }
}

// The caller owns what createFilter() returns. Both filters are alive when their addresses are
// compared, so a definition that handed out one shared object would be noticed. A new filter has
// no sources until init() is called.
TEST_F(ParamFilterDefTest, EachTagCreatesFreshFiltersOfItsClass)
{
    struct Case {
        const char* tag;
        const std::type_info& type;
    };
    const Case cases[] = {
        {"audio:param-filter-bypass-group-solo", typeid(CAudioParamFilterBypassGroupSolo)},
        {"audio:param-filter-bypass-os", typeid(CAudioParamFilterBypassOS)},
        {"audio:param-filter-mb", typeid(CAudioParamFilterMB)},
        {"audio:param-filter-remap-str", typeid(CAudioParamFilterRemapStr)},
    };
    for (const Case& c : cases) {
        auto* def = makeObject<CAudioParamFilterDef>(root, c.tag, c.tag, {{"src", "a"}, {"dst", "b"}});
        ASSERT_NE(def, nullptr) << c.tag;
        std::unique_ptr<CAudioParamFilter> one(def->createFilter());
        std::unique_ptr<CAudioParamFilter> two(def->createFilter());
        EXPECT_NE(one.get(), two.get());
        // The filter base class is polymorphic, so typeid on the dereferenced pointer yields the
        // class that was really created, not the base.
        EXPECT_EQ(typeid(*one), c.type) << c.tag;
        EXPECT_EQ(typeid(*two), c.type) << c.tag;
        EXPECT_TRUE(one->getSources().isEmpty());
    }
}

// The refusal comes from the filter's init(), not from the definition: creating the definition and
// the filter works in both cases. The remap filter accepts the same attribute and returns no
// error.
TEST_F(ParamFilterDefTest, OnlyFiltersThatCanFollowHostPointsMayBeDefinedTo)
{
    FilterKit kit;
    kit.floatParam("a", {0.0});
    kit.floatParam("b", {0.0});
    struct Case {
        const char* tag;
        const char* message;
    };
    const Case cases[] = {
        {"audio:param-filter-bypass-os", "This param filter cannot follow host automation points on the audio "
                                         "thread (follows-host-points)."},
        {"audio:param-filter-remap-str", ""},
    };
    for (const Case& c : cases) {
        auto* def = makeObject<CAudioParamFilterDef>(root, c.tag, c.tag,
                                                     {{"src", "a"}, {"dst", "b"}, {"follows-host-points", "true"}});
        ASSERT_NE(def, nullptr) << c.tag;
        // The filter lives for one turn of the loop, while the kit outside the loop owns the
        // parameters, so the filter is gone before them.
        std::unique_ptr<CAudioParamFilter> f(def->createFilter());
        EXPECT_EQ(takeErrorMessage(f->init(def, kit.collector, def->getSourceNames(), def->getDestinationNames())),
                  c.message)
            << c.tag;
    }
}

// The attribute reaches the computation through the definition passed to init(). With it the 4
// means octave steps, and 100 to 4000 holds 125, 250, 500, 1000, 2000 and 4000, so six values are
// expected; without it a count of 4 would not give six.
TEST_F(ParamFilterDefTest, IsoAttributeOfTheDefinitionSelectsTheIsoRule)
{
    auto* def = makeObject<CAudioParamFilterDef>(root, "audio:param-filter-mb", "mb",
                                                 {{"src", "k,lo,hi"}, {"dst", "freqs"}, {"is-iso", "true"}});
    FilterKit kit;
    CAudioParam* k = kit.floatParam("k", {4.0});
    kit.floatParam("lo", {100.0});
    kit.floatParam("hi", {4000.0});
    kit.floatParam("freqs", {0.0});
    CAudioParamFilter* f = def->createFilter();
    kit.filters.push_back(f);
    ASSERT_EQ(f->init(def, kit.collector, def->getSourceNames(), def->getDestinationNames()), nullptr);
    f->attach();
    write(k, 0, {4});
    EXPECT_EQ(kit.values("freqs").size(), 6u);
}

class ParamFilterRemapTest : public ParamFilterDefTest {
protected:
    void SetUp() override
    {
        ParamFilterDefTest::SetUp();
        // The destination's information uses a gain converter, so a text such as "9" is read as
        // decibels and stored as a factor, about 2.818. The range of 0 to 10 is in factors too and
        // has room for the gains used here.
        converter = new CAudioParamConverterGain;
        info.converters.add(converter);
        setRanges(info, {{0.0, 10.0}});
    }
    // The order matters: the kit's parameter points to `info` and its filter was initialised from
    // a definition in the tree, so the kit goes first, then the converter, then the tree.
    void TearDown() override
    {
        kit.reset();
        delete converter;
        ParamFilterDefTest::TearDown();
    }

    // A remap filter of the definition's texts from "mode" to "rgain" (a gain in decibels).
    CAudioParamFilterRemapStr* make(const char* remapTo, bool followsHostPoints = false)
    {
        // A null text leaves the attribute out altogether, which is a different case from an
        // attribute that is present but empty. Tests use both.
        AttrList attrs = {{"src", "mode"}, {"dst", "rgain"}};
        if (remapTo != nullptr)
            attrs.push_back({"remap-to", remapTo});
        if (followsHostPoints)
            attrs.push_back({"follows-host-points", "true"});
        // A test may call make() several times under the same root, so each definition gets a name
        // of its own.
        const std::string name = "remap" + std::to_string(count++);
        auto* def = makeObject<CAudioParamFilterDef>(root, "audio:param-filter-remap-str", name.c_str(), attrs);
        // Replacing the kit deletes the former filter and parameters. A filter pointer from an
        // earlier make() must not be used after this, and `mode` is set anew just below.
        kit = std::make_unique<FilterKit>();
        mode = kit->floatParam("mode", {0.0});
        CAudioParam* rgain = kit->floatParam("rgain", {0.0});
        rgain->setInfo(&info, nullptr, {});
        kit->floatParam("rgain", {0.0});
        // The cast is unchecked; it holds because this tag creates exactly this class, which
        // EachTagCreatesFreshFiltersOfItsClass verifies.
        auto* f = static_cast<CAudioParamFilterRemapStr*>(def->createFilter());
        kit->filters.push_back(f);
        EXPECT_EQ(takeErrorMessage(f->init(def, kit->collector, def->getSourceNames(), def->getDestinationNames())),
                  "");
        f->attach();
        return f;
    }

    // Decibels to an amplitude factor: 0 gives 1, 6 gives about 1.995 and 20 gives 10.
    static double db(double d) { return std::pow(10.0, d / 20.0); }

    CAudioParamConverterGain* converter = nullptr;
    CAudioParamInfo info;
    std::unique_ptr<FilterKit> kit;
    CAudioParam* mode = nullptr;
    int count = 0;
};

// The source value is rounded and used as an index into the texts: 2.4 picks the third, "9".
// Outside 0 to 3 the gain is 1.0, which is 0 dB; 3.5 is such a case because it rounds to 4, one
// past the last text.
TEST_F(ParamFilterRemapTest, ModesMapToTheirTextsInTheDestinationsUnits)
{
    make("0,0,9,6");
    struct Case {
        double mode, gain;
    };
    const Case cases[] = {{0, 1.0}, {1, 1.0}, {2, db(9)}, {3, db(6)}, {2.4, db(9)}, {5, 1.0}, {-1, 1.0}, {3.5, 1.0}};
    for (const Case& c : cases) {
        write(mode, 0, {c.mode});
        const std::vector<double> v = kit->values("rgain");
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NEAR(v[0], c.gain, 1e-12) << c.mode;
    }
}

// An empty part has to keep its place, since the position is the mode it belongs to. If "0,,9"
// lost its middle part, the 9 would move from mode 2 to mode 1. Each list is copied by texts()
// before the next make() deletes its filter.
TEST_F(ParamFilterRemapTest, TextListsKeepEmptyPartsAndDefaultToZero)
{
    EXPECT_EQ(texts(make("0,,9")->getRemapTexts()), (std::vector<std::string>{"0", "", "9"}));
    EXPECT_EQ(texts(make("")->getRemapTexts()), (std::vector<std::string>{"0"}));
    EXPECT_EQ(texts(make(nullptr)->getRemapTexts()), (std::vector<std::string>{"0"}));
}

// The second record covers only elements 2 and 3 of group 1. The filter has to write the same two
// elements and leave the first two at 1.0, rather than replace the group with two values.
TEST_F(ParamFilterRemapTest, WritesTheElementsOfTheGroupItWasGiven)
{
    make("0,0,9,6");
    write(mode, 1, {0, 0, 0, 0});
    write(mode, 1, {2, 3}, 2);
    const std::vector<double> v = kit->values("rgain", 1);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[2], db(9), 1e-12);
    EXPECT_NEAR(v[3], db(6), 1e-12);
    EXPECT_EQ(v[0], 1.0);
}

// Two full chunks and a rest of three make the filter pass its result on in several pieces. If
// later pieces replaced the group instead of extending it, only the last would survive and the
// sizes would differ. The final short write checks the opposite, that the destination shrinks with
// its source.
TEST_F(ParamFilterRemapTest, LongRecordsAreWrittenWhole)
{
    make("0,0,9,6");
    std::vector<double> modes(CAudioParamFilterRemapStr::kChunk * 2 + 3);
    for (size_t i = 0; i < modes.size(); ++i)
        modes[i] = double(i % 4);
    write(mode, 0, modes);
    const std::vector<double> v = kit->values("rgain");
    ASSERT_EQ(v.size(), modes.size());
    for (size_t i = 0; i < modes.size(); ++i)
        ASSERT_NEAR(v[i], modes[i] == 2 ? db(9) : modes[i] == 3 ? db(6) : 1.0, 1e-12) << i;
    write(mode, 0, {2});
    EXPECT_EQ(kit->values("rgain").size(), 1u);
}

// A host's point of Mode as the audio thread queues it (CAudioExtParam::automate): a filter that
// follows host points queues the gain's audio copy beside it, so that the point and its gain reach
// the audio thread together with no main-thread turn; the main thread's values wait for its turn.
// One that does not, and a point that leaves the gain as the audio copy holds it, queue nothing.
TEST_F(ParamFilterRemapTest, HostPointsBringTheGainToTheAudioCopyWhereTheFilterFollowsThem)
{
    struct Case {
        bool follows;
        double from, to;
        double audioGain; // after the point's delivery
        size_t queued;    // entries the point queued
    };
    // Modes 0 and 1 both map to "0", so going from one to the other leaves the gain at 1.0 and
    // only Mode is queued. Mode 5 has no text and brings 6 dB back to 1.0. In the last case the
    // filter does not follow, so the audio copy keeps the 6 dB of mode 3.
    const Case cases[] = {
        {true, 0, 2, db(9), 2},  {true, 2, 3, db(6), 2}, {true, 3, 5, 1.0, 2},
        {true, 0, 1, 1.0, 1},    {false, 0, 2, 1.0, 1},  {false, 3, 1, db(6), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.follows ? "follows" : "main thread only") << ", mode " << c.from
                                        << " -> " << c.to);
        make("0,0,9,6", c.follows);
        CAudioParam* rgain = kit->collector->findParam("rgain");
        write(mode, 0, {c.from});
        // Empties the queue and brings the audio copies to the starting mode, so that the entries
        // counted below come from the point alone.
        kit->deliver();
        const std::vector<double> mainBefore = kit->values("rgain");
        const double v = c.to;
        const CAudioParamUpdate point = CAudioParam::recordOf(mode->getAudioValues(), 0, 0, 1, false, nullptr, &v);
        // Mode's own point is queued first and what its filters make of it second; the checks on
        // the two queue entries rely on this order.
        kit->collector->queueAutomation(mode, point);
        mode->queueHostPointOfFilters(point);
        const auto queued = kit->pending();
        EXPECT_EQ(queued.size(), c.queued);
        if (queued.size() == 2) {
            EXPECT_EQ(queued[0].param, mode);
            EXPECT_EQ(queued[1].param, rgain);
        }
        kit->deliver();
        const std::vector<double> audio = groupValues(rgain->getAudioValues(), 0);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NEAR(audio[0], c.audioGain, 1e-12);
        // The main thread's gain is compared with its value before the point: neither queueing nor
        // delivery may touch it.
        EXPECT_EQ(kit->values("rgain"), mainBefore);
        EXPECT_EQ(groupValues(mode->getAudioValues(), 0), std::vector<double>{c.to});
    }
}

// A value the host sets itself (through its controller, or an automation point the main thread
// follows) is no part of a program's or a state's change, and neither is what a filter makes of
// it: both reach the audio copy as the host's points do, written in the run but not as a setting
// of it (CAudioParam::settingWriteRun), which the processes that hold what came with a band
// count or a section read. The same write from anyone else is a setting of its run.
TEST_F(ParamFilterRemapTest, TheHostsOwnValuesAndWhatFiltersMakeOfThemAreNoSettingsOfTheirRun)
{
    for (const bool hostsOwn : {false, true}) {
        SCOPED_TRACE(hostsOwn ? "the host's own value" : "a setting");
        make("0,0,9,6");
        CAudioParam* rgain = kit->collector->findParam("rgain");
        CAudioParamUpdateContext context;
        context.hostsOwn = hostsOwn ? 1 : 0;
        mode->applyUpdate(floatRecord(0, 0, {2}, true), nullptr, context);
        EXPECT_EQ(kit->pending().size(), 2u) << "Mode and the gain the filter made of it";
        // The run number is set before delivery, because that is when the writes are stamped with
        // it. As make() builds new parameters for each turn of the loop, a setting run of 0 means
        // no setting was ever recorded, while the plain write run becomes 7 in both cases.
        kit->env->graphRuns = 7;
        kit->deliver();
        EXPECT_NEAR(groupValues(rgain->getAudioValues(), 0).at(0), db(9), 1e-12);
        for (const CAudioParam* p : {mode, rgain}) {
            EXPECT_EQ(p->getWriteRun(), 7u);
            EXPECT_EQ(p->getSettingWriteRun(), hostsOwn ? 0u : 7u);
        }
    }
}

} // namespace
} // namespace zel::test
