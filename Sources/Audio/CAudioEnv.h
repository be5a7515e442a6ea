#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioMainThreadJob.h"
#include "Core/CObject.h"
#include "Platform/CMainLoop.h"
#include "Platform/CSpinLock.h"

namespace zel {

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

    // Any thread, lock-free: the job runs at the instance's next main-thread turn (the plug-in
    // core's main-loop timer and its main-thread entry points), in the order posted.
    void postJob(CAudioMainThreadJob* job) noexcept
    {
        CAudioMainThreadJob* top = jobs.load(std::memory_order_relaxed);
        do
            job->nextJob = top;
        while (!jobs.compare_exchange_weak(top, job, std::memory_order_release, std::memory_order_relaxed));
        // The main loop's poll timers serve the list: a job after the block's own note of
        // activity must not find them parked for good.
        CMainLoop::noteActivity();
    }
    // Main thread: runs every posted job; answers how many ran.
    int32_t serveJobs()
    {
        CAudioMainThreadJob* taken = jobs.exchange(nullptr, std::memory_order_acquire);
        CAudioMainThreadJob* ordered = nullptr;
        while (taken != nullptr) {
            CAudioMainThreadJob* next = taken->nextJob;
            taken->nextJob = ordered;
            ordered = taken;
            taken = next;
        }
        int32_t ran = 0;
        while (ordered != nullptr) {
            CAudioMainThreadJob* next = ordered->nextJob;
            ordered->nextJob = nullptr;
            ordered->runOnMainThread();
            ordered = next;
            ++ran;
        }
        return ran;
    }
    bool hasJobs() const noexcept { return jobs.load(std::memory_order_relaxed) != nullptr; }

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
    // computer's followers, a meter's reading) the blocks since the plug-in core last cleared
    // it left away from the rest that a long silence brings them to. While none is, and the
    // input is silent and the output below the rest level, the core may skip the graph.
    uint32_t unrestedStates = 0;

    // Audio thread, by a process of the graph.
    void noteUnrested() noexcept { ++unrestedStates; }

private:
    std::atomic<CAudioMainThreadJob*> jobs{nullptr};
};

// The same through a process's instance context (the environment first; either may be null).
inline void noteUnrestedIn(void* const* context) noexcept
{
    if (context != nullptr && context[0] != nullptr)
        static_cast<CAudioEnv*>(context[0])->noteUnrested();
}

} // namespace zel
