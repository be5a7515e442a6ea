#include "Platform/CProgramStarter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

extern char** environ;

namespace zel {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs in the intermediate child, between fork and _exit: only calls that are safe there.
[[noreturn]] void spawnAndLeave(const char* path, const posix_spawn_file_actions_t* actions,
                                const posix_spawnattr_t* attributes, char* const* argv, int reportFd)
{
    pid_t pid = 0;
    int result = ::posix_spawn(&pid, path, actions, attributes, argv, environ);
    while (::write(reportFd, &result, sizeof result) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

class CSpawnStarter : public CProgramStarter {
public:
    bool start(const std::string& program, const std::vector<std::string>& args) override
    {
        const std::string path = findProgram(program);
        if (path.empty())
            return false;
        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        // The program gets the standard descriptors only (the host's files, sockets and pipes
        // are not its to hold open), and every signal at its default, unblocked: a host that
        // blocks or ignores a signal for itself must not pass that on.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const bool started = spawnDetached(path.c_str(), &actions, &attributes, argv.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }

private:
    // The program is started by a short-lived intermediate process that leaves at once and is
    // reaped here: the program becomes the child of the system's reaper, never a zombie of the
    // host's, whatever the host's main loop does afterwards. The intermediate reports
    // posix_spawn's result (which covers a failed exec) through a pipe.
    static bool spawnDetached(const char* path, const posix_spawn_file_actions_t* actions,
                              const posix_spawnattr_t* attributes, char* const* argv)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        // No handler of the host runs in the intermediate process.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t intermediate = ::fork();
        if (intermediate == 0) {
            ::close(report[0]);
            spawnAndLeave(path, actions, attributes, argv, report[1]);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(report[1]);
        int result = -1;
        if (intermediate > 0) {
            size_t have = 0;
            auto* bytes = reinterpret_cast<char*>(&result);
            while (have < sizeof result) {
                const ssize_t n = ::read(report[0], bytes + have, sizeof result - have);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                have += size_t(n);
            }
            if (have != sizeof result)
                result = -1;
            int status = 0;
            while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(report[0]);
        return result == 0;
    }
};

CSpawnStarter& spawnStarter()
{
    static CSpawnStarter starter;
    return starter;
}

std::atomic<CProgramStarter*> replacement{nullptr};

} // namespace

std::string CProgramStarter::findProgram(const std::string& program)
{
    if (program.empty())
        return {};
    // A name with a slash is a path: taken when absolute, never relative to the working folder.
    if (program.find('/') != std::string::npos)
        return program[0] == '/' && isExecutableFile(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    const char* start = path;
    while (true) {
        const char* end = std::strchr(start, ':');
        const std::string folder(start, end != nullptr ? size_t(end - start) : std::strlen(start));
        // Empty and relative entries name the working folder, from which a plug-in must not run
        // programs (whoever can put a file there would choose what runs).
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + program;
            if (isExecutableFile(candidate))
                return candidate;
        }
        if (end == nullptr)
            break;
        start = end + 1;
    }
    return {};
}

CProgramStarter& CProgramStarter::get()
{
    CProgramStarter* r = replacement.load(std::memory_order_acquire);
    return r != nullptr ? *r : spawnStarter();
}

void CProgramStarter::set(CProgramStarter* starter)
{
    replacement.store(starter, std::memory_order_release);
}

} // namespace zel
