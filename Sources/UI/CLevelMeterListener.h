#pragma once

#include <cstdint>
#include <functional>

#include "Audio/CVizListener.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace zel {

class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;
class CVizExchange;

// One visualisation source of a level meter (tag "ui:level-meter-listener", a child of the meter
// view): it subscribes to the source through the editor's exchange at "ui.viz-exchange", keeps
// the latest peak and level of every channel and band, combines them per channel and per band,
// forgets what stops arriving and tells its owner, the meter, what changed. Records of other
// channel groups are kept only when the meter accepts them.
//
// Main thread only: the exchange delivers on its timer, the expiry timer ticks on the main loop.
class CLevelMeterListener : public CObject, public CVizListener {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // Channel and band indexes beyond this are dropped: a record cannot make the arrays grow
    // without bound.
    static constexpr int32_t kMaxIndex = 4096;

    CLevelMeterListener();
    ~CLevelMeterListener() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // Handlers of "audio-channels-list-update" (a reset), "group-per-channel-list-update" and
    // "update-timer" (the expiry check).
    virtual CError* onAudioChannelsListUpdate();
    virtual CError* onGroupPerChannelListUpdate();
    virtual CError* onUpdateTimer();

    void onVizInactive() override;
    void onVizData(const CString& key, const CAudioVizData* record) override;

    // Run by the owner's initOwner; either list may be null.
    void attach(int32_t index, CValueList* channelList, CValueList* channelLabelList);
    void setPaused(bool on);
    // Back to the floor (only while not paused).
    void reset();
    bool setChannelCount(int32_t n);
    void setBandCount(int32_t n, bool lock);

    // The channel's combined peak (peak true) or level in dB; false without data.
    bool getChannelDb(int32_t channel, bool peak, double& out) const;
    bool combineChannel(int32_t channel, double& peak, double& level) const;
    bool combineBand(int32_t band, double& peak, double& level) const;
    bool combineValues(const CArray<double>& list, uint32_t mode, double& out) const;

    int32_t getChannelCount() const noexcept { return channelHasData.getCount(); }
    int32_t getBandCount() const noexcept { return bandValue.getCount(); }
    bool hasChannelData(int32_t channel) const noexcept;
    bool hasBandData(int32_t band) const noexcept;
    double getBandPeak(int32_t band) const noexcept { return bandPeak[band]; }
    double getBandValue(int32_t band) const noexcept { return bandValue[band]; }
    bool isBandCountLocked() const noexcept { return bandCountLocked != 0; }
    bool isPaused() const noexcept { return paused != 0; }
    int32_t getListenerIndex() const noexcept { return listenerIndex; }
    const CArray<int32_t>& getGroupOfChannel() const noexcept { return groupOfChannel; }
    const CString& getVizName() const noexcept { return vizName; }

    // Tests drive the record and expiry times with a clock of their own.
    void setClock(Clock newClock) { clock = std::move(newClock); }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    double now() const;
    // The group the listener treats as current; ok false when the selector does not resolve.
    int32_t currentGroup(bool& ok);
    void flushBands(double time);
    void notifyReset();
    void resizeChannelArrays(int32_t n);

    CValueList* channelList = nullptr;
    CValueList* channelLabelList = nullptr;
    CArray<uint8_t> bandHasData;
    CArray<double> bandTime;
    CArray<double> bandPeak;
    CArray<double> bandValue;
    CArray<uint8_t> channelHasData;
    CArray<double> channelTime;
    CPtrArray<CArray<double>> peaks;
    CPtrArray<CArray<double>> values;
    double floor = 0.0;
    CArray<int32_t> groupOfChannel;
    CTarget<CValueList*> groupPerChannelList;
    double inactiveTimeout = 0.0;
    int32_t initialBandCount = 0;
    CArray<uint8_t> bandDirty;
    uint8_t paused = 0;
    uint8_t ignoreOtherGroups = 0;
    uint8_t bandCountLocked = 0;
    uint8_t rawMode = 0;
    int32_t listenerIndex = -1;
    CLevelMeterListenerOwner* owner = nullptr;
    CTarget<CParamGroupSelector*> groupSelector;
    CArray<double> channelPeakDb;
    CObject* updateTimer = nullptr;
    CArray<double> channelValueDb;
    CTarget<CVizExchange*> vizExchange;
    CString vizName;
    Clock clock;
};

} // namespace zel
