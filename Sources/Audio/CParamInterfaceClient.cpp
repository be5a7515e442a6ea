/*
 * Sends an editor's parameter, preset and undo requests to the audio side as named messages, and
 * turns the messages that come back into calls on the editor's listeners. Requests write their
 * fields in order into a message and pass it through one send path to the connector that init
 * finds. Replies arrive as events, whose handlers read the fields from the message reader and look
 * the subscription id up in the parameter or registry listener map. That map entry is the only
 * link between a reply and its listener, so it has to exist before the subscribe message leaves.
 * Undo history is kept here as a position and a list of names.
 */
#include "Audio/CParamInterfaceClient.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateBuffer.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CParamInterfaceParamListener.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "Core/CError.h"
#include "Other/CDataBlock.h"
#include "Other/CMessageBuilder.h"
#include "Other/CParamInterfaceBaseConnector.h"
#include "Other/CParamInterfaceClientConnector.h"
#include "Other/MessageValues.h"

namespace zel {

CParamInterfaceClient::CParamInterfaceClient() = default;

CParamInterfaceClient::~CParamInterfaceClient() = default;

// Ties each incoming message name to its handler. The strings have to match the names the audio
// side sends.
void CParamInterfaceClient::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    // Static, so the table stays valid after this method returns.
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CParamInterfaceClient, "update-undo-history", onUpdateUndoHistory),
        ZEL_EVENT(CParamInterfaceClient, "update-param-info", onUpdateParamInfo),
        ZEL_EVENT(CParamInterfaceClient, "update-param", onUpdateParam),
        ZEL_EVENT(CParamInterfaceClient, "update-registry", onUpdateRegistry),
        ZEL_EVENT(CParamInterfaceClient, "registry-data", onRegistryData),
    };
    descriptor->declare(schema);
}

// The order matters: the connector has to be stored before anything can be sent, and setClient has
// to supply the client id before the history request, which carries that id as its payload.
CError* CParamInterfaceClient::init()
{
    if (CError* error = CObject::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CParamInterfaceClientConnector* found = nullptr;
    if (CError* error = findObjectByAttr(found, CString("client-connector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    connector = found;
    clientId = connector->setClient(this);
    sendRequestUndoHistory();
    return nullptr;
}

// Unsubscribes while the connector is still bound to this client, because the unlisten messages
// travel through it. If init failed before finding a connector, the pointer is still null and each
// send just returns false.
void CParamInterfaceClient::deinit()
{
    for (const auto& node : paramListeners)
        sendIdOnly("unlisten-param", node.key);
    for (const auto& node : registryListeners)
        sendIdOnly("unlisten-registry", node.key);
    if (connector != nullptr)
        connector->clearClient();
    CObject::deinit();
}

CError* CParamInterfaceClient::runMessageEvent(const CString& name)
{
    return runEvent(name);
}

// Returns false when there is no connector or when the connector does not accept the block. Most
// callers ignore the result, so a lost request goes unnoticed by them.
bool CParamInterfaceClient::send(CMessageBuilder& message)
{
    CDataBlock block;
    message.takeBlock(block);
    return connector != nullptr && connector->sendToBase(block);
}

// Shared by requests whose payload is a single 32-bit value, which may also be a client id, an
// undo id or a history position. Casting to int32_t and back keeps the bits: 0xFFFFFFFF becomes -1
// here and is written as 0xFFFFFFFF again.
void CParamInterfaceClient::sendIdOnly(const char* event, int32_t id)
{
    CMessageBuilder message(event);
    message.u32(uint32_t(id));
    send(message);
}

// --- subscriptions -------------------------------------------------------------------------

int32_t CParamInterfaceClient::addParamListener(const CString& path, CParamInterfaceParamListener* listener)
{
    // The id carries the client in its upper 16 bits, so the audio side can route replies. For
    // client 2 and counter 5 it is (2 << 16) + 5 + 1 = 131078, and 131078 >> 16 gives 2 back. Zero
    // means no id was obtained; nothing is stored or sent then.
    const int32_t id = makeId(paramCounter, &paramListeners);
    if (id == 0)
        return 0;
    // Stored before the message is sent, since an update whose id is not in the map is dropped.
    CParamRecord& record = paramListeners.findOrInsert(id)->value;
    record.path = path;
    record.listener = listener;
    CMessageBuilder message("listen-param");
    message.text(path);
    message.u32(uint32_t(id));
    send(message);
    return id;
}

// Unknown ids are ignored, so removing twice is harmless. Updates still on their way after the
// erase no longer find the id and are dropped by readParamListener.
void CParamInterfaceClient::removeParamListener(int32_t id)
{
    auto* node = paramListeners.find(id);
    if (node == nullptr)
        return;
    sendIdOnly("unlisten-param", id);
    paramListeners.erase(node);
}

// The id is handed out by reference rather than returned, so the caller's variable is already set
// when onRegistryListening runs and the listener can use it for requests from inside that call. On
// failure it is 0 and the listener is not called.
void CParamInterfaceClient::addRegistryListener(const CString& name, CParamInterfaceRegistryListener* listener,
                                                int32_t& id)
{
    id = makeId(registryCounter, &registryListeners);
    if (id == 0)
        return;
    CRegistryRecord& record = registryListeners.findOrInsert(id)->value;
    record.name = name;
    record.listener = listener;
    CMessageBuilder message("listen-registry");
    message.text(name);
    message.u32(uint32_t(id));
    send(message);
    if (listener != nullptr)
        listener->onRegistryListening();
}

void CParamInterfaceClient::removeRegistryListener(int32_t id)
{
    auto* node = registryListeners.find(id);
    if (node == nullptr)
        return;
    sendIdOnly("unlisten-registry", id);
    registryListeners.erase(node);
}

// --- requests ------------------------------------------------------------------------------

void CParamInterfaceClient::sendRequestUndoHistory()
{
    sendIdOnly("request-undo-history", clientId);
}

// The undo id names the step this change belongs to, as returned by sendCreateUndoData. The update
// goes last, written by the storage class straight into the message stream.
void CParamInterfaceClient::sendChangeParam(int32_t listenerId, const CAudioParamUpdate& update, uint32_t undoId)
{
    CMessageBuilder message("change-param");
    message.u32(uint32_t(listenerId));
    message.u32(undoId);
    CMessageBuilder::check(CAudioParamStorage::writeUpdate(update, message.stream()));
    send(message);
}

// The order and width of the fields are the message format: the flag too travels as a full 32-bit
// 0 or 1. Changing either means changing the audio side's reader as well.
void CParamInterfaceClient::sendResetParam(int32_t listenerId, int32_t group, int32_t element, uint32_t undoId,
                                           bool flag)
{
    CMessageBuilder message("reset-param");
    message.u32(uint32_t(listenerId));
    message.i32(group);
    message.i32(element);
    message.u32(undoId);
    message.u32(flag ? 1 : 0);
    send(message);
}

// The id is chosen on this side, so the caller can use it in change and reset requests at once,
// without waiting for a reply. No map is passed to makeId because undo ids are not recorded here.
uint32_t CParamInterfaceClient::sendCreateUndoData(const CString& name, bool mergeable, uint32_t mergeId)
{
    const int32_t id = makeId<int32_t>(undoCounter, nullptr);
    CMessageBuilder message("create-undo-data");
    message.u32(uint32_t(id));
    message.text(name);
    message.u32(mergeable ? 1 : 0);
    message.u32(mergeId);
    send(message);
    return uint32_t(id);
}

void CParamInterfaceClient::sendRemoveUndoData(uint32_t undoId)
{
    sendIdOnly("remove-undo-data", int32_t(undoId));
}

void CParamInterfaceClient::sendSubmitUndoData(uint32_t undoId, const CString& name)
{
    CMessageBuilder message("submit-undo-data");
    message.u32(undoId);
    message.text(name);
    send(message);
}

// Does not touch the local undoPosition; that changes only when an "update-undo-history" message
// arrives.
void CParamInterfaceClient::sendSetUndoHistoryPos(uint32_t position)
{
    sendIdOnly("set-undo-history-pos", int32_t(position));
}

void CParamInterfaceClient::sendSetCurrentProgram(int32_t id, uint32_t program)
{
    CMessageBuilder message("set-current-program");
    message.u32(uint32_t(id));
    message.u32(program);
    send(message);
}

void CParamInterfaceClient::sendRenamePreset(int32_t id, uint32_t preset, const CString& name)
{
    CMessageBuilder message("rename-preset");
    message.u32(uint32_t(id));
    message.u32(preset);
    message.text(name);
    send(message);
}

void CParamInterfaceClient::sendActivateFactoryPreset(int32_t id, uint32_t index)
{
    CMessageBuilder message("activate-factory-preset");
    message.u32(uint32_t(id));
    message.u32(index);
    send(message);
}

// Unlike the other preset requests, this one tells the caller whether the connector accepted the
// message. True does not mean the preset has been applied.
bool CParamInterfaceClient::sendActivatePreset(int32_t id, const CAudioPreset& preset, int32_t presetIndex)
{
    CMessageBuilder message("activate-preset");
    message.u32(uint32_t(id));
    message.i32(presetIndex);
    CMessageBuilder::check(preset.write(message.stream()));
    return send(message);
}

// The tag lets a listener match answers to requests: "registry-data" messages carry a tag too,
// which onRegistryData passes on to the listener.
void CParamInterfaceClient::sendRequestPreset(int32_t id, uint32_t requestTag, bool fromFactory, int32_t presetIndex,
                                              uint32_t option)
{
    CMessageBuilder message("request-preset");
    message.u32(uint32_t(id));
    message.u32(requestTag);
    message.u32(fromFactory ? 1 : 0);
    message.i32(presetIndex);
    message.u32(option);
    send(message);
}

void CParamInterfaceClient::sendRequestBank(int32_t id, uint32_t requestTag, bool fromFactory)
{
    CMessageBuilder message("request-bank");
    message.u32(uint32_t(id));
    message.u32(requestTag);
    message.u32(fromFactory ? 1 : 0);
    send(message);
}

void CParamInterfaceClient::sendSetDefaultPreset(int32_t id, const CAudioPreset& preset)
{
    CMessageBuilder message("set-default-preset");
    message.u32(uint32_t(id));
    CMessageBuilder::check(preset.write(message.stream()));
    send(message);
}

void CParamInterfaceClient::sendActivateDefaultPreset(int32_t id)
{
    sendIdOnly("activate-default-preset", id);
}

void CParamInterfaceClient::sendExchangeShadowPreset(int32_t id)
{
    sendIdOnly("exchange-shadow-preset", id);
}

void CParamInterfaceClient::sendUpdateShadowPreset(int32_t id)
{
    sendIdOnly("update-shadow-preset", id);
}

// --- replies -------------------------------------------------------------------------------

CError* CParamInterfaceClient::onUpdateUndoHistory()
{
    CInputStream* reader = getMessageReader();
    undoNames.clear();
    uint32_t count = 0;
    if (CError* error = msg::readU32(reader, undoPosition))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = msg::readU32(reader, count))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Each name takes at least its 4-byte count: a larger count is refused before reading.
    if (int32_t(count) > 0 && reader->exceedsBytesLeft(int64_t(count) * 4))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceClient_onUpdateUndoHistory_InvalidCount Unsupported file or file "
                             "read error.");
    // The count is handled as signed: a value of 0x80000000 or more becomes negative, skips both
    // the size check and this loop, and leaves the list empty.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        CString* name = undoNames.addNew();
        if (CError* error = reader->readString(*name)) {
            // The slot was added before the read, so it is taken out again to keep only fully read
            // names.
            undoNames.removeAt(undoNames.getCount() - 1);
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        }
    }
    if (CError* error = sendEvent(CString("undo-history-changed"), false))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

// An unknown id is not an error: the listener stays null and the caller drops the message.
// Returned errors already carry this object's name, so callers pass them on unchanged.
CError* CParamInterfaceClient::readParamListener(CInputStream* reader, CParamInterfaceParamListener*& listener)
{
    listener = nullptr;
    uint32_t id = 0;
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (auto* node = paramListeners.find(int32_t(id)))
        listener = node->value.listener;
    return nullptr;
}

// The record and its buffer are locals that end with this call, so a listener must not keep a
// reference to the record. The listener must not be null; both callers check that first.
CError* CParamInterfaceClient::deliverParamUpdate(CInputStream* reader, CParamInterfaceParamListener* listener)
{
    CAudioParamUpdateBuffer buffer;
    CAudioParamUpdate record;
    if (CError* error = CAudioParamStorage::readUpdate(buffer, reader, record, this))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    listener->onParamUpdate(record);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo()
{
    CInputStream* reader = getMessageReader();
    CParamInterfaceParamListener* listener = nullptr;
    if (CError* error = readParamListener(reader, listener))
        return error;
    if (listener == nullptr)
        return nullptr;
    // The listener reads its part directly from the shared reader and has to consume exactly the
    // info fields, because the flag read next follows right behind them.
    if (CError* error = listener->readParamInfo(reader))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    uint32_t hasUpdate = 0;
    if (CError* error = msg::readU32(reader, hasUpdate))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (hasUpdate == 0)
        return nullptr;
    return deliverParamUpdate(reader, listener);
}

CError* CParamInterfaceClient::onUpdateParam()
{
    CInputStream* reader = getMessageReader();
    CParamInterfaceParamListener* listener = nullptr;
    if (CError* error = readParamListener(reader, listener))
        return error;
    if (listener == nullptr)
        return nullptr;
    return deliverParamUpdate(reader, listener);
}

CError* CParamInterfaceClient::onUpdateRegistry()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    auto* node = registryListeners.find(int32_t(id));
    if (node == nullptr)
        return nullptr;
    uint32_t kind = 0;
    CString registryId;
    int32_t current = -1;
    uint32_t count = 0;
    // Once a read fails, the later steps are skipped and the first error is reported at the end.
    CError* error = msg::readU32(reader, kind);
    if (error == nullptr)
        error = reader->readString(registryId);
    if (error == nullptr)
        error = msg::readI32(reader, current);
    if (error == nullptr)
        error = msg::readU32(reader, count);
    // The product is taken in 64 bits: a count of 0x40000000 times 4 is 4294967296, which would
    // wrap to 0 in 32 bits and pass the check.
    if (error == nullptr && int32_t(count) > 0 && reader->exceedsBytesLeft(int64_t(count) * 4))
        error = ZEL_ADD_ERROR(nullptr, getFullName(),
                              "@zelstr_CParamInterfaceClient_onUpdateRegistry_InvalidCount Unsupported file or file "
                              "read error.");
    CPtrArray<CString> names;
    for (int32_t i = 0; error == nullptr && i < int32_t(count); ++i)
        error = reader->readString(*names.addNew());
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Reached only after the whole message was read, so a listener never sees a partial list. The
    // names array is local and ends with this handler.
    if (node->value.listener != nullptr)
        node->value.listener->onRegistryUpdate(kind != 0, registryId, names, current);
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    uint32_t tag = 0;
    uint32_t kind = 0;
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = msg::readU32(reader, tag);
    if (error == nullptr)
        error = msg::readU32(reader, kind);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    auto* node = registryListeners.find(int32_t(id));
    // Checked before the bank or preset is parsed, so data for a dropped subscription costs no
    // more than its three header fields.
    if (node == nullptr || node->value.listener == nullptr)
        return nullptr;
    CParamInterfaceRegistryListener* listener = node->value.listener;
    // Kind 0 is a whole bank and any other value a single preset. The listener is called only if
    // the data was read without error, and an error it returns is reported like a read error.
    if (kind == 0) {
        CAudioPresetBank bank;
        error = bank.read(reader);
        if (error == nullptr)
            error = listener->onBankData(tag, bank);
    } else {
        CAudioPreset preset;
        error = preset.read(reader);
        if (error == nullptr)
            error = listener->onPresetData(tag, preset);
    }
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
