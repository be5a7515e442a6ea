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
// The destructor detaches, but by then the parts of a subclass are gone, and a notification
// running on another thread could still reach onUpdate. An owner whose notifications may come
// from another thread detaches the listener (setNotifier with null) before destroying it.
class CUpdateListener : public CCheckedObject {
public:
    CUpdateListener() noexcept = default;
    virtual ~CUpdateListener();
    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    // Called by CUpdateNotifier::notify with the record, under the notifier's lock.
    virtual void onUpdate(const void* record) = 0;

    // Leaves the earlier notifier when it still exists, then, for a live new notifier,
    // registers under its getUpdateId(key). A notifier that does not exist is kept as the
    // pointer but nothing is registered and the update id stays as it was. Null detaches.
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

    std::recursive_mutex lock;
    // Written under the listener's lock, except by a dying notifier, which clears it under
    // its stripe's mutex without taking this lock (see CUpdateNotifier::leaveRegistry).
    std::atomic<CUpdateNotifier*> notifier{nullptr};
    uint64_t updateId = 0; // guarded by lock
};

} // namespace zel
