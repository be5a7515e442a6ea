#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zel {

// A one-flag wake-up: any number of signals given while nobody waits wake the next wait once.
class CWakeEvent {
public:
    CWakeEvent() = default;
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;

    // Notifies while holding the mutex, so a waiter cannot return and destroy the event before
    // the signaller has finished with it.
    void signal()
    {
        std::lock_guard<std::mutex> guard(mutex);
        flag = 1;
        condition.notify_one();
    }

    // Sleeps until signalled, then consumes the signal.
    void wait()
    {
        std::unique_lock<std::mutex> guard(mutex);
        while (flag == 0)
            condition.wait(guard);
        flag = 0;
    }

    // Drops a signal nobody consumed.
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        flag = 0;
    }

    bool isSignalled()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return flag != 0;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    uint8_t flag = 0; // guarded by mutex
};

} // namespace zel
