#include "Platform/CSafeWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "Platform/CRandomBytes.h"

namespace zel {

namespace {

constexpr uint64_t kNumberLimit = 1'000'000'000'000'000'000ull;
constexpr int kNameTries = 100;

// The names (without folder) of the temporaries this process made and has not yet put in place or
// removed: a leftover under this process's own number that is not among them was left by an
// earlier process of that number. Their random parts keep names of different folders apart.
std::mutex liveLock;
std::set<std::string>& liveTemporaries()
{
    static std::set<std::string> names;
    return names;
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void forget(const std::string& temporary)
{
    std::lock_guard<std::mutex> guard(liveLock);
    liveTemporaries().erase(nameOf(temporary));
}

bool isLive(const std::string& name)
{
    std::lock_guard<std::mutex> guard(liveLock);
    return liveTemporaries().count(name) != 0;
}

// A number nobody can foresee, so that no one can put anything at a name before a save takes it.
uint64_t randomNumber()
{
    uint64_t value = 0;
    if (fillRandomBytes(&value, sizeof value) == sizeof value)
        return value;
    // No randomness at all: still new for every call; O_EXCL keeps it safe, only not unforeseeable.
    static std::atomic<uint64_t> counter{0};
    value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (counter.fetch_add(1, std::memory_order_relaxed) << 40) ^ uint64_t(::getpid());
    value ^= value >> 31;
    value *= 0x9E3779B97F4A7C15ull;
    return value ^ (value >> 29);
}

// The permission bits a file this process makes gets, as with any tool: 0644 less the umask
// (read from the process's status, as setting it to learn it would race with other threads).
mode_t newFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return 0644 & ~mask;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The rename is durable only once the folder's entry is. 0 or the error; a file system that
// cannot sync a folder (EINVAL) keeps nothing there to sync.
int syncFolder(const std::string& path)
{
    const std::string folder = folderOf(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result == EINVAL ? 0 : result;
}

// Follows symbolic links to the path they finally lead to; false after too many.
bool followLinks(const std::string& path, std::string& out)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            out = current;
            return true;
        }
        std::string target(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size())
            return false;
        target.resize(size_t(n));
        if (target[0] != '/')
            target = folderOf(current) + target;
        current = std::move(target);
    }
    return false;
}

bool allDigits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end || end - begin > 19)
        return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

CSafeWrite::Plan CSafeWrite::plan(const std::string& path, bool allowStream)
{
    Plan plan;
    if (path.empty()) {
        plan.error = ENOENT;
        return plan;
    }
    // What the system reaches through the path decides first: a link the system makes up (a
    // process's descriptor under /proc, whose text reads "pipe:[N]") has no path to follow as
    // text, and a device or pipe is written through the path as given.
    plan.given = path;
    struct stat reached {};
    if (::stat(path.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode)) {
        // For the caller's words only; what the text of such a link names may not exist.
        if (!followLinks(path, plan.target))
            plan.target = path;
        if (S_ISDIR(reached.st_mode)) {
            plan.error = EISDIR;
        } else if (allowStream && !S_ISSOCK(reached.st_mode)) {
            plan.kind = Kind::stream;
        } else {
            plan.error = kNotRegular;
        }
        return plan;
    }
    if (!followLinks(path, plan.target)) {
        plan.error = ELOOP;
        return plan;
    }
    plan.mode = newFileMode();
    struct stat info {};
    if (::lstat(plan.target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            plan.error = errno;
            return plan;
        }
    } else if (S_ISREG(info.st_mode)) {
        plan.existed = true;
        plan.mode = info.st_mode & 07777;
    } else if (S_ISDIR(info.st_mode)) {
        plan.error = EISDIR;
        return plan;
    } else if (allowStream && !S_ISSOCK(info.st_mode)) {
        plan.kind = Kind::stream;
        return plan;
    } else {
        plan.error = kNotRegular;
        return plan;
    }
    plan.kind = Kind::replace;
    return plan;
}

int CSafeWrite::createTemporary(Plan& plan)
{
    return createTemporary(plan, randomNumber);
}

int CSafeWrite::createTemporary(Plan& plan, const std::function<uint64_t()>& nextNumber)
{
    if (plan.kind != Kind::replace) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string name = temporaryBeside(plan.target, nextNumber() % kNumberLimit);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        struct stat made {};
        if (::fstat(fd, &made) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(name.c_str());
            errno = error;
            return -1;
        }
        plan.temporary = name;
        plan.temporaryDevice = made.st_dev;
        plan.temporaryInode = made.st_ino;
        std::lock_guard<std::mutex> guard(liveLock);
        liveTemporaries().insert(nameOf(name));
        return fd;
    }
    errno = EEXIST;
    return -1;
}

void CSafeWrite::discard(const Plan& plan)
{
    if (plan.temporary.empty())
        return;
    // Only the file this plan made: whatever stands at the name now is removed only if it is.
    struct stat info {};
    if (::lstat(plan.temporary.c_str(), &info) == 0 && info.st_dev == plan.temporaryDevice &&
        info.st_ino == plan.temporaryInode)
        ::unlink(plan.temporary.c_str());
    forget(plan.temporary);
}

int CSafeWrite::replace(const Plan& plan, bool folderSyncRequired)
{
    auto fail = [&](int error) {
        discard(plan);
        return error;
    };
    if (plan.kind != Kind::replace)
        return fail(plan.error != 0 ? plan.error : EINVAL);
    if (plan.temporary.empty())
        return EINVAL;
    // Only the very file createTemporary() made is put in place, not one put at its name since.
    struct stat made {};
    if (::lstat(plan.temporary.c_str(), &made) != 0)
        return fail(errno);
    if (!S_ISREG(made.st_mode) || made.st_dev != plan.temporaryDevice || made.st_ino != plan.temporaryInode)
        return fail(kNotRegular);
    // Something else may have been put in the file's place since the plan was made.
    struct stat info {};
    if (::lstat(plan.target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return fail(EISDIR);
        if (!S_ISREG(info.st_mode))
            return fail(kNotRegular);
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    if (::chmod(plan.temporary.c_str(), plan.mode) != 0)
        return fail(errno);
    if (::rename(plan.temporary.c_str(), plan.target.c_str()) != 0)
        return fail(errno);
    forget(plan.temporary);
    const int synced = syncFolder(plan.target);
    return folderSyncRequired ? synced : 0;
}

int CSafeWrite::openStream(const Plan& plan)
{
    if (plan.kind != Kind::stream) {
        errno = EINVAL;
        return -1;
    }
    // No O_CREAT, no O_TRUNC: a device or pipe is written as it is, nothing is made.
    const int fd = ::open(plan.given.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : (S_ISREG(info.st_mode) ? EEXIST : errno);
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int CSafeWrite::writeAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += size_t(put);
    }
    return 0;
}

std::string CSafeWrite::reasonOf(int error)
{
    if (error == EISDIR)
        return "it is a folder";
    if (error == kNotRegular)
        return "it is not a regular file";
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::string CSafeWrite::temporaryBeside(const std::string& path, uint64_t number)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string tail = "." + std::to_string(::getpid()) + "-" + std::to_string(number) + ".tmp";
    // A file name has at most 255 bytes; the name part gives way (the temporary's name is only
    // ever read back for its number and process).
    constexpr size_t kNameMax = 255;
    if (1 + name.size() + tail.size() > kNameMax)
        name.resize(kNameMax - 1 - tail.size());
    return folderOf(path) + "." + name + tail;
}

bool CSafeWrite::isTemporaryName(const std::string& name, pid_t& pid)
{
    // "." name "." pid "-" n ".tmp", name not empty.
    static const std::string suffix = ".tmp";
    if (name.size() < 1 + 1 + 1 + 1 + 1 + 1 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t end = name.size() - suffix.size();
    const size_t dash = name.rfind('-', end - 1);
    if (dash == std::string::npos || !allDigits(name, dash + 1, end))
        return false;
    const size_t dot = name.rfind('.', dash - 1);
    if (dot == std::string::npos || dot < 2 || !allDigits(name, dot + 1, dash))
        return false;
    const long long value = std::atoll(name.substr(dot + 1, dash - dot - 1).c_str());
    if (value <= 0 || value > 0x3FFFFFFF)
        return false;
    pid = pid_t(value);
    return true;
}

int CSafeWrite::removeStaleTemporaries(const std::string& folder, int64_t nowSeconds, int64_t minimumAgeSeconds)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        pid_t pid = 0;
        if (!isTemporaryName(name, pid))
            continue;
        const std::string path = base + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (nowSeconds - int64_t(info.st_mtim.tv_sec) < minimumAgeSeconds)
            continue;
        // EPERM: a process of that number runs, under another user. This process's own number:
        // a leftover of an earlier process of that number unless this one is writing it.
        if (pid == ::getpid() ? isLive(name) : (::kill(pid, 0) == 0 || errno != ESRCH))
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace zel
