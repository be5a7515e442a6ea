#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

// Whoever keeps something of a thread for an owner (an instance, an editor of it) and must move
// it when the owner's work moves to another thread. A follower is told on the owner's new thread,
// once per move: at the first tell() there after the owner's thread differs from the one it last
// heard of (the thread that added it, at first).
//
// A removal waits for a call of the follower running on another thread, as a timer's removal
// does, so its user may go right after it. Any thread.
class CThreadFollowers {
public:
    using Proc = void (*)(void* user);

    // Ignored for a null owner or proc.
    void add(const void* owner, Proc proc, void* user);
    // Unknown followers are ignored. Safe inside the follower's own call.
    void remove(const void* owner, Proc proc, void* user);
    // Calls, on the calling thread, every follower of the owners given (those whose work the
    // calling thread does now) that has not heard of this thread yet. No lock is held across a
    // call: a follower may add, remove or tell others.
    void tell(const std::vector<const void*>& ownersHere);
    int32_t getCount() const;

private:
    struct CEntry {
        uint64_t id;
        const void* owner;
        Proc proc;
        void* user;
        std::thread::id told;   // the thread the follower last heard of
        std::thread::id callOn; // the thread inside its call now, if any
    };

    mutable std::mutex lock;
    std::condition_variable callEnded;
    std::vector<CEntry> entries;
    uint64_t nextId = 1;
};

} // namespace zel
