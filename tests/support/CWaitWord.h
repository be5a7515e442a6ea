#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace zel::test {

// A word two threads of a test hand work over with: the waiting thread sleeps on it in the kernel
// (a futex) at once, where std::atomic::wait spins and yields the processor a few times first, and
// the changing thread makes the wake call only while a thread sleeps there. On a machine whose
// cores are all busy a yield or a spin costs what the other side needs to get on; the sleep costs
// nothing until the word changes. The futex calls are made outside whatever a system-call counter
// of the test counts: the caller waits and changes the word outside the counted scope.
class CWaitWord {
public:
    explicit CWaitWord(int32_t value = 0) noexcept : word(value) {}
    CWaitWord(const CWaitWord&) = delete;
    CWaitWord& operator=(const CWaitWord&) = delete;

    int32_t load() const noexcept { return word.load(std::memory_order_acquire); }

    // Sets the word (a release) and wakes whoever sleeps on it.
    void store(int32_t value) noexcept
    {
        word.store(value, std::memory_order_seq_cst);
        wake();
    }
    // Sets the word and wakes nobody: for a value that no thread waits for.
    void set(int32_t value) noexcept { word.store(value, std::memory_order_release); }
    // Adds n (a release), wakes whoever sleeps on the word, and returns the new value.
    int32_t add(int32_t n) noexcept
    {
        const int32_t now = word.fetch_add(n, std::memory_order_seq_cst) + n;
        wake();
        return now;
    }

    // Returns the word (an acquire) once `done` holds for it.
    template <typename Done>
    int32_t waitUntil(Done done) noexcept
    {
        for (;;) {
            int32_t now = word.load(std::memory_order_acquire);
            if (done(now))
                return now;
            // Counted as asleep before the word is looked at again: a change made after that look
            // sees the sleeper and wakes it, and one made before it is seen here or makes the
            // kernel refuse the sleep (the word no longer holds `now`).
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            now = word.load(std::memory_order_seq_cst);
            if (!done(now))
                syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, now, nullptr, nullptr, 0);
            sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
    }

private:
    void wake() noexcept
    {
        if (sleepers.load(std::memory_order_seq_cst) != 0)
            syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
    std::atomic<int32_t> word;
    std::atomic<int32_t> sleepers{0};
};

} // namespace zel::test
