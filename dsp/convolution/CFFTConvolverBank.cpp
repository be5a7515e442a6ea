/*
 * Chooses how to cut a kernel into stages, then builds and runs them. searchScheme recursively
 * tries chains of growing block sizes and keeps the cheapest by the two cost tables; setup makes
 * one CFFTConvolver per step, and transformKernel can make the same spectra beforehand. Both walk
 * taps and spectra in stage order with the same sizes, so they must work from the same scheme. The
 * first stage overwrites the output and the others add to it, so process has to keep the chain
 * order.
 */
#include "dsp/convolution/CFFTConvolverBank.h"

#include <algorithm>
#include <bit>

#include "dsp/convolution/CFFTPlan.h"

namespace zel {

// Measured seconds per block of one stage, and per partition and block, by order index.
const double CFFTConvolverBank::stageCost[orderIndexCount] = {
    0.00024855,  0.000220029, 0.000214842, 0.000269852, 0.000291851, 0.000307456,
    0.000388251, 0.000484103, 0.000509724, 0.000617706, 0.000698987,
};
const double CFFTConvolverBank::partitionCost[orderIndexCount] = {
    7.8898e-05, 6.8457e-05, 6.4779e-05, 6.684e-05,  6.5163e-05, 6.3092e-05,
    4.6687e-05, 5.0455e-05, 5.2838e-05, 5.5967e-05, 7.1091e-05,
};

namespace {

// Depth-first search state: current is the chain being tried, best the cheapest complete one.
// Order indices strictly rise along a chain, so it cannot outgrow steps.
struct CSearch {
    CFFTConvolverBank::CScheme current;
    CFFTConvolverBank::CScheme best;

    void offer(int32_t partitions, double total) noexcept
    {
        // Strictly cheaper only, so that among equal costs the first found stays.
        if (total < best.cost) {
            best = current;
            // The last step's count is known only now, and the cost must be set after the copy,
            // which overwrites it.
            best.steps[best.count - 1].partitionCount = partitions;
            best.cost = total;
        }
    }

    // Adds a stage of index k, then either ends the kernel with it or goes on to a larger size.
    // For 40 taps from k = 0, three partitions of 16 cost about 0.000485, while one of 16 followed
    // by one of 32 costs about 0.000616, so the single stage wins.
    void run(int32_t k, int64_t remaining, double cost) noexcept
    {
        current.steps[current.count++] = {k, 0};
        const double withStage = cost + CFFTConvolverBank::stageCost[k];
        const int64_t block = int64_t(1) << (k + 4);
        const int64_t toEnd = (remaining + block - 1) / block;
        if (k == CFFTConvolverBank::orderIndexCount - 1) {
            offer(int32_t(toEnd), withStage + double(toEnd) * CFFTConvolverBank::partitionCost[k]);
        } else {
            for (int32_t j = k + 1; j < CFFTConvolverBank::orderIndexCount; ++j) {
                // Partitions of this size that end exactly where a stage of size 2^(j+4) may
                // start.
                const int64_t n = (int64_t(1) << (j - k)) - 1;
                // For k = 0 and j = 2, n is 3: 48 taps of 16-tap partitions, the distance from
                // block size 16 to 64. If that reaches the end of the kernel, this stage finishes
                // it instead.
                if (n * block < remaining) {
                    current.steps[current.count - 1].partitionCount = int32_t(n);
                    run(j, remaining - n * block, withStage + double(n) * CFFTConvolverBank::partitionCost[k]);
                } else {
                    offer(int32_t(toEnd), withStage + double(toEnd) * CFFTConvolverBank::partitionCost[k]);
                }
            }
        }
        // Takes the step off again so the caller can try its next size.
        --current.count;
    }
};

int32_t firstOrderIndex(int32_t minimumBlock) noexcept
{
    const int32_t m = std::clamp(minimumBlock, CFFTConvolverBank::minBlock, CFFTConvolverBank::maxBlock);
    // Rounds up to a power of two: 16 gives index 0, 17 gives 1, and 100 gives 3, a block of 128.
    return int32_t(std::bit_width(uint32_t(m - 1))) - 4;
}

// A stage's partitions of 2B values each (a stage has at least one).
int64_t stageSpectraSize(const CFFTConvolverBank::CSchemeStep& step) noexcept
{
    // Index 0 with 3 partitions takes 3 * 32 = 96 values. The minimum of one matches what init
    // does with a smaller count.
    return int64_t(std::max(step.partitionCount, 1)) * (int64_t(2) << (step.orderIndex + 4));
}

} // namespace

CFFTConvolverBank::CScheme CFFTConvolverBank::searchScheme(int32_t minimumBlock, int32_t tapCount) noexcept
{
    CSearch search;
    search.best.cost = 1e10;
    if (tapCount <= 0) {
        search.best.cost = 0;
        return search.best;
    }
    search.run(firstOrderIndex(minimumBlock), tapCount, 0);
    return search.best;
}

int64_t CFFTConvolverBank::spectraSizeOf(const CScheme& scheme) noexcept
{
    int64_t size = 0;
    for (int32_t i = 0; i < scheme.count; ++i)
        size += stageSpectraSize(scheme.steps[i]);
    return size;
}

void CFFTConvolverBank::transformKernel(const CScheme& scheme, const double* taps, int32_t tapCount, double* spectra,
                                        CFFTPlan* const* plans)
{
    int32_t used = 0;
    for (int32_t i = 0; i < scheme.count; ++i) {
        const CSchemeStep& step = scheme.steps[i];
        const int32_t planOrder = planOrderOf(step);
        // A reserved plan of another order is passed over, and a pooled one is borrowed for this
        // stage alone.
        CFFTPlan* plan = plans != nullptr && plans[i] != nullptr && plans[i]->order == planOrder ? plans[i] : nullptr;
        CFFTPlan* own = plan == nullptr ? CFFTPlan::acquire(planOrder) : nullptr;
        used += CFFTConvolver::transformPartitions(plan != nullptr ? *plan : *own, step.orderIndex + 4,
                                                   step.partitionCount, taps + used, tapCount - used, spectra);
        CFFTPlan::release(own);
        spectra += stageSpectraSize(step);
    }
}

void CFFTConvolverBank::setup(CSampleBlockSource* source, int32_t minimumBlock, const double* taps, int32_t tapCount,
                              CFFTPlan** plans, const double* spectra)
{
    clear();
    // Returns before any entry of plans is touched, so the caller still owns them all.
    if (source == nullptr || taps == nullptr || tapCount <= 0)
        return;
    const CScheme scheme = searchScheme(minimumBlock, tapCount);
    int32_t used = 0;
    for (int32_t i = 0; i < scheme.count; ++i) {
        auto* stage = new CFFTConvolver();
        CFFTPlan* reserved = nullptr;
        if (plans != nullptr) {
            reserved = plans[i];
            // init takes the plan over whether or not it uses it, so the caller's entry must not
            // keep pointing at it.
            plans[i] = nullptr;
        }
        const CSchemeStep& step = scheme.steps[i];
        used += stage->init(source, step.orderIndex + 4, step.partitionCount, taps + used, tapCount - used, i == 0,
                            reserved, spectra);
        stages[stageCount++] = stage;
        if (spectra != nullptr)
            spectra += stageSpectraSize(step);
    }
}

void CFFTConvolverBank::reset() noexcept
{
    for (int32_t i = 0; i < stageCount; ++i)
        stages[i]->reset();
}

void CFFTConvolverBank::restartSilent() noexcept
{
    for (int32_t i = 0; i < stageCount; ++i)
        if (stages[i]->getBlockFrames() > 0)
            stages[i]->prime(0.0);
}

void CFFTConvolverBank::clear() noexcept
{
    while (stageCount > 0) {
        delete stages[--stageCount];
        stages[stageCount] = nullptr;
    }
}

void CFFTConvolverBank::process(const double* input, double* output, int32_t frames) noexcept
{
    for (int32_t i = 0; i < stageCount; ++i)
        stages[i]->process(input, output, frames);
}

} // namespace zel
