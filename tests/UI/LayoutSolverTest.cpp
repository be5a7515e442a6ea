/*
 * Checks how a tree of areas turns placements, sizes, borders and alignments into boxes and
 * rectangles, and in which order the areas are reported. A test builds areas under a 300 x 200
 * root through the fixture, runs pass(), which calls updateTree() on the root, and then reads the
 * computed values or the log that the handlers share. Later tests change areas between passes, or
 * make a handler fail or alter the tree during its own report, to pin down what stays queued and
 * when a pass ends. Values are compared exactly, so the inputs are chosen to give results that a
 * double holds without rounding.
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

// A root of 300 x 200 and children made on demand, destroyed children first; every handler
// writes its name into one log.
class LayoutSolver : public ::testing::Test {
protected:
    LayoutSolver()
    {
        root = make(nullptr, "root");
        root->setWidth(300);
        root->setHeight(200);
    }
    // A child is always made after its parent, so walking the list backwards deletes children
    // first. The handlers are members and die only after this body, so each area's raw handler
    // pointer stays valid while the area is deleted.
    ~LayoutSolver() override
    {
        for (size_t i = areas.size(); i-- > 0;)
            delete areas[i];
    }

    // The fixture owns both objects: the handler through its unique_ptr and the area through the
    // plain pointer in areas. The area sees only the raw handler pointer. A test that deletes an
    // area itself must also erase it from areas, or the destructor deletes it twice.
    A* make(A* parent, const std::string& name, bool scrollable = false)
    {
        handlers.push_back(std::make_unique<test::CRecordingViewAreaHandler>(name, &log));
        areas.push_back(new A(handlers.back().get(), parent, scrollable));
        return areas.back();
    }
    A* make(A* parent, const std::string& name, int32_t placement, double w, double h)
    {
        A* a = make(parent, name);
        a->setPlacement(placement);
        a->setWidth(w);
        a->setHeight(h);
        return a;
    }
    // The cast holds because make() gives each area a recording handler.
    test::CRecordingViewAreaHandler& handlerOf(A* a) { return *static_cast<test::CRecordingViewAreaHandler*>(a->getHandler()); }
    CViewAreaNetwork& net() { return *root->getNetwork(); }
    // Runs one update of the tree and expects no error. The assertion returns from this helper
    // only, so a failure is recorded but the calling test continues.
    void pass()
    {
        CError* e = root->updateTree();
        ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    }
    // The space the parent offers the area, as x, y, width and height. The area's own rectangle,
    // read by rect(), lies somewhere inside or beside it depending on placement, borders and
    // alignment.
    static std::vector<double> box(A* a)
    {
        return {a->value(A::PlacementX), a->value(A::PlacementY), a->value(A::PlacementWidth),
                a->value(A::PlacementHeight)};
    }
    static std::vector<double> rect(A* a)
    {
        return {a->value(A::X), a->value(A::Y), a->value(A::Width), a->value(A::Height)};
    }
    // The box that sizes are measured against. It can be larger than the placement box, because
    // docked neighbours of one run share it.
    static std::vector<double> reference(A* a) { return {a->value(A::ReferenceWidth), a->value(A::ReferenceHeight)}; }

    // Declared before handlers, so it is destroyed after them; they keep a pointer to it.
    std::vector<std::string> log;
    std::vector<std::unique_ptr<test::CRecordingViewAreaHandler>> handlers;
    // In order of creation with the root at index 0, which is what the erase calls in the tests
    // count on.
    std::vector<A*> areas;
    A* root;
};

TEST_F(LayoutSolver, APassWithNothingQueuedDoesNothing)
{
    // The first pass works off what building the root queued; only the second one is idle.
    pass();
    log.clear();
    const int64_t evaluations = net().getEvaluationCount();
    pass();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(net().getEvaluationCount(), evaluations);
}

TEST_F(LayoutSolver, AreasAreArrangedInTheReverseOrderOfQueueing)
{
    A* a = make(root, "a", A::PlacementTop, 10, 10);
    make(a, "a1", A::PlacementTop, 5, 5);
    A* b = make(root, "b", A::PlacementTop, 10, 10);
    // Building the tree also queues layouts, and those would fix the report order on their own.
    make(b, "b1", A::PlacementTop, 5, 5);
    // Leave only the arrangements queued (root, a, b), so the reports follow their order.
    CViewAreaNetwork::freeList(net().takeLayoutList());
    pass();
    // b, arranged first, is computed first (its parent out of turn, ahead of it).
    EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "b1", "a", "a1"}));
}

TEST_F(LayoutSolver, AFullChildTakesNoSpace)
{
    A* f = make(root, "full", A::PlacementFull, 50, 50);
    A* t = make(root, "top", A::PlacementTop, 80, 30);
    pass();
    // The full child leaves the box untouched, so the top child after it is still offered the
    // whole 300 x 200.
    EXPECT_EQ(box(f), box(t));
    EXPECT_EQ(box(t), (std::vector<double>{0, 0, 300, 200}));
    EXPECT_EQ(rect(f), (std::vector<double>{125, 75, 50, 50})); // centred
    // Centred across the box, (300 - 80) / 2 = 110, and flush with its top edge.
    EXPECT_EQ(rect(t), (std::vector<double>{110, 0, 80, 30}));
}

TEST_F(LayoutSolver, DockedRunsShareTheirReferenceBox)
{
    // The inner border takes 10 from the top, so children share 200 - 10 = 190 of height.
    root->setInnerBorderTop(10);
    A* t1 = make(root, "t1", A::PlacementTop, 300, 20);
    A* t2 = make(root, "t2", A::PlacementTop, 300, 30);
    A* b = make(root, "b", A::PlacementBottom, 300, 40);
    A* l = make(root, "l", A::PlacementLeft, 50, 10);
    A* t3 = make(root, "t3", A::PlacementTop, 10, 10);
    t3->setWidthFull();
    l->setOuterBorderRight(5);
    b->setOuterBorderTop(2);
    pass();
    // Top and bottom children in a row measure against the same box, although each one takes space
    // from the next.
    EXPECT_EQ(reference(t1), (std::vector<double>{300, 190}));
    EXPECT_EQ(reference(t2), reference(t1));
    EXPECT_EQ(reference(b), reference(t1));
    // The left child starts a new run and sees what the vertical run left: 190 - 20 - 30 - 42 =
    // 98. The 42 is b's height of 40 plus its outer top border of 2.
    EXPECT_EQ(reference(l), (std::vector<double>{300, 190 - 20 - 30 - 42}));
    EXPECT_EQ(rect(t1), (std::vector<double>{0, 10, 300, 20}));
    EXPECT_EQ(rect(t2), (std::vector<double>{0, 30, 300, 30}));
    EXPECT_EQ(rect(b), (std::vector<double>{0, 160, 300, 40}));
    // The free space starts at y 60, after the border and both top children, and l is centred in
    // its 98.
    EXPECT_EQ(rect(l), (std::vector<double>{0, 60 + (98 - 10) / 2, 50, 10}));
    // Another width mode starts a new box: what l left.
    EXPECT_EQ(reference(t3), (std::vector<double>{245, 98}));
    EXPECT_EQ(rect(t3), (std::vector<double>{55, 60, 245, 10}));
}

TEST_F(LayoutSolver, RightAndBottomChildrenSitOnTheFarEdges)
{
    A* r = make(root, "r", A::PlacementRight, 40, 20);
    A* b = make(root, "b", A::PlacementBottom, 30, 50);
    r->setAlignmentV(-1);
    b->setAlignmentH(1);
    b->setOuterBorderBottom(3);
    pass();
    EXPECT_EQ(rect(r), (std::vector<double>{260, 0, 40, 20}));
    // The right child took 40, so b is aligned to the edge at 260. Its outer border lifts it from
    // the bottom: 200 - 3 - 50 = 147.
    EXPECT_EQ(rect(b), (std::vector<double>{260 - 30, 147, 30, 50}));
}

TEST_F(LayoutSolver, BalancedChildrenShareTheBox)
{
    A* a = make(root, "a");
    A* b = make(root, "b");
    A* hidden = make(root, "hidden", A::PlacementLeft, 100, 100);
    for (A* x : {a, b}) {
        x->setPlacement(A::PlacementLeft);
        x->setWidthBalanced();
        x->setHeightFull();
    }
    // A hidden child must not count as docked. If it did, the share would be 300 / 3 instead of
    // 300 / 2.
    hidden->setVisible(false);
    pass();
    EXPECT_EQ(root->value(A::DockedChildCount), 2);
    EXPECT_EQ(rect(a), (std::vector<double>{0, 0, 150, 200}));
    EXPECT_EQ(rect(b), (std::vector<double>{150, 0, 150, 200}));
}

TEST_F(LayoutSolver, FreeChildren)
{
    // Centred in the root, p covers x 50 to 250 and y 50 to 150; the free children below are
    // placed against that or against the root.
    A* p = make(root, "p", A::PlacementFull, 200, 100);
    p->setInnerBorderLeft(7);
    A* overlay = make(p, "overlay", A::PlacementOverlay, 20, 20);
    overlay->setAlignmentH(1); // no effect
    overlay->setOuterBorderLeft(3);
    A* window = make(p, "window", A::PlacementWindowOverlay, 20, 20);
    A* match = make(p, "match", A::PlacementMatch, 20, 20);
    A* lone = make(p, "lone", A::PlacementMatch, 20, 20);
    match->setMatchArea(overlay);
    pass();
    // The overlay starts at p's corner plus its own outer border, 50 + 3. The inner border of 7 in
    // p does not move it.
    EXPECT_EQ(rect(overlay), (std::vector<double>{53, 50, 20, 20}));
    EXPECT_EQ(box(overlay), (std::vector<double>{50, 50, 200, 100}));
    EXPECT_EQ(rect(window), (std::vector<double>{0, 0, 20, 20}));
    // A window overlay is offered the root's box, not its parent's.
    EXPECT_EQ(box(window), (std::vector<double>{0, 0, 300, 200}));
    EXPECT_EQ(rect(match), rect(overlay));
    // Without a match area, the child gets the same box as a window overlay.
    EXPECT_EQ(box(lone), box(window));
    EXPECT_EQ(rect(lone), (std::vector<double>{0, 0, 20, 20})); // no position formula
}

TEST_F(LayoutSolver, AMatchedAreaThatGoesIsForgotten)
{
    A* p = make(root, "p", A::PlacementFull, 200, 100);
    A* target = make(p, "target", A::PlacementTop, 30, 40);
    A* follower = make(root, "follower", A::PlacementMatch, 20, 20);
    follower->setMatchArea(target);
    pass();
    EXPECT_EQ(rect(follower), rect(target));
    delete target;
    // Index 2 is target, after root and p. Leaving it in the list would delete it a second time.
    areas.erase(areas.begin() + 2);
    pass(); // the follower's parent is arranged again without reading the gone area
    // The follower asked for a width of 20 but had taken 30 from the target, and it keeps that.
    EXPECT_EQ(follower->value(A::Width), 30); // a constant now: its last value
}

TEST_F(LayoutSolver, ScrollBarsSitOnTheVisibleEdges)
{
    A* s = make(root, "s", true);
    s->setPlacement(A::PlacementFull);
    s->setWidth(300);
    s->setHeight(200);
    s->setScrollerWidth(10);
    s->setScrollerHeight(8);
    A* h = make(s, "h");
    h->setPlacement(A::PlacementScrollerH);
    h->setWidthFull();
    h->setHeight(8);
    A* v = make(s, "v");
    v->setPlacement(A::PlacementScrollerV);
    v->setWidth(10);
    v->setHeightFull();
    A* corner = make(s, "corner", A::PlacementScrollerP, 10, 8);
    pass();
    // The horizontal bar gives up the 10 at the right that belong to the vertical bar: 300 - 10 =
    // 290.
    EXPECT_EQ(box(h), (std::vector<double>{0, 0, 290, 200}));
    // It sits on the bottom edge of the visible area, at 200 - 8 = 192. The vertical bar ends at
    // the same height, which leaves the corner piece its 10 x 8.
    EXPECT_EQ(rect(h), (std::vector<double>{0, 192, 290, 8}));
    EXPECT_EQ(rect(v), (std::vector<double>{290, 0, 10, 192}));
    EXPECT_EQ(rect(corner), (std::vector<double>{290, 192, 10, 8}));
}

TEST_F(LayoutSolver, AScrollingAreaOffersItsWholeContent)
{
    A* s = make(root, "s", true);
    s->setPlacement(A::PlacementFull);
    s->setWidth(300);
    s->setHeight(200);
    s->setScrollerWidth(10);
    s->setRatioX(0.5);
    s->setOffsetX(0.25);
    A* c = make(s, "c");
    c->setPlacement(A::PlacementFull);
    c->setWidthFull();
    c->setHeightFull();
    pass();
    // The visible width is 300 - 10 = 290 and the ratio says that this is half of the content, so
    // the content is 290 / 0.5 = 580 wide. The offset is a fraction of the content: 0.25 * 580 =
    // 145 to the left.
    EXPECT_EQ(box(c), (std::vector<double>{-145, 0, 580, 200}));
    EXPECT_EQ(rect(c), (std::vector<double>{-145, 0, 580, 200}));
    s->setOffsetX(0.5); // the network follows without a new arrangement
    pass();
    EXPECT_EQ(c->value(A::X), -290);
}

TEST_F(LayoutSolver, HiddenAndUnplacedChildrenKeepTheirLastPosition)
{
    A* a = make(root, "a", A::PlacementTop, 50, 20);
    A* b = make(root, "b", A::PlacementTop, 50, 20);
    pass();
    EXPECT_EQ(b->value(A::Y), 20);
    a->setPlacement(A::PlacementNone);
    b->setVisible(false);
    A* c = make(root, "c", A::PlacementTop, 50, 20);
    pass();
    EXPECT_EQ(a->value(A::Y), 0);
    EXPECT_EQ(b->value(A::Y), 20);
    // Neither a nor b takes space any more, so c moves up to the top although b still reports y
    // 20.
    EXPECT_EQ(c->value(A::Y), 0);
    EXPECT_EQ(root->value(A::DockedChildCount), 1);
    root->setWidth(400); // cleared formulas follow nothing
    pass();
    // The old value from the 300 wide root, (300 - 50) / 2, while c follows the new width: (400 -
    // 50) / 2 = 175.
    EXPECT_EQ(a->value(A::X), 125);
    EXPECT_EQ(c->value(A::X), 175);
}

TEST_F(LayoutSolver, CompactSizes)
{
    A* p = make(root, "p", A::PlacementTop, 10, 10);
    p->setWidthCompact();
    p->setHeightCompact();
    A* l = make(p, "l", A::PlacementLeft, 40, 30);
    A* t = make(p, "t", A::PlacementTop, 25, 15);
    l->setOuterBorderLeft(2);
    pass();
    // The top child is last and counts as filling the rest.
    EXPECT_EQ(p->value(A::CompactWidth), 42 + 25);
    // Heights: the last child (top) stacks with nothing; the left one stands beside it.
    EXPECT_EQ(p->value(A::CompactHeight), 30);
    EXPECT_EQ(p->value(A::Width), 67);

    A* empty = make(p, "empty", A::PlacementNone, 1, 1);
    A* q = make(empty, "q");
    q->setPlacement(A::PlacementFull);
    q->setWidthCompactFraction(0.5);
    q->setCompactWidth(20);
    q->setInnerBorderLeft(1);
    q->setOuterBorderRight(4);
    A* leaf = make(root, "leaf", A::PlacementNone, 1, 1);
    pass();
    // An area without a placement still gets a compact size from its children: 20 plus q's inner
    // border 1 and outer border 4. The fraction of 0.5 does not scale it.
    EXPECT_EQ(empty->value(A::CompactWidth), 25);
    EXPECT_EQ(leaf->value(A::CompactWidth), 0);
    // Without children there is nothing to compute, so no formula is stored at all.
    EXPECT_EQ(net().record(leaf->slotIndex(A::CompactWidth)).formulaLength, 0);

    // A compact size set by hand survives every arrangement.
    t->setCompactWidth(99);
    t->setVisible(false);
    pass();
    EXPECT_EQ(t->value(A::CompactWidth), 99);
}

TEST_F(LayoutSolver, ErrorsEndThePassAndLeaveTheRestQueued)
{
    A* a = make(root, "a", A::PlacementTop, 50, 20);
    A* b = make(root, "b", A::PlacementTop, 50, 20);
    pass();
    handlerOf(b).failUpdates = true;
    a->setHeight(30); // b's position changes first, then a's height: b is reported first
    CError* e = root->updateTree();
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->getLineCount(), 4); // message, the report, the pass, the tree
    EXPECT_EQ(e->getLine(0), "Report refused");
    releaseError(e);
    ASSERT_NE(net().getLayoutList(), nullptr);
    EXPECT_EQ(net().getLayoutList()->getCount(), 1);
    // The pass stopped at b's report, so a is what remains in the list for the next pass.
    EXPECT_EQ((*net().getLayoutList())[0], a);
    handlerOf(b).failUpdates = false;
    pass();
    EXPECT_EQ(handlerOf(b).lastTotal(), (std::vector<double>{125, 30, 50, 20}));

    handlerOf(a).failCompactSize = true;
    net().queueAnimation(b);
    // Requests run last queued first, so a must be queued after b to fail before b is asked.
    net().queueAnimation(a);
    log.clear();
    e = root->updateTree();
    ASSERT_NE(e, nullptr);
    releaseError(e);
    EXPECT_EQ(log, std::vector<std::string>{"a:compact"});
    handlerOf(a).failCompactSize = false;
    delete b; // must not touch the freed list
    areas.erase(areas.begin() + 2);
    log.clear();
    pass();
    // The failed request is dropped with its list, so a later pass must not start with it again.
    EXPECT_TRUE(log.empty() || log[0] != "a:compact");
}

TEST_F(LayoutSolver, ChangesMadeInsideAReportAreLaidOutInTheSamePass)
{
    A* a = make(root, "a", A::PlacementTop, 50, 20);
    A* b = make(root, "b", A::PlacementTop, 50, 20);
    pass();
    handlerOf(a).onReport = [&] { b->setHeight(35); };
    a->setWidth(60);
    log.clear();
    pass();
    // The change to b is made while a is being reported, yet b is reported once, in this same pass
    // and with the new height.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(handlerOf(b).lastTotal(), (std::vector<double>{125, 20, 50, 35}));
    EXPECT_EQ(net().getLayoutList(), nullptr);
}

TEST_F(LayoutSolver, ALayoutThatNeverSettlesEndsWithAnError)
{
    A* a = make(root, "a", A::PlacementTop, 50, 20);
    pass();
    bool tall = false;
    // Each report changes the height again, 30 then 20 then 30, so each round queues the area for
    // another one.
    handlerOf(a).onReport = [&] {
        tall = !tall;
        a->setHeight(tall ? 30 : 20);
    };
    a->setWidth(60);
    CError* e = root->updateTree();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getLine(0), "The layout does not settle after 1000 passes");
    releaseError(e);
    EXPECT_NE(net().getLayoutList(), nullptr);
    // With the toggling gone, the work still queued settles and the tree is usable after the
    // error.
    handlerOf(a).onReport = nullptr;
    pass();
}

TEST_F(LayoutSolver, AnimationRequestsRunLastQueuedFirstAndThePassRepeats)
{
    A* a = make(root, "a", A::PlacementTop, 50, 20);
    A* b = make(root, "b", A::PlacementTop, 50, 20);
    pass();
    log.clear();
    net().queueAnimation(a);
    net().queueAnimation(b);
    pass();
    // Only the compact size calls appear: no geometry changed, so no area is reported.
    EXPECT_EQ(log, (std::vector<std::string>{"b:compact", "a:compact"}));
}

} // namespace
} // namespace zel
