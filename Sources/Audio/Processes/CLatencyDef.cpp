/*
 * Turns latency text into table rows and looks up the row for a sample rate.
 */
#include "Audio/Processes/CLatencyDef.h"

#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

void CLatencyDef::parseLatencies(const CString& text)
{
    CPtrArray<CString> items;
    text.split(items, ';', true, true);
    CPtrArray<CString> parts;
    for (const CString* item : items) {
        item->split(parts, '=', true, true);
        if (parts.getCount() < 2)
            continue;
        bool rateOk = false;
        bool latencyOk = false;
        const int32_t rate = parts[0]->parseInt(-1, &rateOk);
        const int32_t latency = parts[1]->parseInt(-1, &latencyOk);
        if (!rateOk || !latencyOk)
            continue;
        if (rate > 0 && latency >= 0)
            latencyTable.add(CLatencyEntry{rate, latency});
    }
}

// Table order decides: with rows 48000=10 and 96000=20, a rate of 44100 gets 10 and 50000 gets 20,
// while 192000 gets null. Rows in descending order would hide the smaller rates behind the first.
const CLatencyEntry* CLatencyDef::findEntry(int32_t rate) const noexcept
{
    for (const CLatencyEntry& entry : latencyTable)
        if (entry.sampleRate >= rate)
            return &entry;
    return nullptr;
}

} // namespace zel
