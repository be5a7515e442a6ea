#pragma once

#include <pthread.h>

#include <cstdint>

namespace zel {

// One system thread: creation with the framework's scheduling choices, joining, naming.
// Owned and driven by a single thread; start and join must not run concurrently.
class CNativeThread {
public:
    using EntryFunction = void* (*)(void*);
    // The signature of pthread_create.
    using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, EntryFunction, void*);

    enum class StartResult { started, attributesFailed, createFailed };

    // The longest thread name the system keeps, in bytes.
    static constexpr int kMaxNameBytes = 15;

    CNativeThread() noexcept = default;
    CNativeThread(const CNativeThread&) = delete;
    CNativeThread& operator=(const CNativeThread&) = delete;
    ~CNativeThread();

    // Starts entry(argument) on a new joinable thread with the platform's default stack.
    // highPriority asks for round-robin real-time scheduling at its highest priority with
    // system scope; when the system refuses that (ordinary users may not), the thread is
    // started with default scheduling instead. Otherwise scheduling is inherited.
    StartResult start(EntryFunction entry, void* argument, bool highPriority) noexcept;

    // Waits for the thread to end and releases its attributes. Only after a successful start.
    void join() noexcept;

    bool isStarted() const noexcept { return started; }
    // The 64-bit handle of the last started thread.
    uint64_t getHandle() const noexcept { return uint64_t(handle); }

    static uint64_t currentHandle() noexcept { return uint64_t(pthread_self()); }
    // The calling thread's id as the system knows it (its task id): unlike a handle, which the
    // library hands to the next thread it starts, no other thread has it while this one lives.
    static int32_t currentSystemId() noexcept;
    // Whether the thread of this process with that system id has ended (a process forked since
    // has none of its parent's other threads); false while it runs, or where the system does not
    // tell.
    static bool hasEnded(int32_t systemId) noexcept;
    // Names the calling thread as the system shows it: the UTF-8 text cut to kMaxNameBytes,
    // never inside a character.
    static void setCurrentName(const char* utf8) noexcept;
    // The number of processors online; 1 when the system cannot tell.
    static int32_t getOnlineProcessorCount() noexcept;

    // Replaces the function every start calls to create a thread and returns the previous one.
    // Only tests use it, to see the attributes and to make the system refuse.
    static CreateFunction setCreateFunction(CreateFunction create) noexcept;

private:
    pthread_t handle{};
    pthread_attr_t attributes{};
    bool started = false; // attributes are initialised and the thread is joinable
};

static_assert(sizeof(pthread_t) == sizeof(uint64_t), "thread handles are 64-bit");

} // namespace zel
