#include "Core/CUpdateListener.h"

#include "Core/CUpdateNotifier.h"

namespace zel {

CUpdateListener::~CUpdateListener()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    CUpdateNotifier* current = notifier.load(std::memory_order_acquire);
    if (current != nullptr)
        leave(current);
}

void CUpdateListener::leave(CUpdateNotifier* current)
{
    const uint32_t stripe = CUpdateNotifier::lockStripe(current);
    if (CUpdateNotifier::isInStripe(stripe, current))
        current->removeListener(this, updateId);
    CUpdateNotifier::unlockStripe(stripe);
}

void CUpdateListener::setNotifier(CUpdateNotifier* next, uint64_t key)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    CUpdateNotifier* current = notifier.load(std::memory_order_acquire);
    if (current != nullptr)
        leave(current);
    notifier.store(next, std::memory_order_release);
    if (next == nullptr)
        return;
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
