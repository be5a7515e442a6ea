#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zel::test {

// This test binary started again as another process, running one test of it only: a role that
// the normal run leaves out (a DISABLED_ test, which returns at once unless its variable is set),
// with variables added to the environment it inherits (HOME and XDG_CONFIG_HOME included, so it
// shares the caller's private settings folder). Its standard output is dropped; the exit status
// says whether the role's checks held. A child still running at the end is killed.
class CChildProcess {
public:
    CChildProcess(const std::string& test, const std::vector<std::string>& variables)
    {
        std::vector<std::string> environment(variables);
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back(*e);
        const std::string filter = "--gtest_filter=" + test;
        // Everything the child needs is made before the fork: after it only exec is safe.
        std::vector<char*> envp;
        for (std::string& v : environment)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
        pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 1);
            execve(argv[0], const_cast<char* const*>(argv), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0);
    }
    ~CChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The child's process id while it runs (-1 once its status was taken): to stop, continue
    // or kill it as a user or the system would.
    pid_t id() const noexcept { return pid; }

    // Whether the child still runs (false once wait or this took its status).
    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return true;
        pid = -1;
        endStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    // The exit status once the child ended; -1 when it did not exit by itself.
    int wait()
    {
        if (pid <= 0)
            return endStatus;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        endStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return endStatus;
    }

private:
    pid_t pid = -1;
    int endStatus = -1;
};

// Waits until the file exists, at most a generous minute; false when it never came.
inline bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 60000; ++i) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace zel::test
