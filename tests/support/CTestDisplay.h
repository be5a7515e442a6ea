#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace zel::test {

// Ends a server the fixture started: asked with TERM first; one that lets the signal go by
// (openbox was seen to, waiting on its main loop for ever after a test had passed) is killed
// after 10 s rather than holding the test binary's exit until CTest's limit.
inline void endStartedServer(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A display for the X11 tests: a private Xvfb when one is installed (so a developer's own
// clipboard and screen are left alone), else $ZEL_TEST_DISPLAY when set. Without either they are skipped.
// A process a test started to play a second program on the same screen (kSharedVariable set to
// the display's name, see sharedWithChildren) takes its parent's display and window manager.
class CTestDisplay {
public:
    // Large enough for the product's main window at scale 2 (1716 x 384).
    static constexpr int kWidth = 1920, kHeight = 1080;
    static constexpr const char* kSharedVariable = "ZEL_TEST_SHARED_DISPLAY";

    // The variable that hands this display (and its window manager) to a child process.
    static std::string sharedWithChildren() { return std::string(kSharedVariable) + "=" + (name() != nullptr ? name() : ""); }
    // Whether this process took its parent's display.
    static bool isShared()
    {
        const char* shared = getenv(kSharedVariable);
        return shared != nullptr && shared[0] != 0;
    }

    static const char* name()
    {
        static CTestDisplay display;
        return display.displayName.empty() ? nullptr : display.displayName.c_str();
    }

private:
    CTestDisplay()
    {
        if (isShared()) {
            displayName = getenv(kSharedVariable);
            return;
        }
        const char* xvfb = "/usr/bin/Xvfb";
        if (access(xvfb, X_OK) != 0) {
            if (const char* env = getenv("ZEL_TEST_DISPLAY"); env != nullptr && env[0] != 0)
                displayName = env;
            return;
        }
        // -displayfd lets the server pick a free display and write its number to the pipe, so
        // test processes running side by side never share (and kill) each other's server.
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        // -noreset: the server would otherwise restart, refusing connections for a moment,
        // whenever its last client leaves.
        const char* args[] = {xvfb, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1920x1080x24", nullptr};
        char** argv = const_cast<char**>(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&server, xvfb, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            server = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        displayName = ":" + number;
    }

    ~CTestDisplay() { stop(); }

    void stop()
    {
        if (server > 0) {
            endStartedServer(server);
            server = 0;
        }
    }

    std::string displayName;
    pid_t server = 0;
};

// Points the plug-in's $DISPLAY at the test display for the life of the object.
class CDisplayScope {
public:
    explicit CDisplayScope(const char* name)
    {
        const char* old = std::getenv("DISPLAY");
        had = old != nullptr;
        saved = had ? old : "";
        setenv("DISPLAY", name, 1);
    }
    ~CDisplayScope()
    {
        if (had)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    bool had = false;
    std::string saved;
};

} // namespace zel::test
