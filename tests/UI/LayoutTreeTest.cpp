/*
 * Runs layout passes over a generated tree of 2000 areas and checks coverage, locality and steady
 * cost. The first pass must reach nearly the whole tree, a change to one leaf must recompute only
 * records that depend on it, and repeated changes must neither allocate from the system nor lock a
 * mutex. Each test starts with a full pass, since dependents, reports and list capacity mean
 * little before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Core/CError.h"
#include "UI/CViewArea.h"
#include "support/CLayoutTreeKit.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using A = CViewArea;

// Updates the tree and then empties the repaint list, so that repaint requests do not pile up from
// one pass to the next.
void pass(A* root)
{
    CError* e = root->updateTree();
    ASSERT_EQ(e, nullptr) << joinErrors(e).narrowChars();
    // The render tick's part: it takes the repaint list after every pass.
    CViewAreaNetwork::freeList(root->getNetwork()->takeRepaintList());
}

// The record and every record whose formula reads it, directly or through others.
std::set<int32_t> dependentsOf(CViewAreaNetwork& net, int32_t record)
{
    // The set starts with the record itself and also stops the walk from visiting a record twice
    // when several paths lead to it.
    std::set<int32_t> seen{record};
    std::vector<int32_t> open{record};
    while (!open.empty()) {
        const int32_t r = open.back();
        open.pop_back();
        const CViewAreaValue& v = net.record(r);
        for (int32_t i = 0; i < v.dependentCount; ++i)
            if (seen.insert(int32_t(v.dependents()[i])).second)
                open.push_back(int32_t(v.dependents()[i]));
    }
    return seen;
}

class LayoutTree : public ::testing::Test {
protected:
    LayoutTree() : tree(2000) {}
    test::CLayoutTree tree;
};

TEST_F(LayoutTree, TheWholeTreeIsLaidOut)
{
    ASSERT_EQ(tree.areas.size(), 2000u);
    pass(tree.root());
    int32_t reported = 0;
    for (size_t i = 0; i < tree.areas.size(); ++i) {
        // Counts an area once, however many reports its handler received.
        reported += !tree.handlers[i]->reports.empty();
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(std::isfinite(tree.areas[i]->getTotalRect()[k])) << i;
    }
    EXPECT_GT(reported, 1900);
    EXPECT_EQ(tree.root()->getNetwork()->getArrangeList(), nullptr);
    EXPECT_EQ(tree.root()->getNetwork()->getLayoutList(), nullptr);
}

TEST_F(LayoutTree, ALeafChangeReachesOnlyItsDependents)
{
    pass(tree.root());
    A* leaf = tree.fixedWidthLeaf();
    ASSERT_NE(leaf, nullptr);
    CViewAreaNetwork& net = *tree.root()->getNetwork();
    // Taken before the change, so the expected reach comes from the formulas and not from what the
    // pass happens to evaluate.
    const std::set<int32_t> reach = dependentsOf(net, leaf->slotIndex(A::Width));
    std::set<const A*> owners{leaf};
    for (int32_t r : reach)
        owners.insert(net.record(r).owner);
    ASSERT_GT(reach.size(), 0u);
    // At most a twentieth of the records may depend on the leaf; otherwise the checks below would
    // prove little.
    EXPECT_LT(reach.size(), size_t(net.getRecordCount() / 20));

    tree.clearReports();
    CArray<int32_t> trace;
    // The network writes into the local array, so the pointer is taken back before the trace is
    // read.
    net.setEvaluationTrace(&trace);
    leaf->setWidth(leaf->value(A::Width) + 7);
    pass(tree.root());
    net.setEvaluationTrace(nullptr);
    ASSERT_GT(trace.getCount(), 0);
    for (int32_t r : trace)
        EXPECT_TRUE(reach.count(r)) << r;
    int32_t reported = 0;
    for (size_t i = 0; i < tree.areas.size(); ++i) {
        if (tree.handlers[i]->reports.empty())
            continue;
        ++reported;
        // A report is allowed only for the leaf or for the owner of a dependent record.
        EXPECT_TRUE(owners.count(tree.areas[i])) << i;
    }
    EXPECT_GE(reported, 1);
}

TEST_F(LayoutTree, ASteadyPassMakesNoSystemAllocation)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    pass(tree.root());
    A* leaf = tree.fixedWidthLeaf();
    ASSERT_NE(leaf, nullptr);
    const double w = leaf->value(A::Width);
    // Warms up with the same two widths that are measured later, so that buffers have reached
    // their size before counting starts.
    for (int i = 0; i < 3; ++i) {
        leaf->setWidth(w + 5);
        pass(tree.root());
        leaf->setWidth(w);
        pass(tree.root());
    }
    tree.clearReports();
    test::CSystemCallScope scope;
    leaf->setWidth(w + 5);
    pass(tree.root());
    leaf->setWidth(w);
    pass(tree.root());
    // A third pass with nothing changed, so the idle path is counted too.
    pass(tree.root());
    // The counts are taken before the expectations, whose own work must not be included.
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
