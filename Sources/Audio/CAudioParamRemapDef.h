#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// Parameter names of a process that resolve to other parameters: "orig" and "new", and any
// number of "content" children whose "value" holds "old = new" pairs separated by ";" (or by
// blanks when there is no ";"). The process definition enters the pairs into the collector's
// remap table when it makes a process.
class CAudioParamRemapDef : public CObject {
public:
    struct Pair : CCheckedObject {
        Pair(const CString& from, const CString& to) : oldName(from), newName(to) {}
        CString oldName;
        CString newName;
    };

    // Reads the pairs once the "content" children exist; at least one pair is required.
    CError* initChilds() override;

    const CPtrArray<Pair>& getPairs() const noexcept { return pairs; }

private:
    CPtrArray<Pair> pairs;
};

} // namespace zel
