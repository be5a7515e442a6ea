#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateListener.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;
struct CAudioParamNotification;
struct CAudioParamUpdateContext;

// One value of one audio parameter published to the host as an automatable parameter between
// 0 and 1, through the first converter of the parameter's information. Host changes are written
// as ordinary parameter updates; every other change is reported back to the host through the
// host bridge, deferred until the writer's last parameter lock is released.
//
// Always value 0 of its element, with the converter and bounds of value index 0; the bound
// parameter has an element size of 1.
class CAudioExtParam : public CObject, public CUpdateListener {
public:
    // Both bases bring the pool allocation operators; they are the same.
    using CObject::operator new;
    using CObject::operator delete;

    // The longest name a host shows.
    static constexpr int32_t kMaxExtNameLength = 7;
    // More steps than this are a continuous range to a host.
    static constexpr int32_t kMaxStepCount = 1024;

    CAudioExtParam() = default;
    ~CAudioExtParam() override;

    CError* init() override;
    void deinit() override;

    // --- The host side (audio thread for automation, main thread for edits and texts) ---
    // Main thread (or any thread while nothing processes): the value the host sets, through the
    // parameter's lock, as every other writer sets it; written as the host's own value.
    void setNormValue(double norm);
    // The thread that processes: host automation. The value goes straight to the audio copy
    // through the pending updates (spin lock and pool blocks only) and is left for
    // applyPendingAutomation, which writes it for the editors, filters and state; the
    // parameter's lock and its listeners are never taken here.
    void automate(double norm);
    // Any thread but the one that processes (the host's main thread, the preparation thread, an
    // offline block's end): the last automated value, unless another writer changed the
    // parameter after it; then that write stands on both sides and the point is dropped. A
    // point another thread took before a later one was written is dropped too.
    void applyPendingAutomation();
    // Tests: called between taking a point and writing it, on the applying thread, so that a
    // test can hold it there as a preemption would. Null (the default) calls nothing.
    using CPointTakenHook = void (*)(CAudioExtParam* taker);
    static void setPointTakenHook(CPointTakenHook hook) noexcept;
    double getDefaultNormValue();
    CString getUnitLabel();
    // The number of steps a host divides the normalised range into: for a discrete converter
    // with a whole number of values between its bounds (a list or a switch), that number; 0
    // for a continuous parameter.
    int32_t getStepCount();
    // Whether its steps are named states a host shows as a list (an enumeration with state
    // names, not a switch): false for a switch, for plain numbers and for continuous ranges.
    bool isList();
    // The host text of a normalised value, without unit.
    CString getValueText(double norm);
    CString getCurrentValueText();
    // The normalised value of a typed text; a refused text gives the default's. Not stored.
    double parseValueText(const CString& text);

    // A change of the bound parameter, on the writer's thread under its lock.
    virtual void onParamChanged(const CAudioParamNotification& n);
    void onUpdate(const void* record) override;

    const CString& getExtName() const noexcept { return extName; }
    int32_t getGroup() const noexcept { return group; }
    int32_t getElementIndex() const noexcept { return elementIndex; }
    CAudioParam* getParam() const noexcept { return param; }
    // Set by the host side once the tree is built, before processing starts.
    void setHostBridge(CAudioExtParamHostBridge* bridge, uint32_t index) noexcept
    {
        hostIndex.store(index, std::memory_order_relaxed);
        hostBridge.store(bridge, std::memory_order_release);
    }
    CAudioExtParamHostBridge* getHostBridge() const noexcept { return hostBridge.load(std::memory_order_acquire); }
    uint32_t getHostIndex() const noexcept { return hostIndex.load(std::memory_order_relaxed); }
    // The last value set by the host or computed by a refresh.
    double getNormValue() const noexcept { return normValue.load(std::memory_order_relaxed); }

private:
    // The name check: 1 to 7 characters.
    CError* attrExtName(const CString& name);
    // Under the parameter lock: the normalised value of the bound element, deferred to the host.
    // told: the value stands by a write the host heard of already (see applyPendingAutomation).
    void refreshNormValue(bool told = false);
    // Under the parameter lock: whether the normalised value converts to the bound element's.
    bool isNormCurrent() const;
    // Under the parameter lock: whether the bound element, which exists, already holds the
    // value of a clamped normalised value, bit for bit.
    bool holdsNorm(double clamped) const;
    // Under the parameter lock: the element's default (element 0's where it has none).
    double defaultValue() const;
    // Under the parameter lock: writes the clamped value with the host as sender.
    void writeNorm(double clamped, class CAudioParamLock& lock, const CAudioParamUpdateContext& context);

    // The automation point the editors' side has not seen yet, under automationLock.
    struct CPendingAutomation {
        double norm = 0.0;
        // The parameter's queued-write count when the audio copy was queued; kNotQueued
        // when the audio thread could not queue it (the point then takes the whole way).
        uint64_t writesSeen = 0;
        // The point's place in the order the host sent them, from 1.
        uint64_t number = 0;
        bool pending = false;
    };
    static constexpr uint64_t kNotQueued = ~uint64_t(0);
    CSpinLock automationLock;
    CPendingAutomation pendingAutomation;
    // Under automationLock: the number of points sent.
    uint64_t pointsSent = 0;
    // Under the parameter lock: the number of the newest point written or dropped. The taking
    // and the writing are under two locks, so two threads may take two points and write them in
    // either order: the older one, written last, must not stand.
    uint64_t pointWritten = 0;

    int32_t group = 0;
    int32_t elementIndex = 0;
    CString extName;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* param = nullptr;
    std::atomic<uint32_t> hostIndex{0};
    std::atomic<CAudioExtParamHostBridge*> hostBridge{nullptr};
    // Written under the parameter lock, read by the host side without it.
    std::atomic<double> normValue{0.0};
};

} // namespace zel
