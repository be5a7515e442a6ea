#pragma once

#include <cstdint>

namespace zel {

class CAudioParamStorage;

// A module's handle of one bound parameter: the value block the terminal binds it to, and the
// flag the terminal raises when that parameter changed (read in the module's update).
struct CModuleParamRef {
    // Null until regModuleParam binds it; a module reads null as "no values" (its default).
    const CAudioParamStorage* valueBlock = nullptr;
    uint8_t changed = 0;
    // The terminal's own binding of the parameter, where it has one: a band split points it at
    // the values a layout that plays on beside another keeps (CAudioProcessMB), which every
    // module of the terminal then reads, those made or stocked before as well.
    const CAudioParamStorage* const* binding = nullptr;
    const CAudioParamStorage* block() const noexcept { return binding != nullptr ? *binding : valueBlock; }
};

} // namespace zel
