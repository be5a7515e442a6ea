#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioChannelNamesSlot.h"
#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioHostEventList.h"
#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioLatencyHandshake.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioProgramObserver.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Audio/CDenormNoise.h"
#include "Audio/Preparation/CPreparationClient.h"
#include "Audio/Preparation/CPreparationJob.h"
#include "Core/CByteArray.h"
#include "Core/COwnedUpdateListener.h"
#include "Core/CPtrArray.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/CMainLoop.h"
#include "Platform/CRecursiveMutex.h"

namespace zel {

class CAudioBlockPool;
class CAudioChannelNames;
class CAudioBlockPoolSet;
class CAudioCCTable;
class CAudioEnv;
class CAudioExtParam;
class CAudioExtParamList;
class CAudioInterfaceBase;
class CAudioLink;
class CAudioParam;
class CAudioParamCollector;
class CAudioProcessBase;
class CAudioVizCollector;
class CByteArray;
class CError;
class CInputStream;
class CModOutput;
class CObject;
class COutputStream;

// The host-independent core of one plug-in instance. A host face constructs it, runs init once
// and, when that succeeded, postInit; then it feeds host blocks to process on the audio thread
// and forwards set-up, state and editor calls from the main thread. The host face supplies the
// pure operations (host notifications, edit gestures, program changes).
//
// Threads: init, postInit, set-up, state and destruction run on the host's main thread while
// processing is stopped; process and the calls the host face makes around it run on the audio
// thread. Values both sides touch are either guarded by the environment's spin lock (channel
// counts, sample rate, play time, pending exchanges) or atomics.
class CAudioWrapper : public CAudioExtParamHostBridge,
                     public CAudioInterfaceDataProvider,
                     public CAudioRoutingInfoProvider,
                     public CAudioProgramObserver,
                     private CAudioHostEventSink {
public:
    // Both pool-allocated bases bring the same operators.
    using CAudioExtParamHostBridge::operator new;
    using CAudioExtParamHostBridge::operator delete;

    // Frames of the longest sub-block; bounds every work block of the audio path.
    static constexpr int32_t kMaxSubBlock = CAudioHostEventList::kMaxSubBlock;
    // Events reserved up front: 32 points per host parameter queue of a block, for more host
    // parameters than the product has, so that a block never grows the list on the audio thread.
    static constexpr int32_t kReservedHostEvents = 1024;
    // The seed of the anti-denormal noise added to the input (CDenormNoise).
    static constexpr uint64_t kInputNoiseKey = 1;

    // Tells the host face about program changes made by anybody but the wrapper.
    class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        void onUpdate(const void* record) override;
    };

    // Follows "main-window-size" while window resizing is on.
    class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        void onUpdate(const void* record) override;
    };

    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // --- Construction and initialisation ---

    // Builds the instance tree and both process trees. Runs once; a failure leaves the wrapper
    // unusable (the destructor still frees what exists).
    virtual CError* init();
    // After a successful init: the interface's data provider, program listening, parameter
    // binding and the host values. The graph is not run: the first start of processing primes
    // it (see primeGraph).
    void postInit();
    // A start and stop of processing, as the host's first start would make them, unless
    // processing has started before: for what the host may read before it starts (the
    // latency). Main thread.
    void primeGraph();

    // The sender the wrapper's own parameter and program writes carry, so that their
    // notifications are not sent back to the host.
    const void* getSender() const noexcept { return this; }

    // --- Host face (pure) ---

    // A host parameter changed on the plug-in side (CAudioExtParamHostBridge::onExtParamChanged
    // stays pure).
    virtual void onProgramChanged(const CAudioParamRegistry::CNotification& record) = 0;
    virtual void hostBeginEdit(uint32_t index) = 0;
    virtual void hostEndEdit(uint32_t index) = 0;
    // No host face resizes its window: false.
    virtual bool requestEditorResize(int32_t width, int32_t height);

    // --- CAudioInterfaceDataProvider ---

    int32_t getIntChannelCount() override;
    int32_t getGroupCount() override;
    int32_t getInputChannelCount() override;
    int32_t getOutputChannelCount() override;
    int32_t getSidechainChannelCount() override;
    double getSampleRate() override;
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void importChannelLabels() override;

    // --- CAudioRoutingInfoProvider: the registry asks after a full preset or a reset ---

    void updateRouting(CAudioParamUndoData* undoData, CAudioParamChangeList* changeList) override;

    // --- CAudioProgramObserver: pending automation is written before any capture ---
    void beforeProgramCapture() override;
    void beforeProgramSwitch(const void* sender) override;
    void afterProgramSwitch(const void* sender) override;

    // --- Block processing (audio thread) ---

    // One host block. Channel buffers are float* or double* per channel (or one interleaved
    // buffer), as the buffer-format flags say; the sidechain comes from sidechainBuffers.
    void process(void* const* inputs, void* const* outputs, int32_t frames);
    // The editors' queued updates, and at the first sub-block the visualisation exchange.
    // Answers whether updates were delivered.
    bool exchangeAtSubBlock(bool first, int32_t frames);
    void copyInput(void* const* buffers, int32_t frames, int32_t frameOffset, bool interleaved, bool is64,
                   int32_t firstChannel, int32_t count);
    void copyOutput(CModOutput* output, void* const* buffers, int32_t frames, int32_t frameOffset);
    // One sample of silence through the graph (start and stop of processing).
    void runSilentSample();
    // Clears the signal state of every process (filters, followers, smoothers, delay lines);
    // the graph and its settings stay. Audio thread, or any thread while no block runs.
    void resetSignalState();
    // Main thread while no block runs, or the audio thread before its block: with `fade`, the
    // input of the next blocks rises from silence over `seconds`; without, a fade asked for and
    // not yet played is let go. For a restart of the graph's state while sound plays (an
    // activation, input the host skipped): fed the signal mid-waveform, the cleared filters take
    // it for an attack (and the linear-phase oversampling filters ring from its step), a burst
    // over the signal; faded in, they start as they would on a sound that swells in. Never for a
    // fresh start, whose first hit is shaped as a later one is.
    void fadeInNextInput(bool fade, double seconds = kRestartFadeSeconds) noexcept;
    // Audio thread, before process: the host's time line moved on past the last block's end
    // without handing those frames to the instance (Ardour runs no block of an instance while
    // its main thread loads a preset into it, and plays the input on dry meanwhile). The graph's
    // filters, followers and delay lines hold a history the next block's input does not
    // continue: played on, the jump is an attack to the shaping and the delay lines play the
    // input from before it late, a wrong tail louder than the sound. Where the last block
    // brought sound, that block starts from clean state with its input faded in, as an
    // activation while sound plays does, over kSkipFadeSeconds.
    void noteFramesSkipped() noexcept { framesSkipped = true; }
    // Whether the last block brought sound in (not all zeros, not flagged silent): written by
    // the audio thread, read by the host face when the host switches the instance off.
    bool wasSoundingAtLastBlock() const noexcept { return soundingAtLastBlock.load(std::memory_order_acquire); }
    static constexpr double kRestartFadeSeconds = 0.05;
    // Drums met after input the host skipped, faded in over the longest time the detectors
    // remember (a Body time of 200 ms): faded in over 50 ms, a hit right after the fade met
    // followers still short of the sound's level and came out up to 1.2 dB over the sound (at a
    // Body time of 200 ms; 0.6 dB at 80 ms), over 100 ms up to 0.4 dB; over 200 ms, 0.1 dB.
    static constexpr double kSkipFadeSeconds = 0.2;

    // --- Silence ---
    // A sample of -150 dBFS: the graph's output stays below it to count as at rest.
    static constexpr double kRestLevel = 3.1622776601683795e-08;
    // Set by the host face before process: the host flags every main input channel silent.
    bool isMainInputFlaggedSilent = false;
    // Tests clear it to compare with a run that never skips the graph.
    bool mayRestInSilence = true;
    // Audio thread, after process: the block skipped the graph and its outputs hold zeros, which
    // the host face tells the host through the output's silence flags.
    bool isOutputSilent() const noexcept { return blockFrames > 0 && skippedFrames == blockFrames; }
    // Whether every host output channel of a block, in the output's format, stays below
    // kRestLevel. Audio thread; tests call it on buffers of their own while no block runs.
    bool isOutputAtRest(void* const* outputs, int32_t frames) const noexcept;

    // Event type 0: nothing.
    void onHostEventNone(const CAudioHostEvent& event) override;
    // Event type 1: the host parameter of the event's index takes the normalised value.
    void applyHostParamEvent(const CAudioHostEvent& event) override;
    // Audio thread: a host point was handed to a host parameter (CAudioExtParam::automate),
    // whose editors' side follows off the audio thread.
    void noteHostPoint(const CAudioExtParam* ext) noexcept;
    // Audio thread, as a block ends, in an offline render: what the block asked for is made now.
    void prepareAfterOfflineBlock();
    // Filled by the host face before process; emptied by process and runSilentSample.
    CAudioHostEventList& getHostEvents() noexcept { return hostEvents; }

    // --- Sample rate, offline mode, oversampling, latency, transport ---

    void setSampleRate(double rate);
    void applySampleRate();
    void setOffline(bool offline);
    void updateOversampling(bool offline);
    void setTempo(double bpm);
    void setRecording(bool recording);
    void setTrackName(const CString& name);
    virtual void onLatencyChanged();
    void ackLatency();
    void startProcessing();
    void stopProcessing();
    // Main thread, inside applyBeforeFirstBlock: runs the work the graph posted for the main
    // thread; true when it ran any. The host face runs its main loop's own queue.
    virtual bool drainMainThreadWork() { return false; }
    // The longest block the host face announced for processing, 0 while none is known. Start
    // makes the work blocks of that length beforehand, so the first block builds nothing.
    virtual int32_t maxBlockFrames() const noexcept { return 0; }
    // Main thread: whether the main thread's turns leave what the blocks wait for to the
    // plug-in's thread, neither making it nor waiting for the thread to finish it: in real time,
    // while that thread serves the instance and the blocks have the graph, from a state's load
    // that left its transitions to that thread (askTransitionStock) until the next block. A host
    // may run no block through the calls that follow the state's (Ardour loading a preset):
    // made there, the memory of the new setting (or a filter design) would hold them back for
    // as long as it takes on a busy machine, and the blocks the host skips are input the
    // instance never hears.
    bool leavesJobsToPreparationThread() const noexcept;
    // Frames of the longest sub-block this host's blocks run as: its longest block up to
    // kMaxSubBlock, and kMaxSubBlock for a host without a stated maximum, which may send full
    // sub-blocks. The work blocks made beforehand and those a run makes are for this length.
    int32_t longestSubBlock() const noexcept;
    // Main thread: the offline oversampling settings of the application data into the atomics
    // below, where the audio thread finds them (it reads no application data).
    void loadOfflineSettings();
    // Main thread: writes the host-facing parameters whose values the audio thread raised
    // (offline flag, oversampling mode, latency change, tempo, recording state). Runs from a
    // main-loop timer, and from start, stop and the latency query.
    void deliverHostValues();
    // Main thread: what the audio thread left for it (band layouts to make or destroy). Runs
    // from deliverHostValues and from the host face's main-thread entry points; left to the
    // blocks while an offline render's blocks may run (leavesMakingToBlocks), and to the
    // plug-in's thread where the host face says so (leavesJobsToPreparationThread).
    void serveMainThreadJobs();
    // Whether the main thread's turns only try what the plug-in's thread may be making (jobs,
    // filter designs), never waiting for that thread: in real time while it serves the
    // instance. A new section or a linear-phase design holds it for tens of milliseconds on a
    // busy machine, and a host's main thread that waited stalled as long (a run-loop host's
    // first turn after the first block of a state with another factor, up to 220 ms).
    bool mainThreadOnlyTries() const noexcept;
    // The same whoever else might make it: the instance going, no block runs any more.
    void serveJobsNow();
    // Main thread: writes the host automation that blocks applied to the audio copy into the
    // parameters, for the editors, filters and state. deliverHostValues and saveState run it,
    // and the preparation thread (the filters' settings of a Bands point must reach the graph
    // while the host's main thread makes no call).
    void applyPendingAutomation();
    // The points of the parameters filters read (filterMembers), of the others, or both.
    void applyPendingPoints(bool filterMembers, bool others);
    // Off the audio thread: every point, but those the blocks write themselves while an offline
    // render's blocks may run.
    void applyPointsOffTheBlocks();
    // Whether the blocks hear the host's values: processing on and sound heard since the start,
    // so that no main-thread run of the graph comes before the next block. A value the host
    // tells the controller then takes the road of its points (the host face keeps it for the
    // next block), so that a host that tells the values of its lanes as well plays what it
    // plays without telling them.
    bool blocksTakeToldValues() const noexcept;
    // Main thread: the values the host told for the next block that no block took yet, written
    // as a value told while no block runs is (filterMembers: also those of the parameters
    // filters read): before the state or a program is captured, and as processing stops.
    virtual void writeToldValues(bool /*filterMembers*/) {}
    // Whether the blocks alone make what they ask for: an offline render, processing on and the
    // graph not held by the main thread for a run of its own. Each block makes it as it ends, so
    // that where a change starts is fixed by the blocks, never by whichever thread came first: a
    // render made twice is the same render.
    bool leavesMakingToBlocks() const noexcept;

    // --- Work made off the audio thread without the host's main thread ---
    //
    // What the audio thread asks for (the jobs of CAudioEnv, the filter designs of
    // CFIRWorkshop, the filters' settings of a host point) has one maker at a time. In real time
    // it is made by the preparation thread (CPreparationThread) while processing is on, and by
    // the host's main thread where it calls; both serve the jobs under preparationLock, which the
    // main thread also holds where it works on the same memory: the census and the stock of
    // transitions (start, stop, the first runs before a block), a program's or a state's
    // transitions. Offline the block that asked makes it as it ends (the points' settings there
    // only where filters make others from them), and neither thread makes any of it meanwhile.
    //
    // The locks, which no two threads can each hold while waiting for the other's: the
    // preparation thread and an offline block take preparationLock only with a try, so they
    // never wait for it, and under it they only run jobs and stock pools (their points are
    // written before they try it). The locks that work takes (the parameters' mutexes and the
    // filter group's, the collector's spin locks, the registries' pendingMutex, the pools') are
    // never held by a thread that waits for preparationLock: one waits for it only in a host's
    // call holding no lock of the instance (start, stop, the runs before the first block, a
    // main-thread entry, the instance going, a state's transitions after the load let go of its
    // locks), or in a program switch holding registryMutex alone, which no such work takes. The
    // one place where registryMutex may come after preparationLock (a point's write in the runs
    // before the first block, which may reach a registry) and the program switch both run on
    // the host's main thread, whose recursive locks it may take in either order. A withdrawal
    // waits for the thread's prepare of the instance, and is made only in those host calls.
    bool hasPreparationWork() const noexcept;
    bool hasWorkToMake() const noexcept;
    bool isPreparationUrgent() const noexcept;
    bool prepare();
    // Main thread: the preparation thread serves this instance no more (at stop, and first in
    // destruction, before anything it reaches goes; a host face calls it before its own parts
    // go).
    void stopPreparation();
    // Main thread: whether the preparation thread serves the instance (from the start of
    // processing in real time to its stop).
    bool isServedByPreparationThread() const noexcept { return preparationEnlisted.load(std::memory_order_acquire); }
    CRecursiveMutex preparationLock;
    // What the preparation thread holds of the instance: a member rather than a base, so that
    // the thread's calls never meet the instance's type changing as its destructors run (it is
    // withdrawn before any part goes).
    class CPreparationLink : public CPreparationClient {
    public:
        explicit CPreparationLink(CAudioWrapper& wrapper) noexcept : w(wrapper) {}
        bool hasPreparationWork() const noexcept override { return w.hasPreparationWork(); }
        bool hasWorkToMake() const noexcept override { return w.hasWorkToMake(); }
        bool isPreparationUrgent() const noexcept override { return w.isPreparationUrgent(); }
        bool prepare() override { return w.prepare(); }

    private:
        CAudioWrapper& w;
    };
    CPreparationLink preparationLink{*this};
    std::atomic<bool> preparationEnlisted{false};

    // --- The graph between the processing thread and the main thread ---

    // A block claims the graph for its process call, the main thread for each run of
    // applyBeforeFirstBlock. Neither waits for the other: a block that finds the main thread in
    // a run puts out silence, and the main thread leaves its work to the blocks while one runs.
    bool claimGraphForBlock() noexcept;
    // Refused once a block has brought sound (see heardSinceStart), whoever holds the graph.
    bool claimGraphForMain() noexcept;
    void releaseGraph() noexcept;
    // Main thread, processing started, while no block has carried audio since the start: runs
    // what waits for the audio side (the editors' and the host's changes, a state, a program)
    // through the graph at once, so that filter designs, their plans and band layouts are made
    // here rather than left for a main loop, and the latency is the first block's. The signal
    // state is then cleared: nothing was heard, so the new settings apply from the first sample,
    // without a settle or a crossfade. Work the graph leaves for the main thread meanwhile is
    // drained by drainMainThreadWork. False when it did not run (nothing waited, a block runs
    // or has been heard).
    bool applyBeforeFirstBlock();
    // Whether a block has carried audio, in or out, since processing last started.
    bool isHeardSinceStart() const noexcept { return heardSinceStart.load(std::memory_order_acquire); }

    // Bits of pendingHostValues: which host-facing parameter waits for its value.
    static constexpr uint32_t kHostOffline = 1;
    static constexpr uint32_t kHostOversamplingMode = 2;
    static constexpr uint32_t kHostLatencyChange = 4;
    static constexpr uint32_t kHostBpm = 8;
    static constexpr uint32_t kHostRec = 16;
    // The routing defaults of channel counts that a block changed.
    static constexpr uint32_t kHostRouting = 32;
    // The sample rate, for the parameters derived from it.
    static constexpr uint32_t kHostSampleRate = 64;

    // The main-loop timer that runs deliverHostValues; removed with the wrapper.
    class CHostValueTimer {
    public:
        CHostValueTimer() noexcept = default;
        ~CHostValueTimer();
        CHostValueTimer(const CHostValueTimer&) = delete;
        CHostValueTimer& operator=(const CHostValueTimer&) = delete;
        // Main thread; a second start does nothing.
        void start(CAudioWrapper* wrapper);
        void stop();

    private:
        static void onTimer(CMainLoop::TimerId timer, void* user);
        CMainLoop::TimerId id = 0;
    };

    // --- Channel configuration ---

    // The host face's names of the channels of its current bus layout (main, then sidechain),
    // published as one set under the label mutex. Main thread, while processing is stopped.
    void setChannelNames(const CPtrArray<CString>& mainNames, const CPtrArray<CString>& sidechainNames);
    void rebuildChannelConfig(bool force, const void* sender, const CAudioParamUpdateContext& context);
    virtual void refreshChannelConfig(const void* sender, const CAudioParamUpdateContext& context);
    // After a block changed the channel counts: the forced rebuild, at once when processing on
    // the main thread, else by the main loop (the routing is written under parameter locks,
    // which the processing thread never waits on; its blocks keep the old routing until then).
    void rebuildChannelConfigForBlock(bool onMainThread);

    // --- State and chunks ---

    CError* saveState(COutputStream* stream);
    CError* loadState(CInputStream* stream);
    CError* getChunk(CByteArray& out, bool preset, bool withHeader);
    CError* setChunk(const void* bytes, int32_t count, bool preset, bool withHeader);

    // --- Editor size ---

    // "ui-scale" of the local application data ("1.0" when unset, 1.0 when no number).
    static double getUIScale();
    void updateWindowSize();
    void onWindowSizeParamChanged();
    void storeWindowSize(int32_t width, int32_t height);
    bool getMinWindowSize(int32_t& width, int32_t& height);

    // --- Objects found or made by init (the root, both trees and the pool set are owned) ---

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CObject* project = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CAudioInterfaceBase* interfaceBase = nullptr;
    CAudioExtParamList* extParamList = nullptr;
    CAudioCCTable* ccTable = nullptr;
    CAudioParamRegistry* paramRegistry = nullptr;

    // --- Identity ---

    CString productName;
    CString vendorName;
    uint32_t pluginCode = 0;
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    int32_t versionPatch = 0;
    double tailSeconds = 0.0;

    // --- Counts ---

    int32_t intChannelCount = 0; // 1..16
    int32_t groupCount = 0;      // 1..8
    // Guarded by the environment's lock.
    int32_t inputChannelCount = 0;
    int32_t outputChannelCount = 0;
    int32_t sidechainChannelCount = 0;
    // Set by the host face on the audio thread and by set-up on the main thread.
    std::atomic<bool> channelConfigChanged{false};

    // --- Processing ---

    // The instance context handed to every process: environment, pool set, parameter
    // collector, visualisation collector.
    void* processContext[4] = {};
    CAudioBlockPoolSet* poolSet = nullptr;
    CAudioBlockPool* blockPool = nullptr;
    CAudioProcessBase* modMain = nullptr;
    CAudioProcessBase* modOutput = nullptr;
    CModOutput* outputProcess = nullptr; // modOutput as what it must be
    CString modMainName;
    CString modOutputName;
    CAudioLink* inputLink = nullptr; // feeds port 0 of modMain
    CAudioHostEventList hostEvents;
    uint32_t subBlockPosition = 0; // frames from the block start
    // Buffer formats of the current block, set by the host face.
    uint8_t isMainInput64 = 0;
    uint8_t isMainInputInterleaved = 0;
    uint8_t isOutput64 = 0;
    uint8_t isOutputInterleaved = 0;
    uint8_t isSidechain64 = 0;
    uint8_t isSidechainInterleaved = 0;
    void* const* sidechainBuffers = nullptr;

    // --- Host-facing parameters (collector slots, not owned) ---

    CAudioParam* hostOversamplingModeParam = nullptr;
    CAudioParam* hostOfflineParam = nullptr;
    CAudioParam* hostLatencyChangeParam = nullptr;
    CAudioParam* hostTrackNameParam = nullptr;
    CAudioParam* hostSampleRateParam = nullptr;
    CAudioParam* bypassEnableParam = nullptr;
    CAudioParam* hostBpmParam = nullptr;
    CAudioParam* hostRecParam = nullptr;
    CAudioParam* mainWindowSizeParam = nullptr;
    CAudioParam* inChannelNamesParam = nullptr;
    CAudioParam* groupNamesParam = nullptr;
    CAudioParam* inRoutingParam = nullptr;
    CAudioParam* groupingParam = nullptr;
    CAudioParam* outRoutingParam = nullptr;
    CAudioParam* msPairsParam = nullptr;
    CAudioParam* sidechainParam = nullptr;
    CAudioParam* sidechainMuteParam = nullptr;

    // --- Feature switches of the project ---

    int32_t autoOversamplingRtMode = 0;
    bool isVizAlwaysActive = false;
    bool isSymmetricIO = false;
    bool useHostBpm = false;
    bool useHostRecording = false;
    bool useWindowResizing = false;
    bool useSidechain = false;
    bool useRouting = false;
    bool useMidSide = false;
    bool useDenorm = false;

    // --- Host state ---

    CAudioLatencyHandshake latency;
    std::atomic<bool> offline{false};
    std::atomic<int32_t> oversamplingMode{0};
    // Written on the audio thread, written into the parameters on the main thread.
    std::atomic<double> lastTempo{0.0};
    std::atomic<bool> lastRecording{false};
    // Offline oversampling settings, read on the main thread (loadOfflineSettings).
    std::atomic<int32_t> offlineOversamplingLevel{1};
    std::atomic<bool> forceAutoOversampling{false};
    // kHost* bits raised on any thread, taken by deliverHostValues.
    std::atomic<uint32_t> pendingHostValues{0};
    CHostValueTimer hostValueTimer;
    // Set by postInit; read by host notifications on any thread.
    std::atomic<bool> initialised{false};
    // Set by the first start of processing or block: the graph has run.
    std::atomic<bool> graphPrimed{false};
    // Who runs the graph: kGraphFree, kGraphBlock or kGraphMain (see claimGraphForBlock).
    static constexpr int32_t kGraphFree = 0;
    static constexpr int32_t kGraphBlock = 1;
    static constexpr int32_t kGraphMain = 2;
    // The silent runs applyBeforeFirstBlock makes at most before the census run.
    static constexpr int32_t kRunsBeforeFirstBlock = 4;
    std::atomic<int32_t> graphUser{kGraphFree};
    // Set by the host face for a block whose input or output was audible (see kHeardLevel): for
    // the input before the block claims the graph, so that the main thread's first-block work
    // yields to it. Cleared by each start of processing.
    std::atomic<bool> heardSinceStart{false};
    // A sample beyond this magnitude (-120 dBFS) is audible; silence with the anti-denormal
    // noise stays far below it.
    static constexpr double kHeardLevel = 1e-6;
    // Set by the first forced rebuild, which may run on the audio thread.
    std::atomic<bool> routingRebuiltOnce{false};

    // --- Memory of the transitions that main-thread changes start ---

    // Main thread, after a state, preset or program was loaded while processing, and when the
    // audio thread asks before it changes the oversampled section (an editor's factor): the
    // memory the transitions take on the audio thread (filters crossfading to new settings
    // beside the old ones; with newSection, a new oversampled section too) is made here, into
    // the block pool's hand-in list and the memory pools' free lists, from the figures of the
    // last census, as far as what is free falls short of it.
    void prepareTransitions(bool newSection);
    // The factor asked before a program switch, and whether a switch held the changes already
    // then.
    int32_t factorBeforeSwitch = 1;
    bool heldBeforeSwitch = false;
    // One state's or chunk's load on the calling thread, from before its first write to after
    // its transitions are asked for: the blocks hold its writes meanwhile (statesLoading), and a
    // program it switches to leaves its transitions to the load's (afterProgramSwitch).
    class CLoadScope {
    public:
        explicit CLoadScope(CAudioWrapper& wrapper);
        ~CLoadScope();
        CLoadScope(const CLoadScope&) = delete;
        CLoadScope& operator=(const CLoadScope&) = delete;
        // The load ended: whether it applied, and whether any live value changed.
        void finish(bool loaded, bool changed) const;
        // The load of this instance under way on the calling thread, or null.
        static CLoadScope* ofThisThread(const CAudioWrapper& wrapper) noexcept;
        // A program switch ran inside the load.
        bool switched = false;

    private:
        CAudioWrapper& w;
        int32_t factorBefore = 1;
        bool playing = false;
        CLoadScope* outer = nullptr;
    };
    // A load changed values: their transitions, from the factor asked before it, made while the
    // instance played in real time by the plug-in's thread (askTransitionStock), else here.
    void prepareTransitionsAfterLoad(int32_t factorBefore, bool playing);
    // The job by which the audio thread asks for it (CAudioEnv::isSectionChangePrepared).
    struct CSectionPreparer : public CPreparationJob {
        void runOffTheAudioThread() override;
        CAudioWrapper* wrapper = nullptr;
    };
    CSectionPreparer sectionPreparer;
    // A state loaded while processing runs in real time leaves the memory of its transitions to
    // this job, which the preparation thread runs (or the main thread's turn after the next
    // block, whichever comes first: see leavesJobsToPreparationThread): a host may run no block
    // of the instance while the state call lasts, and the blocks it skips are input the instance
    // never hears. The blocks hold the state's values (holdsBlockChanges) until every load asked
    // before the job took its ask is stocked.
    struct CTransitionStocker : public CPreparationJob {
        void runOffTheAudioThread() override;
        CAudioWrapper* wrapper = nullptr;
    };
    // A test's hook, called as the job begins, on whichever thread runs it (null, the default,
    // calls nothing): a test holds the making of a loaded state's memory there, as a busy
    // machine holds it.
    using CTransitionStockHook = void (*)(CAudioWrapper* wrapper);
    static void setTransitionStockHook(CTransitionStockHook hook) noexcept;
    CTransitionStocker transitionStocker;
    // Main thread: a load's transitions asked of the job, a new section with them or not.
    void askTransitionStock(bool newSection);
    // Sequentially consistent, as the section's ask: a load's section stored before its ask is
    // read by the job that reads the ask, and an ask raised while the job runs posts another.
    std::atomic<uint32_t> stockAsked{0};
    std::atomic<uint32_t> stockMade{0};
    std::atomic<bool> stockNewSection{false};
    std::atomic<bool> isStockerPosted{false};
    // Raised by a load that asks the job, lowered by the next block as it begins.
    std::atomic<bool> stockBeforeBlock{false};
    // The oversampling factor the editors' side of the parameters asks for (1 .. 8).
    int32_t askedOversamplingFactor() const;
    // The band count that side asks for of the census's split; 0 without one.
    int32_t askedBandCount() const;
    // Main thread: the census just made, at the factor asked then; no second graph is reserved
    // for it yet.
    void noteCensus();
    // Main thread, after the census: the playing graph's terminals get the spare modules and
    // room of their first crossfade to new settings, and the pool the work blocks those spares
    // take. A layout that holds its settings while the count moves takes them all back when let
    // go, in a block that may come with no main-thread turn since the activation (a host that
    // never turns its run loop).
    void stockFirstCrossfades();
    int32_t censusFactor = 1;
    // The processes and modules of the graph by memory-pool class, and its band splits.
    struct CGraphObjectCounts {
        int32_t perClass[kPoolClassCount] = {};
        int32_t splits = 0;
        int32_t channels = 0; // input channels, which the oversampled section's steps filter
        int32_t listeners = 0; // the processes' parameter listener nodes
        // One inner band of each split, its listener nodes, the most bands a split has, and the
        // parameter of a split's band count.
        int32_t bandPerClass[kPoolClassCount] = {};
        int32_t bandListeners = 0;
        int32_t bands = 0;
        const CAudioParam* bandCountParam = nullptr;
        // The work blocks the bands of a split held at once in the census, by size, and how
        // many bands held them: of the split with the most.
        CAudioBlockPool::CCensusSpan bandBlocks;
        int32_t bandBlocksBands = 0;
    };
    CGraphObjectCounts censusObjects;
    // The work blocks a layout of `bands` bands holds at once, by the census's measure of its
    // split; false without one.
    bool layoutBlocks(int32_t bands, CAudioBlockPool::CCensusSpan& out) const;
    // Blocks leave the changes queued until the memory of the transitions they start is made:
    // while states or presets load (a count, since a host may load on a thread of its own while
    // the main thread loads too), and while the main thread switches the program (a flag of its
    // own, which a switch inside a load or another switch restores). Each hold lasts as long as
    // its own work, however the two interleave.
    std::atomic<int32_t> statesLoading{0};
    std::atomic<bool> switchingProgram{false};
    // Programs switched and states loaded, counted before their hold ends (main thread), and the
    // count the blocks last delivered (audio thread): the run that delivers a program's or a
    // state's values is its change's (CAudioEnv::changeRun), whatever splits or sections see.
    std::atomic<uint32_t> loadsQueued{0};
    uint32_t loadsDelivered = 0;
    // Where a load's or a switch's writes are handed to the blocks and its hold has not ended.
    virtual void noteLoadQueued() noexcept { loadsQueued.fetch_add(1, std::memory_order_acq_rel); }
    bool holdsBlockChanges() const noexcept
    {
        return statesLoading.load(std::memory_order_acquire) > 0 || switchingProgram.load(std::memory_order_acquire) ||
               stockMade.load(std::memory_order_acquire) != stockAsked.load(std::memory_order_acquire);
    }
    CAudioParam* oversamplingParam = nullptr;

    // --- Editor size ---

    double uiScale = 1.0;
    int32_t editorWidth = 0; // pixels
    int32_t editorHeight = 0;

    // Per instance, so that no two instances add the same noise.
    CDenormNoise denormNoise;
    // Audio thread: set when a block's output held samples that are no numbers, so that the
    // next block starts from reset filter, follower and smoother state.
    bool signalResetPending = false;
    // Audio thread: the host skipped frames before the next block (noteFramesSkipped).
    bool framesSkipped = false;

    // --- Channel names (main inputs, sidechain inputs) ---

    // The current set, swapped and referenced under labelMutex; a set once published never
    // changes, so a reader may go on reading it without the mutex (see CAudioChannelNamesSlot).
    CAudioChannelNamesSlot channelNames;
    std::recursive_mutex labelMutex;

    // Edit gestures: parameter -> ((element << 8) | group) -> externalised index.
    CTreeMap<CAudioParam*, CTreeMap<uint32_t, uint32_t>> editGestureMap;

    CProgramChangeListener programChangeListener{this};
    CWinSizeParamListener* winSizeListener = nullptr; // owned

protected:
    // One sub-block of the block being processed, cut by the event list at its events.
    void runSubBlock(int32_t frameOffset, int32_t frames, bool first, bool exchange) override;
    int32_t limitSubBlock(int32_t frames) const noexcept override;

private:
    // A collector slot of a full parameter name.
    CAudioParam* takeSlot(const char* name);
    // The steps of init, in its order.
    // The instance's object tree and its plugin object.
    CError* createPluginTree();
    // The project's names, channel and group counts, plug-in code, version and tail.
    CError* readProjectSettings();
    // The plugin's shared objects, and the block pools the processes are made with.
    CError* findPluginObjects();
    // The slots of the values the host sets, and the host features the project uses.
    void takeHostSlots();
    // The main and the output process.
    CError* createProcesses();
    // The window size's slot and listener, and the sidechain's and routing's slots.
    void takeWindowAndIOSlots();
    // Each host parameter's bridge, and its edit gestures' entries.
    void bindHostParams();
    // The input link's format: the environment's rate and one channel per input channel.
    void assignInputFormat();
    // The current channel names with a reference for the caller, who releases it.
    CAudioChannelNames* acquireChannelNames();
    void raiseHostValues(uint32_t bits) noexcept;
    // The externalised index of a gesture on (group, element); false before init or when the
    // parameter is not externalised there.
    bool findEditGesture(CAudioParam* param, int32_t group, int32_t element, uint32_t& hostIndex) const;

    // Start of init (monotonic raw nanoseconds), for the console line.
    uint64_t initStartNs = 0;
    // The host buffers of the block being processed.
    void* const* blockInputs = nullptr;
    void* const* blockOutputs = nullptr;

    // Whether every channel of the block's main input (and of the sidechain, when one is fed)
    // is exactly zero, or flagged silent.
    bool isInputSilent(void* const* inputs, int32_t frames) noexcept;
    // Zeros in the host output channels over a part of the block.
    void clearOutputs(void* const* outputs, int32_t frameOffset, int32_t frames) const noexcept;
    // Where the graph rests, to the frame, wherever the host cuts its blocks (an offline render
    // cut elsewhere is the same render): busyEnd is the host frame after the last one that kept
    // it busy: input that sounds, output at or above kRestLevel, updates that woke it, and a
    // state its output does not show away from rest (CAudioEnv::unrestedStates) at a frame of a
    // grid of kRestGrid host frames after a stretch of it the input was silent over, as the
    // sub-block that ends there leaves it. It rests from such a frame restFrames or more after
    // busyEnd, and wakes at the first frame the input sounds (or with updates delivered).
    // Cleared whenever the graph's state starts afresh (a reset, a new rate or channel set), so
    // that it runs for restFrames again.
    int64_t busyEnd = 0;
    int64_t restFrames = 0;
    static constexpr int64_t kRestGrid = 512;
    bool graphSkipped = false;
    // The frames of the block being processed, and those of them that skipped the graph.
    int32_t blockFrames = 0;
    int32_t skippedFrames = 0;
    // The host frame after the last one at which the input sounded; long before the stream when
    // none did since the state was cleared. A sound that begins kSoundGap frames or more after
    // it starts the anti-denormal noise afresh at its frame (CAudioEnv::soundStartFrame), and
    // begins a sub-block there.
    int64_t soundEnd = INT64_MIN / 2;
    static constexpr int64_t kSoundGap = 512;
    // The first and the last frame of frames [offset, offset + frames) of the block at which
    // its input sounds (not zero, not flagged silent); frames and -1 where it does nowhere.
    int32_t firstSoundingFrame(int32_t offset, int32_t frames) const noexcept;
    int32_t lastSoundingFrame(int32_t offset, int32_t frames) const noexcept;
    // The last of frames [offset, offset + frames) at which a host output channel, in the
    // output's format, is at or above kRestLevel; -1 where none is.
    int32_t lastLoudOutputFrame(void* const* outputs, int32_t offset, int32_t frames) const noexcept;
    // Frames of the input fade fadeInNextInput asks for, and how many of them have played.
    std::atomic<int32_t> inputFadeFrames{0};
    std::atomic<int32_t> inputFadePlayed{0};
    std::atomic<bool> soundingAtLastBlock{false};
    // Audio thread: blocks that brought sound in, and host points whose settings the editors'
    // side has not written yet; read by the preparation thread.
    std::atomic<uint32_t> soundingBlocks{0};
    std::atomic<bool> automationPending{false};
    // Audio thread: a point of the block went to a parameter that filters make others from.
    bool filterPointPending = false;
    // The preparation thread: soundingBlocks at its last look.
    mutable uint32_t soundingBlocksSeen = 0;
    // Audio thread: the fade on the input link's first `channels` channels of a sub-block.
    void applyInputFade(int32_t channels, int32_t frames) noexcept;
    // What the silence check reads every block, taken when the graph takes a new input format
    // (assignInputFormat), so that the check takes no lock: the main and sidechain channels
    // and the rate the graph runs at.
    struct CSilenceCheckSetUp {
        int32_t mains = 0;
        int32_t sidechains = 0;
        double rate = 44100.0;
    };
    CSilenceCheckSetUp silenceCheck;
};

} // namespace zel
