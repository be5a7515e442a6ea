#include "UI/CHIDInfo.h"

#include <cmath>

#include "Core/CAttrMap.h"
#include "Platform/CWindowSystem.h"
#include "UI/CHIDInfoUpdateHandler.h"
#include "UI/EventParams.h"

namespace zel {

namespace {

// A position that is not a finite number counts as missing: an infinity would poison every
// distance the drag tracking computes from it.
double coordinateOf(CAttrMap* params, const char* name)
{
    CAttrValue* v = params != nullptr ? params->find(name) : nullptr;
    if (v == nullptr)
        return 0.0;
    bool ok = false;
    const double d = v->asDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

} // namespace

void CHIDInfo::updateFromParams(CAttrMap* params, bool positionOnly)
{
    x = coordinateOf(params, "x");
    y = coordinateOf(params, "y");
    if (!positionOnly) {
        isButtonL = parsedFlagOf(params, "is-button-l");
        isButtonR = parsedFlagOf(params, "is-button-r");
        updateModifiersFromParams(params);
    }
    lastX = x;
    lastY = y;
}

void CHIDInfo::updateModifiersFromParams(CAttrMap* params)
{
    isAlt = parsedFlagOf(params, "is-alt");
    isCtrl = parsedFlagOf(params, "is-ctrl");
    isShift = parsedFlagOf(params, "is-shift");
}

void CHIDInfo::updateFromSystem(CWindowSystem& windowSystem, bool readPosition, bool syncLast)
{
    CWindowSystem::PointerState system;
    if (!windowSystem.getPointerState(system))
        return;
    if (readPosition) {
        x = std::isfinite(system.x) ? system.x : 0.0;
        y = std::isfinite(system.y) ? system.y : 0.0;
    }
    isAlt = system.isAlt ? 1 : 0;
    isCtrl = system.isCtrl ? 1 : 0;
    isShift = system.isShift ? 1 : 0;
    isButtonL = system.isButtonL ? 1 : 0;
    isButtonR = system.isButtonR ? 1 : 0;
    if (readPosition && syncLast) {
        lastX = x;
        lastY = y;
    }
}

void CHIDInfo::movePointer(double newX, double newY)
{
    x = lastX = newX;
    y = lastY = newY;
    // A copy: a handler may unregister itself or another (a drag that ends on the move); one
    // that is no longer registered when its turn comes may be gone and is skipped.
    const CArray<CHIDInfoUpdateHandler*> handlers(updateHandlers);
    for (CHIDInfoUpdateHandler* h : handlers)
        if (isRegistered(h))
            h->onHIDInfoUpdate();
}

bool CHIDInfo::isRegistered(const CHIDInfoUpdateHandler* handler) const noexcept
{
    for (const CHIDInfoUpdateHandler* h : updateHandlers)
        if (h == handler)
            return true;
    return false;
}

void CHIDInfo::addUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    if (!isRegistered(handler))
        updateHandlers.add(handler);
}

void CHIDInfo::removeUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < updateHandlers.getCount(); ++i) {
        if (updateHandlers[i] == handler) {
            updateHandlers.removeAt(i);
            return;
        }
    }
}

} // namespace zel
