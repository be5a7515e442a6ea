/*
 * Collects messages from the audio side on whatever thread they arrive and runs them later on the
 * client object. receiveBaseData queues a block and raises the proxy event, which the subscription
 * made in init turns into process-base-data; its handler takes the whole queue and runs it. The
 * queue has its own spin lock, so adding a block does not wait for a running handler.
 */
#include "Other/CParamInterfaceClientConnector.h"

#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Other/CParamInterfaceEndpoint.h"

namespace zel {

CParamInterfaceClientConnector::CParamInterfaceClientConnector() = default;

CParamInterfaceClientConnector::~CParamInterfaceClientConnector()
{
    COwnedItem<CPtrArray<CDataBlock>>::destroy(incoming);
}

void CParamInterfaceClientConnector::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CParamInterfaceClientConnector, "process-base-data", onProcessBaseData),
    };
    descriptor->declare(schema);
}

CError* CParamInterfaceClientConnector::init()
{
    if (CError* error = CObject::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    listenObject(getFullName(), CString("process-base-data-proxy"), CString("process-base-data"));
    return nullptr;
}

int32_t CParamInterfaceClientConnector::setClient(CParamInterfaceEndpoint* object)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    client = object;
    return clientId;
}

void CParamInterfaceClientConnector::clearClient()
{
    // Called from another thread, this waits for a batch in progress, since onProcessBaseData
    // holds the mutex for as long as it uses the client.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    client = nullptr;
}

CError* CParamInterfaceClientConnector::pollBaseData()
{
    return nullptr;
}

void CParamInterfaceClientConnector::receiveBaseData(CDataBlock& block)
{
    CDataBlock* queued = COwnedItem<CDataBlock>::create(std::move(block));
    incomingLock.lock();
    if (incoming == nullptr)
        incoming = COwnedItem<CPtrArray<CDataBlock>>::create();
    incoming->adopt(queued);
    incomingLock.unlock();
    // Several blocks may be queued before the event runs: the first run takes them all and a later
    // one finds nothing. If sending fails, the block stays queued for the next event.
    if (CError* error = sendEvent(CString("process-base-data-proxy"), false)) {
        printErrors(error);
        releaseError(error);
    }
}

CError* CParamInterfaceClientConnector::onProcessBaseData()
{
    incomingLock.lock();
    CPtrArray<CDataBlock>* taken = incoming;
    incoming = nullptr;
    incomingLock.unlock();
    if (taken == nullptr)
        return nullptr;
    CError* error = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        if (client == nullptr) {
            error = ZEL_ADD_ERROR(nullptr, getFullName(),
                                  "@zelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject "
                                  "No client object defined.");
        } else {
            // Held over the whole batch, so that no message from another thread runs between its
            // blocks; runMessage locks the same recursive mutex again.
            std::lock_guard<std::recursive_mutex> clientGuard(client->getEndpointMutex());
            for (CDataBlock* block : *taken) {
                CMemoryReader reader(block->getData(), block->getSize());
                error = client->runMessage(reader, getFullName());
                if (error != nullptr)
                    break;
            }
        }
    }
    // Blocks behind a failed one, or all of them when there is no client, end here without being
    // run; nothing puts them back.
    COwnedItem<CPtrArray<CDataBlock>>::destroy(taken);
    return error;
}

} // namespace zel
