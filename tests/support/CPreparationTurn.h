#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace zel::test {

// A host that renders in real time lets a block's length pass before the next: long enough for
// the plug-in's preparation thread, which looks every few milliseconds while sound plays, to make
// what the block asked for. A test host renders much faster, so after each block it waits for the
// thread instead, on a condition, never on the clock: while work waits (`hasWork`), until the
// thread has made two more passes (`passes`), the first of which may have begun before the block
// asked. Generous limit; a failure names it.
inline void givePreparationItsTurn(const std::function<bool()>& hasWork, const std::function<uint64_t()>& passes)
{
    if (!hasWork())
        return;
    const uint64_t seen = passes();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (passes() < seen + 2) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the plug-in's preparation thread made no pass in 30 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Whether the condition came to hold within a generous limit (looked at every 200 µs): for what
// the preparation thread reaches in its own time.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace zel::test
