#pragma once

#include <atomic>
#include <thread>

#include "vsthost/CHostRunLoop.h"

namespace zel {

// A thread of the host's own that serves a run loop, as some hosts serve the plug-ins' timers
// and descriptors from their engine thread while their main thread makes the view's and the
// controller's calls. Serves from construction until stop() or destruction.
class CLoopThread {
public:
    explicit CLoopThread(CHostRunLoop& loop);
    ~CLoopThread();
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    // Ends the serving and waits for the thread; nothing happens when it ended already.
    void stop();
    std::thread::id id() const noexcept { return thread.get_id(); }
    // Turns of the loop so far (each one a wait and a runDue).
    int64_t getTurns() const noexcept { return turns.load(); }

private:
    void serve();

    CHostRunLoop& loop;
    int stopFd = -1;
    std::atomic<int64_t> turns{0};
    std::thread thread;
};

} // namespace zel
