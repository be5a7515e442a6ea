// The host set-up part of CAudioWrapper: rate, offline mode, transport, latency, start and stop.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CAudioWrapperSetup.h"
#include "Audio/CDenormalsOff.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"

namespace zel {

namespace {

// How often the main thread writes what the audio thread raised (nanoseconds).
constexpr uint64_t kHostValueIntervalNs = CMainLoop::kHandOverIntervalNs;

} // namespace

// --- sample rate ---------------------------------------------------------------------------

double CAudioWrapper::getSampleRate()
{
    env->lock.lock();
    const double rate = env->sampleRate;
    env->lock.unlock();
    return rate;
}

void CAudioWrapper::setSampleRate(double rate)
{
    // The host's set-up is the main thread's moment to read the offline settings that the
    // audio thread may need before the next set-up.
    loadOfflineSettings();
    // Every later division by the rate (play time, meter windows, filter design) needs a
    // positive, finite one; a host that sends anything else keeps the rate it had.
    if (!std::isfinite(rate) || rate <= 0.0)
        return;
    // Written with the next start (or timer) on the main thread: parameters derived from the
    // rate, such as the band layout, follow it.
    raiseHostValues(kHostSampleRate);
    env->lock.lock();
    if (env->sampleRate == rate) {
        env->lock.unlock();
        return;
    }
    env->sampleRate = rate;
    channelConfigChanged.store(true, std::memory_order_release);
    env->lock.unlock();
    interfaceBase->sendSampleRate(-1);
}

void CAudioWrapper::applySampleRate()
{
    if (!channelConfigChanged.exchange(false, std::memory_order_acq_rel))
        return;
    // The graph takes the new format at its next run, which must not be skipped.
    graphSkipped = false;
    busyEnd = env->streamFrame;
    interfaceBase->sendIOChannelCounts(-1);
    assignInputFormat();
}

void CAudioWrapper::assignInputFormat()
{
    env->lock.lock();
    const double rate = env->sampleRate;
    const int32_t channels = inputChannelCount;
    const int32_t sidechains = sidechainChannelCount;
    env->lock.unlock();
    silenceCheck = CSilenceCheckSetUp{std::max(channels - sidechains, 0), sidechains, rate};
    CAudioChannelDesc descs[CAudioPortFormat::kMaxSlots];
    const int32_t count = channels < CAudioPortFormat::kMaxSlots ? channels : CAudioPortFormat::kMaxSlots;
    for (int32_t ch = 0; ch < count; ++ch)
        descs[ch] = CAudioChannelDesc{ch, 0, 0};
    CAudioPortFormat::assign(inputLink, descs, count, rate);
}

// --- offline mode and oversampling ---------------------------------------------------------

void CAudioWrapper::loadOfflineSettings()
{
    const int32_t level =
        loadAppDataString(CAppGlobals::getAppDataGroup(), CString("oversampling-level"), CString("1")).parseInt(1);
    const bool force =
        loadAppDataString(CAppGlobals::getAppDataLocal(), CString("force-auto-oversampling"), CString("0"))
            .toBool(false);
    offlineOversamplingLevel.store(level, std::memory_order_relaxed);
    forceAutoOversampling.store(force, std::memory_order_relaxed);
}

void CAudioWrapper::setOffline(bool isOffline)
{
    if (env != nullptr)
        env->offline.store(isOffline, std::memory_order_relaxed);
    if (offline.exchange(isOffline, std::memory_order_acq_rel) == isOffline)
        return;
    raiseHostValues(kHostOffline);
    updateOversampling(isOffline);
}

void CAudioWrapper::updateOversampling(bool isOffline)
{
    // The settings were read on the main thread (loadOfflineSettings): this runs on the audio
    // thread too, where no application data may be read.
    const int32_t mode = CAudioWrapperSetup::oversamplingMode(
        isOffline, getSampleRate(), offlineOversamplingLevel.load(std::memory_order_relaxed),
        forceAutoOversampling.load(std::memory_order_relaxed), autoOversamplingRtMode);
    if (oversamplingMode.exchange(mode, std::memory_order_acq_rel) != mode)
        raiseHostValues(kHostOversamplingMode);
}

// --- transport ---------------------------------------------------------------------------

void CAudioWrapper::setTempo(double bpm)
{
    if (!useHostBpm || bpm == lastTempo.load(std::memory_order_relaxed))
        return;
    lastTempo.store(bpm, std::memory_order_relaxed);
    raiseHostValues(kHostBpm);
}

void CAudioWrapper::setRecording(bool recording)
{
    if (!useHostRecording || recording == lastRecording.load(std::memory_order_relaxed))
        return;
    lastRecording.store(recording, std::memory_order_relaxed);
    raiseHostValues(kHostRec);
}

void CAudioWrapper::setTrackName(const CString& name)
{
    if (hostTrackNameParam == nullptr)
        return;
    CAudioParamLock lock;
    lock.acquire(hostTrackNameParam, nullptr);
    const CString current = hostTrackNameParam->getStringValue(0, 0);
    if (current.length() != name.length() || !(current == name))
        hostTrackNameParam->setStringValue(0, 0, name, getSender(), &lock, CAudioParamUpdateContext{});
    lock.release();
}

// --- values for the host-facing parameters -------------------------------------------------

void CAudioWrapper::raiseHostValues(uint32_t bits) noexcept
{
    pendingHostValues.fetch_or(bits, std::memory_order_acq_rel);
    CMainLoop::noteActivity();
}

void CAudioWrapper::applyPendingAutomation()
{
    applyPendingPoints(true, true);
}

void CAudioWrapper::applyPendingPoints(bool filterMembers, bool others)
{
    if (extParamList == nullptr)
        return;
    for (CAudioExtParam* p : extParamList->getParams()) {
        const CAudioParam* param = p->getParam();
        if (param != nullptr && (param->isFilterMember() ? filterMembers : others))
            p->applyPendingAutomation();
    }
}

void CAudioWrapper::applyPointsOffTheBlocks()
{
    // The points whose filters make settings the graph takes are the blocks' own while they may
    // run offline: written here, they would reach the graph at whatever run came next.
    applyPendingPoints(!leavesMakingToBlocks(), true);
}

void CAudioWrapper::beforeProgramCapture()
{
    writeToldValues(!leavesMakingToBlocks());
    applyPointsOffTheBlocks();
}

void CAudioWrapper::beforeProgramSwitch(const void* /*sender*/)
{
    factorBeforeSwitch = askedOversamplingFactor();
    // The program's values reach the blocks only with the memory of the transitions they start:
    // a block that took them before would make that memory itself.
    heldBeforeSwitch = switchingProgram.exchange(true, std::memory_order_acq_rel);
}

void CAudioWrapper::afterProgramSwitch(const void* /*sender*/)
{
    // A switch runs on the main thread (one the audio thread asks for waits for it there). One
    // inside a state's load on this thread leaves its transitions to the load's, which the
    // blocks wait for: its values are the load's own writes until then.
    if (CLoadScope* load = CLoadScope::ofThisThread(*this)) {
        load->switched = true;
    } else {
        prepareTransitions(askedOversamplingFactor() != factorBeforeSwitch);
        noteLoadQueued();
    }
    switchingProgram.store(heldBeforeSwitch, std::memory_order_release);
}

void CAudioWrapper::deliverHostValues()
{
    applyPointsOffTheBlocks();
    serveMainThreadJobs();
    // Filter designs the blocks asked for, and what they gave up (any instance's).
    if (!leavesJobsToPreparationThread())
        CFIRWorkshop::serve(!mainThreadOnlyTries());
    // Only the latest value of each counts: a flag raised twice is written once.
    const uint32_t bits = pendingHostValues.exchange(0, std::memory_order_acq_rel);
    auto write = [this, bits](uint32_t bit, CAudioParam* param, double value) {
        if ((bits & bit) != 0 && param != nullptr)
            param->setValue(0, getSender(), nullptr, value);
    };
    write(kHostOffline, hostOfflineParam, offline.load(std::memory_order_acquire) ? 1.0 : 0.0);
    write(kHostOversamplingMode, hostOversamplingModeParam, double(oversamplingMode.load(std::memory_order_acquire)));
    write(kHostLatencyChange, hostLatencyChangeParam, latency.isPending() ? 1.0 : 0.0);
    write(kHostBpm, hostBpmParam, lastTempo.load(std::memory_order_relaxed));
    write(kHostRec, hostRecParam, lastRecording.load(std::memory_order_relaxed) ? 1.0 : 0.0);
    write(kHostSampleRate, hostSampleRateParam, getSampleRate());
    if ((bits & kHostRouting) != 0)
        rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
}

void CAudioWrapper::serveMainThreadJobs()
{
    if (leavesMakingToBlocks() || leavesJobsToPreparationThread())
        return;
    if (!mainThreadOnlyTries()) {
        serveJobsNow();
        return;
    }
    if (preparationLock.tryLock()) {
        env->serveJobs();
        preparationLock.unlock();
    }
}

bool CAudioWrapper::mainThreadOnlyTries() const noexcept
{
    return isServedByPreparationThread() && env != nullptr && !env->offline.load(std::memory_order_relaxed);
}

bool CAudioWrapper::leavesJobsToPreparationThread() const noexcept
{
    return stockBeforeBlock.load(std::memory_order_acquire) && isServedByPreparationThread() && env != nullptr &&
           !env->offline.load(std::memory_order_relaxed) && graphUser.load(std::memory_order_acquire) != kGraphMain;
}

void CAudioWrapper::serveJobsNow()
{
    if (env == nullptr)
        return;
    // After the preparation thread, if it is serving: what was asked before this call is made
    // when it returns, whoever made it.
    preparationLock.lock();
    env->serveJobs();
    preparationLock.unlock();
}

bool CAudioWrapper::blocksTakeToldValues() const noexcept
{
    if (env == nullptr)
        return false;
    env->lock.lock();
    const bool active = env->active != 0;
    env->lock.unlock();
    return active && isHeardSinceStart();
}

bool CAudioWrapper::leavesMakingToBlocks() const noexcept
{
    if (env == nullptr || !env->offline.load(std::memory_order_relaxed))
        return false;
    // Processing off, or the graph the main thread's for a run of its own: no block runs.
    env->lock.lock();
    const bool active = env->active != 0;
    env->lock.unlock();
    return active && graphUser.load(std::memory_order_acquire) != kGraphMain;
}

// --- work made without the host's main thread ------------------------------------------------

bool CAudioWrapper::hasPreparationWork() const noexcept
{
    // Offline, the blocks make what they ask for as each ends (prepareAfterOfflineBlock): the
    // thread writes only the editors' side of the points no filter reads.
    if (env != nullptr && env->offline.load(std::memory_order_relaxed))
        return automationPending.load(std::memory_order_acquire);
    return (env != nullptr && env->hasJobs()) || automationPending.load(std::memory_order_acquire) ||
           CFIRWorkshop::hasWork();
}

bool CAudioWrapper::hasWorkToMake() const noexcept
{
    // A point leaves values to write for the editors and the state; what its filters give the
    // blocks went with it, and a layout or section the blocks then ask for is a job.
    if (env == nullptr || env->offline.load(std::memory_order_relaxed))
        return false;
    return env->hasJobs() || CFIRWorkshop::hasWork();
}

bool CAudioWrapper::isPreparationUrgent() const noexcept
{
    const uint32_t now = soundingBlocks.load(std::memory_order_relaxed);
    const bool moved = now != soundingBlocksSeen;
    soundingBlocksSeen = now;
    return moved;
}

bool CAudioWrapper::prepare()
{
    if (env->offline.load(std::memory_order_relaxed)) {
        if (automationPending.exchange(false, std::memory_order_acq_rel))
            applyPendingPoints(false, true);
        return true;
    }
    // A point's settings first, outside the instance's lock: the parameters' own locks guard
    // them, and nothing under the instance's lock may wait for what a point's write takes (see
    // the lock order in CAudioWrapper.h).
    if (automationPending.exchange(false, std::memory_order_acq_rel))
        applyPendingAutomation();
    if (!preparationLock.tryLock()) {
        return false;
    }
    env->serveJobs();
    preparationLock.unlock();
    // Filter designs (any instance's) under the workshop's own lock.
    CFIRWorkshop::serve();
    return true;
}

void CAudioWrapper::prepareAfterOfflineBlock()
{
    // No deadline: the block that asked makes what it asked for, so that the next block hears
    // it and what was let go returns to the system. No other thread makes any of it while the
    // blocks run (see leavesMakingToBlocks), so where a change starts is the blocks' alone.
    if (!env->offline.load(std::memory_order_relaxed))
        return;
    // A point's settings only where filters make others from it (a band count's frequencies,
    // which the graph waits for): the preparation thread writes the rest. (The writes reach
    // thread-local state that the loader makes, with memory, at a new thread's first use.)
    if (filterPointPending) {
        filterPointPending = false;
        applyPendingPoints(true, false);
    }
    if (env->hasJobs() && preparationLock.tryLock()) {
        env->serveJobs();
        preparationLock.unlock();
    }
    if (CFIRWorkshop::hasWork())
        CFIRWorkshop::serve();
}

void CAudioWrapper::stopPreparation()
{
    preparationEnlisted.store(false, std::memory_order_release);
    CPreparationThread::withdraw(&preparationLink);
}

CAudioWrapper::CHostValueTimer::~CHostValueTimer()
{
    stop();
}

void CAudioWrapper::CHostValueTimer::start(CAudioWrapper* wrapper)
{
    if (id != 0)
        return;
    if (CMainLoop* loop = CMainLoop::getMain())
        // Owned by the wrapper: it runs on the thread a plug-in face names as the instance's
        // main thread, whichever thread starts processing.
        if (loop->addPollTimer(kHostValueIntervalNs, &CHostValueTimer::onTimer, wrapper, id, wrapper) != 0)
            id = 0;
}

void CAudioWrapper::CHostValueTimer::stop()
{
    if (id == 0)
        return;
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->removeTimer(id);
    id = 0;
}

void CAudioWrapper::CHostValueTimer::onTimer(CMainLoop::TimerId, void* user)
{
    static_cast<CAudioWrapper*>(user)->deliverHostValues();
}

// --- latency -------------------------------------------------------------------------------

void CAudioWrapper::onLatencyChanged()
{
    latency.onLatencyChanged();
    raiseHostValues(kHostLatencyChange);
}

void CAudioWrapper::ackLatency()
{
    // Taken before the acknowledgement: a change that comes in between raises it again, and
    // the delivery below then writes what the handshake says at that moment.
    pendingHostValues.fetch_and(~kHostLatencyChange, std::memory_order_acq_rel);
    if (latency.ack() && hostLatencyChangeParam != nullptr)
        hostLatencyChangeParam->setValue(0, getSender(), nullptr, 0.0);
    deliverHostValues();
}

// --- start and stop --------------------------------------------------------------------------

void CAudioWrapper::startProcessing()
{
    CDenormalsOff denormalsOff;
    env->lock.lock();
    if (env->active != 0) {
        env->lock.unlock();
        return;
    }
    env->active = 1;
    env->lock.unlock();
    graphPrimed.store(true, std::memory_order_relaxed);
    heardSinceStart.store(false, std::memory_order_release);
    // Blocks may have come while processing was off: the start begins from clean state as well.
    resetSignalState();

    // Start and stop come on the main thread: the place to hand over what the audio thread
    // raised, so that the silent sample below already runs with it.
    hostValueTimer.start(this);
    deliverHostValues();

    interfaceBase->sendStartViz(-1);
    if (!isVizAlwaysActive)
        interfaceBase->sendClearClient();
    // The silent sample runs the graph as every block will, one frame long: the work blocks it
    // held at once, scaled to the longest sub-block (a longer host block runs as several), are
    // made here rather than by the first block on the audio thread (with the pages they map).
    preparationLock.lock();
    poolSet->beginCensus();
    runSilentSample();
    poolSet->endCensus();
    poolSet->reserveScaled(longestSubBlock());
    noteCensus();
    stockFirstCrossfades();
    preparationLock.unlock();
    // From now on what the blocks ask for is made without waiting for a main-thread call.
    CPreparationThread::enlist(&preparationLink);
    preparationEnlisted.store(true, std::memory_order_release);
}

void CAudioWrapper::stopProcessing()
{
    CDenormalsOff denormalsOff;
    env->lock.lock();
    if (env->active == 0) {
        env->lock.unlock();
        // Blocks that came while processing was off leave state like any others: a stop
        // clears it whether or not a start came before.
        resetSignalState();
        return;
    }
    env->active = 0;
    env->lock.unlock();

    // Switched off, the instance costs the preparation thread nothing: no block asks for more
    // until a start enlists it again, and the main thread makes what the stop leaves.
    stopPreparation();
    writeToldValues(true);
    deliverHostValues();
    preparationLock.lock();
    runSilentSample();
    resetSignalState();
    preparationLock.unlock();
    serveMainThreadJobs();
    if (!isVizAlwaysActive)
        interfaceBase->sendStopViz(-1);
    vizCollector->reset();
    if (isVizAlwaysActive)
        interfaceBase->sendClearClient();
}

} // namespace zel

namespace zel {

// --- the graph before the first block --------------------------------------------------------

bool CAudioWrapper::claimGraphForBlock() noexcept
{
    int32_t expected = kGraphFree;
    return graphUser.compare_exchange_strong(expected, kGraphBlock, std::memory_order_acq_rel);
}

void CAudioWrapper::releaseGraph() noexcept
{
    graphUser.store(kGraphFree, std::memory_order_release);
}

bool CAudioWrapper::claimGraphForMain() noexcept
{
    if (isHeardSinceStart())
        return false;
    int32_t expected = kGraphFree;
    if (!graphUser.compare_exchange_strong(expected, kGraphMain, std::memory_order_acq_rel))
        return false;
    // A block may have brought sound between the look above and the claim.
    if (isHeardSinceStart()) {
        releaseGraph();
        return false;
    }
    return true;
}

bool CAudioWrapper::applyBeforeFirstBlock()
{
    env->lock.lock();
    const bool active = env->active != 0;
    env->lock.unlock();
    if (!active || isHeardSinceStart())
        return false;
    CMainLoop* loop = CMainLoop::getMain();
    if (!paramCollector->hasPendingUpdates() && pendingHostValues.load(std::memory_order_acquire) == 0 &&
        (loop == nullptr || loop->getPendingWorkCount() == 0))
        return false;
    if (!claimGraphForMain())
        return false;
    const std::lock_guard<CRecursiveMutex> prepared(preparationLock);
    CDenormalsOff denormalsOff;
    // Each silent sample takes what waits and runs the graph outside a block, where filter
    // modules design their filters themselves. What one run hands the main thread (host values,
    // work posted to the main loop) reaches the graph in the next; a few runs settle it all.
    // Between the runs the graph is the blocks': one that brings sound meanwhile plays, and
    // the rest is left to the blocks.
    for (int32_t run = 0; run < kRunsBeforeFirstBlock; ++run) {
        deliverHostValues();
        runSilentSample();
        releaseGraph();
        const bool drained = drainMainThreadWork();
        if (!claimGraphForMain())
            return true;
        if (!drained && !paramCollector->hasPendingUpdates() && run > 0)
            break;
    }
    // As a start does it: the work blocks of what the runs made, held at once and made here.
    poolSet->beginCensus();
    runSilentSample();
    poolSet->endCensus();
    poolSet->reserveScaled(longestSubBlock());
    noteCensus();
    stockFirstCrossfades();
    // Nothing was heard: crossfades and layout transitions that the changes started end here,
    // and the first block starts from clean state with the new settings only.
    resetSignalState();
    releaseGraph();
    return true;
}

} // namespace zel
