#pragma once

#include <algorithm>
#include <cstdint>

namespace zel {

// The pace of work that polls for something to do, shared by the main loop's poll timers and
// an editor's timer groups: a poller keeps its own interval while it finds work, and slows to
// kIdleIntervalNs once its passes have found none for kIdleAfterNs, so that idle instances and
// idle editors share one slow host timer. The first work brings it back to its own interval.
class CIdlePacer {
public:
    static constexpr uint64_t kIdleAfterNs = 500000000;
    static constexpr uint64_t kIdleIntervalNs = 100000000;

    // A pass found work (or work is known to wait): the quiet spell ends.
    void noteWork() noexcept { quietNs = 0; }
    // A pass that found nothing, elapsedNs after the one before; true once the spell is long
    // enough to go idle.
    bool noteQuietPass(uint64_t elapsedNs) noexcept
    {
        quietNs = quietNs + elapsedNs < quietNs ? UINT64_MAX : quietNs + elapsedNs;
        return isIdle();
    }
    bool isIdle() const noexcept { return quietNs >= kIdleAfterNs; }
    // The interval of a poller whose own one is ownNs, at the pace now.
    uint64_t intervalFor(uint64_t ownNs) const noexcept { return isIdle() ? idleInterval(ownNs) : ownNs; }
    // The idle pace never speeds a slower poller up.
    static constexpr uint64_t idleInterval(uint64_t ownNs) noexcept { return std::max(ownNs, kIdleIntervalNs); }

private:
    uint64_t quietNs = 0;
};

} // namespace zel
