#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "dsp/kernels/CThetaChainBank.h"
#include "dsp/kernels/DCDAWBiquadLanes.h"

namespace zel {

class CAudioParamStorage;
class CAudioProcessDefBase;

// The processes of one band: per input port its filter processes, and the band's copy of the
// multiband definition.
struct CMultibandBand {
    CMultibandBand() = default;
    CMultibandBand(const CMultibandBand&) = delete;
    CMultibandBand& operator=(const CMultibandBand&) = delete;
    // Deletes the band's processes: the ".mod" process, then the filters of each kind from the
    // last port.
    ~CMultibandBand();

    uint32_t index = 0;
    // The band was made as the last one. Its ports are unwired the way they were wired, also
    // when it is removed as the last band after having been made as an inner one.
    uint8_t madeAsLast = 0;
    CArray<uint8_t> portFlags;                // entry p: port p is wired for this band
    CArray<CAudioProcessBase*> preProcesses;  // owned, by port id; null for none
    CArray<CAudioProcessBase*> lpProcesses;   // owned, by port id
    CArray<CAudioProcessBase*> hpProcesses;   // owned, by port id
    CAudioProcessBase* modProcess = nullptr;  // owned
};

// Splits each input port into frequency bands with filter processes made from the definitions
// named by "multiband-lp", "multiband-hp" and "multiband-pre", and runs one copy of its own
// definition per band. The band copies carry the output links, so a destination adds the bands
// up by its input combination. The band count follows the count and frequency parameters;
// bands are made and destroyed on the audio thread, inside the update step.
//
// A change of the band count does not rebuild the bands in place, which would retune the old
// ones and start new ones from nothing under the listener's ear: a whole new layout is made
// beside the old one, runs unheard until its filters and followers have settled on the signal,
// and then takes over in a short crossfade, after which the old layout (which kept its settings
// all along) is removed.
//
// While every band's process has the same run sequence, the bands run in step: all split
// filters first, then each step of the sequence for every band before the next step, so that
// the bands' transient gain computers (one chain each) share one lane kernel call through the
// bank. Each band still sees its own processes in its own order, so the output is the plain
// order's bit for bit; bands that differ in structure run one after the other.
class CAudioProcessMB : public CAudioProcessBase {
public:
    CAudioProcessMB() noexcept;
    ~CAudioProcessMB() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;

    CString lpName;
    CString hpName;
    CString preName;
    CString modName;
    const CAudioParamStorage* freqValues = nullptr;
    uint32_t freqChangeMask = 0;
    const CAudioParamStorage* countValues = nullptr;
    uint32_t countChangeMask = 0;
    CArray<CAudioProcessBase*> runList; // null-terminated; not owned
    CArray<uint8_t> portPresent;        // entry p: the process has an input port with id p
    CPtrArray<CMultibandBand> bands;    // band 0 (lowest) first
    CAudioProcessDefBase* preDef = nullptr;
    CAudioProcessDefBase* lpDef = nullptr;
    CAudioProcessDefBase* hpDef = nullptr;
    CArray<int32_t> passThroughPorts;
    // The steps every band's process shares, or -1 when the bands cannot run in step.
    int32_t sharedStepCount() const noexcept { return sharedStepCount(bands); }
    static int32_t sharedStepCount(const CPtrArray<CMultibandBand>& set) noexcept;
    // Tests clear it to compare the in-step run with the plain band-by-band order.
    uint8_t runInStep = 1;

    // The layout being faded out while a new one takes over (empty otherwise), and the frames
    // since the new one was made.
    CPtrArray<CMultibandBand> fadingBands;
    int32_t transitionFrames = 0;
    // A count change that came during a crossfade, made once the crossfade has ended.
    uint8_t isChangePending = 0;
    // How long the new layout runs unheard, and the crossfade after it.
    static constexpr double kSettleSeconds = 0.15;
    static constexpr double kCrossfadeSeconds = 0.015;
    int32_t settleFrames() const noexcept;
    int32_t crossfadeFrameCount() const noexcept;
    bool isTransitionRunning() const noexcept { return !fadingBands.isEmpty(); }

    // The band count the parameters ask for at a sample rate: 1 plus the number of frequencies
    // accepted in order, below half the rate, while fewer bands than the count exist. When each
    // band is filtered at its own frequency (no high-pass cascade), a last band whose frequency is
    // given must lie below half the rate too, or that band is not made.
    static int32_t bandCountFor(const CAudioParamStorage* count, const CAudioParamStorage* freqs, uint32_t group,
                                double sampleRate, bool eachBandFiltered) noexcept;

private:
    void wirePort(CMultibandBand& band, uint32_t p, bool last);
    void unwirePort(CMultibandBand& band, uint32_t p, bool last);
    void updateBandPorts(CMultibandBand& band, const CArray<uint8_t>& list, bool last);
    void setBandCount(int32_t count);
    void removeLastBand();
    void addBand(bool last);
    void rebuildRunList();
    // Makes a band process into *slot; an error is printed and dropped.
    void makeBandProcess(CAudioProcessDefBase* processDef, const CString& processName, uint32_t bandIndex,
                         CAudioProcessBase** slot);
    bool isPassThrough(uint32_t p) const noexcept;
    // Runs one layout's bands in step, or band by band when they differ in structure.
    void processInStep(const CPtrArray<CMultibandBand>& set);
    // Whether every split filter of the layout reads only the split's inputs and is a recursive
    // filter process, so that they can run through the biquad bank.
    bool splitFiltersBankable(const CPtrArray<CMultibandBand>& set) const noexcept;
    void startTransition(int32_t count);
    void finishTransition();
    void removeBandsOf(CPtrArray<CMultibandBand>& set);
    void processTransition();
    // Scales the output blocks of one band by the new layout's share of each frame of this
    // block (fading in) or by the rest (fading out).
    void fadeBandOutput(const CMultibandBand& band, bool fadingOut, const double* share);

    // The layout whose bands wirePort and unwirePort cascade through.
    CPtrArray<CMultibandBand>* wiringSet = &bands;

    CThetaChainBank bank;
    CBiquadBank biquadBank;
};

} // namespace zel
