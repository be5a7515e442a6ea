#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Other/CDataBlock.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CParamInterfaceEndpoint;

// The editor's end of the interface: messages to the audio side go out with sendToBase, and
// messages from it are collected in the incoming queue and run on the client object on the
// connector's own (main) thread.
class CParamInterfaceClientConnector : public CObject {
public:
    CParamInterfaceClientConnector();
    ~CParamInterfaceClientConnector() override;

    // Subscribes the connector to its own "process-base-data-proxy", so that messages that
    // arrive on another thread are run through the connector's event bridge.
    CError* init() override;

    // Called by the client's init and deinit; setClient returns the client id.
    int32_t setClient(CParamInterfaceEndpoint* client);
    void clearClient();
    int32_t getClientId() const noexcept { return clientId; }

    // Runs a message on the audio side now, on this thread; true when it ran without error.
    virtual bool sendToBase(CDataBlock& block) = 0;
    // Fetches queued base messages; nothing in the base class.
    virtual CError* pollBaseData();
    // The base side's news count (CParamInterfaceEndpoint::readNewsCount); false when this
    // connector cannot tell, so that a client asks as if there were news.
    virtual bool readBaseNews(uint32_t& count)
    {
        (void)count;
        return false;
    }
    // Runs the queued base messages on the client object; the first failure ends the batch.
    virtual CError* onProcessBaseData();

    // Appends a base message (moved) and announces it.
    void receiveBaseData(CDataBlock& block);

    static void declareAttributes(CClassDescriptor* descriptor);

protected:
    int32_t clientId = -1;

private:
    // Guards client.
    std::recursive_mutex mutex;
    CParamInterfaceEndpoint* client = nullptr;
    // Guards incoming, which is taken away whole by each delivery.
    CSpinLock incomingLock;
    CPtrArray<CDataBlock>* incoming = nullptr;
};

} // namespace zel
