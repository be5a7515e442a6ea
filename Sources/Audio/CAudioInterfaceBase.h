#pragma once

#include <atomic>

#include <cstdint>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CParamInterfaceBase.h"
#include "Core/COwnedUpdateListener.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioInterfaceDataProvider;

// The audio side of an effect's editors: the parameter interface plus visualisation
// subscriptions and requests, channel counts, the sample rate and the label import, answered
// by the visualisation collector and the plug-in core (the data provider).
class CAudioInterfaceBase : public CParamInterfaceBase {
public:
    // One visualisation subscription.
    struct CVizListen {
        // -1: this instance's own collector; otherwise an export slot.
        int32_t slot = -1;
        CString source;
        CAudioVizCollector::CKeyEntry* entry = nullptr;
        int32_t id = 0;
    };

    // Re-sends the export-slot names to every client when the collector announces a change.
    class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        ~CExportSlotNameListener() override;
        void onUpdate(const void* record) override;
    };

    CAudioInterfaceBase();
    ~CAudioInterfaceBase() override;

    CError* init() override;
    void deinit() override;

    // The collector's block count: editors ask for visualisation data only when it moved.
    // With export slots, records of other instances may come without a block of this one: then
    // every look finds news.
    bool readNewsCount(uint32_t& count) noexcept override;

    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;

    virtual CError* onListenViz();
    virtual CError* onUnlistenViz();
    virtual CError* onRequestVizData();
    virtual CError* onRequestExportSlotNames();
    virtual CError* onRequestInternalChannelCount();
    virtual CError* onRequestGroupCount();
    virtual CError* onRequestIOChannelCounts();
    virtual CError* onRequestSampleRate();
    virtual CError* onImportChannelLabels();

    // Set by the plug-in core after its init; until then the answers are the defaults.
    void setDataProvider(CAudioInterfaceDataProvider* provider) noexcept { dataProvider = provider; }

    void sendClearClient();
    void sendStartViz(int32_t clientId);
    void sendStopViz(int32_t clientId);
    void sendInternalChannelCount(int32_t clientId);
    void sendGroupCount(int32_t clientId);
    void sendIOChannelCounts(int32_t clientId);
    void sendSampleRate(int32_t clientId);
    void sendExportSlotNames(int32_t clientId);

    CAudioVizCollector* getVizCollector() const noexcept { return vizCollector; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    void sendEmpty(const char* event, int32_t clientId);
    CError* readClientId(int32_t& clientId);

    CAudioInterfaceDataProvider* dataProvider = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CTreeMap<int32_t, CVizListen> vizListens;
    CExportSlotNameListener* nameListener = nullptr;
    std::atomic<uint32_t> slotNews{0};
};

} // namespace zel
