/*
 * Turns the render events of a window into slower ticks. initChilds climbs to the nearest host and
 * subscribes to the window it names; each render then leads to onUpdateTimer, which compares now()
 * with lastTickTime and sends "tick" once the interval has passed. Without a window nothing is
 * subscribed, so the timer stays silent.
 */
#include "UI/CIntervalTimer.h"

#include <cmath>
#include <cstdio>

#include "Core/CConsole.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

CIntervalTimer::CIntervalTimer() : lastTickTime(now()) {}

void CIntervalTimer::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CIntervalTimer, "interval", setInterval),
        ZEL_EVENT(CIntervalTimer, "update-timer", onUpdateTimer),
    };
    descriptor->declare(schema);
}

uint64_t CIntervalTimer::now() noexcept
{
    if (CMainLoop* loop = CMainLoop::getMain())
        return loop->now();
    return CMonotonicClock::nanoseconds();
}

CError* CIntervalTimer::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    bool hasView = false;
    if (CObject* window = findWindow(hasView)) {
        listenToWindow(window);
    } else if (hasView) {
        // A host without a window is only reported, and no host at all is passed over silently;
        // neither makes initChilds fail.
        const char* message = "No parent CView for the interval timer!";
        if (getFullName().isEmpty()) {
            consolePrint(message, true);
        } else {
            CString name;
            name.assignNarrowed(getFullName());
            char line[1280];
            std::snprintf(line, sizeof(line), "%s // %s", message, name.narrowChars());
            consolePrint(line, true);
        }
    }
    return nullptr;
}

CObject* CIntervalTimer::findWindow(bool& hasView) const
{
    hasView = false;
    for (CObject* o = parent; o != nullptr; o = o->parent) {
        auto* host = dynamic_cast<CIntervalTimerHost*>(o);
        if (host == nullptr)
            continue;
        // The search ends at the first host even if its window is null; hosts further up are not
        // asked.
        hasView = true;
        return host->getPacingWindow();
    }
    return nullptr;
}

void CIntervalTimer::listenToWindow(CObject* window)
{
    listenObject(window->getFullName(), CString("render"), CString("update-timer"));
}

CError* CIntervalTimer::setInterval(CAttrValue* value)
{
    bool ok = false;
    const double seconds = value->asDouble(&ok);
    // The self-comparison is false only for NaN, which no elapsed time could ever reach. An
    // interval of 0 or less ticks at every render.
    interval = ok && seconds == seconds ? seconds : 0.0;
    return nullptr;
}

CError* CIntervalTimer::onUpdateTimer()
{
    // A clock that reads earlier than lastTickTime sends nothing: the unsigned difference would
    // wrap to a huge number and pass for a long wait.
    const uint64_t t = now();
    // Compared in nanoseconds, where the clock counts: 0.3 s is exactly twelve 25 ms frames.
    if (t < lastTickTime || !(double(t - lastTickTime) >= interval * 1e9))
        return nullptr;
    // Counted from this render and not from the moment the tick was due, so lateness is not made
    // up: with 0.1 s and a render every 40 ms, ticks come at 120 and 240 ms.
    lastTickTime = t;
    if (CError* e = sendEvent(CString("tick"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
