/*
 * Keeps one main-loop timer in step with an interval and turns its ticks into events. Both setters
 * clamp their value, store it through takeInterval and, when it changed, have initTimer swap the
 * installed timer for a new one. The loop calls onTimer with the object's address, so removeTimer
 * must run before the object goes away.
 */
#include "Core/CTimerQueued.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// Seconds to the main loop's nanoseconds; the loop keeps intervals within its own limits.
uint64_t toNanoseconds(double seconds) noexcept
{
    const double ns = seconds * 1e9;
    // The negated test keeps NaN as well as huge values from the cast below. 1/60 s gives
    // 16666666.67 and rounds to 16666667.
    if (!(ns < double(CMainLoop::kMaxIntervalNs)))
        return CMainLoop::kMaxIntervalNs;
    return uint64_t(ns + 0.5);
}

} // namespace

CTimerQueued::~CTimerQueued()
{
    // deinit has normally removed it; a timer left behind would call a deleted object.
    removeTimer();
}

void CTimerQueued::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CTimerQueued, "fps", setFps),
        ZEL_ATTR(CTimerQueued, "interval", setInterval),
        ZEL_ATTR(CTimerQueued, "is-high-precision", setHighPrecision),
    };
    descriptor->declare(schema);
}

void CTimerQueued::deinit()
{
    removeTimer();
    CObject::deinit();
}

bool CTimerQueued::takeInterval(double newInterval) noexcept
{
    // The tolerance scales with the values, so setting the same rate again leaves the running
    // timer alone.
    if (std::fabs(newInterval - interval) <= (std::fabs(interval) + std::fabs(newInterval)) * 2.2204461e-16)
        return false;
    interval = newInterval;
    return true;
}

CError* CTimerQueued::setFps(CAttrValue* value)
{
    // 50 gives 0.02 s, 5000 is cut to 1000 and gives 0.001 s, and 0 gives 1000 s.
    const double fps = value->asDouble();
    // Written so that NaN, like a value that does not convert, means the slowest rate.
    const double newInterval = fps >= 0.001 ? 1.0 / std::min(fps, 1000.0) : 1000.0;
    if (!takeInterval(newInterval))
        return nullptr;
    if (CError* e = initTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTimerQueued::setInterval(CAttrValue* value)
{
    const double seconds = value->asDouble();
    // NaN fails the comparison too and becomes 0.001, the fastest rate, the opposite of setFps.
    const double newInterval = seconds >= 0.001 ? seconds : 0.001;
    if (!takeInterval(newInterval))
        return nullptr;
    if (CError* e = initTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTimerQueued::setHighPrecision(CAttrValue*)
{
    return nullptr;
}

CError* CTimerQueued::initTimer()
{
    removeTimer();
    if (!(interval > 0.0))
        return nullptr;
    timerProc = &CTimerQueued::onTimer;
    // Preset so that a missing main loop is reported like a failed addTimer.
    int32_t code = CMainLoop::kNoMainLoop;
    CMainLoop::TimerId id = 0;
    if (CMainLoop* loop = CMainLoop::getMain())
        code = loop->addTimer(toNanoseconds(interval), timerProc, this, id);
    if (code != 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CTimerQueued_initTimer_createTimer Timer creation error %1.",
                             CString::fromInt(code));
    }
    timerRef = id;
    installed = 1;
    return nullptr;
}

void CTimerQueued::removeTimer()
{
    // Both deinit and the destructor come here; the second call finds nothing installed.
    if (!installed)
        return;
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->removeTimer(timerRef);
    installed = 0;
}

void CTimerQueued::onTimer(CMainLoop::TimerId, void* userData)
{
    auto* self = static_cast<CTimerQueued*>(userData);
    static const CString tick("tick");
    // The callback returns nothing, so the error ends here.
    if (CError* e = self->sendEvent(tick, true)) {
        printErrors(e);
        releaseError(e);
    }
}

} // namespace zel
