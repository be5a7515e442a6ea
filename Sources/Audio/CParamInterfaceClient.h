#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterfaceBaseConnector.h"
#include "Other/CParamInterfaceEndpoint.h"

namespace zel {

class CAudioPreset;
class CMessageBuilder;
class CParamInterfaceClientConnector;
class CParamInterfaceParamListener;
class CParamInterfaceRegistryListener;
struct CAudioParamUpdate;

// The editor's end of the interface. Editor objects subscribe to parameters and registries and
// send their requests through it; replies come back on the client connector's timer and are
// routed to the subscriber that owns the id in them. Runs on the editor's main thread only.
//
// Ids are made here: (client id << 16) + counter + 1, one counter per kind (parameter listeners,
// registry listeners, undo data), so the audio side knows whom to answer. Counters wrap within
// 16 bits, skipping 0 and ids still in use.
class CParamInterfaceClient : public CObject, public CParamInterfaceEndpoint {
public:
    struct CParamRecord {
        CString path;
        CParamInterfaceParamListener* listener = nullptr;
    };
    struct CRegistryRecord {
        CString name;
        CParamInterfaceRegistryListener* listener = nullptr;
    };

    CParamInterfaceClient();
    ~CParamInterfaceClient() override;

    // Binds the connector named by "client-connector", takes the client id and asks for the
    // undo history.
    CError* init() override;
    // Unsubscribes everything still open and leaves the connector.
    void deinit() override;

    // Reply handlers.
    virtual CError* onUpdateUndoHistory();
    virtual CError* onUpdateParamInfo();
    virtual CError* onUpdateParam();
    virtual CError* onUpdateRegistry();
    virtual CError* onRegistryData();

    // Subscriptions.
    int32_t addParamListener(const CString& path, CParamInterfaceParamListener* listener);
    void removeParamListener(int32_t id);
    void addRegistryListener(const CString& name, CParamInterfaceRegistryListener* listener, int32_t& id);
    void removeRegistryListener(int32_t id);

    // Requests.
    void sendRequestUndoHistory();
    void sendChangeParam(int32_t listenerId, const CAudioParamUpdate& update, uint32_t undoId);
    void sendResetParam(int32_t listenerId, int32_t group, int32_t element, uint32_t undoId, bool flag);
    uint32_t sendCreateUndoData(const CString& name, bool mergeable, uint32_t mergeId);
    void sendRemoveUndoData(uint32_t undoId);
    void sendSubmitUndoData(uint32_t undoId, const CString& name);
    void sendSetUndoHistoryPos(uint32_t position);
    void sendSetCurrentProgram(int32_t id, uint32_t program);
    void sendRenamePreset(int32_t id, uint32_t preset, const CString& name);
    void sendActivateFactoryPreset(int32_t id, uint32_t index);
    bool sendActivatePreset(int32_t id, const CAudioPreset& preset, int32_t presetIndex);
    void sendRequestPreset(int32_t id, uint32_t requestTag, bool fromFactory, int32_t presetIndex, uint32_t option);
    void sendRequestBank(int32_t id, uint32_t requestTag, bool fromFactory);
    void sendSetDefaultPreset(int32_t id, const CAudioPreset& preset);
    void sendActivateDefaultPreset(int32_t id);
    void sendExchangeShadowPreset(int32_t id);
    void sendUpdateShadowPreset(int32_t id);

    int32_t getClientId() const noexcept { return clientId; }
    // The undo history as last received.
    const CPtrArray<CString>& getUndoNames() const noexcept { return undoNames; }
    uint32_t getUndoPosition() const noexcept { return undoPosition; }
    CParamInterfaceClientConnector* getConnector() const noexcept { return connector; }

    static void declareAttributes(CClassDescriptor* descriptor);

protected:
    CError* runMessageEvent(const CString& name) override;
    // Sends a finished message; true when the audio side ran it without error.
    bool send(CMessageBuilder& message);
    // A new id of one kind; 0 when all 65535 of this client are in use.
    template <typename V>
    int32_t makeId(uint32_t& counter, const CTreeMap<int32_t, V>* inUse)
    {
        const int32_t high = clientId << 16;
        const int32_t next = CParamInterfaceBaseConnector::nextFreeId(
            int32_t(counter), CParamInterfaceBaseConnector::maxCounter,
            [&](int32_t candidate) { return inUse != nullptr && inUse->contains(high + candidate); });
        if (next < 0)
            return 0;
        counter = uint32_t(next);
        return high + next;
    }
    void sendIdOnly(const char* event, int32_t id);

    int32_t clientId = 0;
    CParamInterfaceClientConnector* connector = nullptr;
    uint32_t sampleRateSequence = 0;

private:
    // The listener a message addresses by its leading id; null when none listens under it.
    CError* readParamListener(CInputStream* reader, CParamInterfaceParamListener*& listener);
    CError* deliverParamUpdate(CInputStream* reader, CParamInterfaceParamListener* listener);
    CPtrArray<CString> undoNames;
    uint32_t undoPosition = 0;
    uint32_t undoCounter = 0;
    uint32_t paramCounter = 0;
    uint32_t registryCounter = 0;
    CTreeMap<int32_t, CParamRecord> paramListeners;
    CTreeMap<int32_t, CRegistryRecord> registryListeners;
};

} // namespace zel
