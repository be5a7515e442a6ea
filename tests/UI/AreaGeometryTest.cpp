/*
 * Builds small trees of areas, runs the layout, and compares the resulting positions, clip and
 * total rectangles, handler reports and repaint entries with numbers worked out by hand. A test
 * first creates and configures its areas through the fixture, then calls pass(), which updates the
 * whole tree from the root, and only then reads results. Changes made after a pass show up in the
 * next one, so several tests alternate between the two. Rectangles are compared as x, y, width,
 * height. The fixture owns the areas and their recording handlers for the length of one test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "UI/CViewArea.h"
#include "support/CRecordingViewAreaHandler.h"

namespace zel {
namespace {

using A = CViewArea;
using Rect = std::vector<double>;

// Areas placed by hand (placement 0, so the solver leaves their positions alone) or by the
// inline rows, under a root of 800 x 600.
class AreaGeometry : public ::testing::Test {
protected:
    AreaGeometry()
    {
        root = make(nullptr);
        root->setWidth(800);
        root->setHeight(600);
    }
    ~AreaGeometry() override
    {
        // Newest first, so a child is deleted before the parent it was made under. The handlers
        // are a member and go only after this body, so they outlive the areas that point to them.
        for (size_t i = areas.size(); i-- > 0;)
            delete areas[i];
    }

    A* make(A* parent, bool scrollable = false)
    {
        // The area gets a raw pointer to its handler. Holding each handler by unique_ptr keeps
        // that address valid when the vector grows.
        handlers.push_back(std::make_unique<test::CRecordingViewAreaHandler>());
        areas.push_back(new A(handlers.back().get(), parent, scrollable));
        return areas.back();
    }
    A* at(A* parent, double x, double y, double w, double h, bool scrollable = false)
    {
        A* a = make(parent, scrollable);
        place(a, x, y, w, h);
        return a;
    }
    void place(A* a, double x, double y, double w, double h)
    {
        // Position goes straight into the network as constants, while the size goes through the
        // setters.
        a->getNetwork()->setConstant(a->slotIndex(A::X), x);
        a->getNetwork()->setConstant(a->slotIndex(A::Y), y);
        a->setWidth(w);
        a->setHeight(h);
    }
    A* inlineChild(A* parent, double w, double h)
    {
        A* a = make(parent);
        a->setPlacement(A::PlacementInline);
        a->setWidth(w);
        a->setHeight(h);
        return a;
    }
    test::CRecordingViewAreaHandler& handlerOf(A* a)
    {
        // The cast holds because make() gives every area a handler of this type.
        return *static_cast<test::CRecordingViewAreaHandler*>(a->getHandler());
    }
    void pass()
    {
        CError* e = root->updateTree();
        // A fatal assertion leaves only this helper, not the test that called it, so the checks
        // after a failed pass still run.
        ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    }
    static Rect clip(const A* a) { return {a->getClipRect(), a->getClipRect() + 4}; }
    static Rect total(const A* a) { return {a->getTotalRect(), a->getTotalRect() + 4}; }
    static Rect pos(const A* a) { return {a->value(A::X), a->value(A::Y), a->value(A::Width), a->value(A::Height)}; }
    int32_t repaintCount(const A* a)
    {
        // A missing list counts as zero, and an area listed twice counts twice, so a result of 1
        // also rules out duplicates.
        int32_t n = 0;
        if (const CViewAreaList* l = root->getNetwork()->getRepaintList())
            for (A* x : *l)
                n += x == a;
        return n;
    }
    // Taking the list passes it to the caller, who has to free it. Tests do this so that a later
    // count covers only the passes that follow.
    void dropRepaints() { CViewAreaNetwork::freeList(root->getNetwork()->takeRepaintList()); }

    std::vector<std::unique_ptr<test::CRecordingViewAreaHandler>> handlers;
    std::vector<A*> areas;
    A* root;
};

TEST_F(AreaGeometry, RowsStartByTheParentsInlineAlignment)
{
    root->setInnerBorderLeft(10);
    root->setWidth(310);
    A* c = inlineChild(root, 100, 20);
    c->setOuterBorderLeft(0);
    // The left border leaves 300 of the 310 units, so the 100 wide child starts at 10 + 200 / 2 =
    // 110 when centred, at 10 on the left and at 310 - 100 = 210 on the right.
    for (auto [alignment, x] : {std::pair{0, 110.0}, {-1, 10.0}, {1, 210.0}}) {
        SCOPED_TRACE(alignment);
        root->setInlineAlignmentH(alignment);
        pass();
        EXPECT_EQ(c->value(A::X), x);
    }
}

TEST_F(AreaGeometry, TheBlockOfRowsIsCentredAndRowsStack)
{
    root->setHeight(101);
    root->setInlineAlignmentH(-1);
    A* a = inlineChild(root, 30, 20);
    A* b = inlineChild(root, 40, 12);
    A* c = inlineChild(root, 50, 30);
    c->setNewInlineRow(true);
    b->setAlignmentV(1);
    b->setAlignmentH(1); // no effect along the row
    a->setOuterBorderRight(5);
    pass();
    ASSERT_EQ(root->getRows().getCount(), 2);
    // The rows are 20 and 30 high, which leaves 51 of 101 units; half of that, 25.5, lands on 26.
    // In the first row b sits at 26 + 20 - 12 = 34, and its x of 35 is a's width plus a's right
    // border of 5.
    EXPECT_EQ(pos(a), (Rect{0, 26, 30, 20}));
    EXPECT_EQ(pos(b), (Rect{35, 34, 40, 12})); // on the bottom of its row
    EXPECT_EQ(pos(c), (Rect{0, 46, 50, 30}));
    EXPECT_EQ(root->value(A::CompactWidth), 75);
    EXPECT_EQ(root->value(A::CompactHeight), 50);
}

TEST_F(AreaGeometry, RowBreaks)
{
    root->setInlineAlignmentH(-1);
    root->setInlineAlignmentV(-1);
    A* a = inlineChild(root, 30, 20);
    A* hidden = inlineChild(root, 30, 20);
    A* b = inlineChild(root, 30, 20);
    A* top = make(root);
    A* c = inlineChild(root, 30, 20);
    hidden->setNewInlineRow(true);
    hidden->setVisible(false);
    top->setPlacement(A::PlacementTop);
    top->setNewInlineRow(true); // not inline: no break
    top->setHeight(5);
    top->setWidthFull();
    pass();
    ASSERT_EQ(root->getRows().getCount(), 2);
    // The top area takes 5 units before the rows begin. The hidden area takes no room, yet its row
    // break still counts and passes to b, the next visible inline area; c then follows b in that
    // second row.
    EXPECT_EQ(pos(a), (Rect{0, 5, 30, 20}));
    EXPECT_EQ(pos(b), (Rect{0, 25, 30, 20}));
    EXPECT_EQ(pos(c), (Rect{30, 25, 30, 20}));
}

TEST_F(AreaGeometry, VerticalRowsAndSizesMeasuredAgainstTheParent)
{
    root->setInlineVertical(true);
    root->setInlineAlignmentH(-1);
    root->setInlineAlignmentV(-1);
    A* a = inlineChild(root, 30, 20);
    A* b = inlineChild(root, 10, 40);
    A* c = make(root);
    c->setPlacement(A::PlacementInline);
    c->setHeightFraction(0.1);
    c->setWidth(50);
    A* d = inlineChild(root, 5, 5);
    d->setNewInlineRow(true);
    pass();
    // Centred across their column, as thick as its widest child (c).
    EXPECT_EQ(pos(a), (Rect{10, 0, 30, 20}));
    EXPECT_EQ(pos(b), (Rect{20, 20, 10, 40}));
    // The height is 0.1 of the root's 600, and y is 20 + 40, below a and b.
    EXPECT_EQ(pos(c), (Rect{0, 60, 50, 60}));
    EXPECT_EQ(pos(d), (Rect{50, 0, 5, 5}));
    // c's fraction height counts in the column's length but not in the compact one.
    EXPECT_EQ(root->value(A::CompactHeight), 60);
    EXPECT_EQ(root->value(A::CompactWidth), 55);
}

TEST_F(AreaGeometry, ClippingByTheParent)
{
    A* p = at(root, 10, 20, 300, 200);
    A* c = at(p, 50, 60, 400, 100);
    pass();
    EXPECT_EQ(total(c), (Rect{50, 60, 400, 100}));
    // The parent's right edge is 10 + 300 = 310, so 310 - 50 = 260 units of the width remain,
    // while the bottom edge at 220 cuts nothing.
    EXPECT_EQ(clip(c), (Rect{50, 60, 260, 100}));
    EXPECT_EQ(handlerOf(c).lastClip(), clip(c));

    p->setInnerBorderLeft(5);
    p->setInnerBorderTop(7);
    p->setInnerBorderRight(6);
    p->setInnerBorderBottom(4);
    A* overlay = make(p);
    overlay->setPlacement(A::PlacementOverlay);
    overlay->setOuterBorderLeft(40);
    overlay->setOuterBorderTop(40);
    overlay->setWidth(400);
    overlay->setHeight(100);
    // Only p's borders changed, so c is queued by hand to have its clip worked out again.
    root->getNetwork()->queueLayout(c);
    pass();
    // The right inner border moves the limit for c to 304, giving 254. The overlay ignores the
    // inner borders: it starts at 10 + 40 = 50, not 55, and is clipped at the full edge of 310.
    EXPECT_EQ(clip(c)[2], 254);
    EXPECT_EQ(pos(overlay), (Rect{50, 60, 400, 100}));
    EXPECT_EQ(clip(overlay)[2], 260);
}

TEST_F(AreaGeometry, SpreadWidensBothRectangles)
{
    A* p = at(root, 10, 20, 300, 200);
    A* c = at(p, 50, 60, 400, 100);
    c->setSpreadBottom(1);
    c->setSpreadLeft(2);
    c->setSpreadRight(3);
    c->setSpreadTop(4);
    pass();
    EXPECT_EQ(total(c), (Rect{48, 56, 405, 105}));
    // The left spread moves the start to 48, but the parent still ends the clip at 310, so the
    // width is 262 and the right spread is cut off.
    EXPECT_EQ(clip(c), (Rect{48, 56, 262, 105}));

    root->setScale(1.5, 1);
    for (A* a : {p, c})
        place(a, a == p ? 10 : 50, a == p ? 20 : 60, a == p ? 300 : 400, a == p ? 200 : 100);
    for (auto side : {&A::setSpreadBottom, &A::setSpreadLeft, &A::setSpreadRight, &A::setSpreadTop})
        (c->*side)(0.6); // 0.4 logical units at scale 1.5
    pass();
    // A spread of 0.4 counts as a whole unit on each side: x is 50 - 1 and the width 400 + 2.
    EXPECT_EQ(total(c), (Rect{49, 59, 402, 102}));
}

TEST_F(AreaGeometry, AScrollingAreaAndItsChildren)
{
    A* s = at(root, 10, 20, 300, 200, true);
    s->setScrollerWidth(10);
    s->setRatioX(0.5);
    s->setOffsetX(0.25);
    A* c = at(s, 50, 60, 400, 100);
    // A scroll bar keeps isInScroller once placed as one; placed by hand here.
    A* bar = make(s);
    bar->setPlacement(A::PlacementScrollerV);
    bar->setPlacement(A::PlacementNone);
    place(bar, 50, 60, 400, 100);
    pass();
    // The scroller width comes off the visible width, 300 - 10 = 290. The total width is 290 / 0.5
    // = 580, shifted left by 0.25 * 580 = 145, so x is 10 - 145 = -135.
    EXPECT_EQ(clip(s), (Rect{10, 20, 290, 200}));
    EXPECT_EQ(total(s), (Rect{-135, 20, 580, 200}));
    // The ordinary child stops at the reduced edge, 300 - 50 = 250; the bar may use the strip kept
    // for it, 310 - 50 = 260.
    EXPECT_EQ(clip(c)[2], 250);
    EXPECT_EQ(clip(bar)[2], 260);
}

TEST_F(AreaGeometry, UnclipLevels)
{
    A* a = at(root, 100, 100, 400, 300);
    A* b = at(a, 150, 150, 100, 100);
    A* c = at(b, 0, 0, 1000, 1000);
    A* w = make(b);
    w->setPlacement(A::PlacementWindowOverlay);
    w->setWidth(1000);
    w->setHeight(1000);
    struct Case {
        int32_t level;
        Rect clip;
    };
    // Levels 0, 1 and 2 clip c by b, a and the root in turn, and 3 goes past the root, so nothing
    // clips. With no scrolling ancestor -1 leaves c whole too, -2 clips by the root alone, and -7
    // acts like 0.
    const Case cases[] = {
        {0, {150, 150, 100, 100}}, {1, {100, 100, 400, 300}}, {2, {0, 0, 800, 600}},
        {3, {0, 0, 1000, 1000}},   {-1, {0, 0, 1000, 1000}},  {-2, {0, 0, 800, 600}},
        {-7, {150, 150, 100, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        c->setUnclipLevel(k.level);
        pass();
        EXPECT_EQ(clip(c), k.clip);
    }
    EXPECT_EQ(clip(w), (Rect{0, 0, 800, 600}));
}

TEST_F(AreaGeometry, OnlyScrollingAncestorsClipAtLevelMinusOne)
{
    A* a = at(root, 100, 100, 400, 300, true);
    A* b = at(a, 150, 150, 100, 100);
    A* c = at(b, 0, 0, 1000, 1000);
    c->setUnclipLevel(-1);
    pass();
    // The nearer parent b does not scroll and is skipped, so a sets the clip.
    EXPECT_EQ(clip(c), (Rect{100, 100, 400, 300}));
}

TEST_F(AreaGeometry, ReportsComeOnlyWithChangesOrWhenForced)
{
    A* c = at(root, 10, 10, 20, 20);
    pass();
    const size_t reports = handlerOf(c).reports.size();
    EXPECT_EQ(repaintCount(c), 1);
    dropRepaints();
    // Queued twice with nothing changed: the pass must add neither a report nor a repaint.
    root->getNetwork()->queueLayout(c);
    root->getNetwork()->queueLayout(c);
    pass();
    EXPECT_EQ(handlerOf(c).reports.size(), reports);
    EXPECT_EQ(repaintCount(c), 0);
    c->setUnclipLevel(0); // the same level still reports once
    pass();
    // The second pass shows that the forced report is not repeated.
    pass();
    EXPECT_EQ(handlerOf(c).reports.size(), reports + 1);
}

TEST_F(AreaGeometry, AHiddenAreaReportsZeroRectangles)
{
    A* p = at(root, 10, 10, 100, 100);
    A* c = at(p, 20, 20, 20, 20);
    pass();
    dropRepaints();
    p->setVisible(false);
    root->getNetwork()->queueLayout(c);
    pass();
    root->getNetwork()->queueLayout(c);
    pass();
    const auto& r = handlerOf(c).reports;
    ASSERT_GE(r.size(), 3u);
    // Only the last two reports are checked, since the earlier ones include the pass in which c
    // was still visible. Hiding the parent is enough to zero what c reports.
    for (size_t i = r.size() - 2; i < r.size(); ++i) {
        EXPECT_EQ(Rect(r[i].total, r[i].total + 4), (Rect{0, 0, 0, 0}));
        EXPECT_EQ(Rect(r[i].clip, r[i].clip + 4), (Rect{0, 0, 0, 0}));
    }
    EXPECT_EQ(total(c), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(clip(c), (Rect{20, 20, 20, 20})); // kept
    EXPECT_EQ(repaintCount(c), 0);
}

} // namespace
} // namespace zel
