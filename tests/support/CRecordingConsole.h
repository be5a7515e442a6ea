#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Core/CConsole.h"

namespace zel::test {

// A console that keeps every line it is given. While it lives it is the
// installed console; the previous one is put back when it goes.
class CRecordingConsole : public CConsole {
public:
    CRecordingConsole() : previous(consoleObject.exchange(this)) {}
    ~CRecordingConsole() override { consoleObject.store(previous); }
    CRecordingConsole(const CRecordingConsole&) = delete;
    CRecordingConsole& operator=(const CRecordingConsole&) = delete;

    void restart() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++restarts;
    }

    void write(const char* text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        written.emplace_back(text);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return written;
    }

    int restartCount() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return restarts;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        written.clear();
    }

private:
    CConsole* previous;
    mutable std::mutex mutex;
    std::vector<std::string> written;
    int restarts = 0;
};

} // namespace zel::test
