#pragma once

#include <cstdint>

#include "Audio/CAudioParamUndo.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateListener.h"
#include "Other/CParamInterfaceEndpoint.h"

namespace zel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamUndoData;
class CMessageBuilder;
class CParamInterfaceBaseConnector;
struct CAudioParamUpdate;

// The audio side's end of the interface, one per instance, and its undo history. Editors
// subscribe to parameters, change and reset them, and build undo steps from gestures through
// messages that the base connector runs here, on the editor's thread; replies go back through
// the connector's per-client queues.
//
// Subscription ids are chosen by the editors: (client id << 16) + counter + 1, so the client of
// a reply is the id's upper 16 bits.
//
// Lock order: connector mutex, endpoint mutex, undo mutex (getMutex), parameter lock. The three
// listener maps and the open undo data are guarded by the undo mutex. A registry takes its own
// mutex before the undo mutex, so registry operations and program lists are never asked for
// while the undo mutex is held.
class CParamInterfaceBase : public CAudioParamUndo, public CParamInterfaceEndpoint {
public:
    // Follows one parameter for one subscription and sends its changes to the subscriber.
    class CParamListener : public CUpdateListener {
    public:
        ~CParamListener() override;
        void onUpdate(const void* record) override;

        CParamInterfaceBase* owner = nullptr;
        CAudioParam* param = nullptr;
        int32_t id = 0;
    };

    // Follows one parameter registry for one subscription and sends its program list to the
    // subscriber whenever the registry changes.
    class CRegistryListener : public CUpdateListener {
    public:
        ~CRegistryListener() override;
        void onUpdate(const void* record) override;

        CParamInterfaceBase* owner = nullptr;
        // Null when no registry had the name asked for.
        CAudioParamRegistry* registry = nullptr;
        int32_t id = 0;
    };

    using CObject::operator new;
    using CObject::operator delete;

    CParamInterfaceBase();
    ~CParamInterfaceBase() override;

    // Finds "base-connector" and "param-collector" and binds itself to the connector.
    CError* init() override;
    // Detaches every listener and unbinds from the connector.
    void deinit() override;

    // Broadcasts the history to every client.
    void onHistoryChanged() override;
    // Called when an undo step first changes an element, and when the step is submitted or
    // removed; empty here.
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element);
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element);

    // Request handlers; each reads its payload from the message reader.
    virtual CError* onCreateUndoData();
    virtual CError* onRemoveUndoData();
    virtual CError* onSubmitUndoData();
    virtual CError* onRequestUndoHistory();
    virtual CError* onSetUndoHistoryPos();
    virtual CError* onListenParam();
    virtual CError* onUnlistenParam();
    virtual CError* onChangeParam();
    virtual CError* onResetParam();
    virtual CError* onListenRegistry();
    virtual CError* onUnlistenRegistry();
    virtual CError* onSetCurrentProgram();
    virtual CError* onRenamePreset();
    virtual CError* onActivateFactoryPreset();
    virtual CError* onActivatePreset();
    virtual CError* onRequestPreset();
    virtual CError* onRequestBank();
    virtual CError* onSetDefaultPreset();
    virtual CError* onActivateDefaultPreset();
    virtual CError* onExchangeShadowPreset();
    virtual CError* onUpdateShadowPreset();

    void sendUpdateParamInfo(int32_t listenerId, const CAudioParamInfo* info, const CAudioParamUpdate* update);
    void sendUpdateParam(int32_t listenerId, const CAudioParamUpdate& update);
    void sendUndoHistory(int32_t clientId);
    // The registry of a registry subscription; an error when the id is unknown or its name
    // matched no registry.
    CError* getRegistry(int32_t id, CAudioParamRegistry*& registry);
    // Reads the subscription id from the message and finds its registry.
    CError* readRegistry(CAudioParamRegistry*& registry);
    // "update-registry" to the subscriber: kind 0 the programs, kind 1 (master only) the
    // factory presets. Nothing for an unknown id.
    void sendUpdateRegistry(int32_t id, uint8_t kind);
    // endParamEdit for every element the undo data touched, in parameter then key order.
    void endUndoDataEdits(const CAudioParamUndoData* data);

    // The client that chose a subscription id.
    static int32_t clientOf(int32_t id) noexcept { return id >> 16; }

    static void declareAttributes(CClassDescriptor* descriptor);

    CParamInterfaceBaseConnector* getConnector() const noexcept { return connector; }

protected:
    CError* runMessageEvent(const CString& name) override;
    // Queues a finished message for a client (-1: every client).
    void send(int32_t clientId, CMessageBuilder& message);

    CParamInterfaceBaseConnector* connector = nullptr;
    // Counts the sample-rate messages.
    uint32_t messageSequence = 0;

private:
    void destroyUndoData();
    void sendRegistryList(CAudioParamRegistry* registry, int32_t id, uint8_t kind);

    CTreeMap<int32_t, CAudioParamUndoData*> undoData;
    CTreeMap<int32_t, CParamListener> paramListeners;
    CTreeMap<int32_t, CRegistryListener> registryListeners;
};

} // namespace zel
