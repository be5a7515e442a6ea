#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CLatencyDef.h"

namespace zel {

// Definition of the latency uniformer ("audio:modLatencyUniformer") with its latency table.
class CModLatencyUniformerDef : public CAudioProcessDefBase, public CLatencyDef {
public:
    // The common attributes, then the table from "latencies".
    CError* init() override;
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
