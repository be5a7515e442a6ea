#include "Audio/CAudioPortFormat.h"

#include <cstdio>

#include "Audio/CAudioLink.h"
#include "Core/CConsole.h"

namespace zel {

namespace {

bool descUsable(const CAudioChannelDesc& d) noexcept
{
    if (d.code >= 0 && d.code < CAudioPortFormat::kMaxSlots && d.group < uint32_t(CAudioPortFormat::kMaxGroups))
        return true;
    char line[120];
    std::snprintf(line, sizeof(line), "Audio channel with code %d and group %u left out of a link format.",
                  int(d.code), unsigned(d.group));
    consolePrint(line, true);
    return false;
}

} // namespace

void CAudioPortFormat::assign(CAudioLink* link, const CAudioChannelDesc* descs, int32_t count, double rate) noexcept
{
    if (count > kMaxSlots) {
        consolePrint("A link format holds at most 32 channels; the rest are left out.", true);
        count = kMaxSlots;
    }
    if (count < 0)
        count = 0;
    // Only the usable descriptors take slots, in order.
    CAudioChannelDesc usable[kMaxSlots];
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k)
        if (descUsable(descs[k]))
            usable[n++] = descs[k];

    CAudioPortFormat& f = link->format;
    bool same = rate == f.sampleRate && n == f.channelCount;
    for (int32_t k = 0; same && k < n; ++k) {
        const CAudioChannel& s = f.slots[k];
        same = (usable[k].code & 15) == s.key && (usable[k].code >> 4) == s.aux && usable[k].group == s.group
               && usable[k].latency == s.latency;
    }
    if (same)
        return;
    ++*link->changeCounter;
    f.sampleRate = rate;
    f.channelCount = n;
    // A code that left the format must not lead a writer to a slot that now holds another code.
    for (CAudioChannel*& entry : f.slotByCode)
        entry = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        CAudioChannel& s = f.slots[k];
        s.key = usable[k].code & 15;
        s.aux = usable[k].code >> 4;
        s.group = usable[k].group;
        s.latency = usable[k].latency;
        f.slotByCode[usable[k].code] = &s;
    }
}

void CAudioPortFormat::assign(CAudioLink* link, const CAudioChannel* channels, int32_t count, double rate) noexcept
{
    CAudioChannelDesc descs[kMaxSlots];
    if (count > CAudioChannel::kKeyCount)
        count = CAudioChannel::kKeyCount;
    for (int32_t k = 0; k < count; ++k)
        descs[k] = {channels[k].key, channels[k].group, channels[k].latency};
    assign(link, descs, count, rate);
}

} // namespace zel
