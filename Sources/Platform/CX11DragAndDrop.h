#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zel {

// The receiving side of XDND (version 5) for the windows of one xcb connection: a window that
// takes drops takes file names offered as text/uri-list, answers each position message with a
// status (a copy, positions wanted everywhere), converts the selection on a drop and tells the
// source when the drop is done. The window system hands it the protocol's client messages and
// the selection's answer; each window keeps its own Drag, and the files dropped come back as a
// Drop for the window system to deliver.
class CX11DragAndDrop {
public:
    // The protocol's atoms, interned by the window system together with its own.
    struct Atoms {
        uint32_t aware = 0;
        uint32_t enter = 0;
        uint32_t position = 0;
        uint32_t status = 0;
        uint32_t leave = 0;
        uint32_t drop = 0;
        uint32_t finished = 0;
        uint32_t selection = 0;
        uint32_t actionCopy = 0;
        uint32_t typeList = 0;
        uint32_t uriList = 0;
        uint32_t dropProperty = 0; // where the dropped data is put for us
    };

    // What an XDND source has told us about the drag now over one window.
    struct Drag {
        uint32_t source = 0;
        bool offersUriList = false;
        bool accepted = false;
        int16_t x = 0; // root coordinates of the last position message
        int16_t y = 0;
        uint32_t time = 0;
        bool dropping = false; // a drop waits for the source's data
    };

    // The local files dropped on a window (none: nothing to deliver), at the root position of
    // the source's last position message.
    struct Drop {
        std::vector<std::string> paths;
        int16_t x = 0;
        int16_t y = 0;
    };

    CX11DragAndDrop() = default;
    CX11DragAndDrop(xcb_connection_t* connection, const Atoms& atoms);

    // Marks window as one that takes drops (XdndAware, with the version we speak).
    void announce(uint32_t window) const;
    // A client message in the 32-bit format sent to window, whose drag state is drag; messages
    // of other protocols are ignored. acceptsDrops: whether the window takes file drops.
    void receive(uint32_t window, bool acceptsDrops, Drag& drag, uint32_t type, const uint32_t* data);
    // Whether a SelectionNotify for selection answers the drop that drag waits for.
    bool isDropAnswer(const Drag& drag, uint32_t selection) const;
    // The answer to a drop's conversion (property none: refused): reads the file names, tells
    // the source the drop is done and forgets the drag.
    Drop finishDrop(uint32_t window, Drag& drag, uint32_t property);

private:
    void onEnter(bool acceptsDrops, Drag& drag, const uint32_t* data);
    void onPosition(uint32_t window, Drag& drag, const uint32_t* data);
    void onDrop(uint32_t window, Drag& drag, const uint32_t* data);
    // Every message we send goes to the drag's source through here (status and finished).
    void sendToSource(const Drag& drag, uint32_t type, const std::array<uint32_t, 5>& data) const;

    xcb_connection_t* connection = nullptr;
    Atoms atoms;
};

} // namespace zel
