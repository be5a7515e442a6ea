/*
 * Checks a palette of named colours from the parsing of its attribute texts up to loading the
 * product's own palette document. The fixture builds a palette in a fixed order: makePalette
 * creates and initialises it, color adds the colours, and finish runs initChilds, which activates
 * them when palette data is there. Two kinds of bytes feed it: palette data carries the settings
 * of colours by name, while the cache carries built shade tables that spare a rebuild. Change
 * counters tell the two apart, since a table taken from the cache leaves its counter at 0. Seeded
 * damage to either kind must still leave a palette that completes and draws. Tests that need a
 * second palette from scratch destroy the root and set up a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CXMLData.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"
#include "support/SeededMutation.h"

namespace zel {

// Declared outside the unnamed namespace so that it names the table defined elsewhere in zel;
// inside it, the name would mean a different object with internal linkage.
extern const CResourceRow uiXmlTable[];

namespace {

using test::utf8;

constexpr uint32_t noColorTone = CDynamicColor::noTone;

// Looks for a part of a line, so a test depends on a few words of a message and not on its full
// text.
bool hasLine(const std::vector<std::string>& lines, const char* part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

void registerPaletteCreators()
{
    // The static initialiser runs once per process, so calling this from every SetUp registers the
    // creators a single time. The table is static too and stays valid after the lambda has
    // returned.
    static const bool done = [] {
        test::registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"ui:color-swatch", &createObjectOf<CColorSwatch>, &CObject::declareAttributes},
            {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::declareAttributes},
            {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CDynamicPalette::declareAttributes},
            {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::declareAttributes},
            {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::declareAttributes},
            {"", nullptr, nullptr},
        };
        test::registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

TEST(DynamicColorText, TonesParseAsSixHexDigitsOnly)
{
    // Upper and lower case are accepted alike. A prefix of any kind is refused, and "FFA44g" has
    // the right length but a last character that is no hex digit.
    const struct {
        const char* text;
        uint32_t want;
    } cases[] = {
        {"FFA443", 0xFFA443}, {"ffa443", 0xFFA443}, {"3f3e2b", 0x3F3E2B}, {"", noColorTone},
        {"#FFA443", noColorTone}, {"$FFA443", noColorTone}, {"0xFFA443", noColorTone}, {"FFA44g", noColorTone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDynamicColor::parseHexColor(CString(c.text)), c.want) << c.text;
    EXPECT_EQ(utf8(CDynamicPalette::formatHexColor(0x3F3E2B)), "3f3e2b");
    // Leading zeros are kept, so the text has six digits again and parseHexColor accepts it.
    EXPECT_EQ(utf8(CDynamicPalette::formatHexColor(0x000001)), "000001");
    EXPECT_EQ(utf8(CDynamicPalette::formatHexColor(noColorTone)), "");
}

TEST(DynamicColorText, EditableFeaturesHoverNamesAndGradientIndexes)
{
    uint32_t flags = 0;
    // The dash and the letter t add no flag to the contrast and opacity flags, and a repeated
    // letter does no harm.
    ASSERT_TRUE(CDynamicColor::parseEditableFeatures(CString("tco-t"), flags));
    EXPECT_EQ(flags, uint32_t(CDynamicColor::kEditContrast | CDynamicColor::kEditOpacity));
    // The same variable is passed again: the earlier contrast and opacity flags are gone
    // afterwards, so the result is assigned and not added to what was there.
    ASSERT_TRUE(CDynamicColor::parseEditableFeatures(CString("be"), flags));
    EXPECT_EQ(flags, uint32_t(CDynamicColor::kEditBrightness | CDynamicColor::kEditE));
    ASSERT_TRUE(CDynamicColor::parseEditableFeatures(CString(""), flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(CDynamicColor::parseEditableFeatures(CString("bx"), flags));

    EXPECT_EQ(utf8(CDynamicColor::hoverNameOf(CString("Panel"))), "Panel_Hover");
    // A name that already has an underscore gets "Hover" without a second one.
    EXPECT_EQ(utf8(CDynamicColor::hoverNameOf(CString("Custom1_Active"))), "Custom1_ActiveHover");

    EXPECT_EQ(CDynamicColor::gradientIndexAt(16, 0.5), 8);
    // A position beyond 1 goes to the first step and not to the last: with 16 steps 1.0 gives 15,
    // but 2.0 gives 0, the same as -0.5.
    EXPECT_EQ(CDynamicColor::gradientIndexAt(16, 2.0), 0);
    EXPECT_EQ(CDynamicColor::gradientIndexAt(16, 1.0), 15);
    EXPECT_EQ(CDynamicColor::gradientIndexAt(16, -0.5), 0);
    EXPECT_EQ(CDynamicColor::gradientIndexAt(1, 0.7), 0);

    EXPECT_EQ(utf8(CDynamicPalette::setNotAvailableMark(CString("a"))), "[N/A]a");
    // The mark is put on once. Text that has it stays as it is, and so does the entry with the
    // HR:Action image.
    EXPECT_EQ(utf8(CDynamicPalette::setNotAvailableMark(CString("[N/A]a"))), "[N/A]a");
    EXPECT_EQ(utf8(CDynamicPalette::setNotAvailableMark(CString("[IMG=is.button#HR:Action]"))),
              "[IMG=is.button#HR:Action]");
}

// A palette under the test root, initialised the way the document loader does: the palette's
// init, its colours through their whole creation, then the palette's initChilds.
class DynamicPaletteTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        // The creators have to be known before a test adds its first "ui:" object to the tree.
        registerPaletteCreators();
        ObjectTreeTest::SetUp();
    }

    CDynamicPalette* makePalette(const CByteArray* cache = nullptr, bool withParam = false)
    {
        CObject* object = nullptr;
        CError* e = root->addChild(object, CString("ui:dynamic-palette"), CString("pal"), false);
        EXPECT_EQ(e, nullptr);
        releaseError(e);
        auto* palette = dynamic_cast<CDynamicPalette*>(object);
        // The attribute refers to the value list added below under the same name. initChilds fails
        // when a palette has no such list, so both are set up here.
        palette->setAttr(CString("color-list"), CString(".color-list"), false);
        CObject* list = nullptr;
        releaseError(palette->addChild(list, CString("ui:value-list-manual"), CString("color-list"), false));
        if (withParam)
            releaseError(palette->addChild(list, CString("ui:ui-param"), CString("ui-param-palette"), false));
        EXPECT_EQ(palette->init(), nullptr);
        // The cache has to be taken before the first colour is added, because a colour looks for
        // its record while it is being created. The result is dropped here; tests that want it
        // call takeCacheBytes themselves.
        if (cache != nullptr)
            palette->takeCacheBytes(*cache);
        return palette;
    }

    // Attributes as "name=value" pairs; "palette" is filled in.
    CError* color(CObject* parent, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs,
                  CDynamicColor** out = nullptr)
    {
        // The attributes go into createChild as a map because the colour is initialised within
        // that call; set afterwards, they would come too late for its checks of gradient size and
        // features.
        CAttrMap map;
        map.setText(CString("palette"), CString("pal"));
        for (const auto& [key, value] : attrs)
            map.setText(CString(key), CString(value));
        CDynamicColor* made = nullptr;
        CError* e = parent->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map);
        // Handed out whether or not creation succeeded, so a caller looks at the returned error
        // first. The caller also has to release that error.
        if (out != nullptr)
            *out = made;
        return e;
    }

    // Runs the last stage for a palette whose colours have been added. No document loader is at
    // work here, so the loaded state is set by hand afterwards.
    void finish(CDynamicPalette* palette)
    {
        CError* e = palette->initChilds();
        EXPECT_EQ(e, nullptr) << joinErrors(e).narrowChars();
        releaseError(e);
        palette->initState = CObject::kStateLoaded;
    }

    // Border (editable, 16-step gradient), Panel (hoverable), its alias Button, Fixed (not
    // editable), and a heading.
    CDynamicPalette* standardPalette(const CByteArray* cache = nullptr, bool withParam = false)
    {
        CDynamicPalette* palette = makePalette(cache, withParam);
        CObject* heading = plain(palette, "group-title");
        // This tag together with the title makes the plain object a heading. It is added before
        // the colours and therefore comes first in the colour list.
        heading->tag = CString("core:object");
        heading->setAttr(CString("title"), CString("Base colors"), false);
        CDynamicColor* panel = nullptr;
        EXPECT_EQ(color(palette, "Border", {{"gradient-size", "16"}, {"tone", "fe5555"}, {"tone2", "000000"},
                                            {"contrast", "0.5"}, {"opacity", "1"}, {"editable-features", "bco"},
                                            {"title", "Border"}}),
                  nullptr);
        EXPECT_EQ(color(palette, "Panel", {{"gradient-size", "1"}, {"tone", "606060"}, {"contrast", "0.5"},
                                           {"opacity", "1"}, {"is-hoverable", "1"}, {"hover-brightness", "6"},
                                           {"editable-features", "t"}, {"title", "Panel"}},
                        &panel),
                  nullptr);
        // Created under Panel and not under the palette, since an alias takes the colour of its
        // parent object and fails without one.
        EXPECT_EQ(color(panel, "Button", {{"is-copy-parent-color", "1"}}), nullptr);
        EXPECT_EQ(color(palette, "Fixed", {{"gradient-size", "1"}, {"tone", "123456"}, {"contrast", "0.5"},
                                           {"opacity", "1"}}),
                  nullptr);
        return palette;
    }

    // Builds palette data: a 4-byte version, then for each entry a name, three doubles and three
    // tones, and at the end four zero bytes, which read as a name of length 0. One entry "Panel"
    // takes 4 + 5 + 24 + 12 = 45 bytes, so the whole is 53 bytes. Without the terminator the data
    // counts as truncated, even though its entries are complete.
    static CByteArray paramBytes(std::initializer_list<std::tuple<const char*, double, double, double, uint32_t>> entries,
                                 bool terminate = true, uint32_t version = 1)
    {
        CWriteSeqBuffer buffer;
        buffer.write(&version, 4);
        for (const auto& [name, b, c, o, tone] : entries) {
            releaseError(buffer.writeString(CString(name)));
            // An entry here sets just the first tone; the other two are written as absent, not as
            // black.
            const uint32_t tones[3] = {tone, noColorTone, noColorTone};
            buffer.write(&b, 8);
            buffer.write(&c, 8);
            buffer.write(&o, 8);
            buffer.write(tones, 12);
        }
        if (terminate) {
            const uint32_t zero = 0;
            buffer.write(&zero, 4);
        }
        CByteArray bytes;
        buffer.copyTo(bytes);
        return bytes;
    }

    // A shade takes 4 bytes. The tests read index 4 * 255, the first byte of the last shade, which
    // is the red part of the tone; two bytes further on is the blue part.
    static const uint8_t* tableOf(CColor* color) { return color->getShadeTable(); }
};

TEST_F(DynamicPaletteTest, UnknownNamesGetTheFallbackAndAConsoleLine)
{
    CDynamicPalette* palette = standardPalette();
    finish(palette);
    test::CRecordingConsole console;
    CColor* color = palette->findColor(CString("Nowhere"), 0.0);
    // The fallback is returned by address, so callers get a colour they can draw with and a test
    // can tell it from a found one.
    EXPECT_EQ(color, &palette->getFallbackColor());
    EXPECT_EQ(tableOf(color)[4 * 255], 69);
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines().back(), "Color not found: 'Nowhere' // pal");
}

TEST_F(DynamicPaletteTest, WithoutParameterDataColoursStayInactiveAndDrawGrey)
{
    CDynamicPalette* palette = standardPalette();
    finish(palette);
    CColor* border = palette->findColor(CString("Border"), 0.0);
    // A table can be drawn from although nothing has been built: the counter on the next line is
    // still 0.
    EXPECT_EQ(tableOf(border)[4 * 255], 64);
    EXPECT_EQ(border->getChangeCounter(), 0u);
    CDynamicColor* dyn = palette->findDynamicColor(CString("Border"));
    EXPECT_FALSE(dyn->isActive());
    EXPECT_EQ(dyn->setAttr(CString("tone"), CString("00ff00"), true), nullptr);
    EXPECT_EQ(border->getChangeCounter(), 0u) << "an inactive colour only stores its settings";
}

TEST_F(DynamicPaletteTest, ParameterDataActivatesBuildsAndHoverAndAliasNamesFindTheirColours)
{
    CDynamicPalette* palette = standardPalette();
    // The data is set before finish because initChilds is what applies it. The entry "Unknown"
    // matches no colour and is passed over without an error.
    palette->setParamData(paramBytes({{"Panel", 0.0, 0.5, 1.0, 0x808080}, {"Unknown", 1, 1, 1, 0}}));
    finish(palette);
    CColor* panel = palette->findColor(CString("Panel"), 0.0);
    EXPECT_EQ(tableOf(panel)[4 * 255], 0x80) << "the tone from the data";
    EXPECT_EQ(palette->findColor(CString("Button"), 0.0), panel) << "an alias names its parent";
    CColor* hover = palette->findColor(CString("Panel_Hover"), 0.0);
    EXPECT_NE(hover, panel);
    // The data carries no hover brightness; the value 6 from Panel's attributes is applied to the
    // tone 0x808080 that came with the data.
    EXPECT_GT(tableOf(hover)[4 * 255], 0x80);
    EXPECT_EQ(palette->findColor(CString("Border_Hover"), 0.5), palette->findColor(CString("Border"), 0.5))
        << "a colour that is not hoverable answers its hover name with its gradient colour";
    // Position 1.0 is step 15 of 16, which is the second tone, black. Border has no entry in the
    // data, so it was built from its own attributes.
    EXPECT_EQ(tableOf(palette->findColor(CString("Border"), 1.0))[4 * 255], 0);
    // Fixed has the tone 123456, so the blue byte of its last shade is 0x56.
    EXPECT_EQ(tableOf(palette->findColor(CString("Fixed"), 0.0))[4 * 255 + 2], 0x56);
    EXPECT_TRUE(palette->findDynamicColor(CString("Border"))->isActive());

    // The colour list: the heading first, then the editable colours; Fixed and the alias give none.
    const CPtrArray<CString>& list = palette->getColorList();
    // Three entries: the heading, Border and Panel.
    ASSERT_EQ(list.getCount(), 3);
    EXPECT_EQ(utf8(*list[0]),
              "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]");
    EXPECT_EQ(utf8(*list[1]), "[IMG=is.button#Color:Border] Border;Border");
}

TEST_F(DynamicPaletteTest, StoringAndReapplyingTheSameDataRebuildsNothing)
{
    CDynamicPalette* palette = standardPalette();
    // Data without entries is still valid data: it changes no setting but activates the colours,
    // so the tone set below causes a build.
    palette->setParamData(paramBytes({}));
    finish(palette);
    CDynamicColor* panel = palette->findDynamicColor(CString("Panel"));
    ASSERT_EQ(panel->setAttr(CString("tone"), CString("204060"), true), nullptr);
    EXPECT_TRUE(palette->isCacheDirty());
    CByteArray stored;
    ASSERT_EQ(palette->writeParamBytes(stored), nullptr);
    // Both counters are read after the tone change, so a rise from here on can come only from
    // applying the stored bytes.
    const uint32_t counter = palette->findColor(CString("Panel"), 0.0)->getChangeCounter();
    const uint32_t borderCounter = palette->findColor(CString("Border"), 0.0)->getChangeCounter();
    ASSERT_EQ(palette->applyParamBytes(stored), nullptr);
    EXPECT_EQ(palette->findColor(CString("Panel"), 0.0)->getChangeCounter(), counter);
    EXPECT_EQ(palette->findColor(CString("Border"), 0.0)->getChangeCounter(), borderCounter);
    EXPECT_EQ(utf8(panel->getAttrString("tone")), "204060");
}

TEST_F(DynamicPaletteTest, TruncatedDataFailsYetActivatesEveryColourAtItsDefault)
{
    CDynamicPalette* palette = standardPalette();
    finish(palette);
    // Panel's entry is complete here and just the terminator is missing, which is enough for the
    // data to be refused as a whole.
    const CByteArray cut = paramBytes({{"Panel", 0.0, 0.5, 1.0, 0x808080}}, false);
    CError* e = palette->applyParamBytes(cut);
    EXPECT_NE(e, nullptr);
    releaseError(e);
    // The palette was finished without data, so its colours were inactive until now; the failed
    // call is what activated them.
    EXPECT_TRUE(palette->findDynamicColor(CString("Border"))->isActive());
    EXPECT_TRUE(palette->findDynamicColor(CString("Panel"))->isActive());
    EXPECT_EQ(utf8(palette->findDynamicColor(CString("Panel"))->getAttrString("tone")), "606060")
        << "data that does not read whole is applied not at all";
    // So are values no colour can take, and bytes after the terminator.
    for (const CByteArray& bad : {paramBytes({{"Panel", 0.0, 0.5, 1.0, 0x808080}, {"Border", std::nan(""), 0.5, 1.0, 0}}),
                                  [&] {
                                      const CByteArray b = paramBytes({{"Panel", 0.0, 0.5, 1.0, 0x808080}});
                                      std::string longer(reinterpret_cast<const char*>(b.getData()), size_t(b.getSize()));
                                      // One byte behind the terminator makes otherwise sound data
                                      // invalid.
                                      longer += 'x';
                                      return CByteArray(longer.data(), int32_t(longer.size()));
                                  }()}) {
        e = palette->applyParamBytes(bad);
        EXPECT_NE(e, nullptr);
        releaseError(e);
        EXPECT_EQ(utf8(palette->findDynamicColor(CString("Panel"))->getAttrString("tone")), "606060");
    }
    // Data of another version resets the editable colours to their defaults, still activating.
    ASSERT_EQ(palette->applyParamBytes(paramBytes({{"Panel", 0.0, 0.5, 1.0, 0x101010}}, true, 7)), nullptr);
    EXPECT_EQ(utf8(palette->findDynamicColor(CString("Panel"))->getAttrString("tone")), "606060");
}

// Opacities a little or far outside 0..1 are held to it when applied, so that the cache the
// palette writes from them reads back (a refused cache rebuilt every colour at every opening).
TEST_F(DynamicPaletteTest, OpacitiesOutOfRangeAreHeldSoTheCacheReadsBack)
{
    for (const double opacity : {1.5, 1.0000029, -0.25}) {
        SCOPED_TRACE(opacity);
        // The palette of the previous round goes with the old root, so the new one starts without
        // its colours, records and name.
        root->destroy();
        root = new CObject;
        root->initRoot(new CObjectContext);
        CDynamicPalette* palette = standardPalette();
        palette->setParamData(paramBytes({{"Border", 0.0, 0.5, opacity, 0xfe5555}}));
        finish(palette);
        // Choosing by one comparison is enough because the three opacities all lie outside the
        // range: 1.5 and 1.0000029 are held to 1, -0.25 to 0.
        const double held = opacity > 1.0 ? 1.0 : 0.0;
        EXPECT_EQ(palette->findDynamicColor(CString("Border"))->getAttrDouble("opacity"), held);
        EXPECT_EQ(palette->findColor(CString("Border"), 0.0)->getOpacity(), held);
        CByteArray cache;
        palette->writeCacheBytes(cache);
        test::CRecordingConsole console;
        // This second palette gets no colours. The cache is taken directly so that its result can
        // be checked.
        CDynamicPalette* again = makePalette();
        EXPECT_TRUE(again->takeCacheBytes(cache)) << ::testing::PrintToString(console.lines());
        // Border, Panel and Fixed have a record each; the alias Button has none.
        EXPECT_EQ(again->getRecordCount(), 3);
    }
}

// A palette data item in the local store that cannot be used (here one cut inside its first
// entry) is reported, kept aside under another name and the defaults are used: the palette
// completes, so the document around it loads.
TEST_F(DynamicPaletteTest, AStoredItemThatCannotBeUsedIsReportedAndKeptAside)
{
    // Version 1, then the name "Panel" and nothing of its values.
    static const uint8_t cutEntry[] = {1, 0, 0, 0, 5, 0, 0, 0, 'P', 'a', 'n', 'e', 'l'};
    test::CAppStoresScope stores;
    CAppData* store = CAppGlobals::getAppDataLocal();
    // Stored under the name and container id that the palette looks for. It has to be in place
    // before initChilds, which reads it there since this palette gets no data through
    // setParamData.
    store->saveData(CString("uicolor-palette"), CByteArray(cutEntry, int32_t(sizeof cutEntry)), 0,
                    CDynamicPalette::cacheContainerId);
    test::CRecordingConsole console;
    CDynamicPalette* palette = standardPalette();
    CError* e = palette->initChilds();
    ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    palette->initState = CObject::kStateLoaded;
    EXPECT_TRUE(palette->findDynamicColor(CString("Panel"))->isActive());
    EXPECT_EQ(utf8(palette->findDynamicColor(CString("Panel"))->getAttrString("tone")), "606060");
    // The item has been moved and not copied: its old name is free again, and the content stays
    // under the new one.
    EXPECT_FALSE(store->hasItemFile(CString("uicolor-palette")));
    EXPECT_TRUE(store->hasItemFile(CString("uicolor-palette-unreadable")));
    EXPECT_TRUE(hasLine(console.lines(), "kept aside")) << ::testing::PrintToString(console.lines());

    // A file that is no container at all: reported and kept aside as well, next to the first.
    const std::string path = utf8(store->getPrimaryFolder()) + "/uicolor-palette";
    // Written straight to the item's path, past the store, so the file lacks the container that
    // saveData would put around the content.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\"?><foreign/>", f);
    std::fclose(f);
    // Creating the store anew drops what it may remember of the item, so the file is read from
    // disk. The old pointer is invalid after this and is fetched again.
    CAppGlobals::destroyAppDataLocal();
    CAppGlobals::createAppDataLocal();
    store = CAppGlobals::getAppDataLocal();
    root->destroy();
    root = new CObject;
    root->initRoot(new CObjectContext);
    // Cleared so that the "kept aside" line found below comes from this second palette and not
    // from the first.
    console.clear();
    palette = standardPalette();
    finish(palette);
    EXPECT_TRUE(palette->findDynamicColor(CString("Panel"))->isActive());
    EXPECT_EQ(utf8(palette->findDynamicColor(CString("Panel"))->getAttrString("tone")), "606060");
    // The first item still holds the plain "-unreadable" name, so the second gets a number and
    // overwrites nothing.
    EXPECT_TRUE(store->hasItemFile(CString("uicolor-palette-unreadable-2")));
    EXPECT_TRUE(hasLine(console.lines(), "kept aside")) << ::testing::PrintToString(console.lines());
}

// Seeded damage to the stored item, to its content and to its file's bytes, never keeps the
// palette from completing, and never leaves a colour without a table.
TEST_F(DynamicPaletteTest, DamagedStoredItemsNeverStopThePalette)
{
    test::CAppStoresScope stores;
    CAppData* store = CAppGlobals::getAppDataLocal();
    CByteArray good;
    {
        CDynamicPalette* palette = standardPalette();
        palette->setParamData(paramBytes({{"Border", 0.2, 0.4, 0.9, 0x112233}, {"Panel", 0.0, 0.5, 1.0, 0x808080}}));
        finish(palette);
        // These bytes are the undamaged content for the even rounds; saved through the store and
        // read back raw from disk, they also give the file for the odd ones.
        ASSERT_EQ(palette->writeParamBytes(good), nullptr);
    }
    const std::string content(reinterpret_cast<const char*>(good.getData()), size_t(good.getSize()));
    store->saveData(CString("uicolor-palette"), good, 0, CDynamicPalette::cacheContainerId);
    const std::string path = utf8(store->getPrimaryFolder()) + "/uicolor-palette";
    std::string file;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            file.append(buffer, n);
        std::fclose(f);
    }
    // The seed is fixed so that a failing round, named by the trace, comes out the same on the
    // next run.
    std::mt19937 random(1764);
    test::CRecordingConsole console;
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        // A new process each round: nothing of the item is cached.
        CAppGlobals::destroyAppDataLocal();
        CAppGlobals::createAppDataLocal();
        store = CAppGlobals::getAppDataLocal();
        // Even rounds damage the content alone, odd rounds the stored file with its container. The
        // copy is fresh each time, so damage does not add up over the rounds.
        std::string bytes = round % 2 == 0 ? content : file;
        test::mutateBytes(bytes, random, 4);
        // The item kept aside in an earlier round is removed as well; otherwise its name would
        // stay taken and further numbered files could gather.
        std::remove((path + "-unreadable").c_str());
        std::remove(path.c_str());
        if (round % 2 != 0) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        root->destroy();
        root = new CObject;
        root->initRoot(new CObjectContext);
        CDynamicPalette* palette = standardPalette();
        // The content damaged inside a sound container reads as the item's bytes do.
        if (round % 2 == 0)
            palette->setParamData(CByteArray(bytes.data(), int32_t(bytes.size())));
        // Called directly instead of through finish, so that the ASSERT ends the test at the first
        // round that fails.
        CError* e = palette->initChilds();
        ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
        palette->initState = CObject::kStateLoaded;
        // The names cover a gradient, a hoverable colour, an alias and a colour that is not
        // editable.
        for (const char* name : {"Border", "Panel", "Button", "Fixed"})
            ASSERT_NE(tableOf(palette->findColor(CString(name), 0.5)), nullptr) << name;
        console.clear();
    }
}

// A colour reports bad attributes while it is being created, so these palettes never reach
// initChilds. Messages are searched within the joined errors, which may hold more text than the
// part looked for.
TEST_F(DynamicPaletteTest, InitFailuresOfColours)
{
    CDynamicPalette* palette = makePalette();
    const struct {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> attrs;
        const char* message;
    } cases[] = {
        {"A", {{"gradient-size", "1"}, {"editable-features", "bx"}}, "Invalid characters in editable-features attribute."},
        {"B", {{"gradient-size", "0"}}, "Gradient size not defined."},
        {"C", {{"is-copy-parent-color", "1"}}, "Parent dynamic color not found."},
    };
    for (const auto& c : cases) {
        CError* e = color(palette, c.name, c.attrs);
        EXPECT_NE(joinErrors(e).find(c.message), std::string::npos) << c.name;
        releaseError(e);
    }
    // A second non-alias colour of a name in use fails and leaves the first colour's record.
    CDynamicColor* first = nullptr;
    ASSERT_EQ(color(palette, "Twin", {{"gradient-size", "1"}}, &first), nullptr);
    CDynamicColorData* record = first->getColorData();
    // The second Twin is placed under a group of its own, so the two are not siblings and share
    // nothing but their name within the palette.
    CObject* group = plain(palette, "group");
    CError* e = color(group, "Twin", {{"gradient-size", "4"}});
    EXPECT_NE(e, nullptr);
    releaseError(e);
    EXPECT_EQ(palette->findDynamicColor(CString("Twin")), first);
    EXPECT_EQ(first->getColorData(), record);
    // The refused colour asked for 4 steps; the record still has 1, so the failure came before the
    // record was touched.
    EXPECT_EQ(record->getGradientCount(), 1);
}

TEST_F(DynamicPaletteTest, CacheRecordsAreReusedSoTheFirstUpdateBuildsNothing)
{
    CByteArray cache;
    {
        CDynamicPalette* palette = standardPalette();
        palette->setParamData(paramBytes({}));
        finish(palette);
        // Written after finish, when the tables have been built, since these tables are what the
        // next palette is to reuse.
        palette->writeCacheBytes(cache);
        EXPECT_EQ(palette->getRecordCount(), 3);
    }
    root->destroy();
    root = new CObject;
    root->initRoot(new CObjectContext);

    CDynamicPalette* palette = standardPalette(&cache);
    // The same data and the same attributes as for the palette that wrote the cache; a different
    // value would make the record unfit and cause a build.
    palette->setParamData(paramBytes({}));
    finish(palette);
    // A colour that had to build its own table would have left the cache dirty.
    EXPECT_FALSE(palette->isCacheDirty());
    CColor* border = palette->findColor(CString("Border"), 1.0 / 15.0);
    EXPECT_EQ(border->getChangeCounter(), 0u) << "the cached table is used as it is";
    // Position 1/15 is step 1 of 16: 254 * 14 / 15 = 237.07, shown as 237. With the counter at 0,
    // this table can only have come from the cache.
    EXPECT_EQ(tableOf(border)[4 * 255], 237);

    // Version 1 is ignored; the colours build their own.
    CByteArray old(cache);
    // The first byte of the cache is the low byte of its version, so this turns sound bytes into a
    // cache of version 1.
    old.getData()[0] = 1;
    root->destroy();
    root = new CObject;
    root->initRoot(new CObjectContext);
    palette = makePalette(&old);
    // No colours have been added, so a record counted here could only come from the cache.
    EXPECT_EQ(palette->getRecordCount(), 0);
}

TEST_F(DynamicPaletteTest, DamagedCacheItemsNeverStopThePalette)
{
    CByteArray cache;
    {
        CDynamicPalette* palette = standardPalette();
        palette->setParamData(paramBytes({}));
        finish(palette);
        palette->writeCacheBytes(cache);
    }
    const std::string good(reinterpret_cast<const char*>(cache.getData()), size_t(cache.getSize()));
    // A fixed seed keeps the rounds the same from run to run.
    std::mt19937 random(4711);
    test::CRecordingConsole console;
    int dropped = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        test::mutateBytes(bytes, random, 4);
        root->destroy();
        root = new CObject;
        root->initRoot(new CObjectContext);
        CByteArray damaged(bytes.data(), int32_t(bytes.size()));
        CDynamicPalette* palette = makePalette();
        // A cache is taken whole or not at all: after a refusal no record read before the damage
        // may remain. An accepted one may still hold altered bytes, and the colour below has to
        // cope with both.
        if (!palette->takeCacheBytes(damaged)) {
            ++dropped;
            ASSERT_EQ(palette->getRecordCount(), 0) << "round " << round;
        }
        // The colours still initialise and draw.
        CDynamicColor* made = nullptr;
        // Asks for 16 steps, whatever the record for Border in the damaged cache says about its
        // count.
        CError* e = color(palette, "Border", {{"gradient-size", "16"}}, &made);
        ASSERT_EQ(e, nullptr) << "round " << round;
        ASSERT_NE(tableOf(palette->findColor(CString("Border"), 0.3)), nullptr);
    }
    // Guards the test itself: if the damage hardly ever led to a refusal, the check for leftover
    // records would prove little.
    EXPECT_GT(dropped, 100);
}

TEST_F(DynamicPaletteTest, TheProductPaletteLoadsWithEveryNameBuiltAndItsListInOrder)
{
    // Makes the embedded documents known, so that loadXMLData can find "UserInterface.xml" by
    // name.
    CResourceMap::loadTable(uiXmlTable);
    CObject* doc = plain(root, "doc");
    test::CRecordingConsole console;
    CError* e = loadXMLData(doc, CString("UserInterface.xml"), true);
    ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    auto* palette = dynamic_cast<CDynamicPalette*>(doc->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);

    // Its own settings as palette data: every colour active and built.
    CByteArray data;
    // The palette's own settings are written out and applied to it again, which activates the
    // colours without changing their values.
    ASSERT_EQ(palette->writeParamBytes(data), nullptr);
    ASSERT_EQ(palette->applyParamBytes(data), nullptr);
    int32_t names = 0;
    for (auto* node = palette->getNameMap().first(); node != nullptr; node = palette->getNameMap().next(node)) {
        ++names;
        CColor* color = palette->findColor(node->key, 0.0);
        ASSERT_NE(color, &palette->getFallbackColor()) << utf8(node->key);
        // The counter of a colour that still draws the grey table is 0, so a value above that
        // shows a real build.
        EXPECT_GT(color->getChangeCounter(), 0u) << utf8(node->key) << " still draws grey";
    }
    // The name map also holds the 13 aliases, which have a name but use their parent's record.
    EXPECT_EQ(names, palette->getRecordCount() + 13) << "one record per colour that is no alias";
    for (const std::string& line : console.lines())
        EXPECT_EQ(line.find("Color not found"), std::string::npos) << line;

    const CPtrArray<CString>& list = palette->getColorList();
    ASSERT_EQ(list.getCount(), 99);
    EXPECT_EQ(utf8(*list[0]),
              "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]");
    EXPECT_EQ(utf8(*list[1]), "[IMG=is.button#Color:Border] Border;Border");
    int32_t headings = 0;
    for (int32_t i = 0; i < list.getCount(); ++i)
        headings += list[i]->find(CString("[N/A]")) == 0 ? 1 : 0;
    EXPECT_EQ(headings, 9);

    auto* swatch = dynamic_cast<CColorSwatch*>(doc->findChild(CString("color-swatch")));
    auto* spectrum = dynamic_cast<CColorSwatch*>(doc->findChild(CString("color-swatch-spectrum")));
    ASSERT_TRUE(swatch != nullptr && spectrum != nullptr);
    EXPECT_EQ(swatch->getColors().getCount(), 8);
    // Indexes start at 0 while the names count from 1, so index 7 is Custom8 and, below, index 15
    // is CustomSpec16.
    EXPECT_EQ(utf8(*swatch->findColorName(7)), "Custom8");
    EXPECT_EQ(spectrum->getColors().getCount(), 16);
    EXPECT_EQ(utf8(*spectrum->findColorName(15)), "CustomSpec16");
    // The swatch holds names and no colours, so its name must be one that the palette knows.
    EXPECT_NE(palette->findDynamicColor(*spectrum->findColorName(0)), nullptr);
}

TEST_F(DynamicPaletteTest, TheProductPaletteDrawsFromItsEmbeddedDefaultsWithoutBuilding)
{
    test::CAppStoresScope stores;
    CResourceMap::loadTable(uiXmlTable);
    CObject* doc = plain(root, "doc");
    test::CRecordingConsole console;
    CError* e = loadXMLData(doc, CString("UserInterface.xml"), true);
    ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    auto* palette = dynamic_cast<CDynamicPalette*>(doc->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);
    // A single record that did not fit its colour would have been built again and made the cache
    // dirty.
    EXPECT_FALSE(palette->isCacheDirty()) << "every record came from the cache as the colours want it";
    for (auto* node = palette->getNameMap().first(); node != nullptr; node = palette->getNameMap().next(node)) {
        EXPECT_TRUE(node->value->isActive()) << utf8(node->key);
        CColor* color = palette->findColor(node->key, 0.0);
        ASSERT_NE(color->getShadeTable(), nullptr);
        // Active with a counter of 0 means that the table came ready-made; the check after this
        // one makes sure it is not the flat grey one, whose first and last shade are alike.
        EXPECT_EQ(color->getChangeCounter(), 0u) << utf8(node->key) << " was rebuilt";
        EXPECT_NE(color->getShadeTable()[0], color->getShadeTable()[4 * 255]) << utf8(node->key) << " is grey";
    }
    int timeLines = 0;
    for (const std::string& line : console.lines()) {
        EXPECT_EQ(line.find("Color not found"), std::string::npos) << line;
        // rfind with position 0 tests whether the line starts with this text, so a line that
        // merely contains it is not counted.
        timeLines += line.rfind("Dynamic palette init time ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(timeLines, 2);
}

// The product's palette document over a stored palette item cut inside its first entry: the
// document still loads whole (a failed palette once dropped it and every parent with it), every
// colour drawn from the defaults, the item kept aside and the failure reported.
TEST_F(DynamicPaletteTest, TheProductPaletteLoadsOverADamagedStoredItem)
{
    // Version 1, the length 6, the name "Border" and then a single byte, where the first of the
    // three doubles would need eight.
    static const uint8_t cutEntry[] = {1, 0, 0, 0, 6, 0, 0, 0, 'B', 'o', 'r', 'd', 'e', 'r', 0};
    test::CAppStoresScope stores;
    CAppData* store = CAppGlobals::getAppDataLocal();
    // Saved before the document is loaded, because the palette reads the item in the course of
    // that load.
    store->saveData(CString("uicolor-palette"), CByteArray(cutEntry, int32_t(sizeof cutEntry)), 0,
                    CDynamicPalette::cacheContainerId);
    CResourceMap::loadTable(uiXmlTable);
    CObject* doc = plain(root, "doc");
    test::CRecordingConsole console;
    CError* e = loadXMLData(doc, CString("UserInterface.xml"), true);
    ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    auto* palette = dynamic_cast<CDynamicPalette*>(doc->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);
    // The name map includes the aliases, so these have to be active as well.
    for (auto* node = palette->getNameMap().first(); node != nullptr; node = palette->getNameMap().next(node))
        EXPECT_TRUE(node->value->isActive()) << utf8(node->key);
    EXPECT_TRUE(store->hasItemFile(CString("uicolor-palette-unreadable")));
    EXPECT_TRUE(hasLine(console.lines(), "kept aside")) << ::testing::PrintToString(console.lines());
}

TEST_F(DynamicPaletteTest, APaletteWithoutItsColourListFailsItsChildren)
{
    CObject* object = nullptr;
    ASSERT_EQ(root->addChild(object, CString("ui:dynamic-palette"), CString("pal"), false), nullptr);
    auto* palette = dynamic_cast<CDynamicPalette*>(object);
    // The missing list is no error yet at this point: init succeeds, and initChilds is the call
    // that fails.
    ASSERT_EQ(palette->init(), nullptr);
    CError* e = palette->initChilds();
    EXPECT_NE(e, nullptr);
    releaseError(e);
}

TEST_F(DynamicPaletteTest, SwatchesMapIndexesToTheNamesOfTheirColourChildren)
{
    CObject* made = nullptr;
    CError* e = root->addChild(made, CString("ui:color-swatch"), CString("sw"), false);
    ASSERT_EQ(e, nullptr);
    auto* swatch = dynamic_cast<CColorSwatch*>(made);
    ASSERT_NE(swatch, nullptr);
    // A null field means that the attribute is not set at all, which is a different case from
    // setting it to "false" or to 0.
    const struct {
        const char* isColor;
        const char* index;
        const char* color;
    } children[] = {
        {nullptr, "1", "NotAColour"}, // no "is-color"
        {"false", "2", "Off"},
        {"true", nullptr, "AtZero"},  // no "index": index 0
        {"true", "5", "First"},
        {"true", "5", "Later"},       // same index: the later child wins
    };
    for (const auto& c : children) {
        // The children share one name on purpose: the swatch goes by their attributes, and their
        // order decides between equal indexes.
        CObject* child = plain(swatch, "c");
        if (c.isColor)
            child->setAttr(CString("is-color"), CString(c.isColor), false);
        if (c.index)
            child->setAttr(CString("index"), CString(c.index), false);
        child->setAttr(CString("color"), CString(c.color), false);
    }
    // The children are read in this call, so they and their attributes have to be complete before
    // it.
    ASSERT_EQ(swatch->initChilds(), nullptr);
    // Of the five children two indexes remain: 0, and 5, which two children share.
    EXPECT_EQ(swatch->getColors().getCount(), 2);
    ASSERT_NE(swatch->findColorName(0), nullptr);
    EXPECT_EQ(utf8(*swatch->findColorName(0)), "AtZero");
    EXPECT_EQ(utf8(*swatch->findColorName(5)), "Later");
    // An index without a colour gives null, so callers have to check before using the name.
    // Children 1 and 2 were left out for lack of a true "is-color".
    EXPECT_EQ(swatch->findColorName(1), nullptr);
    EXPECT_EQ(swatch->findColorName(2), nullptr);
}

} // namespace
} // namespace zel
