#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CLevelMeterListener;
class CObject;
class CString;

// The part of a level meter view that owns its listeners: the settings every listener of the
// meter shares (how channels and bands are combined, which band and which groups are accepted)
// and the notifications the listeners send it. The listeners are the meter's
// "ui:level-meter-listener" children, collected by initOwner in child order.
class CLevelMeterListenerOwner : public CCheckedObject {
public:
    enum ComboMode : uint32_t { kComboSum, kComboMax, kComboMin, kComboAvg, kComboRms };

    CLevelMeterListenerOwner() noexcept = default;
    CLevelMeterListenerOwner(const CLevelMeterListenerOwner&) = delete;
    CLevelMeterListenerOwner& operator=(const CLevelMeterListenerOwner&) = delete;
    virtual ~CLevelMeterListenerOwner();

    // Notifications; the defaults do nothing. band or channel -1 stands for all of them.
    virtual CError* updateSummary();
    virtual void onBandValues(int32_t listenerIndex, int32_t band, double time);
    virtual void onChannelValues(int32_t listenerIndex, int32_t channel, double time);
    virtual void onRawValues(int32_t listenerIndex, int32_t channel, double time, double level, double peak);
    virtual bool isInverted();
    virtual bool isMultibandDisplay();
    virtual bool isRawData();
    virtual bool acceptsOtherGroups();
    virtual bool isZeroBase();
    virtual void onChannelCountChanged(int32_t listenerIndex);
    virtual void onGroupsChanged();

    // Reads "combo-mode", "combo-mode-peak" and, with "use-channel-routing", the value lists
    // "audio-channels-list" and "audio-in-channel-labels" of the owner view, then attaches every
    // listener child of the view.
    CError* initOwner(CObject* ownerView);

    // "sum", "max", "min", "avg", "rms"; false for anything else.
    static bool parseComboMode(const CString& text, uint32_t& out);

    int32_t acceptedSingleBand = -1;
    bool acceptsOtherGroupsField = false;
    CArray<CLevelMeterListener*> listeners; // children of the owner view
    uint32_t comboMode = kComboSum;
    uint32_t peakComboMode = kComboMax;
};

} // namespace zel
