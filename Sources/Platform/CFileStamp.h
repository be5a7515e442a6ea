#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace zel {

// What tells one version of a file from another without reading it: the file replaced by a
// rename is another inode, a file rewritten in place has another size or change time.
struct CFileStamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t changeSeconds = 0;
    int64_t changeNanoseconds = 0;

    // The file at path (native, NUL-terminated) as it is now; a missing file has exists false.
    static CFileStamp of(const char* path) noexcept
    {
        CFileStamp stamp;
        struct stat info {};
        if (::stat(path, &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = uint64_t(info.st_dev);
        stamp.inode = uint64_t(info.st_ino);
        stamp.size = int64_t(info.st_size);
        stamp.changeSeconds = int64_t(info.st_ctim.tv_sec);
        stamp.changeNanoseconds = int64_t(info.st_ctim.tv_nsec);
        return stamp;
    }

    bool operator==(const CFileStamp& other) const noexcept = default;
};

} // namespace zel
