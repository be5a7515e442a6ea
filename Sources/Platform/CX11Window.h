#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CPlatformWindow.h"
#include "Platform/CX11DragAndDrop.h"
#include "Platform/CWindowOptions.h"

namespace zel {

class CX11Surface;
class CX11WindowSystem;

// A platform window as an X window on its window system's connection (see CX11WindowSystem,
// which turns the window's X events into its named events).
class CX11Window final : public CPlatformWindow {
public:
    // The events the window selects: exposure, buttons, motion, crossing, structure and focus.
    // Keys only while the window asks for the keyboard: X reports a key to the window under the
    // pointer when the focus is on one of its ancestors, and a window that selects keys keeps
    // them from the host's window around it.
    static constexpr uint32_t kEventMask = 0x8000 | 0x4 | 0x8 | 0x40 | 0x10 | 0x20 | 0x20000 | 0x200000;
    static constexpr uint32_t kKeyEventMask = 0x1 | 0x2;

    CX11Window(std::shared_ptr<CX11WindowSystem*> system, uint32_t id, const CWindowOptions& options,
               CWindowEventSink* sink);
    // Destroys the X window (unless the platform already did) and gives back the keyboard.
    ~CX11Window() override;
    CX11Window(const CX11Window&) = delete;
    CX11Window& operator=(const CX11Window&) = delete;

    void setEventSink(CWindowEventSink* sink) override;
    void setFrame(const CWindowFrame& frame) override;
    CWindowFrame getFrame() const override;
    CScreenRect getScreenRect() override;
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void orderFront() override;
    void orderBack() override;
    void minimize() override;
    void invalidate(const CScreenRect& rect) override;
    CSurfaceTarget* getSurface() override;
    double getBackingScale() const override;
    void setKeyFocus(bool wanted) override;
    bool hasKeyFocus() const override;
    uintptr_t getNativeId() const override;
    uintptr_t getDialogParentId() override;

private:
    friend class CX11WindowSystem;

    // Sends event to the sink, if there is one; the window may be gone when this returns.
    void deliver(const class CWindowEvent& event);
    void addDirty(int32_t x, int32_t y, int32_t width, int32_t height);
    // Selects key events, or leaves them to the windows around this one.
    void selectKeys(bool on);
    // Moves the X input focus to this window, noting who had it.
    void takeInputFocus();

    // Null once the system is gone (a window that outlives it does nothing more).
    std::shared_ptr<CX11WindowSystem*> system;
    const uint32_t id;
    const CWindowOptions options;
    CWindowEventSink* sink;
    CWindowFrame frame;
    std::unique_ptr<CX11Surface> surface;
    bool surfaceTried = false;
    bool visible = false;
    bool keyFocus = false;
    // Mapped on the server (MapNotify seen): X refuses the input focus to an unmapped window, so
    // a focus asked for before is set when the map comes.
    bool mapped = false;
    uint32_t focusBefore = 0; // the window that had the keyboard before we asked for it
    // Gone from the server by the platform's doing ("close-window" sent once).
    bool closed = false;
    // The union of the exposed and invalidated rectangles since the last "paint" (pixels).
    bool dirty = false;
    int32_t dirtyX0 = 0, dirtyY0 = 0, dirtyX1 = 0, dirtyY1 = 0;
    CX11DragAndDrop::Drag drag;
};

} // namespace zel
