#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Audio/Preparation/CPreparationJob.h"
#include "Core/CObject.h"
#include "Platform/CMainLoop.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioProcess;

// The audio environment of one instance. Its spin lock also guards the parameter collector's
// pending updates, so that the audio thread can take them without waiting on a mutex.
class CAudioEnv : public CObject {
public:
    // Samples per second until the host says otherwise.
    static constexpr double kDefaultSampleRate = 44100.0;
    static constexpr double kDefaultVizRate = 30.0;

    // Under the lock: the collector queues in order while processing runs and merges while not.
    void setActive(bool on) noexcept
    {
        lock.lock();
        active = on ? 1 : 0;
        lock.unlock();
    }

    // Any thread, lock-free: the job runs off the audio thread, in the order posted, at the
    // plug-in's preparation thread's next look (CPreparationThread), or at the instance's next
    // main-thread turn (the plug-in core's main-loop timer and its main-thread entry points) if
    // that comes first; in an offline render, at the end of the block, and nowhere else.
    void postJob(CPreparationJob* job) noexcept
    {
        CPreparationJob* top = jobs.load(std::memory_order_relaxed);
        do
            job->nextJob = top;
        while (!jobs.compare_exchange_weak(top, job, std::memory_order_release, std::memory_order_relaxed));
        // The main loop's poll timers serve the list: a job after the block's own note of
        // activity must not find them parked for good.
        CMainLoop::noteActivity();
    }
    // Off the audio thread, under the plug-in core's preparation lock (or between the blocks of
    // an offline render): runs every posted job; answers how many ran.
    int32_t serveJobs()
    {
        CPreparationJob* taken = jobs.exchange(nullptr, std::memory_order_acquire);
        CPreparationJob* ordered = nullptr;
        while (taken != nullptr) {
            CPreparationJob* next = taken->nextJob;
            taken->nextJob = ordered;
            ordered = taken;
            taken = next;
        }
        int32_t ran = 0;
        while (ordered != nullptr) {
            CPreparationJob* next = ordered->nextJob;
            ordered->nextJob = nullptr;
            ordered->runOffTheAudioThread();
            ordered = next;
            ++ran;
        }
        return ran;
    }
    bool hasJobs() const noexcept { return jobs.load(std::memory_order_relaxed) != nullptr; }

    // A change of an oversampled section (CAudioProcess) takes memory for the new section that
    // the plug-in core makes on the main thread, with its job: inside the core's blocks the
    // section asks for it and plays on as it is until the main thread has answered. Without a
    // preparer (a graph run outside the plug-in core) and in an offline render, where the host
    // may give the main thread no time, the section changes at once.
    void setSectionPreparer(CPreparationJob* job) noexcept { sectionPreparer = job; }
    // Audio thread: whether the memory of the section change the caller wants was made after
    // the change was first asked for; if not, asks for it (once per change).
    bool isSectionChangePrepared() noexcept
    {
        if (sectionPreparer == nullptr || offline.load(std::memory_order_relaxed))
            return true;
        if (!isSectionAskOpen) {
            isSectionAskOpen = true;
            ++sectionAskSerial;
            sectionAsked.store(sectionAskSerial);
            // Posted once until the main thread takes it; a job already taken reads the serial
            // before this one, so a second job follows.
            if (!isSectionPreparerPosted.exchange(true))
                postJob(sectionPreparer);
        }
        if (int32_t(sectionPrepared.load(std::memory_order_acquire) - sectionAskSerial) < 0)
            return false;
        isSectionAskOpen = false;
        return true;
    }
    // Main thread, by the preparer: the ask it answers, taken before the memory is made.
    uint32_t takeSectionAsk() noexcept
    {
        isSectionPreparerPosted.store(false);
        return sectionAsked.load();
    }
    // The container whose section change asks (set by the audio thread before it asks, taken by
    // the preparer), so that the main thread makes the new section's processes as well; null
    // when none asked or its container is gone.
    std::atomic<CAudioProcess*> sectionAsker{nullptr};
    // Main thread, by the preparer: the memory asked for by `ask` and every ask before it is made.
    void answerSectionAsk(uint32_t ask) noexcept { sectionPrepared.store(ask, std::memory_order_release); }

    // Taken by spinning on the try-lock; held only for a pointer swap or one merge.
    CSpinLock lock;
    // Guarded by lock.
    uint8_t active = 0;
    double sampleRate = kDefaultSampleRate;
    // Samples of delay of the whole process tree: written by the output process on the audio
    // thread, read by the plug-in core on the host's threads.
    std::atomic<uint32_t> latency{0};
    // Seconds of the host's play position at the current block: written by the plug-in core,
    // read by the meters on the audio thread and by the editors.
    std::atomic<double> playTime{0.0};
    // The host renders offline (its process mode): no block has a deadline and the host may
    // give no main-thread time until the render ends, so work a block would otherwise leave to
    // the main thread may be done on the audio thread. Written by the plug-in core on the
    // host's threads, read by processes on the audio thread.
    std::atomic<bool> offline{false};
    // Meter records per second, as the editors ask for them.
    std::atomic<double> vizRate{kDefaultVizRate};
    // Guarded by lock: the play time plus the length of the block's first sub-block, set at that
    // sub-block, and the rate the editors last asked for, which the core copies into vizRate
    // once per block.
    double subBlockEndTime = 0.0;
    double requestedVizRate = kDefaultVizRate;
    // Audio thread: how many of the graph's states that its output does not show (a gain
    // computer's followers, a meter's reading, a crossfade that goes on) the run of the current
    // sub-block leaves away from the rest that a long silence brings them to, each told by the
    // state it leaves at the run's end. While none is, and the input has been silent and the
    // output below the rest level long enough, the core may skip the graph.
    uint32_t unrestedStates = 0;

    // Audio thread, by a process of the graph.
    void noteUnrested() noexcept { ++unrestedStates; }

    // Audio thread: how many band splits play an old layout that keeps its settings while a new
    // one is made or settles. The processes behind them that shape the same sound (their
    // definitions say "waits-for-band-layout") take their own changes only once the new layout
    // is heard, so the old layout is never heard at another output level than its own.
    int32_t bandLayoutsHeld = 0;
    // Audio thread: the run of the graph (graphRuns) in which a band split last saw a new count
    // written as a setting (not by the host's own value: CAudioParamUpdateContext::hostsOwn),
    // a container began to hold a retiring section's settings, or the values of a program or a
    // state loaded on the main thread reached the graph. A level-only process (see
    // CAudioProcessDefBase::isLevelOnly) tells by it, and by CAudioParam::settingWriteRun, the
    // settings written with the change that is held from those written after it.
    uint32_t changeRun = 0;

    // Audio thread: set by a container while its new oversampled section runs unheard. A band
    // split made then grows its first layout a few bands a block, as a layout made on the main
    // thread joins, so that no block takes the first update and first run of the whole section;
    // growingLayouts counts the splits still growing, and the section's settle starts once none is.
    uint8_t isSectionUnheard = 0;
    int32_t growingLayouts = 0;
    // Audio thread: the host blocks begun, however many sub-blocks each runs the graph in.
    uint32_t hostBlocks = 0;
    // Audio thread: the host frames run before the current sub-block, and its length in host
    // frames (0 outside a sub-block). Where the host cuts its blocks changes neither's count.
    int64_t streamFrame = 0;
    int32_t subBlockFrames = 0;
    // Audio thread: the frame at which the input last began to sound after a silence (the
    // plug-in core's kSoundGap frames of zeros or more), to the frame: the core begins a
    // sub-block there. The anti-denormal noise of a frame is keyed by its place from it
    // (soundFrame): an exporter prepares its render with silent blocks that its own threads time,
    // as many as a loaded machine makes them, and cuts its blocks elsewhere now and then; the
    // render's sound draws the same noise however many came before and wherever the cuts fall.
    int64_t soundStartFrame = 0;
    int64_t soundFrame() const noexcept { return streamFrame - soundStartFrame; }
    // Audio thread: the frame at which the next sub-block begins whatever the host's cut, asked
    // for by a process during the run of a sub-block before it (cutSubBlockAt); INT64_MAX when
    // none is. The plug-in core clears it as each sub-block begins.
    int64_t cutFrame = INT64_MAX;
    void cutSubBlockAt(int64_t at) noexcept
    {
        if (at > streamFrame && at < cutFrame)
            cutFrame = at;
    }
    // The same from a process's run of runFrames of its own frames (an oversampled section's
    // hold several for each host frame): the next sub-block begins `left` of those frames after
    // the run's end, at the host frame that holds the last of them.
    void cutSubBlockAfterRun(int64_t left, int64_t runFrames) noexcept
    {
        if (left <= 0 || subBlockFrames <= 0 || runFrames <= 0)
            return;
        const int64_t factor = std::max<int64_t>(runFrames / subBlockFrames, 1);
        cutSubBlockAt(streamFrame + subBlockFrames + (left + factor - 1) / factor);
    }
    // Audio thread: the longest block the host said it would send (where it said none, the
    // longest it sent; 0 before the first).
    int32_t hostLongestBlock = 0;
    // Audio thread: the runs of the graph begun (each sub-block of a host block is one).
    uint32_t graphRuns = 0;

private:
    std::atomic<CPreparationJob*> jobs{nullptr};
    CPreparationJob* sectionPreparer = nullptr;
    // Sequentially consistent: an ask stored while the main thread takes the job must be read
    // by that job or post another.
    std::atomic<uint32_t> sectionAsked{0};
    std::atomic<bool> isSectionPreparerPosted{false};
    std::atomic<uint32_t> sectionPrepared{0};
    // Audio thread only.
    uint32_t sectionAskSerial = 0;
    bool isSectionAskOpen = false;
};

// The same through a process's instance context (the environment first; either may be null).
inline void noteUnrestedIn(void* const* context) noexcept
{
    if (context != nullptr && context[0] != nullptr)
        static_cast<CAudioEnv*>(context[0])->noteUnrested();
}

} // namespace zel
