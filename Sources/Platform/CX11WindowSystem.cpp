/*
 * Owns one X connection and runs its events for the windows created on it. The main loop's watch,
 * or a dispatch posted by requestDispatch, enters dispatch, which takes stashed events first and
 * then those from the socket, passes each to handle, and sends the merged paints once the queue is
 * empty. The handlers look up the window by id and turn the X event into a named event for its
 * sink. Since a sink may destroy windows or the whole system during a call, windows are looked up
 * again by id and a shared token tells whether the system still lives. Code that reads replies
 * outside a dispatch calls collectQueuedEvents afterwards, or events read along with them could
 * wait unseen.
 */
#include "Platform/CX11WindowSystem.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
// The XKB protocol header names a field "explicit", which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "Platform/CClickCounter.h"
#include "Platform/CMainLoop.h"
#include "Platform/CWindowEvent.h"
#include "Platform/CWindowEventSink.h"
#include "Platform/CX11DragAndDrop.h"
#include "Platform/CX11Window.h"

namespace zel {

namespace {

// Indexes into both kAtomNames and State::atoms, so a new entry needs its name at the same place
// in that table.
enum Atom : int {
    kWmProtocols,
    kWmDeleteWindow,
    kNetWmName,
    kUtf8String,
    kNetWmWindowType,
    kNetWmWindowTypeNormal,
    kNetWmWindowTypeUtility,
    kNetWmWindowTypeDialog,
    kNetWmWindowTypePopupMenu,
    kNetWmState,
    kNetWmStateAbove,
    kNetWmStateModal,
    kMotifWmHints,
    kNetWorkarea,
    kNetCurrentDesktop,
    kXdndAware,
    kXdndEnter,
    kXdndPosition,
    kXdndStatus,
    kXdndLeave,
    kXdndDrop,
    kXdndFinished,
    kXdndSelection,
    kXdndActionCopy,
    kXdndTypeList,
    kTextUriList,
    kDropProperty,
    kWmChangeState,
    kWmState,
    kAtomCount
};

// In the order of the enum above. A name left out at the end would be a null pointer, which open
// passes to strlen.
const char* const kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_MODAL",
    "_MOTIF_WM_HINTS",
    "_NET_WORKAREA",
    "_NET_CURRENT_DESKTOP",
    "XdndAware",
    "XdndEnter",
    "XdndPosition",
    "XdndStatus",
    "XdndLeave",
    "XdndDrop",
    "XdndFinished",
    "XdndSelection",
    "XdndActionCopy",
    "XdndTypeList",
    "text/uri-list",
    "ZEL_XDND_DROP",
    "WM_CHANGE_STATE",
    "WM_STATE",
};

// Core modifier and button bits of an event's state.
constexpr uint16_t kShiftMask = 1;
constexpr uint16_t kControlMask = 4;
// Mod1 is where keymaps usually put Alt.
constexpr uint16_t kMod1Mask = 8;
// Buttons start at bit 8 of the state: button 1 is 256, button 2 is 512 and button 3 is 1024.
constexpr uint16_t kButton1Mask = 256;
constexpr uint16_t kButton3Mask = 1024;

// The keys that carry private-use codes rather than their text.
struct SpecialKey {
    xkb_keysym_t sym;
    uint16_t code;
};

// Keypad keys share the code of their main counterparts. Shift with Tab usually arrives as
// ISO_Left_Tab, so it counts as Tab too, and the shift flag tells them apart.
constexpr SpecialKey kSpecialKeys[] = {
    {XKB_KEY_BackSpace, 0xE004}, {XKB_KEY_Tab, 0xE005},       {XKB_KEY_ISO_Left_Tab, 0xE005},
    {XKB_KEY_Return, 0xE006},    {XKB_KEY_KP_Enter, 0xE006},  {XKB_KEY_Escape, 0xE001},
    {XKB_KEY_Insert, 0xE002},    {XKB_KEY_KP_Insert, 0xE002}, {XKB_KEY_Delete, 0xE003},
    {XKB_KEY_KP_Delete, 0xE003}, {XKB_KEY_Home, 0xE007},      {XKB_KEY_KP_Home, 0xE007},
    {XKB_KEY_End, 0xE008},       {XKB_KEY_KP_End, 0xE008},    {XKB_KEY_Prior, 0xE009},
    {XKB_KEY_KP_Prior, 0xE009},  {XKB_KEY_Next, 0xE00A},      {XKB_KEY_KP_Next, 0xE00A},
    {XKB_KEY_Left, 0xE00B},      {XKB_KEY_KP_Left, 0xE00B},   {XKB_KEY_Right, 0xE00C},
    {XKB_KEY_KP_Right, 0xE00C},  {XKB_KEY_Up, 0xE00D},        {XKB_KEY_KP_Up, 0xE00D},
    {XKB_KEY_Down, 0xE00E},      {XKB_KEY_KP_Down, 0xE00E},
};

// Whether event sequence number a (16 bits on the wire) comes at or after request sequence b.
bool sequenceAtOrAfter(uint16_t a, unsigned int b)
{
    // The signed 16-bit difference survives the wrap: a = 2 and b = 65534 differ by 4, so a is
    // later; the other way round gives -4. It holds while the two are less than 32768 requests
    // apart.
    return int16_t(uint16_t(a - uint16_t(b))) >= 0;
}

// The drag-and-drop atoms out of the table interned at opening.
CX11DragAndDrop::Atoms dragAndDropAtoms(const xcb_atom_t* atoms)
{
    CX11DragAndDrop::Atoms a;
    a.aware = atoms[kXdndAware];
    a.enter = atoms[kXdndEnter];
    a.position = atoms[kXdndPosition];
    a.status = atoms[kXdndStatus];
    a.leave = atoms[kXdndLeave];
    a.drop = atoms[kXdndDrop];
    a.finished = atoms[kXdndFinished];
    a.selection = atoms[kXdndSelection];
    a.actionCopy = atoms[kXdndActionCopy];
    a.typeList = atoms[kXdndTypeList];
    a.uriList = atoms[kTextUriList];
    a.dropProperty = atoms[kDropProperty];
    return a;
}

// The modifier parameters and the pointer of a pointer event.
void addPointerInput(CWindowEvent& e, uint16_t modifiers, bool buttonL, bool buttonR, int16_t rootX, int16_t rootY)
{
    // The buttons come as arguments and not from the state bits, because a press or release event
    // carries the state from before it.
    e.setInteger("is-button-l", buttonL ? 1 : 0);
    e.setInteger("is-button-r", buttonR ? 1 : 0);
    e.setInteger("is-alt", (modifiers & kMod1Mask) != 0 ? 1 : 0);
    e.setInteger("is-ctrl", (modifiers & kControlMask) != 0 ? 1 : 0);
    e.setInteger("is-shift", (modifiers & kShiftMask) != 0 ? 1 : 0);
    // Root coordinates, so the sink gets positions on the screen and not within its window.
    e.setNumber("x", double(rootX));
    e.setNumber("y", double(rootY));
}

// X buttons 4 and 5 turn the wheel up and down.
CWindowEvent makeWheelEvent(uint8_t xButton)
{
    CWindowEvent wheel("mouse-wheel");
    // Anything but 4 counts as down, so the caller must pass only 4 or 5.
    wheel.setInteger("delta", xButton == 4 ? 1 : -1);
    return wheel;
}

// A press or release of X button 1, 2, 3, 8 or 9; clicks is the count of its press.
CWindowEvent makeButtonEvent(uint8_t xButton, bool down, int32_t clicks)
{
    // Buttons 1 and 3 become letters, which frees the numbers 3 and 4 for X buttons 8 and 9.
    // Button 2 keeps its number. X button 4 must not come here, as it would pass for button 9;
    // onButton takes the wheel out first.
    int32_t button = xButton;
    if (xButton == 1)
        button = 'L';
    else if (xButton == 3)
        button = 'R';
    else if (xButton == 8)
        button = 3;
    else if (xButton == 9)
        button = 4;
    const bool xbutton = button == 3 || button == 4;
    CWindowEvent mouse(xbutton ? "mouse-xbutton" : "mouse-button");
    // The two numberings run in opposite directions: X button 8 gives button 3 and xbutton 2, X
    // button 9 gives button 4 and xbutton 1.
    if (xbutton)
        mouse.setInteger("xbutton", button == 4 ? 1 : 2);
    mouse.setInteger("button", button);
    mouse.setInteger("is-button-down", down ? 1 : 0);
    // Each second click of a quick series is a double click: counts 2 and 4 are, 1 and 3 are not,
    // and 0 is no click at all.
    mouse.setInteger("is-double-click", clicks > 0 && clicks % 2 == 0 ? 1 : 0);
    return mouse;
}

// The code a key sends: a special key's private-use code, else the keysym's own character
// (Control+A stays "a", not the control character; the whole character, also beyond the BMP),
// 0 when it has none.
uint32_t keyCodeOfSym(xkb_keysym_t sym)
{
    // The table goes first because several of these keys also have a control character, such as 13
    // for Return, which would otherwise be sent.
    for (const SpecialKey& k : kSpecialKeys) {
        if (k.sym == sym)
            return k.code;
    }
    return xkb_keysym_to_utf32(sym);
}

} // namespace

// Everything the system holds. It has no destructor, so open's failure path and the system's
// destructor each release the connection and the keyboard objects by hand.
struct CX11WindowSystem::State {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    CMainLoop* mainLoop = nullptr;
    xcb_atom_t atoms[kAtomCount] = {};
    bool hasXFixes = false;
    bool hasMonitors = false; // RandR 1.5

    xkb_context* xkbContext = nullptr;
    // Null when XKB is missing or the keymap could not be read; key presses are then dropped while
    // the rest goes on working.
    xkb_keymap* keymap = nullptr;
    xkb_state* keyState = nullptr;
    int32_t keyboardDevice = -1;
    uint8_t xkbEventBase = 0; // 0: no XKB events selected

    // Keyed by X id. The pointers are not owned: each window belongs to createWindow's caller and
    // takes itself out through forget.
    std::map<uint32_t, CX11Window*> windows;
    CMainLoop::WatchId watch = 0;
    // The watch exists only while there are windows: the first one adds it and the last one
    // removes it.
    bool watched = false;
    // Set while dispatch runs, so a nested call returns at once and collectQueuedEvents leaves the
    // events to the running loop.
    bool dispatching = false;
    bool lost = false; // the connection broke; every window got "close-window"

    // Events read along with replies, waiting for a posted dispatch.
    std::deque<xcb_generic_event_t*> stash;
    // At most one dispatch is posted at a time, however many callers ask.
    bool dispatchPosted = false;
    CMainLoop::PostId dispatchPost = 0; // withdrawn when the system goes first
    // Tells a posted dispatch whether the system still exists.
    std::shared_ptr<CX11WindowSystem*> self;

    CClickCounter clicks{kDoubleClickMs, kDoubleClickDistance};
    CX11DragAndDrop dragAndDrop;

    // A warp whose motion is still to come.
    bool warpPending = false;
    // The number of the warp request, compared with the sequence number each motion event carries.
    unsigned int warpSequence = 0;
    int16_t warpX = 0;
    int16_t warpY = 0;

    // Kept even without XFixes, so that isCursorHidden still answers what was last asked for.
    bool cursorHidden = false;

    xcb_atom_t atom(int a) const { return atoms[a]; }

    // Takes the property as an index into the atom table but the type as an atom itself. Whatever
    // the property held before is replaced.
    void changeProperty(xcb_window_t window, int property, xcb_atom_t type, uint8_t format, uint32_t count, const void* data)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms[property], type, format, count, data);
    }

    // Runs at opening and again when the server reports a changed keyboard. Both pointers are null
    // until the new objects are there, so a failed reload leaves no stale layout, and key presses
    // are then ignored.
    void loadKeymap()
    {
        if (keyState != nullptr)
            xkb_state_unref(keyState);
        if (keymap != nullptr)
            xkb_keymap_unref(keymap);
        keyState = nullptr;
        keymap = nullptr;
        if (xkbContext == nullptr || keyboardDevice < 0)
            return;
        keymap = xkb_x11_keymap_new_from_device(xkbContext, connection, keyboardDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
        // Starts from the keyboard's present state; onKeyPress then sets modifiers and group
        // afresh from each event.
        if (keymap != nullptr)
            keyState = xkb_x11_state_new_from_device(keymap, connection, keyboardDevice);
    }

    // The parent of window; XCB_WINDOW_NONE when window is a child of the root (a top level),
    // false when the server cannot tell.
    bool parentOf(xcb_window_t window, xcb_window_t* parent)
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        // On failure parent is left as the caller set it.
        if (tree == nullptr)
            return false;
        *parent = tree->parent == tree->root ? xcb_window_t(XCB_WINDOW_NONE) : tree->parent;
        std::free(tree);
        return true;
    }

    // The top-level ancestor of window (its child of the root), 0 when it cannot be found.
    xcb_window_t topLevelOf(xcb_window_t window)
    {
        xcb_window_t current = window;
        // A round trip for each level. The limit keeps the walk finite even if windows are moved
        // about in the tree meanwhile.
        for (int depth = 0; depth < 64; ++depth) {
            xcb_window_t parent = XCB_WINDOW_NONE;
            if (!parentOf(current, &parent))
                return 0;
            if (parent == XCB_WINDOW_NONE)
                return current;
            current = parent;
        }
        return 0;
    }
};

// Climbs from window to the first ancestor, itself included, that carries WM_STATE, which window
// managers put on the windows they manage. With a manager's frame around a host window around
// ours, this gives the host window, where topLevelOf would give the frame. Returns 0 when the
// connection is broken, the server cannot tell the parent, or 64 levels were not enough.
uint32_t CX11WindowSystem::managedTopLevelOf(uint32_t window)
{
    xcb_connection_t* c = state->connection;
    if (state->lost || xcb_connection_has_error(c))
        return 0;
    // Replies read here may bring events along, which the watch would not see.
    struct CCollect {
        CX11WindowSystem* system;
        // A destructor, so that it runs on each of the returns below.
        ~CCollect() { system->collectQueuedEvents(); }
    } collect{this};
    xcb_window_t current = window;
    for (int depth = 0; depth < 64; ++depth) {
        // Length 0 asks for no data: the reply's type is enough, as a missing property has the
        // type None.
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            c, xcb_get_property(c, 0, current, state->atom(kWmState), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool managed = property != nullptr && property->type != XCB_ATOM_NONE;
        std::free(property);
        if (managed)
            return current;
        xcb_window_t parent = XCB_WINDOW_NONE;
        if (!state->parentOf(current, &parent))
            return 0;
        // No ancestor had the property, as happens without a window manager: the child of the root
        // is the best answer.
        if (parent == XCB_WINDOW_NONE)
            return current;
        current = parent;
    }
    return 0;
}

std::unique_ptr<CWindowSystem> CWindowSystem::openX11(const char* displayName, CMainLoop* mainLoop)
{
    return CX11WindowSystem::open(displayName, mainLoop);
}

// Connects, interns the atoms, agrees on the extensions and reads the keymap. Missing extensions
// only switch off what needs them, while a broken connection or an unknown screen gives null. No
// watch is added yet; that comes with the first window.
std::unique_ptr<CX11WindowSystem> CX11WindowSystem::open(const char* displayName, CMainLoop* mainLoop)
{
    if (mainLoop == nullptr)
        mainLoop = CMainLoop::getMain();
    if (mainLoop == nullptr)
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    if (connection == nullptr)
        return nullptr;
    // xcb_connect reports failure through an object in an error state, which still has to be
    // disconnected to be freed.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display name can choose a screen other than the first, and the iterator can only step to
    // it one at a time.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->connection = connection;
    state->screen = screens.data;
    state->mainLoop = mainLoop;

    xcb_intern_atom_cookie_t cookies[kAtomCount];
    // All the names are sent before the first answer is read, so the whole table costs about one
    // round trip and not one for each atom.
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        // A failed request leaves None in its place, so the table has no unset entry.
        state->atoms[i] = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    // Only now, since it takes its atoms from the table just filled.
    state->dragAndDrop = CX11DragAndDrop(connection, dragAndDropAtoms(state->atoms));

    // XFixes answers nothing before its version is agreed.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present) {
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
        // Hiding and showing the cursor came with version 4.
        state->hasXFixes = v != nullptr && v->major_version >= 4;
        std::free(v);
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr != nullptr && randr->present) {
        xcb_randr_query_version_reply_t* v =
            xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr);
        // The monitor list came with version 1.5: 1.4 fails the test, 1.5 and 2.0 pass it.
        state->hasMonitors = v != nullptr && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
        std::free(v);
    }
    uint8_t xkbEventBase = 0;
    // The call returns 1 on success. Otherwise there is no context and no device, and windows open
    // without keyboard input.
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase, nullptr) == 1) {
        state->xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        state->keyboardDevice = xkb_x11_get_core_keyboard_device_id(connection);
        state->loadKeymap();
        if (state->keyboardDevice >= 0) {
            // A layout loaded or switched while the editor is open (setxkbmap, a desktop's layout
            // switcher) comes as these: the keymap is read again, so keys give the characters of
            // the layout the user sees.
            const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                                   XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
            xcb_xkb_select_events(connection, xcb_xkb_device_spec_t(state->keyboardDevice), events, 0, events, parts,
                                  parts, nullptr);
            // Set only once the events are selected: with 0 here, handle never takes an event for
            // an XKB one.
            state->xkbEventBase = xkbEventBase;
        }
    }
    // One check covers all the requests above: on a broken connection their replies are null,
    // which alone would look like missing extensions.
    if (xcb_connection_has_error(connection)) {
        if (state->keyState != nullptr)
            xkb_state_unref(state->keyState);
        if (state->keymap != nullptr)
            xkb_keymap_unref(state->keymap);
        if (state->xkbContext != nullptr)
            xkb_context_unref(state->xkbContext);
        xcb_disconnect(connection);
        return nullptr;
    }
    auto system = std::unique_ptr<CX11WindowSystem>(new CX11WindowSystem(std::move(state)));
    // Holds the system's address, so it is made after the system. Windows and running dispatches
    // share it and posted dispatches watch it; the destructor sets the pointer inside to null for
    // all of them.
    system->state->self = std::make_shared<CX11WindowSystem*>(system.get());
    return system;
}

CX11WindowSystem::CX11WindowSystem(std::unique_ptr<State> s) : state(std::move(s)) {}

// The token is cleared first, so that nothing reached from here on takes the system for alive. The
// callbacks leave the main loop before the connection they would read from is closed.
CX11WindowSystem::~CX11WindowSystem()
{
    *state->self = nullptr;
    // Windows still alive lose their system: they are destroyed on the server here and do
    // nothing more themselves.
    for (auto& [id, window] : state->windows)
        window->closed = true;
    state->windows.clear();
    // The watch was given this object as its user pointer, so it must not outlive it.
    if (state->watched)
        state->mainLoop->removeWatch(state->watch);
    // Nothing of the editor is left waiting to run once it is gone.
    if (state->dispatchPosted)
        state->mainLoop->cancelPost(state->dispatchPost);
    // xcb allocates events with malloc and leaves them to the receiver; these never reached a
    // dispatch that would have freed them.
    for (xcb_generic_event_t* event : state->stash)
        std::free(event);
    if (state->cursorHidden && state->hasXFixes)
        xcb_xfixes_show_cursor(state->connection, state->screen->root);
    if (state->keyState != nullptr)
        xkb_state_unref(state->keyState);
    if (state->keymap != nullptr)
        xkb_keymap_unref(state->keymap);
    if (state->xkbContext != nullptr)
        xkb_context_unref(state->xkbContext);
    // A round trip: the server has carried out everything of ours, the windows' destruction
    // above all, before the connection goes. A host looks at its window as soon as the editor
    // is removed, and a closed connection's windows would otherwise linger until the server
    // reads the end of it.
    std::free(xcb_get_input_focus_reply(state->connection, xcb_get_input_focus(state->connection), nullptr));
    xcb_disconnect(state->connection);
}

uint32_t CX11WindowSystem::getRootWindow() const noexcept
{
    return state->screen->root;
}

xcb_connection_t* CX11WindowSystem::getConnection() const noexcept
{
    return state->connection;
}

int CX11WindowSystem::getDescriptor() const noexcept
{
    return xcb_get_file_descriptor(state->connection);
}

int32_t CX11WindowSystem::getWindowCount() const
{
    return int32_t(state->windows.size());
}

// Null for a window that is not ours or has already been forgotten. The handlers count on this,
// because events for a destroyed window can still be on their way.
CX11Window* CX11WindowSystem::find(uint32_t id) const
{
    auto it = state->windows.find(id);
    return it != state->windows.end() ? it->second : nullptr;
}

// Creates the X window, sets the properties a window manager reads, and registers the object. The
// window stays unmapped, so the properties are in place before show makes a manager look at them.
// Null means that no window was made.
std::unique_ptr<CPlatformWindow> CX11WindowSystem::createWindow(const CWindowOptions& options, CWindowEventSink* sink)
{
    using Kind = CWindowOptions::Kind;
    xcb_connection_t* c = state->connection;
    if (state->lost || xcb_connection_has_error(c))
        return nullptr;
    // X ids have 32 bits: a larger parent would be cut down to the id of some other window.
    if (options.kind == Kind::child && (options.parentWindow == 0 || options.parentWindow > UINT32_MAX))
        return nullptr;
    const xcb_window_t parent = options.kind == Kind::child ? xcb_window_t(options.parentWindow) : state->screen->root;
    // X refuses a size of 0, and the 16-bit fields would wrap larger numbers: a width of 65537
    // would become 1.
    const uint16_t width = uint16_t(std::clamp(options.frame.width, 1, 32767));
    const uint16_t height = uint16_t(std::clamp(options.frame.height, 1, 32767));
    const int16_t x = int16_t(std::clamp(options.frame.x, -32768, 32767));
    const int16_t y = int16_t(std::clamp(options.frame.y, -32768, 32767));

    const xcb_window_t id = xcb_generate_id(c);
    const uint32_t eventMask = CX11Window::kEventMask;
    // No background: the server leaves the pixels alone when it exposes the window, so nothing
    // flickers before the paint.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, options.kind == Kind::popup ? 1u : 0u, eventMask};
    // The checked form waits for the server, so a bad parent shows up here as a failed creation
    // and not later as an error event. The order of the values follows the mask's bits:
    // background, override-redirect, events.
    xcb_void_cookie_t made =
        xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, id, parent, x, y, width, height, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                  XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (xcb_generic_error_t* error = xcb_request_check(c, made)) {
        // The parent is gone (or never was): no window, and nothing to clean up on the server.
        std::free(error);
        ++errorCount;
        collectQueuedEvents();
        return nullptr;
    }

    if (options.kind != Kind::child) {
        // Newer window managers read _NET_WM_NAME and older ones WM_NAME. An empty title sets
        // neither.
        if (!options.title.empty()) {
            state->changeProperty(id, kNetWmName, state->atom(kUtf8String), 8, uint32_t(options.title.size()),
                                  options.title.data());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(options.title.size()), options.title.data());
        }
        xcb_atom_t type = state->atom(kNetWmWindowTypeNormal);
        if (options.kind == Kind::popup)
            type = state->atom(kNetWmWindowTypePopupMenu);
        else if (options.kind == Kind::helper)
            type = state->atom(kNetWmWindowTypeUtility);
        else if (options.kind == Kind::modal)
            type = state->atom(kNetWmWindowTypeDialog);
        state->changeProperty(id, kNetWmWindowType, XCB_ATOM_ATOM, 32, 1, &type);
    }
    // Popups are left out because override-redirect keeps them from the window manager, and
    // children because only top-level windows are managed.
    if (options.kind == Kind::topLevel || options.kind == Kind::helper || options.kind == Kind::modal) {
        // With this protocol announced, a window manager asks for the close by a message, which
        // onClientMessage turns into close-window. Without it the usual way is to cut off the
        // whole client connection.
        const xcb_atom_t protocols[] = {state->atom(kWmDeleteWindow)};
        state->changeProperty(id, kWmProtocols, XCB_ATOM_ATOM, 32, 1, protocols);
        // WM_NORMAL_HINTS: the position and size are the program's wish, to be honoured.
        uint32_t hints[18] = {};
        // The four flags add up to 15 and make the next four words count; the other words stay 0
        // and claim nothing.
        hints[0] = 1 | 2 | 4 | 8; // USPosition | USSize | PPosition | PSize
        hints[1] = uint32_t(int32_t(x));
        hints[2] = uint32_t(int32_t(y));
        hints[3] = width;
        hints[4] = height;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
    }
    if (options.kind == Kind::helper || options.kind == Kind::modal) {
        // Borderless: flags = decorations, decorations = none.
        const uint32_t motif[5] = {2, 0, 0, 0, 0};
        state->changeProperty(id, kMotifWmHints, state->atom(kMotifWmHints), 32, 5, motif);
        // Written as a property because the window is not mapped yet; a window manager reads it at
        // the map. A modal window is marked modal, a helper is kept above.
        const xcb_atom_t wmState = state->atom(options.kind == Kind::modal ? kNetWmStateModal : kNetWmStateAbove);
        state->changeProperty(id, kNetWmState, XCB_ATOM_ATOM, 32, 1, &wmState);
        if (options.owner != nullptr) {
            // A window manager knows only top-level windows, while the owner may be a child deep
            // inside a host's window, so its top-level ancestor is named. If none is found the
            // hint is left out.
            const xcb_window_t ownerTop = state->topLevelOf(xcb_window_t(options.owner->getNativeId()));
            if (ownerTop != 0)
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                    &ownerTop);
        }
    }
    if (options.acceptsDrops)
        state->dragAndDrop.announce(id);

    auto window = std::make_unique<CX11Window>(state->self, id, options, sink);
    // The clamped numbers that went to the server, in place of the raw wish the constructor
    // stored.
    window->frame = CWindowFrame{x, y, width, height};
    state->windows[id] = window.get();
    // Added with the first window, and again after the last one has gone and a new one comes.
    // addWatch returns 0 on success; after a failure watched stays false, so the next window tries
    // again.
    if (!state->watched) {
        auto proc = [](CMainLoop::WatchId, int, void* user) { static_cast<CX11WindowSystem*>(user)->dispatch(); };
        state->watched = state->mainLoop->addWatch(xcb_get_file_descriptor(c), proc, this, state->watch) == 0;
    }
    xcb_flush(c);
    // The checked creation and the owner's lookup read replies, and events may have come with
    // them.
    collectQueuedEvents();
    return window;
}

// Called from the window's destructor, possibly in the middle of a dispatch, which is why the
// dispatch loops look windows up by id again.
void CX11WindowSystem::forget(CX11Window* window)
{
    auto it = state->windows.find(window->id);
    // The pointer is compared as well, so an entry that belongs to another window object stays.
    if (it != state->windows.end() && it->second == window)
        state->windows.erase(it);
    // Ids can be used again, and a new window should not continue an old one's click series.
    state->clicks.forget(window->id);
    if (state->windows.empty() && state->watched) {
        state->mainLoop->removeWatch(state->watch);
        state->watched = false;
    }
}

// Lists the monitors with the primary one first, then cuts the desktop's work area down to each.
// The result is never empty: without a monitor list the whole X screen stands in as one.
std::vector<CWindowSystem::Screen> CX11WindowSystem::getScreens()
{
    xcb_connection_t* c = state->connection;
    const xcb_window_t root = state->screen->root;
    std::vector<Screen> screens;
    // Both property requests are sent ahead and read further down, so they travel together with
    // the monitor request.
    xcb_get_property_cookie_t desktopCookie =
        xcb_get_property(c, 0, root, state->atom(kNetCurrentDesktop), XCB_ATOM_CARDINAL, 0, 1);
    // Four numbers for each desktop, so 256 words are enough for 64 desktops.
    xcb_get_property_cookie_t areaCookie =
        xcb_get_property(c, 0, root, state->atom(kNetWorkarea), XCB_ATOM_CARDINAL, 0, 4 * 64);
    if (state->hasMonitors) {
        if (xcb_randr_get_monitors_reply_t* reply =
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr)) {
            for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                // A monitor without an area would only give an empty screen.
                if (m->width == 0 || m->height == 0)
                    continue;
                Screen s;
                s.frame = CScreenRect{double(m->x), double(m->y), double(m->width), double(m->height)};
                s.workArea = s.frame;
                // The primary monitor is the main display.
                if (m->primary)
                    screens.insert(screens.begin(), s);
                else
                    screens.push_back(s);
            }
            std::free(reply);
        }
    }
    // No RandR 1.5, a failed reply or no usable monitor: the X screen's own size is used.
    if (screens.empty()) {
        Screen s;
        s.frame = CScreenRect{0.0, 0.0, double(state->screen->width_in_pixels), double(state->screen->height_in_pixels)};
        s.workArea = s.frame;
        screens.push_back(s);
    }

    // Stays 0, the first desktop, when no window manager sets the property.
    uint32_t desktop = 0;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, desktopCookie, nullptr)) {
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&desktop, xcb_get_property_value(reply), 4);
        std::free(reply);
    }
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, areaCookie, nullptr)) {
        // Four 32-bit numbers make 16 bytes a desktop, so 64 bytes are 4 desktops. Any other
        // format counts as none, and the work areas stay the full frames.
        const int count = reply->format == 32 ? xcb_get_property_value_length(reply) / 16 : 0;
        if (count > 0) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            // The two properties are read separately and may disagree: desktop 5 in a list of 4
            // falls back to the first.
            const uint32_t d = desktop < uint32_t(count) ? desktop : 0;
            const double ax = double(int32_t(v[4 * d])), ay = double(int32_t(v[4 * d + 1]));
            const double ax1 = ax + double(v[4 * d + 2]), ay1 = ay + double(v[4 * d + 3]);
            // The work area spans all monitors; each monitor's part of it is its own.
            for (Screen& s : screens) {
                // The overlap of monitor and work area. With an area from (0, 30) to (3840, 1080),
                // a monitor at x 1920 that is 1920 by 1080 gets (1920, 30) with 1920 by 1050.
                const double x0 = std::max(s.frame.x, ax), y0 = std::max(s.frame.y, ay);
                const double x1 = std::min(s.frame.x + s.frame.width, ax1);
                const double y1 = std::min(s.frame.y + s.frame.height, ay1);
                // A monitor that the area does not touch keeps its whole frame rather than getting
                // an empty one.
                if (x1 > x0 && y1 > y0)
                    s.workArea = CScreenRect{x0, y0, x1 - x0, y1 - y0};
            }
        }
        std::free(reply);
    }
    collectQueuedEvents();
    return screens;
}

bool CX11WindowSystem::getPointerState(PointerState& out)
{
    xcb_connection_t* c = state->connection;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, state->screen->root), nullptr);
    // Before the test for null, so that events read along are picked up even when the request
    // failed.
    collectQueuedEvents();
    if (reply == nullptr)
        return false;
    // When the pointer is on another screen, out is left untouched and the caller gets false.
    const bool sameScreen = reply->same_screen != 0;
    if (sameScreen) {
        out.x = reply->root_x;
        out.y = reply->root_y;
        out.isButtonL = (reply->mask & kButton1Mask) != 0;
        out.isButtonR = (reply->mask & kButton3Mask) != 0;
        out.isAlt = (reply->mask & kMod1Mask) != 0;
        out.isCtrl = (reply->mask & kControlMask) != 0;
        out.isShift = (reply->mask & kShiftMask) != 0;
    }
    std::free(reply);
    return sameScreen;
}

void CX11WindowSystem::warpPointer(double x, double y)
{
    // NaN and infinity have no rounded value, so they move nothing.
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    const int16_t px = int16_t(std::clamp(std::lround(x), -32768l, 32767l));
    const int16_t py = int16_t(std::clamp(std::lround(y), -32768l, 32767l));
    // With no source window the warp is unconditional, and the root as destination makes px and py
    // screen coordinates.
    xcb_void_cookie_t cookie = xcb_warp_pointer(state->connection, XCB_WINDOW_NONE, state->screen->root, 0, 0, 0, 0, px, py);
    // The server answers a warp with a motion event like any other. onMotion drops it by these
    // notes, so the sink does not take it for the user's hand. A second warp before that motion
    // overwrites them.
    state->warpPending = true;
    state->warpSequence = cookie.sequence;
    state->warpX = px;
    state->warpY = py;
    xcb_flush(state->connection);
}

void CX11WindowSystem::setCursorHidden(bool hidden)
{
    // XFixes counts a client's hides, and each needs its own show. Passing on only real changes
    // keeps the count at 0 or 1.
    if (hidden == state->cursorHidden)
        return;
    state->cursorHidden = hidden;
    if (!state->hasXFixes)
        return;
    if (hidden)
        xcb_xfixes_hide_cursor(state->connection, state->screen->root);
    else
        xcb_xfixes_show_cursor(state->connection, state->screen->root);
    xcb_flush(state->connection);
}

bool CX11WindowSystem::isCursorHidden() const
{
    return state->cursorHidden;
}

void CX11WindowSystem::sendIconify(uint32_t window)
{
    // An X event is always 32 bytes on the wire and xcb_send_event reads that many, so the unused
    // rest must exist and be zero.
    alignas(8) char buffer[32] = {};
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(buffer);
    m->response_type = XCB_CLIENT_MESSAGE;
    m->format = 32;
    m->window = window;
    m->type = state->atom(kWmChangeState);
    m->data.data32[0] = 3; // IconicState
    // Sent to the root with the substructure masks, which is how a window manager receives
    // requests about top-level windows. Without a manager nothing happens.
    xcb_send_event(state->connection, 0, state->screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, buffer);
    xcb_flush(state->connection);
}

// For code that has just read a reply outside a dispatch: moves the events that came along into
// the stash and posts a dispatch for them. Their bytes have left the socket, so the watch would
// not fire for them.
void CX11WindowSystem::collectQueuedEvents()
{
    if (state->dispatching)
        return; // the running dispatch reads them anyway
    // Takes only what xcb has already read and does not touch the socket, so this never waits.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(state->connection))
        state->stash.push_back(event);
    if (!state->stash.empty())
        requestDispatch();
}

void CX11WindowSystem::requestDispatch()
{
    if (state->dispatchPosted)
        return;
    state->dispatchPosted = true;
    // A weak reference: a waiting post does not keep the token alive, and when it runs it checks
    // both the token and the pointer inside.
    std::weak_ptr<CX11WindowSystem*> token = state->self;
    state->dispatchPost = state->mainLoop->postCancelable([token] {
        if (auto self = token.lock(); self && *self != nullptr) {
            (*self)->state->dispatchPosted = false;
            (*self)->state->dispatchPost = 0;
            (*self)->dispatch();
        }
    }, CMainLoop::Purpose::view);
}

// The one place where events are handled. It repeats events, then paints, until neither leaves
// anything behind, and last of all deals with a broken connection. After each call that can reach
// a sink the token is checked, and if the system is gone it returns without touching a member.
void CX11WindowSystem::dispatch()
{
    // A sink may run the main loop inside its event and so come back here; the outer loop carries
    // on once the sink returns.
    if (state->dispatching)
        return;
    state->dispatching = true;
    // The sink may destroy this system inside a call: the token tells.
    std::shared_ptr<CX11WindowSystem*> alive = state->self;
    do {
        for (;;) {
            xcb_generic_event_t* event = nullptr;
            // The stash goes first, as its events were read earlier than anything still in xcb or
            // on the socket.
            if (!state->stash.empty()) {
                event = state->stash.front();
                state->stash.pop_front();
            } else {
                event = xcb_poll_for_event(state->connection);
            }
            if (event == nullptr)
                break;
            // The event is freed right after this, so a handler must copy what it wants to keep.
            handle(event);
            std::free(event);
            if (*alive == nullptr)
                return;
        }
        // Only after the queue has run dry, so a burst of exposures and invalidations becomes one
        // paint for each window.
        flushPaints();
        if (*alive == nullptr)
            return;
        // Replies the paints waited for may have brought events along, which the descriptor
        // will not announce again.
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(state->connection))
            state->stash.push_back(event);
    } while (!state->stash.empty());
    if (!state->lost && xcb_connection_has_error(state->connection)) {
        // The server is gone: every window is closed for good.
        state->lost = true;
        // The ids are copied because a sink may destroy windows while it is told, which would
        // break an iteration over the map.
        std::vector<uint32_t> ids;
        for (const auto& [id, window] : state->windows)
            ids.push_back(id);
        for (uint32_t id : ids) {
            if (CX11Window* window = find(id); window != nullptr && !window->closed) {
                // Set before the sink is told, so that if it destroys the window, the destructor
                // sends no requests to a dead connection.
                window->closed = true;
                window->deliver(CWindowEvent("close-window"));
                if (*alive == nullptr)
                    return;
            }
        }
        // A broken descriptor can stay readable for good and would wake the main loop again and
        // again.
        if (state->watched) {
            state->mainLoop->removeWatch(state->watch);
            state->watched = false;
        }
    }
    state->dispatching = false;
    // Sends what the handlers left in the output buffer; selectKeys, for one, does not flush by
    // itself.
    xcb_flush(state->connection);
}

// Sends one paint for each window that was dirty at the start, with the union of its rectangles
// turned from pixels into points.
void CX11WindowSystem::flushPaints()
{
    std::vector<uint32_t> ids;
    for (const auto& [id, window] : state->windows)
        if (window->dirty)
            ids.push_back(id);
    for (uint32_t id : ids) {
        // An earlier paint's sink may have destroyed this window, so it is looked up again.
        CX11Window* window = find(id);
        if (window == nullptr || !window->dirty)
            continue;
        // Cleared before the sink runs: an invalidate from inside the paint then starts a new
        // rectangle, which the next dispatch paints, and is not wiped out afterwards.
        window->dirty = false;
        const double scale = window->getBackingScale();
        CWindowEvent paint("paint");
        paint.setNumber("x", window->dirtyX0 / scale);
        paint.setNumber("y", window->dirtyY0 / scale);
        paint.setNumber("width", (window->dirtyX1 - window->dirtyX0) / scale);
        paint.setNumber("height", (window->dirtyY1 - window->dirtyY0) / scale);
        window->deliver(paint);
    }
}

void CX11WindowSystem::handle(void* generic)
{
    auto* event = static_cast<xcb_generic_event_t*>(generic);
    // The top bit only marks an event sent by another client. Masked off, such messages, drag and
    // drop among them, are handled like the server's own.
    const uint8_t type = event->response_type & 0x7F;
    // Type 0 is an error from an unchecked request. It is counted and otherwise ignored, since a
    // window can vanish while requests for it are under way.
    if (type == 0) {
        ++errorCount;
        return;
    }
    // Extension events get their number from the server at run time, so this cannot be a case of
    // the switch below.
    if (state->xkbEventBase != 0 && type == state->xkbEventBase) {
        // Every XKB event starts with the same header; its second byte says which it is.
        onXkbEvent(reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event)->xkbType);
        return;
    }
    switch (type) {
    case XCB_EXPOSE:
        return onExpose(*reinterpret_cast<const xcb_expose_event_t*>(event));
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        // Press and release have the same layout, so one struct serves both.
        return onButton(*reinterpret_cast<const xcb_button_press_event_t*>(event), type == XCB_BUTTON_PRESS);
    case XCB_MOTION_NOTIFY:
        return onMotion(*reinterpret_cast<const xcb_motion_notify_event_t*>(event));
    case XCB_LEAVE_NOTIFY:
        return onLeave(*reinterpret_cast<const xcb_leave_notify_event_t*>(event));
    case XCB_KEY_PRESS:
        return onKeyPress(*reinterpret_cast<const xcb_key_press_event_t*>(event));
    case XCB_FOCUS_IN:
        return onFocusIn(*reinterpret_cast<const xcb_focus_in_event_t*>(event));
    case XCB_FOCUS_OUT:
        return onFocusOut(*reinterpret_cast<const xcb_focus_out_event_t*>(event));
    case XCB_MAP_NOTIFY:
        return onMap(*reinterpret_cast<const xcb_map_notify_event_t*>(event));
    case XCB_UNMAP_NOTIFY:
        return onUnmap(*reinterpret_cast<const xcb_unmap_notify_event_t*>(event));
    case XCB_DESTROY_NOTIFY:
        return onDestroy(*reinterpret_cast<const xcb_destroy_notify_event_t*>(event));
    case XCB_MAPPING_NOTIFY:
        return onMapping(*reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
    case XCB_CLIENT_MESSAGE:
        return onClientMessage(*reinterpret_cast<const xcb_client_message_event_t*>(event));
    case XCB_SELECTION_NOTIFY:
        return onSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
    // Also where ConfigureNotify ends up: a move by the window manager does not change a window's
    // stored frame, and getScreenRect asks the server instead.
    default:
        return;
    }
}

void CX11WindowSystem::onXkbEvent(uint8_t xkbType)
{
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
        state->loadKeymap();
}

void CX11WindowSystem::onExpose(const xcb_expose_event_t& e)
{
    // Nothing is painted here; the rectangle waits for flushPaints at the end of the events.
    if (CX11Window* w = find(e.window))
        w->addDirty(e.x, e.y, e.width, e.height);
}

void CX11WindowSystem::onButton(const xcb_button_press_event_t& e, bool down)
{
    CX11Window* w = find(e.event);
    if (w == nullptr)
        return;
    // The state is from before the event: this press or release is added.
    const bool buttonL = e.detail == 1 ? down : (e.state & kButton1Mask) != 0;
    // When button 3 is released, the state still shows it as held, while down says false, so the
    // event's own button overrules its bit.
    const bool buttonR = e.detail == 3 ? down : (e.state & kButton3Mask) != 0;
    if (e.detail == 4 || e.detail == 5) {
        // A wheel step is a press and a release; one turn.
        if (down) {
            CWindowEvent wheel = makeWheelEvent(e.detail);
            addPointerInput(wheel, e.state, buttonL, buttonR, e.root_x, e.root_y);
            w->deliver(wheel);
        }
        return;
    }
    if (e.detail == 6 || e.detail == 7)
        return; // sideways turns are not wheel events here
    // The press is counted by window, button, time and place; the release asks for the count of
    // its press, so both events of a double click can carry the same flag.
    const int32_t clicks = down ? state->clicks.press(e.event, e.detail, e.time, e.root_x, e.root_y)
                                : state->clicks.release(e.event, e.detail);
    CWindowEvent mouse = makeButtonEvent(e.detail, down, clicks);
    addPointerInput(mouse, e.state, buttonL, buttonR, e.root_x, e.root_y);
    w->deliver(mouse);
}

void CX11WindowSystem::onMotion(const xcb_motion_notify_event_t& e)
{
    // A motion from before the warp has an older sequence number and is delivered as usual, with
    // the warp still pending.
    if (state->warpPending && sequenceAtOrAfter(e.sequence, state->warpSequence)) {
        // The first motion after the warp ends the waiting even if it is somewhere else: the user
        // has moved the pointer on, so that one is delivered.
        state->warpPending = false;
        if (e.root_x == state->warpX && e.root_y == state->warpY)
            return; // the warp's own motion
    }
    CX11Window* w = find(e.event);
    if (w == nullptr)
        return;
    CWindowEvent move("mouse-move");
    addPointerInput(move, e.state, (e.state & kButton1Mask) != 0, (e.state & kButton3Mask) != 0, e.root_x, e.root_y);
    w->deliver(move);
}

void CX11WindowSystem::onLeave(const xcb_leave_notify_event_t& e)
{
    // Going into a child window is still inside, and a grab that starts or ends reports a leave
    // without the pointer having moved.
    if (e.detail == XCB_NOTIFY_DETAIL_INFERIOR || e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB)
        return;
    if (CX11Window* w = find(e.event))
        w->deliver(CWindowEvent("mouse-exit"));
}

void CX11WindowSystem::onKeyPress(const xcb_key_press_event_t& e)
{
    CX11Window* w = find(e.event);
    // A key still on its way after the focus was given up is dropped, as are all keys when there
    // is no keymap.
    if (w == nullptr || !w->keyFocus || state->keyState == nullptr)
        return;
    // The event's own state: depressed modifiers and the group in bits 13 and 14.
    xkb_state_update_mask(state->keyState, e.state & 0xFF, 0, 0, 0, 0, (e.state >> 13) & 3);
    // The keycode is looked up under the state just set: an event state of 0x2001 means Shift in
    // the second layout group, since 0x2001 >> 13 is 1.
    const uint32_t code = keyCodeOfSym(xkb_state_key_get_one_sym(state->keyState, e.detail));
    if (code == 0)
        return; // a dead key, a modifier alone: no text, nothing sent
    CWindowEvent key("key-press");
    key.setInteger("is-alt", (e.state & kMod1Mask) != 0 ? 1 : 0);
    key.setInteger("is-ctrl", (e.state & kControlMask) != 0 ? 1 : 0);
    key.setInteger("is-shift", (e.state & kShiftMask) != 0 ? 1 : 0);
    key.setInteger("keycode", code);
    w->deliver(key);
}

void CX11WindowSystem::onFocusIn(const xcb_focus_in_event_t& e)
{
    // The focus given back to a window of ours (an edit box closed over a popup that had the
    // keys): it takes the keys again.
    CX11Window* w = find(e.event);
    // Only a plain focus change onto the popup itself counts. The other details tell of focus
    // passing through to or from another window, or following the pointer, and the other modes
    // belong to grabs.
    if (w == nullptr || w->keyFocus || w->closed || e.detail == XCB_NOTIFY_DETAIL_INFERIOR ||
        e.detail == XCB_NOTIFY_DETAIL_POINTER || e.detail == XCB_NOTIFY_DETAIL_VIRTUAL ||
        e.detail == XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL || e.mode != XCB_NOTIFY_MODE_NORMAL ||
        w->options.kind != CWindowOptions::Kind::popup)
        return;
    // Set directly and not through setKeyFocus: the focus is already here, so only the key events
    // have to be selected.
    w->keyFocus = true;
    w->selectKeys(true);
}

void CX11WindowSystem::onFocusOut(const xcb_focus_out_event_t& e)
{
    CX11Window* w = find(e.event);
    // Focus that moves to a child, follows the pointer or is borrowed by a grab, such as a window
    // manager's shortcut, is not lost for the edit box.
    if (w == nullptr || !w->keyFocus || e.detail == XCB_NOTIFY_DETAIL_INFERIOR ||
        e.detail == XCB_NOTIFY_DETAIL_POINTER || e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB)
        return;
    // Both come before the event, so the sink finds a window without focus and can ask for it
    // again from inside the call.
    w->keyFocus = false;
    w->selectKeys(false);
    // Whether a button is held: the focus went with a click (a window manager focuses the
    // window clicked into), not by the keyboard or the window manager's own choice.
    CWindowEvent lost("focus-lost");
    // This waits for a reply. No collectQueuedEvents is needed, as the running dispatch picks up
    // whatever came along.
    lost.setInteger("is-button-down", isAnyButtonDown() ? 1 : 0);
    w->deliver(lost);
}

bool CX11WindowSystem::isAnyButtonDown()
{
    xcb_connection_t* c = state->connection;
    xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, state->screen->root), nullptr);
    if (pointer == nullptr)
        return false;
    // Buttons 4 and 5 are wheel steps and not held, so only the first three count. A failed query
    // counts as no button.
    const bool down = (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
    std::free(pointer);
    return down;
}

void CX11WindowSystem::onMap(const xcb_map_notify_event_t& e)
{
    if (e.event != e.window)
        return; // a child's map, seen through the parent's substructure
    if (CX11Window* w = find(e.window)) {
        // From now on setKeyFocus may set the focus at once. A wish from before the map is carried
        // out by the next call, which does nothing if there was none.
        w->mapped = true;
        w->takeInputFocus();
    }
}

void CX11WindowSystem::onUnmap(const xcb_unmap_notify_event_t& e)
{
    if (e.event != e.window)
        return;
    if (CX11Window* w = find(e.window))
        w->mapped = false;
}

void CX11WindowSystem::onDestroy(const xcb_destroy_notify_event_t& e)
{
    // A window destroyed by its own destructor is forgotten by now and not found. One that is
    // found was taken away from outside, for instance together with its parent.
    CX11Window* w = find(e.window);
    if (w == nullptr || w->closed)
        return;
    // The flags change before the sink is told, so its calls on the window send nothing, and
    // close-window is not sent a second time for the same loss.
    w->closed = true;
    w->visible = false;
    w->keyFocus = false;
    w->deliver(CWindowEvent("close-window"));
}

void CX11WindowSystem::onMapping(const xcb_mapping_notify_event_t& e)
{
    // Changes to the modifier or pointer mapping come as the same event and leave the keymap as it
    // is.
    if (e.request == XCB_MAPPING_KEYBOARD)
        state->loadKeymap();
}

void CX11WindowSystem::onClientMessage(const xcb_client_message_event_t& e)
{
    CX11Window* w = find(e.window);
    // The data is read as 32-bit words below, which only format 32 provides.
    if (w == nullptr || e.format != 32)
        return;
    const uint32_t* d = e.data.data32;
    // Only a request: the window stays open and closed stays false until its owner destroys it.
    // Other messages go to drag and drop.
    if (e.type == state->atom(kWmProtocols) && d[0] == state->atom(kWmDeleteWindow))
        w->deliver(CWindowEvent("close-window"));
    else
        state->dragAndDrop.receive(w->id, w->options.acceptsDrops, w->drag, e.type, d);
}

void CX11WindowSystem::onSelectionNotify(const xcb_selection_notify_event_t& e)
{
    CX11Window* w = find(e.requestor);
    // An answer for another selection, or one that this window's drag is not waiting for, is
    // ignored.
    if (w == nullptr || !state->dragAndDrop.isDropAnswer(w->drag, e.selection))
        return;
    const CX11DragAndDrop::Drop dropped = state->dragAndDrop.finishDrop(w->id, w->drag, e.property);
    if (dropped.paths.empty())
        return;
    CWindowEvent drop("drop-files");
    // The paths are stored under their index as text: two files give "0" and "1", with count 2.
    for (size_t i = 0; i < dropped.paths.size(); ++i)
        drop.setText(std::to_string(i), dropped.paths[i]);
    drop.setInteger("count", int64_t(dropped.paths.size()));
    drop.setNumber("x", double(dropped.x));
    drop.setNumber("y", double(dropped.y));
    w->deliver(drop);
}

} // namespace zel
