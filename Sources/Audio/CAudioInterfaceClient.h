#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CParamInterfaceClient.h"
#include "Audio/CParamInterfaceParamListener.h"

namespace zel {

class CAudioInterfaceVizProcessor;
class CAudioParamInfo;

// The editor's end of an effect's interface: the parameter client plus the channel counts and
// the sample rate as last received, the names of the channel groups, and the road of the
// visualisation messages to and from the editor's exchange.
class CAudioInterfaceClient : public CParamInterfaceClient {
public:
    // Keeps the group-names parameter's information and values for getGroupName.
    class CGroupNamesParamListener : public CParamInterfaceParamListener {
    public:
        CError* readParamInfo(CInputStream* stream) override;
        void onParamUpdate(const CAudioParamUpdate& update) override;
        CAudioInterfaceClient* owner = nullptr;
    };

    struct CVizRecord {
        int32_t slot = -1;
        CString source;
    };

    CAudioInterfaceClient();
    ~CAudioInterfaceClient() override;

    CError* init() override;
    void deinit() override;

    virtual CError* onClearClient();
    virtual CError* onStartViz();
    virtual CError* onStopViz();
    virtual CError* onUpdateInternalChannelCount();
    virtual CError* onUpdateGroupCount();
    virtual CError* onUpdateIOChannelCounts();
    virtual CError* onUpdateSampleRate();
    virtual CError* onVizData();
    virtual CError* onExportSlotNames();
    virtual CError* onImportChannelLabels();

    int32_t addVizListener(int32_t slot, const CString& key);
    void removeVizListener(int32_t id);
    void requestVizData(double rate);
    // The audio side's news count (CParamInterfaceEndpoint::readNewsCount) as the connector
    // reads it; false when it cannot tell.
    bool readVizNews(uint32_t& count);
    void requestExportSlotNames();
    void requestInternalChannelCount();
    void requestGroupCount();
    void requestIOChannelCounts();
    void requestSampleRate();
    void setVizProcessor(CAudioInterfaceVizProcessor* processor) noexcept { vizProcessor = processor; }

    // The display name of a channel group: its stored name, else its default name, else the
    // group's number counted from 1.
    CString getGroupName(int32_t group) const;

    static void declareAttributes(CClassDescriptor* descriptor);

    // As last received; the defaults of init until the replies arrive.
    uint32_t intChannelCount = 2;
    uint32_t groupCount = 2;
    uint32_t inputChannelCount = 2;
    uint32_t outputChannelCount = 2;
    uint32_t sidechainChannelCount = 0;
    double sampleRate = 44100.0;

private:
    CError* readCount(uint32_t& target, const char* event);

    uint32_t vizCounter = 0;
    CTreeMap<int32_t, CVizRecord> vizListeners;
    CAudioInterfaceVizProcessor* vizProcessor = nullptr;
    CAudioParamInfo* groupNamesInfo = nullptr;
    CAudioParamStorage groupNames;
    CGroupNamesParamListener groupNamesListener;
};

} // namespace zel
