#include "vsthost/CWavFile.h"

#include <sndfile.h>

#include <cmath>

namespace zel {

bool CWavFile::read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // A frame count from the file's header is only a claim: the samples are read in pieces and
    // the result is what actually arrives.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1) {
        sf_close(file);
        error = path + ": unsupported channel count or sample rate";
        return false;
    }
    channels.assign(size_t(info.channels), {});
    std::vector<float> block(size_t(4096) * size_t(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f)
            for (int c = 0; c < info.channels; ++c)
                channels[size_t(c)].push_back(block[size_t(f) * size_t(info.channels) + size_t(c)]);
    }
    sf_close(file);
    sampleRate = info.samplerate;
    return true;
}

bool CWavFile::write(const std::string& path, const CChannels& channels, double sampleRate, std::string& error)
{
    if (channels.empty() || sampleRate < 1) {
        error = "nothing to write to " + path;
        return false;
    }
    const size_t frames = channels[0].size();
    for (const auto& channel : channels) {
        if (channel.size() != frames) {
            error = "channels of different lengths for " + path;
            return false;
        }
    }
    SF_INFO info{};
    info.channels = int(channels.size());
    info.samplerate = int(std::lround(sampleRate));
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> interleaved(frames * channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[f * channels.size() + c] = channels[c][f];
    const sf_count_t written = sf_writef_float(file, interleaved.data(), sf_count_t(frames));
    const int closed = sf_close(file);
    if (written != sf_count_t(frames) || closed != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace zel
