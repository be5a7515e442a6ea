#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CPaceKeeper.h"

namespace zel {

class CUpdateTimerGroup;

// A periodic tick of the editor ("ui:update-timer"): it sends "tick" to its listeners at its
// rate. Timers do not own platform timers: each is filed in the editor's group of its interval
// in milliseconds, which fires its members one after the other in ascending "order-asc".
//
// Main thread only.
class CUpdateTimer : public CObject, public CPaceKeeper {
public:
    static constexpr const char* kTimerHostPath = "ui.window-shared-data";

    // order := "order-asc" (0 when absent); the attribute handlers run after this, so the
    // order is known when the timer is first filed.
    CError* init() override;
    // Leaves its group (an emptied group goes with it).
    void deinit() override;

    // ms := 1000 / fps, fps held to 0.001 ... 1000 (0 and what does not convert: 0.001).
    virtual CError* setFps(CAttrValue* value);
    // ms := seconds * 1000, rounded half away from zero.
    virtual CError* setInterval(CAttrValue* value);

    // Refiles the timer under ms (below 2: 1); nothing when the interval is unchanged.
    CError* setIntervalMs(int32_t ms);
    // A listener has work: an idle editor takes up its timers' own rates again
    // (CUpdateTimerHost::keepPace).
    void keepPace() override;
    // Sends "tick" to the listeners. The timer may be destroyed by them: nothing of it is used
    // afterwards.
    CError* tick();

    static void declareAttributes(CClassDescriptor* descriptor);

    // The editor's timer host (its window shared data), whose children are its timer groups.
    CError* findTimerHost(CObject*& host);

    int32_t getIntervalMs() const noexcept { return intervalMs; }
    int32_t getOrder() const noexcept { return order; }
    CUpdateTimerGroup* getGroup() const noexcept { return group; }

    int32_t intervalMs = -1; // -1: not filed
    int32_t order = 0;

private:
    friend class CUpdateTimerGroup;
    // The group the timer is filed in, kept so that leaving it needs no look-up: at teardown the
    // host may no longer be found. The group clears it when it goes first.
    CUpdateTimerGroup* group = nullptr;
};

} // namespace zel
