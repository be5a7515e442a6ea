/*
 * Answers the messages of an XDND drag source and turns the dropped URI list into local paths. The
 * caller's Drag carries the state between messages: onEnter resets it and settles acceptance,
 * onPosition reports that decision, and onDrop either refuses or requests the data. That data
 * comes later as a SelectionNotify, which the caller checks with isDropAnswer and passes to
 * finishDrop. Nothing here flushes the connection, so queued replies rely on the caller doing so.
 */
#include "Platform/CX11DragAndDrop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace zel {

namespace {

// The XDND protocol version we speak (drops report success from version 5 on).
constexpr uint32_t kXdndVersion = 5;

// Status flags: the drop would be accepted; positions are wanted everywhere (the rectangle
// to stay quiet in is empty).
constexpr uint32_t kStatusAccepted = 1;
constexpr uint32_t kStatusWantsPositions = 2;

// Gives 0 to 15, or -1 for a character that is no hex digit, which makes the caller reject the
// whole URI.
int uriHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of one file URI of this host (no host, or "localhost"), percent escapes decoded;
// false for other URIs and for paths that cannot be.
bool localPathOfUri(const std::string& line, std::string& path)
{
    if (line.compare(0, 7, "file://") != 0)
        return false;
    const size_t slash = line.find('/', 7);
    if (slash == std::string::npos)
        return false;
    const std::string host = line.substr(7, slash - 7);
    if (!host.empty() && host != "localhost")
        return false;
    path.clear();
    for (size_t i = slash; i < line.size(); ++i) {
        if (line[i] != '%') {
            path.push_back(line[i]);
            continue;
        }
        // Both digits must lie inside the line, so a trailing "%4" is rejected rather than read
        // past the end.
        const int hi = i + 2 < line.size() ? uriHexValue(line[i + 1]) : -1;
        const int lo = i + 2 < line.size() ? uriHexValue(line[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        // "%20" gives 2 * 16 + 0 = 32, a space. Skipping two characters here and one in the loop
        // header passes the whole escape.
        path.push_back(char(hi * 16 + lo));
        i += 2;
    }
    // A NUL cannot be part of a path.
    return path.find('\0') == std::string::npos;
}

// The local paths of a text/uri-list: one URI a line, "#" lines are comments.
std::vector<std::string> parseUriList(const std::string& list)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        // A last line without a newline puts start beyond the size, which ends the loop.
        start = end + 1;
        // The list format ends lines with CR LF; a CR left in place would become part of the file
        // name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string path;
        if (!line.empty() && line[0] != '#' && localPathOfUri(line, path))
            paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace

// Copies the atoms but only borrows the connection, which this class never closes.
CX11DragAndDrop::CX11DragAndDrop(xcb_connection_t* c, const Atoms& a) : connection(c), atoms(a) {}

void CX11DragAndDrop::announce(uint32_t window) const
{
    const uint32_t version = kXdndVersion;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms.aware, XCB_ATOM_ATOM, 32, 1, &version);
}

// Dispatches on the message type; data must hold five 32-bit words. Leave, position and drop count
// only when word 0 names the source that entered, so a stray message from another source cannot
// disturb the drag.
void CX11DragAndDrop::receive(uint32_t window, bool acceptsDrops, Drag& drag, uint32_t type, const uint32_t* data)
{
    if (type == atoms.enter) {
        onEnter(acceptsDrops, drag, data);
    } else if (type == atoms.position) {
        onPosition(window, drag, data);
    } else if (type == atoms.leave) {
        if (data[0] == drag.source)
            drag = Drag{};
    } else if (type == atoms.drop) {
        onDrop(window, drag, data);
    }
}

void CX11DragAndDrop::onEnter(bool acceptsDrops, Drag& drag, const uint32_t* data)
{
    // Starting afresh discards any drag that ended without a leave or drop.
    drag = Drag{};
    drag.source = data[0];
    // Bit 0 selects where the types are found. Without it, words 2 to 4 hold them; with it, up to
    // 256 atoms are read from the source window, and a failed read leaves offersUriList false.
    if ((data[1] & 1) != 0) {
        // More than three types: the source lists them on itself.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, data[0], atoms.typeList, XCB_ATOM_ATOM, 0, 256), nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / 4;
            drag.offersUriList = std::find(types, types + n, atoms.uriList) != types + n;
        }
        std::free(reply);
    } else {
        drag.offersUriList = data[2] == atoms.uriList || data[3] == atoms.uriList || data[4] == atoms.uriList;
    }
    drag.accepted = acceptsDrops && drag.offersUriList;
}

void CX11DragAndDrop::onPosition(uint32_t window, Drag& drag, const uint32_t* data)
{
    if (data[0] != drag.source)
        return;
    // Word 2 packs x into the high and y into the low 16 bits, both signed: 0x0064FFF6 is x 100, y
    // -10.
    drag.x = int16_t(data[2] >> 16);
    drag.y = int16_t(data[2] & 0xFFFF);
    drag.time = data[3];
    // Gives 3 when accepted and 2 when refused, so positions keep coming in either case.
    const uint32_t flags = drag.accepted ? kStatusAccepted | kStatusWantsPositions : kStatusWantsPositions;
    const uint32_t action = drag.accepted ? atoms.actionCopy : uint32_t(XCB_ATOM_NONE);
    sendToSource(drag, atoms.status, {window, flags, 0, 0, action});
}

void CX11DragAndDrop::onDrop(uint32_t window, Drag& drag, const uint32_t* data)
{
    if (data[0] != drag.source)
        return;
    // A refused drop is still answered with finished, so that the source can end its drag.
    if (!drag.accepted) {
        sendToSource(drag, atoms.finished, {window, 0, 0, 0, 0});
        drag = Drag{};
        return;
    }
    drag.dropping = true;
    // Word 2 is the time of the drop, which the conversion request must carry. The drag is kept
    // until the answer arrives, as finishDrop needs its source and position.
    xcb_convert_selection(connection, window, atoms.selection, atoms.uriList, atoms.dropProperty, data[2]);
}

bool CX11DragAndDrop::isDropAnswer(const Drag& drag, uint32_t selection) const
{
    return drag.dropping && selection == atoms.selection;
}

// Builds the result and reports to the source before resetting drag, since the reply is addressed
// to drag.source. A refused conversion or an unreadable property leaves the list empty and is
// reported as a failure.
CX11DragAndDrop::Drop CX11DragAndDrop::finishDrop(uint32_t window, Drag& drag, uint32_t property)
{
    std::string list;
    if (property != XCB_ATOM_NONE) {
        // Reads at most 262144 units of 4 bytes, or 1 MiB, and deletes the property once read to
        // its end.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (1u << 20) / 4), nullptr);
        if (reply != nullptr && reply->format == 8)
            list.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    Drop drop;
    drop.paths = parseUriList(list);
    drop.x = drag.x;
    drop.y = drag.y;
    // One usable local path is enough; a list holding only comments or remote URIs counts as a
    // failed drop.
    const bool success = !drop.paths.empty();
    const uint32_t action = success ? atoms.actionCopy : uint32_t(XCB_ATOM_NONE);
    sendToSource(drag, atoms.finished, {window, success ? 1u : 0u, action, 0, 0});
    drag = Drag{};
    return drop;
}

void CX11DragAndDrop::sendToSource(const Drag& drag, uint32_t type, const std::array<uint32_t, 5>& data) const
{
    // Zeroed so that no stray bytes are sent. A client message fills the 32 bytes xcb_send_event
    // reads, so it needs no separate buffer.
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = drag.source;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, drag.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

} // namespace zel
