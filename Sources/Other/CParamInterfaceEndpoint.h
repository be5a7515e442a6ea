#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CString.h"

namespace zel {

class CError;
class CInputStream;
class CMemoryReader;

// What both ends of the interface share: a connector hands each message to its endpoint, which
// reads the event name and runs that event on itself while holding its recursive mutex; the
// event's handler reads its payload from getMessageReader(). The mutex keeps one message's
// reader position from being disturbed by another message on the same end.
class CParamInterfaceEndpoint {
public:
    CParamInterfaceEndpoint() = default;
    CParamInterfaceEndpoint(const CParamInterfaceEndpoint&) = delete;
    CParamInterfaceEndpoint& operator=(const CParamInterfaceEndpoint&) = delete;
    virtual ~CParamInterfaceEndpoint();

    std::recursive_mutex& getEndpointMutex() noexcept { return endpointMutex; }

    // Runs one message: under the endpoint mutex points the reader at it, reads the event name
    // and runs that event. Errors get a location line with context (the connector's name).
    CError* runMessage(CMemoryReader& message, const CString& context);

    // A count the base end moves, lock-free, whenever it has made something that clients fetch
    // by asking (the audio thread's blocks, whose measurements editors request): a client that
    // finds it unchanged since its last request has nothing new to ask for. False when the end
    // keeps no such count.
    virtual bool readNewsCount(uint32_t& count) noexcept
    {
        (void)count;
        return false;
    }

protected:
    // Runs the named event of the object (CObject::runEvent).
    virtual CError* runMessageEvent(const CString& name) = 0;
    // The message being run; valid only inside a handler.
    CInputStream* getMessageReader() const noexcept { return messageReader; }

private:
    std::recursive_mutex endpointMutex;
    CInputStream* messageReader = nullptr;
};

} // namespace zel
