#pragma once

#include <cstdint>

namespace zel {

// A generator of tiny noise that is written where a signal would otherwise be exact silence,
// so that the filters after it never run into denormal numbers. Every sample lies within
// +-2^-42 (about +-2.3e-13, some 250 dB below full scale). Each owner keeps its own state, keyed
// by what it is (its place in its instance's graph: CAudioModule::placementKey), and the noise of
// a frame is fixed by the key, a lane (the owner's channel, where one owner serves several) and
// the frame's place counted from the one at which the input last began to sound
// (CAudioEnv::soundFrame): two muted channels carry different noise, and what a frame draws
// depends neither on when or by which thread its owner was made (a band layout made a block
// earlier or later, a process counter another instance moved), nor on how many silent blocks
// came before the sound (an exporter's preparation, as long as a loaded machine makes it), nor on
// where the host cuts its blocks (an exporter that cuts them 16 frames apart from one export to
// the next). A render made again, in this process or in another run of the host, adds the same
// noise to the same samples, and the filters it feeds end in the same state.
class CDenormNoise {
public:
    // A 16-bit field v gives the sample v * kFieldScale - kOffset.
    static constexpr double kFieldScale = 6.938893903907228e-18; // 2^-57
    static constexpr double kOffset = 2.2737367544323206e-13;    // 2^-42
    // The frames of one seeding: each run of them starts the sequence afresh from the key, the
    // lane and the run's number, so that any frame is reached in a few dozen steps.
    static constexpr int kChunkBits = 8;
    static constexpr int64_t kChunkFrames = int64_t(1) << kChunkBits;

    uint64_t s0 = 0;
    uint64_t s1 = 0;
    uint64_t s2 = 0;
    uint64_t key = 0;

    // The state for the seed n; the draws that follow run on from it without a new seeding (a
    // plain generator, until the next seek).
    void seedWith(uint64_t n) noexcept;
    // The owner's key; the draws stand at frame 0 of lane 0 of its sequence.
    void setKey(uint64_t k) noexcept
    {
        key = k;
        lane = 0;
        place(0);
    }
    // Before drawing: the next sample drawn is frame `frame` (from the sound's start, in the
    // owner's own frames; before it, negative) of lane `lane`. Where the draws already stand
    // there, they go on as they are.
    void seek(uint32_t lane, int64_t frame) noexcept;

    // Advances the state and answers the step's output word.
    uint64_t step() noexcept
    {
        const uint64_t t = s0 * (2 * s1 + 1);
        const uint64_t r = (t << 32) | (t >> 32);
        s2 = s2 + r + 0xAAAAAAAAAAAAAAAAull;
        s1 = s1 + t + 0x5555555555555555ull;
        const uint64_t out = r ^ s1;
        s0 = t ^ s2;
        return out;
    }

    // Writes the next n samples, four from each step's word (lowest field first), from where
    // the draws stand: calls of any lengths draw what one call of their sum draws.
    void fill(double* block, int32_t n) noexcept;
    // dst[i] = (field * kFieldScale + src[i]) - kOffset, the fields drawn as in fill. The order
    // of the two additions is part of the result: it keeps the output bit-exact across builds.
    // src and dst may be the same block.
    void addTo(const double* src, double* dst, int32_t n) noexcept;
    void addToFloat(const float* src, double* dst, int32_t n) noexcept;

private:
    // The field of the next frame; the frame moves on.
    uint32_t nextField() noexcept;
    // The state at the start of the seeding that holds `frame`, moved on to the frame's word.
    void place(int64_t at) noexcept;
    // dst[i] = sample(i, field) for the next n frames' fields.
    template <class Sample>
    void drawFields(double* dst, int32_t n, Sample sample) noexcept;
    template <class T>
    void addFields(const T* src, double* dst, int32_t n) noexcept;

    // The next frame to draw, and the first frame of the next seeding (a plain generator never
    // reaches it); the word of the frame's group of four.
    int64_t frame = 0;
    int64_t chunkEnd = INT64_MAX;
    uint64_t word = 0;
    uint32_t lane = 0;
};

} // namespace zel
