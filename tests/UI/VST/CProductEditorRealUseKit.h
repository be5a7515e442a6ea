#pragma once
// The product's editor used as a user uses it: embedded in the headless host's window on the
// private Xvfb under a reparenting window manager (openbox), driven by XTest pointer, wheel and
// key events. Skipped without a display or the window manager.
#include <xcb/xcb.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CProductEditorKit.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CScreenRect.h"
#include "Platform/CWindowFrame.h"
#include "support/CTestWindowManager.h"
#include "Core/AppDataString.h"
#include "UI/CPresetManager.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CTextView.h"
#include "UI/CWindowSharedData.h"

namespace zel::test {

class ProductEditorRealUse : public ProductEditorEdits {
protected:
    void SetUp() override
    {
        if (CTestDisplay::name() == nullptr)
            GTEST_SKIP() << "no X display for the editor";
        if (!CTestWindowManager::running())
            GTEST_SKIP() << "no window manager (openbox) on the test display";
        ProductEditorEdits::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The window manager frames and maps the host's window; the editor is used once it is
        // on the screen where the window manager put it.
        ASSERT_TRUE(serveUntil([&] { return hostFrame() != rootWindow() && isViewable(shown.getWindow()); }))
            << "the window manager never framed the host's window";
        serveFor(10);
    }
    void TearDown() override
    {
        for (xcb_window_t panel : panels)
            if (user != nullptr)
                xcb_destroy_window(user, panel);
        if (user != nullptr)
            xcb_flush(user);
        panels.clear();
        ProductEditorEdits::TearDown();
    }

    xcb_window_t rootWindow() const { return xcb_setup_roots_iterator(xcb_get_setup(user)).data->root; }

    // The window manager's frame around the host's window (the root's child that holds it).
    xcb_window_t hostFrame() const
    {
        xcb_window_t w = shown.getWindow();
        for (int depth = 0; depth < 8; ++depth) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(user, xcb_query_tree(user, w), nullptr);
            if (tree == nullptr)
                return rootWindow();
            const xcb_window_t parent = tree->parent, root = tree->root;
            std::free(tree);
            if (parent == root)
                return w == shown.getWindow() ? root : w;
            w = parent;
        }
        return rootWindow();
    }
    bool isViewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(user, xcb_get_window_attributes(user, window), nullptr);
        const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    // A window's rectangle on the screen as the server has it (x, y, width, height).
    CScreenRect serverRect(xcb_window_t window) const
    {
        CScreenRect r;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(user, xcb_get_geometry(user, window), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(user, xcb_translate_coordinates(user, window, rootWindow(), 0, 0), nullptr);
        if (g != nullptr && t != nullptr)
            r = CScreenRect{double(t->dst_x), double(t->dst_y), double(g->width), double(g->height)};
        std::free(g);
        std::free(t);
        return r;
    }
    // The rectangle of an editor window on the screen, from the server.
    CScreenRect screenRectOf(CWindowRenderer* window) const
    {
        return window != nullptr && window->getPlatformWindow() != nullptr
                   ? serverRect(xcb_window_t(window->getPlatformWindow()->getNativeId()))
                   : CScreenRect{};
    }

    // Asks the window manager to move the host's window (its frame) so that the frame's top-left
    // corner is at (x, y), as a user dragging the title bar would, and serves the editor until
    // the main window is there.
    bool moveHostFrameTo(int32_t x, int32_t y)
    {
        const xcb_window_t frame = hostFrame();
        const CScreenRect frameRect = serverRect(frame);
        const CScreenRect client = serverRect(shown.getWindow());
        const int32_t clientX = x + int32_t(client.x - frameRect.x), clientY = y + int32_t(client.y - frameRect.y);
        // _NET_MOVERESIZE_WINDOW from a pager: the position of the frame (static gravity off).
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = shown.getWindow();
        m.type = CTestWindowManager::atom(user, "_NET_MOVERESIZE_WINDOW");
        m.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (1u << 8) | (1u << 9) | (2u << 12);
        m.data.data32[1] = uint32_t(x);
        m.data.data32[2] = uint32_t(y);
        xcb_send_event(user, 0, rootWindow(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(user);
        return serveUntil([&] {
            const CScreenRect now = serverRect(shown.getWindow());
            CPlatformWindow* main = mainWindow() != nullptr ? mainWindow()->getPlatformWindow() : nullptr;
            const CScreenRect seen = main != nullptr ? main->getScreenRect() : CScreenRect{};
            return int32_t(now.x) == clientX && int32_t(now.y) == clientY && seen.x == now.x && seen.y == now.y;
        });
    }

    // A vertical drag of the left button from (x, y), dy pixels (up: negative) in steps of
    // relative motion, as a mouse makes it, after the pointer has come to rest there.
    void dragBy(int16_t x, int16_t y, int dy, int steps = 15)
    {
        input->moveTo(x, y);
        input->sync();
        serveFor(10);
        input->press(1);
        input->sync();
        serveFor(4);
        int done = 0;
        for (int i = 1; i <= steps; ++i) {
            const int to = dy * i / steps;
            input->moveBy(0, int16_t(to - done));
            done = to;
            input->sync();
            serveFor(4);
        }
        input->release(1);
        input->sync();
    }

    // Reserves a strip at an edge of the screen (a panel), so that the work area is smaller
    // than the screen; waits for the window manager's new work area.
    void addPanel(CTestWindowManager::Edge edge, uint32_t thickness)
    {
        int32_t before[4];
        CTestWindowManager::workArea(user, before);
        panels.push_back(CTestWindowManager::addPanel(user, edge, thickness));
        serveUntil([&] {
            int32_t now[4];
            CTestWindowManager::workArea(user, now);
            return now[0] != before[0] || now[1] != before[1] || now[2] != before[2] || now[3] != before[3];
        });
    }
    CScreenRect workArea() const
    {
        int32_t a[4];
        CTestWindowManager::workArea(user, a);
        return CScreenRect{double(a[0]), double(a[1]), double(a[2]), double(a[3])};
    }
    static bool inside(const CScreenRect& inner, const CScreenRect& outer)
    {
        return inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
               inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
    }

    // The window that has the X input focus now.
    xcb_window_t inputFocus() const
    {
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr);
        const xcb_window_t w = r != nullptr ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        return w;
    }
    // Whether the focus lies in a window or one of its children.
    bool focusIsIn(xcb_window_t window) const
    {
        xcb_window_t w = inputFocus();
        for (int depth = 0; depth < 16 && w != XCB_WINDOW_NONE && w != rootWindow(); ++depth) {
            if (w == window)
                return true;
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(user, xcb_query_tree(user, w), nullptr);
            if (tree == nullptr)
                return false;
            w = tree->parent;
            std::free(tree);
        }
        return false;
    }
    // Types lower-case letters, digits, space, '.' and '-' through XTest, a key at a time.
    bool typeText(const char* text)
    {
        for (const char* c = text; *c != 0; ++c) {
            xcb_keysym_t sym = xcb_keysym_t(uint8_t(*c));
            if (*c == ' ')
                sym = XKB_KEY_space;
            else if (*c == '.')
                sym = XKB_KEY_period;
            else if (*c == '-')
                sym = XKB_KEY_minus;
            if (!input->tap(sym))
                return false;
            input->sync();
            serveFor(2);
        }
        return true;
    }
    bool tapKey(xcb_keysym_t sym)
    {
        const bool done = input->tap(sym);
        input->sync();
        serveFor(6);
        return done;
    }

    // An editor window's pixels as the server shows them, written to the build folder.
    bool screenshot(CWindowRenderer* window, const std::string& file)
    {
        if (window == nullptr || window->getPlatformWindow() == nullptr)
            return false;
        const CScreenRect r = screenRectOf(window);
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        std::string error;
        const bool read = shown.readWindowPixels(uint32_t(window->getPlatformWindow()->getNativeId()), int32_t(r.width),
                                                 int32_t(r.height), pixels, width, height, error);
        EXPECT_TRUE(read) << error;
        return read && CVstEditor::writePng(std::string(ZEL_BUILD_DIR) + "/" + file, pixels, width, height, error);
    }

    // The window of the edit box a text view opened, once it has painted; null when none is open.
    static CWindowRenderer* editBoxOf(CView* field)
    {
        CObject* root = field != nullptr ? field->findObject(CString(".temp-editbox")) : nullptr;
        auto* w = root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer"))) : nullptr;
        return w != nullptr && w->getPlatformWindow() != nullptr && w->paintCount > 0 && !w->isClosing ? w : nullptr;
    }
    // The title bar's preset name opens its edit box at a click.
    CWindowRenderer* openTitleEditBox()
    {
        const char* path = "window-title.instance-preset-selector.preset-name.readout";
        serveFor(100);
        if (!click(path))
            return nullptr;
        CWindowRenderer* box = nullptr;
        if (!serveUntil([&] { return (box = editBoxOf(view(path))) != nullptr; })) {
            ADD_FAILURE() << "no edit box opened over the preset name";
            return nullptr;
        }
        serveFor(10);
        return box;
    }
    CView* titleName() const { return view("window-title.instance-preset-selector.preset-name.readout"); }
    // The editor opened again in a new instance at that UI scale.
    void reopenAtScale(const char* scale)
    {
        shown.close();
        w->terminate();
        w->release();
        w = nullptr;
        setUIScale(scale);
        openInANewInstance();
    }
    // The editor opened as a host opens it, in a new instance made after the last was released.
    void openInANewInstance()
    {
        makeWrapper();
        ASSERT_EQ(w->setComponentHandler(&host), Steinberg::kResultTrue);
        std::string error;
        ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
        ASSERT_TRUE(serveUntil([&] { return hostFrame() != rootWindow() && isViewable(shown.getWindow()); }));
        serveFor(20);
    }

    std::vector<xcb_window_t> panels;
};

// The window of the root view a popup-toggle opened below its opener, once it has painted.
inline CWindowRenderer* windowOpenedBy(CView* opener)
{
    if (opener == nullptr)
        return nullptr;
    for (CObject* child : opener->children) {
        auto* v = dynamic_cast<CView*>(child);
        if (v != nullptr && v->getAttrBool("is-root-view"))
            if (auto* w = dynamic_cast<CWindowRenderer*>(v->findObject(CString(".window-renderer"))))
                return w->getPlatformWindow() != nullptr && w->paintCount > 0 ? w : nullptr;
    }
    return nullptr;
}

// A channel of a 0xRRGGBB colour: 0 red, 1 green, 2 blue.
inline int channel(uint32_t rgb, int c) { return int(rgb >> (16 - 8 * c) & 0xFF); }

// Whether two colours differ by no more than the tolerance in each channel.
inline bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(channel(a, c) - channel(b, c)) > tolerance)
            return false;
    return true;
}

// The index of the colour list's item that edits the named palette colour; -1 when none does.
inline int32_t colorItem(CTextView* list, const char* name)
{
    if (list == nullptr)
        return -1;
    list->getEditor()->updateLayout();
    // Each item shows a swatch of the colour, then its title.
    const std::string suffix = std::string("] ") + name;
    for (int32_t i = 0; i < list->getEditor()->getParagraphCount(); ++i) {
        const std::string text = utf8(list->getEditor()->getParagraph(i).text);
        if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return i;
    }
    return -1;
}

inline std::string hex(uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06x", unsigned(rgb & 0xFFFFFF));
    return text;
}

// The editor's own windows: views of other windows, their pixels, their lists, the settings store.
class ProductEditorRealUseWindows : public ProductEditorRealUse {
protected:
    // A view of another window by its path below the window's root view.
    static CView* viewIn(CWindowRenderer* window, const std::string& path)
    {
        return window != nullptr && window->rootView != nullptr
                   ? dynamic_cast<CView*>(window->rootView->findObject(CString(("." + path).c_str())))
                   : nullptr;
    }
    // The settings window, opened from its button in the title bar.
    CWindowRenderer* openSettings()
    {
        if (!click("window-title.settings")) {
            ADD_FAILURE() << "the settings button is not on the screen";
            return nullptr;
        }
        CWindowRenderer* settings = nullptr;
        if (!serveUntil([&] { return (settings = windowOpenedBy(view("window-title.settings"))) != nullptr; })) {
            ADD_FAILURE() << "the settings window did not open";
            return nullptr;
        }
        serveFor(10);
        return settings;
    }
    // The open window whose root view carries that title; null when none is open and painted.
    CWindowRenderer* windowTitled(const char* title) const
    {
        CWindowRenderer* main = mainWindow();
        auto* shared = main != nullptr ? dynamic_cast<CWindowSharedData*>(main->findObject(CString("ui.window-shared-data")))
                                       : nullptr;
        if (shared == nullptr)
            return nullptr;
        for (const CString* name : shared->windows) {
            CWindowRenderer* w = name != nullptr ? shared->findWindow(*name) : nullptr;
            if (w != nullptr && w->rootView != nullptr && utf8(w->rootView->getAttrString("title")) == title &&
                w->getPlatformWindow() != nullptr && w->paintCount > 0 && !w->isClosing)
                return w;
        }
        return nullptr;
    }
    // The pixels of an editor window as the server shows them, 0xRRGGBB rows.
    std::vector<uint32_t> serverPixels(CWindowRenderer* window, int32_t& width, int32_t& height)
    {
        std::vector<uint32_t> pixels;
        const CScreenRect r = screenRectOf(window);
        std::string error;
        if (window == nullptr || window->getPlatformWindow() == nullptr ||
            !shown.readWindowPixels(uint32_t(window->getPlatformWindow()->getNativeId()), int32_t(r.width),
                                    int32_t(r.height), pixels, width, height, error))
            ADD_FAILURE() << "no pixels: " << error;
        return pixels;
    }
    // A pixel of a view, at (dx, dy) window pixels from its top-left corner.
    uint32_t pixelOf(CWindowRenderer* window, CView* v, int32_t dx, int32_t dy)
    {
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(window, width, height);
        if (v == nullptr || v->area == nullptr)
            return 0;
        const double* clip = v->area->getClipRect();
        const int32_t x = int32_t(clip[0]) + dx, y = int32_t(clip[1]) + dy;
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
    }
    // Clicks an item of a list in a window, once the pointer hovers it. The pointer comes to the
    // item in a few moves, as a hand brings it: the first move into a list only enters it.
    bool clickListItem(CWindowRenderer* window, CTextView* list, int32_t index)
    {
        if (window == nullptr || list == nullptr || list->area == nullptr) {
            ADD_FAILURE() << "no list";
            return false;
        }
        const CTextLine* line = lineOf(list, index);
        if (line == nullptr)
            return false;
        const double* clip = list->area->getClipRect();
        const CScreenRect onServer = screenRectOf(window);
        const auto x = int16_t(onServer.x + clip[0] + clip[2] / 2);
        const auto y = int16_t(onServer.y + clip[1] + line->y + line->height / 2);
        for (const int16_t d : {int16_t(9), int16_t(6), int16_t(3), int16_t(0)}) {
            input->moveTo(int16_t(x - d), y);
            input->sync();
            serveFor(4);
        }
        if (list->getEditor()->hoverEnabled && !serveUntil([&] { return list->getEditor()->hoveredParagraph == index; })) {
            ADD_FAILURE() << "the pointer hovers item " << list->getEditor()->hoveredParagraph << ", not " << index;
            return false;
        }
        pressAndRelease();
        return true;
    }
    bool clickScaledItem(CWindowRenderer* window, int32_t index) { return clickListItem(window, listOf(window), index); }
    // The text of an item of the process-wide settings store.
    static std::string stored(CAppData* store, const char* item)
    {
        return utf8(loadAppDataString(store, CString(item), CString("")));
    }
    // The text of an open message window of the editor that holds the text; empty when none.
    std::string messageHolding(const char* part) const
    {
        CWindowRenderer* main = mainWindow();
        auto* shared = main != nullptr ? dynamic_cast<CWindowSharedData*>(main->findObject(CString("ui.window-shared-data")))
                                       : nullptr;
        if (shared == nullptr)
            return "";
        for (const CString* name : shared->windows) {
            CWindowRenderer* w = name != nullptr ? shared->findWindow(*name) : nullptr;
            if (w == nullptr || w->rootView == nullptr || w->isClosing || w->getPlatformWindow() == nullptr)
                continue;
            const std::string text = utf8(w->rootView->getAttrString("title-message"));
            if (text.find(part) != std::string::npos)
                return text;
        }
        return "";
    }
    // The value the editor's copy of a shared setting holds ("ui.global-data.<name>").
    std::string shared(const char* object, const char* attribute) const
    {
        CObject* o = mainWindow() != nullptr ? mainWindow()->findObject(CString(object)) : nullptr;
        return o != nullptr ? utf8(o->getAttrString(CString(attribute))) : std::string("<none>");
    }
};

// The preset manager in real use.
class ProductEditorRealUsePresets : public ProductEditorRealUseWindows {
protected:
    // The preset manager, opened from its button in the title bar, with its bank list filled.
    CWindowRenderer* openPresetManager()
    {
        if (!click("window-title.presets")) {
            ADD_FAILURE() << "the presets button is not on the screen";
            return nullptr;
        }
        CPresetManager* pm = nullptr;
        if (!serveUntil([&] {
                return popupWindow() != nullptr && (pm = dynamic_cast<CPresetManager*>(popupWindow()->rootView)) != nullptr &&
                       popupWindow()->paintCount > 0 && pm->getBankList()->getEditor()->getParagraphCount() >= 2 &&
                       pm->getPresetList()->getEditor()->getParagraphCount() > 2;
            })) {
            ADD_FAILURE() << "the preset manager did not open";
            return nullptr;
        }
        serveFor(10);
        return popupWindow();
    }
    static CPresetManager* managerOf(CWindowRenderer* window)
    {
        return window != nullptr ? dynamic_cast<CPresetManager*>(window->rootView) : nullptr;
    }
};

} // namespace zel::test
