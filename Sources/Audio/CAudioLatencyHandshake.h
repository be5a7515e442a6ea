#pragma once

#include <atomic>

namespace zel {

// The latency handshake with the host: a change seen on the audio thread raises the
// "host-latency-change" flag until the host's next latency query acknowledges it. The two sides
// run on different threads, so the flags are atomics; a change racing a query is simply raised
// again by the next change.
class CAudioLatencyHandshake {
public:
    // Audio thread, after a block during which the latency changed: the parameter becomes 1.0.
    void onLatencyChanged() noexcept
    {
        pending.store(true, std::memory_order_release);
        acknowledged.store(false, std::memory_order_release);
    }

    // Host's latency query, before it reads the latency. True only for the first query after a
    // change (and after construction): the caller then sets the parameter to 0.0.
    bool ack() noexcept
    {
        if (acknowledged.exchange(true, std::memory_order_acq_rel))
            return false;
        pending.store(false, std::memory_order_release);
        return true;
    }

    bool isPending() const noexcept { return pending.load(std::memory_order_acquire); }

private:
    std::atomic<bool> pending{true};
    std::atomic<bool> acknowledged{false};
};

} // namespace zel
