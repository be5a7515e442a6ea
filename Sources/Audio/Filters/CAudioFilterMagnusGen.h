#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace zel {

// One second-order section whose gain at the Nyquist frequency follows the analog prototype,
// so peaks and band-passes near the top of the band keep their shape. Three designs (L, N, O),
// each as a peaking equalizer (types 0, 1, 2) and as a unity-peak band-pass (types 3, 4, 5).
// Reads "freq" (Hz), "gain" (linear) and "bw" (octaves).
class CAudioFilterMagnusGen : public CAudioFilterGen {
public:
    static constexpr int32_t kTypeCount = 6;

    // b0, b1, b2, a0, a1, a2 of one design.
    struct CDesign {
        double b0, b1, b2, a0, a1, a2;
    };

    CError* init() override;
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override;

    // The designs, frequencies as fractions of the sample rate: reference gain G0, peak gain G,
    // band-edge gain GB, centre f0, and the lower band edge fB (L, N) or the bandwidth df (O).
    static CDesign designL(double G0, double G, double GB, double f0, double fB) noexcept;
    static CDesign designN(double G0, double G, double GB, double f0, double fB) noexcept;
    static CDesign designO(double G0, double G, double GB, double f0, double df) noexcept;

    int32_t type = 0;
};

} // namespace zel
