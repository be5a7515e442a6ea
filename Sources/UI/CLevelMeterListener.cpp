/*
 * Receives meter records from the exchange, keeps the newest peak and level per channel and band,
 * and reports combined values to the owning meter. onVizData filters a record, finds its channel
 * slot, stores it, then calls the owner for the channel, the changed bands and the summary, in
 * that order. The numbers live in peaks[c][b] and values[c][b], while channelHasData and
 * bandHasData decide which of them take part. Timeouts and group changes only clear these flags,
 * so old numbers can remain in the arrays without being combined.
 */
#include "UI/CLevelMeterListener.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Audio/CVizExchange.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "Platform/CMonotonicClock.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"

namespace zel {

namespace {

const uint64_t listenerTimeBase = CMonotonicClock::nanoseconds();

// Elements below the old count keep their values and only added ones get fill; a smaller n cuts
// off the end. The old count must be read before setCount changes it.
template <class T>
void resizeFilled(CArray<T>& array, int32_t n, T fill)
{
    const int32_t old = array.getCount();
    if (n > array.getCapacity())
        array.setCapacity(n);
    array.setCount(n);
    for (int32_t i = old; i < n; ++i)
        array[i] = fill;
}

} // namespace

CLevelMeterListener::CLevelMeterListener() = default;

CLevelMeterListener::~CLevelMeterListener() = default;

void CLevelMeterListener::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CLevelMeterListener, "audio-channels-list-update", onAudioChannelsListUpdate),
        ZEL_EVENT(CLevelMeterListener, "group-per-channel-list-update", onGroupPerChannelListUpdate),
        ZEL_EVENT(CLevelMeterListener, "update-timer", onUpdateTimer),
    };
    descriptor->declare(schema);
}

double CLevelMeterListener::now() const
{
    if (clock)
        return clock();
    // The base is subtracted while both are integers, so the double stays small and keeps its fine
    // digits.
    return double(CMonotonicClock::nanoseconds() - listenerTimeBase) * 1e-9;
}

CError* CLevelMeterListener::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(owner, CString("^")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    groupSelector.init(this, CString::emptyString, CString::emptyString, nullptr, CString("group-selector"));
    groupSelector.setRequired(true);
    // A linear value: getChannelDb and resizeChannelArrays pass it through toDb before use.
    floor = 0.0;
    bandCountLocked = 0;
    vizName = getAttrString("viz-name");
    inactiveTimeout = getAttrDouble("inactive-timeout");
    initialBandCount = getAttrInt("init-band-count");
    rawMode = getAttrBool("is-raw-mode") ? 1 : 0;
    ignoreOtherGroups = getAttrBool("is-ignore-all-channel-meters") ? 1 : 0;
    if (vizName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
    vizExchange.init(this, CString("ui.viz-exchange"), CString::emptyString, nullptr, CString::emptyString);
    if (CVizExchange* exchange = vizExchange.getChecked())
        exchange->addListener(this, vizName, -1, -1, -1);
    // A timeout of 0.01 s or less, or NaN, creates no timer; values then do not expire by age.
    if (!(inactiveTimeout > 0.01))
        return nullptr;
    CAttrMap attrs;
    // The check runs about once per timeout, so data disappears between one and roughly two
    // timeouts after its last record. With 2 s, a record that comes 0.1 s after a tick is 1.9 s
    // old at the next tick and stays; it goes at the one after, 3.9 s old.
    attrs.setDouble(CString("interval"), inactiveTimeout);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttrString("interval-timer-tag"), CString("update-timer"), true, nullptr,
                                &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateTimer = timer;
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CError* CLevelMeterListener::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    groupPerChannelList.init(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"),
                             nullptr, CString::emptyString);
    groupPerChannelList.listen(CString("values-changed"), CString("group-per-channel-list-update"));
    return nullptr;
}

void CLevelMeterListener::detachFromParent()
{
    // Leaves the exchange before leaving the tree, so that the exchange does not go on delivering
    // records to a detached listener.
    if (CVizExchange* exchange = vizExchange.resolve())
        exchange->removeListener(this, vizName);
    CObject::detachFromParent();
}

// --- owner and state ------------------------------------------------------------------------

void CLevelMeterListener::attach(int32_t index, CValueList* channels, CValueList* labels)
{
    // Set before the reset() below, which sizes the channels from channelList and reports to the
    // owner under listenerIndex.
    listenerIndex = index;
    channelList = channels;
    channelLabelList = labels;
    if (channels != nullptr)
        listenObject(channels->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
    if (labels != nullptr)
        listenObject(labels->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
    // With neither a list nor an initial band count there is nothing to size, so the owner gets no
    // reset call.
    if (channels != nullptr || labels != nullptr || initialBandCount > 0)
        reset();
}

void CLevelMeterListener::setPaused(bool on)
{
    // A repeated call must not reach reset(), which would throw away current values although
    // nothing changed.
    if (uint8_t(on) == paused)
        return;
    // Changed before reset(), which returns at once while paused is set. Pausing clears nothing
    // itself; resuming does, as the held values date from before the pause.
    paused = on ? 1 : 0;
    if (!on)
        reset();
}

void CLevelMeterListener::reset()
{
    if (paused)
        return;
    for (int32_t b = 0; b < bandHasData.getCount(); ++b)
        bandHasData[b] = 0;
    for (int32_t c = 0; c < channelHasData.getCount(); ++c)
        channelHasData[c] = 0;
    bandCountLocked = 0;
    if (channelList != nullptr)
        setChannelCount(channelList->getValueCount());
    // A count that was locked has replaced initialBandCount, so the bands return to that number.
    // The lock itself was released just above, so later records may add bands again.
    setBandCount(initialBandCount, false);
    for (int32_t b = 0; b < bandValue.getCount(); ++b) {
        bandPeak[b] = floor;
        bandValue[b] = floor;
        // New bands come out of setBandCount marked dirty; after a reset there is nothing to
        // flush, and a band is marked again by its next record.
        bandDirty[b] = 0;
    }
    for (int32_t c = 0; c < peaks.getCount(); ++c) {
        // The channel slots stay, but their band arrays drop to length 0 and grow again in
        // onVizData.
        peaks[c]->clear();
        values[c]->clear();
    }
    notifyReset();
}

void CLevelMeterListener::notifyReset()
{
    // An index of -1 means the listener has not been attached, so there is no number to report
    // under.
    if (listenerIndex == -1 || owner == nullptr)
        return;
    // A raw listener's owner gets this one call and no summary update. The -1 in place of a
    // channel or band speaks for the whole listener, not for one slot.
    if (rawMode) {
        owner->onRawValues(listenerIndex, -1, 0.0, 0.0, 0.0);
        return;
    }
    owner->onChannelValues(listenerIndex, -1, 0.0);
    owner->onBandValues(listenerIndex, -1, -1.0);
    printAndRelease(owner->updateSummary());
}

void CLevelMeterListener::resizeChannelArrays(int32_t n)
{
    const int32_t old = channelHasData.getCount();
    const double floorDb = toDb(floor);
    resizeFilled<uint8_t>(channelHasData, n, 0);
    resizeFilled<double>(channelTime, n, 0.0);
    resizeFilled<double>(channelPeakDb, n, floorDb);
    resizeFilled<double>(channelValueDb, n, floorDb);
    peaks.resize(n);
    values.resize(n);
    for (int32_t c = old; c < n; ++c) {
        peaks[c]->clear();
        values[c]->clear();
    }
}

bool CLevelMeterListener::setChannelCount(int32_t n)
{
    if (n < 0)
        n = 0;
    // onVizData calls this for every accepted record, so the early return keeps the owner from
    // being told when nothing changed. On a change the owner is called after the arrays have their
    // new size.
    if (n == channelHasData.getCount())
        return false;
    resizeChannelArrays(n);
    if (owner != nullptr)
        owner->onChannelCountChanged(listenerIndex);
    return true;
}

void CLevelMeterListener::setBandCount(int32_t n, bool lock)
{
    if (n < 0)
        n = 0;
    const int32_t old = bandValue.getCount();
    resizeFilled<uint8_t>(bandHasData, n, 0);
    resizeFilled<double>(bandTime, n, 0.0);
    resizeFilled<double>(bandPeak, n, floor);
    resizeFilled<double>(bandValue, n, floor);
    // A new band is dirty but has no data, so flushBands cannot combine it and leaves the mark in
    // place.
    resizeFilled<uint8_t>(bandDirty, n, 1);
    for (int32_t b = old; b < n; ++b)
        bandHasData[b] = 0;
    if (lock) {
        // Kept as the initial count so that reset() restores the locked number and not the
        // attribute's.
        initialBandCount = n;
        bandCountLocked = 1;
    }
}

bool CLevelMeterListener::hasChannelData(int32_t channel) const noexcept
{
    return channel >= 0 && channel < channelHasData.getCount() && channelHasData[channel] != 0;
}

bool CLevelMeterListener::hasBandData(int32_t band) const noexcept
{
    return band >= 0 && band < bandHasData.getCount() && bandHasData[band] != 0;
}

// out is written in every case: the floor for an index out of range, the last stored value for a
// channel whose data was cleared. Only the result tells whether the value is current. For an owner
// of raw data the stored values are not in decibels.
bool CLevelMeterListener::getChannelDb(int32_t channel, bool peak, double& out) const
{
    if (channel < 0 || channel >= channelHasData.getCount()) {
        out = toDb(floor);
        return false;
    }
    out = peak ? channelPeakDb[channel] : channelValueDb[channel];
    return channelHasData[channel] != 0;
}

int32_t CLevelMeterListener::currentGroup(bool& ok)
{
    CParamGroupSelector* selector = groupSelector.resolve();
    ok = selector != nullptr;
    return selector != nullptr ? selector->getGroupIndex() : -1;
}

// --- records --------------------------------------------------------------------------------

void CLevelMeterListener::onVizInactive()
{
    reset();
}

void CLevelMeterListener::onVizData(const CString& key, const CAudioVizData* record)
{
    // The type is tested here because the cast below relies on it.
    if (paused || record == nullptr || !(key == vizName) || record->type != CAudioVizData::typeMeter)
        return;
    const auto* meter = static_cast<const CAudioVizDataMeter*>(record);
    // The indexes travel as 32 unsigned bits; read as the signed indexes they stand for, a
    // negative one (or one past any sensible count) is dropped.
    const int32_t channel = int32_t(meter->channel);
    int32_t band = int32_t(meter->band);
    if (channel < 0 || band < 0 || channel >= kMaxIndex || band >= kMaxIndex)
        return;
    // A record of another group passes only if this listener does not ignore other groups and its
    // owner accepts them.
    bool known = false;
    const int32_t group = currentGroup(known);
    // A listener without a group selector takes every record as of the current group.
    if (known && int32_t(meter->group) != group && (ignoreOtherGroups || !owner->acceptsOtherGroups()))
        return;
    if (owner->acceptedSingleBand >= 0) {
        if (band != owner->acceptedSingleBand)
            return;
        // The one accepted band is kept in slot 0: with acceptedSingleBand at 2, band 2 becomes 0,
        // and bands 0, 1 and 3 are dropped.
        band = 0;
    }

    const CString number = CValueListAudio::channelNumber(channel);
    // With a list, its length is the channel count. Without one the count only grows: two channels
    // and a record for channel 5 make six, and a later record for channel 0 leaves it at six.
    if (channelList != nullptr)
        setChannelCount(channelList->getValueCount());
    else
        setChannelCount(std::max(channelHasData.getCount(), channel + 1));
    // Ages are measured by the listener's own clock, the one onUpdateTimer reads; meter->time is
    // merely passed on to the owner.
    const double t = now();
    const int32_t count = channelHasData.getCount();
    for (int32_t c = 0; c < count; ++c) {
        // With a list, the slot is the row whose text equals the channel's number, so c can differ
        // from the record's channel. A channel that has no row is dropped.
        if (channelList != nullptr ? !(channelList->getValue(c) == number) : c != channel)
            continue;
        // Raw values are handed on without being stored, so combining and the timeout have nothing
        // to work on.
        if (rawMode) {
            owner->onRawValues(listenerIndex, c, meter->time, meter->level, meter->peak);
            return;
        }
        CArray<double>& channelPeaks = *peaks[c];
        CArray<double>& channelValues = *values[c];
        // Both arrays grow together because combineChannel reads them with one index. Slots
        // skipped on the way are filled with 0.0.
        if (channelPeaks.getCount() <= band) {
            resizeFilled<double>(channelPeaks, band + 1, 0.0);
            resizeFilled<double>(channelValues, band + 1, 0.0);
        }
        if (band >= bandValue.getCount()) {
            // While the count is locked, a band beyond it is left out and the owner is not called
            // for it.
            if (bandCountLocked)
                continue;
            setBandCount(band + 1, false);
        }
        channelPeaks[band] = meter->peak;
        channelValues[band] = meter->level;
        bandDirty[band] = 1;
        // Both flags must be set before combineChannel below, which passes over channels and bands
        // without data.
        channelHasData[c] = 1;
        channelTime[c] = t;
        bandHasData[band] = 1;
        bandTime[band] = t;
        double peak = 0.0;
        double level = 0.0;
        if (combineChannel(c, peak, level)) {
            // An owner of raw data gets the combined numbers unconverted, and updateSummary in the
            // owner makes the same distinction.
            const bool raw = owner->isRawData();
            channelPeakDb[c] = raw ? peak : toDb(peak);
            channelValueDb[c] = raw ? level : toDb(level);
            if (listenerIndex != -1)
                owner->onChannelValues(listenerIndex, c, meter->time);
        }
        if (listenerIndex != -1) {
            flushBands(meter->time);
            printAndRelease(owner->updateSummary());
        }
        return;
    }
}

// --- combining ------------------------------------------------------------------------------

bool CLevelMeterListener::combineValues(const CArray<double>& list, uint32_t mode, double& out) const
{
    const int32_t n = list.getCount();
    // An empty list gives the floor and false, which also keeps a zero count away from the
    // divisions below.
    if (n == 0) {
        out = floor;
        return false;
    }
    // For 0.6 and 0.8, kComboSum gives 1.4, kComboMax 0.8, kComboMin 0.6, kComboAvg 0.7 and
    // kComboRms the root of 0.5, about 0.707. An unknown mode gives 0 and still returns true.
    double v = 0.0;
    switch (mode) {
    case CLevelMeterListenerOwner::kComboSum:
        for (int32_t i = 0; i < n; ++i)
            v += list[i];
        break;
    case CLevelMeterListenerOwner::kComboMax:
        v = -1e15;
        for (int32_t i = 0; i < n; ++i)
            v = std::max(v, list[i]);
        break;
    case CLevelMeterListenerOwner::kComboMin:
        v = 1e15;
        for (int32_t i = 0; i < n; ++i)
            v = std::min(v, list[i]);
        break;
    case CLevelMeterListenerOwner::kComboAvg:
        for (int32_t i = 0; i < n; ++i)
            v += list[i];
        v /= double(n);
        break;
    case CLevelMeterListenerOwner::kComboRms:
        for (int32_t i = 0; i < n; ++i)
            v += list[i] * list[i];
        v = std::sqrt(v / double(n));
        break;
    default:
        v = 0.0;
        break;
    }
    out = v;
    return true;
}

bool CLevelMeterListener::combineChannel(int32_t channel, double& peak, double& level) const
{
    if (!hasChannelData(channel))
        return false;
    CArray<double> bandPeaks;
    CArray<double> bandLevels;
    const CArray<double>& p = *peaks[channel];
    const CArray<double>& v = *values[channel];
    for (int32_t b = 0; b < p.getCount(); ++b) {
        // Passes over expired bands and, since hasBandData is false beyond the band count, entries
        // left from a time when there were more bands.
        if (!hasBandData(b))
            continue;
        bandPeaks.add(p[b]);
        bandLevels.add(v[b]);
    }
    // Peaks and levels follow separate modes, so a meter can pair the highest peak with an rms
    // level.
    if (!combineValues(bandPeaks, owner != nullptr ? owner->peakComboMode : 0, peak))
        return false;
    return combineValues(bandLevels, owner != nullptr ? owner->comboMode : 0, level);
}

bool CLevelMeterListener::combineBand(int32_t band, double& peak, double& level) const
{
    if (!hasBandData(band))
        return false;
    CArray<double> channelPeaks;
    CArray<double> channelLevels;
    for (int32_t c = 0; c < channelHasData.getCount(); ++c) {
        // A channel's arrays reach only as far as the highest band it has received, so they can be
        // shorter than the band asked for.
        if (!channelHasData[c] || peaks[c]->getCount() <= band)
            continue;
        channelPeaks.add((*peaks[c])[band]);
        channelLevels.add((*values[c])[band]);
    }
    if (!combineValues(channelPeaks, owner != nullptr ? owner->peakComboMode : 0, peak))
        return false;
    return combineValues(channelLevels, owner != nullptr ? owner->comboMode : 0, level);
}

void CLevelMeterListener::flushBands(double time)
{
    for (int32_t b = 0; b < bandDirty.getCount(); ++b) {
        if (!bandDirty[b])
            continue;
        double peak = 0.0;
        double level = 0.0;
        // The mark stays when nothing could be combined, so the band is tried again at the next
        // flush.
        if (!combineBand(b, peak, level))
            continue;
        bandPeak[b] = peak;
        bandValue[b] = level;
        bandDirty[b] = 0;
        if (listenerIndex != -1)
            owner->onBandValues(listenerIndex, b, time);
    }
}

// --- events ---------------------------------------------------------------------------------

CError* CLevelMeterListener::onAudioChannelsListUpdate()
{
    reset();
    return nullptr;
}

CError* CLevelMeterListener::onUpdateTimer()
{
    if (!(inactiveTimeout >= 0.01))
        return nullptr;
    CVizExchange* exchange = vizExchange.resolve();
    // Nothing expires while the exchange is inactive. The stored times do not move on, so old data
    // can go at the first check after it is active again.
    if (exchange == nullptr || !exchange->isActive())
        return nullptr;
    const double t = now();
    bool anyLeft = false;
    bool anyExpired = false;
    for (int32_t b = 0; b < bandHasData.getCount(); ++b) {
        if (!bandHasData[b])
            continue;
        if (t - bandTime[b] >= inactiveTimeout) {
            bandHasData[b] = 0;
            anyExpired = true;
        } else {
            anyLeft = true;
        }
    }
    // The owner is told once, at the check where the last band expires. If band 0 expires while
    // band 1 is fresh, only the flag of band 0 goes; later checks without a new expiry send
    // nothing.
    if (!anyLeft && anyExpired && owner != nullptr) {
        owner->onBandValues(listenerIndex, -1, -1.0);
        if (CError* e = owner->updateSummary())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    anyLeft = false;
    anyExpired = false;
    for (int32_t c = 0; c < channelHasData.getCount(); ++c) {
        if (!channelHasData[c])
            continue;
        if (t - channelTime[c] >= inactiveTimeout) {
            channelHasData[c] = 0;
            anyExpired = true;
        } else {
            anyLeft = true;
        }
    }
    // Channels are aged separately from bands, and the full reset waits until the last of them has
    // expired.
    if (!anyLeft && anyExpired)
        reset();
    return nullptr;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate()
{
    CValueList* list = groupPerChannelList.resolve();
    if (list == nullptr)
        return nullptr;
    groupOfChannel.clear();
    for (int32_t i = 0; i < list->getValueCount(); ++i) {
        bool ok = false;
        const int32_t group = list->getValue(i).parseInt(0, &ok);
        if (ok && group >= 0)
            groupOfChannel.add(group);
    }
    if (owner == nullptr)
        return nullptr;
    // Told before any data is dropped and even if none is, so that the owner can react to the new
    // groups in each case.
    owner->onGroupsChanged();
    // Where other groups are shown as well, their channels keep their data.
    if (!ignoreOtherGroups && owner->acceptsOtherGroups())
        return nullptr;
    bool known = false;
    const int32_t group = currentGroup(known);
    if (!known)
        return nullptr;
    bool cleared = false;
    // The list and the channel arrays can differ in length, so both limit the loop. Only the flag
    // is cleared, which is enough to take a channel out of every combination.
    for (int32_t c = 0; c < groupOfChannel.getCount() && c < channelHasData.getCount(); ++c) {
        if (groupOfChannel[c] != group && channelHasData[c]) {
            channelHasData[c] = 0;
            cleared = true;
        }
    }
    if (cleared)
        owner->onBandValues(listenerIndex, -1, 0.0);
    return nullptr;
}

} // namespace zel
