#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "pluginterfaces/gui/iplugview.h"

#include "Platform/CRunLoop.h"

namespace zel {

class CMainLoop;

// The host's run loop (the IRunLoop a host offers with its context or the view's frame) as a
// run loop of the main loop: the main loop's handlers go to the host as reference-counted timer
// and event handlers.
//
// One adapter for each host loop, made at its first attachment and gone when the main loop lets
// go of it, so that the main loop counts the attachments of one host loop (an instance's and its
// editor's, or several instances') as those of one loop. The adapter holds a reference to the
// host's loop while it lives. Called on any thread, as the main loop calls it.
class CVST3RunLoop final : public CRunLoop {
public:
    // Attaches hostLoop to loop through its adapter (counted, as CMainLoop::attachRunLoop);
    // false for null.
    static bool attach(CMainLoop& loop, Steinberg::Linux::IRunLoop* hostLoop);
    // Ends one attachment of hostLoop; a loop without an adapter is ignored.
    static void detach(CMainLoop& loop, Steinberg::Linux::IRunLoop* hostLoop);

    Steinberg::Linux::IRunLoop* getHostLoop() const noexcept { return host; }

    void addRef() noexcept override;
    void release() noexcept override;
    int32_t addTimer(CHandler* handler, uint64_t intervalMs) override;
    void removeTimer(CHandler* handler) override;
    int32_t addWatch(CHandler* handler, int fd) override;
    void removeWatch(CHandler* handler) override;

private:
    template <class Interface>
    class CHostObject;
    class CTimerObject;
    class CEventObject;

    explicit CVST3RunLoop(Steinberg::Linux::IRunLoop* hostLoop) noexcept;
    ~CVST3RunLoop();

    // The adapter of hostLoop with a reference for the caller; made when there is none and make
    // is set, else null.
    static CVST3RunLoop* find(Steinberg::Linux::IRunLoop* hostLoop, bool make);
    // Takes handler's object out of objects when it is there (and is expected, if given).
    template <class Object>
    Object* take(std::map<CHandler*, Object*>& objects, CHandler* handler, Object* expected = nullptr);

    // Every adapter alive, linked through next under the adapters' lock (CVST3RunLoop.cpp).
    static CVST3RunLoop* first;
    CVST3RunLoop* next = nullptr;
    int32_t refs = 1; // under the adapters' lock

    Steinberg::Linux::IRunLoop* const host;
    // The host's object of each handler added; never held across a call of the host, which may
    // call a handler from inside its registration.
    std::mutex objectLock;
    std::map<CHandler*, CTimerObject*> timers;
    std::map<CHandler*, CEventObject*> watches;
};

} // namespace zel
