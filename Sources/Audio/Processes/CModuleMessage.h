#pragma once

namespace zel {

class CAudioProcessBase;

// The console line of a module or process message: the text alone, or "text // process name"
// when the process has a name, so a message from one of many copies says which one.
class CModuleMessage {
public:
    // The text is cut to 1023 bytes and the joined line to 1279.
    static void print(const CAudioProcessBase* process, const char* text) noexcept;
};

} // namespace zel
