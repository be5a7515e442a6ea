#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace zel {

class CString;

// One row of a latency table: every sample rate up to sampleRate Hz gets latency samples.
struct CLatencyEntry {
    int32_t sampleRate; // Hz, > 0
    int32_t latency;    // samples, >= 0
};

// The latency table of a definition, from its "latencies" attribute ("768000=584;..."). A
// mix-in without a base of its own, so that the definition stays one framework object.
class CLatencyDef {
public:
    // Appends the well-formed items of text in order; malformed items are skipped silently.
    void parseLatencies(const CString& text);
    // The first entry in table order whose rate is at least rate (not the closest); null when
    // there is none.
    const CLatencyEntry* findEntry(int32_t rate) const noexcept;

    CArray<CLatencyEntry> latencyTable;
};

} // namespace zel
