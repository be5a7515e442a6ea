#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "support/CWaitWord.h"

namespace zel::test {

// A host's audio thread: each job handed to it runs there while the handing thread waits, so
// that what the audio side takes from the system allocator comes from that thread's own arena
// and is counted on that thread alone, as in a host. Waiting happens outside every job, and
// sleeps on the state word at once rather than spins or yields, so that a busy machine does not
// slow the hand-over.
class CHostAudioThread {
public:
    CHostAudioThread() : thread([this] { serve(); }) {}
    ~CHostAudioThread()
    {
        job = nullptr;
        state.store(kPosted);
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
        state.store(kPosted);
    }

    void wait()
    {
        state.waitUntil([](int32_t now) { return now == kDone; });
        state.set(kIdle);
    }

private:
    enum : int32_t { kIdle, kPosted, kDone };
    void serve()
    {
        for (;;) {
            state.waitUntil([](int32_t now) { return now == kPosted; });
            if (job == nullptr)
                return;
            (*job)();
            state.store(kDone);
        }
    }

    const std::function<void()>* job = nullptr;
    CWaitWord state{kIdle};
    std::thread thread;
};

} // namespace zel::test
