/*
 * Checks that tryLock() reports whether it took the lock, that std::lock_guard can drive the lock,
 * and that a blocked lock() returns once the holder unlocks. The tests go from one thread, to
 * eight sharing a plain counter, to a waiter that must stay out while the lock is held.
 */
#include "Platform/CSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(SpinLock, TryLockFailsWhileHeld)
{
    CSpinLock lock;
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock());
    EXPECT_TRUE(lock.isLocked());
    // Even the holding thread is refused, so the lock is not recursive.
    EXPECT_FALSE(lock.tryLock());
    lock.unlock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    static_assert(sizeof(CSpinLock) == 4);
}

TEST(SpinLock, GuardsPlainDataAcrossThreads)
{
    CSpinLock lock;
    long counter = 0; // deliberately not atomic: only the lock protects it
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                std::lock_guard<CSpinLock> guard(lock);
                ++counter;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, long(kThreads) * kIncrements);
}

TEST(SpinLock, WaiterProceedsWhenReleased)
{
    CSpinLock lock;
    lock.lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.lock();
        entered = true;
        lock.unlock();
    });
    // Gives the waiter time to reach lock(), so the check below sees it blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
} // namespace zel
