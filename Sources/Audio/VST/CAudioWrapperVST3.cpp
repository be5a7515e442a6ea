#include "Audio/VST/CAudioWrapperVST3.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CAudioWrapperVST3ProgramParameter.h"
#include "Audio/VST/CInputStreamVST.h"
#include "Audio/VST/COutputStreamVST.h"
#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/CVST3ChannelContext.h"
#include "Audio/VST/CVST3ParamQueueReader.h"
#include "Audio/VST/CVST3RunLoop.h"
#include "Core/CError.h"
#include "Platform/CNativeThread.h"
#include "Platform/CThreadMarkScopes.h"
#include "Platform/CThreadMarks.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const CPluginFactory::CEffectRegistration registration(&CAudioWrapperVST3::createInstance);

std::atomic<CAudioWrapperVST3::EditorViewHook> editorViewHook{nullptr};

// Threads that hosts call in on at once, beyond any host's audio and loader threads.
constexpr size_t kMarkedThreads = 64;

// The depth of the process calls in progress on each thread, of any instance: whatever they
// raise waits for the main thread even when a host runs its audio on the thread that made the
// instance. Not a thread_local: the audio thread's first block must not have the loader make
// its block of them.
CThreadMarks<kMarkedThreads> processCalls;

int32_t processDepth() noexcept
{
    return int32_t(processCalls.get());
}

// A call that found no free mark is not counted, in or out.
struct CProcessScope {
    CProcessScope() noexcept : counted(processCalls.set(processCalls.get() + 1)) {}
    ~CProcessScope()
    {
        if (counted)
            processCalls.set(processCalls.get() - 1);
    }
    const bool counted;
};

// The instance whose host-caused change (state, program) runs on each thread. Hosts take a
// performEdit as the user's edit (automation written, project dirty, an undo step), so what
// they caused themselves must not come back to them that way. Read as each change is noted,
// and by blocks that change values; any number of host threads may be inside such changes at
// once, so no table of threads holds them.
CThreadMarkScopes hostChanges;

const void* hostChangeOwner() noexcept
{
    return reinterpret_cast<const void*>(hostChanges.get());
}

// A block's claim on the graph, given back however the call ends.
struct CGraphBlockScope {
    explicit CGraphBlockScope(CAudioWrapper& w) noexcept : wrapper(w) {}
    ~CGraphBlockScope() { wrapper.releaseGraph(); }
    CGraphBlockScope(const CGraphBlockScope&) = delete;
    CGraphBlockScope& operator=(const CGraphBlockScope&) = delete;
    CAudioWrapper& wrapper;
};

struct CHostChangeScope {
    explicit CHostChangeScope(const void* owner) noexcept : scope(hostChanges, reinterpret_cast<uintptr_t>(owner)) {}
    CThreadMarkScopes::CScope scope;
};

// Rates the filters are designed for: the lowest rate a host offers, up to 32 times 48 kHz.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 1536000.0;

void copyName(String128 to, const char16_t* from)
{
    int32 i = 0;
    for (; i < 127 && from[i] != 0; ++i)
        to[i] = TChar(from[i]);
    to[i] = 0;
}

// Whether any sample of the channels lies beyond the level that counts as heard.
bool carriesAudio(void* const* buffers, int32_t channels, int32_t frames, bool is64) noexcept
{
    if (buffers == nullptr)
        return false;
    const double level = CAudioWrapper::kHeardLevel;
    for (int32_t c = 0; c < channels; ++c) {
        if (buffers[c] == nullptr)
            continue;
        if (is64) {
            const double* x = static_cast<const double*>(buffers[c]);
            for (int32_t i = 0; i < frames; ++i)
                if (!(std::fabs(x[i]) <= level))
                    return true;
        } else {
            const float* x = static_cast<const float*>(buffers[c]);
            for (int32_t i = 0; i < frames; ++i)
                if (!(std::fabs(x[i]) <= float(level)))
                    return true;
        }
    }
    return false;
}

// A channel is silent for the block when the host flags it so; flags reach 64 channels only.
bool flaggedSilent(uint64 flags, int32 channel) noexcept
{
    return channel < 64 && (flags & (uint64(1) << channel)) != 0;
}

// A bus's channel buffers in the block's sample size.
void* const* busBuffers(const AudioBusBuffers& bus, bool is64) noexcept
{
    return is64 ? reinterpret_cast<void* const*>(bus.channelBuffers64)
                : reinterpret_cast<void* const*>(bus.channelBuffers32);
}

// Each point of the block's parameter queues whose parameter id passes `wanted`, queue by queue,
// as f(parameter id, point).
template <class W, class F>
void forEachQueuePoint(const ProcessData& data, W&& wanted, F&& f)
{
    IParameterChanges* changes = data.inputParameterChanges;
    if (changes == nullptr)
        return;
    CVST3ParamQueueReader::CPoint points[CVST3ParamQueueReader::kMaxPoints];
    const int32 queues = changes->getParameterCount();
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr || !wanted(queue->getParameterId()))
            continue;
        const ParamID id = queue->getParameterId();
        const int32_t count = CVST3ParamQueueReader::read(queue, data.numSamples, points);
        for (int32_t p = 0; p < count; ++p)
            f(id, points[p]);
    }
}

// A host value in the parameters' range; NaN lies in no range and reads as the lower end, as the
// parameter's own clamp would.
double inHostRange(double value) noexcept
{
    return value >= 0.0 ? std::min(value, 1.0) : 0.0;
}

// How far a host's copy of a value may lie from the value: a single-precision copy (Ardour's) of
// one between 0 and 1 lies closer.
constexpr double kHostCopyPrecision = double(std::numeric_limits<float>::epsilon());

// Zeros channels from to to (not included) of a buffer set; a channel without a buffer is skipped.
void zeroChannels(void* const* buffers, int32_t from, int32_t to, int32_t frames, bool is64) noexcept
{
    for (int32_t c = from; c < to; ++c) {
        if (buffers[c] == nullptr)
            continue;
        if (is64)
            std::fill_n(static_cast<double*>(buffers[c]), frames, 0.0);
        else
            std::fill_n(static_cast<float*>(buffers[c]), frames, 0.0f);
    }
}

// Process calls inside now, of every instance, and whether the module is ending: a process call
// counts itself in before it looks, and the end marks itself before it counts, so that one of
// them sees the other.
constinit std::atomic<int32_t> blocksInside{0};
constinit std::atomic<bool> blocksClosed{false};

class CBlockEntry {
public:
    CBlockEntry() noexcept
    {
        blocksInside.fetch_add(1);
        open = !blocksClosed.load();
        if (!open)
            blocksInside.fetch_sub(1);
    }
    ~CBlockEntry()
    {
        if (open)
            blocksInside.fetch_sub(1);
    }
    CBlockEntry(const CBlockEntry&) = delete;
    CBlockEntry& operator=(const CBlockEntry&) = delete;

    bool open = false;
};

} // namespace

bool CAudioWrapperVST3::closeBlocksForModuleEnd() noexcept
{
    blocksClosed.store(true);
    // A block lasts milliseconds; a host that stopped its audio thread inside one is not waited
    // for without end.
    for (int i = 0; i < 2000 && blocksInside.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return blocksInside.load() == 0;
}

FUnknown* CAudioWrapperVST3::createInstance(void* /*context*/)
{
    return static_cast<IAudioProcessor*>(new CAudioWrapperVST3);
}

CAudioWrapperVST3::CAudioWrapperVST3()
    : mainThread(std::this_thread::get_id()), mainThreadSystemId(CNativeThread::currentSystemId())
{
}

CAudioWrapperVST3::~CAudioWrapperVST3()
{
    const CMainLoop::CHostEntry entry;
    // The preparation thread reaches this face's host values through the core's parameters.
    stopPreparation();
    // The core's tree goes after this face: a notification raised while it is torn down must
    // not reach a host face that no longer exists.
    if (extParamList != nullptr)
        for (int32_t i = 0; i < extParamList->getCount(); ++i)
            extParamList->getParams()[i]->setHostBridge(nullptr, uint32_t(i));
    if (notifyTimerInstalled)
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(notifyTimer);
    holdPolls(false);
    if (hostRunLoop != nullptr) {
        if (CMainLoop* loop = CMainLoop::getMain())
            CVST3RunLoop::detach(*loop, hostRunLoop);
        hostRunLoop->release();
    }
    // Held calls would reach a handler the host may free with the instance.
    CMainLoop::dropHeldCalls(mainLoopOwner());
    if (CMainLoop* loop = CMainLoop::getMain()) {
        if (threadFollowerAdded)
            loop->removeThreadFollower(mainLoopOwner(), &onLoopThreadMoved, this);
        loop->forgetOwner(mainLoopOwner());
    }
}

bool CAudioWrapperVST3::isMainThread() const noexcept
{
    // The handle alone may be a new thread's: the library hands an ended thread's to the next it
    // starts (a host's audio thread after the engine thread that set the instance up).
    return processDepth() == 0 && std::this_thread::get_id() == mainThread.load(std::memory_order_acquire) &&
           CNativeThread::currentSystemId() == mainThreadSystemId.load(std::memory_order_acquire);
}

void CAudioWrapperVST3::takeMainThread()
{
    mainThreadShown.store(false, std::memory_order_release);
    mainThreadSystemId.store(CNativeThread::currentSystemId(), std::memory_order_release);
    mainThread.store(std::this_thread::get_id(), std::memory_order_release);
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->setOwnerThread(mainLoopOwner(), std::this_thread::get_id());
    if (paramRegistry != nullptr)
        paramRegistry->setOwnerThread(CNativeThread::currentHandle());
}

// --- set-up -------------------------------------------------------------------------------

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context)
{
    const CMainLoop::CHostEntry entry;
    const tresult result = CSingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
    // The host's controller calls start here: whatever thread made the instance, this one is
    // its main thread, unless the next main-thread call comes from another.
    takeMainThread();
    mainThreadSettled.store(false, std::memory_order_release);
    if (!threadFollowerAdded) {
        if (CMainLoop* loop = CMainLoop::getMain()) {
            loop->addThreadFollower(mainLoopOwner(), &onLoopThreadMoved, this);
            threadFollowerAdded = true;
        }
    }
    // Timers and the run loop that the core and this face install belong to the instance.
    const CMainLoop::COwnerScope owner(mainLoopOwner());
    if (!vst3Initialised) {
        if (CError* e = init()) {
            e = ZEL_PASS_ERROR(e);
            reportFatalError(e);
            return kResultFalse;
        }
        postInit();
        rootUnitInfo.id = kRootUnitId;
        rootUnitInfo.parentUnitId = kNoParentUnitId;
        copyName(rootUnitInfo.name, u"Root");
        rootUnitInfo.programListId = kProgramListId;
        slotCount = uint32_t(extParamList->getCount());
        slots = std::make_unique<CHostValueSlot[]>(slotCount);
        for (uint32_t i = 0; i < slotCount; ++i)
            slots[i].hostValue.store(extParamList->getParams()[int32_t(i)]->getNormValue(), std::memory_order_relaxed);
        vst3Initialised = true;
    }
    // A host that offers its run loop with the context serves our timers from the start;
    // otherwise they wait in the own queue until an editor brings one.
    if (hostRunLoop == nullptr && context != nullptr) {
        Linux::IRunLoop* runLoop = nullptr;
        if (context->queryInterface(Linux::IRunLoop_iid, reinterpret_cast<void**>(&runLoop)) == kResultOk &&
            runLoop != nullptr) {
            CMainLoop* loop = CMainLoop::getMain();
            if (loop != nullptr && CVST3RunLoop::attach(*loop, runLoop))
                hostRunLoop = runLoop;
            else
                runLoop->release();
        }
    }
    if (!notifyTimerInstalled)
        if (CMainLoop* loop = CMainLoop::getMain())
            notifyTimerInstalled = loop->addPollTimer(kNotifyIntervalNs, &onNotifyTimer, this, notifyTimer) == 0;
    // A second initialize without terminate adds nothing. After terminate, which took the
    // buses and parameters away, the instance is made whole again: whatever a refused call may
    // have left in between is replaced.
    if (!ready.load(std::memory_order_acquire)) {
        removeAllBusses();
        parameters.removeAll();
        addBusesAndParameters();
        if (arrangementsApplied) {
            applyArrangements(SpeakerArr::kStereo, useSidechain ? SpeakerArr::kStereo : SpeakerArrangement(0));
            arrangementsApplied = false;
        }
        ready.store(true, std::memory_order_release);
    }
    return kResultOk;
}

void CAudioWrapperVST3::addBusesAndParameters()
{
    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo);
    if (useSidechain)
        addAudioInput(STR16("Sidechain"), SpeakerArr::kStereo, kAux, 0);
    if (eventInputs.empty())
        addEventInput(STR16("MIDI In"), 1);

    for (uint32_t i = 0; i < slotCount; ++i)
        parameters.addParameter(new CAudioWrapperVST3Parameter(extParamList->getParams()[int32_t(i)], ParamID(i)));
    programParameter = new CAudioWrapperVST3ProgramParameter(paramRegistry, static_cast<const CAudioWrapper*>(this));
    parameters.addParameter(programParameter);
}

tresult PLUGIN_API CAudioWrapperVST3::terminate()
{
    if (isForkedCopy())
        return kResultOk;
    const CMainLoop::CHostEntry entry;
    stopPreparation();
    ready.store(false, std::memory_order_release);
    CMainLoop::dropHeldCalls(mainLoopOwner());
    if (notifyTimerInstalled) {
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(notifyTimer);
        notifyTimerInstalled = false;
    }
    holdPolls(false);
    if (hostRunLoop != nullptr) {
        if (CMainLoop* loop = CMainLoop::getMain())
            CVST3RunLoop::detach(*loop, hostRunLoop);
        hostRunLoop->release();
        hostRunLoop = nullptr;
    }
    programParameter = nullptr;
    return CSingleComponentEffect::terminate();
}

void CAudioWrapperVST3::setEditorViewHook(EditorViewHook hook) noexcept
{
    editorViewHook.store(hook, std::memory_order_release);
}

IPlugView* PLUGIN_API CAudioWrapperVST3::createView(FIDString name)
{
    const CEntry entry(*this, CEntry::anyThread);
    // The editor lives on the thread that makes it: the host's UI thread.
    if (isMainThread())
        mainThreadShown.store(true, std::memory_order_release);
    const EditorViewHook hook = editorViewHook.load(std::memory_order_acquire);
    if (hook == nullptr || name == nullptr || std::strcmp(name, ViewType::kEditor) != 0 || !isReady())
        return nullptr;
    updateWindowSize();
    return hook(*this, ViewRect(0, 0, editorWidth, editorHeight));
}

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup& setup)
{
    const CEntry entry(*this, CEntry::anyThread);
    // Refused set-ups keep the previous one: a rate outside the filters' design range would
    // reach every filter of the graph (and louden the output), a sample size we cannot
    // process would be read as another, and a block of no frames has nothing to process.
    if (!isReady() || canProcessSampleSize(setup.symbolicSampleSize) != kResultOk || setup.maxSamplesPerBlock <= 0 ||
        !(setup.sampleRate >= kMinSampleRate && setup.sampleRate <= kMaxSampleRate))
        return kResultFalse;
    stopProcessing();
    setSampleRate(setup.sampleRate);
    setOffline(setup.processMode == kOffline);
    // A render in another process mode (an offline export) begins at its own start: nothing
    // that played before runs into it.
    if (setup.processMode != processSetup.processMode)
        fadeInAtStart = false;
    processSetup = setup;
    // The start runs the graph for the buses the host will feed, so that the latency it sets is
    // already theirs.
    primeChannelConfig();
    startProcessing();
    return kResultOk;
}

int32_t CAudioWrapperVST3::maxBlockFrames() const noexcept
{
    return std::max<int32_t>(processSetup.maxSamplesPerBlock, 0);
}

tresult PLUGIN_API CAudioWrapperVST3::setActive(TBool state)
{
    if (!state && isForkedCopy())
        return kResultOk;
    const CEntry entry(*this, CEntry::anyThread);
    if (isReady() && state) {
        // As a block with new counts does it, then the restart of a new set-up: the start's
        // silent sample builds and sizes what the first block would otherwise build.
        primeChannelConfig();
        // The restart runs even without new counts: a setting changed while the instance was
        // off (linear phase from the editor) is in the graph, and its latency in what the host
        // reads next, only once the graph has run with it. A host reads the latency before the
        // first block and an offline export may serve no main loop to hear of a later change.
        stopProcessing();
        startProcessing();
    }
    // No block runs while the host switches the instance on or off.
    if (isReady()) {
        if (state) {
            resetSignalState();
            fadeInAtThisStart();
            timeLineEnd.store(-1, std::memory_order_relaxed);
        } else {
            takeLatencyRestartAtStop();
            stopProcessing();
        }
    }
    holdPolls(state != 0);
    const tresult result = CSingleComponentEffect::setActive(state);
    // What the restart left for the main loop is made before the host reads the latency.
    if (isReady() && state)
        prepareFirstBlock();
    return result;
}

void CAudioWrapperVST3::takeLatencyRestartAtStop()
{
    if (latencyRestartTold.exchange(false, std::memory_order_acq_rel))
        fadeInAtStart = wasSoundingAtLastBlock();
    // A fade asked for and not played yet ends with the blocks it was for.
    fadeInNextInput(false);
}

void CAudioWrapperVST3::fadeInAtThisStart()
{
    // Where the stop before this start answered the latency restart asked for while sound
    // played, the signal comes back into cleared filters faded in rather than mid-waveform.
    fadeInNextInput(fadeInAtStart);
    fadeInAtStart = false;
    latencyRestartTold.store(false, std::memory_order_release);
}

void CAudioWrapperVST3::holdPolls(bool hold)
{
    if (hold == pollsHeld)
        return;
    CMainLoop* loop = CMainLoop::getMain();
    if (loop == nullptr)
        return;
    pollsHeld = hold;
    if (hold)
        loop->holdPolls();
    else
        loop->releasePolls();
}

void CAudioWrapperVST3::primeChannelConfig()
{
    if (primeChannelCounts()) {
        applySampleRate();
        rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
    }
}

bool CAudioWrapperVST3::primeChannelCounts()
{
    // A block of the active main buses brings their channels; a sidechain counts only while a
    // block finds it audible, so none is assumed here.
    auto activeChannels = [this](BusDirection dir) {
        BusList* list = getBusList(kAudio, dir);
        if (list == nullptr || list->empty() || !list->at(0)->isActive())
            return 0;
        SpeakerArrangement arr = 0;
        if (getBusArrangement(dir, 0, arr) != kResultTrue)
            return 0;
        return std::clamp<int32_t>(SpeakerArr::getChannelCount(arr), 0, intChannelCount);
    };
    const int32_t inputs = activeChannels(kInput);
    const int32_t outputs = activeChannels(kOutput);
    bool changed = false;
    env->lock.lock();
    if (inputChannelCount != inputs || sidechainChannelCount != 0) {
        inputChannelCount = inputs;
        sidechainChannelCount = 0;
        changed = true;
    }
    if (outputChannelCount != outputs) {
        outputChannelCount = outputs;
        changed = true;
    }
    env->lock.unlock();
    if (changed) {
        outputProcess->hostChannelCount = outputs;
        channelConfigChanged.store(true, std::memory_order_release);
    }
    return changed;
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool state)
{
    if (!state && isForkedCopy())
        return kResultOk;
    const CEntry entry(*this, CEntry::mainThreadOnly);
    if (!isReady())
        return kResultFalse;
    if (state) {
        // Processing on again after it was off clears the signal state as a switch-on does; on
        // at the switch-on's heels it changes nothing, and the fade that switch-on asked stays.
        env->lock.lock();
        const bool running = env->active != 0;
        env->lock.unlock();
        if (!running) {
            fadeInAtThisStart();
            timeLineEnd.store(-1, std::memory_order_relaxed);
        }
        startProcessing();
        // What changed since the activation is made now, before the first block: an export host
        // may process at once and never give the main thread time again.
        prepareFirstBlock();
    } else {
        takeLatencyRestartAtStop();
        stopProcessing();
    }
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
    takeHostTurn();
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultOk : kResultFalse;
}

CAudioWrapperVST3::uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples()
{
    const CEntry entry(*this, CEntry::mainThreadOnly);
    if (!isReady())
        return 0;
    // The graph sets the latency when it runs: a host that asks before its first start hears
    // the latency of the settings and buses the instance has, as after a start.
    if (!graphPrimed.load(std::memory_order_relaxed) && isMainThread())
        primeChannelConfig();
    primeGraph();
    // Settings changed since the activation (in the editor, by the host) are the first block's.
    prepareFirstBlock();
    ackLatency();
    const uint32 answer = env->latency.load(std::memory_order_acquire);
    answeredLatency.store(int64_t(answer), std::memory_order_release);
    // The host has the new latency. A host that answers the restart reads it and then stops the
    // instance before the next block, and that stop is still the answer; one that plays on took
    // the restart by this read, which the next block settles (latencyReadSinceTold).
    if (latencyRestartTold.load(std::memory_order_acquire))
        latencyReadSinceTold.store(true, std::memory_order_release);
    return answer;
}

CAudioWrapperVST3::uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples()
{
    takeHostTurn();
    if (!isReady())
        return 0;
    const double samples = std::round(tailSeconds * getSampleRate());
    if (!(samples > 0.0))
        return 0;
    return samples >= double(UINT32_MAX) ? UINT32_MAX : uint32(samples);
}

// --- buses --------------------------------------------------------------------------------

tresult PLUGIN_API CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts)
{
    const CEntry entry(*this, CEntry::anyThread);
    if (!isReady())
        return kResultFalse;
    CVST3SpeakerArrangements::CResult r;
    if (!CVST3SpeakerArrangements::negotiate(inputs, numIns, outputs, numOuts, intChannelCount, useSidechain,
                                             isSymmetricIO, r))
        return kResultFalse;
    // The buses are made anew with the arrangements; each keeps what the host switched.
    const BusActivity activity = busActivity();
    removeAudioBusses();
    addAudioInput(STR16("Audio In"), r.input);
    addAudioOutput(STR16("Audio Out"), r.output);
    if (r.sidechainChannels > 0)
        addAudioInput(STR16("Sidechain"), r.sidechain, kAux, 0);
    restoreBusActivity(activity);
    applyArrangements(r.input, r.sidechain);
    arrangementsApplied = true;
    prepareFirstBlock();
    return r.accepted ? kResultOk : kResultFalse;
}

CAudioWrapperVST3::BusActivity CAudioWrapperVST3::busActivity()
{
    BusActivity activity;
    for (auto& row : activity)
        row.fill(-1);
    for (BusDirection dir : {kInput, kOutput}) {
        const BusList* list = getBusList(kAudio, dir);
        for (size_t i = 0; i < list->size() && i < activity.size(); ++i)
            activity[i][dir] = list->at(i)->isActive() ? 1 : 0;
    }
    return activity;
}

void CAudioWrapperVST3::restoreBusActivity(const BusActivity& activity)
{
    for (BusDirection dir : {kInput, kOutput}) {
        BusList* list = getBusList(kAudio, dir);
        for (size_t i = 0; i < list->size() && i < activity.size(); ++i)
            if (activity[i][dir] >= 0)
                list->at(i)->setActive(activity[i][dir] != 0);
    }
}

void CAudioWrapperVST3::applyArrangements(SpeakerArrangement input, SpeakerArrangement sidechain)
{
    CPtrArray<CString> mainNames;
    for (int32_t bit = 0; bit < 64; ++bit)
        if ((uint64(input) >> bit) & 1)
            mainNames.addCStr(CVST3SpeakerArrangements::speakerName(bit));
    CPtrArray<CString> sidechainNames;
    for (int32_t bit = 0; bit < 64; ++bit)
        if ((uint64(sidechain) >> bit) & 1)
            sidechainNames.addCStr(CVST3SpeakerArrangements::speakerName(bit));
    // The set is published whole under the label mutex; the rebuild takes the parameters'
    // locks and then that mutex for its own snapshot, so the mutex is not held across it.
    setChannelNames(mainNames, sidechainNames);
    rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
}

// --- state ----------------------------------------------------------------------------------

tresult PLUGIN_API CAudioWrapperVST3::getState(IBStream* state)
{
    const CEntry entry(*this, CEntry::controller);
    if (!isReady() || state == nullptr)
        return kResultFalse;
    COutputStreamVST stream(state);
    if (CError* e = saveState(&stream)) {
        releaseError(e);
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::setState(IBStream* state)
{
    const CEntry entry(*this, CEntry::controller);
    if (!isReady() || state == nullptr)
        return kResultFalse;
    CInputStreamVST stream(state);
    CError* e = nullptr;
    {
        CHostChangeScope scope(this);
        e = loadState(&stream);
    }
    if (e != nullptr) {
        releaseError(e);
        return kResultFalse;
    }
    // The host re-reads every value once, whatever the state brought.
    valuesRestartPending.store(true, std::memory_order_release);
    // An export host may process at once and never give the main thread time again: what the
    // state needs is made now, and a latency it changed is told from this call.
    prepareFirstBlock();
    deliverHostNotifications();
    keepForNextCall();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentState(IBStream* state)
{
    const CEntry entry(*this, CEntry::controller);
    return isReady() && state != nullptr ? kResultOk : kResultFalse;
}

// --- units ----------------------------------------------------------------------------------

int32 PLUGIN_API CAudioWrapperVST3::getUnitCount()
{
    takeHostTurn();
    return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    takeHostTurn();
    if (unitIndex != 0)
        return kResultFalse;
    info = rootUnitInfo;
    return kResultOk;
}

int32 PLUGIN_API CAudioWrapperVST3::getProgramListCount()
{
    takeHostTurn();
    return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    takeHostTurn();
    if (listIndex != 0 || programParameter == nullptr)
        return kResultFalse;
    info.id = kProgramListId;
    copyName(info.name, u"Programs");
    info.programCount = programParameter->getProgramCount();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    takeHostTurn();
    if (listId != kProgramListId || programParameter == nullptr || programIndex < 0 ||
        programIndex >= programParameter->getProgramCount())
        return kResultFalse;
    programParameter->toString(programParameter->toNormalized(programIndex), name);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramInfo(ProgramListID, int32, Vst::CString, String128)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::hasProgramPitchNames(ProgramListID, int32)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramPitchName(ProgramListID, int32, int16, String128)
{
    return kResultFalse;
}

UnitID PLUGIN_API CAudioWrapperVST3::getSelectedUnit()
{
    takeHostTurn();
    return selectedUnit;
}

tresult PLUGIN_API CAudioWrapperVST3::selectUnit(UnitID unitId)
{
    if (unitId != kRootUnitId)
        return kResultFalse;
    selectedUnit = kRootUnitId;
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setUnitProgramData(int32, int32, IBStream*)
{
    return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list)
{
    const CEntry entry(*this, CEntry::controller);
    CString name;
    if (isReady() && CVST3ChannelContext::readChannelName(list, name))
        setTrackName(name);
    return kResultOk;
}

// --- parameters -------------------------------------------------------------------------------

CAudioWrapperVST3Parameter* CAudioWrapperVST3::hostParameter(uint32_t index) const
{
    if (index >= slotCount)
        return nullptr;
    return FCast<CAudioWrapperVST3Parameter>(parameters.getParameter(ParamID(index)));
}

tresult PLUGIN_API CAudioWrapperVST3::setParamNormalized(ParamID tag, ParamValue value)
{
    const CEntry entry(*this, CEntry::controller);
    // No value to clamp to: the controller would report it while the plug-in plays another,
    // and the host would save it in its project.
    if (!std::isfinite(value) || !isReady())
        return kResultFalse;
    value = std::clamp(value, 0.0, 1.0);
    // The host's own copy from before the program it picked, sent again before it read the
    // program (Ardour's next read of a control it marked as moved): the program stands, and the
    // host reads it at this call's heels.
    if (tag < slotCount && isHostCopyFromBeforePick(tag, value))
        return kResultOk;
    // A value the host sets here is the host side's from now on, whatever the audio thread
    // still has to sync.
    if (tag < slotCount) {
        slots[tag].hostSent.store(value, std::memory_order_relaxed);
        slots[tag].pending.store(0, std::memory_order_relaxed);
    }
    // While the blocks hear the host's values, a value told here is a point of the next block,
    // which takes it as it takes the points the host sends (a host that plays its lanes tells
    // each value as well, before or after the block that brings it): written here, its
    // filters' settings (a band count's frequencies) would reach the blocks ahead of the
    // points, and the old layout would play the new count's frequencies between them.
    CAudioWrapperVST3Parameter* hostParam = hostParameter(tag);
    if (hostParam != nullptr && blocksTakeToldValues()) {
        CHostValueSlot& slot = slots[tag];
        if (!hostParam->exchangeStoredNormalized(value))
            return kResultTrue;
        CAudioParam* param = hostParam->getExtParam()->getParam();
        slot.toldValue.store(value, std::memory_order_relaxed);
        slot.toldWrites.store(param != nullptr ? paramCollector->writesQueued(param) : 0, std::memory_order_relaxed);
        slot.told.store(1, std::memory_order_release);
        anyTold.store(true, std::memory_order_release);
        return kResultTrue;
    }
    if (tag < slotCount)
        slots[tag].hostValue.store(value, std::memory_order_relaxed);
    tresult result = kResultFalse;
    {
        // A program the host chooses is its own change, and so is what the program brings.
        CHostChangeScope scope(tag == kProgramListId ? this : hostChangeOwner());
        result = CSingleComponentEffect::setParamNormalized(tag, value);
    }
    // The registry tells its listeners of the program this brings more than once, not all as
    // coming from here; the host made the change and hears nothing back.
    if (tag == kProgramListId)
        programChangePending.store(0, std::memory_order_release);
    // A program or value chosen before anything was heard is there from the first sample.
    prepareFirstBlock();
    // Only a program waits for the host's next call: a value the host sets it knows, and a host
    // sets values under its lock as it answers our restart or reads a state back (Ardour), and
    // converts them there right after.
    if (tag == kProgramListId)
        keepForNextCall();
    return result;
}

ParamValue PLUGIN_API CAudioWrapperVST3::getParamNormalized(ParamID tag)
{
    // The host reads the values back: a program it picked is its own from here on. Inside a
    // values restart the host's answer is whole only when the restart returns.
    if (restartsInHost.load(std::memory_order_acquire) == 0)
        pickUntold.store(false, std::memory_order_release);
    takeHostTurn(true);
    const CEntry entry(*this, CEntry::controller);
    if (CAudioWrapperVST3Parameter* p = hostParameter(tag))
        return p->getStoredNormalized();
    if (programParameter != nullptr && tag == kProgramListId)
        return programParameter->getStoredNormalized();
    return CSingleComponentEffect::getParamNormalized(tag);
}

int32 PLUGIN_API CAudioWrapperVST3::getParameterCount()
{
    takeHostTurn();
    return CSingleComponentEffect::getParameterCount();
}

tresult PLUGIN_API CAudioWrapperVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    takeHostTurn();
    return CSingleComponentEffect::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API CAudioWrapperVST3::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string)
{
    takeHostTurn();
    return CSingleComponentEffect::getParamStringByValue(tag, valueNormalized, string);
}

tresult PLUGIN_API CAudioWrapperVST3::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized)
{
    takeHostTurn();
    return CSingleComponentEffect::getParamValueByString(tag, string, valueNormalized);
}

ParamValue PLUGIN_API CAudioWrapperVST3::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized)
{
    takeHostTurn();
    return CSingleComponentEffect::normalizedParamToPlain(tag, valueNormalized);
}

ParamValue PLUGIN_API CAudioWrapperVST3::plainParamToNormalized(ParamID tag, ParamValue plainValue)
{
    takeHostTurn();
    return CSingleComponentEffect::plainParamToNormalized(tag, plainValue);
}

void CAudioWrapperVST3::applyHostParamEvent(const CAudioHostEvent& event)
{
    setHostParamNormalized(event.index, event.value);
}

void CAudioWrapperVST3::setHostParamNormalized(uint32_t index, double value)
{
    if (index >= slotCount)
        return;
    const double clamped = inHostRange(value);
    CHostValueSlot& slot = slots[index];
    slot.hostSent.store(clamped, std::memory_order_relaxed);
    if (slot.hostValue.load(std::memory_order_relaxed) == clamped)
        return;
    slot.hostValue.store(clamped, std::memory_order_relaxed);
    CAudioExtParam* ext = extParamList->getParams()[int32_t(index)];
    ext->automate(clamped);
    noteHostPoint(ext);
    if (isMainThread()) {
        // Processing on the main thread: the editors' side follows at once.
        ext->applyPendingAutomation();
        if (CAudioWrapperVST3Parameter* p = hostParameter(index))
            p->setStoredNormalized(clamped);
    } else {
        leaveForMainThread(index, clamped, kSyncValue);
    }
}

void CAudioWrapperVST3::onExtParamChanged(uint32_t index, double normValue, bool hostMade)
{
    if (index >= slotCount)
        return;
    CHostValueSlot& slot = slots[index];
    slot.hostValue.store(normValue, std::memory_order_relaxed);
    if (hostMade)
        valuesRestartPending.store(true, std::memory_order_release);
    if (!isMainThread()) {
        leaveForMainThread(index, normValue, hostMade ? kSyncValue : kReportValue);
        return;
    }
    // An older value the audio thread left must not overwrite this one later.
    slot.pending.store(0, std::memory_order_relaxed);
    if (CAudioWrapperVST3Parameter* p = hostParameter(index))
        p->setStoredNormalized(normValue);
    if (!hostMade && initialised.load(std::memory_order_acquire))
        reportEdit(index, normValue);
}

bool CAudioWrapperVST3::inHostChange() const noexcept
{
    return hostChangeOwner() == this;
}

void CAudioWrapperVST3::reportEdit(uint32_t index, double value)
{
    const bool ownGesture = index >= slotCount || slots[index].openGestures == 0;
    callHandler([ownGesture, id = ParamID(index), value](IComponentHandler& handler) {
        if (ownGesture)
            handler.beginEdit(id);
        handler.performEdit(id, value);
        if (ownGesture)
            handler.endEdit(id);
    });
}

void CAudioWrapperVST3::beforeProgramSwitch(const void* sender)
{
    CAudioWrapper::beforeProgramSwitch(sender);
    // The switch runs on whichever thread serves the request; the host's own request makes
    // it a host change there, whether or not the host call is still on the stack.
    if (sender == getSender() && !hostSwitch) {
        hostSwitch.emplace(hostChanges, reinterpret_cast<uintptr_t>(this));
        // Untold before its first value is written: a block that brings the pick while the
        // switch runs finds it so.
        pickUntold.store(true, std::memory_order_release);
        hostPicks.fetch_add(1, std::memory_order_acq_rel);
    }
}

void CAudioWrapperVST3::afterProgramSwitch(const void* sender)
{
    if (hostSwitch) {
        hostSwitch.reset();
        valuesRestartPending.store(true, std::memory_order_release);
    }
    CAudioWrapper::afterProgramSwitch(sender);
}

void CAudioWrapperVST3::leaveForMainThread(uint32_t index, double value, uint8_t kind)
{
    CHostValueSlot& slot = slots[index];
    slot.pendingValue.store(value, std::memory_order_relaxed);
    // A report stays a report until delivered, even when a later sync follows it.
    uint8_t was = slot.pending.load(std::memory_order_relaxed);
    while (!slot.pending.compare_exchange_weak(was, std::max(was, kind), std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
    anyValuePending.store(true, std::memory_order_release);
    CMainLoop::noteActivity();
}

void CAudioWrapperVST3::hostBeginEdit(uint32_t index)
{
    // Gestures come from the editor, on the main thread; one from elsewhere would reach the host
    // on the wrong thread and is dropped.
    if (!isMainThread())
        return;
    if (index < slotCount)
        ++slots[index].openGestures;
    callHandler([id = ParamID(index)](IComponentHandler& handler) { handler.beginEdit(id); });
}

void CAudioWrapperVST3::hostEndEdit(uint32_t index)
{
    if (!isMainThread())
        return;
    if (index < slotCount && slots[index].openGestures > 0)
        --slots[index].openGestures;
    callHandler([id = ParamID(index)](IComponentHandler& handler) { handler.endEdit(id); });
}

void CAudioWrapperVST3::callHandler(std::function<void(IComponentHandler&)> call)
{
    if (componentHandler == nullptr)
        return;
    // The handler is kept for the call, which may leave after this call into us has ended.
    IPtr<IComponentHandler> handler(componentHandler);
    CMainLoop::callHost([handler, call = std::move(call)] { call(*handler); }, mainLoopOwner());
}

void CAudioWrapperVST3::onProgramChanged(const CAudioParamRegistry::CNotification& /*record*/)
{
    // One program change reaches the registry's listeners several times (the program, then the
    // preset names it brings), on whatever thread made it: the host hears of it once, from the
    // main loop. A program the host's own state brought is not the user's choice: the host
    // reads it with the other values after the restart (see tellProgramChange).
    if (programParameter == nullptr)
        return;
    const uint8_t kind = inHostChange() ? kProgramSync : kProgramReport;
    uint8_t was = programChangePending.load(std::memory_order_relaxed);
    while (!programChangePending.compare_exchange_weak(was, std::max(was, kind), std::memory_order_release,
                                                       std::memory_order_relaxed)) {
    }
}

void CAudioWrapperVST3::tellProgramChange(bool asEdit)
{
    const ParamValue value = programParameter->toNormalized(paramRegistry->getCurrentProgram());
    programParameter->setStoredNormalized(value);
    if (!asEdit) {
        // A host told of the program list takes the program the parameter then reads for the
        // preset it shows (Ardour names its preset after it). After the host's own state or
        // choice it knows what it loaded, and a user's preset made from a program, with values
        // of its own, must not show as that program: the host reads the program with the other
        // values after the restart, and the list's names when it asks for them.
        valuesRestartPending.store(true, std::memory_order_release);
        return;
    }
    callHandler([value](IComponentHandler& handler) {
        handler.beginEdit(kProgramListId);
        handler.performEdit(kProgramListId, value);
        handler.endEdit(kProgramListId);
        IUnitHandler* unitHandler = nullptr;
        if (handler.queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&unitHandler)) == kResultOk &&
            unitHandler != nullptr) {
            unitHandler->notifyProgramListChange(kProgramListId, kAllProgramInvalid);
            unitHandler->release();
        }
    });
}

void CAudioWrapperVST3::onLatencyChanged()
{
    CAudioWrapper::onLatencyChanged();
    // Told from the main thread once the change is complete (the main loop, or the end of the
    // host call that made it): the host answers a restart by calling back into set-up, which
    // must not happen in the middle of the change.
    latencyRestartPending.store(true, std::memory_order_release);
}

// --- main-thread delivery ---------------------------------------------------------------------

void CAudioWrapperVST3::onNotifyTimer(CMainLoop::TimerId /*timer*/, void* user)
{
    static_cast<CAudioWrapperVST3*>(user)->deliverHostNotifications();
}

void CAudioWrapperVST3::onLoopThreadMoved(void* user)
{
    // Settled: a later call from the thread that attached the view does not take it back.
    auto* self = static_cast<CAudioWrapperVST3*>(user);
    self->mainThreadSettled.store(true, std::memory_order_release);
    self->mainThreadFromLoop.store(true, std::memory_order_release);
    self->takeMainThread();
}

void CAudioWrapperVST3::followSetUpCaller()
{
    // Before the first entry after initialize has settled the main thread, that entry takes it.
    if (processDepth() != 0 || !vst3Initialised || !mainThreadSettled.load(std::memory_order_acquire) ||
        mainThreadFromLoop.load(std::memory_order_acquire) || isMainThread())
        return;
    // A host's audio thread may switch processing or activation too; it stays the audio thread.
    if (std::this_thread::get_id() == processThread.load(std::memory_order_relaxed))
        return;
    takeMainThread();
}

bool CAudioWrapperVST3::isMainThreadLost() const noexcept
{
    if (mainThread.load(std::memory_order_acquire) == processThread.load(std::memory_order_relaxed) &&
        !mainThreadShown.load(std::memory_order_acquire))
        return true;
    return CNativeThread::hasEnded(mainThreadSystemId.load(std::memory_order_acquire));
}

void CAudioWrapperVST3::followControllerCaller()
{
    if (processDepth() != 0 || !vst3Initialised || mainThreadFromLoop.load(std::memory_order_acquire))
        return;
    if (isMainThread()) {
        mainThreadShown.store(true, std::memory_order_release);
        return;
    }
    // The audio thread never takes it: it calls here between blocks too (a host that converts
    // values there), and what the host hears would leave from it.
    if (std::this_thread::get_id() == processThread.load(std::memory_order_relaxed))
        return;
    // A loader's or an autosave's call leaves it to the thread that set the instance up, which
    // makes the host's own loads and reads: taken, the host would hear of its own loads nothing
    // more. Only a main thread the host lost is taken: a host that set up on its engine thread
    // loads and reads on its main thread.
    if (!isMainThreadLost())
        return;
    // Between entries only, as the loop's own moves, and without waiting for one (a paint): a
    // later call takes it then.
    const CMainLoop::CHostEntry between(CMainLoop::CHostEntry::attempt);
    if (!between.entered())
        return;
    takeMainThread();
    mainThreadShown.store(true, std::memory_order_release);
}

CAudioWrapperVST3::CEntry::CEntry(CAudioWrapperVST3& wrapper, Threads threads)
{
    if (threads == controller) {
        hold.emplace();
        wrapper.followControllerCaller();
    }
    if (processDepth() == 0 && threads != controller &&
        (threads == anyThread || wrapper.isMainThread() || !wrapper.mainThreadSettled.load(std::memory_order_acquire)))
        entry.emplace();
    if (threads == anyThread)
        wrapper.followSetUpCaller();
    wrapper.onMainThreadEntry(threads != controller);
}

void CAudioWrapperVST3::onMainThreadEntry(bool settles)
{
    // A host that initialised on a loader thread drives the instance from its own main thread
    // from its first set-up or main-thread call after that on; a loader's state or value call
    // in between is none of those.
    if (settles && processDepth() == 0 && vst3Initialised && !mainThreadSettled.load(std::memory_order_acquire)) {
        bool settled = false;
        if (mainThreadSettled.compare_exchange_strong(settled, true, std::memory_order_acq_rel) && !isMainThread())
            takeMainThread();
    }
    if (!isMainThread())
        return;
    // Runs only the timers of this thread that no host loop serves, and the posted calls
    // other than an editor's paints and input, which the host's loop runs at its turn: inside a
    // host entry, and skipped while another thread's entry runs (an editor painting there),
    // whose loop runs them as well.
    if (CMainLoop* loop = CMainLoop::getMain()) {
        const CMainLoop::CHostEntry entry(CMainLoop::CHostEntry::attempt);
        if (entry.entered())
            loop->pumpForHostCall();
    }
    // Band layouts the blocks asked for are made here at the latest: a host that renders
    // offline may turn no run loop, and the old layout plays on until then.
    serveMainThreadJobs();
    // A program the host chose on its audio thread is made here at the latest, before the
    // host reads or saves anything of it.
    if (paramRegistry != nullptr)
        paramRegistry->runPendingProgramChange();
    deliverHostNotifications();
}

void CAudioWrapperVST3::prepareFirstBlock()
{
    if (isMainThread() && isReady())
        applyBeforeFirstBlock();
}

bool CAudioWrapperVST3::drainMainThreadWork()
{
    CMainLoop* loop = CMainLoop::getMain();
    if (loop == nullptr || loop->getPendingWorkCount() == 0)
        return false;
    // As onMainThreadEntry's pump: inside a host entry, the editor's paints left to the loop.
    const CMainLoop::CHostEntry entry(CMainLoop::CHostEntry::attempt);
    if (!entry.entered())
        return false;
    loop->pumpForHostCall();
    return true;
}

void CAudioWrapperVST3::keepForNextCall()
{
    if (valuesRestartPending.load(std::memory_order_acquire) || latencyRestartPending.load(std::memory_order_acquire) ||
        programChangePending.load(std::memory_order_acquire) != 0 || anyValuePending.load(std::memory_order_acquire) ||
        CMainLoop::getHeldCallCount(mainLoopOwner()) > 0)
        tellAtNextCall.store(true, std::memory_order_release);
}

void CAudioWrapperVST3::takeHostTurn(bool readsValues)
{
    // Any thread may ask (a host converts values on its audio thread too): one load decides.
    if (!tellAtNextCall.load(std::memory_order_acquire) || !isMainThread() || CMainLoop::areHostCallsHeld())
        return;
    if (readsValues)
        tellAtNextCall.store(false, std::memory_order_release);
    else
        deliverHostNotifications();
}

void CAudioWrapperVST3::deliverHostNotifications()
{
    if (!isMainThread() || !isReady())
        return;
    // Told here unless this is a call that holds them: nothing waits for the host's next call.
    if (!CMainLoop::areHostCallsHeld())
        tellAtNextCall.store(false, std::memory_order_release);
    applyPendingAutomation();
    if (anyValuePending.exchange(false, std::memory_order_acq_rel)) {
        for (uint32_t i = 0; i < slotCount; ++i) {
            CHostValueSlot& slot = slots[i];
            const uint8_t kind = slot.pending.exchange(0, std::memory_order_acquire);
            if (kind == 0)
                continue;
            // A sync takes the value that stands now, after the automation above: a point the
            // audio thread left as it raced a later host or editor change was dropped there.
            const double value = kind == kSyncValue ? extParamList->getParams()[int32_t(i)]->getNormValue()
                                                    : slot.pendingValue.load(std::memory_order_relaxed);
            if (CAudioWrapperVST3Parameter* p = hostParameter(i))
                p->setStoredNormalized(value);
            if (kind == kReportValue && initialised.load(std::memory_order_acquire))
                reportEdit(i, value);
        }
    }
    const uint8_t program = programChangePending.exchange(0, std::memory_order_acq_rel);
    if (program != 0 && programParameter != nullptr)
        tellProgramChange(program == kProgramReport);
    int32 restart = 0;
    if (valuesRestartPending.exchange(false, std::memory_order_acq_rel))
        restart |= kParamValuesChanged;
    if (latencyRestartPending.exchange(false, std::memory_order_acq_rel)) {
        // Only an answer the host has and that no longer holds is worth a restart: one that
        // has not asked yet hears the latency when it asks, and a change undone meanwhile (or a
        // set-up that arrives at the same latency) changed nothing for it.
        const int64_t told = answeredLatency.load(std::memory_order_acquire);
        const int64_t now = int64_t(env->latency.load(std::memory_order_acquire));
        if (told >= 0 && told != now && componentHandler != nullptr) {
            answeredLatency.store(now, std::memory_order_release);
            latencyReadSinceTold.store(false, std::memory_order_release);
            latencyRestartTold.store(true, std::memory_order_release);
            restart |= kLatencyChanged;
        }
    }
    if (restart != 0)
        callHandler([this, restart](IComponentHandler& handler) {
            restartsInHost.fetch_add(1, std::memory_order_acq_rel);
            handler.restartComponent(restart);
            restartsInHost.fetch_sub(1, std::memory_order_acq_rel);
            // A host told that values changed has read them: a program it picked is its own.
            if ((restart & kParamValuesChanged) != 0)
                pickUntold.store(false, std::memory_order_release);
        });
    // What the instance held back leaves now, whichever thread raised it, unless this is a call
    // that holds them.
    CMainLoop::releaseHeldCalls(mainLoopOwner());
}

// --- the process call -------------------------------------------------------------------------

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData& data)
{
    // Before initialize or after terminate there is no graph to run: the host hears so, and
    // what it plays from the buffers it gave is silence, not what they held. So once the module
    // is ending, its objects going.
    const CBlockEntry block;
    if (!block.open || !isReady()) {
        silenceOutputs(data);
        return kNotInitialized;
    }
    CProcessScope scope;
    if (processThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        processThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // While blocks come, the timers that collect what they leave keep their pace.
    CMainLoop::noteActivity();
    // Sound ends the main thread's first-block work (applyBeforeFirstBlock): it claims the graph
    // for no further run, and the blocks from here on play.
    if (!isHeardSinceStart() && data.numSamples > 0 && data.numInputs >= 1 && data.inputs != nullptr) {
        const bool in64 = data.symbolicSampleSize == kSample64;
        const int32_t channels = std::clamp<int32_t>(data.inputs[0].numChannels, 0, intChannelCount);
        if (carriesAudio(busBuffers(data.inputs[0], in64), channels, data.numSamples, in64))
            heardSinceStart.store(true, std::memory_order_release);
    }
    // The main thread is in a run of that work: this call is silence, and its points reach the
    // parameters only.
    if (!claimGraphForBlock()) {
        silenceOutputs(data);
        applyPointsWithoutBlock(data);
        return kResultOk;
    }
    const CGraphBlockScope graphClaim(*this);
    // A block after the host read the new latency: it played on, so no later stop answers the
    // restart.
    if (latencyReadSinceTold.load(std::memory_order_relaxed) && latencyReadSinceTold.exchange(false, std::memory_order_acq_rel))
        latencyRestartTold.store(false, std::memory_order_release);
    setOffline(data.processMode == kOffline);
    if (data.processContext != nullptr && useHostBpm)
        setTempo(data.processContext->tempo);

    queueHostPoints(data);

    // A call without frames and without buffers is how several hosts flush changes while the
    // transport stops: its points must not wait for a block that may be far away.
    if (data.numSamples <= 0 &&
        (data.numInputs < 1 || data.numOutputs < 1 || data.inputs == nullptr || data.outputs == nullptr)) {
        flushHostEvents();
        return kResultOk;
    }
    if (data.numOutputs < 1 || data.outputs == nullptr)
        return kResultOk;
    // A call without an input bus is processed as silent input (the channel counts stay as they
    // are): its outputs are written as any others, not left with what the host's buffers held.
    const bool hasInput = data.numInputs >= 1 && data.inputs != nullptr;
    static const AudioBusBuffers noInputBus{};

    const bool is64 = data.symbolicSampleSize == kSample64;
    const AudioBusBuffers& mainIn = hasInput ? data.inputs[0] : noInputBus;
    AudioBusBuffers& mainOut = data.outputs[0];

    // Channel counts beyond the internal channels cannot be routed: they are clamped.
    int32_t mainChannels = std::clamp<int32_t>(mainIn.numChannels, 0, intChannelCount);
    if (!hasInput) {
        env->lock.lock();
        mainChannels = std::clamp(inputChannelCount - sidechainChannelCount, 0, intChannelCount);
        env->lock.unlock();
    }
    isMainInput64 = is64;
    isMainInputInterleaved = 0;
    const int32_t scChannels = takeSidechain(data, hasInput, mainChannels, is64);
    isSidechain64 = scChannels > 0 && is64;
    isSidechainInterleaved = 0;

    const int32_t outChannels = std::clamp<int32_t>(mainOut.numChannels, 0, intChannelCount);
    isOutput64 = is64;
    isOutputInterleaved = 0;

    env->lock.lock();
    if (inputChannelCount != mainChannels + scChannels || sidechainChannelCount != scChannels) {
        inputChannelCount = mainChannels + scChannels;
        sidechainChannelCount = scChannels;
        channelConfigChanged.store(true, std::memory_order_release);
    }
    if (outputChannelCount != outChannels) {
        outputChannelCount = outChannels;
        channelConfigChanged.store(true, std::memory_order_release);
    }
    env->lock.unlock();
    outputProcess->isDoubleOutput = is64;
    outputProcess->isInterleaved = 0;
    outputProcess->hostChannelCount = outChannels;
    mainOut.silenceFlags = 0;

    if (channelConfigChanged.load(std::memory_order_acquire)) {
        applySampleRate();
        rebuildChannelConfigForBlock(isMainThread());
    }

    if (data.numSamples <= 0) {
        flushHostEvents();
        return kResultOk;
    }

    void* const* inputs = busBuffers(mainIn, is64);
    void* const* outputs = busBuffers(mainOut, is64);
    bool mainFlaggedSilent = true;
    for (int32_t c = 0; c < mainChannels && mainFlaggedSilent; ++c)
        mainFlaggedSilent = flaggedSilent(mainIn.silenceFlags, c);
    isMainInputFlaggedSilent = mainFlaggedSilent;
    followHostTimeLine(data);
    CAudioWrapper::process(inputs != nullptr ? inputs : noChannels, outputs != nullptr ? outputs : noChannels,
                           data.numSamples);
    // Zeros the host may skip its own work for downstream.
    if (isOutputSilent())
        mainOut.silenceFlags = mainOut.numChannels >= 64 ? ~uint64(0) : (uint64(1) << mainOut.numChannels) - 1;
    // Until something is heard, the main thread may still apply changes at once
    // (applyBeforeFirstBlock); the input counted before the claim, for what the latency holds
    // back.
    if (!isHeardSinceStart() && carriesAudio(outputs, outChannels, data.numSamples, is64))
        heardSinceStart.store(true, std::memory_order_release);

    // Channels a host gives beyond the internal ones get silence rather than stale samples.
    if (outputs != nullptr)
        zeroChannels(outputs, outChannels, mainOut.numChannels, data.numSamples, is64);
    return kResultOk;
}

void CAudioWrapperVST3::followHostTimeLine(const ProcessData& data)
{
    const ProcessContext* context = data.processContext;
    // Offline no host skips input for lack of time, and a render is judged by its blocks alone.
    if (context == nullptr || (context->state & ProcessContext::kContTimeValid) == 0 || data.processMode != kRealtime) {
        timeLineEnd.store(-1, std::memory_order_relaxed);
        return;
    }
    const int64_t end = timeLineEnd.load(std::memory_order_relaxed);
    if (end >= 0 && context->continousTimeSamples > end)
        noteFramesSkipped();
    timeLineEnd.store(context->continousTimeSamples + data.numSamples, std::memory_order_relaxed);
}

template <class F>
void CAudioWrapperVST3::forEachHostPoint(const ProcessData& data, F&& f)
{
    const int32_t pickAt = untoldPickAt(data);
    forEachQueuePoint(
        data, [this](ParamID id) { return id < slotCount; },
        [&](ParamID id, const CVST3ParamQueueReader::CPoint& point) {
            if (point.offset <= pickAt)
                slots[id].hostSent.store(inHostRange(point.value), std::memory_order_relaxed);
            else
                f(uint32_t(id), point);
        });
}

int32_t CAudioWrapperVST3::untoldPickAt(const ProcessData& data) noexcept
{
    const uint32_t picks = hostPicks.load(std::memory_order_acquire);
    if (picks == hostPicksInBlocks)
        return -1;
    // A pick the host has read already: what it queued before was queued again with the
    // program's values (Ardour's read answers with them), and a value it sets after stands.
    if (!pickUntold.load(std::memory_order_acquire)) {
        hostPicksInBlocks = picks;
        return -1;
    }
    int32_t at = -1;
    forEachQueuePoint(
        data, [](ParamID id) { return id == kProgramListId; },
        [&at](ParamID, const CVST3ParamQueueReader::CPoint& point) { at = std::max(at, point.offset); });
    if (at >= 0)
        hostPicksInBlocks = picks;
    return at;
}

bool CAudioWrapperVST3::isHostCopyFromBeforePick(uint32_t index, double value) const noexcept
{
    return pickUntold.load(std::memory_order_acquire) &&
           std::fabs(value - slots[index].hostSent.load(std::memory_order_relaxed)) <= kHostCopyPrecision;
}

void CAudioWrapperVST3::queueHostPoints(const ProcessData& data)
{
    CAudioHostEventList& events = getHostEvents();
    ++pointBlocks;
    forEachHostPoint(data, [this, &events](uint32_t index, const CVST3ParamQueueReader::CPoint& point) {
        slots[index].pointsBlock = pointBlocks;
        CAudioHostEvent event;
        event.offset = uint32_t(point.offset);
        event.type = CAudioHostEvent::kTypeParam;
        event.index = index;
        event.value = point.value;
        events.add(event);
    });
    takeToldValues();
}

void CAudioWrapperVST3::takeToldValues()
{
    if (!anyTold.load(std::memory_order_acquire) || !anyTold.exchange(false, std::memory_order_acq_rel))
        return;
    for (uint32_t i = 0; i < slotCount; ++i) {
        CHostValueSlot& slot = slots[i];
        if (slot.told.load(std::memory_order_relaxed) == 0 || slot.told.exchange(0, std::memory_order_acquire) == 0)
            continue;
        if (slot.pointsBlock == pointBlocks)
            continue;
        CAudioParam* param = extParamList->getParams()[int32_t(i)]->getParam();
        if (param != nullptr && !paramCollector->isLatestWrite(param, slot.toldWrites.load(std::memory_order_relaxed)))
            continue;
        // Before the block's events: a point at its first frame.
        setHostParamNormalized(i, slot.toldValue.load(std::memory_order_relaxed));
    }
}

void CAudioWrapperVST3::writeToldValues(bool filterMembers)
{
    if (!anyTold.load(std::memory_order_acquire))
        return;
    for (uint32_t i = 0; i < slotCount; ++i) {
        CHostValueSlot& slot = slots[i];
        CAudioExtParam* ext = extParamList->getParams()[int32_t(i)];
        CAudioParam* param = ext->getParam();
        if (slot.told.load(std::memory_order_acquire) == 0 || (!filterMembers && param != nullptr && param->isFilterMember()))
            continue;
        if (slot.told.exchange(0, std::memory_order_acquire) == 0)
            continue;
        if (param != nullptr && !paramCollector->isLatestWrite(param, slot.toldWrites.load(std::memory_order_relaxed)))
            continue;
        const double value = slot.toldValue.load(std::memory_order_relaxed);
        slot.hostValue.store(value, std::memory_order_relaxed);
        ext->setNormValue(value);
    }
}

int32_t CAudioWrapperVST3::takeSidechain(const ProcessData& data, bool hasInput, int32_t mainChannels,
                                         bool is64) noexcept
{
    sidechainBuffers = nullptr;
    if (!hasInput || data.numInputs < 2 || data.inputs[1].numChannels <= 0)
        return 0;
    const AudioBusBuffers& sc = data.inputs[1];
    const int32_t count = std::min<int32_t>(sc.numChannels, intChannelCount - mainChannels);
    void* const* buffers = busBuffers(sc, is64);
    bool audible = false;
    for (int32_t c = 0; c < count && !audible; ++c)
        audible = !flaggedSilent(sc.silenceFlags, c);
    if (!audible || buffers == nullptr || count <= 0)
        return 0;
    sidechainBuffers = buffers;
    return count;
}

void CAudioWrapperVST3::silenceOutputs(ProcessData& data) noexcept
{
    if (data.numSamples <= 0 || data.numOutputs <= 0 || data.outputs == nullptr)
        return;
    const bool is64 = data.symbolicSampleSize == kSample64;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        void* const* buffers = busBuffers(bus, is64);
        if (buffers == nullptr || bus.numChannels <= 0)
            continue;
        zeroChannels(buffers, 0, bus.numChannels, data.numSamples, is64);
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    }
}

void CAudioWrapperVST3::applyPointsWithoutBlock(ProcessData& data)
{
    forEachHostPoint(data, [this](uint32_t index, const CVST3ParamQueueReader::CPoint& point) {
        setHostParamNormalized(index, point.value);
    });
}

void CAudioWrapperVST3::flushHostEvents()
{
    // No frames to cut at: every point applies now, in the order the host sent them, and none
    // waits for the next block.
    CAudioHostEventList& events = getHostEvents();
    for (int32_t i = 0; i < events.getCount(); ++i)
        if (events[i].type == CAudioHostEvent::kTypeParam)
            applyHostParamEvent(events[i]);
    events.clear();
    // The audio copy takes them now too, as a block's first sub-block would; they would
    // otherwise pile up in the collector's queue for as long as the host sends flushes.
    exchangeAtSubBlock(false, 0);
}

// --- interfaces -------------------------------------------------------------------------------

tresult PLUGIN_API CAudioWrapperVST3::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, IUnitInfo::iid, IUnitInfo)
    QUERY_INTERFACE(iid, obj, ChannelContext::IInfoListener::iid, ChannelContext::IInfoListener)
    return CSingleComponentEffect::queryInterface(iid, obj);
}

CAudioWrapperVST3::uint32 PLUGIN_API CAudioWrapperVST3::release()
{
    if (isForkedCopy())
        return 1;
    return CSingleComponentEffect::release();
}

} // namespace zel
