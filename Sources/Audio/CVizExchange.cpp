/*
 * Paces requests for visualisation data from a timer and passes the records that come back to
 * registered listeners. setFps makes the timer, whose ticks run onTimer; that ages the listeners,
 * measures the tick rate and sends a request through the client. Answers enter at processVizData,
 * which delivers records already due and keeps early ones until a later call's time reaches them.
 * The two paths meet in the tick counters: deliver sets them to zero, onTimer raises them, and
 * their values decide when a listener hears that data stopped and when requests may pause.
 */
#include "Audio/CVizExchange.h"

#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CVizListener.h"
#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CPaceKeeper.h"
#include "Other/MessageValues.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

CVizExchange::CVizExchange()
{
    lastTick = now();
}

CVizExchange::~CVizExchange()
{
    destroyDelayed();
}

void CVizExchange::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CVizExchange, "fps", setFps),
        ZEL_EVENT(CVizExchange, "on-timer", onTimer),
    };
    descriptor->declare(schema);
}

// lastTick restarts because readings of two clocks cannot be compared. A clock must not run
// backwards, as onTimer subtracts its readings unsigned.
void CVizExchange::setClock(Clock newClock)
{
    clock = std::move(newClock);
    lastTick = now();
}

uint64_t CVizExchange::now() const
{
    return clock ? clock() : CMonotonicClock::nanoseconds();
}

CError* CVizExchange::init()
{
    if (CError* error = CObject::init())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    fps = getAttrDouble("fps");
    if (!(fps >= 1.0))
        fps = 1.0;
    // The rate filter starts at the nominal values, so the first requests carry a rate near fps
    // instead of climbing from 1.
    period1 = period2 = 1.0 / fps;
    rate = fps;
    active = 1;
    if (CError* error = findObjectByAttr(client, CString("interface-client"), false))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    if (client != nullptr) {
        // The processor is registered before the names are requested, so the answer has somewhere
        // to go.
        client->setVizProcessor(this);
        client->requestExportSlotNames();
    }
    return nullptr;
}

void CVizExchange::deinit()
{
    if (client != nullptr) {
        client->setVizProcessor(nullptr);
        for (const auto& source : sources) {
            for (const auto& entry : source.value)
                client->removeVizListener(entry.value.id);
        }
    }
    CObject::deinit();
}

CError* CVizExchange::setFps(CAttrValue* value)
{
    fps = value->asDouble();
    // Also catches a text that is no number (NaN).
    if (!(fps >= 1.0))
        fps = 1.0;
    double timeout = getAttrDouble("inactive-timeout");
    if (timeout < 0.01)
        timeout = 0.5;
    // Turns the timeout into whole ticks, rounded up: 0.5 s at 60 fps gives 30. It depends on fps,
    // so each change of fps computes it again.
    inactiveTicks = int32_t(std::ceil(timeout * fps));
    // Once the timer exists, a new fps is just passed on to it; the first call creates it and
    // subscribes to its ticks.
    if (timer != nullptr) {
        if (CError* error = timer->setAttrDouble(CString("fps"), fps, true))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        return nullptr;
    }
    CAttrMap initial;
    initial.setDouble(CString("fps"), fps);
    initial.setInt(CString("order-asc"), -1000);
    CObject* made = nullptr;
    if (CError* error = createChild(made, getAttrString("timer-tag"), CString("timer"), false, &initial))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    timer = made;
    lastTick = now();
    listenObject(timer->getFullName(), CString("tick"), CString("on-timer"));
    return nullptr;
}

CError* CVizExchange::onTimer()
{
    if (active) {
        for (auto& source : sources) {
            for (auto& node : source.value) {
                CEntry& entry = node.value;
                // With inactiveTicks at 30, thirty ticks without data raise the count to 30 and
                // the next one reports inactivity. The inactive flag keeps that to one report
                // until deliver clears it.
                if (entry.ticksSinceData != uint32_t(inactiveTicks)) {
                    ++entry.ticksSinceData;
                } else if (!entry.inactive) {
                    entry.inactive = 1;
                    entry.listener->onVizInactive();
                }
            }
        }
    }
    if (ticksSinceAnyData < inactiveTicks)
        ++ticksSinceAnyData;
    // Asking is the default: without a client, or when readVizNews yields no count, the tick
    // proceeds as if there were news. The first count read is news whatever its value.
    bool news = true;
    uint32_t count = 0;
    if (client != nullptr && client->readVizNews(count)) {
        news = !isNewsSeen || count != seenNews;
        seenNews = count;
        isNewsSeen = 1;
    }
    const bool atRest = ticksSinceAnyData >= inactiveTicks && delayed.isEmpty();
    const uint64_t t = now();
    const double dt = double(t - lastTick) * 1e-9;
    // Moved on before the early return below, so a skipped tick does not lengthen the next
    // interval.
    lastTick = t;
    if (!news && atRest) {
        lastTickAsked = 0;
        return nullptr;
    }
    CPaceKeeper::keepPaceOf(timer);
    // The first tick that asks after a quiet spell came at whatever pace the timer kept
    // meanwhile: it measures nothing, and the rate of the last request stands.
    if (lastTickAsked) {
        // The smoothing factor falls as the rate grows: near 0 it is about 0.35, at 60 about 0.18,
        // so fast timers are averaged over more ticks. The interval passes through two such
        // filters in a row, which damps single late ticks.
        const double th = std::tanh(rate / 60.0);
        const double k = 0.35 - 0.3 * th * th;
        period1 += (dt - period1) * k;
        period2 += (period1 - period2) * k;
        // The measured rate is held within 1 to 144, and the tiny addend avoids a division by
        // zero. The step grows faster than the difference: at rate 60, a difference of 8 moves the
        // rate by about 1.1, one of 0.5 by less than 0.01, so jitter hardly shows but a real
        // change is followed.
        const double d = std::min(144.0, std::max(1.0, 1.0 / (period2 + 1e-15))) - rate;
        rate += (std::tanh(std::fabs(d) * 0.125) * 0.98 + 0.02) * k * d;
    }
    lastTickAsked = 1;
    ++requestCount;
    double n = std::round(rate);
    if (n < 2.0)
        n = 1.0;
    if (client != nullptr)
        client->requestVizData(n);
    return nullptr;
}

void CVizExchange::startViz()
{
    active = 1;
}

// Stops only the ageing of listeners in onTimer, so none is reported inactive while stopped;
// requests and delivery go on.
void CVizExchange::stopViz()
{
    active = 0;
}

// CDelayed has no destructor that frees its record, so the records are deleted by hand before the
// map is cleared.
void CVizExchange::destroyDelayed()
{
    for (auto& node : delayed) {
        for (CDelayed* d : node.value)
            delete d->record;
    }
    delayed.clear();
}

// Every listener is told, even one already inactive. Setting the flag keeps onTimer from reporting
// the same silence again.
void CVizExchange::clearViz()
{
    destroyDelayed();
    for (auto& source : sources) {
        for (auto& node : source.value) {
            node.value.listener->onVizInactive();
            node.value.inactive = 1;
        }
    }
}

// A listener is held once per key: a second call with the same pair changes nothing, not even slot
// or filters, so remove it first to alter them. A new entry starts inactive and hears of
// inactivity only after data has reached it.
void CVizExchange::addListener(CVizListener* listener, const CString& key, int32_t slot, int32_t groupFilter,
                               int32_t channelFilter)
{
    bool isNew = false;
    CSource& source = sources.findOrInsert(key)->value;
    CEntry& entry = source.findOrInsert(listener, &isNew)->value;
    if (!isNew)
        return;
    entry.listener = listener;
    entry.id = client != nullptr ? client->addVizListener(slot, key) : 0;
    entry.slot = slot;
    entry.groupFilter = groupFilter;
    entry.channelFilter = channelFilter;
    entry.ticksSinceData = 0;
    entry.inactive = 1;
}

void CVizExchange::removeListener(CVizListener* listener, const CString& key)
{
    auto* source = sources.find(key);
    if (source == nullptr)
        return;
    auto* node = source->value.find(listener);
    if (node == nullptr)
        return;
    if (client != nullptr)
        client->removeVizListener(node->value.id);
    source->value.erase(node);
    if (source->value.isEmpty())
        sources.erase(source);
}

// The slot must match exactly, while a filter of -1 accepts everything. Records with a slot of 0
// or more skip the group filter, and records marked noChannel pass any channel filter. For
// example, group filter 2 refuses a group 3 record in slot -1 but takes one in slot 0 if the entry
// has that slot.
void CVizExchange::deliver(const CString& key, const CAudioVizData* record)
{
    auto* source = sources.find(key);
    if (source == nullptr)
        return;
    for (auto& node : source->value) {
        CEntry& entry = node.value;
        const bool imported = record->slot >= 0;
        if (entry.slot != record->slot)
            continue;
        if (entry.groupFilter != -1 && uint32_t(entry.groupFilter) != record->group && !imported)
            continue;
        if (entry.channelFilter != -1 && uint32_t(entry.channelFilter) != record->channel
            && record->channel != CAudioVizData::noChannel)
            continue;
        entry.ticksSinceData = 0;
        entry.inactive = 0;
        // Reset only when a listener accepts the record, so data nobody takes does not keep
        // requests going.
        ticksSinceAnyData = 0;
        entry.listener->onVizData(key, record);
    }
}

// The stream holds the audio time, then blocks of a count, a key and that many records, ended by a
// count of 0. An error midway does not undo deliveries already made.
CError* CVizExchange::processVizData(CInputStream* stream)
{
    double time = 0.0;
    if (CError* error = msg::readF64(stream, time))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Held records that are now due go first, oldest time first.
    while (!delayed.isEmpty() && delayed.first()->key <= time) {
        auto* node = delayed.first();
        // The batch leaves the map before any listener runs, so the loop starts afresh from the
        // map's new first node.
        CPtrArray<CDelayed> due = std::move(node->value);
        delayed.erase(node);
        for (CDelayed* d : due) {
            deliver(d->key, d->record);
            delete d->record;
            d->record = nullptr;
        }
    }
    CString key;
    for (;;) {
        uint32_t count = 0;
        if (CError* error = msg::readU32(stream, count))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        if (count == 0)
            return nullptr;
        if (CError* error = stream->readString(key))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        for (uint32_t i = 0; i < count; ++i) {
            CAudioVizData* record = nullptr;
            if (CError* error = CAudioVizData::create(stream, record))
                return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
            if (record == nullptr)
                continue;
            // At audio time 2.0 a record for 2.5 is held, and goes out with the first call whose
            // time is at least 2.5. Records for the same time share one array in order of arrival.
            if (time >= record->time) {
                deliver(key, record);
                delete record;
            } else {
                CDelayed* held = delayed.findOrInsert(record->time)->value.addNew();
                held->key = key;
                held->record = record;
            }
        }
    }
}

CError* CVizExchange::processExportSlotNames(CInputStream* stream)
{
    uint32_t count = 0;
    if (CError* error = msg::readU32(stream, count))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    // Requires eight bytes in the stream per entry, so 10 names need 80. The product is taken in
    // 64 bits so that it cannot overflow, and the check precedes the clear, so a refused count
    // leaves the old names in place.
    if (int32_t(count) < 0 || stream->exceedsBytesLeft(int64_t(count) * 8))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CVizExchange_processExportSlotNames_InvalidCount Unsupported file or file read "
                             "error.");
    slotNames.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        if (CError* error = msg::readU32(stream, index))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        if (CError* error = stream->readString(slotNames.findOrInsert(int32_t(index))->value))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    if (CError* error = sendEvent(CString("export-slot-names-changed"), false))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
