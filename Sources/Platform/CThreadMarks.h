#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace zel {

// A small value for each of up to Capacity threads at once (0 for a thread that has none), for
// code that an audio thread runs and that must ask what the calling thread is inside of (a
// block, a host's change): a thread_local of a module a host loads with dlopen is made by the
// loader at a thread's first access, with malloc, and a module that asks for static TLS instead
// takes room of glibc's fixed reserve that is not given back when hosts load and unload it.
//
// Lock-free and allocation-free: a thread claims a free slot with a compare-and-swap when its
// value becomes non-zero and frees it when its value returns to 0. Only the slot's thread reads
// or writes its value. When every slot is taken, set answers false and the thread's value stays
// 0; callers choose a capacity no host reaches and say what 0 means for them.
template <size_t Capacity>
class CThreadMarks {
public:
    CThreadMarks() noexcept = default;
    CThreadMarks(const CThreadMarks&) = delete;
    CThreadMarks& operator=(const CThreadMarks&) = delete;

    // The calling thread's value.
    uintptr_t get() const noexcept
    {
        // A thread's own claim is seen by itself: none at all means none of its own either.
        if (used.load(std::memory_order_relaxed) == 0)
            return 0;
        const Slot* slot = find(std::this_thread::get_id());
        return slot != nullptr ? slot->value : 0;
    }

    // Sets the calling thread's value; false when a non-zero value found no free slot.
    bool set(uintptr_t value) noexcept
    {
        const std::thread::id self = std::this_thread::get_id();
        Slot* slot = find(self);
        if (slot == nullptr) {
            if (value == 0)
                return true;
            slot = claim(self);
            if (slot == nullptr)
                return false;
        }
        slot->value = value;
        if (value == 0) {
            slot->thread.store(std::thread::id(), std::memory_order_release);
            used.fetch_sub(1, std::memory_order_relaxed);
        }
        return true;
    }

    // The value for the life of a scope, the previous one restored after it.
    class CScope {
    public:
        CScope(CThreadMarks& marks, uintptr_t value) noexcept : marks(marks), previous(marks.get())
        {
            marks.set(value);
        }
        ~CScope() { marks.set(previous); }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CThreadMarks& marks;
        uintptr_t previous;
    };

private:
    struct Slot {
        std::atomic<std::thread::id> thread{};
        uintptr_t value = 0;
    };

    // Slots are searched from a place that depends on the thread, so that a thread usually
    // finds its own (or a free one) at the first try.
    static size_t start(std::thread::id thread) noexcept { return std::hash<std::thread::id>{}(thread) % Capacity; }

    const Slot* find(std::thread::id self) const noexcept
    {
        const size_t first = start(self);
        for (size_t i = 0; i < Capacity; ++i) {
            const Slot& slot = slots[(first + i) % Capacity];
            if (slot.thread.load(std::memory_order_acquire) == self)
                return &slot;
        }
        return nullptr;
    }
    Slot* find(std::thread::id self) noexcept
    {
        return const_cast<Slot*>(static_cast<const CThreadMarks*>(this)->find(self));
    }

    Slot* claim(std::thread::id self) noexcept
    {
        const size_t first = start(self);
        for (size_t i = 0; i < Capacity; ++i) {
            Slot& slot = slots[(first + i) % Capacity];
            std::thread::id none;
            if (slot.thread.load(std::memory_order_relaxed) == none &&
                slot.thread.compare_exchange_strong(none, self, std::memory_order_acquire, std::memory_order_relaxed)) {
                used.fetch_add(1, std::memory_order_relaxed);
                return &slot;
            }
        }
        return nullptr;
    }

    Slot slots[Capacity];
    // Slots claimed now.
    std::atomic<int32_t> used{0};
};

} // namespace zel
