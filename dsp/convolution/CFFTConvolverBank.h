#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/convolution/CFFTConvolver.h"

namespace zel {

class CSampleBlockSource;

// The partitioned convolution of one channel: a chain of stages whose block sizes grow along
// the chain, each convolving the next segment of the kernel. A stage of block size B_i starts
// at kernel offset B_i - B_0 and lags by B_i, so every segment arrives with the same delay:
// the output is the kernel convolution of the input delayed by the first block size B_0.
//
// The caller runs every stage, in chain order, on the same input and output buffers.
class CFFTConvolverBank {
public:
    static constexpr int32_t minBlock = 16;
    static constexpr int32_t maxBlock = 16384;
    static constexpr int32_t orderIndexCount = 11; // block sizes 2^(k+4), k = 0..10

    // One stage of a scheme: its order index (block size 2^(k+4)) and partition count.
    struct CSchemeStep {
        int32_t orderIndex;
        int32_t partitionCount;
    };
    struct CScheme {
        CSchemeStep steps[orderIndexCount];
        int32_t count = 0;
        double cost = 0;
    };

    CFFTConvolverBank() noexcept = default;
    CFFTConvolverBank(const CFFTConvolverBank&) = delete;
    CFFTConvolverBank& operator=(const CFFTConvolverBank&) = delete;
    ~CFFTConvolverBank() { clear(); }

    // Builds the stages for tapCount taps with a first block size of the smallest power of two
    // not below minimumBlock. A minimumBlock outside 16..16384 is taken as the nearer end;
    // no taps leave the bank without stages. Stages made before are destroyed first.
    //
    // plans, when given, holds one reserved plan for each stage of the scheme searchScheme
    // answers for minimumBlock and tapCount, in stage order, each of the order planOrderOf
    // names: stage i takes plans[i] over (see CFFTConvolver::init) and the entry becomes null.
    // Plans reserved on another thread let a set-up on the processing thread make none.
    //
    // spectra, when given, holds what transformKernel made of the same taps for the same scheme:
    // the stages copy their partition spectra from it instead of transforming the taps, which is
    // the bulk of a set-up's work, with the same result to the bit.
    void setup(CSampleBlockSource* source, int32_t minimumBlock, const double* taps, int32_t tapCount,
               CFFTPlan** plans = nullptr, const double* spectra = nullptr);

    // The next process call primes every stage again, as after setup.
    void reset() noexcept;
    // Restarts every stage as if its input had been silent (CFFTConvolver::prime with 0): the
    // next process call starts from there rather than from its first sample.
    void restartSilent() noexcept;

    // Destroys the stages, last first.
    void clear() noexcept;

    // Runs every stage: output = kernel * input, delayed by getLatency(). Without stages the
    // output is left as it is.
    void process(const double* input, double* output, int32_t frames) noexcept;

    int32_t getStageCount() const noexcept { return stageCount; }
    CFFTConvolver* getStage(int32_t index) const noexcept { return stages[index]; }
    // The first stage's block size, 0 without stages.
    int32_t getLatency() const noexcept { return stageCount > 0 ? stages[0]->getBlockFrames() : 0; }

    // The cheapest scheme by the cost tables for that first block and tap count; among equal
    // costs the first one found.
    static CScheme searchScheme(int32_t minimumBlock, int32_t tapCount) noexcept;
    // The FFT order of the plan the stage of a scheme step uses (transforms of twice its block).
    static int32_t planOrderOf(const CSchemeStep& step) noexcept { return step.orderIndex + 4 + 1; }
    // The values the partition spectra of a scheme take: 2B for each partition of every stage.
    static int64_t spectraSizeOf(const CScheme& scheme) noexcept;
    // The partition spectra setup makes of the taps for a scheme, stage after stage, into
    // spectra (spectraSizeOf values). plans, when given, holds one plan per stage as for setup
    // (they are used, not taken); otherwise plans come from the pool and go back to it.
    static void transformKernel(const CScheme& scheme, const double* taps, int32_t tapCount, double* spectra,
                                CFFTPlan* const* plans = nullptr);
    // The sample buffers a bank of the scheme takes from its source as setup builds it, by
    // size: each stage its history (B samples) and its transform buffer, running block,
    // partitions and accumulators (2B each). Calls f(samples, count) once per stage and size.
    template <class F>
    static void forEachBuffer(const CScheme& scheme, F&& f)
    {
        for (int32_t i = 0; i < scheme.count; ++i) {
            const int32_t B = int32_t(1) << (scheme.steps[i].orderIndex + 4);
            f(B, 1);
            f(2 * B, 2 + 2 * std::max(scheme.steps[i].partitionCount, 1));
        }
    }

    static const double stageCost[orderIndexCount];
    static const double partitionCost[orderIndexCount];

private:
    // At most one stage per block size.
    CFFTConvolver* stages[orderIndexCount] = {};
    int32_t stageCount = 0;
};

} // namespace zel
