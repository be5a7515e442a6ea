#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CObject.h"

namespace zel {

// A UI parameter (tag "ui:ui-param"): an editor-side value bound to a parameter element. So far
// only what the palette uses: its raw data item and changes grouped into one edit. The binding
// to the audio parameter comes with the rest of the UI parameter subsystem.
class CUIParam : public CObject {
public:
    // Records a pending change at the outermost level and counts one level.
    void beginChange(int32_t kind, int32_t element, const void* idList, int32_t flags);
    // Closes one level; the outermost ends the pending change.
    void endChange(int32_t keepOpen);
    // The data item of the bound element (size and bytes), null when there is none.
    const CByteArray* getDataItem(int32_t group, int32_t element) const;
    // Sets the raw data item after flushing a pending begin-change, so the change is one edit.
    void setDataRaw(int32_t group, int32_t element, const CByteArray& bytes);

    int32_t getChangeLevel() const noexcept { return changeLevel; }
    // Edits made: a change opened by beginChange counts once however many sets it holds.
    int32_t getEditCount() const noexcept { return editCount; }

private:
    CByteArray data;
    bool hasData = false;
    int32_t changeLevel = 0;
    int32_t pendingElement = -1; // -1: no pending change
    bool pendingFlushed = false;
    int32_t editCount = 0;
};

} // namespace zel
