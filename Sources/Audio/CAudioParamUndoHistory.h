#pragma once

#include <cstdint>

#include "Audio/CAudioParamUndoData.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"

namespace zel {

// The entries of an undo history, oldest first, and how many of them are applied.
struct CAudioParamUndoHistory : public CCheckedObject {
    CPtrArray<CAudioParamUndoData> entries;
    // Entries below the position are applied; 0 <= position <= count.
    int32_t position = 0;

    int32_t getCount() const noexcept { return entries.getCount(); }
};

} // namespace zel
