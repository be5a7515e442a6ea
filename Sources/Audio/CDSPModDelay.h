#pragma once

#include <algorithm>
#include <cstdint>

#include "Audio/CDSPModDelayBase.h"

namespace zel {

// A delay line whose delay may change while audio runs: a change is crossfaded with a raised
// cosine over fadeFrames samples instead of jumping. Storage is a ring of chunkFrames-sample
// work blocks taken lazily from blockPool; a position never written reads fillValue. The block
// function is swapped (processFn) when a fade starts or ends, so the steady path is plain copies.
// Used by one process on the audio thread; no locks.
class CDSPModDelay : public CDSPModDelayBase {
public:
    // Samples per piece of work: pieces never cross a chunk boundary.
    static constexpr int32_t kPieceFrames = 256;

    CDSPModDelay() noexcept;
    ~CDSPModDelay() override;

    // Sets the line up afresh: empty ring, delay 0 without a fade, first block pending.
    // A fade length below 1 sample is taken as 1 so that every fade ends.
    void init(CAudioBlockPool* pool, int32_t chunk, int32_t fade, bool prime, int32_t span) noexcept;
    // Drops the history, ends running fades at their targets; the next delay setting is taken
    // at once and the next block may prime fillValue.
    void reset() noexcept;

    // Runs one block from in to out (they may be the same buffer).
    void processBlock(const double* in, double* out, int32_t frames) noexcept;

    void selectProcess() noexcept;
    void fitRing() noexcept;
    void resizeRing(int32_t need) noexcept;

    void processPlain(const double* in, double* out, int32_t frames) noexcept;
    void processFade(const double* in, double* out, int32_t frames) noexcept;
    void processFeedback(const double* in, double* out, int32_t frames) noexcept;
    void processFeedbackFade(const double* in, double* out, int32_t frames) noexcept;

    // The mixing operations of the feedback path.
    virtual void mulAdd(const double* a, const double* b, double* out, int32_t n, double g) noexcept;
    virtual void accumulate(const double* src, double* dst, int32_t n) noexcept;

    // The crossfade length of the latency lines: 15 ms at the rate, rounded half away from
    // zero, at least 1 sample (662 at 44100 Hz, 720 at 48000 Hz, 1440 at 96000 Hz).
    static int32_t latencyFadeFrames(double sampleRate) noexcept;
    // The chunks of chunkFrames samples a ring holding `span` samples of history takes.
    static int32_t ringChunks(int64_t span, int32_t chunkFrames) noexcept
    {
        return int32_t((std::max<int64_t>(span, 0) + chunkFrames + 255) / chunkFrames);
    }

private:
    struct CReadPos {
        int32_t chunk;
        int32_t offset;
    };
    // The census whose count holds this line's chunks.
    uint32_t censusCounted = 0;
    CReadPos readPos(int32_t delay) const noexcept;
    double* readChunk(int32_t chunk) noexcept;
    double* writeChunkSamples() noexcept;
    void advanceWrite(int32_t len) noexcept;
    void endFadeAtOnce(CFnCrossfade& tap) noexcept;
};

} // namespace zel
