#include "vsthost/CWavFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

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

// For a RIFF WAVE file: the bytes of sample data its header announces and the bytes the file
// holds after the data chunk's header; false when the file is no RIFF WAVE with a data chunk.
// readAt fills n bytes from an offset, false when they are not there.
bool dataChunkSizes(const std::function<bool(uint64_t, unsigned char*, size_t)>& readAt, uint64_t size,
                    uint64_t& announced, uint64_t& held)
{
    unsigned char head[12];
    if (!readAt(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    uint64_t at = 12;
    // Chunks in order, each padded to an even length, until the data chunk.
    while (at + 8 <= size) {
        unsigned char chunk[8];
        if (!readAt(at, chunk, 8))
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

} // namespace

bool CWavFile::read(const std::string& path, CChannels& channels, double& sampleRate, std::string& error,
                    std::string& notice, int64_t maxStreamBytes, int writerWaitMilliseconds)
{
    notice.clear();
    // One open serves the whole read, and it waits for no writer: a second open of a named pipe
    // whose writer has ended would wait for another for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct CDescriptor {
        int fd;
        ~CDescriptor() { ::close(fd); }
    } descriptor{fd};
    struct stat node {};
    if (::fstat(fd, &node) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(node.st_mode)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    // A pipe's writer may come just after the reader (a shell's "writer > pipe &" opens it a moment
    // later): it is waited for that long, and no longer.
    if (S_ISFIFO(node.st_mode)) {
        pollfd arrival{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&arrival, 1, writerWaitMilliseconds)) < 0 && errno == EINTR) {
        }
        if (ready == 0) {
            error = "cannot read " + path + ": no writer came to the pipe within " +
                    std::to_string((writerWaitMilliseconds + 999) / 1000) + " s";
            return false;
        }
    }
    // The writer that is there is read to its end, as any reader of a pipe does.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SF_INFO info{};
    SNDFILE* file = nullptr;
    CMemoryImage image;
    SF_VIRTUAL_IO io = memoryIo();
    uint64_t announced = 0;
    uint64_t held = 0;
    bool sized = false;
    if (S_ISREG(node.st_mode)) {
        sized = dataChunkSizes(
            [fd](uint64_t at, unsigned char* out, size_t n) { return ::pread(fd, out, n, off_t(at)) == ssize_t(n); },
            uint64_t(node.st_size), announced, held);
        file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    } else {
        // A pipe or a device is read to its end once, into memory, and no further than the most a
        // sound file of any use holds: a writer that never ends cannot fill the memory.
        for (;;) {
            unsigned char buffer[65536];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                return false;
            }
            if (got == 0)
                break;
            image.bytes.insert(image.bytes.end(), buffer, buffer + got);
            if (int64_t(image.bytes.size()) > maxStreamBytes) {
                error = "cannot read " + path + ": more than " + std::to_string(maxStreamBytes >> 20) +
                        " MB came through it";
                return false;
            }
        }
        if (image.bytes.empty()) {
            error = "cannot read " + path + ": nothing came through the " + (S_ISFIFO(node.st_mode) ? "pipe" : "device");
            return false;
        }
        sized = dataChunkSizes(
            [&image](uint64_t at, unsigned char* out, size_t n) {
                if (at > image.bytes.size() || n > image.bytes.size() - at)
                    return false;
                std::memcpy(out, image.bytes.data() + at, n);
                return true;
            },
            image.bytes.size(), announced, held);
        file = sf_open_virtual(&io, SFM_READ, &info, &image);
    }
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
    if (sized && held < announced && announced != 0xFFFFFFFFu) {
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
