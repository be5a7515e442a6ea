#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vsthost/CHostRunLoop.h"

namespace zel {

// The host's side of a plug-in's editor, as a desktop host has it on Linux: a window of the
// host's own (on its own X connection) that the view is attached into as "X11EmbedWindowID",
// a frame that grows that window when the view asks through resizeView and answers with
// onSize, and a run loop offered through the frame that serves the plug-in's timers and
// descriptors. Pixels of the window can be read back and written as a PNG file. Main thread
// only.
class CVstEditor : public Steinberg::IPlugFrame {
public:
    // Offers runLoop to the view; null: a poll-based loop of the editor's own, served by run().
    explicit CVstEditor(Steinberg::Linux::IRunLoop* runLoop = nullptr);
    // Before open: offers runLoop instead (null: the editor's own).
    void setRunLoop(Steinberg::Linux::IRunLoop* loop) noexcept { runLoop = loop != nullptr ? loop : &ownLoop; }
    CVstEditor(const CVstEditor&) = delete;
    CVstEditor& operator=(const CVstEditor&) = delete;
    virtual ~CVstEditor();

    // Makes the controller's "editor" view and attaches it into a new window on displayName
    // (null: $DISPLAY), shown as a top-level window with the title. False, with error set and
    // nothing left open, when there is no display, no view or the view refuses.
    bool open(Steinberg::Vst::IEditController* controller, const char* displayName, const std::string& title,
              std::string& error);
    // Removes and releases the view, then destroys the window; nothing happens when closed.
    void close();
    bool isOpen() const noexcept { return view != nullptr; }

    // Serves the own run loop and the window's events for seconds, or until the user closes the
    // window (then true).
    bool run(double seconds);
    // Waits until the server has carried out every request of the editor's connection.
    void sync();

    // The window's pixels now (with the plug-in's child inside), as 0xRRGGBB rows top to bottom:
    // the part of the window that lies on the screen, from its top-left corner.
    bool readPixels(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height, std::string& error);
    // readPixels as an 8-bit RGB PNG file.
    bool screenshot(const std::string& path, std::string& error);
    // The pixels of any window of the display (a popup of the editor), as readPixels reads the
    // host's: at most wantedWidth x wantedHeight from its top-left corner, as far as it lies on
    // the screen.
    bool readWindowPixels(uint32_t target, int32_t wantedWidth, int32_t wantedHeight, std::vector<uint32_t>& pixels,
                          int32_t& width, int32_t& height, std::string& error);
    // 0xRRGGBB rows as an 8-bit RGB PNG file.
    static bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                         std::string& error);

    Steinberg::IPlugView* getView() const noexcept { return view; }
    xcb_connection_t* getConnection() const noexcept { return connection; }
    xcb_window_t getWindow() const noexcept { return window; }
    // The view's size in pixels, as last agreed.
    Steinberg::ViewRect getViewRect() const noexcept { return viewRect; }
    // The sizes the view asked for through resizeView, oldest first.
    const std::vector<Steinberg::ViewRect>& getResizeRequests() const noexcept { return resizeRequests; }
    // The X windows inside the host's window now (the plug-in's children).
    std::vector<xcb_window_t> getChildWindows();

    // The user drags the host's window to width x height: the view's constraint settles the
    // size (when the view can be resized; else it keeps its own), the window takes it and the
    // view hears it through onSize. False when closed or the view refused the size.
    bool resizeByUser(int32_t width, int32_t height);

    // --- IPlugFrame ---
    // Grows or shrinks the window, then tells the view with onSize.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // --- FUnknown: owned by the host, so reference counting is a no-op; offers the run loop. ---
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void disconnect();
    bool handleEvents();

    CHostRunLoop ownLoop;
    Steinberg::Linux::IRunLoop* runLoop;
    Steinberg::IPlugView* view = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t deleteWindowAtom = 0;
    Steinberg::ViewRect viewRect;
    std::vector<Steinberg::ViewRect> resizeRequests;
};

} // namespace zel
