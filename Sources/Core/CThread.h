#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Platform/CNativeThread.h"
#include "Platform/CWakeEvent.h"

namespace zel {

class CError;

// Base of the framework's own threads: a subclass supplies the body as run. The base owns the
// system thread, a one-flag wake-up signal and the stop request, and keeps a named thread in
// the process-wide thread-name map while it runs.
//
// C++ destroys a subclass's part before this destructor stops the thread, so a subclass whose
// run uses its own fields must call stop in its own destructor.
class CThread : public CCheckedObject {
public:
    CThread();
    explicit CThread(const CString& name);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The body of the thread; its error goes to reportFatalError.
    virtual CError* run() = 0;

    // Starts the thread. highPriority asks for real-time round-robin scheduling at the highest
    // priority, or default scheduling where the system refuses it.
    CError* runThread(bool highPriority);
    // Asks the thread to end and joins it; nothing when it is not running.
    void stop();
    // On the thread itself: sleeps until signalled and consumes the signal; false when a stop
    // was requested.
    bool waitForSignal();
    // Wakes the thread's next (or current) waitForSignal.
    void signal();

    // The owner's view: from a successful runThread until stop has joined the thread.
    bool isRunning() const noexcept { return running != 0; }
    bool isStopRequested() const noexcept { return stopRequested.load(std::memory_order_acquire) != 0; }
    // The handle of the last started thread.
    uint64_t getHandle() const noexcept { return thread.getHandle(); }
    const CString& getName() const noexcept { return name; }

    // The start routine of every thread: names it for the system, then runs run.
    static void* threadEntry(void* object);

    // The thread-name map: handle to name, shared by all threads.
    static void setThreadName(uint64_t handle, const CString& name);
    static void removeThreadName(uint64_t handle);
    // The name, or the empty string for a handle without an entry.
    static CString getThreadName(uint64_t handle);
    // The map and its lock are constant-initialised and usable from any static initialiser;
    // at unload the map is destroyed with this.
    static void releaseThreadNames() noexcept;

private:
    CNativeThread thread;
    CWakeEvent wake;
    // Touched only by the owner (runThread, stop, destructor).
    uint8_t running = 0;
    // Written by the owner before it signals, read by the thread after waking.
    std::atomic<uint8_t> stopRequested{0};
    const CString name;
};

} // namespace zel
