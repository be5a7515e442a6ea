#pragma once

#include <cstdint>

#include "pluginterfaces/vst/vsttypes.h"

namespace zel {

// The bus arrangements the effect accepts from a host and the ones it answers instead, apart
// from the component so that they can be decided before any bus exists.
class CVST3SpeakerArrangements {
public:
    using Arrangement = Steinberg::Vst::SpeakerArrangement;

    // What the buses become; the channel counts follow the arrangements answered to the host.
    struct CResult {
        Arrangement input = 0;
        Arrangement output = 0;
        Arrangement sidechain = 0; // 0: no sidechain bus
        int32_t inputChannels = 0;
        int32_t outputChannels = 0;
        int32_t sidechainChannels = 0;
        bool accepted = true;
    };

    // The fallback for n channels: the widest known layout of at most n (mono below 1).
    static Arrangement defaultFor(int32_t n) noexcept;
    static int32_t channelCount(Arrangement a) noexcept;
    // The name of one speaker bit (0..63); bits without a name give "".
    static const char* speakerName(int32_t bit) noexcept;

    // False when the host gives no input or no output arrangement, or an output without
    // channels: nothing is decided.
    static bool negotiate(const Arrangement* inputs, int32_t numIns, const Arrangement* outputs, int32_t numOuts,
                          int32_t maxChannels, bool useSidechain, bool symmetricIO, CResult& result) noexcept;
};

} // namespace zel
