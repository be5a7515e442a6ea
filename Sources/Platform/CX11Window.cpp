/*
 * Carries out the window interface as X requests on the connection its window system owns, and
 * keeps local copies of the frame, visibility, focus wish and dirty rectangle. The methods that
 * send requests first look at the shared owner pointer and the closed flag, and send nothing once
 * the system or the X window is gone. Painting runs through both classes: invalidate grows one
 * dirty rectangle and asks for a dispatch, and the window system later hands it back as a paint
 * event through deliver. Reading a reply can pull events into xcb's queue, where the descriptor no
 * longer announces them, which is why collectQueuedEvents follows several round trips.
 */
#include "Platform/CX11Window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/CWindowEvent.h"
#include "Platform/CWindowEventSink.h"
#include "Platform/CX11Surface.h"
#include "Platform/CX11WindowSystem.h"

namespace zel {

// The header spells these masks as plain numbers and does not include xcb; the build stops here if
// they ever differ from the protocol's bits.
static_assert(CX11Window::kEventMask ==
              (XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE));
static_assert(CX11Window::kKeyEventMask == (XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE));

// Sends nothing: the X window with this id exists already. The frame starts as the caller's wish,
// and createWindow then replaces it with the clamped one it sent.
CX11Window::CX11Window(std::shared_ptr<CX11WindowSystem*> owner, uint32_t windowId, const CWindowOptions& windowOptions,
                       CWindowEventSink* eventSink)
    : system(std::move(owner)), id(windowId), options(windowOptions), sink(eventSink), frame(windowOptions.frame)
{
}

CX11Window::~CX11Window()
{
    // The surface may still wait for the server to finish reading its segment.
    surface.reset();
    CX11WindowSystem* owner = *system;
    if (owner == nullptr)
        return;
    xcb_connection_t* c = owner->getConnection();
    // A closed window no longer exists on the server, so destroying its id again would only bring
    // back an error.
    if (!closed) {
        // The focus goes back while the window still exists: setKeyFocus(false) restores the
        // earlier focus only if the server still names this window as the current one.
        if (keyFocus)
            setKeyFocus(false);
        xcb_destroy_window(c, id);
        xcb_flush(c);
    }
    // Also needed for a closed window: the system's map holds a plain pointer to this object.
    owner->forget(this);
}

void CX11Window::setEventSink(CWindowEventSink* eventSink)
{
    sink = eventSink;
}

void CX11Window::deliver(const CWindowEvent& event)
{
    if (sink != nullptr)
        sink->onWindowEvent(*this, event);
}

// Keeps one bounding box, not a list: 10 by 10 at (0, 0) and 10 by 10 at (50, 50) become (0, 0) to
// (60, 60), with everything between repainted.
void CX11Window::addDirty(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    // The first rectangle replaces the old bounds instead of joining them, since a paint clears
    // only the flag and leaves its coordinates behind.
    if (!dirty) {
        dirty = true;
        dirtyX0 = x;
        dirtyY0 = y;
        dirtyX1 = x + width;
        dirtyY1 = y + height;
        return;
    }
    dirtyX0 = std::min(dirtyX0, x);
    dirtyY0 = std::min(dirtyY0, y);
    dirtyX1 = std::max(dirtyX1, x + width);
    dirtyY1 = std::max(dirtyY1, y + height);
}

void CX11Window::setFrame(const CWindowFrame& wanted)
{
    CWindowFrame f = wanted;
    // X refuses a width or height of 0, and its sizes and positions are 16 bits wide.
    f.width = std::clamp(f.width, 1, 32767);
    f.height = std::clamp(f.height, 1, 32767);
    f.x = std::clamp(f.x, -32768, 32767);
    f.y = std::clamp(f.y, -32768, 32767);
    // Stored before the check below, so getFrame gives the clamped frame even when there is no
    // server window to move.
    frame = f;
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    xcb_connection_t* c = owner->getConnection();
    // The values must stand in the order of the mask's bits, lowest first: x, y, width, height. A
    // negative position keeps its two's complement bits.
    const uint32_t values[] = {uint32_t(f.x), uint32_t(f.y), uint32_t(f.width), uint32_t(f.height)};
    xcb_configure_window(c, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

CWindowFrame CX11Window::getFrame() const
{
    return frame;
}

CScreenRect CX11Window::getScreenRect()
{
    // The local frame is the answer when a reply fails. For a child its position is relative to
    // the parent, so the server is asked for the place on the root.
    CScreenRect rect{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return rect;
    xcb_connection_t* c = owner->getConnection();
    // Both requests go out before either reply is read, so the two cost one round trip.
    xcb_translate_coordinates_cookie_t where = xcb_translate_coordinates(c, id, owner->getRootWindow(), 0, 0);
    xcb_get_geometry_cookie_t size = xcb_get_geometry(c, id);
    if (xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(c, where, nullptr)) {
        rect.x = reply->dst_x;
        rect.y = reply->dst_y;
        std::free(reply);
    }
    if (xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, size, nullptr)) {
        rect.width = reply->width;
        rect.height = reply->height;
        std::free(reply);
    }
    owner->collectQueuedEvents();
    return rect;
}

void CX11Window::show()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    xcb_connection_t* c = owner->getConnection();
    if (options.kind != CWindowOptions::Kind::child) {
        // A window manager takes the position of a window's first map from its hints and keeps
        // a window where it was unmapped: every map says where the window belongs now.
        const uint32_t values[] = {uint32_t(frame.x), uint32_t(frame.y), uint32_t(frame.width), uint32_t(frame.height)};
        xcb_configure_window(c, id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    // A popup is created with override-redirect, so no window manager raises it; it has to go
    // above its siblings itself.
    if (options.kind == CWindowOptions::Kind::popup) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_map_window(c, id);
    xcb_flush(c);
    // This is what the caller asked for; mapped is set only when the server's MapNotify comes.
    visible = true;
}

void CX11Window::hide()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    // Before the unmap: the server takes the focus from an unmapped window by itself, and
    // setKeyFocus would then no longer find it here to give back.
    if (keyFocus)
        setKeyFocus(false);
    xcb_connection_t* c = owner->getConnection();
    xcb_unmap_window(c, id);
    xcb_flush(c);
    visible = false;
}

bool CX11Window::isVisible() const
{
    return visible;
}

void CX11Window::orderFront()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    xcb_connection_t* c = owner->getConnection();
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
}

void CX11Window::orderBack()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    xcb_connection_t* c = owner->getConnection();
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_flush(c);
}

uintptr_t CX11Window::getDialogParentId()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return 0;
    return owner->managedTopLevelOf(id);
}

void CX11Window::minimize()
{
    // Children and popups have no window manager to iconify them.
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed || !visible || options.kind == CWindowOptions::Kind::child ||
        options.kind == CWindowOptions::Kind::popup)
        return;
    owner->sendIconify(id);
}

void CX11Window::invalidate(const CScreenRect& rect)
{
    // NaN and infinity stop here, because converting them to an integer below would be undefined.
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed || !std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height))
        return;
    const double scale = getBackingScale();
    // Rounded outwards and clipped to the window: x 10.4 with width 5.2 covers pixels 10 to 16, so
    // a partly touched pixel is painted too.
    const double x0 = std::max(0.0, std::floor(rect.x * scale));
    const double y0 = std::max(0.0, std::floor(rect.y * scale));
    const double x1 = std::min(double(frame.width) * scale, std::ceil((rect.x + rect.width) * scale));
    const double y1 = std::min(double(frame.height) * scale, std::ceil((rect.y + rect.height) * scale));
    // A clear of width or height 0 would mean "to the edge": empty rectangles stop here.
    if (x1 - x0 < 1.0 || y1 - y0 < 1.0)
        return;
    // Kept here and painted by a dispatch of the main loop, together with the exposures that
    // have come by then: no round trip through the server, and one paint however many asks.
    addDirty(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
    owner->requestDispatch();
}

CSurfaceTarget* CX11Window::getSurface()
{
    CX11WindowSystem* owner = *system;
    // Tried once, on first use. A failed attempt is not repeated, so later calls go on returning
    // null.
    if (surface == nullptr && !surfaceTried && owner != nullptr && !closed) {
        surfaceTried = true;
        surface = CX11Surface::create(owner->getConnection(), id);
        owner->collectQueuedEvents();
    }
    return surface.get();
}

double CX11Window::getBackingScale() const
{
    // X has no backing scale of its own: a point is a pixel, and the UI scale does the rest.
    return 1.0;
}

void CX11Window::setKeyFocus(bool wanted)
{
    CX11WindowSystem* owner = *system;
    if (wanted == keyFocus || owner == nullptr || closed)
        return;
    xcb_connection_t* c = owner->getConnection();
    // Asked before anything changes: the answer is either the window to give the focus back to or
    // the proof that it is still ours.
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t current = focus != nullptr ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(focus);
    selectKeys(wanted);
    if (wanted) {
        // Never this window itself, or giving the focus back would leave it here.
        focusBefore = current != id ? current : xcb_window_t(XCB_WINDOW_NONE);
        keyFocus = true;
        // An edit box asks for the keys as it opens, before its window is on the screen; the
        // server would refuse (BadMatch), so the focus follows the map then.
        if (mapped)
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    } else {
        keyFocus = false;
        // Only a focus that is still ours is given back; a gone window makes the server revert.
        if (current == id) {
            // With no earlier window noted, the keys go to whatever window is under the pointer.
            const xcb_window_t back = focusBefore != XCB_WINDOW_NONE ? focusBefore : xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT);
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, back, XCB_CURRENT_TIME);
        }
        focusBefore = XCB_WINDOW_NONE;
    }
    xcb_flush(c);
    owner->collectQueuedEvents();
}

void CX11Window::takeInputFocus()
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed || !keyFocus)
        return;
    xcb_connection_t* c = owner->getConnection();
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t current = focus != nullptr ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(focus);
    // Already focused: going on would overwrite focusBefore with our own id.
    if (current == id)
        return;
    focusBefore = current;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

void CX11Window::selectKeys(bool on)
{
    CX11WindowSystem* owner = *system;
    if (owner == nullptr || closed)
        return;
    // The attribute replaces the whole mask, so the basic events are named again each time.
    const uint32_t mask = on ? kEventMask | kKeyEventMask : kEventMask;
    xcb_change_window_attributes(owner->getConnection(), id, XCB_CW_EVENT_MASK, &mask);
}

bool CX11Window::hasKeyFocus() const
{
    return keyFocus;
}

uintptr_t CX11Window::getNativeId() const
{
    return id;
}

} // namespace zel
