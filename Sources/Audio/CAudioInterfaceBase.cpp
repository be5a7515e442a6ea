/*
 * Answers the messages of an audio plug-in's interface clients and reports audio-side state back
 * to them. Incoming events reach the on... handlers, which read their arguments from the message
 * reader; most requests read a client id and end in the matching send... method, which builds one
 * message and passes it to send. Channel counts and sample rate come from the data provider,
 * visualisation data and export slot names from the collector that init looks up. Listens taken
 * from the collector are recorded by id under the object's mutex, so that unlisten and deinit can
 * hand back exactly what was taken.
 */
#include "Audio/CAudioInterfaceBase.h"

#include "Audio/CAudioInterfaceDataProvider.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Other/CMessageBuilder.h"
#include "Other/MessageValues.h"

namespace zel {

// Detaches first, so that the collector is not left notifying a destroyed listener.
CAudioInterfaceBase::CExportSlotNameListener::~CExportSlotNameListener()
{
    setNotifier(nullptr, 0);
}

// The record is ignored: the names are read afresh from the collector when the message is built.
// The id is -1 because no client asked for this update.
void CAudioInterfaceBase::CExportSlotNameListener::onUpdate(const void*)
{
    owner->sendExportSlotNames(-1);
}

CAudioInterfaceBase::CAudioInterfaceBase() = default;

// The listener is null here if init never got as far as creating it, which delete accepts.
CAudioInterfaceBase::~CAudioInterfaceBase()
{
    delete nameListener;
}

void CAudioInterfaceBase::declareAttributes(CClassDescriptor* descriptor)
{
    CParamInterfaceBase::declareAttributes(descriptor);
    // A message reaches its handler by the exact text given here, so changing a name also means
    // changing what the clients send.
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CAudioInterfaceBase, "listen-viz", onListenViz),
        ZEL_EVENT(CAudioInterfaceBase, "unlisten-viz", onUnlistenViz),
        ZEL_EVENT(CAudioInterfaceBase, "request-viz-data", onRequestVizData),
        ZEL_EVENT(CAudioInterfaceBase, "request-export-slot-names", onRequestExportSlotNames),
        ZEL_EVENT(CAudioInterfaceBase, "request-internal-channel-count", onRequestInternalChannelCount),
        ZEL_EVENT(CAudioInterfaceBase, "request-group-count", onRequestGroupCount),
        ZEL_EVENT(CAudioInterfaceBase, "request-io-channel-counts", onRequestIOChannelCounts),
        ZEL_EVENT(CAudioInterfaceBase, "request-sample-rate", onRequestSampleRate),
        ZEL_EVENT(CAudioInterfaceBase, "import-channel-labels", onImportChannelLabels),
    };
    descriptor->declare(schema);
}

// The collector has to be found before the listener is made, since the listener attaches to it. A
// failure in either earlier step returns with any existing listener untouched.
CError* CAudioInterfaceBase::init()
{
    if (CError* error = CParamInterfaceBase::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = findObjectByAttr(vizCollector, CString("viz-collector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // A repeated init replaces the listener instead of leaking the previous one, whose destructor
    // detaches it.
    delete nameListener;
    nameListener = new CExportSlotNameListener(this);
    nameListener->setNotifier(vizCollector, 0);
    return nullptr;
}

// Undoes init and the listens still open, before the base class is taken down. The listener is
// only detached here; the object itself lives on until the destructor or another init deletes it.
void CAudioInterfaceBase::deinit()
{
    if (nameListener != nullptr)
        nameListener->setNotifier(nullptr, 0);
    // The collector may be null if init failed before finding it. The guard's scope ends with this
    // block, so this lock is released before the base deinit runs.
    if (vizCollector != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(getMutex());
        for (const auto& node : vizListens) {
            // Slot -1 marks a listen on a collector entry; any other slot is an import listen,
            // identified by slot and source together.
            if (node.value.slot == -1)
                vizCollector->removeListen(node.value.entry);
            else
                vizCollector->removeImportListen(node.value.slot, node.value.source);
        }
    }
    CParamInterfaceBase::deinit();
}

// Edit begin and end are only forwarded; without a data provider both are dropped, so the pair
// stays balanced as long as the provider does not change in between.
void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    if (dataProvider != nullptr)
        dataProvider->beginParamEdit(param, group, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    if (dataProvider != nullptr)
        dataProvider->endParamEdit(param, group, element);
}

// --- visualisation -------------------------------------------------------------------------

CError* CAudioInterfaceBase::onListenViz()
{
    CInputStream* reader = getMessageReader();
    int32_t slot = -1;
    CString source;
    uint32_t id = 0;
    CError* error = msg::readI32(reader, slot);
    if (error == nullptr)
        error = reader->readString(source);
    if (error == nullptr)
        error = msg::readU32(reader, id);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Held over both the map and the collector calls, so that another thread cannot unlisten an id
    // between its insertion and its registration.
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    bool isNew = false;
    CVizListen& listen = vizListens.findOrInsert(int32_t(id), &isNew)->value;
    // The first listen under an id stands until it is removed. If id 7 listens with slot -1 and
    // then again with slot 2, the second request changes nothing and still succeeds.
    if (!isNew)
        return nullptr;
    listen.slot = slot;
    listen.id = int32_t(id);
    if (slot == -1) {
        listen.entry = vizCollector->findOrAddListener(source);
        vizCollector->addListen(listen.entry);
    } else {
        // The source is kept because removeImportListen needs it again; an unlisten message
        // carries only the id.
        listen.source = source;
        vizCollector->addImportListen(slot, source);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz()
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    auto* node = vizListens.find(int32_t(id));
    // An unknown id, or one already removed, is not an error.
    if (node == nullptr)
        return nullptr;
    if (node->value.slot == -1)
        vizCollector->removeListen(node->value.entry);
    else
        vizCollector->removeImportListen(node->value.slot, node->value.source);
    // Erased last, because the removal above still reads the slot, entry and source from the node.
    vizListens.erase(node);
    return nullptr;
}

// Gives a number by which a caller can tell whether there is something new, or false without a
// collector. With a slot manager each call counts as news: a counter at 4 yields 5, then 6.
// Otherwise the number is the collector's block count. Relaxed order is enough for the counter, as
// the increment itself is atomic and no other data is published through it.
bool CAudioInterfaceBase::readNewsCount(uint32_t& count) noexcept
{
    if (vizCollector == nullptr)
        return false;
    if (vizCollector->getSlotManager() != nullptr)
        count = slotNews.fetch_add(1, std::memory_order_relaxed) + 1;
    else
        count = vizCollector->getBlockCount();
    return true;
}

// The client id comes first, then the rate, which goes to the collector as it was read. The
// collector writes the body straight into the message, and the reply goes to the asking client
// alone.
CError* CAudioInterfaceBase::onRequestVizData()
{
    CInputStream* reader = getMessageReader();
    uint32_t clientId = 0;
    double rate = 0.0;
    CError* error = msg::readU32(reader, clientId);
    if (error == nullptr)
        error = msg::readF64(reader, rate);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CMessageBuilder message("viz-data");
    CMessageBuilder::check(vizCollector->writeVizData(message.stream(), rate));
    send(int32_t(clientId), message);
    return nullptr;
}

// Shared by the requests whose only argument is the client id. The error gets this object's name
// here, which is why the callers just pass it on. On failure clientId keeps its former value.
CError* CAudioInterfaceBase::readClientId(int32_t& clientId)
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    clientId = int32_t(id);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestExportSlotNames()
{
    int32_t clientId = 0;
    if (CError* error = readClientId(clientId))
        return ZEL_PASS_ERROR(error);
    sendExportSlotNames(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestInternalChannelCount()
{
    int32_t clientId = 0;
    if (CError* error = readClientId(clientId))
        return ZEL_PASS_ERROR(error);
    sendInternalChannelCount(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount()
{
    int32_t clientId = 0;
    if (CError* error = readClientId(clientId))
        return ZEL_PASS_ERROR(error);
    sendGroupCount(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestIOChannelCounts()
{
    int32_t clientId = 0;
    if (CError* error = readClientId(clientId))
        return ZEL_PASS_ERROR(error);
    sendIOChannelCounts(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestSampleRate()
{
    int32_t clientId = 0;
    if (CError* error = readClientId(clientId))
        return ZEL_PASS_ERROR(error);
    sendSampleRate(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onImportChannelLabels()
{
    if (dataProvider != nullptr)
        dataProvider->importChannelLabels();
    return nullptr;
}

// --- senders -------------------------------------------------------------------------------

void CAudioInterfaceBase::sendEmpty(const char* event, int32_t clientId)
{
    CMessageBuilder message(event);
    send(clientId, message);
}

void CAudioInterfaceBase::sendClearClient()
{
    sendEmpty("clear-client", -1);
}

void CAudioInterfaceBase::sendStartViz(int32_t clientId)
{
    sendEmpty("start-viz", clientId);
}

void CAudioInterfaceBase::sendStopViz(int32_t clientId)
{
    sendEmpty("stop-viz", clientId);
}

void CAudioInterfaceBase::sendInternalChannelCount(int32_t clientId)
{
    CMessageBuilder message("update-internal-channel-count");
    message.u32(uint32_t(dataProvider != nullptr ? dataProvider->getIntChannelCount() : 1));
    send(clientId, message);
}

void CAudioInterfaceBase::sendGroupCount(int32_t clientId)
{
    CMessageBuilder message("update-group-count");
    message.u32(uint32_t(dataProvider != nullptr ? dataProvider->getGroupCount() : 1));
    send(clientId, message);
}

// The order is input, output, sidechain, and a client has to read it the same way. Without a data
// provider the message says 1, 1, 0.
void CAudioInterfaceBase::sendIOChannelCounts(int32_t clientId)
{
    CMessageBuilder message("update-io-channel-counts");
    message.u32(uint32_t(dataProvider != nullptr ? dataProvider->getInputChannelCount() : 1));
    message.u32(uint32_t(dataProvider != nullptr ? dataProvider->getOutputChannelCount() : 1));
    message.u32(uint32_t(dataProvider != nullptr ? dataProvider->getSidechainChannelCount() : 0));
    send(clientId, message);
}

// The number is raised and the message sent under one lock, so two threads cannot send them in
// reverse: 6 never goes out ahead of 5. Without a data provider the rate is 44100.
void CAudioInterfaceBase::sendSampleRate(int32_t clientId)
{
    std::lock_guard<std::recursive_mutex> guard(getEndpointMutex());
    ++messageSequence;
    CMessageBuilder message("update-sample-rate");
    message.u32(messageSequence);
    message.f64(dataProvider != nullptr ? dataProvider->getSampleRate() : 44100.0);
    send(clientId, message);
}

// Serves both a client's request and the listener's update. Without a collector the message still
// goes out, with nothing written after its name.
void CAudioInterfaceBase::sendExportSlotNames(int32_t clientId)
{
    CMessageBuilder message("export-slot-names");
    if (vizCollector != nullptr)
        CMessageBuilder::check(vizCollector->writeExportSlotNames(message.stream()));
    send(clientId, message);
}

} // namespace zel
