/*
 * Turns a rate or an interval into whole milliseconds and files the timer in the group for that
 * interval, which then drives tick. Both attribute handlers end in setIntervalMs, the one place
 * where the timer changes groups. The order must be read in init before that first filing, and
 * deinit takes the timer out of its group again.
 */
#include "UI/CUpdateTimer.h"

#include <cmath>
#include <cstdint>

#include "UI/CUpdateTimerGroup.h"
#include "UI/CUpdateTimerHost.h"

namespace zel {

namespace {

// Rounds half away from zero into the i32 range; NaN gives 0. The interval comes from outside
// (a document, a shared setting), and a value beyond i32 would be undefined as an integer.
int32_t roundedMs(double ms) noexcept
{
    if (!(ms == ms))
        return 0;
    const double r = std::round(ms);
    if (r >= double(INT32_MAX))
        return INT32_MAX;
    if (r <= double(INT32_MIN))
        return INT32_MIN;
    return int32_t(r);
}

} // namespace

void CUpdateTimer::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CUpdateTimer, "fps", setFps),
        ZEL_ATTR(CUpdateTimer, "interval", setInterval),
    };
    descriptor->declare(schema);
}

CError* CUpdateTimer::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    order = getAttrInt("order-asc");
    return nullptr;
}

void CUpdateTimer::deinit()
{
    // Done before the base class tears the object down, so the group no longer holds this timer by
    // then.
    CUpdateTimerGroup::unfileTimer(this);
    CObject::deinit();
}

CError* CUpdateTimer::setFps(CAttrValue* value)
{
    bool ok = false;
    double fps = value->asDouble(&ok);
    if (!ok || !(fps == fps))
        fps = 0.0;
    // The bounds also rule out a division by zero: 0 fps becomes 0.001 and gives 1000000 ms, 60
    // fps gives 17 ms and 1000 fps gives 1 ms.
    fps = std::fmin(std::fmax(fps, 0.001), 1000.0);
    if (CError* e = setIntervalMs(roundedMs(1000.0 / fps)))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUpdateTimer::setInterval(CAttrValue* value)
{
    bool ok = false;
    const double seconds = value->asDouble(&ok);
    // 0.04 seconds gives 40 ms. A value that does not convert counts as 0, which setIntervalMs
    // raises to 1 ms.
    if (CError* e = setIntervalMs(ok ? roundedMs(seconds * 1000.0) : 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CUpdateTimer::setIntervalMs(int32_t ms)
{
    if (ms < 2)
        ms = 1;
    // An equal interval is not enough: a timer whose group has gone must be filed again.
    if (ms == intervalMs && group != nullptr)
        return nullptr;
    CObject* host = nullptr;
    // The host is looked up before the timer leaves its group, so a failed look-up leaves the old
    // filing and interval intact.
    if (CError* e = findTimerHost(host))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CUpdateTimerGroup::unfileTimer(this);
    intervalMs = ms;
    if (CError* e = CUpdateTimerGroup::fileTimer(host, this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CUpdateTimer::keepPace()
{
    if (group != nullptr) {
        if (auto* shared = dynamic_cast<CUpdateTimerHost*>(group->parent))
            shared->keepPace();
    }
}

CError* CUpdateTimer::tick()
{
    static const CString tickEvent("tick");
    // The error is passed on without this timer's name, because a listener may have destroyed the
    // timer during the event.
    if (CError* e = sendEvent(tickEvent, false))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CUpdateTimer::findTimerHost(CObject*& host)
{
    CUpdateTimerHost* found = nullptr;
    CError* e = findObjectChecked(found, CString(kTimerHostPath));
    host = found != nullptr ? dynamic_cast<CObject*>(found) : nullptr;
    return e;
}

} // namespace zel
