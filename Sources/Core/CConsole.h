#pragma once

#include <atomic>
#include <cstddef>

#include "Core/CCheckedObject.h"

namespace zel {

// Destination of the framework's diagnostic lines. An installed console is
// called from any thread, outside every framework lock, and guards itself.
class CConsole : public CCheckedObject {
public:
    virtual ~CConsole() = default;
    // Starts the output afresh.
    virtual void restart() = 0;
    // Shows one line: the text alone, never with a line end.
    virtual void write(const char* text) = 0;
};

// The installed console; null when none is installed (the plug-in installs none).
extern std::atomic<CConsole*> consoleObject;

// Path of the log file; empty switches file logging off. Change it only with
// setLogFilePath; other code may read it to test whether it is empty.
constexpr size_t kLogFilePathSize = 4096;
extern char logFilePath[kLogFilePathSize];

// Sets the log file path (empty switches logging off). Refuses, returning
// false and changing nothing, a path that does not fit kLogFilePathSize.
bool setLogFilePath(const char* path) noexcept;

// The framework's one diagnostic output: the text goes to the installed
// console and, when a log path is set, to the log file (with one line feed when
// lineEnd is true). The first file write after load, or after consoleRestart,
// empties the file; later ones append. Never fails visibly.
void consolePrint(const char* text, bool lineEnd) noexcept;

// Whether consolePrint shows its text anywhere now: a console is installed or a log path set.
bool consoleHasOutput() noexcept;

// Restarts the installed console and makes the next log write empty the file.
void consoleRestart() noexcept;

} // namespace zel
