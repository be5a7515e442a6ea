#pragma once

#include <cstdint>

namespace zel {

class CAudioParamStorage;
class CAudioProcessBypassStateDef;

// The live form of a bypass state inside one container. The parameter model writes the value
// blocks and change flags; the container evaluates the state only while it rebuilds its routes.
class CAudioBypassState {
public:
    // Whether the state is active for the container's element index.
    bool isActive(uint32_t elementIndex) const noexcept;

    // The value of (group, element) of a value block by the parameter model's rules (a
    // single-group block reads group 0, a single-element one element 0, a missing group or
    // element its default); false, and value untouched, when the block holds no values.
    static bool readValue(const CAudioParamStorage* block, uint32_t group, uint32_t element, double& value) noexcept;

    uint32_t groupIndex = 0;
    const CAudioProcessBypassStateDef* def = nullptr;
    const CAudioParamStorage* paramValue = nullptr;
    uint32_t paramChanged = 0;
    const CAudioParamStorage* andParamValue = nullptr;
    uint32_t andParamChanged = 0;
};

} // namespace zel
