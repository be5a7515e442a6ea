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
// The program answers with one path a line. A request for one path is answered by the first
// whole line, as soon as it is read; a request for several, or a program that ends without a
// whole line, by what it printed when it ends, and an exit status other than 0 is a cancel.
// Hosts differ in what they tell a watched descriptor (some its data only, never the hang-up
// after it), so a timer of the main loop looks for the program's end and its output as well,
// from the start, and reaps the program, answered or not.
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
    // file name of the path); with a parent window, its id after --attach (and zenity's
    // --modal).
    static std::vector<std::string> buildArguments(const std::string& program, const CFileChooserRequest& request);
    // The paths in a program's output: one a line, empty lines dropped.
    static std::vector<std::string> parseOutput(const std::string& output);

    // Programs started and not yet ended and reaped (an answered one counts until then).
    int32_t getRunningCount() const;

    // How often the timer looks for the program's end.
    static constexpr uint64_t kEndPollNs = 50 * CMainLoop::kMinIntervalNs;

    // More output than this is no answer of a file chooser: the program is ended and the
    // request cancelled.
    static constexpr size_t kMaxOutputBytes = 1 << 20;

private:
    struct Run {
        CDesktopFileChooser* owner = nullptr;
        uint64_t id = 0;
        // -1 once reaped.
        int pid = -1;
        // -1 once closed (answered, or the end of output read).
        int fd = -1;
        bool multiple = false;
        CMainLoop::WatchId watch = 0;
        CMainLoop::TimerId timer = 0;
        std::string output;
        bool overflow = false;
        bool exitedOk = false;
        // Empty once answered.
        Done done;
    };

    static void onReadable(CMainLoop::WatchId watch, int fd, void* user);
    static void onTimer(CMainLoop::TimerId timer, void* user);
    // Reads what the program printed, reaps it when it has ended, answers when the answer is
    // known, and lets the run go once it is answered and reaped.
    void advance(Run* run);
    // Reads without waiting until nothing is left; closes the descriptor at its end.
    static void readOutput(Run* run);
    // Reaps the program without waiting; true once it has ended (exitedOk set: status 0, or
    // unknown where another reaped it).
    static bool tryReap(Run* run);
    // Stops watching the program's output.
    static void stopWatching(Run* run);

    mutable std::mutex runsLock; // guards runs and nextId
    std::map<uint64_t, std::unique_ptr<Run>> runs;
    uint64_t nextId = 1;
};

} // namespace zel
