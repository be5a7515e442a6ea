#include "Audio/VST/CVST3RunLoop.h"

#include <atomic>

#include "Platform/CMainLoop.h"

namespace zel {

using Steinberg::kNoInterface;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::FUnknownPrivate::iidEqual;

namespace {

// Guards the list of adapters. Constant-initialised and trivially destructible: the main loop
// may let go of its adapters as the library unloads, after the exit-time destructors ran.
std::mutex adaptersLock;

} // namespace

CVST3RunLoop* CVST3RunLoop::first = nullptr;

// An object handed to the host for one of the main loop's handlers: it answers for one interface
// and lives as long as the host or we hold a reference to it. The interface's id comes with the
// construction: the SDK's id constants have internal linkage, which a template argument would
// give to the classes made from it.
template <class Interface>
class CVST3RunLoop::CHostObject : public Interface {
public:
    CHostObject(const Steinberg::TUID& id, CHandler* h) noexcept : interfaceId(id), handler(h) { handler->addRef(); }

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
    virtual ~CHostObject() { handler->release(); }

    // The host's call. The handler may remove itself, and with it our own reference, while a
    // host that holds none across its calls still runs it.
    void call()
    {
        addRef();
        handler->onCall();
        release();
    }

private:
    const Steinberg::TUID& interfaceId;
    std::atomic<uint32> refs{1};
    CHandler* const handler;
};

class CVST3RunLoop::CTimerObject final : public CHostObject<Steinberg::Linux::ITimerHandler> {
public:
    explicit CTimerObject(CHandler* h) noexcept : CHostObject(Steinberg::Linux::ITimerHandler_iid, h) {}

    void PLUGIN_API onTimer() override { call(); }

private:
    ~CTimerObject() override = default;
};

class CVST3RunLoop::CEventObject final : public CHostObject<Steinberg::Linux::IEventHandler> {
public:
    explicit CEventObject(CHandler* h) noexcept : CHostObject(Steinberg::Linux::IEventHandler_iid, h) {}

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { call(); }

private:
    ~CEventObject() override = default;
};

bool CVST3RunLoop::attach(CMainLoop& loop, Steinberg::Linux::IRunLoop* hostLoop)
{
    if (hostLoop == nullptr)
        return false;
    CVST3RunLoop* adapter = find(hostLoop, true);
    const bool attached = loop.attachRunLoop(adapter);
    adapter->release();
    return attached;
}

void CVST3RunLoop::detach(CMainLoop& loop, Steinberg::Linux::IRunLoop* hostLoop)
{
    CVST3RunLoop* adapter = find(hostLoop, false);
    if (adapter == nullptr)
        return;
    loop.detachRunLoop(adapter);
    adapter->release();
}

CVST3RunLoop::CVST3RunLoop(Steinberg::Linux::IRunLoop* hostLoop) noexcept : host(hostLoop)
{
    host->addRef();
}

CVST3RunLoop::~CVST3RunLoop()
{
    host->release();
}

CVST3RunLoop* CVST3RunLoop::find(Steinberg::Linux::IRunLoop* hostLoop, bool make)
{
    std::lock_guard<std::mutex> guard(adaptersLock);
    for (CVST3RunLoop* adapter = first; adapter != nullptr; adapter = adapter->next) {
        if (adapter->host == hostLoop) {
            ++adapter->refs;
            return adapter;
        }
    }
    if (!make)
        return nullptr;
    auto* adapter = new CVST3RunLoop(hostLoop);
    adapter->next = first;
    first = adapter;
    return adapter;
}

void CVST3RunLoop::addRef() noexcept
{
    std::lock_guard<std::mutex> guard(adaptersLock);
    ++refs;
}

void CVST3RunLoop::release() noexcept
{
    {
        std::lock_guard<std::mutex> guard(adaptersLock);
        if (--refs > 0)
            return;
        CVST3RunLoop** link = &first;
        while (*link != this)
            link = &(*link)->next;
        *link = next;
    }
    delete this;
}

template <class Object>
Object* CVST3RunLoop::take(std::map<CHandler*, Object*>& objects, CHandler* handler, Object* expected)
{
    std::lock_guard<std::mutex> guard(objectLock);
    auto it = objects.find(handler);
    if (it == objects.end() || (expected != nullptr && it->second != expected))
        return nullptr;
    Object* object = it->second;
    objects.erase(it);
    return object;
}

int32_t CVST3RunLoop::addTimer(CHandler* handler, uint64_t intervalMs)
{
    auto* object = new CTimerObject(handler);
    {
        std::lock_guard<std::mutex> guard(objectLock);
        timers[handler] = object;
    }
    // Filed first: the host may call the handler, which may remove it, before it answers.
    const tresult result = host->registerTimer(object, intervalMs);
    if (result != kResultOk && take(timers, handler, object) != nullptr)
        object->release();
    return int32_t(result);
}

void CVST3RunLoop::removeTimer(CHandler* handler)
{
    CTimerObject* object = take(timers, handler);
    if (object == nullptr)
        return;
    host->unregisterTimer(object);
    object->release();
}

int32_t CVST3RunLoop::addWatch(CHandler* handler, int fd)
{
    auto* object = new CEventObject(handler);
    {
        std::lock_guard<std::mutex> guard(objectLock);
        watches[handler] = object;
    }
    const tresult result = host->registerEventHandler(object, fd);
    if (result != kResultOk && take(watches, handler, object) != nullptr)
        object->release();
    return int32_t(result);
}

void CVST3RunLoop::removeWatch(CHandler* handler)
{
    CEventObject* object = take(watches, handler);
    if (object == nullptr)
        return;
    host->unregisterEventHandler(object);
    object->release();
}

} // namespace zel
