#include "vsthost/CWavFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    // Beside the target, renamed over it once whole: a failed write keeps what was there.
    const std::string temporary = CHostFile::temporaryBeside(path);
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
        return fail(sf_strerror(nullptr));
    std::vector<float> interleaved(frames * channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[f * channels.size() + c] = channels[c][f];
    const sf_count_t written = sf_writef_float(file, interleaved.data(), sf_count_t(frames));
    const std::string why = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != sf_count_t(frames) || closed != 0)
        return fail(why);
    // The header is written at the close, and a full disk may refuse it without a word: the
    // file must hold at least every sample, flushed.
    struct stat info_after {};
    if (::fsync(fd) != 0)
        return fail(std::strerror(errno));
    if (::fstat(fd, &info_after) != 0)
        return fail(std::strerror(errno));
    if (uint64_t(info_after.st_size) < uint64_t(frames) * channels.size() * sizeof(float) + 44)
        return fail(std::strerror(ENOSPC));
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(reason);
        return false;
    }
    return CHostFile::replace(temporary, path, error);
}

} // namespace zel
