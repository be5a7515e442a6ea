/*
 * Receives the audio side's messages for an editor and sends the editor's requests to it. The
 * event table ties each message name to a handler, which either stores the values it reads and
 * then raises an event of the same name, or passes the message to the visualisation processor, if
 * one is set. Init puts defaults in place and requests the real figures, so the public fields are
 * readable before the replies come. Group names take a separate path: a parameter listener fills a
 * value store, from which names are converted to text on demand.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Other/CMessageBuilder.h"
#include "Other/CParamInterfaceClientConnector.h"
#include "Other/MessageValues.h"

namespace zel {

CError* CAudioInterfaceClient::CGroupNamesParamListener::readParamInfo(CInputStream* stream)
{
    // A leading flag tells whether the parameter exists. Zero drops both the information and the
    // stored values, so getGroupName falls back to plain numbers instead of showing names of a
    // parameter that is gone.
    uint32_t has = 0;
    if (CError* error = msg::readU32(stream, has))
        return ZEL_PASS_ERROR(error);
    if (has != 0) {
        if (CError* error = CAudioParamInfo::createFromStream(owner->groupNamesInfo, stream))
            return ZEL_PASS_ERROR(error);
        return nullptr;
    }
    delete owner->groupNamesInfo;
    owner->groupNamesInfo = nullptr;
    owner->groupNames.clear();
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamUpdate(const CAudioParamUpdate& update)
{
    // Values are stored only when their layout agrees with the information held. An update that
    // comes before the information, or was built for another element size, data type or
    // single-group or single-element setting, is dropped, since getGroupName would convert it by
    // the wrong description.
    const CAudioParamInfo* info = owner->groupNamesInfo;
    if (info == nullptr || update.elementSize != info->elementSize || update.dataType != info->dataType
        || update.singleGroup != (info->singleGroup != 0) || update.singleElement != (info->singleElement != 0))
        return;
    owner->groupNames.storeUpdate(update);
}

CAudioInterfaceClient::CAudioInterfaceClient()
{
    // The listener's methods use owner without a null check, so it must be set before init
    // registers the listener.
    groupNamesListener.owner = this;
}

CAudioInterfaceClient::~CAudioInterfaceClient()
{
    delete groupNamesInfo;
}

void CAudioInterfaceClient::declareAttributes(CClassDescriptor* descriptor)
{
    CParamInterfaceClient::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CAudioInterfaceClient, "clear-client", onClearClient),
        ZEL_EVENT(CAudioInterfaceClient, "start-viz", onStartViz),
        ZEL_EVENT(CAudioInterfaceClient, "stop-viz", onStopViz),
        ZEL_EVENT(CAudioInterfaceClient, "update-internal-channel-count", onUpdateInternalChannelCount),
        ZEL_EVENT(CAudioInterfaceClient, "update-group-count", onUpdateGroupCount),
        ZEL_EVENT(CAudioInterfaceClient, "update-io-channel-counts", onUpdateIOChannelCounts),
        ZEL_EVENT(CAudioInterfaceClient, "update-sample-rate", onUpdateSampleRate),
        ZEL_EVENT(CAudioInterfaceClient, "viz-data", onVizData),
        ZEL_EVENT(CAudioInterfaceClient, "export-slot-names", onExportSlotNames),
        ZEL_EVENT(CAudioInterfaceClient, "import-channel-labels", onImportChannelLabels),
    };
    descriptor->declare(schema);
}

CError* CAudioInterfaceClient::init()
{
    if (CError* error = CParamInterfaceClient::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // The defaults are set before the requests go out, so that a reply can only replace them and a
    // later init does not start from the figures of an earlier one.
    intChannelCount = 2;
    groupCount = 2;
    inputChannelCount = 2;
    outputChannelCount = 2;
    sidechainChannelCount = 0;
    sampleRate = 44100.0;
    requestInternalChannelCount();
    requestGroupCount();
    requestIOChannelCounts();
    requestSampleRate();
    // Without this attribute no listener is added, and getGroupName answers with numbers.
    const CString& groupNamesParam = getAttrString("group-names-param");
    if (!groupNamesParam.isEmpty())
        addParamListener(groupNamesParam, &groupNamesListener);
    return nullptr;
}

void CAudioInterfaceClient::deinit()
{
    // Each subscription still held is cancelled on the audio side first, because sending goes
    // through the base class, whose deinit follows.
    for (const auto& node : vizListeners)
        sendIdOnly("unlisten-viz", node.key);
    CParamInterfaceClient::deinit();
}

// --- requests ------------------------------------------------------------------------------

int32_t CAudioInterfaceClient::addVizListener(int32_t slot, const CString& key)
{
    // An id of 0 means that none could be made: nothing is recorded or sent, and the caller gets 0
    // as the sign of failure.
    const int32_t id = makeId(vizCounter, &vizListeners);
    if (id == 0)
        return 0;
    CVizRecord& record = vizListeners.findOrInsert(id)->value;
    record.slot = slot;
    record.source = key;
    // The fields carry no names, so their order is the format: slot, key, then the id by which
    // "unlisten-viz" later cancels the subscription.
    CMessageBuilder message("listen-viz");
    message.i32(slot);
    message.text(key);
    message.u32(uint32_t(id));
    send(message);
    return id;
}

void CAudioInterfaceClient::removeVizListener(int32_t id)
{
    // An unknown id is ignored, so removing the same listener twice sends one message only.
    auto* node = vizListeners.find(id);
    if (node == nullptr)
        return;
    sendIdOnly("unlisten-viz", id);
    vizListeners.erase(node);
}

bool CAudioInterfaceClient::readVizNews(uint32_t& count)
{
    // With no connector the answer is false and count stays as the caller left it.
    CParamInterfaceClientConnector* c = getConnector();
    return c != nullptr && c->readBaseNews(count);
}

void CAudioInterfaceClient::requestVizData(double rate)
{
    CMessageBuilder message("request-viz-data");
    message.u32(uint32_t(clientId));
    message.f64(rate);
    send(message);
}

void CAudioInterfaceClient::requestExportSlotNames()
{
    sendIdOnly("request-export-slot-names", clientId);
}

void CAudioInterfaceClient::requestInternalChannelCount()
{
    sendIdOnly("request-internal-channel-count", clientId);
}

void CAudioInterfaceClient::requestGroupCount()
{
    sendIdOnly("request-group-count", clientId);
}

void CAudioInterfaceClient::requestIOChannelCounts()
{
    sendIdOnly("request-io-channel-counts", clientId);
}

void CAudioInterfaceClient::requestSampleRate()
{
    sendIdOnly("request-sample-rate", clientId);
}

// --- replies -------------------------------------------------------------------------------

CError* CAudioInterfaceClient::onClearClient()
{
    if (vizProcessor != nullptr)
        vizProcessor->clearViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz()
{
    if (vizProcessor != nullptr)
        vizProcessor->startViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz()
{
    if (vizProcessor != nullptr)
        vizProcessor->stopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::readCount(uint32_t& target, const char* event)
{
    // The value is stored before the event is raised, so handlers of the event already see the new
    // count. A failed read raises no event.
    if (CError* error = msg::readU32(getMessageReader(), target))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = sendEvent(CString(event), false))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount()
{
    return readCount(intChannelCount, "update-internal-channel-count");
}

CError* CAudioInterfaceClient::onUpdateGroupCount()
{
    return readCount(groupCount, "update-group-count");
}

CError* CAudioInterfaceClient::onUpdateIOChannelCounts()
{
    CInputStream* reader = getMessageReader();
    // The three counts are read into locals and stored together, so a message that breaks off
    // after the second leaves all the fields as they were instead of mixing old and new.
    uint32_t in = 0;
    uint32_t out = 0;
    uint32_t side = 0;
    CError* error = msg::readU32(reader, in);
    if (error == nullptr)
        error = msg::readU32(reader, out);
    if (error == nullptr)
        error = msg::readU32(reader, side);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    inputChannelCount = in;
    outputChannelCount = out;
    sidechainChannelCount = side;
    if (CError* e = sendEvent(CString("update-io-channel-counts"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateSampleRate()
{
    CInputStream* reader = getMessageReader();
    uint32_t sequence = 0;
    double rate = 0.0;
    CError* error = msg::readU32(reader, sequence);
    if (error == nullptr)
        error = msg::readF64(reader, rate);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // An older message overtaken by a newer one is dropped.
    if (int32_t(sequence) < int32_t(sampleRateSequence))
        return nullptr;
    sampleRateSequence = sequence;
    sampleRate = rate;
    if (CError* e = sendEvent(CString("update-sample-rate"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onVizData()
{
    // With no processor set the message is left unread and counts as handled, not as an error.
    if (vizProcessor == nullptr)
        return nullptr;
    if (CError* error = vizProcessor->processVizData(getMessageReader()))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames()
{
    if (vizProcessor == nullptr)
        return nullptr;
    if (CError* error = vizProcessor->processExportSlotNames(getMessageReader()))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioInterfaceClient::onImportChannelLabels()
{
    // The event is passed on to the audio side under the same name, with no client id and no other
    // fields.
    CMessageBuilder message("import-channel-labels");
    send(message);
    return nullptr;
}

CString CAudioInterfaceClient::getGroupName(int32_t group) const
{
    const CAudioParamInfo* info = groupNamesInfo;
    const CArray<double>& defaults = groupNames.getElementDefaults();
    // Guards the division below against an element size of zero or less.
    const int32_t perElement = groupNames.getElementSize() > 0 ? groupNames.getElementSize() : 1;
    double value = 0.0;
    // The converter that makes the text comes with the parameter information, so without it only
    // the number is possible. A negative group is caught here too, before it can index anything.
    if (info == nullptr || info->converters.isEmpty() || group < 0)
        return CString::fromInt(group + 1, 0, 10);
    // The channel groups are the elements of the parameter's group 0. With an element size of 1,
    // two stored elements and four defaults, group 1 reads stored value 1 and group 2 reads
    // defaults[2]; with a single default, group 2 takes defaults[0]; with none, it becomes "3".
    if (groupNames.isFormatValid() && groupNames.getGroupCount() > 0 && groupNames.getElementCount(0) > group)
        value = groupNames.getValues(0)[int64_t(group) * perElement];
    else if (defaults.getCount() / perElement > group)
        value = defaults[group * perElement];
    else if (!defaults.isEmpty())
        value = defaults[0];
    else
        return CString::fromInt(group + 1, 0, 10);
    CString text;
    info->converters[0]->valueToText(text, *info, 0, const_cast<CAudioParamData*>(&groupNames.getItems()), 0, value);
    return text;
}

} // namespace zel
