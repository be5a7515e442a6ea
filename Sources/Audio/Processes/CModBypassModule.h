#pragma once

#include "Audio/CAudioModule.h"
#include "Audio/CDenormNoise.h"
#include "Audio/CModuleParamRef.h"

namespace zel {

class CAudioParamStorage;

// Chooses per channel between the main input, the alternative input of port 1 and silence
// (tiny noise), without copying a signal: the plug-in's bypass and the channel-group solo.
class CModBypassModule : public CAudioModule {
public:
    enum EParam : int32_t { paramEnable, paramGroupSolo, paramCount };

    static constexpr uint32_t kAltPort = 1;

    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    // Whether group g of a solo value block is soloed: it has an element and that value is at
    // least 0.5. A null block or a group it does not hold is not soloed.
    static bool isGroupSoloed(const CAudioParamStorage* block, int32_t g) noexcept;
    static bool isAnyGroupSoloed(const CAudioParamStorage* block) noexcept;

    CModuleParamRef params[paramCount];
    bool isMainPassed = false;
    bool isSilenced = false;
    CDenormNoise noise;
    // The entry of port 1 paired with input 0, or null.
    CAudioChannel* const* altChannel = nullptr;
};

} // namespace zel
