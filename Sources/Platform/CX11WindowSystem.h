#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/CWindowSystem.h"

struct xcb_button_press_event_t;
struct xcb_client_message_event_t;
struct xcb_connection_t;
struct xcb_destroy_notify_event_t;
struct xcb_enter_notify_event_t;
struct xcb_expose_event_t;
struct xcb_focus_in_event_t;
struct xcb_key_press_event_t;
struct xcb_map_notify_event_t;
struct xcb_mapping_notify_event_t;
struct xcb_motion_notify_event_t;
struct xcb_selection_notify_event_t;
struct xcb_unmap_notify_event_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace zel {

class CX11Window;
class CWindowEvent;

// The window system on an xcb connection of its own (so the host's connection, its event queue
// and its error handler are never touched: errors of our requests come back as events here and
// are dropped). The connection's descriptor is watched by the main loop while there are windows.
//
// From X events to named events: Expose events and invalidations give one "paint" a window per
// dispatch; buttons 1 and 3 are the buttons 76 and 82, 2 stays 2, 8
// and 9 come as 3 and 4 (the "mouse-xbutton" events), 4 and 5 are wheel turns +1 and -1 and
// sideways turns nothing; double clicks count presses of one button within kDoubleClickMs and
// kDoubleClickDistance (CClickCounter); Control is "is-ctrl" and changes no button; keys through
// xkbcommon by keysym (the special keys' private-use codes, Insert 0xE002), otherwise the code
// point of the key's text without the Control transformation (a key without text sends nothing),
// no key releases; a Leave (not into a child, not from a grab) gives "mouse-exit"; the window's
// destruction by others or the window manager's close gives "close-window"; XDND drops of
// text/uri-list file names give "drop-files" (local file URIs only; CX11DragAndDrop speaks the
// protocol). Pointer motion made by warpPointer is swallowed.
//
// Drops reach a window that says it takes them (XdndAware); most drag sources look for that
// only on top-level windows, so inside a host's window drops arrive from sources that look
// deeper, and always on our own top-level windows.
class CX11WindowSystem final : public CWindowSystem {
public:
    static constexpr uint32_t kDoubleClickMs = 400;
    static constexpr int32_t kDoubleClickDistance = 4; // points either way

    // Null when no display can be opened.
    static std::unique_ptr<CX11WindowSystem> open(const char* displayName, CMainLoop* mainLoop);
    // Every window must be gone first; an unpaired hide is undone.
    ~CX11WindowSystem() override;
    CX11WindowSystem(const CX11WindowSystem&) = delete;
    CX11WindowSystem& operator=(const CX11WindowSystem&) = delete;

    std::unique_ptr<CPlatformWindow> createWindow(const CWindowOptions& options, CWindowEventSink* sink) override;
    std::vector<Screen> getScreens() override;
    bool getPointerState(PointerState& state) override;
    void warpPointer(double x, double y) override;
    void setCursorHidden(bool hidden) override;
    bool isCursorHidden() const override;
    int32_t getWindowCount() const override;

    // Handles every event that has arrived and sends the pending paints; the main loop's watch
    // calls it (tests may too).
    void dispatch();
    // X errors our requests caused since the connection was opened (they are dropped).
    uint64_t getErrorCount() const noexcept { return errorCount; }
    // The X window of the root, the connection and its descriptor (windows, tests).
    uint32_t getRootWindow() const noexcept;
    xcb_connection_t* getConnection() const noexcept;
    int getDescriptor() const noexcept;
    // The nearest window that holds window (or window itself) which the window manager manages
    // (it carries WM_STATE); without a window manager, the root's child that holds it. 0 when the
    // server knows no such window.
    uint32_t managedTopLevelOf(uint32_t window);

    struct State;

private:
    friend class CX11Window;

    explicit CX11WindowSystem(std::unique_ptr<State> state);

    // One event as xcb returns it (xcb_generic_event_t, which cannot be declared here), handed
    // to the handler of its type. xcb gives releases, leaves and focus-outs the types of presses,
    // enters and focus-ins.
    void handle(void* event);
    void onXkbEvent(uint8_t xkbType);
    void onExpose(const xcb_expose_event_t& event);
    void onButton(const xcb_button_press_event_t& event, bool down);
    void onMotion(const xcb_motion_notify_event_t& event);
    void onLeave(const xcb_enter_notify_event_t& event);
    void onKeyPress(const xcb_key_press_event_t& event);
    void onFocusIn(const xcb_focus_in_event_t& event);
    void onFocusOut(const xcb_focus_in_event_t& event);
    void onMap(const xcb_map_notify_event_t& event);
    void onUnmap(const xcb_unmap_notify_event_t& event);
    void onDestroy(const xcb_destroy_notify_event_t& event);
    void onMapping(const xcb_mapping_notify_event_t& event);
    void onClientMessage(const xcb_client_message_event_t& event);
    void onSelectionNotify(const xcb_selection_notify_event_t& event);
    // Whether a button is held now (a round trip).
    bool isAnyButtonDown();
    void flushPaints();
    // Takes events a reply brought in with it, so that they are not left waiting for the next
    // readable descriptor: a posted dispatch handles them.
    void collectQueuedEvents();
    // The ICCCM request to iconify a managed top-level window.
    void sendIconify(uint32_t window);
    // A dispatch from the main loop soon (one posted call however often asked).
    void requestDispatch();
    void forget(CX11Window* window);
    CX11Window* find(uint32_t id) const;

    std::unique_ptr<State> state;
    uint64_t errorCount = 0;
};

} // namespace zel
