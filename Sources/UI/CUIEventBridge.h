#pragma once

#include <cstdint>

#include "Core/CObjectEventBridge.h"

namespace zel {

class CObjectEventBridgeHandler;

// The event bridge of an editor: any thread posts a parameter set, which waits under a new id
// in a process-wide table and is delivered on the thread that made the bridge (the editor's
// main thread) by a call posted to the main loop.
//
// The posted call carries only the pair (bridge, id) and looks it up in the table before it
// touches the bridge: a bridge discarded or destroyed before the call runs has left the table,
// and ids are never reused while the counter has not wrapped, so a later bridge at the same
// address does not take over the call.
class CUIEventBridge : public CObjectEventBridge {
public:
    // Enters the bridge in the table, bound to the calling thread; handler is not owned.
    explicit CUIEventBridge(CObjectEventBridgeHandler* handler);
    // Discards what is pending, then stops the idle worker threads of the process: closing an
    // editor gives back the threads its paints borrowed.
    ~CUIEventBridge() override;
    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    // Any thread but the audio thread (it takes the main loop's mutex and allocates). Never
    // fails: after discardPending the call is dropped.
    CError* post(const CAttrMap& params) override;

    // The delivery of one posted id, on the bridge's thread: takes the parameter set out of
    // the table and runs it through the handler. An id no longer in the table (the bridge was
    // discarded) runs nothing and succeeds.
    static CError* runPosted(CUIEventBridge* bridge, int32_t id);

    // Every bridge bound to thread from (an editor may hold several) moves to thread to, with
    // its holder: what waits, and what comes, runs there.
    static void moveThread(uint64_t from, uint64_t to);

    // Deliveries run on a thread other than their bridge's and queued again for it, since the
    // process started (a host that serves the loop from another thread would make them without
    // end until the editor follows it).
    static uint64_t getRequeueCount();

    // Unregisters the bridge and deletes everything pending; later posts are dropped.
    void discardPending();

    CObjectEventBridgeHandler* getHandler() const noexcept { return handler; }

    // For tests: the id the next post gets, and the number of parameter sets this bridge has
    // waiting.
    static uint32_t peekNextId();
    int32_t getPendingCount() const;

private:
    // Queues the delivery of id on the main loop.
    static void schedule(CUIEventBridge* bridge, int32_t id);

    CObjectEventBridgeHandler* handler;
};

} // namespace zel
