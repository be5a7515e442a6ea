#pragma once

#include "Core/CThread.h"

namespace zel {

// A thread that stays alive between jobs and is handed one job at a time.
class CPersistentThreadBase : public CThread {
public:
    using CThread::CThread;

    // Starts the thread's current job.
    virtual void startJob() = 0;
};

} // namespace zel
