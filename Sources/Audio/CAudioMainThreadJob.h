#pragma once

namespace zel {

// Work that the audio thread hands to its instance's main thread (see CAudioEnv::postJob): made
// beforehand by the poster, so that posting takes no memory, and run there once.
class CAudioMainThreadJob {
public:
    CAudioMainThreadJob() noexcept = default;
    CAudioMainThreadJob(const CAudioMainThreadJob&) = delete;
    CAudioMainThreadJob& operator=(const CAudioMainThreadJob&) = delete;
    virtual ~CAudioMainThreadJob() = default;

    // Main thread. The job may delete itself; the list holds it no longer.
    virtual void runOnMainThread() = 0;

    CAudioMainThreadJob* nextJob = nullptr;
};

} // namespace zel
