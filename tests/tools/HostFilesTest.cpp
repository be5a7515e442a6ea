// The headless host's own files: states read only from regular files of a bounded size, files
// written beside their name and renamed over it so that a failed write keeps the earlier one,
// and sound files cut short read as far as they go with a notice that says so; the command's
// outputs replace only a regular file, write a device or a pipe as a stream, follow a symbolic
// link and refuse a folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/CFifoWatch.h"
#include "support/CFileSizeLimit.h"
#include "support/CPlantedTemporaries.h"
#include "support/CScratchFolder.h"
#include "support/CVstHostCommand.h"
#include "vsthost/CHostFile.h"
#include "vsthost/CVstEditor.h"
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

// A write never goes through what stands at its temporary's name, is never stopped by a leftover
// of an earlier run of this process's number ("File exists" before), and keeps the replaced
// file's permission bits.
TEST(HostFiles, AWritePassesByWhatStandsAtItsTemporarysName)
{
    CScratchFolder folder;
    for (const char* name : {"state", "out.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        folder.make(name, "old");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const test::CPlantedTemporaries planted(path);
        std::string error;
        if (std::string(name) == "state")
            EXPECT_TRUE(CHostFile::write(path, std::vector<uint8_t>(100, 'a'), error)) << error;
        else
            EXPECT_TRUE(CWavFile::write(path, tone(2, 100), 48000, error)) << error;
        planted.expectUntouched();
        EXPECT_NE(test::readFileBytes(path), "old");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

// A process's descriptor named under /proc (a shell's ">(...)", "3>&1") is written as what it
// is: its link text ("pipe:[N]") names no file to replace.
TEST(HostFiles, ADescriptorNamedUnderProcIsWrittenAsAStream)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
    std::string error;
    EXPECT_TRUE(CHostFile::write(path, std::vector<uint8_t>(1000, 'p'), error)) << error;
    EXPECT_TRUE(CHostFile::isStream(path));
    ::close(ends[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    ::close(ends[0]);
    EXPECT_EQ(got, std::string(1000, 'p'));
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

// Writes bytes into a named pipe on a thread of its own, as another program feeding it does: it
// opens the pipe (waiting for a reader), writes and ends. One no reader ever met is freed.
class CPipeWriter {
public:
    CPipeWriter(const std::string& fifo, const std::string& bytes)
        : fifo(fifo), thread([this, bytes] {
              // A reader gone early makes the write fail, not the test process end.
              sigset_t pipeSignal;
              sigemptyset(&pipeSignal);
              sigaddset(&pipeSignal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
              const int fd = ::open(this->fifo.c_str(), O_WRONLY | O_CLOEXEC);
              for (size_t at = 0; fd >= 0 && at < bytes.size();) {
                  const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
                  if (put < 0 && errno == EINTR)
                      continue;
                  if (put < 0)
                      break;
                  at += size_t(put);
              }
              if (fd >= 0)
                  ::close(fd);
              done.store(true);
          })
    {
    }
    ~CPipeWriter()
    {
        while (!done.load()) {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.join();
    }

private:
    std::string fifo;
    std::atomic<bool> done{false};
    std::thread thread;
};

// A sound file is read through one open: a named pipe that its writer fills is read to its end
// (a file cut short said to be one), and a process's pipe named under /proc the same way; a named
// pipe whose writer has ended is refused once the wait for another is over (a short one here),
// and a device that gives nothing, a folder and a pipe that brings more than the bound at once,
// each with the reason.
TEST(HostFiles, ASoundFileIsReadThroughOneOpenAndAPipeWithoutWriterIsRefused)
{
    CScratchFolder folder;
    std::string error;
    const CWavFile::CChannels audio = tone(2, 1000);
    ASSERT_TRUE(CWavFile::write(folder.file("whole.wav"), audio, 48000, error)) << error;
    const std::string whole = test::readFileBytes(folder.file("whole.wav"));
    const std::string cut = whole.substr(0, whole.size() - 400 * 2 * sizeof(float));
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    constexpr int64_t kStream = CWavFile::kMaxStreamBytes;
    constexpr int kWait = CWavFile::kWriterWaitMilliseconds;
    struct Case {
        const char* what;
        std::string path;
        std::string fed;  // what a writer feeds the pipe; none when empty
        int64_t bound;
        int writerWait; // milliseconds
        const char* error; // empty: read
        size_t frames;
        bool cutShort;
    };
    const Case cases[] = {
        {"a named pipe its writer fills", fifo, whole, kStream, kWait, "", 1000, false},
        {"a named pipe its writer fills with a file cut short", fifo, cut, kStream, kWait, "", 600, true},
        {"a process's pipe", "", whole, kStream, kWait, "", 1000, false},
        {"a named pipe whose writer has ended", fifo, "", kStream, 50, ": no writer came to the pipe within 1 s", 0, false},
        {"a device that gives nothing", "/dev/null", "", kStream, kWait, ": nothing came through the device", 0, false},
        {"a folder", folder.path, "", kStream, kWait, ": it is a folder", 0, false},
        {"a pipe that brings more than the bound", fifo, whole, 4096, kWait, ": more than 0 MB came through it", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.path;
        int ends[2] = {-1, -1};
        if (path.empty()) {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(::write(ends[1], c.fed.data(), c.fed.size()), ssize_t(c.fed.size()));
            ::close(ends[1]);
            path = "/proc/self/fd/" + std::to_string(ends[0]);
        }
        std::unique_ptr<CPipeWriter> writer;
        if (path == fifo && !c.fed.empty())
            writer = std::make_unique<CPipeWriter>(fifo, c.fed);
        CWavFile::CChannels read;
        double rate = 0;
        std::string notice;
        bool ok = false;
        // A read that waits on the pipe would hang the test: the watch frees it and fails.
        EXPECT_TRUE(test::endsWithoutWaitingOnFifo(fifo, [&] { ok = CWavFile::read(path, read, rate, error, notice, c.bound, c.writerWait); },
                                                 std::chrono::milliseconds(2 * kWait)));
        writer.reset();
        if (ends[0] >= 0)
            ::close(ends[0]);
        if (c.error[0] != 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "cannot read " + path + c.error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0].size(), c.frames);
        EXPECT_EQ(read[1], std::vector<float>(audio[1].begin(), audio[1].begin() + std::ptrdiff_t(c.frames)));
        EXPECT_EQ(notice.empty(), !c.cutShort) << notice;
    }
}

// The run's check of its input as a user gives it a named pipe, its writer started just before:
// the check reads what the writer fed and ends with it (it waited for ever for another writer
// once the first had ended).
TEST(HostFiles, TheCheckOfAnInputEndsOnANamedPipeOnceItsWriterHasEnded)
{
    CScratchFolder folder;
    std::string error;
    ASSERT_TRUE(CWavFile::write(folder.file("whole.wav"), tone(2, 1000), 48000, error)) << error;
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::CVstHostRun run;
    {
        CPipeWriter writer(fifo, test::readFileBytes(folder.file("whole.wav")));
        EXPECT_TRUE(test::endsWithoutWaitingOnFifo(
            fifo, [&] { run = test::runVstHost(ZEL_VSTHOST, folder, "--check-input '" + fifo + "'"); },
            std::chrono::milliseconds(2 * CWavFile::kWriterWaitMilliseconds)))
            << "the check waited for a writer";
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "input   " + fifo + ", 2 channels, 48000 Hz, 0.021 s\n");
}

// What a node of the file system is, to tell whether a run changed it: its type, inode, device
// numbers and, for a symbolic link, where it leads.
struct CNode {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    dev_t device = 0;
    std::string link;
    bool operator==(const CNode&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const CNode& node)
    {
        return out << (node.exists ? "type " + std::to_string(node.type >> 12) + " inode " + std::to_string(node.inode) +
                                         " device " + std::to_string(node.device) + " link '" + node.link + "'"
                                   : std::string("nothing"));
    }
};

CNode nodeOf(const std::string& path)
{
    CNode node;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return node;
    node.exists = true;
    node.type = info.st_mode & S_IFMT;
    node.inode = info.st_ino;
    node.device = info.st_rdev;
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        node.link.assign(target, n > 0 ? size_t(n) : 0);
    }
    return node;
}

// Reads a named pipe to its end on a thread of its own, while a run writes into it.
class CPipeReader {
public:
    explicit CPipeReader(const std::string& fifo) : fifo(fifo), thread([this] { read(); }) {}
    // What came through the pipe; a run that never opened it is freed by an empty writer.
    std::string finish()
    {
        while (!done.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.join();
        return bytes;
    }
    ~CPipeReader()
    {
        if (thread.joinable())
            finish();
    }

private:
    void read()
    {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            bytes.append(buffer, size_t(got));
        }
        if (fd >= 0)
            ::close(fd);
        done.store(true);
    }

    std::string fifo;
    std::string bytes;
    std::atomic<bool> done{false};
    std::thread thread;
};

// One kind of node an output of the command is given.
struct COutputNode {
    const char* what;
    // Makes the node at folder/node; false: it cannot be made here (not root).
    std::function<bool(const std::string& folder)> make;
    int status;
    const char* says; // what the output holds
    bool stream;      // a device or a pipe, written in place
    bool pipe;        // what is written is read from it
};

bool makeDevice(const std::string& path, unsigned minor)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

std::vector<COutputNode> outputNodes()
{
    return {
        {"a regular file", [](const std::string& f) { test::writeFileBytes(f + "/node", "old"); return true; }, 0, "",
         false, false},
        {"a symbolic link to a regular file",
         [](const std::string& f) {
             test::writeFileBytes(f + "/target", "old");
             return ::symlink("target", (f + "/node").c_str()) == 0;
         },
         0, "", false, false},
        {"a named pipe", [](const std::string& f) { return ::mkfifo((f + "/node").c_str(), 0600) == 0; }, 0, "", true,
         true},
        {"a folder", [](const std::string& f) { return ::mkdir((f + "/node").c_str(), 0700) == 0; }, 1,
         ": it is a folder", false, false},
        {"a null device made with mknod", [](const std::string& f) { return makeDevice(f + "/node", 3); }, 0, "", true,
         false},
        {"a full device made with mknod", [](const std::string& f) { return makeDevice(f + "/node", 7); }, 1,
         ": No space left on device", true, false},
        {"a symbolic link to a null device",
         [](const std::string& f) { return makeDevice(f + "/device", 3) && ::symlink("device", (f + "/node").c_str()) == 0; },
         0, "", true, false},
    };
}

// The sound output and the saved state, each given each kind of node: only a regular file (the
// one named, or the one a link leads to) is replaced; a pipe or a device is written as a stream
// and stays what it was; a folder is refused; a write error is reported with a failing status.
// The generated input goes beside an output file, and to the working folder for a device or a
// pipe, never beside it (no stray file in /dev for "-o /dev/null").
TEST(HostFiles, TheCommandReplacesOnlyARegularFile)
{
    const bool root = ::geteuid() == 0;
    for (const char* option : {"-o", "--save-state"}) {
        const bool sound = std::string(option) == "-o";
        for (const COutputNode& kind : outputNodes()) {
            SCOPED_TRACE(std::string(option) + " to " + kind.what);
            CScratchFolder folder(true);
            const std::string out = folder.file("out");
            ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
            const std::string node = out + "/node";
            if (!kind.make(out)) {
                EXPECT_FALSE(root) << "root makes every kind of node";
                continue;
            }
            const CNode before = nodeOf(node);
            const std::string target = before.link.empty() ? node : out + "/" + before.link;
            const CNode targetBefore = nodeOf(target);
            std::unique_ptr<CPipeReader> reader;
            if (kind.pipe)
                reader = std::make_unique<CPipeReader>(node);
            std::string arguments = "'" ZEL_TEST_EFFECT_BUNDLE "' --seconds 0.1 ";
            arguments += sound ? "-o '" + node + "'" : "-o '" + out + "/out.wav' --save-state '" + node + "'";
            const test::CVstHostRun run = test::runVstHost(ZEL_VSTHOST, folder, arguments);
            const std::string streamed = reader ? reader->finish() : std::string();
            EXPECT_EQ(run.status, kind.status) << run.output;
            if (kind.says[0] != 0) {
                EXPECT_NE(run.output.find("cannot write " + node + kind.says), std::string::npos) << run.output;
            }
            EXPECT_EQ(run.output.find("replaced the file of that name") != std::string::npos,
                      targetBefore.type == S_IFREG && sound)
                << run.output;

            const CNode after = nodeOf(node);
            const CNode targetAfter = nodeOf(target);
            if (targetBefore.type == S_IFREG) {
                // Replaced by a rename: another inode, the link (if any) as it was.
                EXPECT_EQ(after.type, before.type);
                EXPECT_EQ(after.link, before.link);
                EXPECT_EQ(targetAfter.type, mode_t(S_IFREG));
                EXPECT_NE(targetAfter.inode, targetBefore.inode);
                const std::string written = test::readFileBytes(target);
                if (sound) {
                    EXPECT_EQ(written.substr(0, 4), "RIFF");
                } else {
                    EXPECT_FALSE(written.empty());
                }
            } else {
                EXPECT_EQ(after, before) << "the node is what it was";
                EXPECT_EQ(targetAfter, targetBefore);
            }
            if (kind.pipe) {
                if (sound) {
                    EXPECT_EQ(streamed.substr(0, 4), "RIFF") << "the sound went through the pipe";
                } else {
                    EXPECT_FALSE(streamed.empty()) << "the state went through the pipe";
                }
            }
            for (const std::string& name : namesIn(out))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << "no temporary is left: " << name;
            if (sound) {
                EXPECT_EQ(std::filesystem::exists(out + "/drum-test-signal.wav"), !kind.stream);
                EXPECT_EQ(std::filesystem::exists(folder.file("drum-test-signal.wav")), kind.stream);
            }
        }
    }
}

// A screenshot is written as the other outputs are: over a regular file by a rename, through a
// link to its target, into a pipe as a stream; a folder is refused.
TEST(HostFiles, AScreenshotReplacesOnlyARegularFile)
{
    CScratchFolder folder;
    const std::vector<uint32_t> pixels(4 * 3, 0x336699u);
    std::string error;
    folder.make("target.png", "old");
    ASSERT_EQ(::symlink("target.png", folder.file("link.png").c_str()), 0);
    ASSERT_TRUE(CVstEditor::writePng(folder.file("link.png"), pixels, 4, 3, error)) << error;
    EXPECT_EQ(nodeOf(folder.file("link.png")).link, "target.png");
    EXPECT_EQ(test::readFileBytes(folder.file("target.png")).substr(1, 3), "PNG");

    ASSERT_EQ(::mkdir(folder.file("folder.png").c_str(), 0700), 0);
    EXPECT_FALSE(CVstEditor::writePng(folder.file("folder.png"), pixels, 4, 3, error));
    EXPECT_EQ(error, "cannot write " + folder.file("folder.png") + ": it is a folder");

    ASSERT_EQ(::mkfifo(folder.file("pipe.png").c_str(), 0600), 0);
    const CNode pipe = nodeOf(folder.file("pipe.png"));
    CPipeReader reader(folder.file("pipe.png"));
    EXPECT_TRUE(CVstEditor::writePng(folder.file("pipe.png"), pixels, 4, 3, error)) << error;
    EXPECT_EQ(reader.finish().substr(1, 3), "PNG");
    EXPECT_EQ(nodeOf(folder.file("pipe.png")), pipe);
    std::vector<std::string> names = namesIn(folder.path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.png", "link.png", "pipe.png", "target.png"}));
}

} // namespace
} // namespace zel
