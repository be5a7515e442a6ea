#include "Core/CConsole.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zel {

std::atomic<CConsole*> consoleObject{nullptr};
char logFilePath[kLogFilePathSize] = {};

namespace {

// Guards the truncate flag, every change of the path and every log-file write,
// so lines of different threads never interleave in the file.
constinit std::mutex logMutex;
bool truncateNext = true;

bool logPathIsSet() noexcept
{
    // The first byte is written last (and cleared first) under the mutex, so a
    // lock-free test of it is enough to decide whether to take the mutex.
    return __atomic_load_n(&logFilePath[0], __ATOMIC_ACQUIRE) != 0;
}

} // namespace

bool setLogFilePath(const char* path) noexcept
{
    const size_t length = path ? std::strlen(path) : 0;
    if (length >= kLogFilePathSize)
        return false;
    std::lock_guard<std::mutex> guard(logMutex);
    __atomic_store_n(&logFilePath[0], char(0), __ATOMIC_RELEASE);
    if (length > 0) {
        std::memcpy(logFilePath + 1, path + 1, length);
        __atomic_store_n(&logFilePath[0], path[0], __ATOMIC_RELEASE);
    }
    return true;
}

void consolePrint(const char* text, bool lineEnd) noexcept
{
    if (!text)
        text = "";
    if (CConsole* console = consoleObject.load(std::memory_order_acquire))
        console->write(text);
    if (!logPathIsSet())
        return;

    std::lock_guard<std::mutex> guard(logMutex);
    if (logFilePath[0] == 0)
        return;
    // The file is opened for each call and closed after it, so every line is on
    // disk at once and the process's standard error stays untouched.
    std::FILE* file = std::fopen(logFilePath, truncateNext ? "wb" : "ab");
    truncateNext = false;
    if (!file)
        return;
    std::fwrite(text, 1, std::strlen(text), file);
    if (lineEnd)
        std::fputc('\n', file);
    std::fclose(file);
}

bool consoleHasOutput() noexcept
{
    return consoleObject.load(std::memory_order_acquire) != nullptr || logPathIsSet();
}

void consoleRestart() noexcept
{
    if (CConsole* console = consoleObject.load(std::memory_order_acquire))
        console->restart();
    std::lock_guard<std::mutex> guard(logMutex);
    truncateNext = true;
}

} // namespace zel
