#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CAudioBlockPool;

// The first taps of an FIR kernel in direct form, so that they add no delay. The history is a
// doubled ring: every sample is written twice, length apart, so the inner product always reads
// one contiguous run.
class CFIRHeadFilter : public CCheckedObject {
public:
    CFIRHeadFilter() noexcept = default;
    CFIRHeadFilter(const CFIRHeadFilter&) = delete;
    CFIRHeadFilter& operator=(const CFIRHeadFilter&) = delete;
    // Releases both blocks.
    ~CFIRHeadFilter();

    // Copies length taps (at least 1) into a block of its own; the next block starts on silence.
    void setup(CAudioBlockPool* pool, const double* taps, int32_t length) noexcept;
    // Filters frames samples of x into out, adding to it when add is set.
    void process(const double* x, double* out, int32_t frames, bool add) noexcept;

    // 1: before the next block, clear the history, as if the signal had been silent. A start
    // mid-signal is then the hard start it is, the same through every filter of the path; taken
    // as a constant at its first sample, it was held there for the filter's length and ended in
    // a step of its own, which the detectors after it shaped as an attack.
    uint8_t needsClear = 0;
    double* coeffs = nullptr; // work block, one reference held
    int32_t length = 0;
    double* history = nullptr; // work block of 2 * length samples, one reference held
    int32_t position = 0;      // ring position of the newest sample
};

} // namespace zel
