#pragma once

#include <cstdint>

#include "Audio/CFnCrossfade.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioBlockPool;
class CDSPModDelay;

// The state of a delay line of whole samples over a ring of work blocks. The operations are
// CDSPModDelay's; this base keeps the fields and gives the ring chunks back when it goes.
class CDSPModDelayBase : public CCheckedObject {
public:
    static constexpr int32_t kInlineRing = 8;

    using ProcessFn = void (CDSPModDelay::*)(const double* in, double* out, int32_t frames);

    CDSPModDelayBase() noexcept;
    CDSPModDelayBase(const CDSPModDelayBase&) = delete;
    CDSPModDelayBase& operator=(const CDSPModDelayBase&) = delete;
    virtual ~CDSPModDelayBase();

    // Every chunk loses its reference and the ring storage is freed (ringCount and ringSpan
    // stay as they were; callers set them).
    void dropRing() noexcept;
    // Every chunk loses its reference and its entry becomes null; the ring keeps its size.
    void emptyRing() noexcept;

    CAudioBlockPool* blockPool = nullptr; // not owned
    int32_t chunkFrames = 0;
    int32_t fadeFrames = 1;
    double fillValue = 0.0; // read from positions never written
    uint8_t primeWithFirst = 0;
    int32_t minSpan = 0; // the ring always covers at least this delay
    uint8_t firstBlock = 1;
    int32_t ringCount = 0;
    double** ring; // ringCount chunk addresses, null = not yet used; inlineRing when it fits
    int32_t ringSpan = 0;
    int32_t writeChunk = 0;
    int32_t writeOffset = 0;
    int32_t writePos = 0; // ringSpan + writeChunk * chunkFrames + writeOffset
    uint8_t hasFeedbackTap = 0;
    ProcessFn processFn = nullptr;
    CFnCrossfade outTap;
    CFnCrossfade feedbackTap;

protected:
    double* inlineRing[kInlineRing];
};

} // namespace zel
