#pragma once

#include <string>
#include <vector>

namespace zel {

// Planar audio read from and written to sound files through libsndfile.
class CWavFile {
public:
    using CChannels = std::vector<std::vector<float>>;

    // Any format libsndfile reads; one vector per channel. False with error set on failure.
    static bool read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error);
    // WAV with 32-bit float samples, so the plug-in's output is kept as it is. Every channel must
    // have the same length.
    static bool write(const std::string& path, const CChannels& channels, double sampleRate, std::string& error);
};

} // namespace zel
