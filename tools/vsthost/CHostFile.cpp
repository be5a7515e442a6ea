#include "vsthost/CHostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

std::string CHostFile::temporaryBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

bool CHostFile::replace(const std::string& temporary, const std::string& path, std::string& error)
{
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + reasonOf(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool CHostFile::write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    const std::string temporary = temporaryBeside(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + reasonOf(errno);
        return false;
    }
    auto fail = [&](int reason) {
        error = "cannot write " + path + ": " + reasonOf(reason);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail(put < 0 ? errno : EIO);
        done += size_t(put);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        error = "cannot write " + path + ": " + reasonOf(reason);
        return false;
    }
    return replace(temporary, path, error);
}

} // namespace zel
