#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CCheckedObject.h"

namespace zel {

class CUpdateNotifier;

// Receives the update records of one id of one notifier. Detached (no notifier, id 0) when
// constructed; attaches, re-attaches and detaches with setNotifier. Its notifier may be
// destroyed first: the listener is then detached, and a pointer to a notifier that no longer
// exists is never followed (see CUpdateNotifier).
//
// Detaching (setNotifier) and the destructor wait for this listener's calls running on other
// threads, so it is never called after either has returned; they must therefore not be called
// while holding a lock that such a call takes. By the time the base destructor runs, the parts
// of a subclass are gone, and a notification on another thread could still reach onUpdate
// until the base has left the notifier. A listener whose notifications may come from another
// thread is detached (setNotifier with null) by its owner, or in the destructor of the class
// that implements onUpdate, before those parts go.
class CUpdateListener : public CCheckedObject {
public:
    CUpdateListener() noexcept = default;
    virtual ~CUpdateListener();
    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    // Called by CUpdateNotifier::notify with the record, with no lock of the notifier held.
    virtual void onUpdate(const void* record) = 0;

    // Leaves the earlier notifier when it still exists and waits for calls running on other
    // threads, then, for a live new notifier, registers under its getUpdateId(key). A notifier
    // that does not exist is kept as the pointer but nothing is registered and the update id
    // stays as it was. Null detaches.
    void setNotifier(CUpdateNotifier* notifier, uint64_t key);

    // Forgets the notifier without telling it; only for a listener the notifier no longer
    // holds (for example one entered with CUpdateNotifier::addListener and removed there).
    void detach();

    CUpdateNotifier* getNotifier() const noexcept { return notifier.load(std::memory_order_acquire); }
    uint64_t getRegisteredId();

private:
    friend class CUpdateNotifier;

    // Leaves current when it still exists. Called with the listener's lock held; the stripe is
    // held across the check and the removal, so the notifier cannot die in between.
    void leave(CUpdateNotifier* current);
    // Returns when no call of this listener is running on another thread. Called with no lock
    // held; the listener must be out of every notifier's set, so no new call can begin.
    void waitForOtherCalls() noexcept;

    std::recursive_mutex lock;
    // Written under the listener's lock, except by a dying notifier, which clears it under
    // its stripe's mutex without taking this lock (see CUpdateNotifier::leaveRegistry).
    std::atomic<CUpdateNotifier*> notifier{nullptr};
    uint64_t updateId = 0; // guarded by lock
    // Calls of onUpdate running on any thread: raised by notify under the notifier's lock while
    // the listener is in its set, lowered by the same notify after the call.
    std::atomic<int32_t> inCalls{0};
};

} // namespace zel
