#include "vsthost/CHostFile.h"

#include "Platform/CSafeWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel {

namespace {

std::string reasonOf(int error)
{
    return std::strerror(error);
}

} // namespace

bool CHostFile::read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, int64_t maxBytes)
{
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + reasonOf(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + reasonOf(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": " + (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        ::close(fd);
        return false;
    }
    if (info.st_size > maxBytes) {
        error = "cannot read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MB";
        ::close(fd);
        return false;
    }
    // The file may grow while it is read: at most one byte beyond the limit is looked for.
    std::vector<uint8_t> read;
    read.reserve(size_t(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + reasonOf(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        read.insert(read.end(), buffer, buffer + got);
        if (int64_t(read.size()) > maxBytes) {
            error = "cannot read " + path + ": larger than " + std::to_string(maxBytes >> 20) + " MB";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    bytes = std::move(read);
    return true;
}

bool CHostFile::write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    CSafeWrite::Plan plan = CSafeWrite::plan(path, true);
    auto fail = [&](int reason) {
        error = "cannot write " + path + ": " + CSafeWrite::reasonOf(reason);
        return false;
    };
    if (plan.kind == CSafeWrite::Kind::refused)
        return fail(plan.error);
    if (plan.kind == CSafeWrite::Kind::stream) {
        // A device or a pipe takes the bytes as they come, as it would from any tool.
        const int fd = CSafeWrite::openStream(plan);
        if (fd < 0)
            return fail(errno);
        const int written = CSafeWrite::writeAll(fd, bytes.data(), bytes.size());
        const int closed = ::close(fd) != 0 ? errno : 0;
        if (written != 0 || closed != 0)
            return fail(written != 0 ? written : closed);
        return true;
    }
    // A temporary no one else made; a leftover of an earlier run, of this process's number or
    // another's, is passed over.
    const int fd = CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return fail(errno);
    int reason = CSafeWrite::writeAll(fd, bytes.data(), bytes.size());
    if (reason == 0 && ::fsync(fd) != 0)
        reason = errno;
    if (::close(fd) != 0 && reason == 0)
        reason = errno;
    if (reason != 0) {
        CSafeWrite::discard(plan);
        return fail(reason);
    }
    if (const int replaced = CSafeWrite::replace(plan); replaced != 0)
        return fail(replaced);
    return true;
}

const char* CHostFile::replacedNote(const std::string& path)
{
    const CSafeWrite::Plan plan = CSafeWrite::plan(path, true);
    if (plan.kind == CSafeWrite::Kind::replace && plan.existed)
        return " (replaced the file of that name)";
    if (plan.kind == CSafeWrite::Kind::stream)
        return " (written to the device or pipe of that name)";
    return "";
}

bool CHostFile::folderIsThere(const std::string& path, std::string& error)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return true;
    const std::string folder = path.substr(0, slash + 1);
    struct stat info {};
    int reason = 0;
    if (::stat(folder.c_str(), &info) != 0)
        reason = errno;
    else if (!S_ISDIR(info.st_mode))
        reason = ENOTDIR;
    if (reason == 0)
        return true;
    error = "cannot write " + path + ": " + reasonOf(reason);
    return false;
}

bool CHostFile::isStream(const std::string& path)
{
    return CSafeWrite::plan(path, true).kind == CSafeWrite::Kind::stream;
}

} // namespace zel
