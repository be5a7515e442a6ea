#include "vsthost/CWavFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "vsthost/CHostFile.h"

namespace zel {

namespace {

uint32_t littleU32(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A sound file made in memory through libsndfile's virtual input and output.
struct CMemoryImage {
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;
};

SF_VIRTUAL_IO memoryIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return sf_count_t(static_cast<CMemoryImage*>(user)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto* image = static_cast<CMemoryImage*>(user);
        const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? image->at : sf_count_t(image->bytes.size());
        if (from + offset < 0)
            return -1;
        image->at = from + offset;
        return image->at;
    };
    io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
        auto* image = static_cast<CMemoryImage*>(user);
        const sf_count_t size = sf_count_t(image->bytes.size());
        const sf_count_t got = image->at >= size ? 0 : std::min(count, size - image->at);
        if (got > 0)
            std::memcpy(out, image->bytes.data() + image->at, size_t(got));
        image->at += got;
        return got;
    };
    io.write = [](const void* in, sf_count_t count, void* user) -> sf_count_t {
        auto* image = static_cast<CMemoryImage*>(user);
        if (count <= 0)
            return 0;
        const size_t end = size_t(image->at + count);
        if (end > image->bytes.size())
            image->bytes.resize(end);
        std::memcpy(image->bytes.data() + image->at, in, size_t(count));
        image->at += count;
        return count;
    };
    io.tell = [](void* user) -> sf_count_t { return static_cast<CMemoryImage*>(user)->at; };
    return io;
}

} // namespace

bool CWavFile::dataChunkSizes(const std::string& path, uint64_t& announced, uint64_t& held)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    in.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(in.tellg());
    uint64_t at = 12;
    // Chunks in order, each padded to an even length, until the data chunk.
    while (at + 8 <= size) {
        unsigned char chunk[8];
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            return false;
        const uint64_t length = littleU32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            announced = length;
            held = size - (at + 8);
            return true;
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

bool CWavFile::read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error,
                    std::string& notice)
{
    notice.clear();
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
    // libsndfile reads what is there without a word; a recording cut short is said to be one.
    uint64_t announced = 0;
    uint64_t held = 0;
    if (dataChunkSizes(path, announced, held) && held < announced && announced != 0xFFFFFFFFu) {
        const size_t frames = channels.empty() ? 0 : channels[0].size();
        const uint64_t frameBytes = held > 0 && frames > 0 ? held / frames : 0;
        const uint64_t expected = frameBytes > 0 ? announced / frameBytes : 0;
        notice = path + " is cut short: its header announces " +
                 (expected > 0 ? std::to_string(expected) + " frames" : std::to_string(announced) + " bytes of samples") +
                 ", the file holds " + std::to_string(frames) + "; the " + std::to_string(frames) + " are processed";
    }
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
    // Made whole in memory, then written as CHostFile writes: a failed write keeps what was
    // there, and a device or a pipe takes it as a stream (its header needs no seek back).
    CMemoryImage image;
    SF_VIRTUAL_IO io = memoryIo();
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &image);
    if (file == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> interleaved(frames * channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[f * channels.size() + c] = channels[c][f];
    const sf_count_t written = sf_writef_float(file, interleaved.data(), sf_count_t(frames));
    const std::string why = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != sf_count_t(frames) || closed != 0) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    return CHostFile::write(path, image.bytes, error);
}

} // namespace zel
