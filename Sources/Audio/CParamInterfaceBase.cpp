/*
 * Serves a client's messages about parameters, undo records, registries and presets, and pushes
 * changes back to it. Each handler reads its fields from the message reader in a fixed order, then
 * uses an id to find a parameter listener, a registry listener or an open undo record. A client
 * has to listen first: a change for an unknown parameter id is dropped quietly, while a registry
 * request for an unknown id returns an error. The handlers touch the three maps under the undo
 * mutex, and answers leave through send() and the connector that init() finds.
 */
#include "Audio/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateBuffer.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Core/CError.h"
#include "Other/CDataBlock.h"
#include "Other/CMessageBuilder.h"
#include "Other/CParamInterfaceBaseConnector.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// Compares what decides how a record's values are laid out. The info's two flags are turned into
// true or false first, so any nonzero value there counts as set.
bool hasFormatOfInfo(const CAudioParamUpdate& record, const CAudioParamInfo& info)
{
    return record.elementSize == info.elementSize && record.dataType == info.dataType
        && record.singleGroup == (info.singleGroup != 0) && record.singleElement == (info.singleElement != 0);
}

} // namespace

CParamInterfaceBase::CParamListener::~CParamListener()
{
    // Notifications may come from the audio thread: leave before this part goes.
    setNotifier(nullptr, 0);
}

// Must not take the undo mutex: unlisten and deinit hold it while they detach, and a detach waits
// for a running notification to end.
void CParamInterfaceBase::CParamListener::onUpdate(const void* record)
{
    const auto* notification = static_cast<const CAudioParamNotification*>(record);
    if (notification == nullptr || notification->update == nullptr || owner == nullptr)
        return;
    const CAudioParamUpdate& update = *notification->update;
    // A record for all groups goes out together with the parameter's info, in the same kind of
    // message that opens the answer to a listen request. A record for one group goes as values
    // alone.
    if (update.group == CAudioParamUpdate::allGroups)
        owner->sendUpdateParamInfo(id, param->getInfo(), &update);
    else
        owner->sendUpdateParam(id, update);
}

CParamInterfaceBase::CRegistryListener::~CRegistryListener()
{
    // A program change made with the audio blocks notifies on the audio thread.
    setNotifier(nullptr, 0);
}

void CParamInterfaceBase::CRegistryListener::onUpdate(const void*)
{
    // The listener holds its registry itself: the map lookup would take the undo mutex, which
    // a detach on another thread may hold while it waits for this call to end.
    if (owner != nullptr && registry != nullptr)
        owner->sendRegistryList(registry, id, 0);
}

CParamInterfaceBase::CParamInterfaceBase() = default;

CParamInterfaceBase::~CParamInterfaceBase()
{
    // Every listener is detached before any node is destroyed, so no notification can reach a map
    // that is being taken apart.
    for (auto& node : registryListeners)
        node.value.setNotifier(nullptr, 0);
    registryListeners.clear();
    for (auto& node : paramListeners)
        node.value.setNotifier(nullptr, 0);
    paramListeners.clear();
    // Records still in the map were never submitted, so they belong to this object. They are
    // deleted without ending their edits.
    destroyUndoData();
}

void CParamInterfaceBase::destroyUndoData()
{
    for (auto& node : undoData)
        delete node.value;
    undoData.clear();
}

void CParamInterfaceBase::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    // Ties each message name to the handler that reads that message's fields. The names are shared
    // with the sender, so one renamed here alone no longer finds its handler.
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CParamInterfaceBase, "create-undo-data", onCreateUndoData),
        ZEL_EVENT(CParamInterfaceBase, "remove-undo-data", onRemoveUndoData),
        ZEL_EVENT(CParamInterfaceBase, "submit-undo-data", onSubmitUndoData),
        ZEL_EVENT(CParamInterfaceBase, "request-undo-history", onRequestUndoHistory),
        ZEL_EVENT(CParamInterfaceBase, "set-undo-history-pos", onSetUndoHistoryPos),
        ZEL_EVENT(CParamInterfaceBase, "listen-param", onListenParam),
        ZEL_EVENT(CParamInterfaceBase, "unlisten-param", onUnlistenParam),
        ZEL_EVENT(CParamInterfaceBase, "change-param", onChangeParam),
        ZEL_EVENT(CParamInterfaceBase, "reset-param", onResetParam),
        ZEL_EVENT(CParamInterfaceBase, "listen-registry", onListenRegistry),
        ZEL_EVENT(CParamInterfaceBase, "unlisten-registry", onUnlistenRegistry),
        ZEL_EVENT(CParamInterfaceBase, "set-current-program", onSetCurrentProgram),
        ZEL_EVENT(CParamInterfaceBase, "rename-preset", onRenamePreset),
        ZEL_EVENT(CParamInterfaceBase, "activate-factory-preset", onActivateFactoryPreset),
        ZEL_EVENT(CParamInterfaceBase, "activate-preset", onActivatePreset),
        ZEL_EVENT(CParamInterfaceBase, "request-preset", onRequestPreset),
        ZEL_EVENT(CParamInterfaceBase, "request-bank", onRequestBank),
        ZEL_EVENT(CParamInterfaceBase, "set-default-preset", onSetDefaultPreset),
        ZEL_EVENT(CParamInterfaceBase, "activate-default-preset", onActivateDefaultPreset),
        ZEL_EVENT(CParamInterfaceBase, "exchange-shadow-preset", onExchangeShadowPreset),
        ZEL_EVENT(CParamInterfaceBase, "update-shadow-preset", onUpdateShadowPreset),
    };
    descriptor->declare(schema);
}

CError* CParamInterfaceBase::init()
{
    if (CError* error = CAudioParamUndo::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Both lookups are done before anything is stored, so when one fails the connector has not
    // been told of this object.
    CParamInterfaceBaseConnector* foundConnector = nullptr;
    if (CError* error = findObjectByAttr(foundConnector, CString("base-connector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CAudioParamCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    setParamCollector(collector);
    connector = foundConnector;
    // Comes last: a message the connector passes on from here finds the collector and the
    // connector already set.
    connector->setBase(this);
    return nullptr;
}

void CParamInterfaceBase::deinit()
{
    {
        // Detaches the listeners but leaves them in their maps, which the destructor clears. The
        // lock ends with this block and is not held here while the connector and the undo base are
        // shut down.
        std::lock_guard<std::recursive_mutex> guard(getMutex());
        for (auto& node : paramListeners)
            node.value.setNotifier(nullptr, 0);
        for (auto& node : registryListeners)
            node.value.setNotifier(nullptr, 0);
    }
    if (connector != nullptr)
        connector->setBase(nullptr);
    CAudioParamUndo::deinit();
}

CError* CParamInterfaceBase::runMessageEvent(const CString& name)
{
    return runEvent(name);
}

void CParamInterfaceBase::send(int32_t clientId, CMessageBuilder& message)
{
    CDataBlock block;
    // Moves the finished message out of the builder. Without a connector it is then dropped, and
    // since nothing is returned the caller does not learn of it.
    message.takeBlock(block);
    if (connector != nullptr)
        connector->sendToClient(clientId, block);
}

// Does nothing here. onChangeParam() calls it with the group and element the first time an undo
// record touches that element, and endUndoDataEdits() makes the matching end call.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, int32_t, int32_t) {}

void CParamInterfaceBase::endParamEdit(CAudioParam*, int32_t, int32_t) {}

// --- parameters ----------------------------------------------------------------------------

void CParamInterfaceBase::sendUpdateParamInfo(int32_t listenerId, const CAudioParamInfo* info,
                                              const CAudioParamUpdate* update)
{
    CMessageBuilder message("update-param-info");
    message.u32(uint32_t(listenerId));
    // Each of the two optional parts is announced by a word of 1 or 0, so the reader knows what
    // follows. With neither present the message is the listener id, 0, 0.
    message.u32(info != nullptr ? 1 : 0);
    if (info != nullptr)
        CMessageBuilder::check(info->save(message.stream()));
    message.u32(update != nullptr ? 1 : 0);
    if (update != nullptr)
        CMessageBuilder::check(CAudioParamStorage::writeUpdate(*update, message.stream()));
    send(clientOf(listenerId), message);
}

void CParamInterfaceBase::sendUpdateParam(int32_t listenerId, const CAudioParamUpdate& update)
{
    // Needs no presence word, unlike update-param-info: the record always follows the listener id.
    CMessageBuilder message("update-param");
    message.u32(uint32_t(listenerId));
    CMessageBuilder::check(CAudioParamStorage::writeUpdate(update, message.stream()));
    send(clientOf(listenerId), message);
}

CError* CParamInterfaceBase::onListenParam()
{
    CInputStream* reader = getMessageReader();
    CString path;
    uint32_t id = 0;
    if (CError* error = reader->readString(path))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Without a collector there is no parameter to find; the request ends without an answer and
    // without a listener.
    CAudioParamCollector* collector = getParamCollector();
    if (collector == nullptr)
        return nullptr;

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    bool isNew = false;
    // An id already in use keeps its first parameter, and the repeated request gets no answer. To
    // point an id at another parameter, the client must unlisten first.
    CParamListener& listener = paramListeners.findOrInsert(int32_t(id), &isNew)->value;
    if (!isNew)
        return nullptr;
    // The fields are filled in before setNotifier(), because a notification may arrive as soon as
    // the listener is attached and onUpdate() reads them all.
    listener.owner = this;
    listener.id = int32_t(id);
    listener.param = collector->findParam(path);
    CAudioParam* param = listener.param;

    // Held from before the attach until the last value is sent, so no change made under this lock
    // can fall between the values sent here and the first notification.
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    // The collector notifies for its parameters, and the parameter's address is the key that picks
    // out this one. Registry listeners use key 0 on the registry itself.
    listener.setNotifier(collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param)));
    if (const CAudioParamInfo* info = param->getInfo()) {
        const CAudioParamStorage& values = param->getValues();
        const CArray<double>& defaults = values.getElementDefaults();
        // An element size of 0 counts as 1, which keeps the division below defined. Six defaults
        // with an element size of 2 make a record of 3 elements.
        const int32_t perElement = values.getElementSize() > 0 ? values.getElementSize() : 1;
        const CAudioParamUpdate all = CAudioParam::recordOf(values, CAudioParamUpdate::allGroups, 0,
                                                            defaults.getCount() / perElement, true, this,
                                                            defaults.isEmpty() ? nullptr : defaults.data());
        // The info and the defaults go first, so the client knows the format before any group's
        // values arrive. A parameter with three groups takes four messages in all.
        sendUpdateParamInfo(int32_t(id), info, &all);
        for (int32_t g = 0; g < values.getGroupCount(); ++g) {
            const CAudioParamUpdate one =
                CAudioParam::recordOf(values, g, 0, values.getElementCount(g), true, this, values.getValues(g));
            sendUpdateParam(int32_t(id), one);
        }
    } else {
        // The client is told that there is no info yet. The listener stays attached, so a later
        // record for all groups brings whatever info the parameter has by then.
        sendUpdateParamInfo(int32_t(id), nullptr, nullptr);
    }
    // Released before the guard ends, the reverse of the order in which the two were taken.
    lock.release();
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam()
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    // An id that is not listened to is no error, so a repeated request does no harm.
    if (auto* node = paramListeners.find(int32_t(id))) {
        // Detached first: once this returns no notification is using the listener, and erase() may
        // destroy it.
        node->value.setNotifier(nullptr, 0);
        paramListeners.erase(node);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onChangeParam()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    uint32_t undoId = 0;
    // Holds the values that record describes. The clamping below works on this buffer and
    // applyUpdate() then takes the record, so the buffer must live until that call is done.
    CAudioParamUpdateBuffer buffer;
    CAudioParamUpdate record;
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = msg::readU32(reader, undoId))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = CAudioParamStorage::readUpdate(buffer, reader, record, this))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Refused as a state load refuses them: a non-finite value, a group no parameter has.
    if (!CAudioParamStorage::isStorable(record))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceBase_onChangeParam_InvalidValue Invalid parameter value.");

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    auto* node = paramListeners.find(int32_t(id));
    if (node == nullptr)
        return nullptr;
    CAudioParam* param = node->value.param;
    CAudioParamLock lock;
    // The undo mutex is taken first and the parameter lock inside it, as in onListenParam() and
    // onResetParam(). Taking them the other way round in one place could deadlock.
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    // A change of another format than the parameter's is ignored.
    if (info != nullptr && hasFormatOfInfo(record, *info)) {
        // Stored as a reload would bring it back: within the parameter's limits.
        if (record.dataType == CAudioParamStorage::dataFloat && !buffer.values.isEmpty())
            CAudioParamStorage::clampValues(buffer.values.data(), record.elementCount, record.elementSize, *info);
        // An undo id with no open record leaves this null. The change is still applied, but no
        // edit is begun and no record is passed on.
        CAudioParamUndoData* data = nullptr;
        if (auto* open = undoData.find(int32_t(undoId)))
            data = open->value;
        if (data != nullptr) {
            CAudioParamUndoParam& entry = data->params.findOrInsert(param->getName())->value;
            for (int32_t e = record.firstElement; e < record.firstElement + record.elementCount; ++e) {
                // Element and group share one key, the group in the low 8 bits, so a group must
                // lie within 0 to 255. Element 3 of group 2 gives 3 * 256 + 2 = 770, which
                // endUndoDataEdits() splits again into 770 & 255 = 2 and 770 >> 8 = 3.
                const int32_t key = (e << 8) | record.group;
                bool isNew = false;
                auto* touched = entry.touched.findOrInsert(key, &isNew);
                // Only the first change of an element under this record begins an edit. Dragging a
                // control sends many changes with one undo id, yet there is one begin, to be
                // matched by one end.
                if (isNew) {
                    touched->value = param;
                    beginParamEdit(param, record.group, e);
                }
            }
        }
        // Comes after the begin calls, so an edit is already open when its new value is stored.
        // The lock held here is handed along with the record.
        param->applyUpdate(record, &lock, CAudioParamUpdateContext{data, nullptr, 0});
    }
    lock.release();
    return nullptr;
}

CError* CParamInterfaceBase::onResetParam()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    int32_t group = 0;
    int32_t element = 0;
    uint32_t undoId = 0;
    uint32_t flag = 0;
    // Each read runs only if the ones before it succeeded, so the first failure is the one
    // reported. The order id, group, element, undo id, flag is fixed by the message.
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = msg::readI32(reader, group);
    if (error == nullptr)
        error = msg::readI32(reader, element);
    if (error == nullptr)
        error = msg::readU32(reader, undoId);
    if (error == nullptr)
        error = msg::readU32(reader, flag);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // An element is reached as far as a record may reach.
    if (element >= CAudioParamStorage::kMaxRecordReach)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceBase_onResetParam_InvalidIndex Invalid parameter element.");

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    auto* node = paramListeners.find(int32_t(id));
    if (node == nullptr)
        return nullptr;
    CAudioParam* param = node->value.param;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    // A parameter without info is left alone, as in onChangeParam().
    if (param->getInfo() != nullptr) {
        // Stays null when the undo id names no open record; the reset goes ahead all the same.
        CAudioParamUndoData* data = nullptr;
        if (auto* open = undoData.find(int32_t(undoId)))
            data = open->value;
        param->reset(group, element, &lock, CAudioParamUpdateContext{data, nullptr, 0}, flag != 0);
    }
    lock.release();
    return nullptr;
}

// --- undo ----------------------------------------------------------------------------------

void CParamInterfaceBase::onHistoryChanged()
{
    // No client asked for this list, so -1 is passed in place of a client id.
    // onRequestUndoHistory() names the one that did.
    sendUndoHistory(-1);
}

void CParamInterfaceBase::sendUndoHistory(int32_t clientId)
{
    CPtrArray<CString> names;
    int32_t position = 0;
    // Names and position come from one call, so they describe the same history. The message
    // carries the position, the number of names, then the names.
    getHistory(names, position);
    CMessageBuilder message("update-undo-history");
    message.u32(uint32_t(position));
    message.u32(uint32_t(names.getCount()));
    for (const CString* name : names)
        message.text(*name);
    send(clientId, message);
}

// Makes one end call for every edit begun under the record. It has to run while the record is
// still owned here, before it is deleted or submitted, because the list of touched elements lives
// in it.
void CParamInterfaceBase::endUndoDataEdits(const CAudioParamUndoData* data)
{
    for (const auto& entry : data->params) {
        for (const auto& touched : entry.value.touched)
            endParamEdit(touched.value, touched.key & 255, touched.key >> 8);
    }
}

CError* CParamInterfaceBase::onCreateUndoData()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    CString name;
    uint32_t mergeable = 0;
    uint32_t mergeId = 0;
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = reader->readString(name);
    if (error == nullptr)
        error = msg::readU32(reader, mergeable);
    if (error == nullptr)
        error = msg::readU32(reader, mergeId);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);

    // Created only once every field has been read: a message cut short leaks nothing and leaves a
    // record already open under the id as it was.
    auto* data = new CAudioParamUndoData;
    data->name = name;
    data->mergeable = mergeable != 0 ? 1 : 0;
    data->mergeId = mergeId;
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    // A new node must start with a null value, since the delete below runs for new and existing
    // nodes alike and does nothing on null.
    auto* node = undoData.findOrInsert(int32_t(id));
    // A record already open under the id is dropped without ending its edits.
    delete node->value;
    node->value = data;
    return nullptr;
}

CError* CParamInterfaceBase::onRemoveUndoData()
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    if (auto* node = undoData.find(int32_t(id))) {
        // Kept apart from the node, which erase() destroys. Only the record goes: the changes made
        // under it are not taken back here.
        CAudioParamUndoData* data = node->value;
        endUndoDataEdits(data);
        undoData.erase(node);
        delete data;
    }
    return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    CString name;
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = reader->readString(name);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    if (auto* node = undoData.find(int32_t(id))) {
        CAudioParamUndoData* data = node->value;
        // The edits end before submit(), while the record is still this object's to read.
        endUndoDataEdits(data);
        // An empty name in the message keeps the one given when the record was created.
        if (!name.isEmpty())
            data->name = name;
        // Erased before it is handed over, so that destroyUndoData() cannot delete a record that
        // has passed to the history. The pointer is not used after submit().
        undoData.erase(node);
        submit(data);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onRequestUndoHistory()
{
    uint32_t clientId = 0;
    if (CError* error = msg::readU32(getMessageReader(), clientId))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    sendUndoHistory(int32_t(clientId));
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos()
{
    // Read unsigned and mapped by hand: 3000000000 becomes -1, where a plain cast would give
    // -1294967296. Thus -1 is the only negative position passed on.
    uint32_t position = 0;
    if (CError* error = msg::readU32(getMessageReader(), position))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Positions beyond 2^31 are as far out of range as negative ones.
    setHistoryPos(position > uint32_t(INT32_MAX) ? -1 : int32_t(position), true);
    return nullptr;
}

// --- registries, programs and presets ------------------------------------------------------

CError* CParamInterfaceBase::getRegistry(int32_t id, CAudioParamRegistry*& registry)
{
    // Cleared first, so a caller never keeps an old pointer when the lookup fails.
    registry = nullptr;
    // Covers the lookup alone and is released on return. Callers then use the registry without it,
    // which keeps the registry's own mutex from being taken inside this one.
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    const auto* node = registryListeners.find(id);
    if (node == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' "
                             "found.",
                             CString::fromInt(id));
    // The id is listened to, but onListenRegistry() found no registry of the requested name. The
    // error differs from the one above, where nobody listens under the id.
    if (node->value.registry == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CParamInterfaceBase_getRegistry_ParamRegistryNULL Param registry object '%1' is "
                             "NULL.",
                             CString::fromInt(id));
    registry = node->value.registry;
    return nullptr;
}

// Takes the registry id from the message and leaves the reader at the field after it, so callers
// must call this before reading anything else. Its errors already carry this object's name, and
// callers return them unchanged.
CError* CParamInterfaceBase::readRegistry(CAudioParamRegistry*& registry)
{
    registry = nullptr;
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = getRegistry(int32_t(id), registry))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

void CParamInterfaceBase::sendUpdateRegistry(int32_t id, uint8_t kind)
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = getRegistry(id, registry)) {
        // An id without a registry only means there is nothing to send. The error is freed here
        // because this method has no way to pass it on.
        releaseError(error);
        return;
    }
    sendRegistryList(registry, id, kind);
}

void CParamInterfaceBase::sendRegistryList(CAudioParamRegistry* registry, int32_t id, uint8_t kind)
{
    // Kind 1 exists for master registries only. After a listen request a master therefore sends
    // two lists, kind 0 and kind 1, and any other registry sends one.
    if (kind == 1 && !registry->isMaster())
        return;
    CPtrArray<CString> names;
    // Stays -1 unless getProgramList() sets it, and is written as a signed word so that the client
    // reads -1 too.
    int32_t current = -1;
    registry->getProgramList(kind == 1, names, current);
    CMessageBuilder message("update-registry");
    message.u32(uint32_t(id));
    message.u32(kind);
    message.text(registry->getId());
    message.i32(current);
    message.u32(uint32_t(names.getCount()));
    for (const CString* name : names)
        message.text(*name);
    send(clientOf(id), message);
}

CError* CParamInterfaceBase::onListenRegistry()
{
    CInputStream* reader = getMessageReader();
    CString name;
    uint32_t id = 0;
    if (CError* error = reader->readString(name))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CAudioParamCollector* collector = getParamCollector();
    // An unknown name leaves this null, yet the listener is still entered below. Later requests
    // under the id then report a null registry, and unlisten can remove the entry.
    CAudioParamRegistry* registry = collector != nullptr ? collector->findRegistry(name) : nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(getMutex());
        bool isNew = false;
        // A repeated id returns from inside the block: the first registry stays and no lists are
        // sent again.
        CRegistryListener& listener = registryListeners.findOrInsert(int32_t(id), &isNew)->value;
        if (!isNew)
            return nullptr;
        // Set before the listener is attached, since a notification on another thread may read all
        // three at once.
        listener.owner = this;
        listener.id = int32_t(id);
        listener.registry = registry;
        if (registry != nullptr)
            listener.setNotifier(registry, 0);
    }
    // The lists are read under the registry's mutex, which is never taken inside the undo mutex.
    if (registry != nullptr) {
        sendRegistryList(registry, int32_t(id), 0);
        sendRegistryList(registry, int32_t(id), 1);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry()
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    if (auto* node = registryListeners.find(int32_t(id))) {
        // May wait for a running notification while the undo mutex is held. That cannot deadlock
        // on this mutex, because the listener's onUpdate() uses its own registry pointer and skips
        // the locked lookup.
        node->value.setNotifier(nullptr, 0);
        registryListeners.erase(node);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onSetCurrentProgram()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    // Read only after readRegistry(), since the program index follows the registry id in the
    // message.
    uint32_t program = 0;
    if (CError* error = msg::readU32(getMessageReader(), program))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // An index beyond 2^31 is as far out of range as a negative one.
    registry->setCurrentProgram(program > uint32_t(INT32_MAX) ? -1 : int32_t(program), this);
    return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    CInputStream* reader = getMessageReader();
    uint32_t index = 0;
    CString name;
    // Both fields must arrive before anything is renamed, so a message cut short changes no
    // preset.
    CError* error = msg::readU32(reader, index);
    if (error == nullptr)
        error = reader->readString(name);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    registry->renamePreset(index > uint32_t(INT32_MAX) ? -1 : int32_t(index), name, this);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    uint32_t index = 0;
    if (CError* error = msg::readU32(getMessageReader(), index))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    registry->activateFactoryPreset(index > uint32_t(INT32_MAX) ? -1 : int32_t(index));
    return nullptr;
}

CError* CParamInterfaceBase::onActivatePreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    // Read as a signed number, unlike the indexes above, because -1 is a valid choice here. The
    // cast below turns it into 4294967295 for activatePreset(), which reads the preset itself from
    // the rest of the same message.
    int32_t index = 0;
    if (CError* error = msg::readI32(getMessageReader(), index))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // The index is the group the preset is for; -1 is every group.
    if (CError* error = registry->activatePreset(getMessageReader(), false, uint32_t(index)))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestPreset()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    uint32_t tag = 0;
    uint32_t fromFactory = 0;
    int32_t index = 0;
    uint32_t option = 0;
    // All five fields are read before the registry is looked up. The id is kept rather than
    // consumed by readRegistry(), because the answer repeats it and clientOf() needs it.
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = msg::readU32(reader, tag);
    if (error == nullptr)
        error = msg::readU32(reader, fromFactory);
    if (error == nullptr)
        error = msg::readI32(reader, index);
    if (error == nullptr)
        error = msg::readU32(reader, option);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CAudioParamRegistry* registry = nullptr;
    // Without a registry the request ends in an error and no registry-data message is sent.
    if (CError* found = getRegistry(int32_t(id), registry))
        return ZEL_ADD_ERROR(found, getFullName(), CString::emptyString);
    CMessageBuilder message("registry-data");
    message.u32(id);
    // The requester's tag goes back unchanged, so it can match the answer to its request.
    message.u32(tag);
    // Tells the two registry-data answers apart: 1 for a preset, 0 for the bank that
    // onRequestBank() sends.
    message.u32(1);
    // A preset that cannot be written still gets its answer: the requester's read of the short
    // message fails instead of waiting for a reply that never comes.
    CMessageBuilder::check(registry->acquirePreset(fromFactory != 0, index, option, message.stream()));
    send(clientOf(int32_t(id)), message);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestBank()
{
    CInputStream* reader = getMessageReader();
    uint32_t id = 0;
    uint32_t tag = 0;
    uint32_t fromFactory = 0;
    CError* error = msg::readU32(reader, id);
    if (error == nullptr)
        error = msg::readU32(reader, tag);
    if (error == nullptr)
        error = msg::readU32(reader, fromFactory);
    if (error != nullptr)
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CAudioParamRegistry* registry = nullptr;
    if (CError* found = getRegistry(int32_t(id), registry))
        return ZEL_ADD_ERROR(found, getFullName(), CString::emptyString);
    CMessageBuilder message("registry-data");
    message.u32(id);
    message.u32(tag);
    message.u32(0);
    // As with a preset, the message is sent even when the bank could not be written in full.
    CMessageBuilder::check(registry->acquireBank(fromFactory != 0, message.stream()));
    send(clientOf(int32_t(id)), message);
    return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    // The registry reads the preset from what is left of the message after the id.
    registry->setDefaultPreset(getMessageReader());
    return nullptr;
}

// Reads nothing beyond the registry id, and neither do the two shadow preset handlers below.
CError* CParamInterfaceBase::onActivateDefaultPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    registry->activateDefaultPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    registry->exchangeShadowPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* error = readRegistry(registry))
        return error;
    // Runs without the undo mutex, which getRegistry() released before it returned, so the
    // registry is free to take its own.
    registry->updateShadowPreset();
    return nullptr;
}

} // namespace zel
