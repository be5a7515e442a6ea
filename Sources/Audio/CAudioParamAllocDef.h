#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

// Tells the process definition it stands in that its process reads the parameter of a name
// under an index; the process definition acts on it when it sets up its processes.
class CAudioParamAllocDef : public CObject {
public:
    // Reads "param-name" (required), "index" (0 or more) and the three flags.
    CError* init() override;

    const CString& getParamName() const noexcept { return paramName; }
    int32_t getIndex() const noexcept { return index; }
    bool usesAllGroups() const noexcept { return useAllGroups != 0; }
    bool usesAllElements() const noexcept { return useAllElements != 0; }
    bool isSmoothUpdate() const noexcept { return smoothUpdate != 0; }

private:
    CString paramName;
    int32_t index = 0;
    uint8_t useAllGroups = 0;
    uint8_t useAllElements = 0;
    uint8_t smoothUpdate = 0;
};

} // namespace zel
