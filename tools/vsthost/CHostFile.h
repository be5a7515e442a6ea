#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The headless host's own small files (saved states): read only from regular files of a bounded
// size, written beside the target and renamed over it, so that a failed write leaves the earlier
// file whole. Errors name the file and the system's reason.
class CHostFile {
public:
    // Larger than any state the plug-in writes (its states inflate to at most 64 MB).
    static constexpr int64_t kMaxReadBytes = 64ll << 20;

    // False with error set for a path that is no regular file (a folder, a pipe, a device), a
    // file larger than maxBytes, or a read that fails; bytes then unchanged.
    static bool read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                     int64_t maxBytes = kMaxReadBytes);
    // Writes a hidden temporary file beside path, flushes it to disk and renames it over path.
    // False with error set; the earlier file at path is then as it was, and no temporary is left.
    static bool write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

    // The temporary file a write into path goes through: hidden, beside it, unique per process.
    static std::string temporaryBeside(const std::string& path);
    // Renames the written temporary over path; false with error set (the temporary removed).
    static bool replace(const std::string& temporary, const std::string& path, std::string& error);
};

} // namespace zel
