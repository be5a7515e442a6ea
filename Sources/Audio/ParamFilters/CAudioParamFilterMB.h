#pragma once

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace zel {

// Turns the band count, frequency range, bandwidth choice and sample rate (sources, each
// optional after the first) into the band frequencies, the band-splitting filters' bandwidth and post gain,
// and the number of bands (destinations, each optional after the first). With "is-iso" on the
// definition the first source selects a fixed ratio between bands anchored at 1000 Hz.
class CAudioParamFilterMB : public CAudioParamFilter {
public:
    // Frequencies one write can carry. Far above any usable band count; it also ends the
    // downward iso list when the lower limit is not above 0.
    static constexpr int32_t kMaxBands = 1024;

    // The computed settings.
    struct Bands {
        double freqs[kMaxBands];
        int32_t count = 0;
        double ratio = 1.0;
        double bandwidth = 1.0;
        double gain = 1.0;
    };

    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                  const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) override;

    // The bands for a count (or iso table index), a range in either order and a bandwidth mode.
    static void compute(Bands& out, double count, double low, double high, double mode, bool iso);
    // The factor (at most 1) that places a range with the given upper end below half of the
    // sample rate: the layout keeps the share of the rate that 20 kHz has at 44.1 kHz, so it is
    // unchanged from 44.1 kHz up. A rate that is not a positive number (not known yet) gives 1.
    static double layoutScaleFor(double high, double sampleRate);
    // The bandwidth and gain fitted to the ratio between neighbouring bands, by mode.
    static void fitBandwidth(double ratio, int32_t mode, double& bandwidth, double& gain);
};

} // namespace zel
