#include "Other/CImageScaleFilter.h"

#include <cmath>
#include <numbers>

namespace zel {

namespace {
}

bool CImageScaleFilter::configure(uint32_t channelCount, double radius, double step)
{
    if (radius == keyRadius && step == keyStep && channelCount == keyChannels)
        return false;
    // Downscaling widens the kernel by the step, so every source pixel contributes.
    const double s = step > 1.0 ? 1.0 / step : 1.0;
    piS = std::numbers::pi * s;
    piSOverA = std::numbers::pi * s / radius;
    support = radius / s;
    halfTaps = uint32_t(std::ceil(support));
    taps = 2 * halfTaps;
    channels = channelCount;
    rowLength = (taps * channels + 3) & ~3u;
    phases.assign(phaseResolution + 1, nullptr);
    if (blocks[0].size() < size_t(rowLength) * rowsPerBlock)
        blocks[0].assign(size_t(rowLength) * rowsPerBlock, 0.0f);
    currentBlock = 0;
    rowsUsed = 0;
    keyRadius = radius;
    keyStep = step;
    keyChannels = channelCount;
    ++generation;
    return true;
}

const float* CImageScaleFilter::getWeights(double fraction)
{
    uint32_t i = uint32_t(fraction * phaseResolution + 0.5);
    if (i > phaseResolution)
        i = phaseResolution;
    if (phases[i] != nullptr)
        return phases[i];
    float* row = blocks[currentBlock].data() + size_t(rowsUsed) * rowLength;
    phases[i] = row;
    // At most 1001 rows per configuration, so four blocks of 256 always suffice.
    if (++rowsUsed == rowsPerBlock) {
        ++currentBlock;
        rowsUsed = 0;
        if (blocks[currentBlock].size() < size_t(rowLength) * rowsPerBlock)
            blocks[currentBlock].assign(size_t(rowLength) * rowsPerBlock, 0.0f);
    }
    fillRow(row, i);
    return row;
}

void CImageScaleFilter::fillRow(float* row, uint32_t phaseIndex) const
{
    const double p = 1.0 - double(phaseIndex) / phaseResolution;
    double sum = 0.0;
    for (uint32_t j = 0; j < taps; ++j) {
        // Distance from the sample position to the tap's source pixel, in source pixels.
        const double x = p + double(j) - double(halfTaps);
        double w = 0.0;
        if ((j == 0 && x < -support) || (j == taps - 1 && x > support))
            w = 0.0;
        else if (std::fabs(x) < 2.3e-13)
            w = piS * piSOverA;
        else
            w = std::sin(piS * x) * std::sin(piSOverA * x) / (x * x);
        row[j] = float(w);
        sum += double(row[j]);
    }
    // Normalised, so flat areas keep their value whatever the constant factor of the kernel.
    const double norm = 1.0 / sum;
    for (uint32_t j = 0; j < taps; ++j)
        row[j] = float(double(row[j]) * norm);
    for (uint32_t j = taps * channels; j < rowLength; ++j)
        row[j] = 0.0f;
    if (channels >= 2) {
        for (uint32_t j = taps; j-- > 0;) {
            const float w = row[j];
            for (uint32_t c = 0; c < channels; ++c)
                row[j * channels + c] = w;
        }
    }
}

} // namespace zel
