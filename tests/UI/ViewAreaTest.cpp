/*
 * Checks how a tree of view areas derives sizes, borders, visibility and pending work from the
 * values set on it. The areas of a tree share the root's network, which holds their slot values
 * and the arrange, repaint and animation lists, so a test that counts arrange entries may first
 * have to drop that list. Setters store a constant or a formula in a slot, and the tests read the
 * result with value() without running a layout pass.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UI/CViewArea.h"
#include "support/CRecordingConsole.h"
#include "support/CRecordingViewAreaHandler.h"

namespace zel {
namespace {

using A = CViewArea;

// A root area and children made on demand, destroyed children first.
class ViewArea : public ::testing::Test {
protected:
    ViewArea() { root = make(nullptr); }
    ~ViewArea() override
    {
        // Counting down deletes children before their parents and the root, made first, last of
        // all. The condition i-- > 0 ends the loop without wrapping the unsigned index. The
        // handlers are members, so they outlive this body and the areas that were given them.
        for (size_t i = areas.size(); i-- > 0;)
            delete areas[i];
    }

    A* make(A* parent, bool scrollable = false)
    {
        // The handler goes in first because the area is given handlers.back(). Each one is its own
        // heap object, so the raw pointer stays valid when the vector grows.
        handlers.push_back(std::make_unique<test::CRecordingViewAreaHandler>());
        areas.push_back(new A(handlers.back().get(), parent, scrollable));
        return areas.back();
    }
    CViewAreaNetwork& net() { return *root->getNetwork(); }
    void set(A* a, int32_t slot, double v) { net().setConstant(a->slotIndex(slot), v); }
    int32_t arrangeCount(A* a)
    {
        int32_t n = 0;
        if (const CViewAreaList* l = net().getArrangeList())
            for (A* x : *l)
                n += x == a;
        return n;
    }
    // Taking the list hands it to the caller, who must free it; getArrangeList() then gives null
    // until something is queued.
    void dropArrangeList() { CViewAreaNetwork::freeList(net().takeArrangeList()); }

    std::vector<std::unique_ptr<test::CRecordingViewAreaHandler>> handlers;
    std::vector<A*> areas;
    A* root;
};

TEST_F(ViewArea, StartsAsDescribed)
{
    A* c = make(root, true);
    EXPECT_EQ(root->getPlacement(), A::PlacementFull);
    EXPECT_EQ(c->getPlacement(), A::PlacementNone);
    EXPECT_EQ(c->getRoot(), root);
    EXPECT_EQ(c->getNetwork(), root->getNetwork());
    EXPECT_EQ(c->getScaleRecord(), root->getScaleRecord());
    EXPECT_EQ(c->value(A::MaxWidth), 999999);
    EXPECT_EQ(c->value(A::RatioX), 1.0);
    EXPECT_EQ(c->getMaxWidthMode(), A::ModeFixed);
    EXPECT_TRUE(c->getIsAutoCompactWidth());
    EXPECT_FALSE(root->hasSlot(A::OffsetX));
    EXPECT_TRUE(c->hasSlot(A::ScrollerHeight));
    // 2 window values + 25 slots of the root, 31 of the scrollable child.
    EXPECT_EQ(root->getNetwork()->getRecordCount(), 2048);
}

TEST_F(ViewArea, ChildrenQueueTheirParentOnceAndEqualAlignmentsNothing)
{
    dropArrangeList();
    A* a = make(root);
    make(root);
    make(root);
    EXPECT_EQ(arrangeCount(root), 1);
    EXPECT_EQ(root->getChildren().getCount(), 3);
    dropArrangeList();
    a->setAlignmentH(0);
    EXPECT_EQ(net().getArrangeList(), nullptr);
    a->setAlignmentH(1);
    EXPECT_EQ(arrangeCount(root), 1);
}

TEST_F(ViewArea, BordersFollowTheScaleAsTheirUnitsSay)
{
    A* c = make(root);
    // The scale must be set before the outer border, because a border given in pixels is turned
    // into logical units at the scale of that moment: 6 / 2 = 3, then 3 x 3 = 9 at scale 3. The
    // inner border is 3 units from the start.
    root->setScale(2, 1);
    c->setInnerBorderLeft(3); // logical units
    c->setOuterBorderLeft(6); // pixels at scale 2
    EXPECT_EQ(c->value(A::InnerBorderLeft), 6);
    EXPECT_EQ(c->value(A::OuterBorderLeft), 6);
    root->setScale(3, 1);
    EXPECT_EQ(c->value(A::InnerBorderLeft), 9);
    EXPECT_EQ(c->value(A::OuterBorderLeft), 9);
    EXPECT_EQ(c->value(A::MaxWidth), 999999 * 3);
    // A border of zero is the plain constant.
    c->setOuterBorderLeft(0);
    EXPECT_EQ(net().record(c->slotIndex(A::OuterBorderLeft)).formulaLength, 0);
}

// A root's width is rounded to whole points: with 2 pixels to a point, 301 is 150.5 points, which
// become 151, or 302 pixels. The clip rectangle keeps the 301 asked for.
TEST_F(ViewArea, ARootMeasuresWholePoints)
{
    root->setScale(2, 2);
    root->setWidth(301);
    EXPECT_EQ(root->value(A::Width), 302);
    EXPECT_EQ(root->getClipRect()[2], 301);
    root->setWidthCompact();
    root->setCompactWidth(301);
    EXPECT_EQ(root->value(A::Width), 302);
}

// A ratio is raised to the area's minimum, and the minimum itself is kept between 0.0001 and 1, so
// 5 becomes 1 and -3 becomes 0.0001.
TEST_F(ViewArea, ScrollValuesAreLimited)
{
    A* s = make(root, true);
    s->setRatioX(0.00001);
    EXPECT_EQ(s->value(A::RatioX), 0.0001);
    s->setMinRatioX(5);
    EXPECT_EQ(s->getMinRatioX(), 1.0);
    EXPECT_EQ(s->value(A::RatioX), 0.0001); // untouched until set again
    s->setRatioX(0.5);
    EXPECT_EQ(s->value(A::RatioX), 1.0);
    s->setMinRatioY(-3);
    EXPECT_EQ(s->getMinRatioY(), 0.0001);

    // Scroll setters of an area that does not scroll do nothing.
    A* plain = make(root);
    plain->setRatioX(0.5);
    plain->setOffsetX(0.5);
    plain->setScrollerWidth(10);
    EXPECT_FALSE(plain->hasSlot(A::RatioX));
}

TEST_F(ViewArea, ACompactSizeSetByHandIsNeverNegativeAndEndsTheAutomaticOne)
{
    A* c = make(root);
    c->setCompactWidth(-5);
    EXPECT_EQ(c->value(A::CompactWidth), 0);
    EXPECT_FALSE(c->getIsAutoCompactWidth());
    EXPECT_TRUE(c->getIsAutoCompactHeight());
    c->setCompactHeight(7);
    EXPECT_EQ(c->value(A::CompactHeight), 7);
    EXPECT_FALSE(c->getIsAutoCompactHeight());
}

TEST_F(ViewArea, ScrollerPlacementsNeedAScrollingParent)
{
    test::CRecordingConsole console;
    A* plain = make(root);
    A* scroller = make(root, true);
    A* a = make(plain);
    A* b = make(scroller);
    // Without a scrolling parent the request falls back to inline placement and prints a line,
    // where 11 is the value of PlacementScrollerV.
    a->setPlacement(A::PlacementScrollerV);
    EXPECT_EQ(a->getPlacement(), A::PlacementInline);
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"Invalid placement 11, parent view does not support scrolling"});
    b->setPlacement(A::PlacementScrollerV);
    EXPECT_EQ(b->getPlacement(), A::PlacementScrollerV);
    EXPECT_TRUE(b->getIsInScroller());
    EXPECT_TRUE(make(b)->getIsInScroller());

    b->setPlacement(A::PlacementFull);
    EXPECT_FALSE(b->getIsAutoCompactWidth());
    root->setPlacement(A::PlacementTop);
    EXPECT_EQ(root->getPlacement(), A::PlacementFull);
}

// An area is effectively visible only when it and its ancestors are. Hiding c under a hidden p
// still records the flag, so showing p again does not bring c back.
TEST_F(ViewArea, VisibilityIsInheritedAndTheRootStaysVisible)
{
    A* p = make(root);
    A* c = make(p);
    p->setVisible(false);
    EXPECT_FALSE(c->getIsEffectivelyVisible());
    c->setVisible(false);
    p->setVisible(true);
    EXPECT_TRUE(p->getIsEffectivelyVisible());
    EXPECT_FALSE(c->getIsEffectivelyVisible());
    EXPECT_FALSE(make(c)->getIsEffectivelyVisible());
    root->setVisible(false);
    EXPECT_TRUE(root->getIsVisible());

    dropArrangeList();
    c->setVisible(false); // no change of the effective visibility
    EXPECT_EQ(net().getArrangeList(), nullptr);
}

TEST_F(ViewArea, SizeFormsMeasureAgainstTheReference)
{
    A* p = make(root);
    A* c = make(p);
    set(c, A::ReferenceWidth, 200);
    set(c, A::ReferenceHeight, 100);
    c->setOuterBorderLeft(3);
    c->setOuterBorderRight(7);
    struct Case {
        const char* name;
        void (*apply)(A*);
        double width;
    };
    const Case cases[] = {
        {"fraction above 1 is limited to 1", [](A* a) { a->setWidthFraction(1.5); }, 190},
        {"fraction", [](A* a) { a->setWidthFraction(0.25); }, 40},
        {"compact fraction keeps its factor and fraction", [](A* a) { a->setWidthCompactFraction(1.5); }, 285},
        {"compact fraction 0.333", [](A* a) { a->setWidthCompactFraction(0.333); }, 190 * 0.333},
        {"balanced without docked siblings takes it all", [](A* a) { a->setWidthBalanced(); }, 190},
        {"full", [](A* a) { a->setWidthFull(); }, 190},
        {"fixed", [](A* a) { a->setWidth(123.4); }, 123},
        {"compact", [](A* a) { a->setWidthCompact(); }, 55},
    };
    c->setCompactWidth(50);
    c->setInnerBorderLeft(5);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.apply(c);
        EXPECT_DOUBLE_EQ(c->value(A::Width), k.width);
    }
    EXPECT_EQ(c->getWidthMode(), A::ModeCompact);

    set(p, A::DockedChildCount, 2);
    c->setWidthBalanced();
    EXPECT_EQ(c->value(A::Width), 90);
    // The lower bound is applied before the upper one: 90 is raised to 120, then cut to 60.
    c->setMinWidth(120);
    EXPECT_EQ(c->value(A::Width), 120);
    c->setMaxWidth(60);
    EXPECT_EQ(c->value(A::Width), 60); // the upper bound wins
    c->setMaxWidthFraction(0.5);
    EXPECT_EQ(c->value(A::MaxWidth), 90);
    EXPECT_EQ(c->getMaxWidthMode(), A::ModeFraction);
    c->setMinWidthCompact();
    EXPECT_EQ(c->value(A::MinWidth), 55);
    EXPECT_EQ(c->getMinWidthMode(), A::ModeCompact);
}

TEST_F(ViewArea, ACompactFractionOfTheRootCountsTheParentAsZero)
{
    set(root, A::ReferenceWidth, 80);
    // With no borders this is 0.5 x 80 = 40. Balanced needs the docked child count of a parent,
    // which the root lacks.
    root->setWidthCompactFraction(0.5);
    EXPECT_EQ(root->value(A::Width), 40);
    root->setMinWidthBalanced(); // needs a parent: left a constant
    EXPECT_EQ(root->value(A::MinWidth), 0);
}

TEST_F(ViewArea, SpreadOpaqueBorderAndUnclipLevel)
{
    A* c = make(root);
    root->setScale(2, 1);
    c->setSpreadLeft(4);
    root->setScale(3, 1);
    EXPECT_EQ(c->getSpreadLeft(), 6);
    // At scale 3 the borders 1, 2, 3, 4 become 3, 6, 9, 12 pixels. Left and top move the corner to
    // 13, 26; the width loses 3 + 9 and the height 6 + 12.
    c->setOpaqueBorder(1, 1, 2, 3, 4);
    const double in[4] = {10, 20, 100, 50};
    double out[4];
    c->applyOpaqueBorder(in, out);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{13, 26, 88, 32}));
}

TEST_F(ViewArea, TheDefaultHandlerPrintsOnlyWhenAsked)
{
    test::CRecordingConsole console;
    CViewAreaUpdateHandler h;
    h.areaName = "ui.main.knob";
    // The double nearest to 2.005 lies slightly below it, yet 2.01 is expected, so plain
    // two-decimal printf formatting would not pass.
    const double total[4] = {1, 2.005, -3.5, 4};
    const double clip[4] = {1, 2, 3, 4};
    EXPECT_EQ(h.handleViewAreaUpdate(total, clip), nullptr);
    EXPECT_TRUE(console.lines().empty());
    h.debugLayout = 1;
    h.handleViewAreaUpdate(total, clip);
    h.handleViewAreaUpdate(clip, clip);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "handleViewAreaUpdate \"ui.main.knob\" Total=(1.00 2.01; -3.50 x 4.00) Clip=(1.00 2.00; 3.00 x 4.00)",
                  "handleViewAreaUpdate \"ui.main.knob\" Total=(1.00 2.00; 3.00 x 4.00) Clip=no"}));
}

TEST_F(ViewArea, DumpListsTheValues)
{
    test::CRecordingConsole console;
    A* c = make(root);
    c->setOuterBorderTop(2);
    c->dump("  ");
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  * COMPACT-SIZE: 0.0 0.0 (AUTO 1 1)");
    EXPECT_EQ(lines[3], "  * OUTER-BORDER: 2.0 0.0 0.0 0.0");
}

TEST_F(ViewArea, DestroyingAnAreaLeavesNoTraceInTheLists)
{
    A* p = make(root);
    // Created without make(), so that the fixture does not delete it a second time; it borrows p's
    // handler.
    A* c = new A(handlers.back().get(), p, false);
    net().queueRepaint(c);
    net().queueAnimation(c);
    const int32_t before = p->getChildren().getCount();
    delete c;
    EXPECT_EQ(p->getChildren().getCount(), before - 1);
    EXPECT_EQ(net().getRepaintList()->getCount(), 0);
    EXPECT_EQ(net().getAnimationList()->getCount(), 0);
    EXPECT_EQ(arrangeCount(p), 1);
}

} // namespace
} // namespace zel
