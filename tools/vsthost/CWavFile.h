#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Planar audio read from and written to sound files through libsndfile.
class CWavFile {
public:
    using CChannels = std::vector<std::vector<float>>;

    // Any format libsndfile reads; one vector per channel. False with error set on failure. A
    // WAV file cut short (its header announces more sample data than it holds) is read as far
    // as it goes, and notice says so; notice is empty otherwise.
    static bool read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error,
                     std::string& notice);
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

    // For a RIFF WAVE file: the bytes of sample data its header announces and the bytes the file
    // holds after the data chunk's header; false when the file is no RIFF WAVE with a data chunk.
    static bool dataChunkSizes(const std::string& path, uint64_t& announced, uint64_t& held);
};

} // namespace zel
