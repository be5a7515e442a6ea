/*
 * Tests the simple level meter as a view: its labels and lamp layout, how levels light the lamps,
 * which areas are repainted, and the texts it derives. The fixture prepares lamp images and named
 * colours, and makeMeter builds a window with one meter and one listener of source "out". Tests
 * send linear levels and then compare intensities, draw list, dirty rectangles, pixels or
 * attributes. Many checks use plain pixel numbers that follow from makeMeter's default attributes
 * and the 10 pixel images, so a change to either means working out those numbers again.
 */
#include <cmath>
#include <cstdio>

#include "Core/CAttrMap.h"
#include "Other/CImageSet.h"
#include "UI/CImageDrawJob.h"
#include "UI/MeterTestKit.h"

namespace zel::test {
namespace {

using Texts = std::vector<std::string>;

// The inverse of 20 log10, for writing levels in dB where records carry linear values: -9 dB gives
// about 0.355, 0 dB gives 1.0.
double linear(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Lamps of 10 x 10 pixels, fully covered: "Back" image 0, "Halo" 1, "Lamp" 2. The meter sits at
// 10, 20 in a 200 x 150 window, 40 x 100 with a spread of 2, so its lamps start at 10, 21 (the
// spread, and half of the 2 pixels lamp spacing 1.2 leaves) and lie 12 pixels apart; the label
// column of 16 puts the second column at 36.
class MeterViewTest : public MeterTest {
protected:
    void SetUp() override
    {
        MeterTest::SetUp();
        for (int32_t i = 0; i < 3; ++i) {
            auto* image = new CImage;
            std::vector<int32_t> all;
            for (int32_t x = 0; x < 10; ++x)
                all.push_back(x);
            addCoverageLayer(image, 10, 10, all);
            images.setImage(i, image);
        }
        // Both ends of a range are the same index, so each name stands for a single image.
        images.setRange("Back", 0, 0);
        images.setRange("Halo", 1, 1);
        images.setRange("Lamp", 2, 2);
        // The halo check further down computes with the tone of MeterZone1, 10f010 or (16, 240,
        // 16), so the two must be changed together.
        for (const auto& [name, tone] : std::vector<std::pair<const char*, const char*>>{
                 {"Meter", "303030"}, {"Action", "20a040"}, {"MeterPeakRed", "f01010"}, {"MeterZone1", "10f010"},
                 {"MeterZone2", "f0f010"}, {"MeterZone3", "f08010"}})
            addColor(name, tone);
    }

    CLevelMeterSimple* makeMeter(std::vector<std::pair<std::string, std::string>> attrs,
                                 std::vector<CViewNode> more = {})
    {
        std::vector<std::pair<std::string, std::string>> all{
            {"placement", "overlay"},  {"outer-border", "L10 T20"},   {"width", "40"},
            {"height", "100"},         {"spread", "2"},              {"color", "Meter"},
            {"label-tag", "meter-label"}, {"label-width", "16"},      {"lamp-distance-y", "1.2"},
            {"combo-mode", "sum"},     {"combo-mode-peak", "max"},   {"out-format", "%1.2f"},
            {"group-selector", "ui.groupsel"}, {"accept-single-band", "-1"}, {"thresholds", "0;-6;-12;-24;-48;-96"}};
        // A given attribute replaces the default of the same name in place, so no name occurs
        // twice. Passing "combo-mode" as "avg" overwrites "sum", while "out-value-list", which has
        // no default, is appended.
        for (const auto& a : attrs) {
            bool replaced = false;
            for (auto& b : all)
                if (b.first == a.first) {
                    b.second = a.second;
                    replaced = true;
                }
            if (!replaced)
                all.push_back(a);
        }
        std::vector<CViewNode> children{
            CViewNode{"ui:level-meter-listener", "listener", {{"viz-name", "out"}, {"group-selector", "ui.groupsel"}}, {}}};
        children.insert(children.end(), more.begin(), more.end());
        if (makeWindow(200, 150, {CViewNode{"ui:level-meter-simple", "meter", all, children}}) == nullptr)
            return nullptr;
        auto* meter = view<CLevelMeterSimple>("meter");
        if (meter == nullptr)
            return nullptr;
        // The images are attached by hand after the build, so the layout has to be computed again:
        // lamp positions and spacing depend on the image size.
        meter->imageSet = &images;
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_EQ(takeErrorLines(meter->updateLayout()), std::vector<std::string>{});
        return meter;
    }

    static Texts labelsOf(const CLevelMeterSimple* meter)
    {
        Texts out;
        for (const CView* label : meter->getLabels())
            out.push_back(utf8(label->getAttrString("title")));
        return out;
    }

    // One entry per threshold, from the top lamp down, for the given column.
    static std::vector<double> intensities(const CLevelMeterSimple* meter, int32_t column)
    {
        std::vector<double> out;
        for (int32_t row = 0; row < meter->getThresholds().getCount(); ++row)
            out.push_back(meter->lampIntensity(row, column));
        return out;
    }

    CImageSet images;
};

TEST_F(MeterViewTest, OutputMeterLabelsAndLampsAtMinusNine)
{
    CLevelMeterSimple* meter = makeMeter({});
    ASSERT_NE(meter, nullptr);
    // Each lamp covers the range from its own threshold up to that of the lamp above, and its
    // label names the upper end. So row 2, with threshold -12, reads "-6", and row 0, with nothing
    // above it, reads "OL". The lowest threshold, -96, gets no label.
    EXPECT_EQ(labelsOf(meter), (Texts{"OL", "0", "-6", "-12", "-24", "-48"}));
    EXPECT_EQ(meter->getOriginX(), 10.0);
    EXPECT_EQ(meter->getOriginY(), 21.0);
    // A column is the lamp's 10 plus the label's 16. The compact width of 36 is one such column
    // plus the 10 of the second lamp, and the compact height of 72 is six rows of 12. Label 2 sits
    // two rows down, at 24.
    EXPECT_EQ(meter->getColumnWidth(), 26.0);
    EXPECT_DOUBLE_EQ(meter->getLampSpacing(), 12.0);
    EXPECT_DOUBLE_EQ(meter->getAttrDouble("compact-width"), 36.0);
    EXPECT_DOUBLE_EQ(meter->getAttrDouble("compact-height"), 72.0);
    EXPECT_EQ(attrText(meter->getLabels()[2], "outer-border"), "T24.0000");

    // Row 2 spans -12 to -6, so -9 dB lights it to (-9 + 12) / 6 = 0.5; the rows below are full
    // and those above dark. Channel 1 has the same level but a peak of +1 dB, and only its top
    // lamp reacts to that.
    send("out", {{0, 0, 0, linear(-9.0), linear(-9.0)}, {1, 0, 0, linear(-9.0), linear(1.0)}});
    const std::vector<double> column0 = intensities(meter, 0);
    const std::vector<double> expected{0.0, 0.0, 0.5, 1.0, 1.0, 1.0};
    for (size_t row = 0; row < expected.size(); ++row)
        EXPECT_NEAR(column0[row], expected[row], 1e-9) << row;
    EXPECT_EQ(meter->lampIntensity(0, 1), 1.0) << "the peak of channel 1 is above 0 dB";

    // The draw list of column 0: the back of every lamp in Action, then the lit lamps of zone 1
    // ("Zone1"), the half-lit row with a transparent halo.
    renderer->rootView = main;
    ASSERT_TRUE(meter->prepareDraw());
    // The jobs have to run before the entries are read, since the shade table and opacity compared
    // below belong to prepared layers.
    windowData->runPrepareJobs(0);
    CColor* action = palette->findColor(CString("Action"), 0.0);
    CColor* zone1 = palette->findColor(CString("MeterZone1"), 0.0);
    struct Entry {
        int32_t x;
        int32_t y;
        const CColor* color;
        double opacity;
    };
    // A prepared layer keeps its colour's shade table and its opacity in Q15.
    struct Prepared {
        int32_t x;
        int32_t y;
        const uint8_t* shades;
        int32_t q;
    };
    std::vector<Prepared> entries;
    for (const auto& e : meter->getDrawList()) {
        ASSERT_NE(e.job, nullptr);
        entries.push_back({e.x, e.y, e.job->source.shadeTable, e.job->source.q});
    }
    const CColor* halo1 = &meter->getHaloColor(1);
    // A dark lamp has one entry, its back; a lit one has three, back, halo and lamp in painting
    // order. Two dark and four lit rows make 14 entries. At intensity 0.5 the lamp is already at
    // full opacity and the halo still at 0; at 1.0 both are full.
    const std::vector<Entry> column0Entries{
        {10, 21, action, 1.0}, {10, 33, action, 1.0}, {10, 45, action, 1.0}, {10, 45, halo1, 0.0},
        {10, 45, zone1, 1.0},  {10, 57, action, 1.0}, {10, 57, halo1, 1.0},  {10, 57, zone1, 1.0},
        {10, 69, action, 1.0}, {10, 69, halo1, 1.0},  {10, 69, zone1, 1.0},  {10, 81, action, 1.0},
        {10, 81, halo1, 1.0},  {10, 81, zone1, 1.0}};
    ASSERT_GE(entries.size(), column0Entries.size());
    for (size_t i = 0; i < column0Entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].x, column0Entries[i].x);
        EXPECT_EQ(entries[i].y, column0Entries[i].y);
        // Full opacity is 32768 in Q15, and the transparent halo of row 2 gives 0.
        const int32_t q = int32_t(column0Entries[i].opacity * 32768.0);
        EXPECT_EQ(entries[i].q, q);
        // The colour of a fully transparent layer cannot be seen, so its shade table is not
        // compared.
        if (q > 0) {
            EXPECT_EQ(entries[i].shades, column0Entries[i].color->getShadeTable());
        }
    }
    EXPECT_EQ(entries[column0Entries.size()].x, 36) << "column 1";
    // Done only after everything needed from the jobs has been copied into entries and compared.
    windowData->recycleImageDrawJobs();

    // The halo of zone 1 from its lamp colour (16, 240, 16): (0.5 + 16/510, 120/255 + 240/510,
    // 16/510).
    const uint32_t haloPixel = meter->getHaloColor(1).getShadePixel(255);
    const int32_t r = int32_t(std::floor(255.0 * (0.5 + 16.0 / 510.0) + 0.5));
    // Green comes to 120 + 120 = 240 of 255, so the cap at 1.0 is not reached; blue is 8.
    const int32_t g = int32_t(std::floor(255.0 * std::min(1.0, 120.0 / 255.0 + 240.0 / 510.0) + 0.5));
    const int32_t b = int32_t(std::floor(255.0 * (16.0 / 510.0) + 0.5));
    // The expected pixel is read from a shade table built by CColor itself, so the test does not
    // have to know the pixel format.
    CColor reference;
    reference.buildLinearShadeTable(r, g, b);
    EXPECT_EQ(haloPixel, reference.getShadePixel(255));

    // Painted: the dark lamps show their back, the lit ones their lamp colour.
    paint();
    Expected window(200, 150, pixelOf("Panel"));
    for (int32_t column = 0; column < 2; ++column) {
        for (int32_t row = 0; row < 6; ++row) {
            // Row 2 is only half lit but shows the plain zone colour, since its lamp layer is at
            // full opacity and its halo at none. The one lamp in the peak colour is the top of
            // column 1, at 36, 21.
            const char* color = row >= 2 ? "MeterZone1" : "Action";
            if (column == 1 && row == 0)
                color = "MeterPeakRed";
            window.fill(10 + 26 * column, 21 + 12 * row, 10, 10, pixelOf(color));
        }
    }
    EXPECT_EQ(differences(windowPixels(), window), "");
}

// A level change repaints the lamps whose look it changed, over what their images cover, and
// nothing when it changed none; the layers below come back from the sector's cache.
TEST_F(MeterViewTest, ALevelChangeRepaintsOnlyTheLampsItChanged)
{
    CLevelMeterSimple* meter = makeMeter({});
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->isDynamic, 1) << "kept out of the cache of static layers";
    // The renderer hands the views' invalidations to the sector map (the kit's paints alone do not).
    renderer->sectorMap = map;
    // Takes for each column the first lit row, counted from the top; all rows from there down are
    // expected lit. So (3, 2) means rows 3 to 5 in column 0 and rows 2 to 5 in column 1.
    auto expectLit = [&](int32_t firstLit0, int32_t firstLit1) {
        Expected window(200, 150, pixelOf("Panel"));
        for (int32_t column = 0; column < 2; ++column)
            for (int32_t row = 0; row < 6; ++row)
                window.fill(10 + 26 * column, 21 + 12 * row, 10, 10,
                            pixelOf(row >= (column == 0 ? firstLit0 : firstLit1) ? "MeterZone1" : "Action"));
        EXPECT_EQ(differences(windowPixels(), window), "");
    };
    // -9 dB: row 2 half lit (which shows as lit: the lamp at full opacity, its halo at none),
    // rows 3 to 5 lit.
    send("out", {{0, 0, 0, linear(-9.0), linear(-9.0)}, {1, 0, 0, linear(-9.0), linear(-9.0)}});
    EXPECT_EQ(meter->isFullyDirty, 1) << "nothing was drawn yet";
    ASSERT_EQ(renderer->render(), nullptr);
    paint();
    expectLit(2, 2);

    // -13 dB on channel 0: row 2 goes dark, row 3 from lit to 11/12; nothing else changes.
    send("out", {{0, 0, 0, linear(-13.0), linear(-13.0)}});
    EXPECT_EQ(meter->isFullyDirty, 0);
    ASSERT_EQ(meter->dirtyRects.getCount(), 2);
    // Rows 2 and 3 lie at 21 + 2 * 12 = 45 and 21 + 3 * 12 = 57. Row 3 counts as changed although
    // it stays lit, because its intensity moved from 1 to 11/12.
    const double lamps[2][4] = {{10, 45, 10, 10}, {10, 57, 10, 10}};
    for (int32_t i = 0; i < 2; ++i) {
        const CViewDirtyRect& d = meter->dirtyRects[i];
        EXPECT_EQ((std::vector<double>{d.x, d.y, d.width, d.height}),
                  (std::vector<double>{lamps[i][0], lamps[i][1], lamps[i][2], lamps[i][3]}))
            << i;
    }
    ASSERT_EQ(renderer->render(), nullptr);
    // The map joins both lamps into one rectangle, from 45 to 57 + 10 = 67, hence the height of
    // 22.
    EXPECT_EQ((std::vector<double>(map->pendingDirtyRect, map->pendingDirtyRect + 4)),
              (std::vector<double>{10, 45, 10, 22}));
    paint();
    expectLit(3, 2);

    // The same level again changes no lamp: nothing to repaint.
    send("out", {{0, 0, 0, linear(-13.0), linear(-13.0)}});
    EXPECT_EQ(meter->isFullyDirty, 0);
    EXPECT_EQ(meter->dirtyRects.getCount(), 0);
    ASSERT_EQ(renderer->render(), nullptr);
    EXPECT_EQ(dirtyKeys(), std::vector<int32_t>{});

    // A full repaint from nothing gives the same window.
    forgetPixels();
    paint();
    expectLit(3, 2);

    // Hidden, a change asks for no paint; shown again, the first change repaints the whole meter.
    ASSERT_EQ(takeErrorLines(meter->setAttr(CString("is-hidden"), CString("true"), true)), std::vector<std::string>{});
    ASSERT_EQ(renderer->render(), nullptr);
    paint();
    send("out", {{0, 0, 0, linear(-9.0), linear(-9.0)}});
    EXPECT_EQ(meter->isFullyDirty, 0);
    EXPECT_EQ(meter->dirtyRects.getCount(), 0);
    ASSERT_EQ(takeErrorLines(meter->setAttr(CString("is-hidden"), CString("false"), true)), std::vector<std::string>{});
    // This is the level that was on screen before the meter was hidden, yet a full repaint is
    // expected: what was painted before hiding no longer counts as drawn.
    send("out", {{0, 0, 0, linear(-13.0), linear(-13.0)}});
    EXPECT_EQ(meter->isFullyDirty, 1);
    // Takes back the map handed to the renderer at the start of this test.
    renderer->sectorMap = nullptr;
}

TEST_F(MeterViewTest, GainScalesBothWays)
{
    CLevelMeterSimple* change = makeMeter({{"thresholds", "6;4;2;0;-2;-4"}});
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(labelsOf(change), (Texts{"OL", "6", "4", "2", "0", "-2"}));
    // The level of 3 dB is below the top threshold, so it is the peak of 6.5 dB that lights the
    // top lamp.
    send("out", {{0, 0, 0, linear(3.0), linear(6.5)}});
    EXPECT_EQ(change->lampIntensity(0, 0), 1.0) << "the peak is above 6 dB";
    // Removes the first window with its meter before makeMeter builds the next one; change must
    // not be used after this.
    root->findObject(CString("main"))->destroy();

    CLevelMeterSimple* reduction = makeMeter({{"thresholds", "6;4;2;0;-2;-4"}, {"is-gain-reduction", "true"}});
    ASSERT_NE(reduction, nullptr);
    // For gain reduction each lamp is labelled with its own threshold and there is no "OL".
    EXPECT_EQ(labelsOf(reduction), (Texts{"6", "4", "2", "0", "-2", "-4"}));
    const std::vector<double> noData = intensities(reduction, 0);
    // The scale fills from the top down to the level. At 0 dB the lamps 6, 4, 2 and 0 are full and
    // those below zero dark.
    EXPECT_EQ(noData, (std::vector<double>{1, 1, 1, 1, 0, 0})) << "no data counts as 0 dB";
    send("out", {{0, 0, 0, linear(3.0), linear(3.0)}});
    const std::vector<double> atThree = intensities(reduction, 0);
    // Lamp "2" spans 4 down to 2, and 3 dB reaches (4 - 3) / 2 = 0.5 of it; the two lamps above
    // are full.
    const std::vector<double> expected{1.0, 1.0, 0.5, 0.0, 0.0, 0.0};
    for (size_t row = 0; row < expected.size(); ++row)
        EXPECT_NEAR(atThree[row], expected[row], 1e-9) << row;
    EXPECT_EQ(reduction->getLevel(1), -300.0) << "a mono source leaves column 1 dark";
}

TEST_F(MeterViewTest, SummaryTextsAndTheOutValueList)
{
    CObject* ui = root->findObject(CString("ui"));
    // Made before the meter, whose "out-value-list" attribute names it by path.
    auto* out = make<CValueList>(ui, {"ui:value-list-manual", "levels", {}, {}});
    CLevelMeterSimple* meter = makeMeter({{"combo-mode", "avg"}, {"out-value-list", "ui.levels"}});
    ASSERT_NE(meter, nullptr);
    // The mean of 0.5 and 0.25 is 0.375, while the peak combines by "max" to 0.5. The list gets
    // one text per channel instead of the combined value.
    send("out", {{0, 0, 0, 0.5, 0.5}, {1, 0, 0, 0.25, 0.25}});
    EXPECT_EQ(attrText(meter, "sum-value"), "-8.52") << "20 log10 of 0.375";
    EXPECT_EQ(attrText(meter, "sum-peak"), "-6.02");
    EXPECT_EQ(utf8(out->getValue(0)), "-6.02");
    EXPECT_EQ(utf8(out->getValue(1)), "-12.04");
    // A delivery that keeps the peak and changes the level, then one with both back where
    // they were: each text follows its own value.
    send("out", {{0, 0, 0, 0.25, 0.5}, {1, 0, 0, 0.25, 0.25}});
    EXPECT_EQ(attrText(meter, "sum-value"), "-12.04");
    EXPECT_EQ(attrText(meter, "sum-peak"), "-6.02");
    send("out", {{0, 0, 0, 0.5, 0.5}, {1, 0, 0, 0.25, 0.25}});
    EXPECT_EQ(attrText(meter, "sum-value"), "-8.52");
    EXPECT_EQ(attrText(meter, "sum-peak"), "-6.02");

    // The switch to "-inf" lies between -222.2 and -222.0. Values that round to zero lose their
    // minus sign, where printf alone would give "-0.00"; -0.006 rounds to -0.01 and keeps it.
    const struct {
        double value;
        const char* text;
    } cases[] = {{-300.0, "-inf"}, {-222.2, "-inf"}, {-222.0, "-222.00"}, {-0.001, "0.00"}, {-0.004, "0.00"},
                 {-0.006, "-0.01"}, {3.14159, "3.14"}};
    for (const auto& c : cases)
        EXPECT_EQ(utf8(meter->formatValue(c.value)), c.text) << c.value;
}

TEST_F(MeterViewTest, SurroundWeightsInTheRmsSummary)
{
    CObject* ui = root->findObject(CString("ui"));
    auto* names = make<CValueList>(ui, {"ui:value-list-manual", "names", {}, {}});
    CPtrArray<CString> texts;
    // The position of a name is its channel, so channel 0 is "ls", 1 is "rs" and 2 is "lfe".
    texts.addCStr("ls");
    texts.addCStr("rs");
    texts.addCStr("lfe");
    ASSERT_EQ(names->setValues(texts), nullptr);
    CLevelMeterSimple* meter = makeMeter({{"combo-mode", "rms"},
                                          {"is-surround-combo", "true"},
                                          {"use-channel-routing", "true"},
                                          {"audio-channels-names", "ui.names"}});
    ASSERT_NE(meter, nullptr);
    // The lfe channel gets the highest level on purpose: counting it would clearly raise the
    // result.
    send("out", {{0, 0, 0, 0.5, 0.5}, {1, 0, 0, 0.25, 0.25}, {2, 0, 0, 1.0, 1.0}});
    char expected[32];
    // The squares of ls and rs are weighted by 1.41 before averaging, and the divisor is 2 because
    // lfe does not count as a channel. That is about -6.57 dB; without the weights it would be
    // about -8.06.
    std::snprintf(expected, sizeof expected, "%1.2f",
                  20.0 * std::log10(std::sqrt((1.41 * 0.25 + 1.41 * 0.0625) / 2.0)));
    EXPECT_EQ(attrText(meter, "sum-value"), expected) << "the lfe channel is left out";
}

TEST_F(MeterViewTest, FreezingPausesAndAGroupChangeLetsGo)
{
    CObject* ui = root->findObject(CString("ui"));
    CObject* flag = plain(ui, "freeze-flag");
    // Switched on first, so that the 0 read after the group change shows that the meter cleared
    // it.
    ASSERT_EQ(flag->setAttrInt(CString("is-active"), 1, true), nullptr);
    CLevelMeterSimple* meter = makeMeter({});
    ASSERT_NE(meter, nullptr);
    CLevelMeterListener* listener = meter->listeners[0];
    CAttrMap params;
    // The event is told the path of the flag object; the meter later switches off that object when
    // the freeze ends.
    params.setText(CString("source"), CString("ui.freeze-flag"));
    params.setText(CString("state"), CString("0"));
    ASSERT_EQ(meter->runEvent(CString("freeze"), &params), nullptr);
    EXPECT_TRUE(listener->isPaused());
    send("out", {{0, 0, 0, 0.5, 0.5}});
    EXPECT_FALSE(listener->hasChannelData(0));
    // Moving from group 0 to 1 ends the freeze without another "freeze" event.
    ASSERT_EQ(selector->setAttrInt(CString("group-index"), 1, true), nullptr);
    EXPECT_FALSE(listener->isPaused());
    EXPECT_EQ(flag->getAttrInt("is-active"), 0);
    // A change after the build has to reach the owner's field too, not just the attribute.
    ASSERT_EQ(meter->setAttrInt(CString("accept-single-band"), 3, true), nullptr);
    EXPECT_EQ(meter->acceptedSingleBand, 3);
}

TEST_F(MeterViewTest, UIParametersSetTheChannelCountAndTheGroupsShown)
{
    // The meter recognises these children by their names, so the names are part of what is tested.
    CLevelMeterSimple* meter = makeMeter(
        {}, {CViewNode{"ui:ui-param", "ui-param-corr-freqs", {{"is-simple-attr", "true"}}, {}},
             CViewNode{"ui:ui-param", "ui-param-show-all-channels", {{"is-simple-attr", "true"}}, {}}});
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->listeners[0]->getChannelCount(), 1) << "one element";
    EXPECT_FALSE(meter->acceptsOtherGroups());
    CObject* showAll = meter->findObject(CString(".ui-param-show-all-channels"));
    ASSERT_EQ(showAll->setAttr(CString("shared-attribute-value"), CString("1"), true), nullptr);
    EXPECT_TRUE(meter->acceptsOtherGroups());
    // Group 3 is not the selected group 0, so this record would be dropped without the parameter
    // set above.
    send("out", {{1, 3, 0, 0.5, 0.5}});
    EXPECT_TRUE(meter->listeners[0]->hasChannelData(1));
}

TEST_F(MeterViewTest, MetersNeedListenersAndASoundFormat)
{
    CObject* made = nullptr;
    ASSERT_NE(makeWindow(200, 150, {}), nullptr);
    // The cases below change entries by index: 2 is "out-format" and 3 is "label-tag", so the
    // order must be kept.
    std::vector<std::pair<std::string, std::string>> attrs{{"combo-mode", "sum"}, {"combo-mode-peak", "max"},
                                                           {"out-format", "%1.2f"}, {"label-tag", "meter-label"},
                                                           {"thresholds", "0"}};
    EXPECT_EQ(takeErrorMessage(build(main, {"ui:level-meter-simple", "bare", attrs, {}}, made)),
              "At least one listener object is required.");
    // In printf "%n" stores a count through a pointer and prints no number, so it must be refused
    // before the format is used. This meter has no listener either, yet the message names the
    // format: that check comes before the one for listeners, and so does the check of the label
    // template below.
    attrs[2].second = "%n";
    EXPECT_EQ(takeErrorMessage(build(main, {"ui:level-meter-simple", "bad", attrs, {}}, made)),
              "Attribute 'out-format' is not a number format with one floating-point conversion: '%n'");
    attrs[2].second = "%1.2f";
    attrs[3].second = "no-such-template";
    EXPECT_EQ(takeErrorMessage(build(main, {"ui:level-meter-simple", "nolabel", attrs, {}}, made)),
              "Run-time template 'no-such-template' does not exist.");
}

} // namespace
} // namespace zel::test
