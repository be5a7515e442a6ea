#pragma once

#include <climits>
#include <cstdint>
#include <functional>

#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAttrValue;
class CAudioInterfaceClient;
class CAudioVizData;
class CVizListener;

// The editor's end of the visualisation road. Views register as listeners for a key; the
// exchange subscribes on the audio side, asks for data on the ticks of its timer (sending the
// tick rate it achieves), holds records whose time lies ahead of the audio time and hands each
// record to the listeners that accept it. Everything runs on the editor's main thread.
//
// A tick asks only when the audio side has news (its news count moved: a block was processed)
// or the meters are not at rest (data came within the inactivity timeout, or records wait for
// their time): an instance that processes nothing costs its editor no exchange. A tick that
// asks tells its timer to keep its pace (CPaceKeeper), so that an idle editor, whose timers
// are slowed down, takes up its full rate as soon as audio comes.
class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    struct CEntry {
        CVizListener* listener = nullptr;
        int32_t id = 0;
        int32_t slot = -1;
        int32_t groupFilter = -1;
        int32_t channelFilter = -1;
        uint32_t ticksSinceData = 0;
        uint8_t inactive = 1;
    };
    using CSource = CTreeMap<CVizListener*, CEntry>;
    struct CDelayed {
        CString key;
        CAudioVizData* record = nullptr;
    };
    using Clock = std::function<uint64_t()>;

    using CObject::operator new;
    using CObject::operator delete;

    CVizExchange();
    ~CVizExchange() override;

    CError* init() override;
    void deinit() override;

    // Handler of "fps".
    virtual CError* setFps(CAttrValue* value);
    // Handler of "on-timer": one tick.
    virtual CError* onTimer();

    void startViz() override;
    void stopViz() override;
    void clearViz() override;
    CError* processVizData(CInputStream* stream) override;
    CError* processExportSlotNames(CInputStream* stream) override;

    void addListener(CVizListener* listener, const CString& key, int32_t slot, int32_t groupFilter,
                     int32_t channelFilter);
    void removeListener(CVizListener* listener, const CString& key);

    // Tests drive the rate measurement with a clock of their own (nanoseconds).
    void setClock(Clock newClock);
    double getRate() const noexcept { return rate; }
    // Between the audio side's "start-viz" and "stop-viz".
    bool isActive() const noexcept { return active != 0; }
    int32_t getInactiveTicks() const noexcept { return inactiveTicks; }
    // Requests sent so far.
    int64_t getRequestCount() const noexcept { return requestCount; }
    const CTreeMap<int32_t, CString>& getSlotNames() const noexcept { return slotNames; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    void deliver(const CString& key, const CAudioVizData* record);
    uint64_t now() const;
    void destroyDelayed();

    CAudioInterfaceClient* client = nullptr;
    uint8_t active = 1;
    CObject* timer = nullptr;
    double fps = 1.0;
    double period1 = 1.0;
    double period2 = 1.0;
    double rate = 1.0;
    uint64_t lastTick = 0;
    int32_t inactiveTicks = 1;
    // Ticks since records were last delivered, held at inactiveTicks: the meters rest there.
    int32_t ticksSinceAnyData = INT32_MAX;
    uint32_t seenNews = 0;
    uint8_t isNewsSeen = 0;
    // The last tick asked (or the timer was made): the time since then is a tick of the rate
    // being measured.
    uint8_t lastTickAsked = 1;
    int64_t requestCount = 0;
    CTreeMap<CString, CSource> sources;
    CTreeMap<double, CPtrArray<CDelayed>> delayed;
    CTreeMap<int32_t, CString> slotNames;
    Clock clock;
};

} // namespace zel
