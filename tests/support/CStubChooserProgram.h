#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Platform/CMainLoop.h"
#include "support/CScratchFolder.h"

namespace zel::test {

// A stand-in for the desktop's dialog program: an executable script named "zenity" (or
// another name) in a folder of its own that is alone on PATH while the object lives (the script
// names its own tools by full path). It keeps the arguments it was started with, writes the
// answer it was given to its output and exits with the status it was given, optionally after a
// pause before the answer, or held after it until the test releases it.
class CStubChooserProgram {
public:
    explicit CStubChooserProgram(const std::string& name = "zenity")
    {
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + folder.file("args") + "'\n"
                                   "/bin/sleep \"$(/bin/cat '" + folder.file("pause") + "')\"\n"
                                   "/bin/cat '" + folder.file("answer") + "'\n"
                                   "while [ -e '" + folder.file("hold") + "' ]; do /bin/sleep 0.05; done\n"
                                   "exit \"$(/bin/cat '" + folder.file("status") + "')\"\n";
        folder.make(name, script);
        chmod(folder.file(name).c_str(), 0755);
        answer("", 0);
        folder.make("pause", "0");
        const char* old = std::getenv("PATH");
        savedPath = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("PATH", folder.path.c_str(), 1);
    }

    ~CStubChooserProgram()
    {
        if (savedPath)
            setenv("PATH", savedPath->c_str(), 1);
        else
            unsetenv("PATH");
    }

    CStubChooserProgram(const CStubChooserProgram&) = delete;
    CStubChooserProgram& operator=(const CStubChooserProgram&) = delete;

    // What the next start prints and its exit status (1 is the programs' cancel).
    void answer(const std::string& output, int status)
    {
        folder.make("answer", output);
        folder.make("status", std::to_string(status));
    }
    void cancel() { answer("", 1); }
    void pause(double seconds) { folder.make("pause", std::to_string(seconds)); }
    // From the next start on, stays after printing its answer, output open, until release().
    void hold() { folder.make("hold", ""); }
    void release() { std::remove(folder.file("hold").c_str()); }

    // The arguments of the last start, without the program's name.
    std::vector<std::string> arguments() const
    {
        std::vector<std::string> args;
        const std::string bytes = readFileBytes(folder.file("args"));
        size_t start = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }

    CScratchFolder folder;

private:
    std::optional<std::string> savedPath;
};

// Pumps the calling thread's main loop until the condition holds or thirty seconds have passed
// (a started program takes its own time on a loaded machine; only a failure waits that long).
template <class Condition>
bool pumpUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CMainLoop::getMain()->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zel::test
