#pragma once

// The objects the main loop hands to the host's run loop, shared by the files of CMainLoop.

#include <atomic>

#include "pluginterfaces/gui/iplugview.h"

#include "Platform/CMainLoop.h"

namespace zel {

using Steinberg::kNoInterface;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::FUnknownPrivate::iidEqual;

// An object handed to the host: it answers for one interface and lives as long as the host or we
// hold a reference to it. The interface's id comes with the construction: the SDK's id constants
// have internal linkage, which a template argument would give to the classes made from it.
template <class Interface>
class CHostObject : public Interface {
public:
    explicit CHostObject(const Steinberg::TUID& id) noexcept : interfaceId(id) {}

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, interfaceId)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~CHostObject() = default;

private:
    const Steinberg::TUID& interfaceId;
    std::atomic<uint32> refs{1};
};

// The host's view of one timer. Reference-counted as the host expects; our own reference is
// dropped when the timer is removed or leaves the host, and a host that keeps one longer gets
// a handler that does nothing.
class CMainLoop::CHostTimer final : public CHostObject<Steinberg::Linux::ITimerHandler> {
public:
    CHostTimer(CMainLoop* owner, TimerId timerId) noexcept
        : CHostObject(Steinberg::Linux::ITimerHandler_iid), loop(owner), id(timerId) {}

    void PLUGIN_API onTimer() override
    {
        CMainLoop* owner = loop.load(std::memory_order_acquire);
        if (owner == nullptr)
            return;
        const CHostEntry entry(CHostEntry::bounded);
        if (!entry.entered())
            return;
        // The call may remove the timer and with it our own reference.
        addRef();
        owner->enterHostCall();
        owner->onHostTimer(id);
        owner->leaveHostCall();
        release();
    }

    std::atomic<CMainLoop*> loop; // null once the timer has left the host
    const TimerId id;

private:
    ~CHostTimer() override = default;
};

// The host's view of one descriptor watch, reference-counted like CHostTimer.
class CMainLoop::CHostWatch final : public CHostObject<Steinberg::Linux::IEventHandler> {
public:
    CHostWatch(CMainLoop* owner, WatchId watchId) noexcept
        : CHostObject(Steinberg::Linux::IEventHandler_iid), loop(owner), id(watchId) {}

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override
    {
        CMainLoop* owner = loop.load(std::memory_order_acquire);
        if (owner == nullptr)
            return;
        const CHostEntry entry(CHostEntry::bounded);
        if (!entry.entered())
            return;
        // The call may remove the watch and with it our own reference.
        addRef();
        owner->enterHostCall();
        owner->onHostWatch(id);
        owner->leaveHostCall();
        release();
    }

    std::atomic<CMainLoop*> loop; // null once the watch has left the host
    const WatchId id;

private:
    ~CHostWatch() override = default;
};

// Watches the eventfd that post() writes, so the host runs posted calls on its own loop.
class CMainLoop::CWakeHandler final : public CHostObject<Steinberg::Linux::IEventHandler> {
public:
    explicit CWakeHandler(CMainLoop* owner) noexcept : CHostObject(Steinberg::Linux::IEventHandler_iid), loop(owner) {}

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override
    {
        CMainLoop* owner = loop.load(std::memory_order_acquire);
        if (owner == nullptr)
            return;
        const CHostEntry entry(CHostEntry::bounded);
        if (entry.entered())
            owner->onWake();
    }

    std::atomic<CMainLoop*> loop; // null once the loop is gone

private:
    ~CWakeHandler() override = default;
};

} // namespace zel
