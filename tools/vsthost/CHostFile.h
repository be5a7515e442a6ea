#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The headless host's own files (saved states, sound files, screenshots): states read only from
// regular files of a bounded size (sound files are read by CWavFile); written so that a failed
// write leaves an earlier file whole and only a regular file is ever replaced. Errors name the
// file and the reason.
class CHostFile {
public:
    // Larger than any state the plug-in writes (its states inflate to at most 64 MB).
    static constexpr int64_t kMaxReadBytes = 64ll << 20;

    // False with error set for a path that is no regular file (a folder, a pipe, a device), a
    // file larger than maxBytes, or a read that fails; bytes then unchanged.
    static bool read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                     int64_t maxBytes = kMaxReadBytes);
    // Writes what path names through CSafeWrite: a regular file (or none) by a hidden temporary
    // beside it, flushed and renamed over it; a device or a pipe as a stream; a symbolic link's
    // target as that target is. A folder or a socket is refused. False with error set; a file
    // that was there is then as it was, and no temporary is left.
    static bool write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

    // What a write to path does to what is there, as a note for the user: "" when it makes the
    // file, else says it replaces a file or writes to a device or pipe.
    static const char* replacedNote(const std::string& path);
    // Whether the folder a write of path goes to is there (a folder the process may write in is
    // left to the write to judge); false with error naming path and why, as a write's would.
    static bool folderIsThere(const std::string& path, std::string& error);
    // Whether path is (or leads to) a device or a pipe, which a write takes as a stream.
    static bool isStream(const std::string& path);
};

} // namespace zel
