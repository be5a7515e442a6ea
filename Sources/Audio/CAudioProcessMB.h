#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Preparation/CPreparationJob.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "dsp/kernels/CThetaChainBank.h"
#include "dsp/kernels/DCDAWBiquadLanes.h"

namespace zel {

class CAudioParam;
class CAudioParamStorage;
class CAudioProcessDefBase;

// The processes of one band: per input port its filter processes, and the band's copy of the
// multiband definition. A band the audio thread has taken out of the graph is destroyed on the
// main thread, as a job.
struct CMultibandBand : public CPreparationJob {
    CMultibandBand() = default;
    CMultibandBand(const CMultibandBand&) = delete;
    CMultibandBand& operator=(const CMultibandBand&) = delete;
    // Deletes the band's processes: the ".mod" process, then the filters of each kind from the
    // last port.
    ~CMultibandBand() override;

    // Undoes the links between the band's own processes and deletes it; its blocks go back to
    // their pools through the hand-in list. The band is connected to nothing outside itself.
    void runOffTheAudioThread() override;

    uint32_t index = 0;
    // The band was made as the last one. Its ports are unwired the way they were wired, also
    // when it is removed as the last band after having been made as an inner one.
    uint8_t madeAsLast = 0;
    CArray<uint8_t> portFlags;                // entry p: port p is wired for this band
    CArray<CAudioProcessBase*> preProcesses;  // owned, by port id; null for none
    CArray<CAudioProcessBase*> lpProcesses;   // owned, by port id
    CArray<CAudioProcessBase*> hpProcesses;   // owned, by port id
    CAudioProcessBase* modProcess = nullptr;  // owned
    // The hold of every process of the band (CAudioProcessBase::bandHold): 2 while a layout
    // that plays on beside another keeps all its settings, 3 when it also drops the changes
    // marked meanwhile, as one does that reads every setting when let go or is taken out.
    uint8_t hold = 0;
};

// What the main thread needs to make a band layout for a multiband process, copied from it when
// it is made (the process may be destroyed while a layout is being made), and the layout made.
struct CMultibandLayoutRequest : public CPreparationJob {
    // kWithdrawn: asked, and still in the main thread's queue, but no longer wanted (the audio
    // thread made the layout itself); asked again, it is made after all.
    enum : int32_t { kIdle, kAsked, kBuilding, kReady, kAbandoned, kWithdrawn };
    static constexpr int32_t kMaxPorts = 32;

    // Main thread: makes the layout for the count asked last, and the memory the audio thread
    // will take when it runs the layout for the first time.
    void runOffTheAudioThread() override;
    // Makes the bands of a layout of `count` bands with their processes and the links among
    // them, as far as nothing outside the layout is touched: on any thread, the audio thread's
    // graph runs on meanwhile. The links from the multiband process's ports and to its
    // destinations are made when the layout is attached.
    void buildBands(int32_t count, CPtrArray<CMultibandBand>& out) const;
    // Main thread: the modules that the terminals of the `count` bands made place on their
    // first run, the work blocks that run takes (by the figures measured when the first layout
    // was made) and the memory-pool blocks of the objects it makes.
    void reserveFor(int32_t count) const;

    std::atomic<int32_t> state{kIdle};
    std::atomic<int32_t> askedCount{0};
    // Set by the main thread with kReady.
    int32_t builtCount = 0;
    CPtrArray<CMultibandBand> built;

    // The multiband process's set-up, constant after its init.
    CAudioProcessDefBase* def = nullptr;
    CAudioProcessDefBase* lpDef = nullptr;
    CString lpName;
    CString modName;
    CString splitPrefix;
    void** context = nullptr;
    uint32_t groupIndex = 0;
    CAudioBlockPool* blockPool = nullptr;
    CArray<int32_t> passThroughPorts;
    // Written by the audio thread before it asks.
    uint8_t portPresent[kMaxPorts] = {};
    int32_t portCount = 0;
    double inputRate = 1.0;
    int32_t channelCount = 0;

    // What the first layout took when it was made and first run, inside the census of
    // activation: blocks held at once by requested size (the census's one-frame figures, at
    // measuredRate). Written while no layout is being made.
    CAudioBlockPool::CCensusSpan blocksMeasured;
    int32_t bandsMeasured = 0;
    double measuredRate = 0.0;
    // Written by the audio thread before it asks: the bands of the layout playing.
    int32_t playingCount = 0;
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
// and then takes over in a short crossfade, after which the old layout is removed. All along the
// old layout keeps the split's settings it had when the count changed, and those that came with
// the count (a program, a state): they are heard with the new layout, so the old split never
// plays settings made for another one, a mix that neither setting makes. A setting written after
// the count (Mode, a time) is heard at once in both, as it would be without a count change.
//
// While the graph runs in the plug-in core's blocks, the audio thread makes no layout: it asks
// for one off the audio thread (a job: the plug-in's preparation thread makes it, or the host's
// main thread where it calls first, or in an offline render the end of the block), which makes
// its processes and the memory their first run takes; the old layout plays on until the made
// layout is handed back.
// The audio thread then only links it in, a few bands a block, lets it settle and crosses over.
// Layouts it takes out go back to the main thread to be destroyed. Only an offline render, which
// has no deadline and whose host may call nothing on the main thread until it ends, takes the
// layout at a frame fixed by the one that asked (takeFrame), and makes it on the audio thread
// there if it was not made by then.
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

    // A split is larger than the pooled block sizes. The memory of a deleted one is kept for the
    // next, so that a split made on the audio thread (the oversampled section made anew for
    // another factor) takes nothing from the system once one has been made and deleted.
    static void* operator new(size_t n);
    static void operator delete(void* p) noexcept;
    // Main thread: the kept memory holds at least `count` splits, for splits the audio thread
    // will make.
    static void stockShelf(int32_t count) noexcept;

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
    // The count's parameter, set by init: the main thread reads the count asked from it.
    const CAudioParam* countParam = nullptr;
    uint32_t countChangeMask = 0;
    // The count the frequencies and the rest of the split's settings were made for, where the
    // definition names one ("multiband-settings-count-param"): a host's point of the count
    // reaches the audio thread at once, the settings made from it only with the main thread's
    // next turn, which may see a later point and never make the ones between. A layout plays
    // only settings made for its own count (settingsFitLayout); null where the settings always
    // come with the count.
    const CAudioParamStorage* settingsCountValues = nullptr;
    uint32_t settingsCountChangeMask = 0;
    // Whether the settings the audio copy holds, all made for one count, make a layout of
    // `bandCount` bands: always where the split names no settings count or none were made yet.
    // An offline render too waits for them: its blocks make a point's settings as each ends.
    bool settingsFitLayout(int32_t bandCount) const noexcept;
    // The new layout of a transition is not crossed over to, and is held, while the settings are
    // another count's; set by the update step.
    uint8_t isNewLayoutFitted = 1;
    CArray<CAudioProcessBase*> runList; // null-terminated; not owned
    CArray<uint8_t> portPresent;        // entry p: the process has an input port with id p
    CPtrArray<CMultibandBand> bands;    // band 0 (lowest) first
    // The last bands of a layout made on the main thread that are not linked into the graph yet:
    // it joins a few bands a block (bandsJoiningNow()) while it settles, so that no block takes the
    // first update and first run of the whole layout (a block's worth of graph building, filter
    // designs and memory the audio core has not touched yet) on top of both layouts' work. The
    // settle counts from the block the last of them joins.
    int32_t joiningCount = 0;
    // A band's first update and first run cost much the same at every block length, while the
    // block's own work follows the frames it runs at the split's rate: a block takes one band in
    // for every kFramesPerJoiningBand of them, at least one and at most kMaxBandsJoiningPerBlock,
    // so that the bands taken in stay a small share of the block at every block size and factor.
    static constexpr int32_t kFramesPerJoiningBand = 128;
    static constexpr int32_t kMaxBandsJoiningPerBlock = 4;
    // Audio thread, in the update step (the block's frame count is known there).
    int32_t bandsJoiningPerBlock() const noexcept;
    // The bands a block of a count change links in: bandsJoiningPerBlock(), but at most half of
    // those still joining (rounded up). Each band linked adds its run to every later block of
    // the crossover, while a band's first run costs the same in any block, so the joins thin out
    // as the block fills up: its last bands join one or two a block beside both layouts almost
    // whole.
    int32_t bandsJoiningNow() const noexcept;
    // The first layout of a split made in an oversampled section that runs unheard (a new
    // section, CAudioEnv::isSectionUnheard) is made by the main thread, as a count change's, and
    // joins bandsJoiningPerBlock() bands a block; the section waits for it (growingLayouts).
    uint8_t isGrowing = 0;
    // The bands linked into the graph.
    std::span<CMultibandBand* const> linkedBands() const noexcept
    {
        return {bands.begin(), size_t(bands.getCount() - joiningCount)};
    }
    CAudioProcessDefBase* preDef = nullptr;
    CAudioProcessDefBase* lpDef = nullptr;
    CAudioProcessDefBase* hpDef = nullptr;
    CArray<int32_t> passThroughPorts;
    // The steps every band's process shares, or -1 when the bands cannot run in step.
    int32_t sharedStepCount() const noexcept { return sharedStepCount(linkedBands()); }
    // Bands that have not run yet (their sequences empty) are left out when `skipUnrun`: they
    // build their sequences as they take their inputs, and the steps are counted again after.
    static int32_t sharedStepCount(std::span<CMultibandBand* const> set, bool skipUnrun = false) noexcept;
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
    // The frame of the transition the crossfade starts at, worked out at each block of it with
    // the block's frame count: the start of the first block that begins past the settle (-1
    // before it).
    int32_t crossfadeFrom(int32_t blockFrames) noexcept;
    int32_t crossfadeStart = -1;
    bool isCrossfadeOver() const noexcept;
    bool isTransitionRunning() const noexcept { return !fadingBands.isEmpty(); }

    // The layout asked of the main thread; null without an instance environment.
    CMultibandLayoutRequest* layoutRequest = nullptr;
    // The count the layout being made (or handed back) is for; 0 when none is asked.
    int32_t askedCount = 0;
    // The host frame (CAudioEnv::streamFrame) of the sub-block in which the layout was asked,
    // or of the one in which the count was written when the ask followed it within a block (its
    // frequencies came at the block's end). Offline, the layout is taken in the sub-block that
    // begins two of the host's longest blocks after it (takeFrame: the plug-in core cuts one
    // there), never earlier: the block of the count makes the frequencies as it ends and the
    // next one the layout, and where the new layout starts is then fixed by the frame the count
    // came at, not by where the host cut its blocks. An offline render may call nothing on the
    // main thread until it ends: a layout not made by then (a host block longer than it said) is
    // made there on the audio thread, as outside the plug-in core's blocks.
    int64_t askedAtFrame = 0;
    int64_t countWrittenAt = INT64_MIN / 2;
    int32_t longestHostBlock() const noexcept;
    int64_t takeFrame() const noexcept;
    // Whether a layout made may be taken in this sub-block (in real time, as soon as it is).
    bool isTakeDue() const noexcept;
    // Whether a layout taken joins whole in its first block rather than a few bands a block.
    bool joinsWhole() const noexcept;
    // The layout asked of the main thread has waited long enough, in an offline render, to be
    // made on the audio thread.
    bool isMainThreadWaitOver() const noexcept;

    // The band count the parameters ask for at a sample rate: 1 plus the number of frequencies
    // accepted in order, below half the rate, while fewer bands than the count exist. When each
    // band is filtered at its own frequency (no high-pass cascade), a last band whose frequency is
    // given must lie below half the rate too, or that band is not made. When the frequencies are
    // computed from the count (`freqsFollowCount`), such a split makes no band beyond them: a
    // count ahead of its frequencies has not reached them yet, and a band without its own would
    // play the whole spectrum again beside the others.
    static int32_t bandCountFor(const CAudioParamStorage* count, const CAudioParamStorage* freqs, uint32_t group,
                                double sampleRate, bool eachBandFiltered, bool freqsFollowCount = false) noexcept;

private:
    // The band count this split's settings ask for now (bandCountFor).
    int32_t countAsked() const noexcept;
    // Whether the split's frequencies are computed from its count (the count feeds a filter)
    // and each band is filtered at its own.
    bool freqsFollowCount() const noexcept;
    // The band count the frequencies describe (with freqsFollowCount: the count they were
    // computed for).
    int32_t countOfFrequencies() const noexcept;
    void wirePort(CMultibandBand& band, uint32_t p, bool last);
    void unwirePort(CMultibandBand& band, uint32_t p, bool last);
    void updateBandPorts(CMultibandBand& band, const CArray<uint8_t>& list, bool last);
    void setBandCount(int32_t count);
    void removeLastBand();
    void addBand(bool last);
    void rebuildRunList();
    // Makes a process of `band` into *slot; an error is printed and dropped.
    void makeBandProcess(CMultibandBand& band, CAudioProcessDefBase* processDef, const CString& processName,
                         CAudioProcessBase** slot);
    bool isPassThrough(uint32_t p) const noexcept;
    // Runs one layout's bands in step, or band by band when they differ in structure.
    void processInStep(std::span<CMultibandBand* const> set);
    // Whether every split filter of the layout reads only the split's inputs and is a recursive
    // filter process, so that they can run through the biquad bank.
    bool splitFiltersBankable(std::span<CMultibandBand* const> set) const noexcept;
    void startTransition(int32_t count);
    // The update step's last word on the holds: a layout whose count the settings were not made
    // for keeps what it plays (the one playing alone by its layout hold, the new one of a
    // transition unheard), and is let go once they are its count's again.
    void holdAgainstOtherSettings(int32_t count);
    // The new layout of a transition has not begun its crossfade and will not while the
    // settings are another count's: past its settle it is still unheard.
    bool isWaitingForSettings() const noexcept;
    // The first layout of a new section's split: asked of the main thread, taken in when it
    // comes (all of it linked when `whole`), made here at once where it cannot wait; false when
    // the layout does not grow or its count changed meanwhile.
    bool growLayout(int32_t count, bool whole);
    void countGrowing(bool on) noexcept;
    void finishTransition();
    void removeBandsOf(CPtrArray<CMultibandBand>& set);
    void processTransition();
    // Scales the output blocks of one band by the new layout's share of each frame of this
    // block (fading in) or by the rest (fading out).
    void fadeBandOutput(const CMultibandBand& band, bool fadingOut, const double* share);

    // Whether a count change is made by the main thread: inside the plug-in core's blocks, for
    // a split the request knows how to make (no high-pass cascade, no pre-filters).
    bool makesLayoutsElsewhere() const noexcept;
    // The audio thread's side of a count change made elsewhere.
    void changeCountElsewhere(int32_t count);
    void askForLayout(int32_t count);
    // The made layout, when one for `count` is ready; stale ones go back to be destroyed.
    bool takeReadyLayout(int32_t count, CPtrArray<CMultibandBand>& out);
    // The layout asked of the main thread is not wanted (the audio thread made the count itself,
    // or the count asked for plays again): the request is settled, unless it is being made, and
    // a layout made already goes back to be destroyed.
    void withdrawLayoutRequest();
    // Links up to `count` of the joining bands of a layout made elsewhere into the graph: the
    // multiband process's ports to their filters, their outputs to the destinations.
    void joinBands(int32_t count);
    // Undoes joinBands and hands each band to the main thread to be destroyed.
    void retireBands(CPtrArray<CMultibandBand>& set);
    // Takes a layout's bands out of the graph at once: the split's ports no longer feed them, the
    // destinations lose their links and the split its band processes; what links a band's own
    // processes is left as it is. False, with nothing changed, where the layout is the split's
    // only one or too large to be taken out at once.
    bool cutBandsOut(const CPtrArray<CMultibandBand>& set);
    // One band of joinBands (attach true) or of retireBands: its fed ports and its modulation
    // process linked into the graph, or out of it.
    void linkBand(CMultibandBand& band, bool attach);
    // The bands of a layout keep the settings they play with until released: before anything
    // has been heard, only the split's; after, the split's from their kept copy and those
    // written with the count (keepOwnSettings), or every one where no copy is kept.
    void holdLayoutParams(const CPtrArray<CMultibandBand>& set);
    // Lets the current layout take parameter changes again, all of them at its next update.
    void releaseHeldBands();
    // The new layout of a transition, not heard yet, while the one for a newer count is being
    // made: it is taken out unheard when that one comes, so it reads no change meanwhile (every
    // band would update for nothing, in one block). Released where it may still be heard (back
    // at its count, a new input, the settle over before the newer layout came), it reads them
    // at its next update.
    void holdUnheardBands();
    void releaseUnheardBands();
    // A layout's bands and their processes hold nothing any more and read every setting at
    // their next update.
    void releaseBands(const CPtrArray<CMultibandBand>& set);
    // A layout that has been heard and plays on beside another keeps only the split's own
    // settings (its count's frequencies, bandwidth and gain), and those written with the count
    // change, which come with the new layout: its processes read the split's settings from the
    // copy the split kept of what the layout last read, and every other setting written later
    // as they would alone, so that a Mode or a time set while the count keeps moving is heard
    // at once in the layout that plays rather than once the count stops. False, with nothing
    // held, where no copy of that layout's settings is kept (the layout then holds all).
    bool keepOwnSettings(const CPtrArray<CMultibandBand>& set);
    // The split's own settings as a layout last read them, copied after each of its blocks in
    // which it read them (alone or, unheard, in a transition): a count change and the settings
    // made for it may reach the audio thread in one delivery (a program, a state, a host's point
    // the main thread turns into settings at once), after which the layout's own are gone from
    // the parameters. Two copies: bands's (copy bandsCopy) and the fading layout's, which its
    // processes read. Made on the main thread at init, for the parameters named with
    // splitPrefix.
    struct CKeptSetting {
        const CAudioParam* param = nullptr;
        CAudioParamStorage values[2];
    };
    CPtrArray<CKeptSetting> keptSettings;
    uint8_t bandsCopy = 0;
    // Copy c holds what its layout read since it became that layout's.
    uint8_t areSettingsKept[2] = {};
    // Values a kept copy holds room for in each group (the frequencies of the largest layout).
    static constexpr int32_t kKeptValues = 64;
    // Copies what bands read in this block.
    void keepPlayingSettings() noexcept;
    const CAudioParamStorage* keptValuesOf(const CAudioParam* param, int32_t copy) const noexcept;
    // bands is another layout now; its copy holds nothing of it yet.
    void layoutReplaced() noexcept { areSettingsKept[bandsCopy] = 0; }
    // bands becomes the fading layout, with its copy; the next bands takes the other one.
    void layoutFades() noexcept
    {
        bandsCopy ^= 1;
        areSettingsKept[bandsCopy] = 0;
    }
    uint8_t isUnheardHeld = 0;
    // Memory a layout's later growth takes on the audio thread, made with the first layout:
    // the multiband process's lists and those of its destinations, for two layouts of the
    // largest count.
    void reserveLinkRoom();
    // The first layout's figures for the request: begun before it is made, taken once its
    // first run (inside the census of activation) is over.
    void beginMeasure();
    void endMeasure();
    uint8_t isMeasuring = 0;
    CAudioBlockPool::CCensusSpan measureSpan;
    // The bands of the current layout hold their settings while a layout is being made: 1 the
    // split's (nothing heard yet), 2 all of them.
    uint8_t isLayoutHeld = 0;
    // Counted in CAudioEnv::bandLayoutsHeld: a layout holds its settings and the new one is not
    // heard yet.
    void countHold(bool on) noexcept;
    uint8_t isHoldCounted = 0;
    // The count the split last read from its settings: a new one marks the run it came in.
    void noteCountSeen(int32_t count) noexcept;
    int32_t countSeen = 0;
    // The split has played a block since it was made or reset: until then nothing of a layout
    // has been heard, and the old one takes every change but the split's at once.
    uint8_t hasRun = 0;
    // The name of the count parameter up to its last dot: its group, whose parameters change with
    // the split and wait for the new layout.
    CString splitPrefix;

    // The layout whose bands wirePort and unwirePort cascade through.
    CPtrArray<CMultibandBand>* wiringSet = &bands;

    CThetaChainBank bank;
    CBiquadBank biquadBank;
};

} // namespace zel
