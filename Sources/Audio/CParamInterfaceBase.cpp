#include "Audio/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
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

// A record of one group (or of the defaults, group allGroups) of a parameter's values.
CAudioParamUpdate recordOf(const CAudioParamStorage& values, int32_t group, int32_t count, const double* data,
                           const void* sender)
{
    CAudioParamUpdate record;
    record.group = group;
    record.firstElement = 0;
    record.elementCount = data != nullptr ? count : 0;
    record.truncate = true;
    record.sender = sender;
    record.elementSize = values.getElementSize();
    record.dataType = values.getDataType();
    record.singleGroup = values.isSingleGroup();
    record.singleElement = values.isSingleElement();
    record.values = data;
    record.items = &values.getItems();
    return record;
}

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

void CParamInterfaceBase::CParamListener::onUpdate(const void* record)
{
    const auto* notification = static_cast<const CAudioParamNotification*>(record);
    if (notification == nullptr || notification->update == nullptr || owner == nullptr)
        return;
    const CAudioParamUpdate& update = *notification->update;
    if (update.group == CAudioParamUpdate::allGroups)
        owner->sendUpdateParamInfo(id, param->getInfo(), &update);
    else
        owner->sendUpdateParam(id, update);
}

CParamInterfaceBase::CParamInterfaceBase() = default;

CParamInterfaceBase::~CParamInterfaceBase()
{
    for (auto& node : paramListeners)
        node.value.setNotifier(nullptr, 0);
    paramListeners.clear();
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
    };
    descriptor->declare(schema);
}

CError* CParamInterfaceBase::init()
{
    if (CError* error = CAudioParamUndo::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CParamInterfaceBaseConnector* foundConnector = nullptr;
    if (CError* error = findObjectByAttr(foundConnector, CString("base-connector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    CAudioParamCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    setParamCollector(collector);
    connector = foundConnector;
    connector->setBase(this);
    return nullptr;
}

void CParamInterfaceBase::deinit()
{
    {
        std::lock_guard<std::recursive_mutex> guard(getMutex());
        for (auto& node : paramListeners)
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
    message.takeBlock(block);
    if (connector != nullptr)
        connector->sendToClient(clientId, block);
}

void CParamInterfaceBase::beginParamEdit(CAudioParam*, int32_t, int32_t) {}

void CParamInterfaceBase::endParamEdit(CAudioParam*, int32_t, int32_t) {}

// --- parameters ----------------------------------------------------------------------------

void CParamInterfaceBase::sendUpdateParamInfo(int32_t listenerId, const CAudioParamInfo* info,
                                              const CAudioParamUpdate* update)
{
    CMessageBuilder message("update-param-info");
    message.u32(uint32_t(listenerId));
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
    CAudioParamCollector* collector = getParamCollector();
    if (collector == nullptr)
        return nullptr;

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    bool isNew = false;
    CParamListener& listener = paramListeners.findOrInsert(int32_t(id), &isNew)->value;
    if (!isNew)
        return nullptr;
    listener.owner = this;
    listener.id = int32_t(id);
    listener.param = collector->findParam(path);
    CAudioParam* param = listener.param;

    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    listener.setNotifier(collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param)));
    if (const CAudioParamInfo* info = param->getInfo()) {
        const CAudioParamStorage& values = param->getValues();
        const CArray<double>& defaults = values.getElementDefaults();
        const int32_t perElement = values.getElementSize() > 0 ? values.getElementSize() : 1;
        const CAudioParamUpdate all = recordOf(values, CAudioParamUpdate::allGroups, defaults.getCount() / perElement,
                                               defaults.isEmpty() ? nullptr : defaults.data(), this);
        sendUpdateParamInfo(int32_t(id), info, &all);
        for (int32_t g = 0; g < values.getGroupCount(); ++g) {
            const CAudioParamUpdate one = recordOf(values, g, values.getElementCount(g), values.getValues(g), this);
            sendUpdateParam(int32_t(id), one);
        }
    } else {
        sendUpdateParamInfo(int32_t(id), nullptr, nullptr);
    }
    lock.release();
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam()
{
    uint32_t id = 0;
    if (CError* error = msg::readU32(getMessageReader(), id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    std::lock_guard<std::recursive_mutex> guard(getMutex());
    if (auto* node = paramListeners.find(int32_t(id))) {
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
    CAudioParamUpdateBuffer buffer;
    CAudioParamUpdate record;
    if (CError* error = msg::readU32(reader, id))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = msg::readU32(reader, undoId))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (CError* error = CAudioParamStorage::readUpdate(buffer, reader, record, this))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    auto* node = paramListeners.find(int32_t(id));
    if (node == nullptr)
        return nullptr;
    CAudioParam* param = node->value.param;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    // A change of another format than the parameter's is ignored.
    if (info != nullptr && hasFormatOfInfo(record, *info)) {
        CAudioParamUndoData* data = nullptr;
        if (auto* open = undoData.find(int32_t(undoId)))
            data = open->value;
        if (data != nullptr) {
            CAudioParamUndoParam& entry = data->params.findOrInsert(param->getName())->value;
            for (int32_t e = record.firstElement; e < record.firstElement + record.elementCount; ++e) {
                const int32_t key = (e << 8) | record.group;
                bool isNew = false;
                auto* touched = entry.touched.findOrInsert(key, &isNew);
                if (isNew) {
                    touched->value = param;
                    beginParamEdit(param, record.group, e);
                }
            }
        }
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

    std::lock_guard<std::recursive_mutex> guard(getMutex());
    auto* node = paramListeners.find(int32_t(id));
    if (node == nullptr)
        return nullptr;
    CAudioParam* param = node->value.param;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    if (param->getInfo() != nullptr) {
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
    sendUndoHistory(-1);
}

void CParamInterfaceBase::sendUndoHistory(int32_t clientId)
{
    CPtrArray<CString> names;
    int32_t position = 0;
    getHistory(names, position);
    CMessageBuilder message("update-undo-history");
    message.u32(uint32_t(position));
    message.u32(uint32_t(names.getCount()));
    for (const CString* name : names)
        message.text(*name);
    send(clientId, message);
}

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

    auto* data = new CAudioParamUndoData;
    data->name = name;
    data->mergeable = mergeable != 0 ? 1 : 0;
    data->mergeId = mergeId;
    std::lock_guard<std::recursive_mutex> guard(getMutex());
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
        endUndoDataEdits(data);
        if (!name.isEmpty())
            data->name = name;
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
    uint32_t position = 0;
    if (CError* error = msg::readU32(getMessageReader(), position))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Positions beyond 2^31 are as far out of range as negative ones.
    setHistoryPos(position > uint32_t(INT32_MAX) ? -1 : int32_t(position), true);
    return nullptr;
}

} // namespace zel
