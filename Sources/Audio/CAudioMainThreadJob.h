#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Work that the audio thread hands to its instance's main thread (see CAudioEnv::postJob): made
// beforehand by the poster, so that posting takes no memory, and run there once. Jobs live in
// pool blocks: a section made anew on the audio thread makes its own.
class CAudioMainThreadJob : public CCheckedObject {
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
