#include "Platform/CClipboard.h"

#include <memory>

#include "Platform/CLocalClipboard.h"
#include "Platform/CX11Clipboard.h"

namespace zel {

CClipboard::~CClipboard() = default;

CClipboard& CClipboard::get()
{
    // Destroyed when the module unloads, which stops the X11 clipboard's thread.
    static const std::unique_ptr<CClipboard> clipboard = []() -> std::unique_ptr<CClipboard> {
        if (std::unique_ptr<CX11Clipboard> x11 = CX11Clipboard::open())
            return x11;
        return std::make_unique<CLocalClipboard>();
    }();
    return *clipboard;
}

} // namespace zel
