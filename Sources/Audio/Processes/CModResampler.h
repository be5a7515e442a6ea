#pragma once

#include <cstdint>

#include "Audio/Processes/CModProcessSeq.h"

namespace zel {

class CAudioParamStorage;

// Raises (upsampler) or lowers (downsampler) the sample rate by 1, 2, 4 or 8 as the
// oversampling "mode" and the host's "host-mode" ask. Each factor of two is a pair of children:
// interpolator then anti-imaging filter, or anti-aliasing filter then decimator. The steep
// filters sit next to the base rate; a change of factor adds or removes pairs at the far end,
// so the pairs that stay keep their filter state.
class CModResampler : public CModProcessSeq {
public:
    CModResampler() noexcept;

    CError* init() override;
    void update() override;
    void registerParams() override;

    // The number of children the two settings ask for.
    static int32_t chainLength(double mode, double hostMode) noexcept;

    const CAudioParamStorage* modeParam = nullptr;
    uint32_t modeChanged = 0;
    const CAudioParamStorage* hostModeParam = nullptr;
    uint32_t hostModeChanged = 0;
    uint8_t isUpsampler = 0;
    CAudioProcessDefBase* stepDef = nullptr;     // not owned
    CAudioProcessDefBase* steepUpDef = nullptr;  // not owned
    CAudioProcessDefBase* steepDownDef = nullptr; // not owned
    CAudioProcessDefBase* softDef = nullptr;     // not owned
};

} // namespace zel
