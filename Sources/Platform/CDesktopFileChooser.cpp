/*
 * Shows a file dialog by running zenity or kdialog as a child process and turning its printed
 * lines into paths. start spawns the program with its stdout on a pipe and registers a watch and a
 * timer with the main loop; both lead to advance, which reaps, reads, answers and cleans up. Each
 * dialog is a Run owned by the runs map, and it stays there until it has been answered and its
 * process has been reaped.
 */
#include "Platform/CDesktopFileChooser.h"
#include "Platform/CProgramStarter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zel {

namespace {

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder as a positional argument: never taken for an option.
std::string folderArgument(const std::string& folder)
{
    if (folder.empty())
        return ".";
    if (folder[0] == '-')
        return "./" + folder;
    return folder;
}

std::string joinFolder(const std::string& folder, const std::string& name)
{
    // folderArgument never returns an empty string, so back() is valid. An empty folder with
    // "a.wav" gives "./a.wav", and "/" with "a.wav" gives "/a.wav".
    std::string path = folderArgument(folder);
    if (path.back() != '/')
        path += '/';
    return path + name;
}

// The description as zenity's filter syntax "NAME | PATTERN" allows it.
std::string filterName(std::string description)
{
    // A bar would end the name early, and a newline separates whole filters in kdialog's argument.
    for (char& c : description)
        if (c == '|' || c == '\n')
            c = ' ';
    return description;
}

} // namespace

CDesktopFileChooser::~CDesktopFileChooser()
{
    std::map<uint64_t, std::unique_ptr<Run>> left;
    {
        std::lock_guard<std::mutex> guard(runsLock);
        // Swapped out so that the lock is not held while waiting for the programs. The done
        // callbacks of these runs are dropped without being called.
        left.swap(runs);
    }
    CMainLoop* loop = CMainLoop::getMain();
    for (auto& [id, run] : left) {
        if (loop != nullptr) {
            if (run->watch != 0)
                loop->removeWatch(run->watch);
            if (run->timer != 0)
                loop->removeTimer(run->timer);
        }
        if (run->fd >= 0)
            ::close(run->fd);
        // Only a program not yet reaped has a positive pid here. The wait blocks until it has
        // exited, so that no zombie is left.
        if (run->pid > 0) {
            ::kill(run->pid, SIGTERM);
            int status = 0;
            while (::waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

std::string CDesktopFileChooser::findProgram()
{
    for (const char* program : {"zenity", "kdialog"}) {
        std::string found = CProgramStarter::findProgram(program);
        if (!found.empty())
            return found;
    }
    return {};
}

std::vector<std::string> CDesktopFileChooser::buildArguments(const std::string& program,
                                                             const CFileChooserRequest& request)
{
    using Mode = CFileChooserRequest::Mode;
    std::vector<std::string> args;
    const bool multiple = request.multiple && request.mode == Mode::openFile;
    if (baseName(program) == "kdialog") {
        std::string filter;
        for (const auto& [extension, description] : request.filters) {
            if (!filter.empty())
                filter += '\n';
            // Extension "wav" with "Wave audio" becomes "*.wav|Wave audio", and further filters
            // follow on new lines. The zenity form below puts the name first: "Wave audio |
            // *.wav".
            filter += "*." + extension + "|" + filterName(description);
        }
        if (request.parentWindow != 0)
            args = {"--attach", std::to_string(request.parentWindow)};
        switch (request.mode) {
        case Mode::chooseFolder:
            args.insert(args.end(), {"--getexistingdirectory", folderArgument(request.startFolder)});
            return args;
        case Mode::saveFile:
            args.insert(args.end(), {"--getsavefilename", joinFolder(request.startFolder, request.proposedName)});
            break;
        case Mode::openFile:
            args.insert(args.end(), {"--getopenfilename", folderArgument(request.startFolder)});
            break;
        }
        if (!filter.empty())
            args.push_back(filter);
        if (multiple) {
            args.push_back("--multiple");
            args.push_back("--separate-output");
        }
        return args;
    }
    args.push_back("--file-selection");
    switch (request.mode) {
    case Mode::chooseFolder:
        args.push_back("--directory");
        break;
    case Mode::saveFile:
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        break;
    case Mode::openFile:
        break;
    }
    if (multiple) {
        args.push_back("--multiple");
        // zenity's default separator is a bar; with newlines parseOutput can read the output of
        // both programs.
        args.push_back("--separator=\n");
    }
    // Joining an empty name leaves a trailing slash, "/music/" for "/music", so that zenity opens
    // the folder itself instead of selecting it in its parent.
    if (request.mode == Mode::saveFile)
        args.push_back("--filename=" + joinFolder(request.startFolder, request.proposedName));
    else if (!request.startFolder.empty())
        args.push_back("--filename=" + joinFolder(request.startFolder, ""));
    if (request.mode != Mode::chooseFolder)
        for (const auto& [extension, description] : request.filters)
            args.push_back("--file-filter=" + filterName(description) + " | *." + extension);
    // zenity 3 (Debian 12's) makes the dialog transient for the window and sets its modal hint.
    if (request.parentWindow != 0) {
        args.push_back("--modal");
        args.push_back("--attach=" + std::to_string(request.parentWindow));
    }
    return args;
}

std::vector<std::string> CDesktopFileChooser::parseOutput(const std::string& output)
{
    std::vector<std::string> paths;
    size_t start = 0;
    // For example "/a", an empty line and "/b" give two paths: empty lines are skipped, and the
    // last line needs no newline.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(std::move(line));
        start = end + 1;
    }
    return paths;
}

int32_t CDesktopFileChooser::getRunningCount() const
{
    // An answered dialog still counts until its process has been reaped and its run erased.
    std::lock_guard<std::mutex> guard(runsLock);
    return int32_t(runs.size());
}

bool CDesktopFileChooser::start(const CFileChooserRequest& request, Done done)
{
    CMainLoop* loop = CMainLoop::getMain();
    const std::string program = findProgram();
    if (loop == nullptr || program.empty() || !done)
        return false;

    std::vector<std::string> args = buildArguments(program, request);
    // The pointers lead into name and args, so neither string storage may change before the spawn.
    std::vector<char*> argv;
    std::string name = baseName(program);
    argv.push_back(name.data());
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program except for the copy made on its
    // stdout. The parent closes its own write end after the spawn, since otherwise the read end
    // would never report end of output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The program's warnings are not ours to show in the host's output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);

    auto run = std::make_unique<Run>();
    run->owner = this;
    run->pid = pid;
    run->fd = pipeFds[0];
    run->multiple = request.multiple && request.mode == CFileChooserRequest::Mode::openFile;
    run->done = std::move(done);
    // The map takes over the unique_ptr but the Run keeps its address, so raw stays valid for the
    // loop's callbacks until the entry is erased.
    Run* raw = run.get();
    {
        std::lock_guard<std::mutex> guard(runsLock);
        run->id = nextId++;
        runs.emplace(raw->id, std::move(run));
    }
    CMainLoop::WatchId watch = 0;
    CMainLoop::TimerId timer = 0;
    const bool watched = loop->addWatch(raw->fd, &onReadable, raw, watch) == 0;
    if (watched)
        raw->watch = watch;
    // The watch reports output, not the end of the process: once the pipe is closed, only this
    // timer brings advance back to reap the program. If either registration fails, the program is
    // stopped and reaped here and the run is erased.
    if (!watched || loop->addTimer(kEndPollNs, &onTimer, raw, timer) != 0) {
        stopWatching(raw);
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(runsLock);
        runs.erase(raw->id);
        return false;
    }
    raw->timer = timer;
    return true;
}

void CDesktopFileChooser::onReadable(CMainLoop::WatchId, int, void* user)
{
    Run* run = static_cast<Run*>(user);
    run->owner->advance(run);
}

void CDesktopFileChooser::onTimer(CMainLoop::TimerId, void* user)
{
    Run* run = static_cast<Run*>(user);
    run->owner->advance(run);
}

void CDesktopFileChooser::readOutput(Run* run)
{
    if (run->fd < 0)
        return;
    char buffer[4096];
    // The pipe is non-blocking, so this drains what is there and returns on EAGAIN with the watch
    // kept. End of output, a read error or too much output closes the pipe.
    while (true) {
        const ssize_t n = ::read(run->fd, buffer, sizeof buffer);
        if (n > 0) {
            if (run->output.size() + size_t(n) > kMaxOutputBytes) {
                run->overflow = true;
                // After tryReap has reaped the program the pid is -1, and kill with -1 would
                // signal every process it has permission to signal.
                if (run->pid > 0)
                    ::kill(run->pid, SIGTERM);
                break;
            }
            run->output.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // more to come
        break;      // end of output, or a read error
    }
    stopWatching(run);
}

void CDesktopFileChooser::stopWatching(Run* run)
{
    // Unwatched before closing, because the descriptor number may be reused at once. The cleared
    // fields let advance call this again on later ticks without effect.
    if (run->watch != 0)
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeWatch(run->watch);
    run->watch = 0;
    if (run->fd >= 0)
        ::close(run->fd);
    run->fd = -1;
}

bool CDesktopFileChooser::tryReap(Run* run)
{
    if (run->pid <= 0)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(run->pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return false;
    // Reaped by someone else (a host that reaps every child): the output is the answer, and
    // none is a cancel.
    run->exitedOk = result < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Marks the run as reaped: later calls return true at once, and no signal goes to a pid the
    // system may have reused.
    run->pid = -1;
    return true;
}

void CDesktopFileChooser::advance(Run* run)
{
    // Reaped before the last read: what an ended program printed is all in the pipe by then.
    const bool ended = tryReap(run);
    readOutput(run);
    Done answer;
    std::vector<std::string> paths;
    if (run->done) {
        // Only finished lines count here: "/a/b.wav" followed by a newline is a path, while
        // "/a/b.w" without one may be half a path and waits for more output.
        const size_t lastEnd = run->output.rfind('\n');
        const std::vector<std::string> whole =
            lastEnd == std::string::npos ? std::vector<std::string>() : parseOutput(run->output.substr(0, lastEnd));
        if (run->overflow) {
            answer = std::move(run->done);
        } else if (!run->multiple && !whole.empty()) {
            // The chosen path: the program is done with the user, whenever it ends.
            answer = std::move(run->done);
            paths.push_back(whole.front());
        } else if (ended) {
            answer = std::move(run->done);
            // The program has ended, so a last line without a newline counts too. A failed exit,
            // such as a cancel, answers with no paths.
            if (run->exitedOk)
                paths = parseOutput(run->output);
        }
    }
    if (!run->done)
        stopWatching(run);
    if (!run->done && ended) {
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(run->timer);
        run->timer = 0;
        // Declared before the guard, so that the Run is destroyed after the lock is released.
        std::unique_ptr<Run> taken;
        std::lock_guard<std::mutex> guard(runsLock);
        auto it = runs.find(run->id);
        if (it != runs.end()) {
            taken = std::move(it->second);
            runs.erase(it);
        }
    }
    // Called last, with the lock released and neither run nor this object used afterwards, so the
    // callback may start another dialog.
    if (answer)
        answer(std::move(paths));
}

} // namespace zel
