#pragma once

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace zel {

// Writes 0 to its destination while any group of its source is switched on (first value
// 0.5 or more), 1 otherwise: the solo stage is bypassed exactly when nothing is soloed.
class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    // Every update examines all groups of the source, whichever group it wrote.
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                  const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) override;
};

} // namespace zel
