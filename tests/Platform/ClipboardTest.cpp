#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Platform/CLocalClipboard.h"
#include "Platform/CX11Clipboard.h"
#include "support/CTestDisplay.h"

namespace zel {
namespace {

TEST(LocalClipboard, KeepsTheLastText)
{
    CLocalClipboard clipboard;
    EXPECT_EQ(clipboard.getText(), "");
    clipboard.setText("one");
    clipboard.setText("two \xE2\x82\xAC");
    EXPECT_EQ(clipboard.getText(), "two \xE2\x82\xAC");
}

// Waits for a condition the clipboard thread brings about; the limit is wall-clock and generous
// (a loaded machine), and only a failure waits for it.
template <typename F>
bool eventually(F condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A plain X client that owns CLIPBOARD and answers as told: only STRING, everything through an
// INCR transfer in pieces of pieceSize bytes, or an endless INCR transfer of one-byte pieces.
// An INCR transfer announces `announced` bytes (by default the data's size).
class CRawOwner {
public:
    enum class Mode { stringOnly, incremental, endless };

    CRawOwner(const char* display, Mode mode, std::string data, size_t pieceSize = 1000,
              std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0))
        : announced(uint32_t(data.size())), mode(mode), data(std::move(data)), pieceSize(pieceSize),
          pieceDelay(pieceDelay)
    {
        connection = xcb_connect(display, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = atom("CLIPBOARD");
        utf8 = atom("UTF8_STRING");
        incr = atom("INCR");
        xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
        // A round trip: the server has made this window the owner before any reader, on a
        // connection of its own, can ask.
        free(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
        thread = std::thread([this] { serve(); });
    }

    ~CRawOwner()
    {
        stopping = true;
        thread.join();
        xcb_disconnect(connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply->atom;
        free(reply);
        return a;
    }

    void notify(const xcb_selection_request_event_t* request, xcb_atom_t property)
    {
        alignas(8) char buffer[32] = {};
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
        n->response_type = XCB_SELECTION_NOTIFY;
        n->time = request->time;
        n->requestor = request->requestor;
        n->selection = request->selection;
        n->target = request->target;
        n->property = property;
        xcb_send_event(connection, 0, request->requestor, 0, buffer);
    }

    void serve()
    {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        size_t sent = 0;
        bool sending = false;
        while (!stopping) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection);
            if (event == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const uint8_t type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST) {
                auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                if (mode == Mode::stringOnly) {
                    if (request->target == XCB_ATOM_STRING) {
                        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                            XCB_ATOM_STRING, 8, uint32_t(data.size()), data.data());
                        notify(request, request->property);
                    } else {
                        notify(request, XCB_ATOM_NONE);
                    }
                } else {
                    // Watch the requestor's property: each deletion asks for the next piece.
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &mask);
                    const uint32_t size = announced.load();
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr,
                                        32, 1, &size);
                    notify(request, request->property);
                    requestor = request->requestor;
                    property = request->property;
                    sent = 0;
                    sending = true;
                }
            } else if (type == XCB_PROPERTY_NOTIFY && sending) {
                auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->window == requestor && change->atom == property && change->state == XCB_PROPERTY_DELETE
                    && mode == Mode::endless) {
                    std::this_thread::sleep_for(pieceDelay);
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8, 1, "x");
                    ++piecesSent;
                } else if (change->window == requestor && change->atom == property
                           && change->state == XCB_PROPERTY_DELETE) {
                    const size_t n = std::min<size_t>(pieceSize, data.size() - sent);
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8, uint32_t(n),
                                        data.data() + sent);
                    sent += n;
                    if (n == 0)
                        sending = false;
                }
            }
            free(event);
            xcb_flush(connection);
        }
    }

public:
    std::atomic<uint32_t> announced;
    std::atomic<int> piecesSent{0};

private:
    Mode mode;
    std::string data;
    size_t pieceSize;
    std::chrono::milliseconds pieceDelay;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0;
    xcb_atom_t utf8 = 0;
    xcb_atom_t incr = 0;
    std::atomic<bool> stopping {false};
    std::thread thread;
};

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display and no Xvfb";
    }
    const char* display = nullptr;
};

TEST_F(X11Clipboard, TextTravelsBetweenConnections)
{
    std::unique_ptr<CX11Clipboard> a = CX11Clipboard::open(display);
    std::unique_ptr<CX11Clipboard> b = CX11Clipboard::open(display);
    ASSERT_TRUE(a && b);

    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    a->setText(text);
    EXPECT_EQ(a->getText(), text); // the owner answers itself at once
    ASSERT_TRUE(eventually([&] { return a->ownsSelection(); }));
    EXPECT_EQ(b->getText(), text);

    // A larger text in one reply.
    std::string large(300000, 'x');
    for (size_t i = 0; i < large.size(); i += 7)
        large[i] = char('a' + i % 26);
    a->setText(large);
    ASSERT_TRUE(eventually([&] { return a->ownsSelection(); }));
    EXPECT_TRUE(b->getText() == large);

    // Taking the selection elsewhere makes the first owner a reader.
    b->setText("from b");
    ASSERT_TRUE(eventually([&] { return b->ownsSelection() && !a->ownsSelection(); }));
    EXPECT_EQ(a->getText(), "from b");

    // An owner that goes away leaves nothing to read.
    b.reset();
    a->setReadTimeout(300);
    EXPECT_EQ(a->getText(), "");
}

TEST_F(X11Clipboard, ReadsLatin1AndIncrementalTransfers)
{
    std::unique_ptr<CX11Clipboard> reader = CX11Clipboard::open(display);
    ASSERT_TRUE(reader);
    // Time is not what this checks: on a loaded machine the default second can run out
    // in the middle of the incremental transfer.
    reader->setReadTimeout(5000);
    {
        CRawOwner owner(display, CRawOwner::Mode::stringOnly, "caf\xE9");
        EXPECT_EQ(reader->getText(), "caf\xC3\xA9");
    }
    {
        std::string text;
        for (int i = 0; i < 5000; ++i)
            text += char('A' + i % 26);
        CRawOwner owner(display, CRawOwner::Mode::incremental, text);
        EXPECT_TRUE(reader->getText() == text);
    }
}

// An owner decides how much it sends and how slowly: a read takes at most maxReadBytes, whatever
// the owner announces, and stops asking once its time is up.
TEST_F(X11Clipboard, IncrementalTransfersAreCappedInSizeAndTime)
{
    std::unique_ptr<CX11Clipboard> reader = CX11Clipboard::open(display);
    ASSERT_TRUE(reader);
    // The size is what these cases check, not time: on a loaded core the 16 pieces of the
    // largest transfer taken can outlast a few seconds.
    reader->setReadTimeout(30000);
    const size_t cap = CX11Clipboard::maxReadBytes;
    struct Case {
        size_t bytes;
        bool announceOne; // a lower bound that says nothing
        bool taken;
    };
    for (const Case& c : {Case{cap, false, true}, Case{cap + 1, false, false}, Case{cap + 1, true, false}}) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.announceOne ? " announced as 1" : ""));
        std::string text(c.bytes, 'q');
        CRawOwner owner(display, CRawOwner::Mode::incremental, text, 256 * 1024);
        if (c.announceOne)
            owner.announced = 1;
        const std::string got = reader->getText();
        EXPECT_EQ(got.size(), c.taken ? c.bytes : 0u);
    }

    // A trickle that never ends: the read gives up when its time is up and asks for no more. A
    // piece asked for before it gave up may still be on its way, and a loaded machine may hold
    // the owner back for a while: the count only has to settle (no piece for half a second)
    // within the usual generous limit; a reader that went on asking never lets it.
    reader->setReadTimeout(1000);
    CRawOwner trickle(display, CRawOwner::Mode::endless, "", 1, std::chrono::milliseconds(10));
    EXPECT_EQ(reader->getText(), "");
    int sent = trickle.piecesSent.load();
    auto quietSince = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] {
        const int now = trickle.piecesSent.load();
        if (now != sent) {
            sent = now;
            quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(500);
    })) << "the owner is still asked for pieces after the read gave up";
    EXPECT_GT(sent, 0) << "the read never began the transfer";
}

TEST(X11ClipboardOpen, NoDisplayGivesNothing)
{
    EXPECT_EQ(CX11Clipboard::open(":4711"), nullptr);
}

} // namespace
} // namespace zel
