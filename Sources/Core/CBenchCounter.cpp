/*
 * Turns a counter's raw totals into one printable line; report formats it in a stack buffer and
 * prints it unless formatReport found no calls.
 */
#include "Core/CBenchCounter.h"

#include <cstdio>

#include "Core/CConsole.h"

namespace zel {

CBenchCounter benchCounters[kBenchCounterCount];

bool CBenchCounter::formatReport(char* buffer, size_t size) const noexcept
{
    // Also keeps the per-call divisions below from dividing by zero.
    if (calls == 0)
        return false;
    int index = -1;
    if (this >= benchCounters && this < benchCounters + kBenchCounterCount)
        index = int(this - benchCounters);
    const double tickCount = double(ticks);
    const double callCount = double(calls);
    // For example, 7,000,000 ticks over 2 calls give 2.0 msec and 1.0 ms/call.
    const double ms = tickCount / 3.5e9 * 1000.0;
    std::snprintf(buffer, size, "BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk",
                  index, ms, callCount, ms / callCount, tickCount / callCount, double(peak));
    return true;
}

void CBenchCounter::report() const noexcept
{
    char buffer[1024];
    if (formatReport(buffer, sizeof buffer))
        consolePrint(buffer, true);
}

} // namespace zel
