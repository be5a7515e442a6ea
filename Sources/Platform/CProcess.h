#pragma once

namespace zel {

class CProcess {
public:
    // Writes the text and a line feed straight to the standard error descriptor
    // (no buffering, no allocation) and aborts the process.
    [[noreturn]] static void abortWithMessage(const char* text) noexcept;
};

} // namespace zel
