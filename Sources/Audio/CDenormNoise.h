#pragma once

#include <cstdint>

namespace zel {

// A generator of tiny noise that is written where a signal would otherwise be exact silence,
// so that the filters after it never run into denormal numbers. Every sample lies within
// +-2^-42 (about +-2.3e-13, some 250 dB below full scale). Each owner keeps its own state, keyed
// by what it is (its place in its instance's graph: CAudioModule::placementKey) and started
// afresh in each host block from the key and the block's number from the one in which the input
// last began to sound (CAudioEnv::soundBlock): two muted channels carry different noise, and
// what a block draws depends on neither when nor by which thread its owner was made (a band
// layout made by the preparation thread a block earlier or later, a process counter another
// instance moved), nor on how many silent blocks came before the sound (an exporter's
// preparation, as long as a loaded machine makes it). A
// render made again, in this process or in another run of the host, adds the same noise to the
// same samples, and the filters it feeds end in the same state.
class CDenormNoise {
public:
    // A 16-bit field v gives the sample v * kFieldScale - kOffset.
    static constexpr double kFieldScale = 6.938893903907228e-18; // 2^-57
    static constexpr double kOffset = 2.2737367544323206e-13;    // 2^-42

    uint64_t s0 = 0;
    uint64_t s1 = 0;
    uint64_t s2 = 0;
    uint64_t key = 0;
    uint64_t block = kNoBlock;

    static constexpr uint64_t kNoBlock = ~uint64_t(0);

    // The state for the seed n.
    void seedWith(uint64_t n) noexcept;
    // The owner's key; the next enterBlock starts its sequence.
    void setKey(uint64_t k) noexcept
    {
        key = k;
        block = kNoBlock;
    }
    // Before drawing in host block b, the sound's block s (CAudioEnv::soundBlock): the first draw
    // of another block than the last starts the key's sequence for s; later draws in b go on
    // from there.
    void enterBlock(uint32_t b, uint32_t s) noexcept
    {
        if (block != b) {
            block = b;
            seedWith(hashMixBlock(key, s));
        }
    }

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

    // Writes n samples, four from each step's word (lowest field first). A last step for fewer
    // than four samples discards its remaining fields; the state continues from call to call.
    void fill(double* block, int32_t n) noexcept;
    // dst[i] = (field * kFieldScale + src[i]) - kOffset, the fields drawn as in fill. The order
    // of the two additions is part of the result: it keeps the output bit-exact across builds.
    // src and dst may be the same block.
    void addTo(const double* src, double* dst, int32_t n) noexcept;
    void addToFloat(const float* src, double* dst, int32_t n) noexcept;

private:
    static uint64_t hashMixBlock(uint64_t k, uint32_t b) noexcept;
    template <class T>
    void addFields(const T* src, double* dst, int32_t n) noexcept;
};

} // namespace zel
