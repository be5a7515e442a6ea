#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace zel {

// One second-order section from the biquad cookbook formulas: 0 low-pass, 1 high-pass,
// 2 band-pass (0 dB peak), 3 band-pass (peak = Q), 4 notch, 5 all-pass, 6 peaking, 7 low shelf,
// 8 high shelf, 9 all-pass by pole radius, 10 low-pass minus high-pass. Reads "freq" (Hz),
// "gain" (linear) and "bw" (octaves, or a quality factor).
class CAudioFilterRBJGen : public CAudioFilterGen {
public:
    static constexpr int32_t kTypeCount = 11;

    // The inputs and outputs of one design.
    struct CRBJCoeffs {
        double b0, b1, b2, a0, a1, a2;
        int32_t kind; // output form: 0 common, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
        double A, p, cosW0, sinW0, alpha, beta;
        uint8_t inverted; // negate the numerator where the type allows it
    };

    CError* init() override;
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override;

    int32_t type = 0;
    uint8_t isQ = 0;        // "bw" is a quality factor, not octaves
    uint8_t isType2 = 0;    // octave bandwidth without the digital correction
    uint8_t isInverted = 0; // negate the numerator (low-pass and high-pass only)
    uint8_t isGainQ = 0;    // the quality factor comes from "gain"
};

} // namespace zel
