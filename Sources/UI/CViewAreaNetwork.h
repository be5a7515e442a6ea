#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "UI/CViewAreaFormula.h"
#include "UI/CViewAreaValue.h"

namespace zel {

class CViewArea;

// One list of areas waiting for the same work; lives in a pool block.
using CViewAreaList = CArray<CViewArea*>;

// Every layout number of one window, as constants and postfix formulas that are re-evaluated
// depth first when one of their inputs changes, and the four lists through which the areas,
// the layout pass and the render tick hand work to each other. Main thread only; owned by the
// root area.
class CViewAreaNetwork : public CCheckedObject {
public:
    static constexpr int32_t kChunkShift = 11;
    static constexpr int32_t kChunkSize = 1 << kChunkShift;
    static constexpr int32_t kStackSize = 256;
    static constexpr int32_t kMaxLevel = 200;

    CViewAreaNetwork() noexcept = default;
    ~CViewAreaNetwork();
    CViewAreaNetwork(const CViewAreaNetwork&) = delete;
    CViewAreaNetwork& operator=(const CViewAreaNetwork&) = delete;

    // A constant 0.0 owned by the area; the record's address goes to out and stays valid
    // until the record is released.
    int32_t allocValue(CViewArea* owner, CViewAreaValue*& out);
    void releaseValue(int32_t index);
    void setConstant(int32_t index, double v);
    // Refuses (changing nothing) a formula that could need more than kStackSize values.
    void setFormula(int32_t index, const CViewAreaFormula& formula);
    void clearFormula(int32_t index);
    int32_t addConstant(double v);

    void queueArrange(CViewArea* area) { queue(arrangeList, kArrangeMark, area); }
    // The same without telling the area's handler: for an area that leaves while its window is
    // torn down, when what the handler would tell may be gone already.
    void queueArrangeUntold(CViewArea* area) { queue(arrangeList, kArrangeMark, area, false); }
    void queueAnimation(CViewArea* area) { queue(animationList, kAnimationMark, area); }
    void queueRepaint(CViewArea* area) { queue(repaintList, kRepaintMark, area); }
    void queueLayout(CViewArea* area) { queue(layoutList, kLayoutMark, area); }
    void removeArea(CViewArea* area) noexcept;

    // The drain protocol: the whole list (null when there is none), leaving the network's
    // empty so that anything queued meanwhile starts a new one; freeList ends a taken list.
    CViewAreaList* takeArrangeList() noexcept { return take(arrangeList, kArrangeMark); }
    CViewAreaList* takeAnimationList() noexcept { return take(animationList, kAnimationMark); }
    CViewAreaList* takeRepaintList() noexcept { return take(repaintList, kRepaintMark); }
    CViewAreaList* takeLayoutList() noexcept { return take(layoutList, kLayoutMark); }
    static void freeList(CViewAreaList* list) noexcept;
    static void removeFromList(CViewAreaList* list, CViewArea* area) noexcept;

    const CViewAreaList* getArrangeList() const noexcept { return arrangeList; }
    const CViewAreaList* getAnimationList() const noexcept { return animationList; }
    const CViewAreaList* getRepaintList() const noexcept { return repaintList; }
    const CViewAreaList* getLayoutList() const noexcept { return layoutList; }

    CViewAreaValue& record(int32_t index) noexcept
    {
        return chunks[index >> kChunkShift][index & (kChunkSize - 1)];
    }
    double getValue(int32_t index) noexcept { return record(index).value; }
    int32_t getRecordCount() const noexcept { return recordCount; }
    int32_t getChunkCount() const noexcept { return chunkCount; }
    int32_t getConstantCount() const noexcept { return constants.getCount(); }
    // Records on the free list; with getRecordCount, what a leak check compares.
    int32_t getFreeCount() const noexcept;

    // Diagnostics: formulas run so far, and, when a trace is set, the index of each one run.
    int64_t getEvaluationCount() const noexcept { return evaluationCount; }
    void setEvaluationTrace(CArray<int32_t>* trace) noexcept { evaluationTrace = trace; }

private:
    void evaluate(int32_t index, int32_t level);
    void setValue(int32_t index, int32_t level, double v);
    void resizeStore(int32_t count);
    // Removes index from the dependents of every record its formula refers to, and empties it.
    void unlinkFormula(int32_t index) noexcept;
    void removeDependent(int32_t from, uint32_t dependent) noexcept;
    void addDependent(int32_t to, uint32_t dependent);
    // The formula's result, false when it does not leave exactly one value.
    bool compute(const CViewAreaValue& r, double& out) const noexcept;
    static constexpr uint8_t kArrangeMark = 1;
    static constexpr uint8_t kAnimationMark = 2;
    static constexpr uint8_t kRepaintMark = 4;
    static constexpr uint8_t kLayoutMark = 8;
    static void queue(CViewAreaList*& list, uint8_t mark, CViewArea* area, bool tell = true);
    static CViewAreaList* take(CViewAreaList*& list, uint8_t mark) noexcept;

    CArray<double> constants;
    int32_t freeHead = -1;
    // Records from here on were never handed out (and are on no free list).
    int32_t firstUnused = 0;
    CViewAreaList* arrangeList = nullptr;
    CViewAreaList* animationList = nullptr;
    CViewAreaList* repaintList = nullptr;
    CViewAreaList* layoutList = nullptr;
    int32_t recordCount = 0;
    int32_t chunkCount = 0;
    CArray<CViewAreaValue*> chunks;
    int64_t evaluationCount = 0;
    CArray<int32_t>* evaluationTrace = nullptr;
};

} // namespace zel
