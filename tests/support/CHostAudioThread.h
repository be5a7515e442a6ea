#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace zel::test {

// A host's audio thread: each job handed to it runs there while the handing thread waits, so
// that what the audio side takes from the system allocator comes from that thread's own arena
// and is counted on that thread alone, as in a host. Waiting happens outside every job, and
// sleeps on the state word rather than spins, so that a busy machine does not slow the hand-over.
class CHostAudioThread {
public:
    CHostAudioThread() : thread([this] { serve(); }) {}
    ~CHostAudioThread()
    {
        job = nullptr;
        state.store(kPosted, std::memory_order_release);
        state.notify_all();
        thread.join();
    }
    CHostAudioThread(const CHostAudioThread&) = delete;
    CHostAudioThread& operator=(const CHostAudioThread&) = delete;

    void run(const std::function<void()>& f)
    {
        post(f);
        wait();
    }

    // Hands f to the thread and returns at once; wait() before the next job (f must outlive it).
    void post(const std::function<void()>& f)
    {
        job = &f;
        state.store(kPosted, std::memory_order_release);
        state.notify_all();
    }

    void wait()
    {
        for (int32_t now = state.load(std::memory_order_acquire); now != kDone;
             now = state.load(std::memory_order_acquire))
            state.wait(now, std::memory_order_acquire);
        state.store(kIdle, std::memory_order_relaxed);
    }

private:
    enum : int32_t { kIdle, kPosted, kDone };
    void serve()
    {
        for (;;) {
            for (int32_t now = state.load(std::memory_order_acquire); now != kPosted;
                 now = state.load(std::memory_order_acquire))
                state.wait(now, std::memory_order_acquire);
            if (job == nullptr)
                return;
            (*job)();
            state.store(kDone, std::memory_order_release);
            state.notify_all();
        }
    }

    const std::function<void()>* job = nullptr;
    std::atomic<int32_t> state{kIdle};
    std::thread thread;
};

} // namespace zel::test
