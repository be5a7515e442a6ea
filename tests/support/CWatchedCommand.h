#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

// A command judged hung by its progress, not by the time it takes: on a loaded machine a run
// that works takes as long as the machine gives it (minutes beside busy cores), while a run that
// waits for something that never comes uses no CPU time and writes nothing. The command runs in
// a process group of its own; every poll takes the CPU time of the group's threads (with what
// ended children used) and the sizes of the files named. A run in which none of that moved, and
// no process came or went, for a whole stretch has hung: its group is killed. Threads that run
// whether the rest works or waits (a host's engine, which plays its cycles on) are named, and
// their time is no progress. A run that has used far more CPU time than the work takes, which
// spins without end, is killed too.
struct CProgressLimits {
    // The stretch of real time without progress after which a run has hung. Long beside the
    // few seconds a working run ever goes without any.
    double stallSeconds = 60.0;
    // CPU time below which a stretch counts as no progress: what a process that waits may still
    // use (a timer's wake-ups), far less than any share a busy machine leaves a working one.
    double idleCpuSeconds = 0.5;
    // The CPU time, all threads' together, after which a run spins rather than works.
    double cpuBudgetSeconds = 600.0;
    // Beginnings of the names of threads whose CPU time is no progress.
    std::vector<std::string> idleThreads;
    // The share of real time the run's processes get until shareUntil: below 1 the group is
    // stopped and continued in turn, running a slice as long as a busy core gives each of the
    // programs it runs, as on a machine whose every core is taken by others, without taking a
    // core from anything else.
    double share = 1.0;
    std::chrono::steady_clock::time_point shareUntil{};
};

struct CWatchedRun {
    // The exit status, 128 + the signal for a run a signal ended (as a shell reports it).
    int status = -1;
    // Killed for making no progress, or for spinning past the budget.
    bool stalled = false;
    bool overBudget = false;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    // For a run that was ended: each of its threads as it was then, "name state wait-channel",
    // one a line; where it waited shows whether it waited for itself.
    std::string threads;

    bool hung() const noexcept { return stalled || overBudget; }
};

namespace watched {

// The name and the fields after it of a /proc stat line (the name may hold spaces and
// parentheses: the fields follow its last ')'); false for a line of another form.
inline bool statFields(const std::string& path, std::string& name, std::istringstream& fields)
{
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line))
        return false;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > line.size())
        return false;
    name = line.substr(open + 1, close - open - 1);
    fields.str(line.substr(close + 2));
    return true;
}

// Fields 14 and 15 (utime, stime) and 16 and 17 (cutime, cstime) of a stat line, read from
// fields that stand at field `next`.
inline bool statTimes(std::istringstream& fields, int next, int64_t (&times)[4])
{
    std::string skip;
    for (int i = next; i < 14; ++i)
        fields >> skip;
    fields >> times[0] >> times[1] >> times[2] >> times[3];
    return bool(fields);
}

// The CPU time, in clock ticks, of a group's processes: all of it (their threads' and their
// ended children's), and the part that counts as progress (without the idle threads'); and the
// processes' ids.
inline void groupTicks(pid_t group, const std::vector<std::string>& idleThreads, int64_t& all, int64_t& working,
                       std::set<pid_t>& members)
{
    members.clear();
    all = 0;
    working = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (id <= 0 || *end != '\0')
            continue;
        const std::string folder = "/proc/" + std::string(entry->d_name);
        std::string name;
        std::istringstream fields;
        if (!statFields(folder + "/stat", name, fields))
            continue;
        std::string state;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        int64_t times[4] = {};
        if (!fields || pgrp != group || !statTimes(fields, 6, times))
            continue;
        members.insert(pid_t(id));
        all += times[0] + times[1] + times[2] + times[3];
        working += times[2] + times[3];
        DIR* tasks = opendir((folder + "/task").c_str());
        if (tasks == nullptr)
            continue;
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::istringstream taskFields;
            int64_t taskTimes[4] = {};
            if (!statFields(folder + "/task/" + task->d_name + "/stat", name, taskFields) ||
                !statTimes(taskFields, 3, taskTimes))
                continue;
            bool idle = false;
            for (const std::string& prefix : idleThreads)
                idle = idle || name.compare(0, prefix.size(), prefix) == 0;
            if (!idle)
                working += taskTimes[0] + taskTimes[1];
        }
        closedir(tasks);
    }
    closedir(proc);
}

// The threads of the processes, one a line: name, state and the kernel function it waits in.
inline std::string describeThreads(const std::set<pid_t>& members)
{
    std::string out;
    for (pid_t member : members) {
        const std::string folder = "/proc/" + std::to_string(member) + "/task";
        DIR* tasks = opendir(folder.c_str());
        if (tasks == nullptr)
            continue;
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::string name, state, wait;
            std::istringstream fields;
            if (!statFields(folder + "/" + task->d_name + "/stat", name, fields))
                continue;
            fields >> state;
            std::ifstream channel(folder + "/" + task->d_name + "/wchan");
            std::getline(channel, wait);
            out += "  " + std::to_string(member) + "/" + task->d_name + " " + name + " " + state + " " + wait + "\n";
        }
        closedir(tasks);
    }
    return out;
}

inline std::vector<int64_t> fileSizes(const std::vector<std::string>& files)
{
    std::vector<int64_t> sizes;
    for (const std::string& f : files) {
        struct stat info {};
        sizes.push_back(::stat(f.c_str(), &info) == 0 ? int64_t(info.st_size) : -1);
    }
    return sizes;
}

} // namespace watched

// Runs command with sh, standard input from /dev/null, standard output and error into log, until
// it ends or is judged hung; watched names the files whose growth is progress (the log is one).
inline CWatchedRun runWatched(const std::string& command, const std::string& log,
                              const std::vector<std::string>& watched = {}, const CProgressLimits& limits = {})
{
    using Clock = std::chrono::steady_clock;
    CWatchedRun run;
    std::vector<std::string> files(watched);
    files.push_back(log);
    const Clock::time_point started = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Either side may set the group first; the child's exec must not race it.
    setpgid(child, child);
    // The group is signalled only while its leader is unreaped, so its id names no other.
    std::mutex shareMutex;
    std::condition_variable shareWake;
    bool ended = false;
    std::thread shareThread;
    if (limits.share < 1.0)
        shareThread = std::thread([&] {
            const std::chrono::microseconds slice(3000);
            const auto stopped = std::chrono::duration_cast<std::chrono::microseconds>(slice / limits.share - slice);
            std::unique_lock<std::mutex> lock(shareMutex);
            while (!ended && Clock::now() < limits.shareUntil) {
                shareWake.wait_for(lock, slice, [&] { return ended; });
                if (ended)
                    break;
                kill(-child, SIGSTOP);
                shareWake.wait_for(lock, stopped, [&] { return ended; });
                kill(-child, SIGCONT);
            }
        });
    auto endShare = [&] {
        if (!shareThread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(shareMutex);
            ended = true;
        }
        shareWake.notify_all();
        shareThread.join();
        kill(-child, SIGCONT);
    };
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::set<pid_t> members;
    int64_t allTicks = 0, ticks = 0;
    watched::groupTicks(child, limits.idleThreads, allTicks, ticks, members);
    // What the run had at the last sign of progress, and when.
    int64_t markTicks = ticks;
    std::set<pid_t> markMembers = members;
    std::vector<int64_t> markSizes = watched::fileSizes(files);
    Clock::time_point markTime = Clock::now();
    int64_t mostTicks = allTicks;
    int raw = 0;
    // Readable once the command has ended (Linux 5.3 on).
    const int childEnd = int(syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        siginfo_t exited{};
        if (waitid(P_PID, id_t(child), &exited, WEXITED | WNOHANG | WNOWAIT) != 0) {
            endShare();
            raw = -1;
            break;
        }
        if (exited.si_pid == child) {
            endShare();
            // The unreaped leader holds the time of the children it waited for.
            watched::groupTicks(child, limits.idleThreads, allTicks, ticks, members);
            mostTicks = std::max(mostTicks, allTicks);
            waitpid(child, &raw, 0);
            break;
        }
        // A look at the group reads every process's entry in /proc: once a second, or at once
        // when the command ends.
        pollfd ending{childEnd, POLLIN, 0};
        if (childEnd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else if (poll(&ending, 1, 1000) > 0)
            continue;
        watched::groupTicks(child, limits.idleThreads, allTicks, ticks, members);
        mostTicks = std::max(mostTicks, allTicks);
        const std::vector<int64_t> sizes = watched::fileSizes(files);
        const Clock::time_point now = Clock::now();
        if (double(std::llabs(ticks - markTicks)) * tick >= limits.idleCpuSeconds || members != markMembers ||
            sizes != markSizes) {
            markTicks = ticks;
            markMembers = members;
            markSizes = sizes;
            markTime = now;
        }
        run.stalled = std::chrono::duration<double>(now - markTime).count() >= limits.stallSeconds;
        run.overBudget = double(mostTicks) * tick >= limits.cpuBudgetSeconds;
        if (run.hung()) {
            endShare();
            run.threads = watched::describeThreads(members);
            kill(-child, SIGKILL);
            waitpid(child, &raw, 0);
            break;
        }
    }
    if (childEnd >= 0)
        ::close(childEnd);
    // Whatever the command left running in its group goes with it (a group with a member left
    // keeps its id, so the signal reaches no other).
    if (!run.hung() && (watched::groupTicks(child, limits.idleThreads, allTicks, ticks, members), !members.empty()))
        kill(-child, SIGKILL);
    run.cpuSeconds = double(mostTicks) * tick;
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (raw == -1)
        run.status = -1;
    else if (WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        run.status = 128 + WTERMSIG(raw);
    return run;
}

} // namespace zel::test
