// The headless host's own files: states read only from regular files of a bounded size, files
// written beside their name and renamed over it so that a failed write keeps the earlier one,
// and sound files cut short read as far as they go with a notice that says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CFifoWatch.h"
#include "support/CFileSizeLimit.h"
#include "support/CScratchFolder.h"
#include "vsthost/CHostFile.h"
#include "vsthost/CWavFile.h"

namespace zel {
namespace {

using test::CScratchFolder;

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

CWavFile::CChannels tone(size_t channels, size_t frames)
{
    CWavFile::CChannels audio(channels, std::vector<float>(frames));
    for (size_t c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f)
            audio[c][f] = float((f + c) % 100) / 100.0f - 0.5f;
    return audio;
}

TEST(HostFiles, AStateIsReadOnlyFromARegularFileOfBoundedSize)
{
    CScratchFolder folder;
    folder.make("state", "saved state");
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    folder.make("large", std::string(2048, 's'));
    struct Case {
        std::string path;
        int64_t limit;
        const char* error; // empty: read
    };
    const Case cases[] = {
        {folder.file("state"), CHostFile::kMaxReadBytes, ""},
        {folder.path, CHostFile::kMaxReadBytes, ": it is a folder"},
        {folder.file("pipe"), CHostFile::kMaxReadBytes, ": it is not a regular file"},
        {"/dev/zero", CHostFile::kMaxReadBytes, ": it is not a regular file"},
        {folder.file("missing"), CHostFile::kMaxReadBytes, ": No such file or directory"},
        {folder.file("large"), 1024, ": larger than 0 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes = {1, 2, 3};
        std::string error;
        bool read = false;
        // A read that waits on the pipe would hang the test: the watch frees it and fails.
        EXPECT_TRUE(test::endsWithoutWaitingOnFifo(folder.file("pipe"),
                                                   [&] { read = CHostFile::read(c.path, bytes, error, c.limit); }));
        if (c.error[0] == 0) {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "saved state");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "cannot read " + c.path + c.error);
            EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3})) << "nothing taken";
        }
    }
}

// A write that fails part-way (a file size limit stands in for a full disk) says why and keeps
// the file that was there whole, with nothing left beside it; one that succeeds replaces it.
TEST(HostFiles, AFailedWriteKeepsTheEarlierFile)
{
    CScratchFolder folder;
    const std::string state = folder.file("state");
    const std::string sound = folder.file("out.wav");
    std::string error;
    ASSERT_TRUE(CHostFile::write(state, std::vector<uint8_t>(100, 'a'), error)) << error;
    ASSERT_TRUE(CWavFile::write(sound, tone(2, 100), 48000, error)) << error;
    const std::string stateBefore = test::readFileBytes(state);
    const std::string soundBefore = test::readFileBytes(sound);
    {
        test::CFileSizeLimit limit(4096);
        EXPECT_FALSE(CHostFile::write(state, std::vector<uint8_t>(10000, 'b'), error));
        EXPECT_EQ(error, "cannot write " + state + ": File too large");
        EXPECT_FALSE(CWavFile::write(sound, tone(2, 48000), 48000, error));
        EXPECT_EQ(error.rfind("cannot write " + sound + ": ", 0), 0u) << error;
        EXPECT_GT(error.size(), ("cannot write " + sound + ": ").size()) << "the reason is named";
    }
    EXPECT_EQ(test::readFileBytes(state), stateBefore);
    EXPECT_EQ(test::readFileBytes(sound), soundBefore);
    std::vector<std::string> names = namesIn(folder.path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.wav", "state"}));

    ASSERT_TRUE(CHostFile::write(state, std::vector<uint8_t>(10000, 'b'), error)) << error;
    EXPECT_EQ(test::readFileBytes(state), std::string(10000, 'b'));
    EXPECT_FALSE(CHostFile::write(folder.file("no-folder/state"), {1}, error));
    EXPECT_EQ(error, "cannot write " + folder.file("no-folder/state") + ": No such file or directory");
}

// A WAV file cut short is read as far as it goes, and the notice gives both lengths; a whole
// file gives no notice.
TEST(HostFiles, ASoundFileCutShortIsReadAndSaidToBe)
{
    CScratchFolder folder;
    std::string error;
    std::string notice;
    struct Case {
        size_t channels;
        size_t frames;
        size_t cutFrames; // frames cut off the end
    };
    const Case cases[] = {{2, 4800, 0}, {2, 4800, 2400}, {1, 1000, 999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " " + std::to_string(c.cutFrames));
        const std::string path = folder.file("in.wav");
        ASSERT_TRUE(CWavFile::write(path, tone(c.channels, c.frames), 48000, error)) << error;
        const auto size = std::filesystem::file_size(path);
        std::filesystem::resize_file(path, size - c.cutFrames * c.channels * sizeof(float));
        CWavFile::CChannels read;
        double rate = 0;
        ASSERT_TRUE(CWavFile::read(path, read, rate, error, notice)) << error;
        ASSERT_EQ(read.size(), c.channels);
        const size_t held = c.frames - c.cutFrames;
        EXPECT_EQ(read[0].size(), held);
        if (c.cutFrames == 0) {
            EXPECT_EQ(notice, "");
        } else {
            EXPECT_EQ(notice, path + " is cut short: its header announces " + std::to_string(c.frames) +
                                  " frames, the file holds " + std::to_string(held) + "; the " + std::to_string(held) +
                                  " are processed");
        }
    }
}

} // namespace
} // namespace zel
