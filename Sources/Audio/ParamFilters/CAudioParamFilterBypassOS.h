#pragma once

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace zel {

// Bypasses the up- and down-samplers (destination 1) unless the oversampling choice (first
// source: 0 automatic, 1 none, more a forced factor) and the host's offline mode (second
// source) call for the oversampled path.
class CAudioParamFilterBypassOS : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 2; }
    int32_t getRequiredDstCount() const override { return 1; }
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                  const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) override;

    // 1 (bypass) or 0 for the rounded choice a and host mode b.
    static double bypassFor(double a, double b);
};

} // namespace zel
