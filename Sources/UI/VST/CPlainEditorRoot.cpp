/*
 * Shows a one-colour child window inside the host's parent window. build creates the object and
 * runs open, which connects to the X11 display, makes the window with this object as its event
 * sink and shows it. From then on events drive the work: on "paint", onWindowEvent has fillPixels
 * match the buffer to the window's pixel size and puts the asked part on the surface. setSize
 * changes the frame and invalidates the whole window, so the new area gets painted too.
 */
#include "UI/VST/CPlainEditorRoot.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CSurfaceTarget.h"
#include "Platform/CWindowEvent.h"
#include "Platform/CWindowOptions.h"
#include "Platform/CWindowSystem.h"

namespace zel {

CError* CPlainEditorRoot::build(const CFacts& facts, CFrame& /*frame*/, std::unique_ptr<CEditorRoot>& root)
{
    // made owns the object until open succeeds, so an error destroys it together with whatever
    // open had already made, and root stays as the caller passed it.
    std::unique_ptr<CPlainEditorRoot> made(new CPlainEditorRoot);
    if (CError* e = made->open(facts))
        return e;
    root = std::move(made);
    return nullptr;
}

CPlainEditorRoot::~CPlainEditorRoot()
{
    // The window goes before its window system, which takes the connection's watch with it.
    window.reset();
    windowSystem.reset();
}

CError* CPlainEditorRoot::open(const CFacts& facts)
{
    if (facts.parentWindow == 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_CPlainEditorRoot_open_NoParent The host gave no parent window.");
    windowSystem = CWindowSystem::openX11();
    if (windowSystem == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_CPlainEditorRoot_open_NoDisplay The display cannot be opened.");
    CWindowOptions options;
    options.kind = CWindowOptions::Kind::child;
    options.parentWindow = facts.parentWindow;
    options.frame = CWindowFrame{0, 0, std::max(facts.width, 1), std::max(facts.height, 1)};
    // The member is still null while createWindow runs, so an event sent from inside that call
    // would fail the source check in onWindowEvent and be dropped; show comes after the
    // assignment.
    window = windowSystem->createWindow(options, this);
    if (window == nullptr) {
        windowSystem.reset();
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CPlainEditorRoot_open_NoWindow The editor's window cannot be made in the host's window.");
    }
    window->show();
    return nullptr;
}

void CPlainEditorRoot::setSize(int32_t width, int32_t height)
{
    if (window == nullptr)
        return;
    const CWindowFrame frame{0, 0, std::max(width, 1), std::max(height, 1)};
    if (frame == window->getFrame())
        return;
    window->setFrame(frame);
    window->invalidate(CScreenRect{0.0, 0.0, double(frame.width), double(frame.height)});
}

void CPlainEditorRoot::fillPixels(int32_t width, int32_t height)
{
    // The colour is constant, so a buffer of the same size is still right and is kept. The stored
    // size starts at 0 x 0 and the caller passes at least 1 x 1, so the first call fills it.
    if (width == pixelWidth && height == pixelHeight)
        return;
    pixelWidth = width;
    pixelHeight = height;
    pixels.resize(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = kBackground[0];
        pixels[i + 1] = kBackground[1];
        pixels[i + 2] = kBackground[2];
        pixels[i + 3] = 0;
    }
}

void CPlainEditorRoot::onWindowEvent(CPlatformWindow& source, const CWindowEvent& event)
{
    if (&source != window.get())
        return;
    if (event.getName() != "paint") {
        if (eventNames.size() < 64)
            eventNames.push_back(event.getName());
        return;
    }
    CSurfaceTarget* surface = window->getSurface();
    if (surface == nullptr)
        return;
    const double scale = window->getBackingScale();
    const CWindowFrame frame = window->getFrame();
    const int32_t width = std::max(int32_t(std::lround(frame.width * scale)), 1);
    const int32_t height = std::max(int32_t(std::lround(frame.height * scale)), 1);
    fillPixels(width, height);
    // The asked rectangle in pixels, clipped to the window.
    const int32_t x0 = std::clamp(int32_t(std::floor(event.getNumber("x") * scale)), 0, width);
    const int32_t y0 = std::clamp(int32_t(std::floor(event.getNumber("y") * scale)), 0, height);
    // Left and top round down, right and bottom round up, so partly covered pixels are included: x
    // 10 and width 5 at scale 1.5 give 15 to 23, not 22.5.
    const int32_t x1 = std::clamp(int32_t(std::ceil((event.getNumber("x") + event.getNumber("width")) * scale)), 0, width);
    const int32_t y1 = std::clamp(int32_t(std::ceil((event.getNumber("y") + event.getNumber("height")) * scale)), 0, height);
    if (x1 <= x0 || y1 <= y0)
        return;
    const CSurfaceRect rect{x0, y0, x1 - x0, y1 - y0};
    if (surface->put(pixels.data(), width, height, width * 4, rect, rect))
        ++paints;
}

} // namespace zel
