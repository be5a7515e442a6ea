#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Other/CDataBlock.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CMemoryReader;
class CParamInterfaceClientConnectorUni;
class CParamInterfaceEndpoint;

// The audio side's end of the interface: a queue of messages per registered editor client.
// Any thread may queue (the audio thread included): only the queue spin lock is taken, blocks
// come from the pools and are moved in, so a producer never waits for an editor. Editors take
// their messages on their own main thread with popMessage. Messages from editors run at once,
// on the sender's thread, on the base object (processClientData).
class CParamInterfaceBaseConnector : public CObject {
public:
    // Client id that addresses every registered client.
    static constexpr int32_t allClients = -1;
    // Client ids stay below 2^15 so that a subscription id (client id << 16 | counter) is a
    // positive i32 whose arithmetic shift gives the client back; -1 (every client) can never
    // be decoded from one.
    static constexpr int32_t maxClientId = 0x7fff;
    // Per-client subscription counters use the low 16 bits and are never 0.
    static constexpr int32_t maxCounter = 0xffff;

    CParamInterfaceBaseConnector() = default;
    ~CParamInterfaceBaseConnector() override;

    // The object that runs client messages: set by its init, cleared (null) by its deinit.
    void setBase(CParamInterfaceEndpoint* object);
    // Runs one client message on the base object, under the connector mutex and then the
    // object's own; "No base object defined." while there is none.
    CError* processClientData(CMemoryReader& message);

    // Queues block for one client, or for every client in ascending id order with allClients.
    // The block is left empty when it was queued; a block for an unknown client is dropped.
    // A client queued for on its own thread (a host's call on the editor's main thread) hears
    // of it at once, after the queue lock (CParamInterfaceClientConnectorUni::onMessageQueued).
    void sendToClient(int32_t clientId, CDataBlock& block);

    // The base object's news count (CParamInterfaceEndpoint::readNewsCount); false without a
    // base object or a count.
    bool readNewsCount(uint32_t& count);

    // Moves the client's oldest message into out; false (out empty) when there is none.
    bool popMessage(int32_t clientId, CDataBlock& out);

    // Byte count of the client's oldest message, 0 when there is none.
    int32_t peekMessageSize(int32_t clientId);

    // Records a client connector and returns its id: 0 for the first, then counting up. After
    // maxClientId the ids wrap to 1, skipping ids still registered; -1 when every id is taken.
    int32_t registerClient(CParamInterfaceClientConnectorUni* client);

    // Forgets a client and discards its pending messages.
    void removeClient(int32_t clientId);

    // The id after last in 1..max, wrapping and skipping ids for which inUse(id) is true; -1
    // when every id is in use. Shared by client ids and subscription counters.
    template <typename InUse>
    static int32_t nextFreeId(int32_t last, int32_t max, InUse inUse)
    {
        int32_t id = last;
        for (int32_t tries = 0; tries < max; ++tries) {
            id = id >= max ? 1 : id + 1;
            if (!inUse(id))
                return id;
        }
        return -1;
    }

private:
    // A registered client; the queue is created when its first message arrives.
    struct CClientEntry {
        int32_t id;
        CParamInterfaceClientConnectorUni* connector;
        CPtrArray<CDataBlock>* queue;
    };

    int32_t findClient(int32_t clientId) const noexcept;
    static void append(CClientEntry& entry, CDataBlock* block);

    // Guards base; held for the whole run of a client message.
    std::recursive_mutex mutex;
    CParamInterfaceEndpoint* base = nullptr;
    // Guards clients, every queue and lastClientId. Held only for array operations and block
    // copies, never while calling out.
    CSpinLock queueLock;
    // Sorted by ascending id, so a broadcast reaches the clients in id order.
    CArray<CClientEntry> clients;
    int32_t lastClientId = -1;
};

} // namespace zel
