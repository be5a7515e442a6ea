#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "Audio/CAudioWrapper.h"
#include "Audio/CAudioWrapperSetup.h"
#include "Audio/VST/CSingleComponentEffect.h"
#include "Audio/VST/CVST3SpeakerArrangements.h"
#include "Platform/CMainLoop.h"
#include "Platform/CProcess.h"
#include "Platform/CThreadMarkScopes.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace Steinberg::Linux {
class IRunLoop;
}

namespace zel {

class CAudioWrapperVST3Parameter;
class CAudioWrapperVST3ProgramParameter;

// The VST3 face of one instance: component, audio processor and edit controller in one object,
// with unit information, the host's channel context, and the plug-in core inside.
//
// Threads: the host calls set-up, buses, units, state and controller methods on its main thread
// and process on its audio thread. Whatever the audio thread raises for the host (values of
// host parameters changed by the plug-in, latency changes, program changes) is kept in atomic
// slots, newest value winning, and told to the host only from the main thread: by a main-loop
// timer, and at the start of the main-thread calls a host makes anyway. The controller's
// parameter objects are read and written on the main thread only.
class CAudioWrapperVST3 : public CSingleComponentEffect,
                          public Steinberg::Vst::IUnitInfo,
                          public Steinberg::Vst::ChannelContext::IInfoListener,
                          public CAudioWrapper {
public:
    using CAudioWrapper::operator new;
    using CAudioWrapper::operator delete;

    static constexpr Steinberg::Vst::ProgramListID kProgramListId = 999;
    static constexpr Steinberg::Vst::UnitID kRootUnitId = 0;
    // How often the main loop hands pending notifications to the host.
    static constexpr uint64_t kNotifyIntervalNs = CMainLoop::kHandOverIntervalNs;

    // The factory's create function: a new instance as its audio processor, or null.
    static Steinberg::FUnknown* createInstance(void* context);

    CAudioWrapperVST3();
    ~CAudioWrapperVST3() override;

    // --- IPluginBase ---
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // --- IEditController ---
    // The editor's view for "editor", at the editor size worked out now; null for any other
    // name, before initialize, and in a module without an editor (no hook set).
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID tag) override;
    // The calls that read the parameter list or convert a value the host holds: each is a turn
    // for what the host's own last change left for it (takeHostTurn), then the base's answer.
    int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue valueNormalized,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID tag, Steinberg::Vst::TChar* string,
                                             Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID tag,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID tag,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    // The controller is the component: the state the host hands the component is the
    // controller's already, which a host that asks here takes as in step (it reads the values
    // again at once, rather than wait for a restart that a state call no longer asks).
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;

    // --- IComponent ---
    // Activation takes the channel counts of the active main buses, as a block of them would
    // bring, and when they differ from those in use restarts processing with them: the routing,
    // the graph and its work blocks are made here rather than by the first block. Off stops
    // processing; either way the filter and follower state starts clean.
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // --- IAudioProcessor ---
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override;
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    uint32 PLUGIN_API getTailSamples() override;

    // --- IUnitInfo ---
    int32 PLUGIN_API getUnitCount() override;
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override;
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                      Steinberg::Vst::String128 name) override;
    tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                      Steinberg::Vst::CString attributeId, Steinberg::Vst::String128 attributeValue) override;
    tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId, int32 programIndex) override;
    tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, int32 programIndex, Steinberg::int16 midiPitch,
                                           Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 busIndex,
                                    int32 channel, Steinberg::Vst::UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, Steinberg::IBStream* data) override;

    // --- ChannelContext::IInfoListener ---
    tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // --- The core's host face ---
    bool isHostChange() const noexcept override { return inHostChange(); }
    void onExtParamChanged(uint32_t index, double normValue, bool hostChange) override;
    void onProgramChanged(const CAudioParamRegistry::CNotification& record) override;
    void hostBeginEdit(uint32_t index) override;
    void hostEndEdit(uint32_t index) override;
    void applyHostParamEvent(const CAudioHostEvent& event) override;
    void onLatencyChanged() override;
    // A program switch the host asked for is a host change (see inHostChange).
    void beforeProgramSwitch(const void* sender) override;
    void afterProgramSwitch(const void* sender) override;
    int32_t maxBlockFrames() const noexcept override;
    void writeToldValues(bool filterMembers) override;

    // Host automation of one host parameter (audio thread): clamped to 0..1, and passed to the
    // plug-in only when it differs from the last value the host side knows.
    void setHostParamNormalized(uint32_t index, double value);
    // Main thread: tells the host what the audio thread left for it. Safe to call at any time
    // on the main thread; nothing happens on another.
    void deliverHostNotifications();
    // Whether the instance is between a successful initialize and terminate.
    bool isReady() const noexcept { return ready.load(std::memory_order_acquire); }

    // The speaker names of an arrangement's channels become the main and sidechain channel
    // names, and the routing is rebuilt for them.
    void applyArrangements(Steinberg::Vst::SpeakerArrangement input, Steinberg::Vst::SpeakerArrangement sidechain);

    CAudioWrapperVST3ProgramParameter* getProgramParameter() const noexcept { return programParameter; }
    // Whether the calling thread may talk to the host now: the instance's main thread, outside
    // a process call.
    bool isMainThread() const noexcept;
    // The key the instance's timers and run loops (its editor's among them) are owned by in the
    // main loop.
    const void* mainLoopOwner() const noexcept { return static_cast<const CAudioWrapper*>(this); }

    // Makes the editor's view of an instance at a size in pixels. The editor lives in a layer
    // above this one, so the module's start-up sets the hook; null (the default) means no editor.
    using EditorViewHook = Steinberg::IPlugView* (*)(CAudioWrapperVST3& wrapper, const Steinberg::ViewRect& rect);
    static void setEditorViewHook(EditorViewHook hook) noexcept;
    // The module's finalisation, first: from now on a process call of any instance touches
    // nothing of the module and plays silence (a host may call exit on another thread while its
    // audio thread still plays). Returns once no process call is inside, false when one stayed
    // inside past a generous limit (the module's objects must then be left as they are).
    static bool closeBlocksForModuleEnd() noexcept;

    // --- Identity and interfaces ---
    OBJ_METHODS(CAudioWrapperVST3, CSingleComponentEffect)
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return CSingleComponentEffect::addRef(); }
    uint32 PLUGIN_API release() override;

    // Whether this is a forked child's copy of an instance its parent made (CProcess): the
    // child has none of the threads that drive it (the host's audio thread, the plug-in's own),
    // which may hold its locks, and its view's windows are the parent's. Its teardown (processing
    // or activation switched off, terminate, the last release, its view's removal and release)
    // leaves it as it is there: a host's child that ends with exit waits for none of them and
    // tells the parent's host and windows nothing.
    bool isForkedCopy() const noexcept { return CProcess::getForkGeneration() != madeInForkGeneration; }

private:
    // The channel counts a block of the active main buses would bring (a bus is active as
    // declared until the host switches it), taken while no block runs: at set-up, activation
    // and a latency query before the first start. True when they changed the counts in use.
    bool primeChannelCounts();
    // primeChannelCounts, and when the counts changed, the new format and routing as a block
    // with them would bring.
    void primeChannelConfig();
    // Whether each audio bus is active, by index (the main bus and the sidechain) and direction;
    // -1 where there is none.
    using BusActivity = std::array<std::array<int8_t, 2>, 2>;
    BusActivity busActivity();
    void restoreBusActivity(const BusActivity& activity);

    // What the audio thread leaves for the main thread about one host parameter.
    struct CHostValueSlot {
        // The host side's latest value: set by its points (a value it told included, as a block
        // takes it), by a value it told while no block plays, and by plug-in changes.
        std::atomic<double> hostValue{0.0};
        // The value the controller's parameter is to take on the main thread.
        std::atomic<double> pendingValue{0.0};
        // 0 nothing, kSyncValue the controller's copy only, kReportValue also performEdit.
        std::atomic<uint8_t> pending{0};
        // A value the host told the controller while the blocks hear its values, kept for the
        // next block to take as a point at its first frame (told set), with the parameter's
        // count of queued writes at that moment: a write after it (the editor's, a state's)
        // stands instead.
        std::atomic<double> toldValue{0.0};
        std::atomic<uint64_t> toldWrites{0};
        std::atomic<uint8_t> told{0};
        // Audio thread: the number of the last block that brought points of the parameter.
        uint64_t pointsBlock = 0;
        // Edit gestures the editor opened for this parameter and has not closed (main thread).
        uint32_t openGestures = 0;
        // The value the host itself last sent, by a point or a set (NaN before any): the copy a
        // host that keeps one holds of it (see pickUntold).
        std::atomic<double> hostSent{std::numeric_limits<double>::quiet_NaN()};
    };
    static constexpr uint8_t kSyncValue = 1;
    static constexpr uint8_t kReportValue = 2;

    static void onNotifyTimer(CMainLoop::TimerId timer, void* user);
    // The host's loop serves the instance from another thread now: it is the main thread.
    static void onLoopThreadMoved(void* user);
    bool threadFollowerAdded = false;
    // Main-thread entry: the process's own main-loop queue when no host loop serves it, then
    // this instance's pending notifications. The first set-up or main-thread call after
    // initialize settles which thread is the main thread (settles); a state or value call never
    // does.
    void onMainThreadEntry(bool settles);
    // A host's call into the instance as one CMainLoop::CHostEntry, so that the editor's side
    // runs on one thread at a time; then onMainThreadEntry. The set-up calls and the view's
    // making take it on any thread but inside a process call; the two a host may make from its
    // audio thread (processing on or off, the latency) only on the instance's main thread, or
    // before a main thread has settled: elsewhere they take the lock-free ways they have. The
    // controller's value and state calls touch no editor state (the editor hears of changes
    // through its message queues) and take none, so that they never wait for the editor's
    // paint on the thread that serves the host's loop: what they share with that thread is
    // atomic or behind the parameter model's own locks. They call nothing back in the host
    // either: a host may hold its own locks while it loads a state or reads a value (in answer
    // to a notification of ours), and take them again in the call back. What they raise for the
    // host is held back (CMainLoop::CHoldHostCalls) until a later main-thread turn: the loop's
    // next tick, or the next set-up, activation or latency call; after a state or program of the
    // host's own, its next call of any other kind (tellAtNextCall).
    class CEntry {
    public:
        enum Threads : uint8_t { anyThread, mainThreadOnly, controller };
        CEntry(CAudioWrapperVST3& wrapper, Threads threads);

    private:
        std::optional<CMainLoop::CHoldHostCalls> hold;
        std::optional<CMainLoop::CHostEntry> entry;
    };
    void leaveForMainThread(uint32_t index, double value, uint8_t kind);
    // Main thread: a call into the host's component handler, made once the calling thread has
    // left the library's host entry (CMainLoop::callHost), in the order asked; nothing without
    // a handler.
    void callHandler(std::function<void(Steinberg::Vst::IComponentHandler&)> call);
    // Main thread: a change that started in the plug-in, inside an edit gesture: the editor's
    // when one is open, else one of its own.
    void reportEdit(uint32_t index, double value);
    // Whether the calling thread is inside a change the host made (state, program) of this
    // instance: its values reach the controller silently, and the host hears one restart.
    bool inHostChange() const noexcept;
    // The controller's parameter of an externalised index, or null.
    CAudioWrapperVST3Parameter* hostParameter(uint32_t index) const;
    // The current program into the program parameter; told to the host as an edit with the
    // program list when the plug-in chose it, else only by the restart.
    void tellProgramChange(bool asEdit);
    // Audio thread: the block's parameter points as host events, in the list reserved for them,
    // and the values told for the block (takeToldValues).
    void queueHostPoints(const Steinberg::Vst::ProcessData& data);
    // Audio thread: f(host parameter index, point) for each point of the block's parameter
    // queues, queue by queue, but those a program pick supersedes (untoldPickAt), which count
    // as sent only.
    template <class F>
    void forEachHostPoint(const Steinberg::Vst::ProcessData& data, F&& f);
    // Audio thread: the frame of the host's program change in the first block that brings one
    // after a pick of the host's while the pick is untold, or -1. A host that sends its pick with
    // the blocks as well (Ardour) sends what it queued before the pick in that same block: the
    // points of other parameters up to that frame were sent before the pick, or with it, and
    // give way to the program.
    int32_t untoldPickAt(const Steinberg::Vst::ProcessData& data) noexcept;
    // Whether a value the host sets is the one it last sent itself, sent again before it read
    // the program it picked.
    bool isHostCopyFromBeforePick(uint32_t index, double value) const noexcept;
    // Audio thread, before the block's points: each value the host told since the last block is
    // a point at the first frame, unless the block brings points of its parameter, which are
    // the host's word on it in this block, or a write came after it.
    void takeToldValues();
    // Audio thread: the sidechain bus's channels the block feeds (none when they are all flagged
    // silent), with their buffers in sidechainBuffers.
    int32_t takeSidechain(const Steinberg::Vst::ProcessData& data, bool hasInput, int32_t mainChannels,
                          bool is64) noexcept;
    // Audio thread, in a process call without frames: the block's points apply at once.
    void flushHostEvents();
    // Audio thread, for a call that cannot run the graph: its points reach the parameters.
    void applyPointsWithoutBlock(Steinberg::Vst::ProcessData& data);
    // The main loop's own queue, when work is posted to it.
    bool drainMainThreadWork() override;
    // On the main thread: applyBeforeFirstBlock, at the end of each call that may have left
    // work for the audio side.
    void prepareFirstBlock();
    // Zeros every output buffer the host gave for a call that is refused, and flags it silent.
    static void silenceOutputs(Steinberg::Vst::ProcessData& data) noexcept;
    void addBusesAndParameters();
    // Makes the calling thread the instance's main thread: its timers run there from now on.
    void takeMainThread();

    // The host's main thread for this instance, its UI thread: the thread that set the instance
    // up. That is the thread of initialize, or of the first set-up or main-thread call after it
    // when the host builds on one thread and drives from another; the thread that makes a set-up
    // call (buses, processing set-up, activation, the view), which hosts make on their UI thread,
    // takes it over, so that a worker that happened to call first does not keep it for good; but
    // never a thread that runs the instance's blocks, and never once the host's run loop has
    // shown which thread it serves from. A thread that only loads, saves or reads the state or
    // values (a loader, an autosave) never takes it from a thread that set the instance up,
    // unless the host lost that thread for such calls: it runs the blocks (a host that sets up
    // on its engine thread and makes no such call there), or it has ended (followControllerCaller).
    std::atomic<std::thread::id> mainThread;
    // The main thread's id as the system knows it, to tell whether it has ended.
    std::atomic<int32_t> mainThreadSystemId{0};
    // Cleared by initialize; the first set-up or main-thread entry after it sets it and may take
    // over.
    std::atomic<bool> mainThreadSettled{false};
    // The host's run loop serves the instance from the main thread it chose.
    std::atomic<bool> mainThreadFromLoop{false};
    // The thread of the latest process call.
    std::atomic<std::thread::id> processThread;
    // A set-up call's thread takes the main thread, as above.
    void followSetUpCaller();
    // The main thread made a state or value call of the host's, or the view, since it took
    // over: it is where the host makes those calls, even where it runs the blocks as well (a
    // host that does everything on one thread).
    std::atomic<bool> mainThreadShown{false};
    // Whether the host makes its state and value calls elsewhere than on the main thread: it has
    // ended, or it runs the instance's blocks and has made no such call.
    bool isMainThreadLost() const noexcept;
    // A state or value call's thread takes a main thread the host lost, unless it runs the
    // instance's blocks itself; only between the entries of other threads, without waiting.
    void followControllerCaller();
    // The process's fork generation where the instance was made.
    const uint32_t madeInForkGeneration = CProcess::getForkGeneration();
    // The core was initialised (once, by the first successful initialize).
    bool vst3Initialised = false;
    // Between a successful initialize and terminate: calls that need the host's context, the
    // buses or the parameters are refused outside it. Read by process on the audio thread.
    std::atomic<bool> ready{false};
    // setBusArrangements changed the core's channel names since the buses were last made.
    bool arrangementsApplied = false;
    // The host program switch in progress, on the switching thread.
    std::optional<CThreadMarkScopes::CScope> hostSwitch;
    Steinberg::Vst::UnitID selectedUnit = kRootUnitId;
    Steinberg::Vst::UnitInfo rootUnitInfo{};
    CAudioWrapperVST3ProgramParameter* programParameter = nullptr; // owned by the container

    std::unique_ptr<CHostValueSlot[]> slots;
    uint32_t slotCount = 0;
    std::atomic<bool> anyValuePending{false};
    // Some slot holds a told value for the blocks (CHostValueSlot::told).
    std::atomic<bool> anyTold{false};
    // Audio thread: the blocks whose points were queued.
    uint64_t pointBlocks = 0;
    std::atomic<bool> latencyRestartPending{false};
    // The latency the host last heard, answered or told by a restart; -1 before it first asked.
    std::atomic<int64_t> answeredLatency{-1};
    // A latency restart told the host that it has not taken yet. The host takes it by the next
    // stop (switched off, or processing off), by reading the latency and playing on, or with
    // processing on again; only a stop takes it as the answer, and then the start after that stop fades the
    // input in when the answer began while sound played (fadeInAtStart). Any start lets the
    // fade go, played or not: a later switch off and on is the host's own and starts as a fresh
    // instance does, and so does a render whose set-up brings another process mode.
    std::atomic<bool> latencyRestartTold{false};
    // The host read the latency since the restart was told; the next block takes the restart.
    std::atomic<bool> latencyReadSinceTold{false};
    bool fadeInAtStart = false;
    // Main thread, at a stop: a restart told and not yet taken is answered by this stop.
    void takeLatencyRestartAtStop();
    // Main thread, at a start that cleared the signal state: the input fades in if the stop
    // before it answered a restart while sound played; the mark is let go either way.
    void fadeInAtThisStart();
    // Audio thread, before a real-time block: where the host's continuous time says it ran on
    // past the last block's end without this instance, the core hears of the skipped frames
    // (noteFramesSkipped). The end of the last block on that time line, -1 where none is known
    // (a start begins it afresh, and a block without that time or offline forgets it).
    void followHostTimeLine(const Steinberg::Vst::ProcessData& data);
    std::atomic<int64_t> timeLineEnd{-1};
    // 0 nothing, kProgramSync a program the host's own change brought, kProgramReport one
    // chosen in the plug-in.
    std::atomic<uint8_t> programChangePending{0};
    static constexpr uint8_t kProgramSync = 1;
    static constexpr uint8_t kProgramReport = 2;
    // Host-caused changes reached the controller's values: one restart tells the host.
    std::atomic<bool> valuesRestartPending{false};
    // A program the host picked whose values it has not read back yet. Until it does, a host
    // that keeps copies of the values holds those it sent before the pick, and may send them
    // again: Ardour sets each control it marked as moved (by the user, or by its project's load)
    // on the controller at its next read of that control, and sends what it queued before the
    // pick with the block that brings the pick. Neither undoes the program (isHostCopyFromBeforePick,
    // untoldPickAt). Set as the host's switch begins; cleared when the host reads the values
    // back: in the values restart, or by a read of its own.
    std::atomic<bool> pickUntold{false};
    // The host's program switches, counted as each begins; the audio thread's count of those
    // whose block it has seen (untoldPickAt).
    std::atomic<uint32_t> hostPicks{0};
    uint32_t hostPicksInBlocks = 0;
    // Values restarts under way in the host's handler: the reads inside one are the host's
    // answer, whole only when the restart returns.
    std::atomic<int32_t> restartsInHost{0};
    // A state or value call of the host's own (a state, a program it chose) left something for
    // it that the call could not tell: a host may hold its own lock through such a call and take
    // it again in a call back. It leaves at the host's next call of another kind on the main
    // thread, whichever it is (the host's next value conversion, parameter or unit query,
    // set-up or latency call), rather than at a turn of a run loop the host may only turn while
    // the editor is open. A host that reads the values back first (getParamNormalized) takes
    // them itself, and may still hold its lock there and in the calls after: the rest then
    // waits for the loop's tick or the next set-up, activation or latency call.
    std::atomic<bool> tellAtNextCall{false};
    // Called first in each host call that is no state or value call: lets out what tellAtNextCall
    // keeps, on the main thread, outside any call into the host. readsValues: the host reads
    // the values back, and the keeping ends without a word.
    void takeHostTurn(bool readsValues = false);
    // At the end of a state the host loaded or a program it chose: whether the call left
    // anything to tell.
    void keepForNextCall();

    CMainLoop::TimerId notifyTimer = 0;
    bool notifyTimerInstalled = false;
    Steinberg::Linux::IRunLoop* hostRunLoop = nullptr; // attached to the main loop while held
    // Between the host's activation and deactivation blocks may leave work for the main thread:
    // the poll timers stay with the host meanwhile.
    bool pollsHeld = false;
    void holdPolls(bool hold);

    // Channel pointers for a bus that gives none: every channel reads as silence or is skipped.
    void* noChannels[CAudioWrapperSetup::kMaxIntChannelCount] = {};
};

} // namespace zel
