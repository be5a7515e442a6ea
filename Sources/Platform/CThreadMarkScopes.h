#pragma once

#include <cstdint>
#include <thread>

#include "Platform/CSpinLock.h"

namespace zel {

// A value that a thread holds for the length of a scope, for any number of threads at once:
// each scope is its own record, linked into a list while it lasts, so nothing is allocated and no
// table fills up (a CThreadMarks of 64 slots leaves a 65th thread without a value). A thread's
// value is that of its innermost open scope, 0 outside them all. Not a thread_local, for the
// reasons CThreadMarks gives. The list is walked and linked under a spin lock held only for
// that: an audio thread may read it, and it holds as many records as threads are inside scopes.
class CThreadMarkScopes {
public:
    constexpr CThreadMarkScopes() noexcept = default;
    CThreadMarkScopes(const CThreadMarkScopes&) = delete;
    CThreadMarkScopes& operator=(const CThreadMarkScopes&) = delete;

    class CScope {
    public:
        // Opens the scope on the calling thread; it must close on the same thread.
        CScope(CThreadMarkScopes& marks, uintptr_t value) noexcept
            : marks(marks), thread(std::this_thread::get_id()), value(value)
        {
            marks.lock.lock();
            next = marks.head;
            if (next != nullptr)
                next->previous = this;
            marks.head = this;
            marks.lock.unlock();
        }
        ~CScope()
        {
            marks.lock.lock();
            if (previous != nullptr)
                previous->next = next;
            else
                marks.head = next;
            if (next != nullptr)
                next->previous = previous;
            marks.lock.unlock();
        }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        friend class CThreadMarkScopes;
        CThreadMarkScopes& marks;
        const std::thread::id thread;
        const uintptr_t value;
        CScope* next = nullptr;
        CScope* previous = nullptr;
    };

    // The calling thread's value: its latest scope's, since scopes open at the list's head.
    uintptr_t get() const noexcept
    {
        const std::thread::id self = std::this_thread::get_id();
        lock.lock();
        uintptr_t found = 0;
        for (const CScope* s = head; s != nullptr; s = s->next) {
            if (s->thread == self) {
                found = s->value;
                break;
            }
        }
        lock.unlock();
        return found;
    }

private:
    mutable CSpinLock lock;
    CScope* head = nullptr;
};

} // namespace zel
