#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Work that the audio thread hands over to be done off it (see CAudioEnv::postJob): made
// beforehand by the poster, so that posting takes no memory, and run once: in real time by the
// preparation thread (CPreparationThread) or the host's main thread, whichever serves the instance
// first, in an offline render by the end of the block that posted it. Jobs live in pool blocks: a
// section made anew on the audio thread makes its own.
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
