#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/CFileChooser.h"
#include "Platform/CMainLoop.h"

namespace zel {

// The desktop's own dialog program, "zenity" or else "kdialog", found on PATH when a chooser
// is asked for. The program is started directly (posix_spawn, the arguments as an argv array,
// never a shell), so paths and names are only ever data; its standard output comes back
// through a pipe that the main loop watches, so the host's loop never waits for the user.
// The program answers with one path a line; an exit status other than 0 is a cancel.
class CDesktopFileChooser : public CFileChooser {
public:
    CDesktopFileChooser() = default;
    // Ends the programs still running (their answers are never delivered).
    ~CDesktopFileChooser() override;
    CDesktopFileChooser(const CDesktopFileChooser&) = delete;
    CDesktopFileChooser& operator=(const CDesktopFileChooser&) = delete;

    bool start(const CFileChooserRequest& request, Done done) override;

    // The full path of the first of "zenity", "kdialog" that PATH holds as an executable file;
    // empty when neither is there.
    static std::string findProgram();
    // The arguments after the program's name for that program ("zenity" or "kdialog", by the
    // file name of the path).
    static std::vector<std::string> buildArguments(const std::string& program, const CFileChooserRequest& request);
    // The paths in a program's output: one a line, empty lines dropped.
    static std::vector<std::string> parseOutput(const std::string& output);

    // Programs started and not yet answered.
    int32_t getRunningCount() const;

    // More output than this is no answer of a file chooser: the program is ended and the
    // request cancelled.
    static constexpr size_t kMaxOutputBytes = 1 << 20;

private:
    struct Run {
        CDesktopFileChooser* owner = nullptr;
        uint64_t id = 0;
        int pid = -1;
        int fd = -1;
        CMainLoop::WatchId watch = 0;
        CMainLoop::TimerId reapTimer = 0;
        std::string output;
        bool overflow = false;
        Done done;
    };

    static void onReadable(CMainLoop::WatchId watch, int fd, void* user);
    static void onReapTimer(CMainLoop::TimerId timer, void* user);
    // The output is complete: reaps the program when it has ended, else polls for its end.
    void outputClosed(Run* run);
    // Reaps the program without waiting; true once it has ended (status set).
    static bool tryReap(Run* run, bool& ok);
    // Takes the run out and answers.
    void finish(Run* run, bool ok);

    mutable std::mutex runsLock; // guards runs and nextId
    std::map<uint64_t, std::unique_ptr<Run>> runs;
    uint64_t nextId = 1;
};

} // namespace zel
