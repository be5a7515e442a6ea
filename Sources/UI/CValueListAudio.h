#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace zel {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CUIParam;

// The value list whose items come from the audio side (tag "ui:value-list"): channel group
// names, the current group's name, channel numbers, input and output names, evenly spaced value
// labels of a knob scale, the states of an enumerated parameter, the texts of a parameter's
// elements, and the routing labels of the channel-routing matrix. The counts come from the
// editor's interface client, names, routing and values from UI parameters the list makes as its
// own children; any change of a source rebuilds the list.
//
// The list is empty while a UI parameter it needs is missing or inactive. Main thread only.
class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    enum Mode : uint32_t {
        kModeManual,
        kModeGroups,
        kModeCurGroup,
        kModeChannels,
        kModeIns,
        kModeMinMax,
        kModeOuts,
        kModeRoutingLabels,
        kModeEnumValue,
        kModeParamValues,
    };
    enum RoutingLabelMode : uint32_t {
        kRoutingFull,
        kRoutingActiveChannels,
        kRoutingActiveChannelNames,
        kRoutingActiveInChannelLabels,
        kRoutingActiveGroups,
        kRoutingActiveGroupsWithChannels,
        kRoutingActiveGroupPerChannel,
    };
    // UI parameter kinds, by the child's short name.
    enum Kind : int32_t {
        kKindGrouping = 0,
        kKindGroupNames = 1,
        kKindInChannelNames = 2,
        kKindInRouting = 3,
        kKindMsPairs = 6,
        kKindSidechain = 7,
        kKindChannelMute = 8,
        kKindValue = 9,
        kKindGroupColor = 10,
    };

    CValueListAudio();
    ~CValueListAudio() override;

    CError* init() override;

    virtual CError* attrRoutingLabelShowAllGroups(CAttrValue* value);
    virtual CError* attrValueCount(CAttrValue* value);
    // "index": the new current group (-1 when absent or no number).
    virtual CError* onGroupChange(CAttrMap* params);

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    CError* updateValues(CPtrArray<CString>& items) override;

    uint32_t getMode() const noexcept { return mode; }
    int32_t getCurrentGroup() const noexcept { return currentGroup; }
    bool isAllActive() const noexcept { return allActive; }
    // The UI parameter filed under a kind; null when none registered.
    CUIParam* findKind(int32_t kind) const;

    // The single character 49 + index: "1" for the first channel, then on in character order.
    static CString channelNumber(int32_t index);

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    struct CEntry {
        bool active = false;
        CUIParam* param = nullptr; // a child of this list
    };

    CError* bindGroupSelector();
    CError* createUIParam(const char* name, const CString& bridge, bool withGroupSelector);
    void onActivity(CUIParam* param, bool isActive);
    // The kind's UI parameter when it is registered and active.
    CUIParam* activeKind(int32_t kind) const;
    // The text of an element, "?" when it is empty or there is no parameter.
    static CString nameOf(CUIParam* param, int32_t element);
    static int32_t roundedValue(CUIParam* param, int32_t element);
    void produceMinMax(CPtrArray<CString>& items);
    void produceEnumValues(CPtrArray<CString>& items);
    // In CValueListAudioRouting.cpp.
    struct CRouting;
    CError* produceRoutingLabels(CPtrArray<CString>& items);
    // The labels of the channels the mode shows; groups: each group met, with the count of its
    // labelled channels in the groups-with-channels mode.
    void produceChannelLabels(const CRouting& r, CUIParam* grouping, bool groupModes, CPtrArray<CString>& items,
                              CTreeMap<int32_t, int32_t>& groups);
    // The groups' names, behind their colour's title, with their numbers.
    CError* produceGroupLabels(const CTreeMap<int32_t, int32_t>& groups, CUIParam* groupNames,
                               CPtrArray<CString>& items);
    // The titles of the "group-color-swatch" list 0, read afresh.
    CError* fetchColorTitles(CPtrArray<CString>& titles);

    CTreeMap<int32_t, CEntry> uiParams;
    int32_t currentGroup = -1;
    CString format;
    int32_t formatId = -1;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool allActive = true;
    bool hideReserve = false;
    bool showAllGroups = false;
    uint32_t mode = kModeManual;
    CArray<int32_t> requiredKinds;
    uint32_t routingLabelMode = kRoutingFull;
    int32_t valueCount = 0;
    double minValue = 0.0;
    double maxValue = 0.0;
};

} // namespace zel
