#include "Platform/CSafeWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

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

// Temporaries of this process that another program had moved away from their names when their
// writes ended: each holds the folder and the file, so that a later write removes the file once it
// stands at its name again, or lets it go once no name holds it. A few only, the oldest let go.
struct Abandoned {
    int folder;
    int file;
    std::string name;
};
constexpr size_t kAbandonedLimit = 16;
std::vector<Abandoned>& abandonedTemporaries()
{
    static std::vector<Abandoned> list;
    return list;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Whether name in folder is the regular file device/inode.
bool holds(int folder, const std::string& name, dev_t device, ino_t inode)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == device && info.st_ino == inode;
}

// Removes name from folder if it stands for the file open as fd. True when nothing more is to be
// done: removed, or no name holds the file any longer.
bool removeIfHeld(int folder, int fd, const std::string& name)
{
    struct stat made {};
    if (::fstat(fd, &made) != 0 || made.st_nlink == 0)
        return true;
    return holds(folder, name, made.st_dev, made.st_ino) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

void sweepAbandoned()
{
    std::lock_guard<std::mutex> guard(liveLock);
    std::vector<Abandoned>& list = abandonedTemporaries();
    for (size_t i = 0; i < list.size();) {
        if (removeIfHeld(list[i].folder, list[i].file, list[i].name)) {
            closeIfOpen(list[i].folder);
            closeIfOpen(list[i].file);
            list.erase(list.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

void abandon(int folder, int file, std::string name)
{
    std::lock_guard<std::mutex> guard(liveLock);
    std::vector<Abandoned>& list = abandonedTemporaries();
    if (list.size() >= kAbandonedLimit) {
        closeIfOpen(list.front().folder);
        closeIfOpen(list.front().file);
        list.erase(list.begin());
    }
    list.push_back({folder, file, std::move(name)});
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
// cannot sync a folder (EINVAL) keeps nothing there to sync; a folder that could be held only
// for its path, not read, cannot be synced by this process.
int syncFolder(int folder)
{
    if (::fsync(folder) == 0)
        return 0;
    return errno == EINVAL ? 0 : (errno == EBADF ? EACCES : errno);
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

CSafeWrite::Plan::Plan(Plan&& other) noexcept
{
    *this = std::move(other);
}

CSafeWrite::Plan& CSafeWrite::Plan::operator=(Plan&& other) noexcept
{
    if (this == &other)
        return *this;
    CSafeWrite::discard(*this);
    kind = other.kind;
    given = std::move(other.given);
    target = std::move(other.target);
    temporary = std::move(other.temporary);
    mode = other.mode;
    temporaryDevice = other.temporaryDevice;
    temporaryInode = other.temporaryInode;
    existed = other.existed;
    error = other.error;
    folder = std::exchange(other.folder, -1);
    temporaryFile = std::exchange(other.temporaryFile, -1);
    return *this;
}

CSafeWrite::Plan::~Plan()
{
    CSafeWrite::discard(*this);
}

CSafeWrite::Plan CSafeWrite::plan(const std::string& path, bool allowStream)
{
    // Every write this process begins first lets go of what earlier ones had to leave.
    sweepAbandoned();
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
    discard(plan);
    // The folder is held from here on, so that every later step is taken in this very folder.
    // One that may be searched but not read is held for its path only (it cannot be synced).
    const std::string folderPath = folderOf(plan.target);
    const char* folderName = folderPath.empty() ? "." : folderPath.c_str();
    int folder = ::open(folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == EACCES)
        folder = ::open(folderName, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string path = temporaryBeside(plan.target, nextNumber() % kNumberLimit);
        const std::string name = nameOf(path);
        const int fd =
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            break;
        // The plan keeps a descriptor of its own: the mode is set, and the file known, through it
        // after the caller closed the one it writes with.
        struct stat made {};
        const int own = ::fstat(fd, &made) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0) {
            const int error = errno;
            ::close(fd);
            ::unlinkat(folder, name.c_str(), 0);
            ::close(folder);
            errno = error;
            return -1;
        }
        // Held while the plan or this process keeps the file (its write, or an abandoned
        // temporary of this process): a sweep of any process, in any process namespace, that can
        // take the lock knows the file has no writer left.
        ::flock(own, LOCK_EX | LOCK_NB);
        plan.temporary = path;
        plan.temporaryDevice = made.st_dev;
        plan.temporaryInode = made.st_ino;
        plan.folder = folder;
        plan.temporaryFile = own;
        std::lock_guard<std::mutex> guard(liveLock);
        liveTemporaries().insert(name);
        return fd;
    }
    const int error = errno;
    ::close(folder);
    errno = error;
    return -1;
}

void CSafeWrite::discard(Plan& plan)
{
    if (plan.temporaryFile < 0) {
        closeIfOpen(plan.folder);
        return;
    }
    // Only the file this plan made is removed: whatever stands at its name now only if it is.
    const std::string name = nameOf(plan.temporary);
    if (!removeIfHeld(plan.folder, plan.temporaryFile, name)) {
        abandon(plan.folder, plan.temporaryFile, name);
        plan.folder = -1;
        plan.temporaryFile = -1;
    }
    closeIfOpen(plan.folder);
    closeIfOpen(plan.temporaryFile);
    forget(plan.temporary);
}

namespace {

// Where the file system cannot exchange or refuse to replace (some network and user-space file
// systems), the check before the rename is all there is.
bool renameFlagsUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

int CSafeWrite::replace(Plan& plan, bool folderSyncRequired)
{
    auto fail = [&](int error) {
        discard(plan);
        return error;
    };
    if (plan.kind != Kind::replace)
        return fail(plan.error != 0 ? plan.error : EINVAL);
    if (plan.temporaryFile < 0)
        return EINVAL;
    const int folder = plan.folder;
    const std::string name = nameOf(plan.temporary);
    const std::string targetName = nameOf(plan.target);
    const char* const from = name.c_str();
    const char* const to = targetName.c_str();
    // On the file itself, never through what its name may lead to by now.
    if (::fchmod(plan.temporaryFile, plan.mode) != 0)
        return fail(errno);
    constexpr int kPlaceTries = 8;
    for (int attempt = 0;; ++attempt) {
        // Only the very file createTemporary() made is put in place, not one put at its name since.
        struct stat made {};
        if (::fstatat(folder, from, &made, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        if (!S_ISREG(made.st_mode) || made.st_dev != plan.temporaryDevice || made.st_ino != plan.temporaryInode)
            return fail(kNotRegular);
        // Something else may have been put in the file's place since the plan was made.
        struct stat info {};
        bool present = true;
        if (::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode))
                return fail(EISDIR);
            if (!S_ISREG(info.st_mode))
                return fail(kNotRegular);
        } else if (errno == ENOENT) {
            present = false;
        } else {
            return fail(errno);
        }
        // Nothing is ever renamed over: a regular file is exchanged with the temporary, and where
        // nothing stood the rename fails should something stand there by now. What another
        // program put at either name between the look above and the rename is found below and
        // moved back, as far as it is where the rename put it.
        if (::renameat2(folder, from, folder, to, present ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
            if ((errno == EEXIST || errno == ENOENT) && attempt + 1 < kPlaceTries)
                continue;
            if (!renameFlagsUnsupported(errno))
                return fail(errno);
            if (::renameat(folder, from, folder, to) != 0)
                return fail(errno);
            if (!holds(folder, to, plan.temporaryDevice, plan.temporaryInode))
                return fail(kNotRegular);
            break;
        }
        // The target must now hold a regular file: this write's, or a later write's of the same
        // file (two threads, or two processes without the folder lock), which took it as any later
        // write does. Anything else came from the temporary's name, put there by another program:
        // it goes back there, and what stands there now (the file that was replaced, or this
        // write's own, which the other program put back) to the target; should nothing stand there,
        // the target is left empty rather than hold a node no write may follow.
        bool movedBack = false;
        struct stat placed {};
        if (::fstatat(folder, to, &placed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(placed.st_mode)) {
            if (::renameat2(folder, to, folder, from, RENAME_NOREPLACE) != 0)
                ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
            if (!holds(folder, to, plan.temporaryDevice, plan.temporaryInode))
                return fail(kNotRegular);
            movedBack = true;
        }
        if (present && !movedBack) {
            // What stood at the target is now at the temporary's name: a regular file goes (the one
            // looked at, or one a write of the same file put there since); a pipe, device, socket or
            // folder put at the target between the look and the exchange goes back to it. A link
            // does not: a later write would follow it; it stays at the temporary's name.
            struct stat old {};
            if (::fstatat(folder, from, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(old.st_mode)) {
                if (S_ISREG(old.st_mode)) {
                    ::unlinkat(folder, from, 0);
                } else {
                    if (holds(folder, to, plan.temporaryDevice, plan.temporaryInode))
                        ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
                    // Should the file looked at have come to the temporary's name meanwhile, it,
                    // not the other program's node, is what the target keeps.
                    if (holds(folder, from, info.st_dev, info.st_ino))
                        ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
                    return fail(S_ISDIR(old.st_mode) ? EISDIR : kNotRegular);
                }
            }
        }
        break;
    }
    forget(plan.temporary);
    const int synced = syncFolder(folder);
    closeIfOpen(plan.folder);
    closeIfOpen(plan.temporaryFile);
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

namespace {

// A temporary of a write that was refused or given up is without a writer within moments; one
// this young may still be between its making and its lock.
constexpr int64_t kUnheldTemporarySeconds = 30;

// Whether the regular file looked at as info stands at name in folder and no writer holds it:
// the caller's own file, opened without following a link, its lock free. lock receives the open
// file, which keeps the lock until closed.
bool isUnheld(int folder, const std::string& name, const struct stat& info, int& lock)
{
    lock = -1;
    if (info.st_uid != ::geteuid())
        return false;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lock = fd;
    return true;
}

} // namespace

int CSafeWrite::removeStaleTemporaries(const std::string& folder, int64_t nowSeconds, int64_t minimumAgeSeconds)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    const int at = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        pid_t pid = 0;
        if (!isTemporaryName(name, pid))
            continue;
        struct stat info {};
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const int64_t age = nowSeconds - int64_t(info.st_mtim.tv_sec);
        if (age < std::min(minimumAgeSeconds, kUnheldTemporarySeconds))
            continue;
        // EPERM: a process of that number runs, under another user. This process's own number:
        // a leftover of an earlier process of that number unless this one is writing it.
        if (pid == ::getpid() ? isLive(name) : (::kill(pid, 0) == 0 || errno != ESRCH))
            continue;
        // A writer of another process namespace is not seen by its number: the age tells, or,
        // for a file of this user, the writer's lock, which no live write lets go.
        int lock = -1;
        if (age < minimumAgeSeconds && !isUnheld(at, name, info, lock))
            continue;
        if (::unlinkat(at, name.c_str(), 0) == 0)
            ++removed;
        if (lock >= 0)
            ::close(lock);
    }
    ::closedir(dir);
    return removed;
}

} // namespace zel
