#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// A profiling record: how often a measured piece of code ran and how many
// processor ticks it took. The ten counters of benchCounters report their
// totals through consolePrint when the library is unloaded.
class CBenchCounter {
public:
    constexpr CBenchCounter() noexcept = default;
    CBenchCounter(const CBenchCounter&) = delete;
    CBenchCounter& operator=(const CBenchCounter&) = delete;
    ~CBenchCounter() { report(); }

    // Counts one measured call of the given length. Not thread-safe: a counter
    // belongs to the one thread that measures with it.
    void add(uint64_t callTicks) noexcept
    {
        ++calls;
        ticks += callTicks;
        if (callTicks > peak)
            peak = callTicks;
    }

    // Prints the counter's line when it has counted anything. Its index is its
    // place in benchCounters (-1 for a counter outside the table).
    void report() const noexcept;

    // Formats the report line into a buffer of at least 1024 bytes; false when
    // there is nothing to report.
    bool formatReport(char* buffer, size_t size) const noexcept;

    uint64_t calls = 0;
    uint64_t ticks = 0; // processor ticks, taken as 3.5e9 per second in the report
    uint64_t peak = 0;  // ticks of the longest call
};

constexpr size_t kBenchCounterCount = 10;

// Destroyed last index first at unload, so the reports appear in descending order.
extern CBenchCounter benchCounters[kBenchCounterCount];

} // namespace zel
