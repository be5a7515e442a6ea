/*
 * Keeps callbacks registered per owner and runs them on the thread that now does the owner's work,
 * once per change of thread. The tell method marks an entry through callOn, releases the mutex for
 * the call and clears the mark afterwards, while remove waits on callEnded as long as another
 * thread holds that mark. Entries are looked up again after each unlocked stretch, because the
 * vector may have changed meanwhile.
 */
#include "Platform/CThreadFollowers.h"

#include <algorithm>

namespace zel {

void CThreadFollowers::add(const void* owner, Proc proc, void* user)
{
    if (owner == nullptr || proc == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock);
    // The adding thread counts as already told, so tell skips the entry there until another thread
    // has told it.
    entries.push_back(CEntry{nextId++, owner, proc, user, std::this_thread::get_id(), std::thread::id()});
}

void CThreadFollowers::remove(const void* owner, Proc proc, void* user)
{
    std::unique_lock<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const CEntry& e) {
            return e.owner == owner && e.proc == proc && e.user == user;
        });
        if (it == entries.end())
            return;
        // A call on another thread may still use the follower's user: it ends first.
        if (it->callOn != std::thread::id() && it->callOn != self) {
            // Waiting releases the mutex, which can leave the iterator stale, so the search starts
            // over.
            callEnded.wait(guard);
            continue;
        }
        entries.erase(it);
        return;
    }
}

void CThreadFollowers::tell(const std::vector<const void*>& ownersHere)
{
    if (ownersHere.empty())
        return;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock);
    std::vector<uint64_t> due;
    for (const CEntry& e : entries)
        if (e.told != self && e.callOn == std::thread::id() &&
            std::find(ownersHere.begin(), ownersHere.end(), e.owner) != ownersHere.end())
            due.push_back(e.id);
    for (uint64_t id : due) {
        // An earlier call may have removed it.
        auto it = std::find_if(entries.begin(), entries.end(), [id](const CEntry& e) { return e.id == id; });
        if (it == entries.end() || it->callOn != std::thread::id())
            continue;
        // Both marks are set before unlocking, so a nested or concurrent tell skips this entry
        // during the call.
        it->told = self;
        it->callOn = self;
        const Proc proc = it->proc;
        void* const user = it->user;
        guard.unlock();
        proc(user);
        guard.lock();
        it = std::find_if(entries.begin(), entries.end(), [id](const CEntry& e) { return e.id == id; });
        if (it != entries.end())
            it->callOn = std::thread::id();
        callEnded.notify_all();
    }
}

int32_t CThreadFollowers::getCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return int32_t(entries.size());
}

} // namespace zel
