#include "Core/CUpdateListener.h"

#include <chrono>
#include <thread>

#include "Core/CUpdateNotifier.h"

namespace zel {

CUpdateListener::~CUpdateListener()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CUpdateNotifier* current = notifier.exchange(nullptr, std::memory_order_acq_rel);
        if (current != nullptr)
            leave(current);
    }
    // Also when the notifier was already gone: calls it started before may still be running.
    waitForOtherCalls();
    CUpdateNotifier::forgetOwnCalls(this);
}

void CUpdateListener::leave(CUpdateNotifier* current)
{
    const uint32_t stripe = CUpdateNotifier::lockStripe(current);
    if (CUpdateNotifier::isInStripe(stripe, current))
        current->removeListener(this, updateId);
    CUpdateNotifier::unlockStripe(stripe);
}

void CUpdateListener::waitForOtherCalls() noexcept
{
    // This thread's own calls cannot end while it waits here, and the calls on other threads
    // hold no lock of ours, so they can always finish. Waits are rare (a detach racing a
    // running call) and last one onUpdate, hence a polling wait rather than a wake-up that
    // would have to touch the listener after its count dropped.
    const int32_t own = CUpdateNotifier::countOwnCalls(this);
    for (uint32_t spins = 0; inCalls.load(std::memory_order_acquire) > own; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void CUpdateListener::setNotifier(CUpdateNotifier* next, uint64_t key)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        CUpdateNotifier* current = notifier.load(std::memory_order_acquire);
        if (current != nullptr) {
            leave(current);
            notifier.store(nullptr, std::memory_order_release);
        }
    }
    // Outside every lock: a running call on another thread may itself be attaching or
    // detaching listeners, this one included.
    waitForOtherCalls();
    if (next == nullptr)
        return;

    std::lock_guard<std::recursive_mutex> guard(lock);
    // Another thread may have attached this listener while it waited; the later call wins.
    CUpdateNotifier* current = notifier.load(std::memory_order_acquire);
    if (current != nullptr)
        leave(current);
    notifier.store(next, std::memory_order_release);
    const uint32_t stripe = CUpdateNotifier::lockStripe(next);
    if (CUpdateNotifier::isInStripe(stripe, next)) {
        updateId = next->getUpdateId(key);
        next->addListener(this, updateId);
    }
    CUpdateNotifier::unlockStripe(stripe);
}

void CUpdateListener::detach()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    notifier.store(nullptr, std::memory_order_release);
}

uint64_t CUpdateListener::getRegisteredId()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return updateId;
}

} // namespace zel
