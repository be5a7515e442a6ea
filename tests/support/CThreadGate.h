#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::test {

// A gate a test hook calls on the thread under test: the first thread that passes it while it is
// armed is held there, as a preemption on a busy machine would hold it, until the test lets it
// go. The test waits on a condition with a generous limit, never on the clock.
class CThreadGate {
public:
    void arm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        holding = released = false;
    }
    // The hook's call: holds the first caller after arm(); any other passes at once.
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed)
            return;
        armed = false;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    // Whether a thread is held (false when none came within 30 s).
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return holding; });
    }
    // Lets the held thread go, and any that comes later; disarms.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, holding = false, released = false;
};

} // namespace zel::test
