#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/Processes/CProcessSeqEntry.h"
#include "Core/CArray.h"

namespace zel {

// A chain of child processes in series between the sequence's port 0 and its output links.
// Children are spliced in and out while the others keep running with their state; with no
// child, port 0 passes straight through.
class CModProcessSeq : public CAudioProcessBase {
public:
    CModProcessSeq() noexcept;
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void unlinkAll() override;

    // Makes a child from def and splices it in at index (0..count). elementOverride -1 gives
    // the child the sequence's element. False, with the chain as it was, when no process
    // could be made.
    bool insertChild(int32_t index, const char* shortName, CAudioProcessDefBase* childDef, int32_t elementOverride);
    // Splices the child at index out, unlinks and destroys it.
    void removeChild(int32_t index);

    int32_t getChildCount() const noexcept { return children.getCount(); }
    CAudioProcessBase* getChild(int32_t index) const noexcept { return children[index]->process; }
    const CString& getChildName(int32_t index) const noexcept { return children[index]->name; }

    uint8_t isNumbered = 0;
    int32_t childCounter = 0; // never reset, so names stay unique over the sequence's life

protected:
    CArray<CProcessSeqEntry*> children; // owned, signal order
};

} // namespace zel
