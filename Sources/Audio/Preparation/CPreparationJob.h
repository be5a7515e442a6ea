#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Work that the audio thread hands over to be done off it (see CAudioEnv::postJob): made
// beforehand by the poster, so that posting takes no memory, and run once by whichever serves the
// instance first: the preparation thread (CPreparationThread), the host's main thread, or the end
// of an offline block. Jobs live in pool blocks: a section made anew on the audio thread makes its
// own.
class CPreparationJob : public CCheckedObject {
public:
    CPreparationJob() noexcept = default;
    CPreparationJob(const CPreparationJob&) = delete;
    CPreparationJob& operator=(const CPreparationJob&) = delete;
    virtual ~CPreparationJob() = default;

    // Under the instance's preparation lock, never in a real-time block. The job may delete
    // itself; the list holds it no longer.
    virtual void runOffTheAudioThread() = 0;

    CPreparationJob* nextJob = nullptr;
};

} // namespace zel
