#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

// A run loop that can serve the main loop (CMainLoop): the host's, through an adapter of the
// plug-in format, or a fake in tests. While it serves, the main loop registers its timers and
// descriptor watches here as handlers, and the loop calls them back on the thread that serves
// it, possibly from inside the registering calls.
//
// The main loop calls in under its state lock, from whatever thread adds or removes a timer or
// watch, and holds a reference from the first attachment of the loop to the last detachment.
class CRunLoop {
public:
    // What the loop calls: a timer at each of its ticks, a watch while its descriptor is
    // readable. Reference-counted: the loop holds a reference from the handler's addition to its
    // removal (longer if it likes) and one more across each call, so that a call that removes
    // its own handler runs to its end.
    class CHandler {
    public:
        CHandler() noexcept = default;
        CHandler(const CHandler&) = delete;
        CHandler& operator=(const CHandler&) = delete;

        virtual void onCall() = 0;

        void addRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
        void release() noexcept
        {
            if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete this;
        }

    protected:
        virtual ~CHandler() = default;

    private:
        std::atomic<uint32_t> refs{1};
    };

    virtual void addRef() noexcept = 0;
    virtual void release() noexcept = 0;

    // Calls handler every intervalMs milliseconds, the first time one interval after now.
    // Returns 0, or the loop's refusal code (then the loop holds no reference).
    virtual int32_t addTimer(CHandler* handler, uint64_t intervalMs) = 0;
    virtual void removeTimer(CHandler* handler) = 0;
    // Calls handler whenever fd is readable; 0 or the loop's refusal code.
    virtual int32_t addWatch(CHandler* handler, int fd) = 0;
    virtual void removeWatch(CHandler* handler) = 0;

protected:
    ~CRunLoop() = default;
};

} // namespace zel
