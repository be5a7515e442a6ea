/*
 * Exercises a network of numeric records, each holding a constant or a postfix formula over other
 * records and interned constants. Setting a record updates the records that depend on it and
 * queues the owners of changed ones for layout, all before the call returns, so the tests read
 * values and lists right afterwards. They cover the arithmetic, the limits on stack and recursion,
 * the reuse of records, and the bookkeeping of dependents that must stay right when formulas are
 * replaced or inputs released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using F = CViewAreaFormula;

// A network of its own, apart from any area's; areas (each the root of another network)
// serve only as the owners of its records.
class ViewAreaNetwork : public ::testing::Test {
protected:
    ViewAreaNetwork()
    {
        for (auto*& o : owners) {
            o = new CViewArea(nullptr, nullptr, false);
            // An area is queued on one network at a time: empty the lists of its own.
            CViewAreaNetwork* own = o->getNetwork();
            // Taking a list detaches it from its network, and whoever took it has to free it.
            for (CViewAreaList* l : {own->takeArrangeList(), own->takeAnimationList(), own->takeRepaintList(),
                                     own->takeLayoutList()})
                CViewAreaNetwork::freeList(l);
        }
    }
    ~ViewAreaNetwork() override
    {
        for (auto* o : owners)
            delete o;
    }
    CViewArea* owner(int i) { return owners[i]; }
    int32_t alloc(int ownerId = 0)
    {
        // Only the index is of use here; the tests reach the record itself through net.record().
        CViewAreaValue* r;
        return net.allocValue(owner(ownerId), r);
    }
    // A formula holds the index of a constant, not the number, so the constant is added to the
    // network first.
    void push(F& f, double v) { f.constant(net.addConstant(v)); }
    std::vector<CViewArea*> takeLayout()
    {
        // There is no list when nothing was queued, which gives an empty vector. The entries are
        // copied out before the list is freed.
        std::vector<CViewArea*> out;
        if (CViewAreaList* l = net.takeLayoutList()) {
            out.assign(l->begin(), l->end());
            CViewAreaNetwork::freeList(l);
        }
        return out;
    }

    CViewArea* owners[3];
    CViewAreaNetwork net;
};

// All values are pushed first and the operators follow in order. Without hasValue, expected is
// ignored and the record must keep what it had.
struct OpCase {
    const char* name;
    std::vector<double> pushed;
    std::vector<uint32_t> ops;
    bool hasValue;
    double expected;
};

TEST_F(ViewAreaNetwork, OperatorsComputeAsTheTableSays)
{
    constexpr double kStale = 12345.0; // what a record keeps when its formula gives no value
    // The last value pushed is the top of the stack. {10, 4, 3, 2} with mul, sub, add runs as 3 *
    // 2 = 6, 4 - 6 = -2, 10 + -2 = 8. The clamp takes value, lower and upper bound: 5 is raised to
    // 10, then cut to 8. maxN finds its count on top, so {1, 2, 3} asks for three values where two
    // are left. Halves round away from zero.
    const std::vector<OpCase> cases = {
        {"div-or by zero takes the fallback", {1, 0, 7}, {F::OpDivOr}, true, 7},
        {"div-or by a tiny divisor divides", {1, 1e-300, 7}, {F::OpDivOr}, true, 1e300},
        {"div has no guard", {1, 4}, {F::OpDiv}, true, 0.25},
        {"maxN of none is 0", {0}, {F::OpMaxN}, true, 0},
        {"maxN of three", {-5, 2, 7, 3}, {F::OpMaxN}, true, 7},
        {"maxN is floored at -1e20", {-1e30, -1e25, 2}, {F::OpMaxN}, true, -1e20},
        {"maxN with a negative count gives nothing", {1, 2, -1}, {F::OpMaxN}, false, 0},
        {"maxN counting beyond its values gives nothing", {1, 2, 3}, {F::OpMaxN}, false, 0},
        {"round 2.5", {2.5}, {F::OpRound}, true, 3},
        {"round -2.5", {-2.5}, {F::OpRound}, true, -3},
        {"round -2.4", {-2.4}, {F::OpRound}, true, -2},
        {"floor -2.5", {-2.5}, {F::OpFloor}, true, -3},
        {"half", {9}, {F::OpHalf}, true, 4.5},
        {"clamp: the upper bound wins", {5, 10, 8}, {F::OpClamp}, true, 8},
        {"clamp within bounds", {5, 1, 8}, {F::OpClamp}, true, 5},
        {"max, then min", {3, 9, 4}, {F::OpMax, F::OpMin}, true, 3},
        {"mul, sub, add in postfix order", {10, 4, 3, 2}, {F::OpMul, F::OpSub, F::OpAdd}, true, 8},
        {"two values left change nothing", {1, 2}, {}, false, 0},
        {"too few operands change nothing", {1}, {F::OpAdd}, false, 0},
        {"unknown words are stepped over", {6, 7}, {99, F::OpMul, 200}, true, 42},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t r = alloc();
        // Set before the formula, so that a formula without a result can be told from one that
        // gives 0.
        net.setConstant(r, kStale);
        F f;
        for (double v : c.pushed)
            push(f, v);
        for (uint32_t op : c.ops)
            f.op(F::Op(op));
        net.setFormula(r, f);
        EXPECT_DOUBLE_EQ(net.getValue(r), c.hasValue ? c.expected : kStale);
    }
}

TEST_F(ViewAreaNetwork, MaxNReplacesOnlyItsItems)
{
    const int32_t r = alloc();
    F f;
    // 100 lies below the two items and the count. maxN must take just those three and leave 100
    // for the subtraction: 100 - 2 = 98.
    push(f, 100);
    push(f, 1);
    push(f, 2);
    push(f, 2);
    f.op(F::OpMaxN); // 100, 2
    f.op(F::OpSub);
    net.setFormula(r, f);
    EXPECT_EQ(net.getValue(r), 98);
}

TEST_F(ViewAreaNetwork, FormulasThatCouldOverflowTheStackAreRefused)
{
    for (int depth : {256, 257}) {
        SCOPED_TRACE(depth);
        const int32_t input = alloc();
        const int32_t r = alloc();
        // Gives r a working formula first, so that a refusal shows as the old one staying in
        // force.
        F follow;
        follow.ref(input);
        net.setFormula(r, follow);
        F f;
        // Every constant is pushed before the first add, so the stack grows to exactly depth
        // entries: 256 still fits, 257 is one too many.
        for (int i = 0; i < depth; ++i)
            push(f, 1.0);
        for (int i = 1; i < depth; ++i)
            f.op(F::OpAdd);
        net.setFormula(r, f);
        if (depth == 256) {
            EXPECT_EQ(net.getValue(r), 256.0);
        } else {
            // Refused: the old formula is still in place and still follows its input.
            net.setConstant(input, 9);
            EXPECT_EQ(net.getValue(r), 9.0);
        }
    }
}

TEST_F(ViewAreaNetwork, ConstantsAreInternedWithARelativeTolerance)
{
    // 1000.05 is off by 0.00005 of the value and shares the index, while 1001 is off by 0.001 and
    // gets its own. Against 0 no relative difference is small, so even 1e-300 stays apart. That
    // leaves four constants: 1000, 0, 1e-300 and 1001.
    EXPECT_EQ(net.addConstant(1000.0), net.addConstant(1000.05));
    EXPECT_EQ(net.addConstant(0.0), net.addConstant(0.0));
    EXPECT_NE(net.addConstant(0.0), net.addConstant(1e-300));
    EXPECT_NE(net.addConstant(1000.0), net.addConstant(1001.0));
    EXPECT_EQ(net.getConstantCount(), 4);
}

TEST_F(ViewAreaNetwork, RecordsComeInChunksAndAreReusedLastReleasedFirst)
{
    EXPECT_EQ(alloc(), 0);
    EXPECT_EQ(net.getRecordCount(), 2048);
    EXPECT_EQ(net.getChunkCount(), 1);
    // Kept to compare once a second chunk exists: pointers to records must survive growth.
    CViewAreaValue* first = &net.record(0);
    for (int i = 1; i < 2048; ++i)
        ASSERT_EQ(alloc(), i);
    EXPECT_EQ(net.getChunkCount(), 1);
    EXPECT_EQ(alloc(), 2048);
    EXPECT_EQ(net.getChunkCount(), 2);
    EXPECT_EQ(net.getRecordCount(), 4096);
    EXPECT_EQ(&net.record(0), first); // chunks never move
    // Released records are handed out again before new ones, the latest first: 3, then 7. Only
    // then does the count go on at 2049, since 2048 was given out above.
    net.releaseValue(7);
    net.releaseValue(3);
    EXPECT_EQ(alloc(), 3);
    EXPECT_EQ(alloc(), 7);
    EXPECT_EQ(alloc(), 2049);
}

TEST_F(ViewAreaNetwork, AChainOf200UpdatesAndTheNextStays)
{
    test::CRecordingConsole console;
    std::vector<int32_t> chain{alloc()};
    // Each record is the one before plus 1, so record i of the chain holds i. Building from the
    // front keeps each step short; only the change of chain[0] below runs through the whole
    // length.
    for (int i = 1; i <= 201; ++i) {
        const int32_t r = alloc();
        F f;
        f.ref(chain.back());
        push(f, 1.0);
        f.op(F::OpAdd);
        net.setFormula(r, f);
        chain.push_back(r);
    }
    ASSERT_EQ(net.getValue(chain[201]), 201);
    net.setConstant(chain[0], 5);
    // 200 links follow the change: 5 + 200 = 205. The link after them would be level 201, so it
    // keeps its old 201 and one line is written.
    EXPECT_EQ(net.getValue(chain[200]), 205);
    EXPECT_EQ(net.getValue(chain[201]), 201);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Too many recursions (level 201)"});
}

TEST_F(ViewAreaNetwork, ACycleStopsWithOneLine)
{
    test::CRecordingConsole console;
    const int32_t a = alloc();
    const int32_t b = alloc();
    F fa;
    fa.ref(b);
    push(fa, 1.0);
    fa.op(F::OpAdd);
    F fb;
    fb.ref(a);
    push(fb, 1.0);
    fb.op(F::OpAdd);
    net.setFormula(a, fa);
    // This closes the loop. Each record is the other plus 1, so the values never settle and only
    // the recursion limit ends the update.
    net.setFormula(b, fb);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Too many recursions (level 201)"});
}

TEST_F(ViewAreaNetwork, AChangeQueuesOwnersDeepestFirstAndOnlyWhenValuesChange)
{
    const int32_t a = alloc(0);
    const int32_t b = alloc(1);
    const int32_t c = alloc(2);
    F fb;
    fb.ref(a);
    fb.ref(a); // referenced twice, listed once
    fb.op(F::OpAdd);
    net.setFormula(b, fb);
    F fc;
    fc.ref(b);
    push(fc, 2.0);
    fc.op(F::OpMul);
    net.setFormula(c, fc);
    EXPECT_EQ(net.record(a).dependentCount, 1);
    // Drops what the setup queued, so that the next list holds the owners of this change alone.
    takeLayout();

    // a = 3 gives b = 3 + 3 = 6 and c = 6 * 2 = 12. The owner of the last dependent is queued
    // first and that of the changed record last.
    net.setConstant(a, 3);
    EXPECT_EQ(net.getValue(c), 12);
    EXPECT_EQ(takeLayout(), (std::vector<CViewArea*>{owner(2), owner(1), owner(0)}));

    // Within the relative epsilon nothing is stored or queued, but a formula is still dropped.
    net.setConstant(a, 3.0 * (1 + 1e-16));
    EXPECT_TRUE(takeLayout().empty());
    // c already holds 12, so no owner is queued, yet its formula goes and b loses its only
    // dependent.
    net.setConstant(c, 12.0);
    EXPECT_EQ(net.record(c).formulaLength, 0);
    EXPECT_EQ(net.record(b).dependentCount, 0);
    EXPECT_TRUE(takeLayout().empty());

    // The same words again evaluate nothing.
    const int64_t before = net.getEvaluationCount();
    net.setFormula(b, fb);
    EXPECT_EQ(net.getEvaluationCount(), before);
    F other;
    other.ref(a);
    // c no longer follows b, so this costs one evaluation and queues b's owner alone.
    net.setFormula(b, other); // 3, changed from 6
    EXPECT_EQ(net.getEvaluationCount(), before + 1);
    EXPECT_EQ(takeLayout(), std::vector<CViewArea*>{owner(1)});
}

TEST_F(ViewAreaNetwork, ListsKeepOneEntryAndADrainSeesOnlyWhatItTook)
{
    net.queueArrange(owner(0));
    net.queueArrange(owner(1));
    net.queueArrange(owner(0));
    CViewAreaList* taken = net.takeArrangeList();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->getCount(), 2);
    EXPECT_EQ(net.getArrangeList(), nullptr);
    // This starts a new list; the one being drained keeps its two entries, so a drain cannot grow
    // while it runs.
    net.queueArrange(owner(0)); // during the drain
    EXPECT_EQ(taken->getCount(), 2);
    ASSERT_NE(net.getArrangeList(), nullptr);
    EXPECT_EQ(net.getArrangeList()->getCount(), 1);
    CViewAreaNetwork::freeList(taken);

    net.queueRepaint(owner(0));
    net.queueLayout(owner(0));
    net.queueAnimation(owner(1));
    // Removing an area clears it from all the lists, including the arrange list begun during the
    // drain. The lists themselves stay, empty, and the other area's entry is untouched.
    net.removeArea(owner(0));
    EXPECT_EQ(net.getArrangeList()->getCount(), 0);
    EXPECT_EQ(net.getRepaintList()->getCount(), 0);
    EXPECT_EQ(net.getLayoutList()->getCount(), 0);
    EXPECT_EQ(net.getAnimationList()->getCount(), 1);
}

TEST_F(ViewAreaNetwork, AReleasedInputLeavesItsDependentsConstant)
{
    const int32_t a = alloc();
    const int32_t c = alloc();
    const int32_t b = alloc();
    net.setConstant(a, 2);
    net.setConstant(c, 3);
    F f;
    f.ref(a);
    f.ref(c);
    f.op(F::OpAdd);
    net.setFormula(b, f);
    ASSERT_EQ(net.getValue(b), 5);
    // b keeps its last value, 2 + 3 = 5, but loses the whole formula. It must also leave the
    // dependents of c, or the change of c below would still reach it.
    net.releaseValue(a);
    EXPECT_EQ(net.getValue(b), 5);
    EXPECT_EQ(net.record(b).formulaLength, 0);
    EXPECT_EQ(net.record(c).dependentCount, 0);
    net.setConstant(c, 30);
    EXPECT_EQ(net.getValue(b), 5);
}

// b's record is released and handed to a new formula while c, an input of b's old formula,
// lives on; releasing c afterwards must leave the new formula alone.
TEST_F(ViewAreaNetwork, ReleasingAnInputNeverClearsAReusedRecord)
{
    const int32_t a = alloc();
    const int32_t c = alloc();
    const int32_t d = alloc();
    const int32_t b = alloc();
    F f;
    f.ref(a);
    f.ref(c);
    f.op(F::OpAdd);
    net.setFormula(b, f);
    net.releaseValue(a);
    // Releasing a has already taken b's formula away. Now b's record is free too, and being the
    // last one released it is the next handed out, as the ASSERT confirms.
    net.releaseValue(b);
    const int32_t x = alloc();
    ASSERT_EQ(x, b);
    F g;
    g.ref(d);
    push(g, 2.0);
    g.op(F::OpMul);
    net.setFormula(x, g);
    net.releaseValue(c);
    // Five words: two for the reference, two for the constant and one for the operator. Had c
    // still listed b's old record, releasing c would have cleared them.
    EXPECT_EQ(net.record(x).formulaLength, 5);
    net.setConstant(d, 21);
    EXPECT_EQ(net.getValue(x), 42);
}

TEST_F(ViewAreaNetwork, OperandWordsAreNeverTakenForOpcodes)
{
    // Record 13 referenced, and a constant at index 13: both operands equal OpRef.
    std::vector<int32_t> r;
    for (int i = 0; i < 15; ++i)
        r.push_back(alloc());
    // Fourteen constants fill the indexes 0 to 13, so index 13 holds 14000. With 4 in record 13
    // the sum is 14004.
    for (int i = 0; i < 14; ++i)
        net.addConstant(double(i + 1) * 1000);
    net.setConstant(13, 4);
    F f;
    f.ref(13);
    f.constant(13);
    f.op(F::OpAdd);
    net.setFormula(14, f);
    EXPECT_EQ(net.getValue(14), 14004);
    // A walk through the words that took an operand for an opcode would read the word after it as
    // a record and count wrongly. Clearing walks the same words to undo the reference, and leaves
    // the value as it is.
    EXPECT_EQ(net.record(13).dependentCount, 1);
    net.clearFormula(14);
    EXPECT_EQ(net.record(13).dependentCount, 0);
    EXPECT_EQ(net.getValue(14), 14004);
}

TEST_F(ViewAreaNetwork, LongFormulasAndManyDependentsLeaveTheRecord)
{
    const int32_t a = alloc();
    std::vector<int32_t> users;
    for (int i = 0; i < 10; ++i) {
        const int32_t u = alloc();
        // Ten references and nine adds make 10 * 2 + 9 = 29 words. Each user names a ten times but
        // is listed once, which gives ten dependents, not a hundred.
        F f;
        for (int k = 0; k < 10; ++k)
            f.ref(a);
        for (int k = 1; k < 10; ++k)
            f.op(F::OpAdd);
        net.setFormula(u, f);
        users.push_back(u);
    }
    EXPECT_EQ(net.record(a).dependentCount, 10);
    net.setConstant(a, 1.5);
    for (int32_t u : users)
        EXPECT_EQ(net.getValue(u), 15);
    // Every one of the ten users has to lose its formula, not just the first few.
    net.releaseValue(a);
    for (int32_t u : users)
        EXPECT_EQ(net.record(u).formulaLength, 0);
}

} // namespace
} // namespace zel
