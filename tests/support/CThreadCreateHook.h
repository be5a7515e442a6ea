/*
 * Installs a static replacement for the framework's thread-creation function and puts the former
 * one back on destruction. Each creation request has its attributes read, is refused or passed on
 * according to the current mode, and is logged with its result. Mode and log sit in one
 * process-wide state behind a mutex, so tests may query them while other threads start threads.
 * Two helpers report what the calling thread really got.
 */
#pragma once

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/CNativeThread.h"

namespace zel::test {

// Takes the place of pthread_create for every thread the framework starts while it lives:
// records the scheduling each creation asked for and can make the system refuse real-time
// scheduling (as it does for ordinary users) or refuse every thread.
class CThreadCreateHook {
public:
    enum class Mode { pass, refuseRealtime, refuseAll };

    struct Attempt {
        int inheritSched;
        int policy;
        int priority;
        int scope;
        int detachState;
        int result;
    };

    explicit CThreadCreateHook(Mode mode = Mode::pass)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().mode = mode;
        // The state outlives each hook, so attempts logged under an earlier one must be dropped
        // here.
        state().attempts.clear();
        previous = CNativeThread::setCreateFunction(&create);
    }

    // Hooks that overlap must end in reverse order, or a stale function is put back.
    ~CThreadCreateHook() { CNativeThread::setCreateFunction(previous); }

    CThreadCreateHook(const CThreadCreateHook&) = delete;
    CThreadCreateHook& operator=(const CThreadCreateHook&) = delete;

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().mode = mode;
    }

    std::vector<Attempt> attempts() const
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().attempts;
    }

    // Threads actually created.
    int createdCount() const
    {
        int n = 0;
        // Walks a copy, so the lock is not held while counting: results 0, EPERM, 0 give 2.
        for (const Attempt& a : attempts())
            n += a.result == 0 ? 1 : 0;
        return n;
    }

private:
    struct State {
        std::mutex mutex;
        Mode mode = Mode::pass;
        std::vector<Attempt> attempts;
    };

    static State& state()
    {
        static State s;
        return s;
    }

    static int create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                      void* argument)
    {
        Attempt a{};
        pthread_attr_getinheritsched(attributes, &a.inheritSched);
        pthread_attr_getschedpolicy(attributes, &a.policy);
        sched_param parameters{};
        pthread_attr_getschedparam(attributes, &parameters);
        a.priority = parameters.sched_priority;
        pthread_attr_getscope(attributes, &a.scope);
        pthread_attr_getdetachstate(attributes, &a.detachState);

        std::lock_guard<std::mutex> guard(state().mutex);
        // The policy attribute counts only with explicit scheduling: SCHED_FIFO with
        // PTHREAD_INHERIT_SCHED is not refused.
        const bool realtime = a.inheritSched == PTHREAD_EXPLICIT_SCHED && a.policy != SCHED_OTHER;
        if (state().mode == Mode::refuseAll)
            a.result = EAGAIN;
        else if (state().mode == Mode::refuseRealtime && realtime)
            a.result = EPERM;
        else
            a.result = pthread_create(thread, attributes, entry, argument);
        state().attempts.push_back(a);
        return a.result;
    }

    CNativeThread::CreateFunction previous;
};

// The calling thread's name as the system shows it.
inline std::string currentThreadSystemName()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The calling thread's scheduling policy.
inline int currentThreadPolicy()
{
    // Stays -1 if the query fails.
    int policy = -1;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &policy, &parameters);
    return policy;
}

} // namespace zel::test
