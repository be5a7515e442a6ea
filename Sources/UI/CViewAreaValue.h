#pragma once

#include <cstdint>

namespace zel {

class CViewArea;

// One number of a window's layout: a constant or a postfix formula over other records. Records
// live in chunks that never move, so areas keep their addresses; the chunk's memory is not
// constructed, and the network initialises every field when it hands a record out.
struct CViewAreaValue {
    static constexpr int32_t kInlineWords = 12;
    static constexpr int32_t kInlineDependents = 3;

    double value;
    CViewArea* owner;
    uint32_t* formulaBlock; // null while the words fit inside the record
    int32_t formulaCapacity;
    int32_t formulaLength; // 0: a constant
    uint32_t formulaInline[kInlineWords];
    int32_t nextFree;
    int32_t dependentCount;
    int32_t dependentCapacity;
    uint32_t dependentInline[kInlineDependents];
    uint32_t* dependentBlock; // null while the indices fit inside the record

    uint32_t* words() noexcept { return formulaBlock ? formulaBlock : formulaInline; }
    const uint32_t* words() const noexcept { return formulaBlock ? formulaBlock : formulaInline; }
    uint32_t* dependents() noexcept { return dependentBlock ? dependentBlock : dependentInline; }
    const uint32_t* dependents() const noexcept { return dependentBlock ? dependentBlock : dependentInline; }
};

} // namespace zel
