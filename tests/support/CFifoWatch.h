#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel::test {

// Runs an action that must not wait on a named pipe; true when it ended within the limit. An
// action still running at the limit is freed by a writer that opens and closes the pipe until
// the action ends (each close is an end of file for a waiting reader), so that a fault fails
// the test instead of hanging it.
inline bool endsWithoutWaitingOnFifo(const std::string& fifo, const std::function<void()>& action,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool late = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (ended.wait_for(guard, limit, [&] { return done; }))
            return;
        late = true;
        while (!done) {
            guard.unlock();
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guard.lock();
        }
    });
    action();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    ended.notify_all();
    watch.join();
    return !late;
}

} // namespace zel::test
