/*
 * Hosts a plug-in view in an X11 window of its own, pumps that window's events, resizes it and
 * reads its pixels back. The path is open, then run, resizes and screenshots, then close, with
 * view, window and viewRect describing the one open editor throughout. The X connection outlives
 * close and is used again by the next open; only the destructor or a failed connect drops it. xcb
 * buffers requests, so the resizes and the attachment go through sync before the view is told
 * about them. A screenshot passes from readPixels through readWindowPixels to writePng.
 */
#include "vsthost/CVstEditor.h"

#include <png.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "vsthost/CHostFile.h"

namespace zel {

using namespace Steinberg;

namespace {

// Costs a round trip to the server. The 0 (not "only if it exists") lets the server create a
// missing atom, so XCB_ATOM_NONE comes back only when the request itself failed.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands a reply over as malloc'd memory that the caller frees; free also accepts the null
    // of a failed request.
    std::free(reply);
    return atom;
}

// The shift that brings a colour mask's lowest bit to bit 0.
int maskShift(uint32_t mask)
{
    // The mask 0x00ff00 gives 8. The test for zero keeps an empty mask from looping for ever and
    // gives it shift 0.
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Null is replaced by ownLoop here and in setRunLoop, so runLoop is never null and queryInterface
// can forward to it unchecked.
CVstEditor::CVstEditor(Linux::IRunLoop* loop) : runLoop(loop != nullptr ? loop : &ownLoop) {}

CVstEditor::~CVstEditor()
{
    // close needs the connection to destroy the window, so it has to come before disconnect.
    close();
    disconnect();
}

void CVstEditor::disconnect()
{
    // A connection that failed to open is an object too and is freed in the same way. Setting the
    // pointer to null is what lets open connect anew and the other methods see that there is no
    // display.
    if (connection != nullptr)
        xcb_disconnect(connection);
    connection = nullptr;
}

// A connection made here is kept even when a later step fails, so the next open skips straight to
// the view, whatever displayName it is given.
bool CVstEditor::open(Vst::IEditController* controller, const char* displayName, const std::string& title,
                      std::string& error)
{
    if (view != nullptr) {
        error = "the editor is open already";
        return false;
    }
    if (controller == nullptr) {
        error = "no controller";
        return false;
    }
    if (connection == nullptr) {
        int screenNumber = 0;
        connection = xcb_connect(displayName, &screenNumber);
        // xcb_connect returns an object even on failure, so the error state is tested and not the
        // pointer.
        if (xcb_connection_has_error(connection) != 0) {
            disconnect();
            // With a null displayName xcb reads DISPLAY itself, so the message names the same
            // display that xcb tried.
            const char* tried = displayName != nullptr ? displayName : std::getenv("DISPLAY");
            error = tried != nullptr && *tried != 0 ? std::string("cannot open the display \"") + tried + "\""
                                                    : std::string("cannot open a display: DISPLAY is not set");
            return false;
        }
        // Interned once for each connection; handleEvents compares close messages with it.
        deleteWindowAtom = internAtom(connection, "WM_DELETE_WINDOW");
    }
    // The view comes with a reference that the editor now owns; close, or the refused attachment
    // below, gives it back.
    view = controller->createView(Vst::ViewType::kEditor);
    if (view == nullptr) {
        error = "the plug-in has no editor";
        return false;
    }
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        // window is still 0 here, so close does not call removed on a view that was never
        // attached.
        close();
        error = "the editor does not take an X11 window";
        return false;
    }
    // The frame is set before attached, so that the view can already ask it for the run loop and
    // call resizeView while it attaches.
    view->setFrame(this);
    ViewRect size;
    // A view may not know its size before it is attached. X refuses a window with a zero side, so
    // a fallback stands in until the view asks for another size.
    if (view->getSize(&size) != kResultTrue || size.getWidth() < 1 || size.getHeight() < 1)
        size = ViewRect(0, 0, 400, 300);
    viewRect = size;

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    // xcb takes the values in ascending order of their mask bits: the back pixel comes before the
    // event mask.
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(size.getWidth()),
                      uint16_t(size.getHeight()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    // With this protocol announced, a window manager sends a client message when the user closes
    // the window, which handleEvents looks for, instead of cutting the connection.
    if (protocols != XCB_ATOM_NONE && deleteWindowAtom != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                            &deleteWindowAtom);
    xcb_map_window(connection, window);
    // The server keeps requests in order only within one connection. A plug-in that uses its own
    // could otherwise name the window before it exists.
    sync();

    // The window's number itself travels in the pointer argument; it is not the address of a
    // variable.
    if (view->attached(reinterpret_cast<void*>(uintptr_t(window)), kPlatformTypeX11EmbedWindowID) != kResultOk) {
        // Undone by hand, because close would take the non-zero window as a sign of an attached
        // view and call removed.
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        xcb_destroy_window(connection, window);
        window = 0;
        sync();
        error = "the editor refused to attach";
        return false;
    }
    return true;
}

void CVstEditor::close()
{
    if (view != nullptr) {
        // The view takes its child out while the parent window still exists. The frame stays set
        // until after removed, so the view can still reach the run loop to unregister its timers
        // and descriptors.
        if (window != 0)
            view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
    }
    if (window != 0 && connection != nullptr) {
        xcb_destroy_window(connection, window);
        sync();
    }
    window = 0;
    resizeRequests.clear();
}

// The server answers a connection's requests in order, so the reply to this cheap query proves
// that the earlier ones were handled. Waiting for it also sends whatever xcb still buffers.
void CVstEditor::sync()
{
    if (connection != nullptr)
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Drains the whole queue even after a close message was found. The window is not destroyed here:
// run returns true and the caller decides on close. Needs a connection, which run checks.
bool CVstEditor::handleEvents()
{
    bool closed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit marks events sent by another client, as a window manager's messages are:
        // 0xA1 & 0x7f gives 0x21, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->window == window && message->format == 32 && message->data.data32[0] == deleteWindowAtom)
                closed = true;
        }
        std::free(event);
    }
    return closed;
}

// Events are handled before the deadline is tested, so run(0) still notices a pending close,
// though it returns before the own loop is served.
bool CVstEditor::run(double seconds)
{
    using Clock = CHostRunLoop::Clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // poll ignores a negative descriptor, so without a connection the wait below is a plain pause
    // of 10 ms.
    const int fd = connection != nullptr ? xcb_get_file_descriptor(connection) : -1;
    for (;;) {
        if (connection != nullptr && handleEvents())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return false;
        if (runLoop == &ownLoop) {
            ownLoop.wait(end - now, fd);
            ownLoop.runDue();
        } else {
            // Whoever owns the offered loop serves it; this only waits for the window.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
}

std::vector<xcb_window_t> CVstEditor::getChildWindows()
{
    std::vector<xcb_window_t> children;
    if (connection == nullptr || window == 0)
        return children;
    // Lists direct children only, not windows nested deeper. The list lies inside the reply, so it
    // is copied out before the reply is freed.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (tree == nullptr)
        return children;
    const xcb_window_t* list = xcb_query_tree_children(tree);
    children.assign(list, list + xcb_query_tree_children_length(tree));
    std::free(tree);
    return children;
}

bool CVstEditor::readPixels(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height, std::string& error)
{
    if (connection == nullptr || window == 0) {
        error = "no editor window";
        return false;
    }
    // viewRect is the agreed size, which the real window may not have yet; readWindowPixels cuts
    // it down to what is there.
    return readWindowPixels(window, viewRect.getWidth(), viewRect.getHeight(), pixels, width, height, error);
}

bool CVstEditor::readWindowPixels(uint32_t target, int32_t wantedWidth, int32_t wantedHeight,
                                  std::vector<uint32_t>& pixels, int32_t& width, int32_t& height, std::string& error)
{
    if (connection == nullptr || target == 0) {
        error = "no window to read";
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // The server reads only what lies on the screen.
    int32_t left = 0, top = 0;
    if (xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, target, screen->root, 0, 0), nullptr)) {
        left = at->dst_x;
        top = at->dst_y;
        std::free(at);
    }
    // Nor more than the window has: a size asked of a window manager comes in its own time.
    if (xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target), nullptr)) {
        wantedWidth = std::min<int32_t>(wantedWidth, geometry->width);
        wantedHeight = std::min<int32_t>(wantedHeight, geometry->height);
        std::free(geometry);
    }
    // Cuts the size at the screen's right and bottom edges: a window 400 wide at x = 1800 on a
    // screen 1920 wide gives 120.
    width = std::min<int32_t>(wantedWidth, screen->width_in_pixels - left);
    height = std::min<int32_t>(wantedHeight, screen->height_in_pixels - top);
    // A corner left of or above the screen is refused and not cropped, since the image is read
    // from the window's own 0, 0.
    if (left < 0 || top < 0 || width < 1 || height < 1) {
        error = "the window is not on the screen";
        return false;
    }
    const xcb_visualtype_t* visual = nullptr;
    // Looks up the root visual for its colour masks. The break leaves only the inner loop; the
    // outer one ends because visual is set.
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0 && visual == nullptr;
         xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
    xcb_generic_error_t* refusal = nullptr;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        &refusal);
    // A missing image comes with an X error or with a lost connection, so the message gathers
    // both. The reply and the error are both freed here.
    if (image == nullptr || visual == nullptr) {
        std::free(image);
        error = "the window's pixels cannot be read (" + std::to_string(width) + " x " + std::to_string(height) +
                " at " + std::to_string(left) + ", " + std::to_string(top);
        if (refusal != nullptr)
            error += ", X error " + std::to_string(refusal->error_code);
        if (const int lost = xcb_connection_has_error(connection); lost != 0)
            error += ", connection error " + std::to_string(lost);
        if (visual == nullptr)
            error += ", no visual";
        error += ")";
        std::free(refusal);
        return false;
    }
    // Only the common layout: 32 bits a pixel in the server's byte order (little-endian here).
    const int length = xcb_get_image_data_length(image);
    // The length test also keeps the copy below inside the data: 100 x 50 pixels need 20000 bytes,
    // while a 16-bit image of that size brings 10000.
    if (length < width * height * 4 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        std::free(image);
        error = "the window's pixels are not 32 bits each";
        return false;
    }
    const uint8_t* data = xcb_get_image_data(image);
    // Taken from the real length, so rows with padding at their end are stepped over correctly.
    const int32_t stride = length / height;
    const int rs = maskShift(visual->red_mask), gs = maskShift(visual->green_mask), bs = maskShift(visual->blue_mask);
    pixels.resize(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, data + y * stride + x * 4, 4);
            // With a red mask of 0xff0000 the pixel 0x336699 stays as it is; with red in the
            // lowest byte and blue in the third it becomes 0x996633.
            const uint32_t r = (p & visual->red_mask) >> rs, g = (p & visual->green_mask) >> gs,
                           b = (p & visual->blue_mask) >> bs;
            pixels[size_t(y) * size_t(width) + size_t(x)] = r << 16 | g << 8 | b;
        }
    std::free(image);
    return true;
}

bool CVstEditor::screenshot(const std::string& path, std::string& error)
{
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    if (!readPixels(pixels, width, height, error))
        return false;
    return writePng(path, pixels, width, height, error);
}

bool CVstEditor::writePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                          std::string& error)
{
    // The size has to match exactly, as libpng reads height rows of width * 3 bytes from the
    // buffer built from these pixels.
    if (width < 1 || height < 1 || pixels.size() != size_t(width) * size_t(height)) {
        error = "no pixels to write to " + path;
        return false;
    }
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // Made in memory, then written as the host's other files are.
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed. The second call does the writing
    // and sets size to the bytes used, to which the vector is then trimmed.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), width * 3, nullptr) == 0) {
        error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), width * 3, nullptr) == 0) {
        error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    bytes.resize(size_t(size));
    return CHostFile::write(path, bytes, error);
}

tresult PLUGIN_API CVstEditor::resizeView(IPlugView* caller, ViewRect* newSize)
{
    // Only the view that is attached now may resize the window. A refused request leaves no trace
    // in resizeRequests.
    if (caller == nullptr || caller != view || newSize == nullptr || newSize->getWidth() < 1 ||
        newSize->getHeight() < 1)
        return kInvalidArgument;
    resizeRequests.push_back(*newSize);
    const uint32_t size[] = {uint32_t(newSize->getWidth()), uint32_t(newSize->getHeight())};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // The window has its new size on the server before onSize, so the view can lay out its
    // children against it.
    sync();
    viewRect = ViewRect(0, 0, newSize->getWidth(), newSize->getHeight());
    // onSize takes a pointer it could write through; the copy keeps viewRect equal to the size the
    // window was given.
    ViewRect agreed = viewRect;
    view->onSize(&agreed);
    return kResultTrue;
}

bool CVstEditor::resizeByUser(int32_t width, int32_t height)
{
    if (view == nullptr || window == 0)
        return false;
    ViewRect wanted(0, 0, width, height);
    // A view of fixed size gets its current size sent again. Otherwise checkSizeConstraint edits
    // wanted in place, so the window takes the view's answer and not the width and height passed
    // in.
    if (view->canResize() != kResultTrue)
        wanted = viewRect;
    else if (view->checkSizeConstraint(&wanted) != kResultOk)
        return false;
    const uint32_t size[] = {uint32_t(wanted.getWidth()), uint32_t(wanted.getHeight())};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    sync();
    viewRect = ViewRect(0, 0, wanted.getWidth(), wanted.getHeight());
    ViewRect agreed = viewRect;
    return view->onSize(&agreed) == kResultTrue;
}

// QUERY_INTERFACE returns from the method when the id matches. The run loop is a separate object,
// so its own queryInterface answers for it. For an unknown id the pointer is set to null, as
// callers of this interface expect.
tresult PLUGIN_API CVstEditor::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid))
        return runLoop->queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

} // namespace zel
