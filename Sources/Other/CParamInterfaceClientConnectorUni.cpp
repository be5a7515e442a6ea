/*
 * Connects an editor to a base connector in the same process by direct calls. init finds the base
 * and registers with it, which yields the client id that later calls pass back. Outgoing messages
 * run at once on the caller's thread, while incoming ones wait at the base until a timer tick
 * makes pollBaseData move them into the inherited queue. After detachFromParent the null base
 * pointer makes sending and the news query return false and polling do nothing.
 */
#include "Other/CParamInterfaceClientConnectorUni.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObjectContext.h"
#include "Core/CPaceKeeper.h"
#include "Other/CParamInterfaceBaseConnectorUni.h"

namespace zel {

CParamInterfaceClientConnectorUni::CParamInterfaceClientConnectorUni() = default;

CParamInterfaceClientConnectorUni::~CParamInterfaceClientConnectorUni() = default;

void CParamInterfaceClientConnectorUni::declareAttributes(CClassDescriptor* descriptor)
{
    CParamInterfaceClientConnector::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CParamInterfaceClientConnectorUni, "fps", initTimer),
        ZEL_EVENT(CParamInterfaceClientConnectorUni, "timer", onTimer),
    };
    descriptor->declare(schema);
}

CError* CParamInterfaceClientConnectorUni::init()
{
    if (CError* error = CParamInterfaceClientConnector::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CObject* start = root;
    // A missing attribute, or a null pointer in it, leaves the search at this object's own root.
    if (CAttrValue* value = root->attrs.find("BaseConnectorRootPtr")) {
        if (void* pointer = value->getPtr())
            start = static_cast<CObject*>(pointer);
    }
    CParamInterfaceBaseConnectorUni* found = nullptr;
    if (CError* error = start->findObjectChecked(found, getAttrString("base-connector")))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Stored before registering, so that isOwnThread already has its answer when the base first
    // learns of this connector.
    ownThread.store(CObjectContext::currentThread(), std::memory_order_relaxed);
    baseConnector = found;
    clientId = baseConnector->registerClient(this);
    return nullptr;
}

void CParamInterfaceClientConnectorUni::detachFromParent()
{
    if (baseConnector != nullptr) {
        baseConnector->removeClient(clientId);
        baseConnector = nullptr;
    }
    CParamInterfaceClientConnector::detachFromParent();
}

bool CParamInterfaceClientConnectorUni::sendToBase(CDataBlock& block)
{
    if (baseConnector == nullptr)
        return false;
    CMemoryReader reader(block.getData(), block.getSize());
    CError* error = baseConnector->processClientData(reader);
    if (error == nullptr)
        return true;
    // The error's details end here; the caller learns only that the message failed.
    releaseError(error);
    return false;
}

CError* CParamInterfaceClientConnectorUni::pollBaseData()
{
    if (baseConnector == nullptr)
        return nullptr;
    CDataBlock block;
    bool any = false;
    // receiveBaseData moves the content out, so one block object serves every round until
    // popMessage has nothing more for this client.
    while (baseConnector->popMessage(clientId, block)) {
        receiveBaseData(block);
        any = true;
    }
    // What the audio side says may start changes that take a few ticks (a value's readout, the
    // meters): an idle editor goes back to its full rate.
    if (any)
        CPaceKeeper::keepPaceOf(timer);
    return nullptr;
}

bool CParamInterfaceClientConnectorUni::readBaseNews(uint32_t& count)
{
    return baseConnector != nullptr && baseConnector->readNewsCount(count);
}

bool CParamInterfaceClientConnectorUni::isOwnThread() const noexcept
{
    // Relaxed order is enough: only the id itself is compared, and no other data is published
    // through it.
    return ownThread.load(std::memory_order_relaxed) == CObjectContext::currentThread();
}

void CParamInterfaceClientConnectorUni::onMessageQueued()
{
    CPaceKeeper::keepPaceOf(timer);
}

CError* CParamInterfaceClientConnectorUni::initTimer(CAttrValue* value)
{
    const double fps = value->asDouble();
    if (timer != nullptr) {
        if (CError* error = timer->setAttrDouble(CString("fps"), fps, true))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        return nullptr;
    }
    // The rate is among the initial attributes, so the child is not first made without one.
    CAttrMap initial;
    initial.setDouble(CString("fps"), fps);
    CObject* made = nullptr;
    if (CError* error = createChild(made, getAttrString("timer-tag"), CString("timer"), false, &initial))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Set only after createChild succeeded, so that after a failure the next "fps" value tries to
    // make the child again.
    timer = made;
    listenObject(timer->getFullName(), CString("tick"), CString("timer"));
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::onTimer()
{
    // A host that serves the loop from another thread moves the editor there.
    ownThread.store(CObjectContext::currentThread(), std::memory_order_relaxed);
    if (CError* error = pollBaseData())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
