#include "Core/CUpdateNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/COwnedUpdateListener.h"
#include "Core/CSeedCounter.h"
#include "Core/CUpdateListener.h"

namespace zel {
namespace {

struct CRecord {
    uint64_t sender;
    uint64_t id;
};

// Shared log of which listener was called with which record.
struct CCallLog {
    std::mutex mutex;
    std::vector<std::pair<const CUpdateListener*, const void*>> calls;

    void add(const CUpdateListener* listener, const void* record)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(listener, record);
    }
    std::vector<const CUpdateListener*> listeners()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<const CUpdateListener*> out;
        for (const auto& call : calls)
            out.push_back(call.first);
        return out;
    }
};

// Logs every call and then runs an optional action, for listeners that change the registry
// from inside a notification.
class CLoggingListener : public COwnedUpdateListener<CCallLog> {
public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void onUpdate(const void* record) override
    {
        owner->add(this, record);
        if (action)
            action();
    }
    std::function<void()> action;
};

// Takes the key for a number and registers under ten times it.
class CScalingNotifier : public CUpdateNotifier {
public:
    ~CScalingNotifier() override { leaveRegistry(); }
    uint64_t getUpdateId(uint64_t key) override { return key * 10; }
};

std::vector<std::unique_ptr<CLoggingListener>> makeListeners(CCallLog& log, int count)
{
    std::vector<std::unique_ptr<CLoggingListener>> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::make_unique<CLoggingListener>(&log));
    return out;
}

std::vector<const CUpdateListener*> byAddress(const std::vector<std::unique_ptr<CLoggingListener>>& listeners)
{
    std::vector<const CUpdateListener*> out;
    for (const auto& l : listeners)
        out.push_back(l.get());
    std::sort(out.begin(), out.end(), [](const CUpdateListener* a, const CUpdateListener* b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    return out;
}

TEST(UpdateNotifier, NotifiesTheListenersOfTheRecordsIdOnceEachInAddressOrder)
{
    CCallLog log;
    CUpdateNotifier notifier;
    auto listeners = makeListeners(log, 9);
    // Attached in reverse allocation order, so that attachment order is not address order.
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        (*it)->setNotifier(&notifier, 7);
    CLoggingListener other(&log);
    other.setNotifier(&notifier, 8);

    const CRecord record{0x5E5E, 7};
    notifier.notify(&record);

    EXPECT_EQ(log.listeners(), byAddress(listeners));
    for (const auto& call : log.calls)
        EXPECT_EQ(call.second, &record) << "the record is handed on unchanged";
    EXPECT_EQ(notifier.getListenerCount(7), 9);
    EXPECT_EQ(listeners[0]->getRegisteredId(), 7u);
    EXPECT_EQ(listeners[0]->getNotifier(), &notifier);
}

TEST(UpdateNotifier, NullRecordMeansIdZeroAndAnIdWithoutListenersDoesNothing)
{
    CCallLog log;
    CUpdateNotifier notifier;
    CLoggingListener zero(&log);
    CLoggingListener one(&log);
    zero.setNotifier(&notifier, 0);
    one.setNotifier(&notifier, 1);

    notifier.notify(nullptr);
    EXPECT_EQ(log.listeners(), std::vector<const CUpdateListener*>{&zero});

    const CRecord nobody{0, 99};
    notifier.notify(&nobody);
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST(UpdateNotifier, RemovingTheLastListenerDropsTheIdAndUnknownRemovalsChangeNothing)
{
    CCallLog log;
    CUpdateNotifier notifier;
    CLoggingListener a(&log);
    CLoggingListener b(&log);
    a.setNotifier(&notifier, 3);
    b.setNotifier(&notifier, 3);

    notifier.removeListener(&a, 4);   // wrong id
    notifier.removeListener(&b, 99);  // no such id
    EXPECT_EQ(notifier.getListenerCount(3), 2);

    a.setNotifier(nullptr, 0);
    EXPECT_EQ(a.getNotifier(), nullptr);
    EXPECT_EQ(a.getRegisteredId(), 3u) << "detaching keeps the last id";
    b.setNotifier(nullptr, 0);
    EXPECT_EQ(notifier.getListenerCount(3), 0);

    const CRecord record{0, 3};
    notifier.notify(&record);
    EXPECT_TRUE(log.calls.empty());
}

TEST(UpdateNotifier, ReattachingMovesTheListenerAndTheNotifierMapsTheKey)
{
    CCallLog log;
    CUpdateNotifier plain;
    CScalingNotifier scaling;
    CLoggingListener listener(&log);

    listener.setNotifier(&plain, 2);
    listener.setNotifier(&scaling, 2);
    EXPECT_EQ(plain.getListenerCount(2), 0);
    EXPECT_EQ(scaling.getListenerCount(20), 1);
    EXPECT_EQ(listener.getRegisteredId(), 20u);

    listener.setNotifier(&scaling, 3);
    EXPECT_EQ(scaling.getListenerCount(20), 0);
    EXPECT_EQ(scaling.getListenerCount(30), 1);

    const CRecord old{0, 20};
    scaling.notify(&old);
    const CRecord current{0, 30};
    scaling.notify(&current);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].second, &current);
}

TEST(UpdateNotifier, DestroyedNotifierDetachesItsListenersAndIsNeverTouchedAgain)
{
    CCallLog log;
    auto listeners = makeListeners(log, 5);
    auto* notifier = new CUpdateNotifier();
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->setNotifier(notifier, i % 2);
    ASSERT_TRUE(CUpdateNotifier::isLive(notifier));

    delete notifier;
    EXPECT_FALSE(CUpdateNotifier::isLive(notifier));
    for (const auto& l : listeners)
        EXPECT_EQ(l->getNotifier(), nullptr);

    // Under the address sanitizer any read of the freed notifier fails here.
    CUpdateNotifier next;
    listeners[0]->setNotifier(&next, 1);
    listeners[1]->setNotifier(nullptr, 0);
    listeners.clear();
    EXPECT_EQ(next.getListenerCount(1), 0);
}

TEST(UpdateNotifier, ANotifierThatDoesNotExistIsStoredButRegistersNothing)
{
    CCallLog log;
    CUpdateNotifier real;
    CLoggingListener listener(&log);
    listener.setNotifier(&real, 5);

    // Never constructed: only its address is used, and it is in no stripe.
    alignas(CUpdateNotifier) static unsigned char storage[sizeof(CUpdateNotifier)];
    auto* ghost = reinterpret_cast<CUpdateNotifier*>(storage);
    listener.setNotifier(ghost, 6);
    EXPECT_EQ(listener.getNotifier(), ghost);
    EXPECT_EQ(listener.getRegisteredId(), 5u) << "the id stays as it was";
    EXPECT_EQ(real.getListenerCount(5), 0);

    listener.setNotifier(&real, 4);
    EXPECT_EQ(real.getListenerCount(4), 1);

    {
        CLoggingListener dying(&log);
        dying.setNotifier(ghost, 1);
    } // the destructor finds the ghost absent and skips it

    auto* destroyed = new CUpdateNotifier();
    delete destroyed;
    CLoggingListener late(&log);
    late.setNotifier(destroyed, 1);
    EXPECT_EQ(late.getNotifier(), destroyed);
}

// The set of an id changing under a running notification, through the notifier's own
// operations: every listener still in the set is called once, a removed one never after its
// removal, one added above the current address in the same round.
TEST(UpdateNotifier, NotificationSurvivesChangesOfItsOwnSet)
{
    CCallLog log;
    CUpdateNotifier notifier;
    auto listeners = makeListeners(log, 4);
    const auto order = byAddress(listeners);
    for (const CUpdateListener* l : order)
        notifier.addListener(const_cast<CUpdateListener*>(l), 1);
    CLoggingListener* first = nullptr;
    for (auto& l : listeners)
        if (l.get() == order[0])
            first = l.get();

    // The first removes itself, the third and the last, adds the last back under id 1 and the
    // second under id 2, and notifies id 2 (a recursive notification of the same notifier).
    bool once = true;
    first->action = [&] {
        if (!once)
            return;
        once = false;
        notifier.removeListener(first, 1);
        notifier.removeListener(const_cast<CUpdateListener*>(order[2]), 1);
        notifier.removeListener(const_cast<CUpdateListener*>(order[3]), 1);
        notifier.addListener(const_cast<CUpdateListener*>(order[3]), 1);
        notifier.addListener(const_cast<CUpdateListener*>(order[1]), 2);
        const CRecord inner{0, 2};
        notifier.notify(&inner);
    };
    const CRecord outer{0, 1};
    notifier.notify(&outer);
    EXPECT_EQ(log.listeners(), (std::vector<const CUpdateListener*>{order[0], order[1], order[1], order[3]}));
    EXPECT_EQ(notifier.getListenerCount(1), 2);

    // Removing every listener of an id from inside its own notification drops the entry.
    for (auto& l : listeners)
        l->action = [&] {
            for (const CUpdateListener* x : order)
                notifier.removeListener(const_cast<CUpdateListener*>(x), 1);
        };
    log.calls.clear();
    notifier.notify(&outer);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(notifier.getListenerCount(1), 0);
    for (const CUpdateListener* x : order)
        notifier.removeListener(const_cast<CUpdateListener*>(x), 2);
}

// The same through the listeners' own operations: setNotifier and destruction from inside
// onUpdate, on the notifying thread. No lock of the notifier is held while a listener runs, so
// this takes the locks in their usual order (the thread sanitizer's lock-order check runs it).
TEST(UpdateNotifier, ListenersMayDetachOrDieFromInsideANotificationOnItsThread)
{
    CCallLog log;
    CUpdateNotifier notifier;
    auto listeners = makeListeners(log, 4);
    for (auto& l : listeners)
        l->setNotifier(&notifier, 1);
    const auto order = byAddress(listeners);
    auto find = [&](const CUpdateListener* p) {
        for (auto& l : listeners)
            if (l.get() == p)
                return l.get();
        return static_cast<CLoggingListener*>(nullptr);
    };
    CLoggingListener* first = find(order[0]);
    CLoggingListener* last = find(order[3]);

    // The first detaches itself, destroys the last and attaches a new listener to id 1.
    CLoggingListener added(&log);
    first->action = [&] {
        first->setNotifier(nullptr, 0);
        for (auto& l : listeners)
            if (l.get() == last)
                l.reset();
        added.setNotifier(&notifier, 1);
    };

    const CRecord record{0, 1};
    notifier.notify(&record);
    std::vector<const CUpdateListener*> expected{order[0], order[1], order[2]};
    if (reinterpret_cast<uintptr_t>(&added) > reinterpret_cast<uintptr_t>(order[0]))
        expected.push_back(&added);
    std::sort(expected.begin() + 1, expected.end(), [](const CUpdateListener* a, const CUpdateListener* b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    EXPECT_EQ(log.listeners(), expected);
    EXPECT_EQ(notifier.getListenerCount(1), 3);
}

// A listener that ends its own registration from inside its own call, directly or from a
// nested notification of itself, does not wait for itself; one destroyed that way is not
// touched again by the notifications still running below it.
TEST(UpdateNotifier, ListenerEndingItselfInsideItsOwnCallsDoesNotWaitOnItself)
{
    CCallLog log;
    CUpdateNotifier notifier;
    const CRecord record{0, 1};

    // Detach at depth two: the listener is in two calls on this thread.
    CLoggingListener nested(&log);
    nested.setNotifier(&notifier, 1);
    int depth = 0;
    nested.action = [&] {
        if (++depth == 1)
            notifier.notify(&record);
        else
            nested.setNotifier(nullptr, 0);
    };
    notifier.notify(&record);
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(notifier.getListenerCount(1), 0);
    // Its count came back to zero: detaching again from another thread returns at once.
    std::thread([&] { nested.setNotifier(nullptr, 0); }).join();

    // Destroyed at depth two, re-attached and detached again in between.
    log.calls.clear();
    auto* dying = new CLoggingListener(&log);
    CLoggingListener after(&log);
    dying->setNotifier(&notifier, 1);
    after.setNotifier(&notifier, 1);
    depth = 0;
    dying->action = [&] {
        if (++depth == 1) {
            notifier.notify(&record);
            return;
        }
        dying->setNotifier(&notifier, 2);
        dying->setNotifier(&notifier, 1);
        delete dying;
    };
    notifier.notify(&record);
    // Each notification reaches "after" once, whatever the two addresses.
    std::vector<const CUpdateListener*> heard = log.listeners();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), &after), 2);
    EXPECT_EQ(notifier.getListenerCount(1), 1);
    EXPECT_EQ(notifier.getListenerCount(2), 0);
}

TEST(UpdateNotifier, StripeIsTheLowBitsOfTheMixingHashOfTheAddress)
{
    std::vector<std::unique_ptr<CUpdateNotifier>> notifiers;
    std::vector<bool> used(CUpdateNotifier::stripeCount);
    for (int i = 0; i < 256; ++i) {
        notifiers.push_back(std::make_unique<CUpdateNotifier>());
        const CUpdateNotifier* n = notifiers.back().get();
        const uint32_t stripe = CUpdateNotifier::getStripe(n);
        EXPECT_EQ(stripe, hashMix64(uint64_t(reinterpret_cast<uintptr_t>(n)), 0) & 63);
        used[stripe] = true;
        EXPECT_TRUE(CUpdateNotifier::isLive(n));
    }
    // 16-byte aligned pool addresses still spread over (nearly) every stripe.
    EXPECT_GT(std::count(used.begin(), used.end(), true), 56);
}

// --- Threads. These are the cases the thread sanitizer build is for.

// Listener and notifier destroyed at the same moment on two threads, many times over, with
// the listeners spread over several ids and some re-attaching to a second notifier.
TEST(UpdateNotifierThreads, ListenerAndNotifierDestroyedTogetherTouchNoFreedMemory)
{
    constexpr int kRounds = 3000;
    constexpr int kListeners = 4;
    CCallLog log;
    std::barrier start(3);
    std::barrier done(3);
    CUpdateNotifier* notifier = nullptr;
    CUpdateNotifier* spare = nullptr;
    CLoggingListener* listeners[kListeners] = {};

    std::thread notifierSide([&] {
        for (int r = 0; r < kRounds; ++r) {
            start.arrive_and_wait();
            delete notifier;
            done.arrive_and_wait();
        }
    });
    std::thread listenerSide([&] {
        for (int r = 0; r < kRounds; ++r) {
            start.arrive_and_wait();
            for (int i = 0; i < kListeners; ++i) {
                if ((r + i) % 3 == 0)
                    listeners[i]->setNotifier(spare, 1);
                delete listeners[i];
            }
            done.arrive_and_wait();
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        notifier = new CUpdateNotifier();
        spare = new CUpdateNotifier();
        for (int i = 0; i < kListeners; ++i) {
            listeners[i] = new CLoggingListener(&log);
            listeners[i]->setNotifier(notifier, i % 2);
        }
        start.arrive_and_wait();
        done.arrive_and_wait();
        EXPECT_EQ(spare->getListenerCount(1), 0);
        delete spare;
    }
    notifierSide.join();
    listenerSide.join();
    EXPECT_TRUE(log.calls.empty());
}

// Listeners attach and detach while another thread notifies: none is called after its
// detaching call has returned, and none is called twice per notification.
TEST(UpdateNotifierThreads, DetachedListenersAreNotCalledAfterSetNotifierReturns)
{
    class CGuardedListener : public CUpdateListener {
    public:
        void onUpdate(const void*) override
        {
            if (!attached.load())
                lateCalls.fetch_add(1);
            calls.fetch_add(1);
        }
        std::atomic<bool> attached{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
    };

    CUpdateNotifier notifier;
    constexpr int kListeners = 8;
    std::vector<std::unique_ptr<CGuardedListener>> listeners;
    for (int i = 0; i < kListeners; ++i)
        listeners.push_back(std::make_unique<CGuardedListener>());
    std::atomic<bool> stop{false};

    std::thread notifying([&] {
        const CRecord record{0, 1};
        while (!stop.load())
            notifier.notify(&record);
    });
    std::vector<std::thread> toggling;
    for (int t = 0; t < 2; ++t) {
        toggling.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                for (int i = t; i < kListeners; i += 2) {
                    CGuardedListener& l = *listeners[i];
                    l.attached.store(true);
                    l.setNotifier(&notifier, 1);
                    l.setNotifier(nullptr, 0);
                    l.attached.store(false);
                }
            }
        });
    }
    for (auto& t : toggling)
        t.join();
    stop.store(true);
    notifying.join();

    for (const auto& l : listeners)
        EXPECT_EQ(l->lateCalls.load(), 0);
    EXPECT_EQ(notifier.getListenerCount(1), 0);
}

// A call running on another thread holds up the destruction of its listener until it has
// returned, and the notification then goes on to the next listener without touching it.
TEST(UpdateNotifierThreads, DestroyingAListenerWaitsForItsCallOnAnotherThread)
{
    // The flags live outside the listener, which is freed while the test still uses them.
    struct CFlags {
        std::atomic<int> clock{0};
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<int> returnedAt{-1};
    };
    class CBlockingListener : public CUpdateListener {
    public:
        explicit CBlockingListener(CFlags& flags) : flags(flags) {}
        void onUpdate(const void*) override
        {
            // Taken before the destruction starts: once this class's part is destroyed (the
            // base's destructor is what waits), its members may no longer be named.
            CFlags& f = flags;
            f.entered.store(true);
            while (!f.release.load())
                std::this_thread::yield();
            f.returnedAt.store(f.clock.fetch_add(1));
        }
        CFlags& flags;
    };

    CFlags flags;
    CCallLog log;
    CUpdateNotifier notifier;
    auto* blocking = new CBlockingListener(flags);
    CLoggingListener other(&log);
    blocking->setNotifier(&notifier, 1);
    other.setNotifier(&notifier, 1);

    std::thread notifying([&] {
        const CRecord record{0, 1};
        notifier.notify(&record);
    });
    while (!flags.entered.load())
        std::this_thread::yield();

    std::atomic<int> destroyedAt{-1};
    std::thread destroyer([&] {
        delete blocking;
        destroyedAt.store(flags.clock.fetch_add(1));
    });
    // Meanwhile this thread may still attach, detach and notify: nothing waits on a lock held
    // by the running call or by the waiting destructor.
    CLoggingListener bystander(&log);
    bystander.setNotifier(&notifier, 3);
    const CRecord elsewhere{0, 3};
    notifier.notify(&elsewhere);
    bystander.setNotifier(nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(destroyedAt.load(), -1) << "the destructor returned while its listener was running";
    flags.release.store(true);
    destroyer.join();
    notifying.join();
    EXPECT_GT(destroyedAt.load(), flags.returnedAt.load());
    EXPECT_EQ(notifier.getListenerCount(1), 1);
    // "other" is called once, before or after the blocked one, whatever the addresses.
    const std::vector<const CUpdateListener*> heard = log.listeners();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), &other), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), &bystander), 1);
}

// Callbacks on two notifying threads attach, detach and destroy listeners of both notifiers,
// their own and others', while a third thread does the same from outside: no deadlock, no
// listener called after its destruction or after its detaching call returned.
TEST(UpdateNotifierThreads, CallbacksChangingListenersRaceWithOtherThreadsWithoutDeadlock)
{
    class CChurnListener : public CUpdateListener {
    public:
        ~CChurnListener() override
        {
            // Detached here, while onUpdate's parts still exist (see CUpdateListener).
            setNotifier(nullptr, 0);
            dead.store(true);
        }
        void onUpdate(const void*) override
        {
            if (dead.load() || !attached.load())
                lateCalls->fetch_add(1);
            if (action)
                action(*this);
        }
        std::atomic<bool> dead{false};
        std::atomic<bool> attached{false};
        std::atomic<int>* lateCalls = nullptr;
        std::function<void(CChurnListener&)> action;
    };

    constexpr int kRounds = 3000;
    std::atomic<int> lateCalls{0};
    CUpdateNotifier first;
    CUpdateNotifier second;
    CUpdateNotifier* notifiers[2] = {&first, &second};

    // Listeners that live through the test and, when called, re-attach a spare listener of
    // theirs to the other notifier and destroy and recreate a short-lived one.
    struct CSlot {
        std::mutex mutex; // only between the threads of this test, never held around setNotifier
        std::unique_ptr<CChurnListener> shortLived;
    };
    CSlot slots[2];
    std::vector<std::unique_ptr<CChurnListener>> fixed;
    std::vector<std::unique_ptr<CChurnListener>> spares;
    for (int i = 0; i < 4; ++i) {
        fixed.push_back(std::make_unique<CChurnListener>());
        spares.push_back(std::make_unique<CChurnListener>());
        fixed[i]->lateCalls = &lateCalls;
        spares[i]->lateCalls = &lateCalls;
        spares[i]->attached.store(true);
    }
    for (int i = 0; i < 4; ++i) {
        CChurnListener* spare = spares[i].get();
        CSlot& slot = slots[i % 2];
        fixed[i]->action = [=, &slot](CChurnListener&) {
            spare->setNotifier(notifiers[(i + 1) % 2], 1);
            std::unique_ptr<CChurnListener> old;
            {
                std::lock_guard<std::mutex> guard(slot.mutex);
                old = std::move(slot.shortLived);
            }
            old.reset();
            auto fresh = std::make_unique<CChurnListener>();
            fresh->lateCalls = spare->lateCalls;
            fresh->attached.store(true);
            fresh->setNotifier(notifiers[i % 2], 1);
            std::lock_guard<std::mutex> guard(slot.mutex);
            if (!slot.shortLived)
                slot.shortLived = std::move(fresh);
            else
                old = std::move(fresh); // another thread refilled the slot; this one goes
        };
        fixed[i]->attached.store(true);
        fixed[i]->setNotifier(notifiers[i % 2], 1);
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const CRecord record{0, 1};
            for (int r = 0; r < kRounds; ++r)
                notifiers[(r + t) % 2]->notify(&record);
        });
    }
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
            CChurnListener& target = *fixed[r % 4];
            target.setNotifier(nullptr, 0);
            target.attached.store(false);
            std::this_thread::yield();
            target.attached.store(true);
            target.setNotifier(notifiers[(r + 1) % 2], 1);
            std::unique_ptr<CChurnListener> old;
            {
                std::lock_guard<std::mutex> guard(slots[r % 2].mutex);
                old = std::move(slots[r % 2].shortLived);
            }
        }
    });
    for (auto& t : threads)
        t.join();
    for (auto& l : fixed)
        l->setNotifier(nullptr, 0);
    for (auto& slot : slots)
        slot.shortLived.reset();
    spares.clear();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(first.getListenerCount(1), 0);
    EXPECT_EQ(second.getListenerCount(1), 0);
}

// Notifiers of many stripes made and destroyed on several threads while listeners of a
// long-lived notifier come and go: the registry stays consistent.
TEST(UpdateNotifierThreads, RegistryStaysConsistentUnderChurn)
{
    CUpdateNotifier shared;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CCallLog log;
            for (int round = 0; round < 1500; ++round) {
                auto own = std::make_unique<CUpdateNotifier>();
                CLoggingListener a(&log);
                CLoggingListener b(&log);
                a.setNotifier(own.get(), round);
                b.setNotifier(&shared, round % 5);
                const CRecord record{0, uint64_t(round)};
                own->notify(&record);
                if (!CUpdateNotifier::isLive(own.get()))
                    failures.fetch_add(1);
                own.reset();
                if (a.getNotifier() != nullptr)
                    failures.fetch_add(1);
            }
            if (log.calls.size() != 1500)
                failures.fetch_add(1);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (uint64_t id = 0; id < 5; ++id)
        EXPECT_EQ(shared.getListenerCount(id), 0);
}

} // namespace
} // namespace zel
