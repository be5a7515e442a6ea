#include "UI/CWindowSharedData.h"

#include "Core/Application/CAppGlobals.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

CError* CWindowSharedData::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateUITime();
    return nullptr;
}

double CWindowSharedData::getTimeSinceStart() noexcept
{
    const uint64_t now = CMonotonicClock::nanoseconds();
    const uint64_t start = CAppGlobals::getStartTime();
    return now > start ? double(now - start) * 1e-9 : 0.0;
}

CView* CWindowSharedData::findViewAtCursor(CObject*, uint8_t, uint8_t)
{
    return nullptr;
}

CError* CWindowSharedData::updateTopHover(CView*)
{
    return nullptr;
}

} // namespace zel
