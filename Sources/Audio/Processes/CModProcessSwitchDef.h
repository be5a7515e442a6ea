#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CProcessSwitchEntry.h"
#include "Core/CTreeMap.h"

namespace zel {

// "audio:modProcessSwitch": the alternatives a switch chooses from, listed by integer index in
// "process-list" ("0:.flt1;1:.flt2=name"), and whether it builds a chain of all-pass copies.
class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
    ~CModProcessSwitchDef() override;

    // Reads the list once every child definition exists; the first bad item is the error.
    CError* initChilds() override;
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;

    // The entry of an index, or null.
    const CProcessSwitchEntry* findEntry(int32_t index) const noexcept;

    int32_t defIndex = 0;
    CTreeMap<int32_t, CProcessSwitchEntry*> entries; // owned entries
    uint8_t isAllpassBank = 0;

private:
    CError* readItem(const CString& item, int32_t number, const CString& defChildName);
};

} // namespace zel
