#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/CClipboard.h"

namespace zel {

// The X11 CLIPBOARD selection, on a connection of its own served by a thread of its own, so the
// host's connection and event loop are never touched and an X error never reaches the host's
// error handler.
//
// Setting the text takes the selection and answers other clients' requests for it (targets
// TARGETS, UTF8_STRING, TEXT, STRING; one reply of at most the server's request size, no INCR).
// Reading asks the owner for UTF8_STRING, then STRING (Latin-1), and accepts INCR transfers; the
// text this process owns is answered without a round trip. An owner decides how much it sends
// and how slowly, so a read gives up (reads nothing) past maxReadBytes or once its whole transfer
// has taken longer than the read timeout.
class CX11Clipboard : public CClipboard {
public:
    // The most text a read takes, in bytes; plenty for any text a user copies.
    static constexpr size_t maxReadBytes = size_t(4) << 20;

    // Null when no display can be opened (displayName null: $DISPLAY).
    static std::unique_ptr<CX11Clipboard> open(const char* displayName = nullptr);
    // Stops the thread and closes the connection; the selection is given up with it.
    ~CX11Clipboard() override;

    std::string getText() override;
    void setText(const std::string& text) override;

    // How long getText waits for another owner's answer, in milliseconds; also the longest a
    // transfer may take as a whole.
    void setReadTimeout(int milliseconds);
    // True while this process holds the selection as far as the server has confirmed.
    bool ownsSelection();

    struct State;

private:
    explicit CX11Clipboard(std::unique_ptr<State> state);

    std::unique_ptr<State> state;
};

} // namespace zel
