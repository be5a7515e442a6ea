#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Planar audio read from and written to sound files through libsndfile.
class CWavFile {
public:
    using CChannels = std::vector<std::vector<float>>;

    // The most a pipe or a device is read before it is refused: what the 32-bit sizes of a WAV
    // file can count.
    static constexpr int64_t kMaxStreamBytes = int64_t(4) << 30;

    // How long a named pipe's writer is waited for: one started with the reader comes well within it.
    static constexpr int kWriterWaitMilliseconds = 10'000;

    // Any format libsndfile reads; one vector per channel. False with error set on failure. A
    // WAV file cut short (its header announces more sample data than it holds) is read as far
    // as it goes, and notice says so; notice is empty otherwise. The path is opened once: a
    // regular file is read in place, a pipe or a device to its end first (at most
    // maxStreamBytes); a pipe without a writer is refused once writerWaitMilliseconds have passed
    // with none (one whose writer has ended gets no other), a folder at once.
    static bool read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error,
                     std::string& notice, int64_t maxStreamBytes = kMaxStreamBytes,
                     int writerWaitMilliseconds = kWriterWaitMilliseconds);
    // The same for a reader that has no one to tell of a file cut short.
    static bool read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error)
    {
        std::string notice;
        return read(path, channels, sampleRate, error, notice);
    }
    // WAV with 32-bit float samples, so the plug-in's output is kept as it is. Every channel must
    // have the same length. Written beside path and renamed over it: a write that fails (a full
    // disk) leaves an earlier file at path whole, and error gives the reason.
    static bool write(const std::string& path, const CChannels& channels, double sampleRate, std::string& error);

};

} // namespace zel
