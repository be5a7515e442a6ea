#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

// A lock for very short critical sections. Waiters retry the try-lock without
// yielding or sleeping, so it must never be held across anything that can block.
class CSpinLock {
public:
    constexpr CSpinLock() noexcept = default;
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    bool tryLock() noexcept
    {
        // Read first so that waiters spin on a shared cache line instead of
        // bouncing it between cores with failed exchanges.
        return word.load(std::memory_order_relaxed) == 0
            && word.exchange(1, std::memory_order_acquire) == 0;
    }

    void lock() noexcept
    {
        while (!tryLock())
            pause();
    }

    void unlock() noexcept { word.store(0, std::memory_order_release); }

    bool isLocked() const noexcept { return word.load(std::memory_order_relaxed) != 0; }

    static void pause() noexcept { __builtin_ia32_pause(); }

private:
    std::atomic<uint32_t> word{0};
};

} // namespace zel
