#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterStage.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioBlockPool;

// Deletes the stages at positions count - 1 down to first (null entries are skipped) and
// clears those entries; each drops its reference on its FIR block.
void destroyFilterStages(CAudioFilterStage** stages, int32_t count, int32_t first) noexcept;

// The stages a filter module gets from its generator, in the order they run, and the delay they
// add. The module owns the description and through it the stages.
class CAudioFilterDesc : public CCheckedObject {
public:
    CAudioFilterDesc() noexcept = default;
    CAudioFilterDesc(const CAudioFilterDesc&) = delete;
    CAudioFilterDesc& operator=(const CAudioFilterDesc&) = delete;
    ~CAudioFilterDesc();

    // A new empty stage at the end.
    CAudioFilterStage* appendStage();
    // Deletes the stages from position first on; the count becomes first.
    void truncateStages(int32_t first) noexcept;

    int32_t latency = 0; // samples
    CArray<CAudioFilterStage*> stages;
    // Where a generator puts FIR taps, as the stage's FIR block; null: in its coefficients.
    // A design made on the audio thread (an offline block's) takes the work block the module
    // keeps the taps in anyway: a long design's coefficient array would come from the system
    // every time the design changes.
    CAudioBlockPool* tapPool = nullptr;
};

} // namespace zel
