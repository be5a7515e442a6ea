#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace zel {

class CUpdateTimer;

// The update timers of one interval in one editor ("ui:update-timer-group", a child of the
// editor's window shared data): one platform timer (the child "system-timer", made from the
// template named by "timer-tag") whose ticks fire the members in ascending order.
//
// A group exists while it has members. The groups of an editor are found among the children
// of its timer host, by interval.
//
// Main thread only. Members may be added and removed, and the group itself destroyed, by the
// handlers of a firing pass.
class CUpdateTimerGroup : public CObject {
public:
    ~CUpdateTimerGroup() override;

    // Makes the platform timer: "system-timer" with "interval" seconds = "interval" ms / 1000.
    CError* init() override;
    void deinit() override;

    // Fires the members, lowest order first; a failing tick ends the pass. The host hears of
    // each pass that ends (CUpdateTimerHost::onTimerPass).
    virtual CError* onSystemTimerTick();

    // The platform timer fires every ms (the members keep their interval and are still found
    // under it): an idle editor slows its fast groups down this way.
    CError* setPace(int32_t ms);
    int32_t getPaceMs() const noexcept { return paceMs; }

    // Inserts timer before the first member whose order is less than or equal to its own, so
    // that taking from the end fires ascending orders, equal ones in filing order.
    CError* addTimer(CUpdateTimer* timer);
    // Takes timer out of the members and out of a running pass.
    void removeTimer(CUpdateTimer* timer);

    // Files timer under its intervalMs in host's group of that interval, making the group when
    // there is none. On failure the timer stays unfiled.
    static CError* fileTimer(CObject* host, CUpdateTimer* timer);
    // Takes timer out of its group; a group left empty is destroyed (after its pass, when it is
    // firing).
    static void unfileTimer(CUpdateTimer* timer);
    // host's group of that interval, or null.
    static CUpdateTimerGroup* findGroup(const CObject* host, int32_t ms);

    static void declareAttributes(CClassDescriptor* descriptor);

    int32_t getIntervalMs() const noexcept { return intervalMs; }
    int32_t getTimerCount() const noexcept { return timers.getCount(); }
    CUpdateTimer* getTimer(int32_t i) const noexcept { return timers[i]; }
    bool isFiring() const noexcept { return passGone != nullptr; }

    CTarget<CObject*> systemTimer;
    CArray<CUpdateTimer*> timers;          // not owned; descending order, fired from the end
    CArray<CUpdateTimer*>* firing = nullptr; // the pass's list while it has timers left

private:
    int32_t intervalMs = 0;
    int32_t paceMs = 0;
    CObject* paceTimer = nullptr; // the system-timer child
    // Set while a pass runs: the pass's flag, raised by the destructor when a handler destroys
    // the group (or its whole editor) in the middle of the pass.
    bool* passGone = nullptr;
    // Emptied during a pass: destroyed once the pass is over, unless refilled meanwhile.
    bool destroyAfterPass = false;
};

} // namespace zel
