/*
 * Checks how a view turns its attributes into colour slots, pixel rectangles, animation values and
 * a text dump. A test builds a small tree with the kit's makeRoot, drives one view by calling it
 * directly, then compares its public fields or the lines captured by the console. Colour tests
 * read names out of "Color not found" messages, so the console has to be cleared just before the
 * call under test. Layout tests feed rectangles to handleViewAreaUpdate and read the slots back,
 * while animation tests move UI time with renderAt. The last test builds a large document and
 * counts records and pool blocks as it is torn down.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CCreatorRegistry.h"
#include "Core/CMemPool.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "support/CViewTreeKit.h"

namespace zel::test {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Attributes are taken by value and moved into the node, so a braced list at the call site is
// enough. The node has no children.
CViewNode slot(const char* name, Attrs attrs)
{
    return {"ui:view-color-slot", name, std::move(attrs), {}};
}

// Turns the pointers into string values, so that a comparison goes by text rather than by address
// and a failure prints readable names. Entries are dereferenced unchecked, so the list must hold
// no null.
std::vector<std::string> names(const CPtrArray<CString>& list)
{
    std::vector<std::string> out;
    for (const CString* s : list)
        out.push_back(utf8(*s));
    return out;
}

class ViewTest : public ViewTreeTest {
protected:
    // Gives null both when the path finds nothing and when the object found is not a CView. Most
    // tests use the result directly, so a mistyped path there ends in a null dereference rather
    // than a failed expectation.
    CView* view(const char* path) { return dynamic_cast<CView*>(root->findObject(path)); }
};

TEST_F(ViewTest, SlotColoursResolveRelativeAndAbsoluteNamesPerColourState)
{
    // The two views differ in how the slot's name is built: "rel" appends "Text" to the view's
    // "Button", while "abs" takes "Alarm" as it stands.
    makeRoot({{"ui:view",
               "rel",
               {{"color", "Button"}, {"color-state", "Active"}},
               {slot("s", {{"slot-index", "1"}, {"color", "Text"}})}},
              {"ui:view",
               "abs",
               {{"color", "Button"}, {"color-state", "Active"}},
               {slot("s", {{"slot-index", "1"}, {"color", "Alarm"}, {"is-color-abs-path", "true"}})}}});
    struct Case {
        const char* view;
        const char* plain;
        const char* active;
    };
    // A state adds its name after an underscore: "Button" + "Text" gives "ButtonText" in the plain
    // state and "ButtonText_Active" in the other. The absolute name drops the "Button" prefix but
    // still gets the state suffix.
    const Case cases[] = {{"main.rel", "ButtonText", "ButtonText_Active"}, {"main.abs", "Alarm", "Alarm_Active"}};
    for (const Case& k : cases) {
        CView* v = view(k.view);
        ASSERT_NE(v, nullptr);
        // The plain state is an entry of its own, with an empty name, ahead of those from
        // "color-state".
        EXPECT_EQ(names(v->colorTable->stateNames), (std::vector<std::string>{"", "Active"}));
        console.clear();
        CViewColorSlot::resolveColor(v->colorTable);
        const std::vector<std::string> lines = console.lines();
        // The palette has none of these colours, so each failed look-up prints the full name that
        // was composed.
        EXPECT_TRUE(containsLine(lines, std::string("Color not found: '") + k.plain + "' // ui.palette")) << k.view;
        EXPECT_TRUE(containsLine(lines, std::string("Color not found: '") + k.active + "' // ui.palette")) << k.view;
        EXPECT_TRUE(containsLine(lines, "Color not found: 'Button_Active' // ui.palette")) << k.view;
        // Two slots (0 and 1) times two states (plain and "Active") make four entries.
        EXPECT_EQ(v->colorTable->slotColors.getCount(), 4);
        EXPECT_EQ(v->colorTable->colors.getCount(), 2);
        // Entry 3 is slot 1 in "Active", whichever of slot and state is the outer index. The
        // comparison is by address: an unresolved entry points at the palette's own fallback
        // colour.
        EXPECT_EQ(v->colorTable->slotColors[3], &palette->getFallbackColor());
        // Nothing changed: the next look-up resolves nothing.
        console.clear();
        CViewColorSlot::resolveColor(v->colorTable);
        EXPECT_TRUE(console.lines().empty());
    }
}

TEST_F(ViewTest, SlotReferencesFromColorSlotsAndChildren)
{
    // "A|.|B" fills slots 0 to 2, with "." leaving slot 1 unnamed. The child's index 5 then grows
    // the list, and the skipped slots 3 and 4 get empty names.
    makeRoot({{"ui:view", "v", {{"color-slots", "A|.|B"}}, {slot("s", {{"slot-index", "5"}, {"color", "Frame"}})}},
              {"ui:view", "w", {}, {}}});
    EXPECT_EQ(names(view("main.v")->colorTable->slotColorNames),
              (std::vector<std::string>{"A", "", "B", "", "", "Frame"}));
    // With no slot attributes or children a table still has slot 0.
    EXPECT_EQ(names(view("main.w")->colorTable->slotColorNames), (std::vector<std::string>{""}));

    // A negative index is refused and changes nothing.
    CView* w = view("main.w");
    // Cleared by hand, so that the check at the end shows whether the refused slot marked the
    // table.
    w->colorTable->isDirty = 0;
    CObject* out = nullptr;
    const std::vector<std::string> lines = takeErrorLines(build(w, slot("neg", {{"slot-index", "-1"}, {"color", "X"}}), out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Invalid slot-index '-1'.");
    EXPECT_EQ(names(w->colorTable->slotColorNames), (std::vector<std::string>{""}));
    EXPECT_FALSE(w->colorTable->isDirty);
}

TEST_F(ViewTest, AMissingPaletteIsPrintedOncePerTable)
{
    CView* main = makeRoot({{"ui:view", "a", {}, {}}, {"ui:view", "b", {}, {}}});
    // Only the root's table loses its palette, yet "a" and "b" report it missing: their look-up
    // reaches the palette through the root.
    main->colorTable->palette = nullptr;
    console.clear();
    CViewColorSlot::resolveColor(view("main.a")->colorTable);
    CViewColorSlot::resolveColor(view("main.a")->colorTable);
    CViewColorSlot::resolveColor(view("main.b")->colorTable);
    CViewColorSlot::resolveColor(view("main.b")->colorTable);
    // Four calls give two lines, one for "a" and one for "b"; the second call on the same table
    // stays silent.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"PALETTE IS NULL", "PALETTE IS NULL"}));
    // The palette's return is noticed without the table being marked.
    main->colorTable->palette = palette;
    console.clear();
    CViewColorSlot::resolveColor(view("main.a")->colorTable);
    EXPECT_TRUE(containsLine(console.lines(), "Color not found: 'Panel' // ui.palette"));
}

TEST_F(ViewTest, SharedColourTables)
{
    // "main.nothing" names no object, and the tree is still built. Compare "bad" below, whose
    // "shared-color" names an existing object that cannot share a table and whose build fails.
    makeRoot({{"ui:view", "owner", {{"color", "Knob"}}, {}},
              {"ui:view", "user", {{"shared-color", "main.owner"}, {"color", "Other"}, {"disabled-color", "Grey"}}, {}}},
             {{"shared-color", "main.nothing"}});
    CView* owner = view("main.owner");
    CView* user = view("main.user");
    ASSERT_NE(user, nullptr);
    // Both views hold the same table object, so a change made through one is seen by the other.
    EXPECT_EQ(user->colorTable, owner->colorTable);
    EXPECT_EQ(text(owner->colorTable->baseColorName), "Knob");
    // "disabled-color" does pass from the user into the shared table, unlike its "color", which is
    // ignored both at build time and when set later.
    EXPECT_EQ(text(owner->colorTable->disabledColorName), "Grey");

    // The user's "color" does not reach the table it shares.
    EXPECT_EQ(takeErrorLines(user->setAttr("color", "Mine", true)), std::vector<std::string>{});
    EXPECT_EQ(text(owner->colorTable->baseColorName), "Knob");

    CObject* out = nullptr;
    const std::vector<std::string> lines =
        takeErrorLines(build(owner, {"ui:view", "bad", {{"shared-color", "window"}}, {}}, out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unable to find shared color.");
    // The failed view must not stay behind as a child of "owner".
    EXPECT_EQ(owner->findObject(".bad"), nullptr);
}

TEST_F(ViewTest, AnImageSetThatIsNoImageSetObjectIsAnError)
{
    makeRoot({{"ui:view", "v", {}, {}}});
    CView* v = view("main.v");
    std::vector<std::string> lines = takeErrorLines(v->setAttr("image-set", "window", true));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Name attribute 'image-set' refers to object 'window' ('window') of incompatible type at main.v.");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the source location open.
    EXPECT_EQ(lines[2].rfind("Sources/UI/CView( ", 0), 0u) << lines[2];
    EXPECT_EQ(v->imageSet, nullptr);
    EXPECT_EQ(takeErrorLines(v->setAttr("image-set", CString(), true)), std::vector<std::string>{});
}

// Each coordinate is snapped to a 1/128 grid, then the edges are rounded, halves away from zero.
// Width and height are differences between rounded edges, not rounded sizes.
TEST_F(ViewTest, ToPixelRectSnapsThenRoundsEdges)
{
    struct Case {
        double rect[4];
        int32_t expected[4];
    };
    const Case cases[] = {
        {{0.49, 0.02, 0.02, 0.49}, {0, 0, 1, 1}},
        {{-0.5, -1.5, 1.0, 1.0}, {-1, -2, 2, 1}},
        {{10.4999, 2.0039, 5.0, 0.0}, {11, 2, 5, 0}}, // 10.4999 snaps to 10.5
        {{0.49609375, 0, 0, 0}, {1, 0, 0, 0}},   // 63.5/128 snaps to 0.5 and rounds up
    };
    for (const Case& k : cases) {
        int32_t out[4];
        CView::toPixelRect(k.rect, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], k.expected[i]) << k.rect[0] << " " << i;
    }
}

TEST_F(ViewTest, SolvedRectanglesFeedTheSlotsAndOnlyChangesAreReported)
{
    makeRoot({{"ui:view", "v", {{"opaque-border", "2"}}, {}}});
    CView* v = view("main.v");
    CProbeObject* listener = probe(root, "listener");
    // The probe's "ping" runs on each "view-area-update" of the view, so its counter tells how
    // many updates were reported.
    listener->listenObject("main.v", "view-area-update", "ping");

    const double total[4] = {9.5, 20.0, 40.0, 30.0};
    const double clip[4] = {10.0, 25.0, 20.0, 40.0};
    EXPECT_EQ(takeErrorLines(v->handleViewAreaUpdate(total, clip)), std::vector<std::string>{});
    EXPECT_EQ(listener->pings, 0); // not requested yet
    ASSERT_EQ(v->runEvent("request-view-area-updates"), nullptr);
    // Only the height differs from the first rectangle, which is enough to count as a change; the
    // identical call after it is not reported.
    const double moved[4] = {9.5, 20.0, 40.0, 31.0};
    EXPECT_EQ(takeErrorLines(v->handleViewAreaUpdate(moved, clip)), std::vector<std::string>{});
    EXPECT_EQ(listener->pings, 1);
    EXPECT_EQ(takeErrorLines(v->handleViewAreaUpdate(moved, clip)), std::vector<std::string>{});
    EXPECT_EQ(listener->pings, 1);

    const CViewColorSlotRect* s0 = v->colorSlots[0];
    const CViewColorSlotRect* s1 = v->colorSlots[1];
    // Slot 0 carries the clip rectangle.
    EXPECT_EQ(std::vector<int32_t>(s0->effectiveRect, s0->effectiveRect + 4), (std::vector<int32_t>{10, 25, 20, 40}));
    // Slot 1 carries the total rectangle: x runs from 9.5 to 49.5, rounded to 10 and 50, so the
    // width stays 40.
    EXPECT_EQ(std::vector<int32_t>(s1->baseRect, s1->baseRect + 4), (std::vector<int32_t>{10, 20, 40, 31}));
    // The overlap of slot 1 with the clip: x from 10 to 30, y from 25 to 51, hence 20 by 26.
    EXPECT_EQ(std::vector<int32_t>(s1->effectiveRect, s1->effectiveRect + 4), (std::vector<int32_t>{10, 25, 20, 26}));
    EXPECT_TRUE(s1->isOpaque);

    // A slot of a control, relative to the total rectangle, clipped by slot 0.
    const int32_t index = v->addColorSlot();
    const double inner[4] = {0.5, 0.0, 100.0, 2.0};
    v->setColorSlotRect(index, inner);
    const CViewColorSlotRect* s2 = v->colorSlots[index];
    // The offset is added to the unrounded origin, 9.5 + 0.5 = 10. Adding it after rounding would
    // give 11.
    EXPECT_EQ(std::vector<int32_t>(s2->baseRect, s2->baseRect + 4), (std::vector<int32_t>{10, 20, 100, 2}));
    // The slot covers y 20 to 22 and the clip starts at 25, so nothing overlaps: the size becomes
    // zero while the origin is kept.
    EXPECT_EQ(std::vector<int32_t>(s2->effectiveRect, s2->effectiveRect + 4), (std::vector<int32_t>{10, 20, 0, 0}));
}

TEST_F(ViewTest, AutoRatioOfAScrollableView)
{
    makeRoot({{"ui:view", "s", {{"is-scrollable", "true"}, {"is-auto-ratio-x", "true"}, {"offset-x", "0.5"}}, {}}});
    CView* s = view("main.s");
    const double r[4] = {0, 0, 50, 50};
    EXPECT_EQ(takeErrorLines(s->handleViewAreaUpdate(r, r)), std::vector<std::string>{});
    // With no compact width set, the whole content counts as visible: the ratio is 1 and the
    // offset of 0.5 is pulled back to 0, as there is nothing to scroll.
    EXPECT_DOUBLE_EQ(s->getAttrDouble("ratio-x"), 1.0);
    EXPECT_DOUBLE_EQ(s->getAttrDouble("offset-x"), 0.0);
    ASSERT_EQ(s->setAttr("compact-width", "200", true), nullptr);
    // One unit taller than before, so the call is not a repeat of the last rectangle.
    const double r2[4] = {0, 0, 50, 51};
    EXPECT_EQ(takeErrorLines(s->handleViewAreaUpdate(r2, r2)), std::vector<std::string>{});
    // Visible width over compact width: 50 / 200.
    EXPECT_DOUBLE_EQ(s->getAttrDouble("ratio-x"), 0.25);
}

TEST_F(ViewTest, GradientAnimationSharesTheRenderTickWithMorphs)
{
    makeRoot({{"ui:view",
               "v",
               {{"opacity", "0"}},
               {{"ui:view-state",
                 "show",
                 {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "1"}},
                 {}},
                {"ui:view", "c", {}, {}}}}});
    CView* v = view("main.v");
    CView* c = view("main.v.c");
    windowData->setUITime(1.0);
    ASSERT_EQ(v->setAttr("is-gradient-animated", "true", true), nullptr);
    // Switched on twice, in both spellings of true; the single "false" further down must still
    // stop the animation completely.
    ASSERT_EQ(v->setAttr("is-gradient-animated", "1", true), nullptr);
    // The flag is passed on to child views.
    EXPECT_TRUE(c->isGradientAnimated);
    EXPECT_EQ(takeErrorLines(v->setState("show", false)), std::vector<std::string>{});
    renderAt(1.5);
    // Half of the one-second morph from 0 to 1 has passed since UI time 1.0.
    EXPECT_NEAR(v->opacity, 0.5, 1e-12);
    // The 0.5 inside the sine is the time since the start at 1.0. The quarter-turn shift makes the
    // phase begin at 0, and the scaling keeps it between 0 and 1.
    const double expected = std::sin(0.5 * 6.366197723675814 - 1.5707963267948966) * 0.5 + 0.5;
    EXPECT_NEAR(v->colorTable->gradientPhase, expected, 1e-12);
    renderAt(2.5); // the morph ends; the gradient goes on
    EXPECT_DOUBLE_EQ(v->opacity, 1.0);
    renderAt(2.75);
    // 1.75 is 2.75 - 1.0: the end of the morph at 2.0 neither restarts nor stops the gradient's
    // clock.
    EXPECT_NEAR(v->colorTable->gradientPhase, std::sin(1.75 * 6.366197723675814 - 1.5707963267948966) * 0.5 + 0.5,
                1e-12);

    ASSERT_EQ(v->setAttr("is-gradient-animated", "false", true), nullptr);
    EXPECT_FALSE(c->isGradientAnimated);
    renderAt(3.0);
    EXPECT_EQ(v->colorTable->gradientPhase, 0.0);
    // A marker value: if the view still received render ticks, the next one would overwrite it.
    v->colorTable->gradientPhase = 0.25;
    renderAt(3.5); // no longer listening
    EXPECT_EQ(v->colorTable->gradientPhase, 0.25);
}

TEST_F(ViewTest, DumpTreeListsAreasAttributesAndChildren)
{
    CView* main = makeRoot({{"ui:view",
                             "a",
                             {{"width", "10"}},
                             {{"content", "note", {{"text", "hi"}}, {}}, {"ui:view", "b", {{"tip", "x"}}, {}}}}});
    ASSERT_NE(main, nullptr);
    console.clear();
    EXPECT_EQ(takeErrorLines(view("main.a")->dumpTree(nullptr, 0, nullptr)), std::vector<std::string>{});
    // The dump is compared whole, so the order of lines and the trailing spaces after child tags
    // count. The width of 10 also shows up in CLIP-AREA, and "content", not being a view, has no
    // area lines.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "<ui:view> // main.a",
                                   "    * COMPACT-SIZE: 0.0 0.0 (AUTO 1 1)",
                                   "    * CLIP-AREA: 0.0 0.0 10.0 0.0",
                                   "    * INNER-BORDER: 0.0 0.0 0.0 0.0",
                                   "    * OUTER-BORDER: 0.0 0.0 0.0 0.0",
                                   "    * PLACEMENT: 0.0 0.0 0.0 0.0 | 0.0 0.0",
                                   "    full-name=\"main.a\"",
                                   "    width=\"10\"",
                                   "    <content>    ",
                                   "        full-name=\"main.a.note\"",
                                   "        text=\"hi\"",
                                   "    </content>    ",
                                   "    <ui:view>    ",
                                   "        * COMPACT-SIZE: 0.0 0.0 (AUTO 1 1)",
                                   "        * CLIP-AREA: 0.0 0.0 0.0 0.0",
                                   "        * INNER-BORDER: 0.0 0.0 0.0 0.0",
                                   "        * OUTER-BORDER: 0.0 0.0 0.0 0.0",
                                   "        * PLACEMENT: 0.0 0.0 0.0 0.0 | 0.0 0.0",
                                   "        full-name=\"main.a.b\"",
                                   "        tip=\"x\"",
                                   "    </ui:view>    ",
                                   "</ui:view>",
                               }));
    // Extra lines come first, at the view's indent.
    console.clear();
    CPtrArray<CString> extra;
    extra.addCStr("note: checked");
    EXPECT_EQ(takeErrorLines(view("main.a.b")->dumpTree(nullptr, 0, &extra)), std::vector<std::string>{});
    ASSERT_GE(console.lines().size(), 2u);
    // Index 0 is the opening tag, so the extra line precedes the area lines.
    EXPECT_EQ(console.lines()[1], "    note: checked");
}

// A generated editor-sized document: its init time is printed, not asserted.
TEST_F(ViewTest, TwoThousandViewsInitialiseAndFreeTheirNetwork)
{
    // The record check below repeats 2000 as a literal, so the two have to change together.
    const int32_t count = 2000;
    const CViewNode top = generateViewDocument(count);
    // The tag's schema is declared by its first look-up and kept for the process's life; it is
    // no part of what the document takes.
    ASSERT_NE(CCreatorRegistry::find("ui:view"), nullptr);
    // Counted after the document description and the schema exist, so that neither shows up as a
    // difference at the end.
    const uint64_t blocksBefore = countLivePoolBlocks();
    const auto start = std::chrono::steady_clock::now();
    CView* main = make(root, top);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ info ] %d views: init and first layout %.2f ms\n", count, ms);
    ASSERT_NE(main, nullptr);

    CViewAreaNetwork* network = main->area->getNetwork();
    // Strictly greater, because the root holds records besides those of the 2000 views.
    EXPECT_GT(network->getRecordCount() - network->getFreeCount(), 2000 * CViewArea::kPlainSlotCount);
    // Iterates over a copy, since destroying a child removes it from main->children.
    CArray<CObject*> children(main->children);
    for (CObject* c : children)
        c->destroy();
    EXPECT_TRUE(main->children.isEmpty());
    // What the root alone still holds once its children are gone: its plain slots, two more
    // records and four for each of its rows. Any further record in use would be one that a child
    // did not give back.
    const int32_t rootOwn = CViewArea::kPlainSlotCount + 2 + main->area->getRows().getCount() * 4;
    EXPECT_EQ(network->getFreeCount(), network->getRecordCount() - rootOwn);
    // The network was reached through main's area, so its counts are read before main goes.
    main->destroy();
    // Every pool block the document took is back; the address sanitizer's build checks the rest.
    EXPECT_EQ(countLivePoolBlocks(), blocksBefore);
}

} // namespace
} // namespace zel::test
