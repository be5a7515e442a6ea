#pragma once

#include <cstddef>

namespace zel {

class CProcess {
public:
    // Writes the text and a line feed straight to the standard error descriptor
    // (no buffering, no allocation) and aborts the process.
    [[noreturn]] static void abortWithMessage(const char* text) noexcept;
    // Maps the whole pages inside [start, start + bytes) writable in one call, for memory that
    // is about to be written through: one system call costs less than a page fault for each
    // page. Memory of fewer pages, or a kernel without the call, is left to fault as usual.
    static void prefaultForWriting(void* start, size_t bytes) noexcept;
};

} // namespace zel
