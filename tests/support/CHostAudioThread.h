#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace zel::test {

// A host's audio thread: each job handed to it runs there while the handing thread waits, so
// that what the audio side takes from the system allocator comes from that thread's own arena
// and is counted on that thread alone, as in a host. Waiting happens outside every job.
class CHostAudioThread {
public:
    CHostAudioThread() : thread([this] { serve(); }) {}
    ~CHostAudioThread()
    {
        job = nullptr;
        state.store(kPosted, std::memory_order_release);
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
    }

    void wait()
    {
        while (state.load(std::memory_order_acquire) != kDone)
            std::this_thread::yield();
        state.store(kIdle, std::memory_order_relaxed);
    }

private:
    enum : int32_t { kIdle, kPosted, kDone };
    void serve()
    {
        for (;;) {
            while (state.load(std::memory_order_acquire) != kPosted)
                std::this_thread::yield();
            if (job == nullptr)
                return;
            (*job)();
            state.store(kDone, std::memory_order_release);
        }
    }

    const std::function<void()>* job = nullptr;
    std::atomic<int32_t> state{kIdle};
    std::thread thread;
};

} // namespace zel::test
