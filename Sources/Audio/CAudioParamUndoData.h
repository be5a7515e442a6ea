#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamStorage;

// The values of one group before and after one user action.
struct CAudioParamUndoGroup {
    int32_t group = 0;
    int32_t elementSize = 1;
    int32_t dataType = 0;
    uint8_t singleGroup = 0;
    uint8_t singleElement = 0;
    int32_t beforeCount = 0;
    int32_t afterCount = 0;
    CArray<double> beforeValues;
    CArray<double> afterValues;
    // The items the string and raw values of both arrays name.
    CAudioParamData items;

    void copyFrom(const CAudioParamUndoGroup& other);
};

// Every group of one parameter that an action changed.
struct CAudioParamUndoParam {
    // In recording order; add them with addGroup only, which keeps byGroup in step.
    CPtrArray<CAudioParamUndoGroup> groups;
    // Elements editors changed under this undo data: element x 256 + group.
    CTreeMap<int32_t, CAudioParam*> touched;

    CAudioParamUndoGroup* findGroup(int32_t group) const;
    // A new record for group at the end of groups.
    CAudioParamUndoGroup* addGroup(int32_t group);

private:
    // The records of groups by group number: a data set of many groups is recorded without a
    // search through every group recorded before it.
    CTreeMap<int32_t, CAudioParamUndoGroup*> byGroup;
};

// One entry of the undo history, or an undo record being collected: per changed parameter
// (by name, in name order) and group, the values before and after.
class CAudioParamUndoData : public CCheckedObject {
public:
    CAudioParamUndoData() noexcept = default;
    CAudioParamUndoData(const CAudioParamUndoData&) = delete;
    CAudioParamUndoData& operator=(const CAudioParamUndoData&) = delete;

    // The first before state of an action stays: a group already recorded is left alone.
    void recordBefore(const CString& paramName, int32_t group, const CAudioParamStorage& values, bool absent);
    // Records the values after the change; nothing without a before record or when the format changed.
    void recordAfter(const CString& paramName, int32_t group, const CAudioParamStorage& values, bool absent);
    // Folds the newer data's after values into this entry when both cover the same groups.
    bool merge(const CAudioParamUndoData& newer);
    // One undo step / one redo step, handed to the audio thread as one batch.
    void applyBefore(CAudioParamCollector* collector);
    void applyAfter(CAudioParamCollector* collector);
    // A deep copy.
    CAudioParamUndoData* clone() const;
    int32_t getGroupRecordCount() const;
    // Whether every group ends as it began: same element count, same values, same texts and
    // bytes. Undoing such an entry would change nothing.
    bool changesNothing() const;
    // The touched-element maps of all parameters, in parameter order.
    void collectTouched(CArray<const CTreeMap<int32_t, CAudioParam*>*>& out) const;

    CString name;
    uint8_t mergeable = 0;
    uint32_t mergeId = 0;
    CTreeMap<CString, CAudioParamUndoParam> params;

private:
    void apply(CAudioParamCollector* collector, bool after);
};

} // namespace zel
