#pragma once

#include <string>

namespace zel {

// The system clipboard as UTF-8 text.
class CClipboard {
public:
    virtual ~CClipboard();

    // The clipboard's text as UTF-8; empty when there is none or it cannot be read in time.
    virtual std::string getText() = 0;
    // Replaces the clipboard's contents with the UTF-8 text.
    virtual void setText(const std::string& text) = 0;

    // The process-wide clipboard: the X11 CLIPBOARD selection when a display can be opened,
    // else a clipboard inside this process. Chosen on first use; lives until the module unloads.
    static CClipboard& get();
};

} // namespace zel
