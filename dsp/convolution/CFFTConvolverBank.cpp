#include "dsp/convolution/CFFTConvolverBank.h"

#include <algorithm>
#include <bit>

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

struct CSearch {
    CFFTConvolverBank::CScheme current;
    CFFTConvolverBank::CScheme best;

    void offer(int32_t partitions, double total) noexcept
    {
        // Strictly cheaper only, so that among equal costs the first found stays.
        if (total < best.cost) {
            best = current;
            best.steps[best.count - 1].partitionCount = partitions;
            best.cost = total;
        }
    }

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
                if (n * block < remaining) {
                    current.steps[current.count - 1].partitionCount = int32_t(n);
                    run(j, remaining - n * block, withStage + double(n) * CFFTConvolverBank::partitionCost[k]);
                } else {
                    offer(int32_t(toEnd), withStage + double(toEnd) * CFFTConvolverBank::partitionCost[k]);
                }
            }
        }
        --current.count;
    }
};

int32_t firstOrderIndex(int32_t minimumBlock) noexcept
{
    const int32_t m = std::clamp(minimumBlock, CFFTConvolverBank::minBlock, CFFTConvolverBank::maxBlock);
    return int32_t(std::bit_width(uint32_t(m - 1))) - 4;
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

void CFFTConvolverBank::setup(CSampleBlockSource* source, int32_t minimumBlock, const double* taps, int32_t tapCount,
                              CFFTPlan** plans)
{
    clear();
    if (source == nullptr || taps == nullptr || tapCount <= 0)
        return;
    const CScheme scheme = searchScheme(minimumBlock, tapCount);
    int32_t used = 0;
    for (int32_t i = 0; i < scheme.count; ++i) {
        auto* stage = new CFFTConvolver();
        CFFTPlan* reserved = nullptr;
        if (plans != nullptr) {
            reserved = plans[i];
            plans[i] = nullptr;
        }
        used += stage->init(source, scheme.steps[i].orderIndex + 4, scheme.steps[i].partitionCount, taps + used,
                            tapCount - used, i == 0, reserved);
        stages[stageCount++] = stage;
    }
}

void CFFTConvolverBank::reset() noexcept
{
    for (int32_t i = 0; i < stageCount; ++i)
        stages[i]->reset();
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
