// The placement part of CWindowRenderer: scale, geometry and the window's place on the screen.
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "Core/TextHelpers.h"
#include "Platform/CWindowOptions.h"
#include "Platform/CWindowSystem.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowHostFrame.h"
#include "UI/CWindowSharedData.h"

namespace zel {

namespace {

// How long (UI seconds) after a change of its owner's size a popup takes the owner's moves for
// the placing of the new size: long beside a window manager's and a host's answer, short beside
// a user's reach for the title bar.
constexpr double kOwnerPlacementTime = 1.0;

// Rounds half away from zero into the i32 range; NaN gives 0.
int32_t roundInt(double v) noexcept
{
    if (!(v == v))
        return 0;
    return toInt32(std::round(v));
}

bool sameRelative(double a, double b) noexcept
{
    return std::fabs(a - b) <= 2.2204460492503131e-16 * std::max(std::fabs(a), std::fabs(b));
}

CString positionText(double x, double y)
{
    CString text = CString::fromInt(roundInt(x));
    text.appendChar(' ');
    text.append(CString::fromInt(roundInt(y)));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scale and geometry

double CWindowRenderer::sanitizeScale(double scale) noexcept
{
    return std::isfinite(scale) && scale >= 0.5 && scale <= 4.0 ? scale : 1.0;
}

double CWindowRenderer::getVisualScale() const
{
    const double visual = root != nullptr ? root->getAttrDouble("VisualScale") : 0.0;
    if (std::fabs(visual) <= std::fabs(visual) * 2.2204460492503131e-16 || !(visual == visual))
        return sanitizeScale(CAudioWrapper::getUIScale());
    return sanitizeScale(visual);
}

CError* CWindowRenderer::updateScale(bool isInit)
{
    if (rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    CViewAreaScale* rec = rootView->area->getScaleRecord();
    const double visual = getVisualScale();
    double ratio = 1.0;
    if (!isInit && platformWindow != nullptr) {
        ratio = platformWindow->getBackingScale();
        if (!(ratio > 0.01) || !std::isfinite(ratio))
            ratio = 1.0;
    }
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* asked = shared != nullptr ? shared->getMainWindow() : nullptr;
    if (asked == nullptr && isMainWindow)
        asked = this;
    if (asked != nullptr && asked->getAttrBool("is-retina-mode"))
        ratio = 2.0;
    const double scale = visual * ratio;
    if (!isInit && rec != nullptr && rec->pixelRatio == ratio && rec->scale == scale)
        return nullptr;
    if (rec != nullptr)
        rec->set(ratio, scale);
    rootView->area->setScale(scale, ratio);
    if (isInit)
        return nullptr;
    if (CError* e = restoreWindowPosition())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = rootView->updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    rootView->invalidate();
    // A window inside the host's cannot grow it: the host is asked for the size to match. The
    // editor's builder hands the host over on the editor's root object ("WindowHostFramePtr").
    if (isEmbedded && shared != nullptr && shared->getMainWindow() == this && root != nullptr) {
        if (auto* host = static_cast<CWindowHostFrame*>(root->attrs.getPtr(CString("WindowHostFramePtr"))))
            host->onEmbeddedScaleChanged(visual);
    }
    return nullptr;
}

CError* CWindowRenderer::checkRootSize() const
{
    // The sector map gives every tile of the window a bitmap: a document sized beyond what a
    // window can show would take memory without bound before the window system refused it.
    const double w = getRootWidth();
    const double h = getRootHeight();
    const double most = double(CWindowFrame::maxSide);
    if (w <= most && h <= most)
        return nullptr;
    char width[32];
    char height[32];
    std::snprintf(width, sizeof width, "%.0f", w);
    std::snprintf(height, sizeof height, "%.0f", h);
    return ZEL_ADD_ERROR(nullptr, getFullName(),
                         "@zelstr_CWindowRenderer_checkRootSize_TooLarge Window size %1 x %2 exceeds the largest window side of %3 pixels.",
                         CString(width), CString(height), CString::fromInt(CWindowFrame::maxSide));
}

CError* CWindowRenderer::updatePlacement()
{
    if (initState < kStateChilds || rootView == nullptr || rootView->area == nullptr)
        return nullptr;
    const double w = getRootWidth();
    const double h = getRootHeight();
    if (!(w >= 1.0) || !(h >= 1.0))
        return nullptr;
    if (CError* e = checkRootSize())
        return ZEL_PASS_ERROR(e);
    sectorMap->resize(rootView, w, h, getPixelRatio());
    // The position rules set "x" and "y" with their handler, which comes back here: the inner
    // call only applies the frame, or the rules would run without end.
    if (!isEmbedded && !isPlacing) {
        isPlacing = true;
        CError* error = placeByRules();
        isPlacing = false;
        if (error != nullptr)
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    if (!isShown)
        return nullptr;
    // The first paint sets the frame itself once it has rendered at the new size. Any other new
    // size (a scale change, the host's resize) takes the frame and the surface at once: the host
    // has sized its window already, and the next paint draws at the new size.
    if (isFirstPaintRunning) {
        int32_t frame[4];
        computeFrameRect(frame);
        if (frame[2] != frameRect[2] || frame[3] != frameRect[3]) {
            isPixelSizeChanged = 1;
            return nullptr;
        }
    }
    updateWindowFrame();
    return nullptr;
}

CError* CWindowRenderer::placeByRules()
{
    const double w = getRootWidth();
    const double h = getRootHeight();
    const double inverse = getInversePixelRatio();
    CWindowRenderer* owner = getOwnerWindow();
    if (owner != nullptr && rootView->getAttrBool("is-window-centered-at-parent")) {
        printAndDrop(owner->updateActualPos(true));
        requestedPos[0] = owner->actualPos[0] + (owner->getRootWidth() * owner->getInversePixelRatio() - w * inverse) * 0.5;
        requestedPos[1] = owner->actualPos[1] + (owner->getRootHeight() * owner->getInversePixelRatio() - h * inverse) * 0.5;
        if (CError* e = setPositionAttrs(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (!rootView->getAttrBool("is-window-alignment-auto")) {
        if (CError* e = placePopupAboveOpener())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else {
        if (CError* e = createWindow())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CWindowRenderer::setPositionAttrs(bool runY)
{
    if (CError* e = setAttrDouble(CString("x"), requestedPos[0], false))
        return ZEL_PASS_ERROR(e);
    if (CError* e = setAttrDouble(CString("y"), requestedPos[1], runY))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CWindowRenderer::setPosition(CAttrValue*)
{
    requestedPos[0] = double(getAttrInt("x"));
    requestedPos[1] = double(getAttrInt("y"));
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::updateActualPos(bool isQuiet)
{
    if (platformWindow != nullptr) {
        const CScreenRect r = platformWindow->getScreenRect();
        actualPos[0] = r.x;
        actualPos[1] = r.y;
        if (!isQuiet) {
            requestedPos[0] = actualPos[0];
            requestedPos[1] = actualPos[1];
        }
    }
    if (isQuiet)
        return nullptr;
    if (CError* e = setAttrDouble(CString("actual-x"), actualPos[0], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("actual-y"), actualPos[1], false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setPositionAttrs(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CScreenRect CWindowRenderer::getWindowRect()
{
    printAndDrop(updateActualPos(true));
    const double inverse = getInversePixelRatio();
    return CScreenRect{actualPos[0], actualPos[1], getRootWidth() * inverse, getRootHeight() * inverse};
}

const double* CWindowRenderer::getActualPos()
{
    printAndDrop(updateActualPos(true));
    return actualPos;
}

bool CWindowRenderer::getScreenAndWindowRects(CScreenRect& screen, CScreenRect& window)
{
    CWindowSharedData* shared = sharedData.resolve();
    if (platformWindow == nullptr || shared == nullptr || shared->windowSystem == nullptr)
        return false;
    window = platformWindow->getScreenRect();
    // The screen that holds most of the window, as the platform would say.
    screen = CScreenRect{};
    double best = 0.0;
    for (const CWindowSystem::Screen& s : shared->windowSystem->getScreens()) {
        const double w = std::min(window.x + window.width, s.frame.x + s.frame.width) - std::max(window.x, s.frame.x);
        const double h = std::min(window.y + window.height, s.frame.y + s.frame.height) - std::max(window.y, s.frame.y);
        if (w > 0.0 && h > 0.0 && w * h > best) {
            best = w * h;
            screen = s.workArea;
        }
    }
    return true;
}

CError* CWindowRenderer::constrainWindow()
{
    if (isEmbedded)
        return nullptr;
    CScreenRect s;
    CScreenRect w;
    if (!getScreenAndWindowRects(s, w))
        return nullptr;
    if (w.width > 0.8 * s.width || w.height > 0.8 * s.height || w.width < 1.0 || w.height < 1.0)
        return nullptr;
    if (w.y >= s.y) {
        const bool right = w.x + w.width - (s.x + s.width) > 2.0 / 3.0 * w.width;
        const bool below = w.y + w.height - (s.y + s.height) > 2.0 / 3.0 * w.height;
        const bool left = w.x - s.x < -2.0 / 3.0 * w.width;
        if (!right && !below && !left)
            return nullptr;
    }
    const double x = std::max(std::min(s.x + s.width - w.width, w.x), s.x);
    const double y = std::max(std::min(s.y + s.height - w.height, w.y), s.y);
    if (sameRelative(x, w.x) && sameRelative(y, w.y))
        return nullptr;
    if (CError* e = setAttrDouble(CString("x"), x, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), y, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CWindowRenderer::getScreenRectAtPoint(double x, double y, CScreenRect& out, bool isFullMonitor)
{
    if (isFullMonitor)
        printLineWithName("!!! IsFullMonitorRect is not implemented on Mac.", getFullName());
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return false;
    CWindowSystem::Screen screen;
    if (!shared->windowSystem->getScreenAt(x, y, screen))
        return false;
    out = screen.workArea;
    return true;
}

void CWindowRenderer::storeWindowPosition()
{
    if (!isWindowPositionStored || !isMouseSeen || rootView == nullptr)
        return;
    CString key("winpos-");
    CWindowRenderer* owner = getOwnerWindow();
    if (owner != nullptr && owner->rootView != nullptr) {
        key.append(owner->rootView->getAttrString("window-position-id"));
        key.appendChar('-');
    }
    key.append(rootView->getAttrString("window-position-id"));
    printAndDrop(updateActualPos(true));
    double x = actualPos[0];
    double y = actualPos[1];
    if (owner != nullptr) {
        printAndDrop(owner->updateActualPos(true));
        const CViewAreaScale* rec =
            owner->rootView != nullptr && owner->rootView->area != nullptr ? owner->rootView->area->getScaleRecord() : nullptr;
        const double f = rec != nullptr ? rec->pixelRatio * rec->inverseScale : 1.0;
        x = (x - owner->actualPos[0]) * f;
        y = (y - owner->actualPos[1]) * f;
    }
    CAppData* store = isWindowPositionStoredGlobally ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
    if (store != nullptr)
        printAndDrop(saveAppDataString(store, key, positionText(x, y), 0));
}

CError* CWindowRenderer::onUpdateWindowScale(CAttrMap* params)
{
    CAttrValue* mode = params != nullptr ? params->find(CString("mode")) : nullptr;
    const int32_t m = mode != nullptr ? mode->asInt() : 0;
    if (m == 1) {
        storeWindowPosition();
        return nullptr;
    }
    if (m == 2) {
        if (CError* e = updateScale(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
}

CError* CWindowRenderer::onConstrainWindow()
{
    if (CError* e = constrainWindow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateActualPosTimer()
{
    if (CError* e = updateActualPos(true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin()
{
    if (CError* e = updateActualPos(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize()
{
    isLayerSetupPending = 1;
    if (CError* e = updateScale(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap* params)
{
    if (CError* e = updatePlacement())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (params != nullptr && params->getBool(CString("is-winsize"))) {
        if (CError* e = constrainWindow())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation and placement on the screen

CError* CWindowRenderer::createWindow()
{
    if (getRootWidth() < 1.0 || getRootHeight() < 1.0)
        return nullptr;
    const CString& alignment = rootView->getAttrString("window-alignment");
    static const char* const accepted[] = {"bottom", "bottom-center", "bottom-local-center", "center",
                                           "center-overlay", "left", "right", "cursor"};
    bool valid = false;
    for (const char* a : accepted)
        valid = valid || alignment == a;
    if (!valid)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", alignment);
    requestedPos[0] = basePos[0];
    requestedPos[1] = basePos[1];
    CWindowSharedData* shared = sharedData.resolve();
    if (alignment == "cursor") {
        const double x = (shared != nullptr ? shared->hidInfo.x : 0.0) + 5.0;
        const double y = (shared != nullptr ? shared->hidInfo.y : 0.0) + 3.0;
        return requestPosition(x, y);
    }
    const CString& openerPath = rootView->getAttrString("opener");
    auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
    CWindowRenderer* openerWindow = opener != nullptr ? ofView(opener) : nullptr;
    if (!(alignment == "bottom") && opener != nullptr && opener->area != nullptr && opener->rootCView != nullptr
        && opener->rootCView->area != nullptr) {
        const double* o = opener->area->getTotalRect();
        const double* orr = opener->rootCView->area->getTotalRect();
        const double* s = rootView->area->getTotalRect();
        double dx = 0.0, ox = 0.0, dy = 0.0, oy = 0.0;
        if (alignment == "bottom-center" || alignment == "center") {
            dx = orr[2] * 0.5 - o[0];
            ox = -0.5 * s[2];
        }
        if (alignment == "bottom-local-center") {
            dx = o[2] * 0.5;
            ox = -0.5 * s[2];
        }
        if (alignment == "center") {
            dy = orr[3] * 0.5 - (o[1] + o[3]);
            oy = -0.5 * s[3];
        }
        if (alignment == "center-overlay") {
            // Over a part of the opener (an edit box over one row of a list) when the window
            // was given that part's size; the window's position is then the part's corner.
            const double partWidth = rootView->getAttrDouble("overlay-width");
            const double partHeight = rootView->getAttrDouble("overlay-height");
            const bool part = partWidth > 0.0 && partHeight > 0.0;
            dx = (part ? partWidth : o[2]) * 0.5;
            dy = (part ? partHeight : o[3]) * 0.5;
            ox = -0.5 * s[2];
            oy = -0.5 * s[3];
        }
        if (alignment == "left") {
            dx = -o[0];
            ox = -s[2];
        }
        if (alignment == "right")
            dx = orr[2] - o[0];
        if (alignment == "left" || alignment == "right")
            dy = -(o[3] + o[1]);
        const CViewAreaScale* mine = rootView->area->getScaleRecord();
        const CViewAreaScale* theirs = opener->rootCView->area->getScaleRecord();
        const double f = mine != nullptr && theirs != nullptr && theirs->scale != 0.0 ? mine->scale / theirs->scale : 1.0;
        const double X = dx * f + ox;
        const double Y = dy * f + oy;
        if (X != 0.0) {
            requestedPos[0] = X * getInversePixelRatio() + basePos[0];
            if (CError* e = setAttrDouble(CString("x"), requestedPos[0], true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (Y != 0.0) {
            requestedPos[1] = Y * getInversePixelRatio() + basePos[1];
            if (CError* e = setAttrDouble(CString("y"), requestedPos[1], true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    (void)openerWindow;
    if (CError* e = placePopupAboveOpener())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isMainWindow && !isEmbedded && !isEmbeddedMain()) {
        CScreenRect v = getMainScreenVisibleRect();
        const double w = getRootWidth() * getInversePixelRatio();
        const double h = getRootHeight() * getInversePixelRatio();
        requestedPos[0] = (v.width - w) * 0.5 + v.x;
        requestedPos[1] = (v.height - h) * 0.5 + v.y;
        if (CError* e = setPositionAttrs(true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

bool CWindowRenderer::isEmbeddedMain() const
{
    return isMainWindow && root != nullptr && root->attrs.getPtr(CString("ParentWindow")) != nullptr;
}

CScreenRect CWindowRenderer::getMainScreenVisibleRect()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return CScreenRect{};
    const std::vector<CWindowSystem::Screen> screens = shared->windowSystem->getScreens();
    return screens.empty() ? CScreenRect{} : screens.front().workArea;
}

CError* CWindowRenderer::placePopupAboveOpener()
{
    if (!isPopupWindow || rootView == nullptr)
        return nullptr;
    const CString& alignment = rootView->getAttrString("window-alignment");
    if (!(alignment == "bottom") && !(alignment == "bottom-local-center"))
        return nullptr;
    const double w = getRootWidth() * getInversePixelRatio();
    const double h = getRootHeight() * getInversePixelRatio();
    if (w < 1.0 || h < 1.0)
        return nullptr;
    const CString& openerPath = rootView->getAttrString("opener");
    auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
    CWindowRenderer* openerWindow = opener != nullptr ? ofView(opener) : nullptr;
    if (openerWindow == nullptr)
        return nullptr;
    CScreenRect v;
    CScreenRect c;
    if (!openerWindow->getScreenAndWindowRects(v, c))
        return nullptr;
    const double limit = v.y + v.height - 50.0;
    double newTop = 0.0;
    if (rootView->getAttrBool("is-manual-coords")) {
        if (!(basePos[1] + h > limit))
            return nullptr;
        newTop = basePos[1] - h;
    } else {
        if (opener->area == nullptr || opener->rootCView == nullptr || opener->rootCView->area == nullptr)
            return nullptr;
        const double* o = opener->area->getTotalRect();
        const double* orr = opener->rootCView->area->getTotalRect();
        const CViewAreaScale* mine = rootView->area->getScaleRecord();
        const CViewAreaScale* theirs = opener->rootCView->area->getScaleRecord();
        const double k = getInversePixelRatio()
                         * (mine != nullptr && theirs != nullptr && theirs->scale != 0.0 ? mine->scale / theirs->scale : 1.0);
        const double t = o[1] * k;
        const bool flips = requestedPos[1] + h > limit || o[3] * k * 0.5 + t > orr[3] * k * 0.5;
        if (!flips)
            return nullptr;
        newTop = c.y + t - h;
    }
    if (newTop < v.y + 50.0 || newTop == requestedPos[1])
        return nullptr;
    requestedPos[1] = newTop;
    if (CError* e = setAttrDouble(CString("y"), newTop, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::restoreWindowPosition()
{
    if (!isWindowPositionStored || rootView == nullptr || !rootView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* owner = getOwnerWindow();
    CString key("winpos-");
    if (owner != nullptr) {
        const CString& ownerId = owner->rootView != nullptr ? owner->rootView->getAttrString("window-position-id")
                                                            : CString::emptyString;
        if (ownerId.isEmpty()) {
            printLineWithName("Parent window position ID is empty.", getFullName());
            return nullptr;
        }
        key.append(ownerId);
        key.appendChar('-');
    }
    const CString& ownId = rootView->getAttrString("window-position-id");
    if (ownId.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    key.append(ownId);
    CAppData* store = isWindowPositionStoredGlobally ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return nullptr;
    const CString text = loadAppDataString(store, key, CString::emptyString);
    if (text.isEmpty())
        return nullptr;
    CScreenRect screen;
    if (owner != nullptr) {
        printAndDrop(owner->updateActualPos(true));
        if (!getScreenRectAtPoint(owner->actualPos[0], owner->actualPos[1], screen, false))
            return nullptr;
    }
    CPtrArray<CString> parts;
    text.split(parts, ' ', true, true);
    if (parts.getCount() != 2)
        return nullptr;
    bool okX = false;
    bool okY = false;
    double x = double(parts[0]->parseInt(0, &okX));
    double y = double(parts[1]->parseInt(0, &okY));
    if (!okX || !okY)
        return nullptr;
    if (owner != nullptr) {
        const CViewAreaScale* rec =
            owner->rootView != nullptr && owner->rootView->area != nullptr ? owner->rootView->area->getScaleRecord() : nullptr;
        const double f = rec != nullptr ? rec->inversePixelRatio * rec->scale : 1.0;
        x = x * f + owner->actualPos[0];
        y = y * f + owner->actualPos[1];
    } else if (!getScreenRectAtPoint(x, y, screen, false)) {
        return nullptr;
    }
    const double w = getRootWidth() * getInversePixelRatio();
    const double h = getRootHeight() * getInversePixelRatio();
    x = std::max(screen.x, std::min(x, screen.x + screen.width - w));
    y = std::max(screen.y, std::min(y, screen.y + screen.height - h));
    return requestPosition(x, y);
}

CError* CWindowRenderer::requestPosition(double x, double y)
{
    requestedPos[0] = x;
    requestedPos[1] = y;
    if (CError* e = setAttrDouble(CString("x"), x, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("y"), y, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowRenderer::computeFrameRect(int32_t* out)
{
    out[0] = isEmbedded ? 0 : roundInt(requestedPos[0]);
    out[1] = isEmbedded ? 0 : roundInt(requestedPos[1]);
    out[2] = roundInt(getRootWidth() * getInversePixelRatio());
    out[3] = roundInt(getRootHeight() * getInversePixelRatio());
    keepInWorkArea(out);
}

void CWindowRenderer::keepInWorkArea(int32_t* frame)
{
    // Where a window opens, and where it takes a new size (a new UI scale, content that grew):
    // once on the screen at its size, the user may move it partly off, and the constraining
    // rules of a drag's release decide.
    CWindowSharedData* shared = sharedData.resolve();
    const bool resized = paintCount > 0 && (frame[2] != frameRect[2] || frame[3] != frameRect[3]);
    if (isEmbedded || (paintCount > 0 && !resized) || shared == nullptr || shared->windowSystem == nullptr ||
        frame[2] < 1 || frame[3] < 1)
        return;
    // The opener: the view that opened a popup, else the window this one belongs to.
    CWindowRenderer* opener = nullptr;
    if (isPopupWindow && !shared->popupOpenerPath.isEmpty())
        opener = ofView(dynamic_cast<CView*>(findObject(shared->popupOpenerPath)));
    if (opener == nullptr || opener == this)
        opener = getOwnerWindow();
    // A window of its own, opened by none, keeps the constraining rules alone.
    if (opener == nullptr || opener == this)
        return;
    CScreenRect area;
    CScreenRect openerRect;
    if (!opener->getScreenAndWindowRects(area, openerRect) || !(area.width >= 1.0))
        area = CScreenRect{};
    if (!(area.width >= 1.0)) {
        // No opener on a screen: the screen under the window's centre, else the main one.
        CWindowSystem::Screen screen;
        if (shared->windowSystem->getScreenAt(frame[0] + frame[2] * 0.5, frame[1] + frame[3] * 0.5, screen))
            area = screen.workArea;
        else
            area = getMainScreenVisibleRect();
    }
    if (!(area.width >= 1.0) || !(area.height >= 1.0))
        return;
    // Larger than the area: its top left corner at the area's.
    const int32_t left = roundInt(area.x), top = roundInt(area.y);
    const int32_t right = roundInt(area.x + area.width), bottom = roundInt(area.y + area.height);
    frame[0] = std::max(left, std::min(frame[0], right - frame[2]));
    frame[1] = std::max(top, std::min(frame[1], bottom - frame[3]));
    // A shown window keeps the place it was moved to, or the next frame at the same size would
    // put it back where it hung off the area.
    if (resized) {
        requestedPos[0] = double(frame[0]);
        requestedPos[1] = double(frame[1]);
    }
}

CError* CWindowRenderer::attachToParentView()
{
    createPlatformWindow();
    if (!isPopupWindow && !isHelperWindow)
        return nullptr;
    CAttrMap attrs;
    attrs.setDouble(CString("fps"), fps);
    CObject* timer = nullptr;
    const CString& timerTag = getAttrString("timer-tag");
    if (CError* e = createChild(timer, timerTag.isEmpty() ? CString("ui:update-timer") : timerTag,
                                CString("popup-position-timer"), false, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    listenObject(timer->getFullName(), CString("tick"), CString("popup-position-timer"));
    isOwnerPosSeen = 0;
    ownerPlacementDeadline = 0.0;
    if (CError* e = onPopupPositionTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CWindowRenderer::createPlatformWindow()
{
    CWindowSharedData* shared = sharedData.resolve();
    if (shared == nullptr || shared->windowSystem == nullptr)
        return;
    CWindowOptions options;
    options.frame = CWindowFrame{frameRect[0], frameRect[1], std::max(frameRect[2], 1), std::max(frameRect[3], 1)};
    options.title = narrowedOf(getAttrString("title"));
    if (isEmbeddedMain()) {
        isEmbedded = 1;
        options.kind = CWindowOptions::Kind::child;
        options.parentWindow = reinterpret_cast<uintptr_t>(root->attrs.getPtr(CString("ParentWindow")));
        options.frame.x = 0;
        options.frame.y = 0;
    } else {
        isEmbedded = 0;
        if (isMainWindow)
            options.kind = CWindowOptions::Kind::topLevel;
        else if (rootView != nullptr && rootView->getAttrBool("is-modal-window"))
            // Over a popup (the preset manager's questions) a dialog of the window manager would
            // lie under it: such a question is a popup as well.
            options.kind = ownerIsPopup() ? CWindowOptions::Kind::popup : CWindowOptions::Kind::modal;
        else if (isPopupWindow)
            options.kind = CWindowOptions::Kind::popup;
        else
            // A list's sub-list lies over its list as the list lies over the editor, out of the
            // window manager's hands: placed where it is asked to be, above its list.
            options.kind = ownerIsPopup() ? CWindowOptions::Kind::popup : CWindowOptions::Kind::helper;
        if (!isMainWindow) {
            CWindowRenderer* top = getTopWindow();
            CWindowRenderer* owner = getOwnerWindow();
            if (top != nullptr && !top->isEmbedded && owner != nullptr)
                options.owner = owner->platformWindow.get();
        }
    }
    platformWindow = shared->windowSystem->createWindow(options, this);
    if (platformWindow != nullptr) {
        platformWindow->show();
        // A view of this window took the keys before the window was on the platform (an edit
        // box asks as it is made): the platform hears of it now.
        if (shared->getKeyOwner() == this)
            platformWindow->setKeyFocus(true);
        else if (isPopupWindow)
            // A popup answers Escape (and a question Enter): it takes the keys while it is open,
            // and gives them back as it closes.
            CWindowSharedData::acquireKeyOwner(this);
    }
}

void CWindowRenderer::destroyPlatformWindow(bool stopTimers)
{
    if (!isShown)
        return;
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->showCursorForced();
    if (stopTimers) {
        listenToTimers(false);
        autoClickTimer = nullptr;
        deactivateTimer = nullptr;
        renderTimer = nullptr;
    }
    if (!isHelperWindow)
        CWindowSharedData::releaseKeyOwner(this);
    if (platformWindow != nullptr) {
        platformWindow->setEventSink(nullptr);
        platformWindow.reset();
    }
    isShown = 0;
    isPixelSizeChanged = 0;
    paintCount = 0;
}

CError* CWindowRenderer::onPerformCloseWindow()
{
    if (isShown && !isEmbedded && platformWindow != nullptr)
        platformWindow->hide();
    CWindowSharedData* shared = sharedData.resolve();
    if (shared != nullptr && shared->isInModalDispatch) {
        isClosing = 1;
        postListenerEvent(getFullName(), CString("perform-close-window"), nullptr);
        return nullptr;
    }
    isClosing = 1;
    if (isPopupWindow && shared != nullptr) {
        if (CObject* opener = shared->popupOpenerPath.isEmpty() ? nullptr : findObject(shared->popupOpenerPath)) {
            if (CError* e = opener->runEvent(CString("popup-closed")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (shared->getPopupWindow() == this || shared->getPopupWindow() == nullptr)
            uncoverPopup(shared);
    }
    destroyPlatformWindow(true);
    if (rootView != nullptr)
        rootView->releaseBridged();
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CAttrMap* params)
{
    const CString openerPath = params != nullptr ? params->getText(CString("opener")) : CString::emptyString;
    const CString popupPath = params != nullptr ? params->getText(CString("popup")) : CString::emptyString;
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CWindowRenderer* popup = nullptr;
    if (!popupPath.isEmpty()) {
        if (CObject* view = findObject(popupPath)) {
            const CString& window = view->getAttrString("window");
            popup = window.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(view->findObject(window));
        }
    }
    if (CWindowSharedData* shared = sharedData.resolve())
        shared->setPopup(opener, popup);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose()
{
    CWindowSharedData* shared = sharedData.resolve();
    CWindowRenderer* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
    if (popup == nullptr)
        return nullptr;
    if (CError* e = popup->runEvent(CString("close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer()
{
    CWindowSharedData* shared = sharedData.resolve();
    CObject* ownerObject = nullptr;
    // The shared opener is the current popup's: a popup that opened another one (a list out of
    // the settings window) would take its own button for its owner and close itself. It follows
    // the view it was opened for, the parent of its root view.
    if (isPopupWindow && shared != nullptr && shared->getPopupWindow() == this)
        ownerObject = shared->popupOpenerPath.isEmpty() ? nullptr : findObject(shared->popupOpenerPath);
    else if (isPopupWindow && rootView != nullptr)
        ownerObject = rootView->parent;
    else if (isHelperWindow && rootView != nullptr)
        ownerObject = rootView->parent;
    else
        return nullptr;
    CWindowRenderer* owner = ofView(dynamic_cast<CView*>(ownerObject));
    if (owner == nullptr || !owner->isShown || owner->platformWindow == nullptr)
        return nullptr;
    const CScreenRect r = owner->platformWindow->getScreenRect();
    // The owner may well lie at the screen's origin: a flag, not the position, says it was seen.
    // A change of the owner's size (a new UI scale) is no move of the user's, and neither are the
    // places it is given for its new size for a while after: the window manager moves a window
    // grown past the screen's edge back, and a host may place its grown window anew as well, so
    // that the poll may see one move with the new size and another one after it. The popup
    // stays open and goes on from there.
    const double now = shared != nullptr ? shared->uiTime : 0.0;
    const bool resized = isOwnerPosSeen && (r.width != ownerSizeSeen[0] || r.height != ownerSizeSeen[1]);
    const bool moved = isOwnerPosSeen && (r.x != ownerPosSeen[0] || r.y != ownerPosSeen[1]);
    if (resized)
        ownerPlacementDeadline = now + kOwnerPlacementTime;
    if (!isOwnerPosSeen || resized || (moved && now < ownerPlacementDeadline)) {
        ownerPosSeen[0] = r.x;
        ownerPosSeen[1] = r.y;
        ownerSizeSeen[0] = r.width;
        ownerSizeSeen[1] = r.height;
        isOwnerPosSeen = 1;
        return nullptr;
    }
    if (!moved)
        return nullptr;
    if (isHelperWindow) {
        if (CError* e = owner->runEvent(CString("focus-lost")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = runEvent(CString("close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
