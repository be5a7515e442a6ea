/*
 * Checks how the text of view attributes becomes placement, size, border, stacking and opacity
 * settings. A test builds a small tree of views from nodes, sets attributes by name and reads back
 * the view's fields or the area behind it. Bad input shows in one of two ways: as an error
 * returned by setAttr, whose lines or message are taken, or as a line printed to the recorded
 * console while the call itself succeeds. The Width value is read only after updateAreaTree() has
 * run.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UI/CViewArea.h"
#include "support/CViewTreeKit.h"

namespace zel::test {
namespace {

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

class ViewPlacementTest : public ViewTreeTest {
protected:
    // A child of the root view "main" with the given attributes, built after the root.
    CView* child(CView* parent, const char* name, std::vector<std::pair<std::string, std::string>> attrs = {},
                 std::vector<CViewNode> children = {})
    {
        return make(parent, {"ui:view", name, std::move(attrs), std::move(children)});
    }

    // Sets an attribute after init and returns the error's lines.
    static std::vector<std::string> set(CObject* o, const char* name, const char* value)
    {
        // An empty list means that no error came back, which is why so many checks compare with an
        // empty vector.
        return takeErrorLines(o->setAttr(name, value, true));
    }

    void setScale(CView* rootView, double scale)
    {
        // The scale record and the area are both given the scale, so that neither keeps the old
        // one. The arguments are in opposite order: the record takes the scale second, the area
        // takes it first.
        rootView->area->getScaleRecord()->set(1.0, scale);
        rootView->area->setScale(scale, 1.0);
    }
};

// The default rule adds the view's position among its siblings, counted from 1, and 1000 to the
// parent's z-index, or 1500 for a dynamic view. Children of the root get a further 100000 per
// position. So c is 0 + 3 + 1000 + 300000 = 301003, and y, with its own 5 on top, is 301003 + 2 +
// 1500 + 5 = 302510.
TEST_F(ViewPlacementTest, ZIndexFollowsPositionDynamicsTargetsAndTopmost)
{
    CView* main = makeRoot({{"ui:view", "a", {}, {}},
                            {"ui:view", "b", {}, {}},
                            {"ui:view",
                             "c",
                             {},
                             {{"ui:view", "x", {}, {}}, {"ui:view", "y", {{"is-dynamic", "true"}, {"z-index", "5"}}, {}}}}});
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->zIndex, 0);
    auto* c = dynamic_cast<CView*>(main->findObject(".c"));
    auto* y = dynamic_cast<CView*>(main->findObject(".c.y"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(c->zIndex, 301003);
    EXPECT_EQ(y->zIndex, 302510);
    EXPECT_TRUE(y->isDynamic);

    struct Case {
        const char* zIndex;
        int32_t expected;
    };
    // Fourth child of the root onward: default 0 + n + 1000 + n * 100000.
    const Case cases[] = {
        {"topmost 2", 900200000},
        {"topmost ", 900000000},
        {"topmost", 0 + 6 + 1000 + 600000},    // no blank: the default rule plus 0
        {"7", 0 + 7 + 1000 + 700000 + 7},
        {"3 main.a", 101001 + 3},              // a's z-index plus 3
        {"3 nowhere", 0 + 9 + 1000 + 900000},  // not found: the default rule, the number lost
        {"topmost 100000", INT32_MAX},         // saturates instead of wrapping
        {"topmost -100000", INT32_MIN},
    };
    // Each case adds a child that stays in the tree, so the position grows from 4 to 11 even in
    // cases that do not use it. A topmost number counts in steps of 100000 from 900000000: 2 gives
    // 900200000, and 100000 would give 10900000000, past the int32_t range.
    int n = 0;
    for (const Case& k : cases) {
        console.clear();
        CView* v = child(main, ("z" + std::to_string(n++)).c_str(), {{"z-index", k.zIndex}});
        ASSERT_NE(v, nullptr) << k.zIndex;
        EXPECT_EQ(v->zIndex, k.expected) << k.zIndex;
        EXPECT_EQ(containsLine(console.lines(), "Z-index target not found: nowhere // main." + utf8(v->getShortName())),
                  std::string(k.zIndex) == "3 nowhere")
            << k.zIndex;
    }
}

// The two attributes on p replace its own z-index as the base for its children, one for static and
// one for dynamic views; the position and the 1000 or 1500 are still added.
TEST_F(ViewPlacementTest, ZIndexBaseFromTheParentsChildAttributes)
{
    CView* main = makeRoot({{"ui:view",
                             "p",
                             {{"z-index-static-childs", "40"}, {"z-index-dynamic-childs", "70"}},
                             {{"ui:view", "s", {}, {}},
                              {"ui:view",
                               "d",
                               {{"is-dynamic", "true"}},
                               {{"ui:view", "dd", {{"is-force-non-dynamic", "true"}}, {{"ui:view", "ddd", {}, {}}}}}}}}});
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(dynamic_cast<CView*>(main->findObject(".p.s"))->zIndex, 40 + 1 + 1000);
    EXPECT_EQ(dynamic_cast<CView*>(main->findObject(".p.d"))->zIndex, 70 + 2 + 1500);
    auto* dd = dynamic_cast<CView*>(main->findObject(".p.d.dd"));
    auto* ddd = dynamic_cast<CView*>(main->findObject(".p.d.dd.ddd"));
    // The forced view stops the inheritance: ddd takes after dd, not after the dynamic d further
    // up.
    EXPECT_FALSE(dd->isDynamic);
    EXPECT_FALSE(ddd->isDynamic);
}

TEST_F(ViewPlacementTest, UnclipLevelIsInheritedFromTheParentArea)
{
    CView* main = makeRoot();
    struct Case {
        const char* parentLevel;
        int32_t expected;
    };
    // A positive level grows by one on the way down, so 2 gives 3, while 0 and -1 are passed on as
    // they are. A view's own attribute replaces the inherited level.
    const Case cases[] = {{"2", 3}, {"-1", -1}, {"0", 0}};
    int n = 0;
    for (const Case& k : cases) {
        CView* p = child(main, ("p" + std::to_string(n++)).c_str(), {{"unclip-level", k.parentLevel}},
                         {{"ui:view", "c", {}, {}}, {"ui:view", "own", {{"unclip-level", "5"}}, {}}});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(dynamic_cast<CView*>(p->findObject(".c"))->area->getUnclipLevel(), k.expected) << k.parentLevel;
        EXPECT_EQ(dynamic_cast<CView*>(p->findObject(".own"))->area->getUnclipLevel(), 5);
    }
}

TEST_F(ViewPlacementTest, OpacityParsesClampsAndMultipliesDownTheTree)
{
    CView* main = makeRoot({{"ui:view", "p", {}, {{"ui:view", "c", {{"opacity", "50%"}}, {}}}}});
    auto* p = dynamic_cast<CView*>(main->findObject(".p"));
    auto* c = dynamic_cast<CView*>(main->findObject(".p.c"));
    EXPECT_DOUBLE_EQ(c->opacity, 0.5);

    struct Case {
        const char* text;
        double expected;
    };
    // A percent sign divides by 100, the result is held between 0 and 1, and text without a number
    // counts as 0 with no error. The child's product follows each time: 0.25 x 0.5 = 0.125. The
    // last case leaves p at 0.5, so the 0.75 set later is a real change.
    const Case cases[] = {{"150%", 1.0}, {"-0.2", 0.0}, {"%", 0.0}, {"junk", 0.0}, {"0.25", 0.25}, {"50%", 0.5}};
    for (const Case& k : cases) {
        EXPECT_EQ(set(p, "opacity", k.text), std::vector<std::string>{});
        EXPECT_DOUBLE_EQ(p->opacity, k.expected) << k.text;
        EXPECT_DOUBLE_EQ(c->effectiveOpacity, k.expected * 0.5) << k.text;
    }
    EXPECT_EQ(set(c, "draw-opacity", "junk"), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(c->drawOpacity, 1.0);

    // Only the view whose opacity changed is queued for repaint, not its descendants.
    main->area->getNetwork()->takeRepaintList();
    p->isFullyDirty = 0;
    c->isFullyDirty = 0;
    EXPECT_EQ(set(p, "opacity", "0.75"), std::vector<std::string>{});
    EXPECT_TRUE(p->isFullyDirty);
    EXPECT_FALSE(c->isFullyDirty);
    // The child's product is brought up to date, 0.75 x 0.5, although the child is not marked
    // dirty.
    EXPECT_DOUBLE_EQ(c->effectiveOpacity, 0.375);
}

TEST_F(ViewPlacementTest, AlignmentAndPlacementKeywordsAreExact)
{
    CView* main = makeRoot({{"ui:view", "a", {}, {}}});
    auto* a = dynamic_cast<CView*>(main->findObject(".a"));

    const std::vector<std::string> lines = set(a, "alignment-h", "Left");
    // The count is asserted first because three lines are indexed: the message, a source position
    // with the view's path, and a further position. What stands between the parentheses is not
    // compared.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Invalid alignment-h 'Left'.");
    EXPECT_TRUE(startsWith(lines[1], "Sources/UI/CViewBasePlacement( ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" ) // main.a")) << lines[1];
    EXPECT_TRUE(startsWith(lines[2], "Sources/UI/CViewBasePlacement( ")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" )")) << lines[2];
    EXPECT_EQ(a->area->getAlignmentH(), 0);

    EXPECT_EQ(set(a, "alignment-h", "right"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getAlignmentH(), 1);
    EXPECT_EQ(set(a, "alignment-v", "top"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getAlignmentV(), -1);
    EXPECT_EQ(takeErrorMessage(a->setAttr("inline-alignment-v", "middle", true)), "Invalid inline-alignment-v 'middle'.");

    EXPECT_EQ(set(a, "placement", "window-overlay"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getPlacement(), CViewArea::PlacementWindowOverlay);
    // Keywords are matched with their case, and a rejected one leaves the placement set before.
    EXPECT_EQ(takeErrorMessage(a->setAttr("placement", "Top", true)), "Invalid placement 'Top'.");
    EXPECT_EQ(a->area->getPlacement(), CViewArea::PlacementWindowOverlay);
    // Storing the name of a target that does not exist succeeds; the error comes only when the
    // placement is set to match and the target is needed.
    EXPECT_EQ(set(a, "placement-match", "main.nothing"), std::vector<std::string>{});
    EXPECT_EQ(takeErrorMessage(a->setAttr("placement", "match", true)), "Invalid match 'main.nothing'.");
    // The root view ignores placement.
    EXPECT_EQ(set(main, "placement", "nonsense"), std::vector<std::string>{});
    EXPECT_EQ(main->area->getPlacement(), CViewArea::PlacementFull);
}

// The command sends ping to the window, whose counter shows how often mouse-exit ran. Disabling an
// enabled view runs it once; enabling an enabled view or disabling a disabled one runs nothing.
TEST_F(ViewPlacementTest, DisabledStateRunsMouseExitOnlyOnAChange)
{
    CView* main = makeRoot({{"ui:view",
                             "a",
                             {},
                             {{"ui:view-command",
                               "on-exit",
                               {{"on-event", "mouse-exit"}, {"run-event", "ping"}, {"run-event-target", "window"}},
                               {}}}}});
    auto* a = dynamic_cast<CView*>(main->findObject(".a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(takeErrorLines(a->setDisabled(false)), std::vector<std::string>{});
    EXPECT_EQ(window->pings, 0);
    EXPECT_EQ(takeErrorLines(a->setDisabled(true)), std::vector<std::string>{});
    EXPECT_EQ(window->pings, 1);
    EXPECT_TRUE(a->isDisabled);
    EXPECT_EQ(set(a, "is-disabled", "true"), std::vector<std::string>{});
    EXPECT_EQ(window->pings, 1);
}

TEST_F(ViewPlacementTest, HidingChangesOnlyWhatDiffers)
{
    CView* main = makeRoot({{"ui:view", "a", {}, {}}});
    auto* a = dynamic_cast<CView*>(main->findObject(".a"));
    EXPECT_EQ(set(a, "is-visible", "false"), std::vector<std::string>{});
    EXPECT_EQ(attrText(a, "is-hidden"), "1");
    EXPECT_FALSE(a->area->getIsVisible());
    // Text that is not a boolean returns no error and leaves the view hidden.
    EXPECT_EQ(set(a, "is-visible", "maybe"), std::vector<std::string>{});
    EXPECT_FALSE(a->area->getIsVisible());
    EXPECT_EQ(set(a, "is-visible", "true"), std::vector<std::string>{});
    EXPECT_TRUE(a->area->getIsVisible());
}

TEST_F(ViewPlacementTest, InvalidationQueuesOnceAndKeepsSmallRectanglesOut)
{
    CView* main = makeRoot({{"ui:view", "a", {}, {}}});
    auto* a = dynamic_cast<CView*>(main->findObject(".a"));
    CViewAreaNetwork* network = main->area->getNetwork();
    // Taking the list passes its ownership on, so it is freed here. What the build queued must not
    // count in the check for a single entry below.
    CViewAreaNetwork::freeList(network->takeRepaintList());
    const double total[4] = {5.0, 7.0, 50.0, 20.0};
    ASSERT_EQ(a->handleViewAreaUpdate(total, total), nullptr);

    a->isFullyDirty = 0;
    a->dirtyRects.clear();
    const double zeroWidth[4] = {1.0, 1.0, 0.0, 4.0};
    a->invalidateRect(zeroWidth);
    EXPECT_TRUE(a->dirtyRects.isEmpty());
    const double r[4] = {1.0, 2.0, 3.0, 4.0};
    a->invalidateRect(r);
    ASSERT_EQ(a->dirtyRects.getCount(), 1);
    // Rectangles are given relative to the view and stored shifted by the origin of its area.
    EXPECT_EQ(a->dirtyRects[0].x, 1.0 + a->area->getTotalRect()[0]);
    a->invalidate();
    // The view is already dirty as a whole, so a further rectangle is not stored. However many
    // requests came in, the view stands in the repaint list once.
    a->invalidateRect(r);
    EXPECT_EQ(a->dirtyRects.getCount(), 1);
    ASSERT_NE(network->getRepaintList(), nullptr);
    EXPECT_EQ(network->getRepaintList()->getCount(), 1);

    // While its draw preparation runs, a view ignores invalidation.
    a->isFullyDirty = 0;
    a->preparedFrame = -1;
    a->invalidate();
    EXPECT_FALSE(a->isFullyDirty);
}

// Scroll attributes on an area that does not scroll are ignored and do not stop the view from
// being built. On s the ratio 0.1 is raised to the minimum of 0.2, and text without a number gives
// a ratio of 1.
TEST_F(ViewPlacementTest, ScrollSettingsNeedAScrollableArea)
{
    CView* main = makeRoot({{"ui:view", "plain", {{"offset-x", "0.5"}, {"ratio-x", "0.5"}}, {}},
                            {"ui:view", "s", {{"is-scrollable", "true"}, {"min-ratio-x", "0.2"}}, {}}});
    auto* plain = dynamic_cast<CView*>(main->findObject(".plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->area->hasSlot(CViewArea::OffsetX));
    auto* s = dynamic_cast<CView*>(main->findObject(".s"));
    EXPECT_EQ(set(s, "offset-x", "0.5"), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(s->area->value(CViewArea::OffsetX), 0.5);
    EXPECT_EQ(set(s, "ratio-x", "0.1"), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(s->area->value(CViewArea::RatioX), 0.2);
    EXPECT_EQ(set(s, "ratio-y", "junk"), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(s->area->value(CViewArea::RatioY), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Sizes and borders

TEST_F(ViewPlacementTest, WidthForms)
{
    CView* main = makeRoot({}, {{"width", "400"}, {"height", "300"}});
    // At scale 2 the 120 logical units set below must come out as 240 pixels.
    setScale(main, 2.0);
    CView* a = child(main, "a", {{"placement", "top"}});

    EXPECT_EQ(set(a, "width", "120"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeFixed);
    EXPECT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::Width), 240.0);

    // The word auto is accepted here but gives no automatic size: it ends as a fixed width of 0.
    EXPECT_EQ(set(a, "width", "auto"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeFixed);
    EXPECT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::Width), 0.0);

    EXPECT_EQ(set(a, "width", "50%"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeFraction);
    EXPECT_EQ(takeErrorLines(main->updateAreaTree()), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::Width), 0.5 * main->area->value(CViewArea::Width));

    struct Bad {
        const char* attr;
        const char* text;
        const char* message;
    };
    // The word compact takes exactly one blank and then a number directly followed by a percent
    // sign. A rejected text changes nothing, so the fraction mode left by 50% has to survive every
    // case.
    const Bad bad[] = {
        {"width", "full", "Invalid width syntax 'full'."},
        {"width", "center", "Invalid width syntax 'center'."},
        {"width", "compact  50%", "Invalid compact width syntax 'compact  50%'."},
        {"width", "compact 50 %", "Invalid compact width syntax 'compact 50 %'."},
        {"width", "compact50%", "Invalid width syntax 'compact50%'."},
        {"height", "big", "Invalid width syntax 'big'."},
        {"height", "compact 1 2%", "Invalid compact height syntax 'compact 1 2%'."},
    };
    for (const Bad& k : bad) {
        EXPECT_EQ(takeErrorMessage(a->setAttr(k.attr, k.text, true)), k.message) << k.text;
        EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeFraction) << k.text;
    }

    EXPECT_EQ(set(a, "width", "compact 50%"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeCompactFraction);
    EXPECT_EQ(set(a, "width", "balanced"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getWidthMode(), CViewArea::ModeBalanced);
}

// A size measured against the parent takes an inline view out of the inline placement: full-simple
// as a width docks it at the top, compact 30% as a height docks it at the left, and the placement
// attribute is rewritten to agree with the area.
TEST_F(ViewPlacementTest, EmptyWidthAndInlineDockingAndMatch)
{
    CView* main = makeRoot({{"ui:view", "a", {{"placement", "inline"}}, {}}, {"ui:view", "b", {{"placement", "inline"}}, {}}});
    auto* a = dynamic_cast<CView*>(main->findObject(".a"));
    auto* b = dynamic_cast<CView*>(main->findObject(".b"));
    EXPECT_EQ(takeErrorMessage(a->setAttr("width", CString(), true)), "Width cannot be empty.");
    EXPECT_EQ(takeErrorMessage(a->setAttr("height", CString(), true)), "Height cannot be empty.");
    EXPECT_EQ(set(a, "width", "full-simple"), std::vector<std::string>{});
    EXPECT_EQ(attrText(a, "placement"), "top");
    EXPECT_EQ(a->area->getPlacement(), CViewArea::PlacementTop);
    EXPECT_EQ(set(b, "height", "compact 30%"), std::vector<std::string>{});
    EXPECT_EQ(attrText(b, "placement"), "left");
    EXPECT_EQ(b->area->getHeightMode(), CViewArea::ModeCompactFraction);

    EXPECT_EQ(set(b, "placement-match", "main.a"), std::vector<std::string>{});
    EXPECT_EQ(set(b, "placement", "match"), std::vector<std::string>{});
    // With match placement the width text is ignored, so junk raises no error and the mode is
    // none.
    EXPECT_EQ(set(b, "width", "junk-but-ignored"), std::vector<std::string>{});
    EXPECT_EQ(b->area->getWidthMode(), CViewArea::ModeNone);
}

TEST_F(ViewPlacementTest, MinMaxAndCompactSizes)
{
    CView* main = makeRoot();
    setScale(main, 2.0);
    CView* a = child(main, "a");
    EXPECT_EQ(set(a, "min-width", "compact"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getMinWidthMode(), CViewArea::ModeCompact);
    EXPECT_EQ(set(a, "max-width", "75%"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getMaxWidthMode(), CViewArea::ModeFraction);
    EXPECT_EQ(set(a, "max-width", "x"), std::vector<std::string>{});
    EXPECT_EQ(a->area->getMaxWidthMode(), CViewArea::ModeFixed);
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::MaxWidth), 0.0);

    EXPECT_EQ(set(a, "compact-width", "40"), std::vector<std::string>{});
    // Once a number was set, auto does not bring the automatic size back; 40 x 2 = 80 remains.
    EXPECT_EQ(set(a, "compact-width", "auto"), std::vector<std::string>{});
    EXPECT_FALSE(a->area->getIsAutoCompactWidth());
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::CompactWidth), 80.0);
}

// Blanks separate the entries. An entry is a run of side letters, in either case, and a number;
// without letters it counts for all four sides, and several letters share one number. A star adds
// to what is already there, so 4 *L2 gives 4 + 2 = 6 on the left. Letters without a number give 0.
// Parsing ends at the first bad entry and keeps what came before it: B4 x R2 leaves bottom 4 and
// right 0.
TEST_F(ViewPlacementTest, BorderSyntax)
{
    struct Case {
        const char* text;
        double left, top, right, bottom;
        bool printed;
    };
    const Case cases[] = {
        {"4", 4, 4, 4, 4, false},
        {"B4 R0.5", 0, 0, 0.5, 4, false},
        {"LR10 T2", 10, 2, 10, 0, false},
        {"4 *L2", 6, 4, 4, 4, false},
        {"L-3", -3, 0, 0, 0, false},
        {"L+3", 3, 0, 0, 0, false},
        {"  t1   b2 ", 0, 1, 0, 2, false},
        {"LB", 0, 0, 0, 0, false},
        {"2L", 0, 0, 0, 0, true},
        {"B4 x R2", 0, 0, 0, 4, true},
        {"", 0, 0, 0, 0, false},
    };
    CView* main = makeRoot();
    CView* a = child(main, "a");
    for (const Case& k : cases) {
        console.clear();
        // Starting from -1 shows that all four results are written, even for an empty text.
        double l = -1, t = -1, r = -1, b = -1;
        CViewBasePlacement::parseBorder(a, k.text, l, t, r, b, false, false);
        EXPECT_EQ(l, k.left) << k.text;
        EXPECT_EQ(t, k.top) << k.text;
        EXPECT_EQ(r, k.right) << k.text;
        EXPECT_EQ(b, k.bottom) << k.text;
        const std::vector<std::string> expected =
            k.printed ? std::vector<std::string>{"Invalid border syntax: '" + std::string(k.text) + "' (2) // main.a"}
                      : std::vector<std::string>{};
        EXPECT_EQ(console.lines(), expected) << k.text;
    }
}

// Outer borders are rounded to whole pixels, halves away from zero: 1.5 gives 2 and -1.5 gives -2.
TEST_F(ViewPlacementTest, BorderAttributesScaleAndRoundAsEachNeeds)
{
    CView* main = makeRoot();
    CView* a = child(main, "a");
    EXPECT_EQ(set(a, "outer-border", "1.5"), std::vector<std::string>{});
    for (int s : {CViewArea::OuterBorderBottom, CViewArea::OuterBorderLeft, CViewArea::OuterBorderRight,
                  CViewArea::OuterBorderTop})
        EXPECT_DOUBLE_EQ(a->area->value(s), 2.0);
    EXPECT_EQ(set(a, "outer-border", "-1.5"), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::OuterBorderLeft), -2.0);

    console.clear();
    // A syntax error in a border is printed, not returned, and the part read before it is applied.
    EXPECT_EQ(set(a, "inner-border", "B4 x R2"), std::vector<std::string>{});
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Invalid border syntax: 'B4 x R2' (2) // main.a"});
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::InnerBorderBottom), 4.0);
    EXPECT_DOUBLE_EQ(a->area->value(CViewArea::InnerBorderRight), 0.0);

    EXPECT_EQ(set(a, "opaque-border", "0"), std::vector<std::string>{});
    EXPECT_TRUE(a->area->getHasOpaqueBorder());
    EXPECT_EQ(takeErrorLines(a->setAttr("opaque-border", CString(), true)), std::vector<std::string>{});

    setScale(main, 2.0);
    EXPECT_EQ(set(a, "spread", "B2"), std::vector<std::string>{});
    // The area gives the spread in pixels, 2 x 2 = 4, while the factor keeps the 2 logical units.
    EXPECT_DOUBLE_EQ(a->area->getSpreadBottom(), 4.0);
    EXPECT_DOUBLE_EQ(a->area->getSpreadFactor(CViewArea::SideBottom), 2.0);
}

TEST_F(ViewPlacementTest, InitFailuresNameTheirCause)
{
    CObject* out = nullptr;
    // A view that is not the root needs a parent view.
    std::vector<std::string> lines = takeErrorLines(build(root, {"ui:view", "lost", {}, {}}, out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unable to locate parent view.");
    // A failed build gives no object and leaves nothing under that name in the tree.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(root->findObject("lost"), nullptr);

    // Without the window shared data nothing initialises.
    root->findObject("ui.window-shared-data")->destroy();
    // This part has to come last, because no view can be built in this tree once the shared data
    // is gone.
    lines = takeErrorLines(build(root, {"ui:view", "main", {{"is-root-view", "true"}}, {}}, out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unable to find object 'ui.window-shared-data' ('ui.window-shared-data') at main.");
}

} // namespace
} // namespace zel::test
