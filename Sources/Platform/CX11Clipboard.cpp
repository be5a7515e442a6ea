/*
 * Serves the X11 clipboard from one worker thread that owns the event loop, while callers only
 * exchange text and flags with it. setText stores the text, raises claimPending and wakes the
 * thread, which learns the server time through a property change and then claims the selection.
 * getText returns the stored text while this process owns it; otherwise it takes a serial number,
 * wakes the thread and sleeps until that serial is answered or the timeout passes. Inside the
 * thread, startRead, takeSelection and takeIncrChunk advance a single read, and finishRead
 * publishes its result. The mutex covers what callers and thread share, and open must finish its
 * setup before the thread starts.
 */
#include "Platform/CX11Clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// Clipboard contents beyond this are not taken: an owner could otherwise make us hold any amount.
constexpr size_t kMaxReadBytes = CX11Clipboard::maxReadBytes;

// Blocks for a server round trip and creates the atom if it does not exist yet. A failed request
// gives XCB_ATOM_NONE, which open checks for the CLIPBOARD atom.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up becomes exactly two UTF-8 bytes.
// For example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string latin1ToUtf8(const uint8_t* bytes, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Characters above U+00FF have no Latin-1 form and become "?".
std::string utf8ToLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        // The lead byte's high bits give the sequence length. A stray continuation byte or other
        // invalid lead counts as length 1 and comes out as "?", so the loop advances on any input.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Clamping a sequence cut off by the end of the text keeps the read of text[i + 1] below
        // inside the string.
        if (i + length > text.size())
            length = text.size() - i;
        if (length == 1) {
            out.push_back(c < 0x80 ? char(c) : '?');
        } else {
            // Two-byte sequences are decoded: C3 A9 gives (3 << 6) | 0x29 = 0xE9, which fits.
            // Longer ones lie above U+00FF anyway, so 0x100 stands in for them as the smallest
            // value that turns into "?".
            const uint32_t code = length == 2 ? ((c & 0x1Fu) << 6) | (uint8_t(text[i + 1]) & 0x3Fu) : 0x100;
            out.push_back(code <= 0xFF ? char(code) : '?');
        }
        i += length;
    }
    return out;
}

} // namespace

// Everything the worker thread needs, kept at a stable heap address because the thread holds a raw
// pointer to it. Fields in the shared group need the mutex; those in the thread's own group are
// touched by the thread alone and have no lock of their own.
struct CX11Clipboard::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    // An eventfd polled beside the X socket, so that a caller can interrupt the thread's sleep.
    int wakeFd = -1;
    // Largest text put into a single property when answering a request; anything longer is
    // refused.
    size_t maxReplyBytes = 0;
    std::thread thread;

    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t text = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;
    xcb_atom_t transferProperty = XCB_ATOM_NONE; // where owners put what we ask for
    xcb_atom_t clockProperty = XCB_ATOM_NONE;    // touched to learn the server's time

    // Shared with callers; guarded by mutex.
    std::mutex mutex;
    // Signalled when a read finishes or the connection breaks; getText waits on it together with
    // the mutex.
    std::condition_variable answered;
    std::string ownText;
    bool owned = false;          // we hold, or are about to hold, the selection
    bool confirmed = false;      // the server has made us the owner
    bool claimPending = false;   // a claim waits for the thread
    xcb_timestamp_t ownTime = 0; // server time of our confirmed claim
    // Serial of the newest getText request. A caller is served once readsAnswered has reached its
    // own serial.
    uint64_t readsRequested = 0;
    uint64_t readsAnswered = 0;
    std::string readResult;
    int readTimeoutMs = 1000;
    bool stopping = false;
    bool broken = false; // the connection failed; the clipboard is this process's own from then on

    // The thread's own.
    bool readInFlight = false;
    // The value of readsRequested when the current read began, so one read answers every request
    // made up to then. With requests 1 and 2 waiting it becomes 2, and finishing releases both
    // callers.
    uint64_t readSerial = 0;
    // The format now being asked for: UTF8_STRING first, then STRING if the owner refuses that.
    xcb_atom_t readTarget = XCB_ATOM_NONE;
    bool incrActive = false;
    // Type of the last non-empty INCR piece, needed to decode the joined bytes at the end.
    xcb_atom_t incrType = XCB_ATOM_NONE;
    std::string incrData;
    // Set once per read and kept through the STRING retry and all INCR pieces.
    Clock::time_point readDeadline;

    // Adds one to the eventfd counter. Several wakes before the thread gets to run add up and are
    // cleared by one read, so the thread must look at the shared flags rather than count wakes.
    void wake()
    {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
    }

    void run();
    void startRead();
    void finishRead(std::string result);
    void claim(xcb_timestamp_t time);
    void answerRequest(const xcb_selection_request_event_t* request);
    void takeSelection(const xcb_selection_notify_event_t* notify);
    void takeIncrChunk();
    void handle(xcb_generic_event_t* event);
    std::string decode(xcb_atom_t type, const uint8_t* data, size_t n) const;
};

// Does all the blocking setup on the caller's thread, then hands the connection to the worker.
// Each failure path releases what was acquired so far and returns null.
std::unique_ptr<CX11Clipboard> CX11Clipboard::open(const char* displayName)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    if (connection == nullptr)
        return nullptr;
    // xcb reports a failed connection through an error state on the returned object, which must
    // still be disconnected to free it.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the default screen number that xcb_connect took from the display name. Running out
    // of screens leaves rem at 0, which is treated as a failure.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->connection = connection;
    state->window = xcb_generate_id(connection);
    // Property events are essential here: they deliver the server time for a claim and announce
    // each INCR piece.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, state->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    state->clipboard = internAtom(connection, "CLIPBOARD");
    state->utf8String = internAtom(connection, "UTF8_STRING");
    state->targets = internAtom(connection, "TARGETS");
    state->text = internAtom(connection, "TEXT");
    state->incr = internAtom(connection, "INCR");
    state->timestamp = internAtom(connection, "TIMESTAMP");
    state->transferProperty = internAtom(connection, "ZEL_CLIPBOARD_TRANSFER");
    state->clockProperty = internAtom(connection, "ZEL_CLIPBOARD_CLOCK");
    // In 4-byte units; with BIG-REQUESTS this is far above the core limit.
    const size_t maxRequest = size_t(xcb_get_maximum_request_length(connection)) * 4;
    // The 64 bytes held back leave room for the ChangeProperty header. A limit of 65535 units
    // gives 262140 bytes, of which 262076 may be text; a length of 0 from a failed connection does
    // not underflow.
    state->maxReplyBytes = maxRequest > 64 ? maxRequest - 64 : 0;
    // Non-blocking, so neither a caller's wake nor the thread's read can hang on the counter.
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0 || xcb_connection_has_error(connection) || state->clipboard == XCB_ATOM_NONE) {
        if (state->wakeFd >= 0)
            close(state->wakeFd);
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_flush(connection);
    // The State object stays where it is when its unique_ptr moves into the CX11Clipboard, so this
    // pointer holds until the destructor, which joins the thread before State is freed.
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<CX11Clipboard>(new CX11Clipboard(std::move(state)));
}

CX11Clipboard::CX11Clipboard(std::unique_ptr<State> s) : state(std::move(s)) {}

// The order matters: the thread uses the window, connection and eventfd until join returns, so
// they are released only afterwards. The flush sends the queued window destruction before the
// connection closes.
CX11Clipboard::~CX11Clipboard()
{
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stopping = true;
    }
    state->wake();
    state->thread.join();
    xcb_destroy_window(state->connection, state->window);
    xcb_flush(state->connection);
    xcb_disconnect(state->connection);
    close(state->wakeFd);
}

std::string CX11Clipboard::getText()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    // Asking the server for our own text would be a needless round trip. After a connection
    // failure no thread is left to answer, so the stored text is all there is.
    if (state->owned || state->broken)
        return state->ownText;
    const uint64_t serial = ++state->readsRequested;
    state->wake();
    // The wait releases the mutex, which lets the thread publish its result. The predicate
    // compares serials, so a wakeup for an earlier read does not end the wait.
    const bool done = state->answered.wait_for(lock, std::chrono::milliseconds(state->readTimeoutMs), [&] {
        return state->readsAnswered >= serial || state->stopping || state->broken;
    });
    // Covers the timeout as well as a wakeup caused by shutdown or a broken connection; each reads
    // as empty text.
    if (!done || state->readsAnswered < serial)
        return std::string();
    return state->readResult;
}

// Returns without waiting for the server. Setting owned at once makes a following getText see the
// new text, while ownsSelection still depends on the server's confirmation. Several calls before
// the thread wakes merge into one claim for the latest text.
void CX11Clipboard::setText(const std::string& text)
{
    std::lock_guard<std::mutex> guard(state->mutex);
    state->ownText = text;
    state->owned = true;
    state->claimPending = true;
    state->wake();
}

// The thread reads this value when it starts a read, so a read already in flight keeps its old
// deadline.
void CX11Clipboard::setReadTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> guard(state->mutex);
    state->readTimeoutMs = milliseconds;
}

bool CX11Clipboard::ownsSelection()
{
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->owned && state->confirmed;
}

// Each round picks up callers' requests, drains X events, then sleeps until the socket, the
// eventfd or the read deadline needs attention. It returns on stopping or on a connection error.
void CX11Clipboard::State::run()
{
    const int xFd = xcb_get_file_descriptor(connection);
    for (;;) {
        bool wantClaim = false;
        bool wantRead = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping)
                return;
            wantClaim = claimPending;
            claimPending = false;
            // One read runs at a time, since all reads share the same transfer property and INCR
            // buffer.
            wantRead = readsRequested > readSerial && !readInFlight;
            if (wantRead)
                readSerial = readsRequested;
        }
        if (wantClaim) {
            // ICCCM asks for a real timestamp rather than CurrentTime: touching a property of our
            // window makes the server report its time in a PropertyNotify, where the claim goes on.
            xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, clockProperty, XCB_ATOM_STRING, 8, 0, nullptr);
        }
        if (wantRead)
            startRead();
        xcb_flush(connection);

        // Drained until empty before sleeping: waiting for a reply inside a handler can move
        // events from the socket into xcb's queue, where poll would not see them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            handle(event);
            std::free(event);
        }
        // Waiting callers are released through broken, and later getText calls return without
        // asking this thread, which ends here.
        if (xcb_connection_has_error(connection)) {
            std::lock_guard<std::mutex> guard(mutex);
            broken = true;
            answered.notify_all();
            return;
        }
        // Requests made while handling events must reach the server before we sleep.
        xcb_flush(connection);

        // Without a read there is no deadline, so the thread sleeps until a descriptor is ready.
        // During a read the remaining time is rounded down: 0.4 ms left becomes 0, giving a short
        // spin instead of oversleeping.
        int timeout = -1;
        if (readInFlight) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline - Clock::now()).count();
            timeout = left > 0 ? int(left) : 0;
        }
        pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
            // Reading resets the counter to zero; otherwise poll would report the eventfd ready on
            // every round.
            uint64_t count;
            ssize_t ignored = ::read(wakeFd, &count, sizeof count);
            (void)ignored;
        }
        // An owner that never answers or sends too slowly ends here, with an empty result.
        if (readInFlight && Clock::now() >= readDeadline)
            finishRead(std::string());
    }
}

// Begins a read by asking the owner for UTF8_STRING. The answer arrives later as a
// SelectionNotify, which handle passes to takeSelection.
void CX11Clipboard::State::startRead()
{
    readInFlight = true;
    incrActive = false;
    incrData.clear();
    readTarget = utf8String;
    {
        std::lock_guard<std::mutex> guard(mutex);
        readDeadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
    }
    // Removes anything an earlier transfer left behind. The notify this causes has the deleted
    // state, which handle ignores.
    xcb_delete_property(connection, window, transferProperty);
    xcb_convert_selection(connection, window, clipboard, readTarget, transferProperty, XCB_CURRENT_TIME);
}

// Every read ends here, successful or not; failures pass an empty string. It locks the mutex
// itself, so the caller must not hold it. Clearing incrActive makes handle ignore pieces that
// arrive afterwards.
void CX11Clipboard::State::finishRead(std::string result)
{
    readInFlight = false;
    incrActive = false;
    incrData.clear();
    std::lock_guard<std::mutex> guard(mutex);
    readResult = std::move(result);
    readsAnswered = readSerial;
    answered.notify_all();
}

// Runs when the clock property's notify brings the server time. Setting the owner has no reply and
// the server may silently refuse an outdated time, so the owner is asked for afterwards to see
// whether the claim took effect.
void CX11Clipboard::State::claim(xcb_timestamp_t time)
{
    xcb_set_selection_owner(connection, window, clipboard, time);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const bool granted = reply != nullptr && reply->owner == window;
    std::free(reply);
    std::lock_guard<std::mutex> guard(mutex);
    if (granted) {
        owned = true;
        confirmed = true;
        // Kept to refuse requests from before this ownership and to recognise outdated clear
        // events.
        ownTime = time;
    } else if (!claimPending) {
        // Someone else's claim is newer: our text is not on the clipboard.
        owned = false;
        confirmed = false;
    }
}

// Writes the requested form of our text into the requestor's property, then sends a
// SelectionNotify. A refusal is sent too, with property NONE, so the requestor need not wait for a
// timeout.
void CX11Clipboard::State::answerRequest(const xcb_selection_request_event_t* request)
{
    // Obsolete clients name no property and expect the target as its name.
    const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
    bool served = false;
    std::string textCopy;
    bool mine = false;
    xcb_timestamp_t since = 0;
    {
        // Copies the shared state so that the mutex is not held during conversion and the X calls.
        std::lock_guard<std::mutex> guard(mutex);
        mine = owned && confirmed;
        since = ownTime;
        if (mine)
            textCopy = ownText;
    }
    // A request timed before our claim was meant for the previous owner: with a claim at 5000, one
    // at 4900 is refused and one at 5000 is served. CurrentTime carries no time to compare.
    if (mine && request->selection == clipboard
        && (request->time == XCB_CURRENT_TIME || request->time >= since)) {
        if (request->target == targets) {
            const xcb_atom_t list[] = {targets, timestamp, utf8String, text, XCB_ATOM_STRING};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(sizeof list / sizeof list[0]), list);
            served = true;
        } else if (request->target == timestamp) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &since);
            // TEXT leaves the encoding to the owner, so it is answered with UTF-8 and typed
            // UTF8_STRING; only STRING gets the Latin-1 conversion.
            served = true;
        } else if (request->target == utf8String || request->target == text || request->target == XCB_ATOM_STRING) {
            const bool latin1 = request->target == XCB_ATOM_STRING;
            const std::string data = latin1 ? utf8ToLatin1(textCopy) : textCopy;
            // Larger text would need an INCR transfer, which this owner does not offer.
            if (data.size() <= maxReplyBytes) {
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    latin1 ? xcb_atom_t(XCB_ATOM_STRING) : utf8String, 8, uint32_t(data.size()), data.data());
                served = true;
            }
        }
    }
    // xcb_send_event sends 32 bytes whatever the event's own size.
    alignas(8) char buffer[32] = {};
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
    notify->response_type = XCB_SELECTION_NOTIFY;
    notify->time = request->time;
    notify->requestor = request->requestor;
    notify->selection = request->selection;
    notify->target = request->target;
    notify->property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
    xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
}

// Turns received bytes into UTF-8 according to the type the owner declared. TEXT is taken as
// UTF-8, and an unknown type gives an empty string.
std::string CX11Clipboard::State::decode(xcb_atom_t type, const uint8_t* data, size_t n) const
{
    if (type == utf8String || type == text)
        return std::string(reinterpret_cast<const char*>(data), n);
    if (type == XCB_ATOM_STRING)
        return latin1ToUtf8(data, n);
    return std::string();
}

void CX11Clipboard::State::takeSelection(const xcb_selection_notify_event_t* notify)
{
    // Drops answers that come after the read has ended, for example by its deadline.
    if (!readInFlight || notify->requestor != window || notify->selection != clipboard)
        return;
    if (notify->property == XCB_ATOM_NONE) {
        // The owner refused UTF8_STRING, so the older STRING is tried once; a second refusal ends
        // the read.
        if (readTarget == utf8String) {
            readTarget = XCB_ATOM_STRING;
            xcb_convert_selection(connection, window, clipboard, readTarget, transferProperty, XCB_CURRENT_TIME);
            return;
        }
        finishRead(std::string());
        return;
    }
    // The length is counted in 4-byte units, so 1048576 units make the 4 MiB cap. The delete flag
    // removes the property once it has been read to its end.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, window, transferProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(kMaxReadBytes / 4)),
        nullptr);
    if (reply == nullptr) {
        finishRead(std::string());
        return;
    }
    if (reply->type == incr) {
        // The owner announces a lower bound of the size: past the cap, give up at once.
        uint32_t announced = 0;
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&announced, xcb_get_property_value(reply), 4);
        if (announced > kMaxReadBytes) {
            std::free(reply);
            finishRead(std::string());
            return;
        }
        // Deleting the property (done by the read above) tells the owner to send the first piece.
        // The read's deadline stays: pieces that trickle in never extend it.
        incrActive = true;
        incrType = XCB_ATOM_NONE;
        // A non-zero bytes_after means the text is larger than the cap; it then falls to the last
        // branch and reads as empty instead of being cut short.
        incrData.clear();
    } else if (reply->format == 8 && reply->bytes_after == 0) {
        const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        const size_t n = size_t(xcb_get_property_value_length(reply));
        finishRead(decode(reply->type, data, n));
    } else {
        finishRead(std::string());
    }
    std::free(reply);
}

// Takes one INCR piece. Reading also deletes the property, which is the signal for the owner to
// send the next one.
void CX11Clipboard::State::takeIncrChunk()
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, window, transferProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(kMaxReadBytes / 4)),
        nullptr);
    if (reply == nullptr) {
        finishRead(std::string());
        return;
    }
    const size_t n = size_t(xcb_get_property_value_length(reply));
    if (reply->format != 8 && n > 0) {
        std::free(reply);
        finishRead(std::string());
        return;
    }
    if (n == 0) {
        // The empty piece ends the transfer.
        std::free(reply);
        std::string data = std::move(incrData);
        // If the first piece is already empty, incrType is still NONE and the result is empty
        // text.
        finishRead(decode(incrType, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        return;
    }
    // Checked before appending, so the buffer stays within the cap: 4194000 bytes plus 300 is
    // taken, plus 400 ends the read. The size announced at the start is only a lower bound and
    // cannot replace this test.
    if (incrData.size() + n > kMaxReadBytes) {
        std::free(reply);
        finishRead(std::string());
        return;
    }
    incrType = reply->type;
    incrData.append(static_cast<const char*>(xcb_get_property_value(reply)), n);
    std::free(reply);
}

// Runs on the thread with the mutex free, as the functions it calls lock it themselves. The mask
// strips the bit marking events from SendEvent; owners send SelectionNotify that way, so type 31
// arrives as 159.
void CX11Clipboard::State::handle(xcb_generic_event_t* event)
{
    // Errors (type 0) of requests to vanished windows need no answer.
    switch (event->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST:
        answerRequest(reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        std::lock_guard<std::mutex> guard(mutex);
        // A clear older than our latest claim belongs to an ownership we have already renewed.
        if (clear->selection == clipboard && !(confirmed && clear->time < ownTime)) {
            owned = false;
            confirmed = false;
        }
        break;
    }
    case XCB_SELECTION_NOTIFY:
        takeSelection(reinterpret_cast<xcb_selection_notify_event_t*>(event));
        break;
    case XCB_PROPERTY_NOTIFY: {
        auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (change->window != window)
            break;
        // Appending zero bytes still raises this notify, and its time is the server time the claim
        // needs.
        if (change->atom == clockProperty && change->state == XCB_PROPERTY_NEW_VALUE) {
            // The state test skips the notifies caused by our own deletions. incrActive skips the
            // one for the first property, which takeSelection reads when the SelectionNotify
            // arrives.
            claim(change->time);
        } else if (change->atom == transferProperty && change->state == XCB_PROPERTY_NEW_VALUE && incrActive
                   && readInFlight) {
            takeIncrChunk();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace zel
