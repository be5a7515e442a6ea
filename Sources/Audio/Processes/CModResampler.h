#pragma once

#include <cstdint>

#include "Audio/Processes/CModProcessSeq.h"

namespace zel {

class CAudioParamStorage;
class CAudioProcess;

// Raises (upsampler) or lowers (downsampler) the sample rate by 1, 2, 4 or 8 as the
// oversampling "mode" and the host's "host-mode" ask. Each factor of two is a pair of children:
// interpolator then anti-imaging filter, or anti-aliasing filter then decimator. The steep
// filters sit next to the base rate; a change of factor adds or removes pairs at the far end,
// so the pairs that stay keep their filter state.
class CModResampler : public CModProcessSeq {
public:
    CModResampler() noexcept;

    CError* init() override;
    void update() override;
    void registerParams() override;

    // The number of children the two settings ask for.
    static int32_t chainLength(double mode, double hostMode) noexcept;
    // The number the settings ask for now.
    int32_t wantedLength() const noexcept;
    // Main thread, on a resampler linked into no graph yet: makes the chain, its filter switches'
    // alternatives with it, that the main thread's values of the settings ask for. The first
    // update keeps what the audio thread's values ask for too and changes the rest in place.
    // With `channels` (> 0), the chain's terminals also get the modules their first update
    // places and the filter designs it takes, for a resampler whose input runs at `rate`: the
    // chain's first block only links them.
    void premakeChain(int32_t channels = 0, double rate = 0.0);

    // Set while the chain plays on at its factor beside a chain of another one: the settings are
    // not followed until it is cleared.
    uint8_t holdsChain = 0;
    // The container whose oversampled section this chain belongs to (not owned), or null. Once the
    // section has been heard, a change of factor is not made in place: the container is asked to
    // cross over to a new section at its next update.
    CAudioProcess* sectionOwner = nullptr;

    const CAudioParamStorage* modeParam = nullptr;
    uint32_t modeChanged = 0;
    const CAudioParamStorage* hostModeParam = nullptr;
    uint32_t hostModeChanged = 0;
    uint8_t isUpsampler = 0;
    CAudioProcessDefBase* stepDef = nullptr;     // not owned
    CAudioProcessDefBase* steepUpDef = nullptr;  // not owned
    CAudioProcessDefBase* steepDownDef = nullptr; // not owned
    CAudioProcessDefBase* softDef = nullptr;     // not owned
    // Children its updates made (premakeChain's are not counted).
    int32_t childrenMadeByUpdates = 0;

private:
    // The power of two by which the input rate of child `index` exceeds the base rate (the
    // upsampler's input, the downsampler's output).
    int32_t childRateShift(int32_t index) const noexcept;
    static void stockTerminal(CAudioProcessBase* process, int32_t channels, double rate);
    // Adds or removes pairs at the far end until the chain has n children (or one cannot be made).
    void resizeChain(int32_t n);
};

} // namespace zel
