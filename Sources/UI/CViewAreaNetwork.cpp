/*
 * Holds the numbers behind the view areas as a graph: a record has a value, possibly a postfix
 * formula over other records and constants, and a list of the records whose formulas read it.
 * Setting a constant or a formula pushes a changed value depth first through the dependents,
 * stopping where a result stays the same, and queues the owners of changed values for layout.
 * Records live in chunks that stay put while the store grows. Released records are handed out
 * again first, so a formula must be unlinked from its inputs before its record is reused.
 */
#include "UI/CViewAreaNetwork.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/CViewArea.h"

namespace zel {

namespace {

// The most values the formula can hold on the stack at once. OpMaxN is taken as leaving the
// depth as it was, its least effect; every other word has a fixed effect. Operand words are
// stepped over.
int32_t deepestStack(const CViewAreaFormula& f) noexcept
{
    // A formula of two operands and an add goes 1, 2, 1, so the deepest is 2. Too few operands
    // stop at 0 here; compute turns such a formula down.
    int32_t depth = 0;
    int32_t deepest = 0;
    const int32_t n = f.getCount();
    for (int32_t i = 0; i < n; ++i) {
        switch (f[i]) {
        case CViewAreaFormula::OpConst:
        case CViewAreaFormula::OpRef:
            ++depth;
            ++i;
            break;
        case CViewAreaFormula::OpDiv:
        case CViewAreaFormula::OpMax:
        case CViewAreaFormula::OpMin:
        case CViewAreaFormula::OpSub:
        case CViewAreaFormula::OpMul:
        case CViewAreaFormula::OpAdd:
            depth = depth > 1 ? depth - 1 : 0;
            break;
        case CViewAreaFormula::OpDivOr:
        case CViewAreaFormula::OpClamp:
            depth = depth > 2 ? depth - 2 : 0;
            break;
        default:
            break;
        }
        if (depth > deepest)
            deepest = depth;
    }
    return deepest;
}

} // namespace

CViewAreaNetwork::~CViewAreaNetwork()
{
    for (int32_t i = chunkCount - 1; i >= 0; --i)
        freePoolBlock(chunks[i]);
    freeList(arrangeList);
    freeList(animationList);
    freeList(repaintList);
    freeList(layoutList);
}

int32_t CViewAreaNetwork::allocValue(CViewArea* owner, CViewAreaValue*& out)
{
    int32_t index = freeHead;
    if (index >= 0) {
        freeHead = record(index).nextFree;
    } else {
        // Records never used are taken in order, so a chunk's pages are written (and mapped by
        // the system) only as far as the network has grown.
        if (firstUnused == recordCount)
            resizeStore(recordCount + 1);
        index = firstUnused++;
    }
    CViewAreaValue& r = record(index);
    // No constructor has run on a record from a new chunk, and a reused one keeps old fields, so
    // the start state is written here.
    r.value = 0.0;
    r.owner = owner;
    r.formulaBlock = nullptr;
    r.formulaCapacity = CViewAreaValue::kInlineWords;
    r.formulaLength = 0;
    r.nextFree = -1;
    r.dependentCount = 0;
    r.dependentCapacity = CViewAreaValue::kInlineDependents;
    r.dependentBlock = nullptr;
    out = &r;
    return index;
}

int32_t CViewAreaNetwork::getFreeCount() const noexcept
{
    int32_t n = 0;
    // The walk ends at -1; the bound on n keeps a list that closed on itself from looping without
    // end.
    for (int32_t i = freeHead; i >= 0 && n <= recordCount; ++n)
        i = const_cast<CViewAreaNetwork*>(this)->record(i).nextFree;
    return n + (recordCount - firstUnused);
}

void CViewAreaNetwork::resizeStore(int32_t count)
{
    // Rounded up to whole chunks: with 256 records to a chunk, 257 would need two. allocValue asks
    // for one more record and gets a chunk of them.
    const int32_t wanted = (count + kChunkSize - 1) >> kChunkShift;
    while (chunkCount > wanted)
        freePoolBlock(chunks[--chunkCount]);
    chunks.setCount(chunkCount);
    while (chunkCount < wanted) {
        chunks.add(static_cast<CViewAreaValue*>(allocBlock(sizeof(CViewAreaValue) * size_t(kChunkSize))));
        ++chunkCount;
    }
    recordCount = chunkCount * kChunkSize;
}

void CViewAreaNetwork::releaseValue(int32_t index)
{
    if (index < 0 || index >= firstUnused)
        return;
    CViewAreaValue& r = record(index);
    // Each dependent becomes a constant holding its value, unlinked from all its old inputs:
    // left listed with them, it would be cleared again when one of them is released after
    // its record has been handed to another formula.
    while (r.dependentCount > 0) {
        // The first entry is taken each time, because unlinking that dependent removes it from
        // this list.
        const uint32_t d = r.dependents()[0];
        const int32_t before = r.dependentCount;
        if (d < uint32_t(firstUnused))
            unlinkFormula(int32_t(d));
        // If the dependent's formula did not name this record, the entry is dropped directly, or
        // the loop would not end.
        if (r.dependentCount == before)
            removeDependent(index, d);
    }
    // Its inputs must forget it too, and before the block goes, since unlinkFormula reads the
    // words from there.
    unlinkFormula(index);
    if (r.formulaBlock)
        freePoolBlock(r.formulaBlock);
    r.formulaBlock = nullptr;
    r.formulaCapacity = CViewAreaValue::kInlineWords;
    if (r.dependentBlock)
        freePoolBlock(r.dependentBlock);
    r.dependentBlock = nullptr;
    r.dependentCapacity = CViewAreaValue::kInlineDependents;
    r.value = 0.0;
    r.nextFree = freeHead;
    freeHead = index;
}

void CViewAreaNetwork::unlinkFormula(int32_t index) noexcept
{
    CViewAreaValue& r = record(index);
    const uint32_t* w = r.words();
    const int32_t n = r.formulaLength;
    // Only the length is reset; the words stay readable for the walk below, and the value is kept.
    r.formulaLength = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (w[i] == CViewAreaFormula::OpRef) {
            if (w[i + 1] < uint32_t(firstUnused))
                removeDependent(int32_t(w[i + 1]), uint32_t(index));
            // Steps over the operand, which could otherwise be taken for an operator of the same
            // number.
            ++i;
        } else if (w[i] == CViewAreaFormula::OpConst) {
            ++i;
        }
    }
}

void CViewAreaNetwork::removeDependent(int32_t from, uint32_t dependent) noexcept
{
    CViewAreaValue& r = record(from);
    uint32_t* d = r.dependents();
    for (int32_t i = 0; i < r.dependentCount; ++i) {
        if (d[i] == dependent) {
            for (int32_t j = i + 1; j < r.dependentCount; ++j)
                d[j - 1] = d[j];
            --r.dependentCount;
            return;
        }
    }
}

void CViewAreaNetwork::addDependent(int32_t to, uint32_t dependent)
{
    CViewAreaValue& r = record(to);
    uint32_t* d = r.dependents();
    // A formula naming the same value twice, as in x + x, is listed once and so evaluated once per
    // change of x.
    for (int32_t i = 0; i < r.dependentCount; ++i)
        if (d[i] == dependent)
            return;
    // Entries are copied before the old block is freed; there is no block while the list still
    // fits in the record.
    if (r.dependentCount >= r.dependentCapacity) {
        const int32_t capacity = growCapacity(r.dependentCapacity, r.dependentCount + 1);
        auto* block = static_cast<uint32_t*>(allocBlock(sizeof(uint32_t) * size_t(capacity)));
        for (int32_t i = 0; i < r.dependentCount; ++i)
            block[i] = d[i];
        if (r.dependentBlock)
            freePoolBlock(r.dependentBlock);
        r.dependentBlock = block;
        r.dependentCapacity = capacity;
        d = block;
    }
    d[r.dependentCount++] = dependent;
}

void CViewAreaNetwork::setConstant(int32_t index, double v)
{
    // Unlinked even if the value is unchanged, or the old formula would overwrite the constant
    // later.
    unlinkFormula(index);
    CViewAreaValue& r = record(index);
    if (sameValue(r.value, v))
        return;
    r.value = v;
    // Dependents are read by index each time: an evaluation may grow another record's list,
    // never this one's, but reading afresh keeps that true by construction.
    for (int32_t i = 0; i < r.dependentCount; ++i)
        evaluate(int32_t(r.dependents()[i]), 0);
    queueLayout(r.owner);
}

void CViewAreaNetwork::setFormula(int32_t index, const CViewAreaFormula& formula)
{
    CViewAreaValue& r = record(index);
    const int32_t n = formula.getCount();
    // The same words need no work, since changes in their inputs have been passed on already.
    if (r.formulaLength >= 1 && r.formulaLength == n) {
        const uint32_t* w = r.words();
        int32_t i = 0;
        while (i < n && w[i] == formula[i])
            ++i;
        if (i == n)
            return;
    }
    // Turned down before anything is touched, so the former formula and value stay in force.
    if (deepestStack(formula) > kStackSize)
        return;
    unlinkFormula(index);
    // The old words are not copied: they have just been unlinked and are replaced in full.
    if (n > r.formulaCapacity) {
        const int32_t capacity = growCapacity(r.formulaCapacity, n);
        if (r.formulaBlock)
            freePoolBlock(r.formulaBlock);
        r.formulaBlock = static_cast<uint32_t*>(allocBlock(sizeof(uint32_t) * size_t(capacity)));
        r.formulaCapacity = capacity;
    }
    uint32_t* w = r.words();
    for (int32_t i = 0; i < n; ++i)
        w[i] = formula[i];
    r.formulaLength = n;
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (w[i] == CViewAreaFormula::OpRef) {
            if (w[i + 1] < uint32_t(firstUnused))
                addDependent(int32_t(w[i + 1]), uint32_t(index));
            ++i;
        } else if (w[i] == CViewAreaFormula::OpConst) {
            ++i;
        }
    }
    evaluate(index, 0);
}

void CViewAreaNetwork::clearFormula(int32_t index)
{
    // The record keeps its last value and acts as a constant from here on.
    unlinkFormula(index);
}

int32_t CViewAreaNetwork::addConstant(double v)
{
    const int32_t n = constants.getCount();
    for (int32_t i = 0; i < n; ++i) {
        const double c = constants[i];
        // Constants this close share one index: 1000.1 finds a stored 1000, as 0.1 is below
        // 0.20001. Zero matches only zero.
        if (std::fabs(c - v) <= (std::fabs(c) + std::fabs(v)) * 0.0001)
            return i;
    }
    constants.add(v);
    return n;
}

// Kept apart from evaluate so that the stack array is gone before the propagation recurses.
[[gnu::noinline]] bool CViewAreaNetwork::compute(const CViewAreaValue& r, double& out) const noexcept
{
    double s[kStackSize];
    int32_t top = 0; // values on the stack
    const uint32_t* w = r.words();
    const int32_t n = r.formulaLength;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t op = w[i];
        switch (op) {
        case CViewAreaFormula::OpConst:
        case CViewAreaFormula::OpRef: {
            if (i + 1 >= n || top >= kStackSize)
                return false;
            const uint32_t operand = w[++i];
            if (op == CViewAreaFormula::OpConst) {
                if (operand >= uint32_t(constants.getCount()))
                    return false;
                s[top++] = constants[int32_t(operand)];
            } else {
                if (operand >= uint32_t(firstUnused))
                    return false;
                // The high bits pick the chunk and the low ones the record in it, which needs
                // kChunkSize to be the power of two given by kChunkShift.
                s[top++] = chunks[int32_t(operand) >> kChunkShift][operand & (kChunkSize - 1)].value;
            }
            break;
        }
        case CViewAreaFormula::OpHalf:
        case CViewAreaFormula::OpFloor:
        case CViewAreaFormula::OpRound:
            if (top < 1)
                return false;
            s[top - 1] = op == CViewAreaFormula::OpHalf    ? s[top - 1] * 0.5
                         : op == CViewAreaFormula::OpFloor ? std::floor(s[top - 1])
                                                           : roundHalfAway(s[top - 1]);
            break;
        case CViewAreaFormula::OpDiv:
        case CViewAreaFormula::OpMax:
        case CViewAreaFormula::OpMin:
        case CViewAreaFormula::OpSub:
        case CViewAreaFormula::OpMul:
        case CViewAreaFormula::OpAdd: {
            if (top < 2)
                return false;
            const double a = s[top - 2];
            const double b = s[top - 1];
            double v;
            switch (op) {
            case CViewAreaFormula::OpDiv: v = a / b; break;
            case CViewAreaFormula::OpMax: v = a > b ? a : b; break;
            case CViewAreaFormula::OpMin: v = a < b ? a : b; break;
            case CViewAreaFormula::OpSub: v = a - b; break;
            case CViewAreaFormula::OpMul: v = a * b; break;
            default: v = a + b; break;
            }
            // The result replaces a: from a top of 3 it goes to s[1] and top becomes 2.
            s[--top - 1] = v;
            break;
        }
        case CViewAreaFormula::OpDivOr:
        case CViewAreaFormula::OpClamp: {
            if (top < 3)
                return false;
            const double a = s[top - 3];
            const double b = s[top - 2];
            const double c = s[top - 1];
            double v;
            if (op == CViewAreaFormula::OpDivOr) {
                // True exactly for a non-zero finite divisor.
                v = std::fabs(b) > 0.0001 * std::fabs(b) ? a / b : c;
            } else {
                // The upper limit is applied last and wins: 5 with limits 10 and 8 gives 8.
                v = a > b ? a : b;
                v = v < c ? v : c;
            }
            top -= 2;
            s[top - 1] = v;
            break;
        }
        case CViewAreaFormula::OpMaxN: {
            if (top < 1)
                return false;
            const double c = roundHalfAway(s[top - 1]);
            // A count that is negative or names more values than lie below it gives no value.
            if (!(c >= 0.0) || c > double(top - 1))
                return false;
            const int32_t count = int32_t(c);
            if (count == 0) {
                s[top - 1] = 0.0;
                break;
            }
            // For 3, 7, 5 and a count of 3, top is 4 and first is 0; the 7 lands in s[0] and top
            // falls to 1.
            double m = -1e20;
            const int32_t first = top - 1 - count;
            for (int32_t k = first; k < top - 1; ++k)
                if (s[k] > m)
                    m = s[k];
            s[first] = m;
            top = first + 1;
            break;
        }
        default:
            break; // unknown words are stepped over
        }
    }
    // A formula must end with exactly one value. Otherwise out is untouched and evaluate leaves
    // the old result in place.
    if (top != 1)
        return false;
    out = s[0];
    return true;
}

void CViewAreaNetwork::evaluate(int32_t index, int32_t level)
{
    if (index < 0 || index >= firstUnused)
        return;
    const CViewAreaValue& r = record(index);
    if (r.formulaLength < 1)
        return;
    ++evaluationCount;
    if (evaluationTrace != nullptr)
        evaluationTrace->add(index);
    double v;
    if (compute(r, v))
        setValue(index, level + 1, v);
}

void CViewAreaNetwork::setValue(int32_t index, int32_t level, double v)
{
    CViewAreaValue& r = record(index);
    // Ends the propagation where nothing changes, which also lets a cycle stop once it has
    // settled.
    if (sameValue(r.value, v))
        return;
    // Each dependent lies one level deeper, so a cycle that does not settle is cut off here, with
    // this value unchanged, instead of using up the call stack.
    if (level > kMaxLevel) {
        char line[64];
        std::snprintf(line, sizeof line, "Too many recursions (level %i)", int(level));
        consolePrint(line, true);
        return;
    }
    r.value = v;
    // Depth first: if a feeds b and c and both feed d, d is first computed with the old c and
    // again after c has changed.
    for (int32_t i = 0; i < r.dependentCount; ++i)
        evaluate(int32_t(r.dependents()[i]), level);
    queueLayout(r.owner);
}

// Each area marks the lists of the network that hold it, so that a propagation, which queues
// the same owners over and over, costs one test per value instead of a walk of the list.
void CViewAreaNetwork::queue(CViewAreaList*& list, uint8_t mark, CViewArea* area, bool tell)
{
    if (area == nullptr || (area->queuedLists & mark) != 0)
        return;
    const bool first = list == nullptr;
    if (first)
        list = new (allocBlock(sizeof(CViewAreaList))) CViewAreaList();
    list->add(area);
    // Marked before the handler is told, so queueing the same area from within the call returns at
    // once.
    area->queuedLists = uint8_t(area->queuedLists | mark);
    // Only the first area of a new list tells its handler, so there is one call per batch, not one
    // per area.
    if (first && tell) {
        if (CViewAreaUpdateHandler* handler = area->getHandler())
            handler->onAreaWorkQueued();
    }
}

CViewAreaList* CViewAreaNetwork::take(CViewAreaList*& list, uint8_t mark) noexcept
{
    CViewAreaList* taken = list;
    // The list passes to the caller and the marks are cleared, so an area changed while the batch
    // is worked through goes into a fresh list.
    list = nullptr;
    if (taken != nullptr)
        for (CViewArea* a : *taken)
            a->queuedLists = uint8_t(a->queuedLists & ~mark);
    return taken;
}

void CViewAreaNetwork::removeFromList(CViewAreaList* list, CViewArea* area) noexcept
{
    if (list == nullptr)
        return;
    // The area's mark is left as it is: take has already cleared it for the lists it hands out,
    // and removeArea resets the marks itself.
    for (int32_t i = 0; i < list->getCount(); ++i) {
        if ((*list)[i] == area) {
            list->removeAt(i);
            return;
        }
    }
}

void CViewAreaNetwork::removeArea(CViewArea* area) noexcept
{
    removeFromList(arrangeList, area);
    removeFromList(animationList, area);
    removeFromList(repaintList, area);
    removeFromList(layoutList, area);
    area->queuedLists = 0;
}

void CViewAreaNetwork::freeList(CViewAreaList* list) noexcept
{
    if (list == nullptr)
        return;
    // The list was built by placement new in a pool block, so its destructor is called by hand
    // before the block goes back.
    list->~CViewAreaList();
    freePoolBlock(list);
}

} // namespace zel
