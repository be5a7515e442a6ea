/*
 * Turns a source length, an output length and a start position into per-pixel tap tables. Step and
 * weight rows come from the filter, so it must be configured first.
 */
#include "Other/CImageScaleAxis.h"

#include <algorithm>
#include <cmath>

#include "Other/CImageScaleFilter.h"

namespace zel {

void CImageScaleAxis::build(int32_t sourceLength, int32_t outputLength, CImageScaleFilter& filter, double start)
{
    // The generation counts because the entries point into the filter's rows, which a reconfigure
    // overwrites.
    if (sourceLength == keySource && outputLength == keyOutput && start == keyStart && &filter == keyFilter
        && filter.getGeneration() == keyGeneration)
        return;
    const double step = filter.getStep();
    const int64_t half = filter.getHalfTaps();
    const double last = double(outputLength - 1) * step + start;
    // Taps run from floor(position) - half + 1 to floor(position) + half. With half 3 and start
    // -0.25 the first is -3, so the lead pad is 3.
    leadPad = uint32_t(std::max<int64_t>(0, half - int64_t(std::floor(start)) - 1));
    trailPad = uint32_t(std::max<int64_t>(0, half - sourceLength + int64_t(std::floor(last)) + 1));
    entries.resize(size_t(outputLength));
    for (int32_t i = 0; i < outputLength; ++i) {
        // The same expression as `last`, so the final entry agrees with the trail pad.
        const double position = double(i) * step + start;
        const double fl = std::floor(position);
        entries[size_t(i)].weights = filter.getWeights(position - fl);
        entries[size_t(i)].firstTap = int64_t(fl) + leadPad - half + 1;
    }
    keySource = sourceLength;
    keyOutput = outputLength;
    keyStart = start;
    keyFilter = &filter;
    keyGeneration = filter.getGeneration();
}

} // namespace zel
