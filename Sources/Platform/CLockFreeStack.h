#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "CLockFreeStack needs a 16-byte compare-and-swap: build with -mcx16"
#endif

namespace zel {

// Intrusive lock-free LIFO. A node's first 8 bytes hold the link while it is on
// the stack; the rest of the node is left alone.
//
// The head is a {pointer, tag} pair swapped with one 16-byte compare-and-swap.
// The tag holds a generation that every push and pop advances, so a pop whose
// head was taken and pushed back meanwhile (ABA) fails and retries, and the
// number of nodes, which a reader takes from one load.
//
// A pop may read the link of a node that another thread has just popped, so a
// node's memory must stay mapped while the stack is in use (nodes may be
// reused freely, never returned to the system).
class alignas(16) CLockFreeStack {
public:
    constexpr CLockFreeStack() noexcept = default;
    CLockFreeStack(const CLockFreeStack&) = delete;
    CLockFreeStack& operator=(const CLockFreeStack&) = delete;

    void push(void* node) noexcept { pushChain(node, node, 1); }

    // Pushes a chain of `count` nodes already linked first -> ... -> last in one
    // step; afterwards first is the top. last's link is overwritten.
    void pushChain(void* first, void* last, uint64_t count) noexcept
    {
        uint64_t seen = __atomic_load_n(&tag, __ATOMIC_ACQUIRE);
        void* top = __atomic_load_n(&head, __ATOMIC_ACQUIRE);
        for (;;) {
            writeLink(last, top);
            const uint64_t nodes = std::min(nodesOf(seen) + std::min(count, kMaxCounted), kMaxCounted);
            if (compareAndSwap(top, seen, first, nextTag(seen, nodes)))
                return;
            seen = __atomic_load_n(&tag, __ATOMIC_ACQUIRE);
            top = __atomic_load_n(&head, __ATOMIC_ACQUIRE);
        }
    }

    void* pop() noexcept
    {
        for (;;) {
            // Tag first: if the swap below succeeds, nothing changed since this
            // load, so the head and its link read after it are consistent with
            // each other.
            const uint64_t seen = __atomic_load_n(&tag, __ATOMIC_ACQUIRE);
            void* top = __atomic_load_n(&head, __ATOMIC_ACQUIRE);
            if (!top)
                return nullptr;
            void* next = readLink(top);
            const uint64_t nodes = nodesOf(seen);
            if (compareAndSwap(top, seen, next, nextTag(seen, nodes > 0 ? nodes - 1 : 0)))
                return top;
            pause();
        }
    }

    // Takes every node in one swap: the top of their chain (linked down to null), and in `count`
    // its length as countAtLeast gives it. A list of many nodes is set aside without touching any.
    void* takeAll(uint64_t& count) noexcept
    {
        for (;;) {
            const uint64_t seen = __atomic_load_n(&tag, __ATOMIC_ACQUIRE);
            void* top = __atomic_load_n(&head, __ATOMIC_ACQUIRE);
            if (compareAndSwap(top, seen, nullptr, nextTag(seen, 0))) {
                count = nodesOf(seen);
                return top;
            }
            pause();
        }
    }

    // Puts a chain takeAll gave back whole, in one swap, if the stack is empty at that moment;
    // otherwise changes nothing and returns false.
    bool putBackIfEmpty(void* top, uint64_t count) noexcept
    {
        const uint64_t seen = __atomic_load_n(&tag, __ATOMIC_ACQUIRE);
        return top == nullptr
               || compareAndSwap(nullptr, seen, top, nextTag(seen, std::min(count, kMaxCounted)));
    }

    bool isEmpty() const noexcept { return __atomic_load_n(&head, __ATOMIC_ACQUIRE) == nullptr; }

    // The number of nodes on the stack at one moment, on any thread while others
    // push and pop: exact as long as it never held kMaxCounted or more, else at
    // most the true number.
    uint64_t countAtLeast() const noexcept { return nodesOf(__atomic_load_n(&tag, __ATOMIC_ACQUIRE)); }
    static constexpr uint64_t kMaxCounted = (uint64_t(1) << 24) - 1;

    // The number of nodes on the stack. Exact only while no thread pushes or pops.
    uint64_t countWhileIdle() const noexcept
    {
        uint64_t count = 0;
        for (void* node = __atomic_load_n(&head, __ATOMIC_ACQUIRE); node != nullptr; node = readLink(node))
            ++count;
        return count;
    }

private:
    using Pair = unsigned __int128;

    // The tag: the generation in the upper 40 bits (it wraps after 2^40 swaps,
    // far beyond the swaps one thread can miss between its load and its swap),
    // the node count in the lower 24.
    static constexpr uint64_t nodesOf(uint64_t t) noexcept { return t & kMaxCounted; }
    static constexpr uint64_t nextTag(uint64_t t, uint64_t nodes) noexcept
    {
        return ((t & ~kMaxCounted) + (kMaxCounted + 1)) | nodes;
    }

    static Pair pack(void* p, uint64_t g) noexcept
    {
        return (Pair(g) << 64) | Pair(reinterpret_cast<uintptr_t>(p));
    }

    bool compareAndSwap(void* oldTop, uint64_t oldTag, void* newTop, uint64_t newTag) noexcept
    {
        // __sync with -mcx16 compiles to an inline lock cmpxchg16b (a full barrier);
        // the __atomic form would go through libatomic.
        return __sync_bool_compare_and_swap(reinterpret_cast<Pair*>(this),
                                            pack(oldTop, oldTag), pack(newTop, newTag));
    }

#if defined(__SANITIZE_THREAD__)
    // The link of a stale head may be written concurrently by the thread that
    // popped it; the swap then fails and the value is never used. Keep that
    // benign read away from the race detector.
    __attribute__((noinline, no_sanitize_thread)) static void* readLink(void* node) noexcept
    {
        return *static_cast<void* volatile*>(node);
    }
    static void writeLink(void* node, void* link) noexcept { *static_cast<void**>(node) = link; }
#elif defined(__SANITIZE_ADDRESS__)
    // The memory pools poison a block for as long as it waits on the stack, so
    // that the address sanitizer reports any use of a released block. The
    // stack itself still has to read and write the link inside it.
    __attribute__((noinline, no_sanitize_address)) static void* readLink(void* node) noexcept
    {
        return *static_cast<void* volatile*>(node);
    }
    __attribute__((noinline, no_sanitize_address)) static void writeLink(void* node, void* link) noexcept
    {
        *static_cast<void* volatile*>(node) = link;
    }
#else
    static void* readLink(void* node) noexcept { return *static_cast<void* volatile*>(node); }
    static void writeLink(void* node, void* link) noexcept { *static_cast<void**>(node) = link; }
#endif

    static void pause() noexcept { __builtin_ia32_pause(); }

    // Order matters: the swap treats {head, tag} as one little-endian 128-bit word.
    void* head = nullptr;
    uint64_t tag = 0;
};

} // namespace zel
