#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CCheckedObject.h"
#include "Core/CTreeMap.h"

namespace zel {

class CUpdateListener;

// Announces update records to the listeners registered under a record's update id: the
// second 64-bit word of the record (the first is by convention the sender). The record is
// handed to every listener unchanged.
//
// Every live notifier is entered in a process-wide registry split into 64 stripes. A listener
// looks its notifier up there, under the stripe's mutex, before it touches it, so either side
// may be destroyed first and on any thread.
//
// Lock order: a listener's lock, then a stripe mutex, then a notifier's lock. All three are
// recursive. notify holds none of them while a listener runs, so an onUpdate may notify again,
// attach, detach or destroy listeners (its own or others) in any order of locks it likes.
//
// In exchange, each listener counts the calls it is in. Detaching or destroying a listener
// waits until its calls on other threads have returned, so a listener is never called after
// its setNotifier(null) or its destructor has returned; calls on the detaching thread itself
// (an onUpdate detaching or destroying its own listener, directly or through a nested
// notification) are not waited for, and after a listener is destroyed from inside its own
// call the notification no longer touches it.
class CUpdateNotifier : public CCheckedObject {
public:
    static constexpr uint32_t stripeCount = 64;

    // Enters the notifier in its stripe.
    CUpdateNotifier();
    // Leaves the registry and detaches every remaining listener (see leaveRegistry).
    virtual ~CUpdateNotifier();
    CUpdateNotifier(const CUpdateNotifier&) = delete;
    CUpdateNotifier& operator=(const CUpdateNotifier&) = delete;

    // The update id a listener attaching with key is registered under. The identity here;
    // a subclass may take the key for a pointer to a key object of its own.
    virtual uint64_t getUpdateId(uint64_t key);

    // Calls onUpdate of every listener registered under the record's id (id 0 for a null
    // record), in ascending order of listener address, on this thread. The set is walked by
    // position under the notifier's lock, which is released around each call. A listener that
    // leaves the set during the notification is not called after it has left; one that joins
    // with a higher address is called too. The notifier itself must outlive the call.
    void notify(const void* record);

    // Under the notifier's lock. removeListener drops an id whose set becomes empty; a listener
    // or id that is not there changes nothing. Listeners normally attach through
    // CUpdateListener::setNotifier; one added here must be removed here before it dies.
    void addListener(CUpdateListener* listener, uint64_t id);
    void removeListener(CUpdateListener* listener, uint64_t id);

    // The number of listeners registered under id.
    int32_t getListenerCount(uint64_t id);

    // The stripe of a notifier address: the low 6 bits of hashMix64 of the address, seed 0.
    static uint32_t getStripe(const CUpdateNotifier* notifier) noexcept;
    // Whether a notifier lives at that address (takes its stripe's mutex).
    static bool isLive(const CUpdateNotifier* notifier);
    // Frees the registry's sets at unload. Notifiers that still exist are no longer found by
    // their listeners afterwards; a notifier made later starts a new set.
    static void releaseRegistry() noexcept;

    // Leaves the registry and sets the notifier of every registered listener to null, all
    // under the stripe's mutex, so that no listener can be between its registry check and its
    // use of this notifier. Runs once; later calls do nothing; the destructor calls it. A
    // subclass whose getUpdateId uses its own members calls it first thing in its destructor,
    // before those members go. Attaching calls getUpdateId through the virtual table, which
    // the destructors rewrite before their bodies run: an owner whose notifier other threads
    // may still be attaching to calls this before deleting it.
    void leaveRegistry() noexcept;

private:
    friend class CUpdateListener;

    // One running call of notify, on the calling thread's stack; the thread's calls form a
    // list, innermost first. gone is set when the listener is destroyed on this thread during
    // the call, so notify leaves the freed listener alone afterwards.
    struct CCallFrame {
        CUpdateListener* listener;
        CCallFrame* outer;
        bool gone;
    };

    static thread_local CCallFrame* innermostCall;

    // The number of calls of listener that are running on this thread.
    static int32_t countOwnCalls(const CUpdateListener* listener) noexcept;
    // Marks this thread's calls of a listener that is being destroyed.
    static void forgetOwnCalls(const CUpdateListener* listener) noexcept;

    using CListenerSet = CTreeMap<CUpdateListener*>;

    // The registry, for listeners: lockStripe takes the mutex of the notifier's stripe and
    // returns the stripe; isInStripe asks with that mutex held.
    static uint32_t lockStripe(const CUpdateNotifier* notifier) noexcept;
    static void unlockStripe(uint32_t stripe) noexcept;
    static bool isInStripe(uint32_t stripe, const CUpdateNotifier* notifier) noexcept;

    std::recursive_mutex lock;
    // Update id to the listeners registered under it; an id has an entry only while its set
    // is not empty.
    CTreeMap<uint64_t, CListenerSet> listeners;
    std::atomic<bool> inRegistry{false};
};

} // namespace zel
