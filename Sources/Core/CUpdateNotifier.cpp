#include "Core/CUpdateNotifier.h"

#include <cstring>
#include <new>

#include "Core/CSeedCounter.h"
#include "Core/CUpdateListener.h"
#include "Platform/CRecursiveMutex.h"

namespace zel {

namespace {

using CLiveSet = CTreeMap<const CUpdateNotifier*>;

// One stripe of the live-notifier registry. Constant-initialised and without a destructor, so
// notifiers made or destroyed by any static initialiser or exit-time destructor can use it;
// the set is made by the stripe's first notifier and freed by releaseRegistry.
struct alignas(64) CNotifierStripe {
    CRecursiveMutex mutex;
    CLiveSet* live = nullptr;
};

constinit CNotifierStripe stripes[CUpdateNotifier::stripeCount];

// The first listener of the set whose address is above the given one.
CTreeMap<CUpdateListener*>::Node* firstAbove(const CTreeMap<CUpdateListener*>& set, const CUpdateListener* after)
{
    const auto bound = reinterpret_cast<uintptr_t>(after);
    CTreeMap<CUpdateListener*>::Node* best = nullptr;
    CTreeMapLinks* node = set.getRoot();
    while (node != nullptr) {
        auto* n = static_cast<CTreeMap<CUpdateListener*>::Node*>(node);
        if (reinterpret_cast<uintptr_t>(n->key) > bound) {
            best = n;
            node = n->left;
        } else {
            node = n->right;
        }
    }
    return best;
}

} // namespace

constinit thread_local CUpdateNotifier::CCallFrame* CUpdateNotifier::innermostCall = nullptr;

uint32_t CUpdateNotifier::getStripe(const CUpdateNotifier* notifier) noexcept
{
    return static_cast<uint32_t>(hashMix64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(notifier)), 0)
                                 & (stripeCount - 1));
}

uint32_t CUpdateNotifier::lockStripe(const CUpdateNotifier* notifier) noexcept
{
    const uint32_t stripe = getStripe(notifier);
    stripes[stripe].mutex.lock();
    return stripe;
}

void CUpdateNotifier::unlockStripe(uint32_t stripe) noexcept
{
    stripes[stripe].mutex.unlock();
}

bool CUpdateNotifier::isInStripe(uint32_t stripe, const CUpdateNotifier* notifier) noexcept
{
    const CLiveSet* live = stripes[stripe].live;
    return live != nullptr && live->find(notifier) != nullptr;
}

bool CUpdateNotifier::isLive(const CUpdateNotifier* notifier)
{
    const uint32_t stripe = lockStripe(notifier);
    const bool live = isInStripe(stripe, notifier);
    unlockStripe(stripe);
    return live;
}

void CUpdateNotifier::releaseRegistry() noexcept
{
    for (uint32_t s = stripeCount; s-- > 0;) {
        stripes[s].mutex.lock();
        CLiveSet* live = stripes[s].live;
        stripes[s].live = nullptr;
        stripes[s].mutex.unlock();
        if (live != nullptr) {
            live->~CLiveSet();
            freePoolBlock(live);
        }
    }
}

CUpdateNotifier::CUpdateNotifier()
{
    const uint32_t stripe = lockStripe(this);
    CLiveSet*& live = stripes[stripe].live;
    if (live == nullptr)
        live = ::new (allocBlock(sizeof(CLiveSet))) CLiveSet();
    live->findOrInsert(static_cast<const CUpdateNotifier*>(this));
    inRegistry.store(true);
    unlockStripe(stripe);
}

CUpdateNotifier::~CUpdateNotifier()
{
    leaveRegistry();
}

void CUpdateNotifier::leaveRegistry() noexcept
{
    if (!inRegistry.exchange(false))
        return;
    // The stripe stays locked until every listener is detached. A listener that is being
    // destroyed or re-attached on another thread either got the stripe first, and then has
    // already left the listener map, or waits for it, and then is still alive while its
    // notifier is cleared here and will find this notifier gone. Without the stripe held, a
    // listener could find the notifier gone, finish its destructor and free itself while this
    // loop is about to touch it.
    const uint32_t stripe = lockStripe(this);
    if (stripes[stripe].live != nullptr)
        stripes[stripe].live->removeKey(this);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (auto& entry : listeners) {
            for (auto& member : entry.value) {
                // Only a listener that still names this notifier; one entered with addListener
                // may belong to another.
                CUpdateNotifier* expected = this;
                member.key->notifier.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
            }
        }
        listeners.clear();
    }
    unlockStripe(stripe);
}

uint64_t CUpdateNotifier::getUpdateId(uint64_t key)
{
    return key;
}

void CUpdateNotifier::notify(const void* record)
{
    uint64_t id = 0;
    if (record != nullptr)
        std::memcpy(&id, static_cast<const uint8_t*>(record) + sizeof(uint64_t), sizeof id);
    // The set is looked up again after every call, by the address of the listener called last:
    // while the lock was released the set may have changed in any way, even lost the id's
    // entry, and the listener itself may be gone.
    const CUpdateListener* previous = nullptr;
    CCallFrame frame{nullptr, innermostCall, false};
    lock.lock();
    for (;;) {
        CTreeMap<uint64_t, CListenerSet>::Node* entry = listeners.find(id);
        if (entry == nullptr)
            break;
        CListenerSet::Node* next = previous == nullptr ? entry->value.first() : firstAbove(entry->value, previous);
        if (next == nullptr)
            break;
        CUpdateListener* listener = next->key;
        previous = listener;
        // Counted while the listener is certainly alive: removing it from the set needs this
        // lock, and whoever removes it waits for the count before the listener may go.
        listener->inCalls.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();

        frame.listener = listener;
        frame.gone = false;
        innermostCall = &frame;
        listener->onUpdate(record);
        innermostCall = frame.outer;
        // The last touch of the listener: a detach waiting on another thread may free it as
        // soon as the count drops.
        if (!frame.gone)
            listener->inCalls.fetch_sub(1, std::memory_order_release);

        lock.lock();
    }
    lock.unlock();
}

int32_t CUpdateNotifier::countOwnCalls(const CUpdateListener* listener) noexcept
{
    int32_t count = 0;
    for (const CCallFrame* frame = innermostCall; frame != nullptr; frame = frame->outer)
        if (frame->listener == listener && !frame->gone)
            ++count;
    return count;
}

void CUpdateNotifier::forgetOwnCalls(const CUpdateListener* listener) noexcept
{
    for (CCallFrame* frame = innermostCall; frame != nullptr; frame = frame->outer)
        if (frame->listener == listener)
            frame->gone = true;
}

void CUpdateNotifier::addListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    listeners.findOrInsert(id)->value.findOrInsert(listener);
}

void CUpdateNotifier::removeListener(CUpdateListener* listener, uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    CTreeMap<uint64_t, CListenerSet>::Node* entry = listeners.find(id);
    if (entry == nullptr)
        return;
    entry->value.removeKey(listener);
    if (entry->value.isEmpty())
        listeners.remove(entry);
}

int32_t CUpdateNotifier::getListenerCount(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const CTreeMap<uint64_t, CListenerSet>::Node* entry = listeners.find(id);
    return entry != nullptr ? entry->value.getCount() : 0;
}

} // namespace zel
