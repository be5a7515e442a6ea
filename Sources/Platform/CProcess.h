#pragma once

#include <cstddef>
#include <cstdint>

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

    // Forks. The process that loaded the module is generation 0, a process forked from
    // generation n is n + 1: a copy of its parent's memory without its parent's other threads,
    // whose locks those threads may hold and whose X connections and files it shares with the
    // parent. What was made in another generation is the parent's, and a child leaves it as it
    // is. watchForks registers the count once in each load of the module: a handler that runs in
    // the child alone, so that the parent's fork runs nothing of the module and waits for
    // nothing (the C library removes it when the module is unloaded). Without it every process
    // is generation 0.
    static void watchForks() noexcept;
    static uint32_t getForkGeneration() noexcept;
};

} // namespace zel
