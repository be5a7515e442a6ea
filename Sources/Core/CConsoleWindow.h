#pragma once

#include <cstdint>

#include "Core/CConsole.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CThread.h"
#include "Platform/CRecursiveMutex.h"

namespace zel {

// A console that keeps the most recent lines of diagnostic output in memory, with a thread of
// its own (named "console") that idles until stopped. It shows the lines nowhere; whoever
// installs it reads them back.
class CConsoleWindow : public CConsole, public CThread {
public:
    static constexpr int32_t maxLines = 250;

    // Both bases come from the pools; these pick one set of the operators.
    using CConsole::operator new;
    using CConsole::operator delete;

    // The flag is kept for the owner and has no effect. The thread is not started here.
    explicit CConsoleWindow(bool flag = false);
    ~CConsoleWindow() override;

    void restart() override;
    void write(const char* text) override;
    CError* run() override;

    int32_t getLineCount();
    // A copy, so that the line stays valid while other threads write.
    CString getLine(int32_t i);
    bool getFlag() const noexcept { return flag; }

private:
    // Guards lines; recursive so that a console call made while it is held cannot deadlock.
    CRecursiveMutex mutex;
    CPtrArray<CString> lines; // oldest first
    bool flag;
};

} // namespace zel
