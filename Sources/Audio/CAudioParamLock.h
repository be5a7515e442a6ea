#pragma once

namespace zel {

class CAudioParam;

// The guard through which a parameter lock is taken. Acquired without an outer guard it
// raises the collector's lock count, then takes the parameter's own mutex, or, for a filter
// source or destination, the collector's filter-group mutex in its place; release undoes that
// and, as the last holder, delivers the deferred host notifications. Acquired over an
// outer guard it takes and releases nothing: whoever passes a guard answers for every
// parameter written under it.
class CAudioParamLock {
public:
    CAudioParamLock() noexcept = default;
    CAudioParamLock(const CAudioParamLock&) = delete;
    CAudioParamLock& operator=(const CAudioParamLock&) = delete;
    ~CAudioParamLock() { release(); }

    void acquire(CAudioParam* param, CAudioParamLock* outer);
    // Releases what acquire took; a second call does nothing.
    void release();

    CAudioParam* getParam() const noexcept { return param; }
    // The guard that took the lock, or null when this one did.
    CAudioParamLock* getHolder() const noexcept { return holder; }
    // Whoever answers for the lock: the holder, or this guard.
    CAudioParamLock* getOwner() noexcept { return holder != nullptr ? holder : this; }

private:
    CAudioParam* param = nullptr;
    CAudioParamLock* holder = nullptr;
    // Set while this guard holds the lock: the group mutex when groupTaken, else the parameter's.
    bool held = false;
    bool groupTaken = false;
};

} // namespace zel
