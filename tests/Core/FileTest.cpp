/*
 * Checks the file reader and writer against the real file system: contents, positions, exact error
 * messages, locks and descriptors. Each test works in a scratch folder of its own and compares
 * results through plain system calls or the standard library. Locks are tested with forked
 * children, because a process does not get in the way of its own locks. Some tests also need a
 * second thread, to let go of a lock or to empty a pipe while the main thread waits. Errors are
 * turned into text by the take helpers, while calls expected to succeed must return null.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/COutputBufStream.h"
#include "Core/CString.h"
#include "tests/support/CFifoWatch.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::takeErrorLines;
using test::takeErrorMessage;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
    }


    std::string path(const char* name) const { return dir + "/" + name; }

    void putFile(const std::string& p, const std::string& content) const { test::writeFileBytes(p, content); }

    std::string fileContent(const std::string& p) const { return test::readFileBytes(p); }

    // Makes the folder the test works in; dir is a copy of its path, taken in SetUp.
    test::CScratchFolder scratch;
    std::string dir;
};

int64_t positionOf(CFileBase& file)
{
    // Starts at -1, which no file position can be, so a failed query cannot look like a result.
    int64_t p = -1;
    EXPECT_EQ(file.getPosition(&p), nullptr);
    return p;
}

std::string nameOf(const CFileBase& file)
{
    CByteArray utf8 = file.getName().toUtf8();
    // The size counts the closing zero, which is left out here; an empty name has size 1 and gives
    // an empty string.
    return std::string(reinterpret_cast<const char*>(utf8.getData()), size_t(utf8.getSize() - 1));
}

bool descriptorIsOpen(int fd)
{
    // Asks for the descriptor's flags, which changes nothing and fails with -1 when the descriptor
    // is closed.
    return fcntl(fd, F_GETFD) != -1;
}

// Exit status of a child that tries once to take the lock on the file: 0 when it
// got it, 1 when another process holds it.
int childTryLock(const std::string& p)
{
    // The attempt needs another process: these locks belong to the process, so a second attempt
    // from this one would be granted. It would also drop the lock when it closed its descriptor.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(p.c_str(), O_RDWR);
        // The lock covers the whole file, as length 0 reaches from the start position to any later
        // end. With _exit the child skips the cleanup and test reporting it inherited.
        _exit(fd >= 0 && lockf(fd, F_TLOCK, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither expected answer.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process that holds the whole-file lock until it is told to let go.
class CLockHolder {
public:
    // Uses two pipes: through one the child says whether it has the lock, through the other the
    // parent tells it to end. The constructor returns after the child has answered, so no test has
    // to guess when the lock is in place.
    explicit CLockHolder(const std::string& p)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            std::abort();
        pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(p.c_str(), O_RDWR);
            const char ok = fd >= 0 && lockf(fd, F_LOCK, 0) == 0 ? 'L' : 'E';
            if (::write(ready[1], &ok, 1) != 1)
                _exit(2);
            // Waits here with the lock held. A byte or the closed pipe ends the read, and the exit
            // that follows gives the lock back.
            char go;
            (void)!::read(release[0], &go, 1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd = release[1];
        char state = 0;
        // Blocks until the child has written its letter; 'E' or a child that died early leaves
        // holding false.
        holding = ::read(ready[0], &state, 1) == 1 && state == 'L';
        ::close(ready[0]);
    }

    ~CLockHolder() { release(); }

    // Waits for the child to end, so the lock is free when this returns. Setting pid to -1 turns a
    // second call, such as the one from the destructor, into a no-op.
    void release()
    {
        if (pid <= 0)
            return;
        (void)!::write(releaseFd, "x", 1);
        ::close(releaseFd);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool holding = false;

private:
    pid_t pid = -1;
    int releaseFd = -1;
};

// --- reading and writing ------------------------------------------------------------

TEST_F(FileTest, WritesReadsSeeksAndTruncates)
{
    const std::string p = path("data.bin");
    {
        CFileWriter writer;
        ASSERT_EQ(writer.open(CString(p.c_str()), false), nullptr);
        EXPECT_EQ(nameOf(writer), p);
        // Descriptors 0 to 2 are kept for the standard streams, even if one of them is free.
        EXPECT_GE(writer.getDescriptor(), 3);
        ASSERT_EQ(writer.write("hello world", 11), nullptr);
        EXPECT_EQ(writer.write(nullptr, 0), nullptr);
        // The text is converted to UTF-8, so 0xE9 becomes two bytes. With the exclamation mark and
        // the closing zero asked for by true, that makes four bytes, and 11 + 4 = 15.
        EXPECT_EQ(writer.writeText("\xE9!", true), nullptr);
        int64_t size = 0;
        ASSERT_EQ(writer.getSize(&size), nullptr);
        EXPECT_EQ(size, 15);
        EXPECT_EQ(positionOf(writer), 15);
        ASSERT_EQ(writer.flush(), nullptr);
        ASSERT_EQ(writer.close(), nullptr);
        EXPECT_FALSE(writer.isOpen());
        EXPECT_EQ(nameOf(writer), "");
        // Closing a closed file is no error.
        EXPECT_EQ(writer.close(), nullptr);
    }
    // The length is given because the last byte is a zero, which would otherwise end the string
    // early.
    EXPECT_EQ(fileContent(p), std::string("hello world\xC3\xA9!\0", 15));

    CFileReader reader;
    ASSERT_EQ(reader.open(CString(p.c_str()), false), nullptr);
    char buffer[32] = {};
    ASSERT_EQ(reader.read(buffer, 5), nullptr);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(reader.read(buffer, 0), nullptr);
    ASSERT_EQ(reader.skip(1), nullptr);
    ASSERT_EQ(reader.read(buffer, 5), nullptr);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The position went from 0 to 5, 6 and 11; five back gives 6, the start of "world".
    ASSERT_EQ(reader.skip(-5), nullptr);
    EXPECT_EQ(positionOf(reader), 6);

    // In this form count is both the wish and the result, and a short read is no error: from
    // position 6, 15 - 6 = 9 bytes arrive. At the end it reports 0, still without an error.
    uint32_t count = 100;
    ASSERT_EQ(reader.read(buffer, &count), nullptr);
    EXPECT_EQ(count, 9u);
    count = 100;
    ASSERT_EQ(reader.read(buffer, &count), nullptr);
    EXPECT_EQ(count, 0u);

    // Past the end is a valid position; reading there fails.
    ASSERT_EQ(reader.setPosition(100), nullptr);
    EXPECT_EQ(positionOf(reader), 100);
    int64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 15);
    // Asking for the size must not move the position, even one beyond the end.
    EXPECT_EQ(positionOf(reader), 100);
    ASSERT_EQ(reader.setPosition(10), nullptr);
    ASSERT_EQ(reader.skip(1000), nullptr);
    std::vector<std::string> lines = takeErrorLines(reader.read(buffer, 4));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unable to read from file '" + p + "' (required 4 bytes, read 0 bytes).");
    // Checks the start of the location and leaves the line number open, so changes in the reader's
    // source do not break the test.
    EXPECT_EQ(lines[1].rfind("Sources/Core/CFileReader( ", 0), 0u);

    // A short read is a failure, but its bytes have arrived.
    ASSERT_EQ(reader.setPosition(12), nullptr);
    EXPECT_EQ(takeErrorMessage(reader.read(buffer, 8)),
              "Unable to read from file '" + p + "' (required 8 bytes, read 3 bytes).");
    // From position 12 just three bytes were left, and the failed read has moved past them to the
    // end.
    EXPECT_EQ(positionOf(reader), 15);

    // Truncation needs a writable file and cuts at the position.
    std::vector<std::string> refused = takeErrorLines(reader.truncate());
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "Unable to truncate file '" + p + "' - file is not writable.");
    EXPECT_EQ(refused[1].rfind("Sources/Core/CFileBase( ", 0), 0u);
    // The reader's second argument asks for write access, which truncation needs. The content is
    // kept on opening, so cutting at 5 leaves "hello".
    CFileReader updater;
    ASSERT_EQ(updater.open(CString(p.c_str()), true), nullptr);
    ASSERT_EQ(updater.setPosition(5), nullptr);
    ASSERT_EQ(updater.truncate(), nullptr);
    EXPECT_EQ(positionOf(updater), 5);
    ASSERT_EQ(updater.close(), nullptr);
    EXPECT_EQ(fileContent(p), "hello");
}

TEST_F(FileTest, RewriteEmptiesAndAppendAdds)
{
    const std::string p = path("log.txt");
    putFile(p, "old content");
    CFileWriter writer;
    // For the writer, true appends and false empties the file on opening, as the size of 0 further
    // down shows before anything is written.
    ASSERT_EQ(writer.open(CString(p.c_str()), true), nullptr);
    ASSERT_EQ(writer.write("+more", 5), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(fileContent(p), "old content+more");

    ASSERT_EQ(writer.open(CString(p.c_str()), false), nullptr);
    int64_t size = -1;
    ASSERT_EQ(writer.getSize(&size), nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(writer.write("new", 3), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(fileContent(p), "new");

    // A reader opened for writing creates a missing file.
    CFileReader reader;
    ASSERT_EQ(reader.open(CString(path("created.bin").c_str()), true), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path("created.bin")));
}

TEST_F(FileTest, OpenFailuresNameTheFileAndMode)
{
    const std::string missing = path("missing.bin");
    CFileReader reader;
    std::vector<std::string> lines = takeErrorLines(reader.open(CString(missing.c_str()), false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unable to open file '" + missing + "' for reading (error 2).");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CFileReader( ", 0), 0u);
    EXPECT_FALSE(reader.isOpen());
    // The name survives a failed open so that messages can use it. Closing clears it even though
    // nothing was open, hence the empty quotes in the messages further down.
    EXPECT_EQ(nameOf(reader), missing);

    const std::string nowhere = path("no/such/file.bin");
    // The folder is missing, so the writer cannot create the file either; error 2 means no such
    // file or folder.
    CFileWriter writer;
    EXPECT_EQ(takeErrorMessage(writer.open(CString(nowhere.c_str()), false)),
              "Unable to open file '" + nowhere + "' for rewriting (error 2).");
    EXPECT_EQ(takeErrorMessage(writer.open(CString(nowhere.c_str()), true)),
              "Unable to open file '" + nowhere + "' for appending (error 2).");

    // Operations on a closed object report the system's error.
    ASSERT_EQ(reader.close(), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    char buffer[4];
    // Error 9 is the system's answer to a bad descriptor. The calls are passed on to the system
    // rather than stopped earlier, and each reports its own operation and values.
    EXPECT_EQ(takeErrorMessage(writer.write("abc", 3)), "Unable to write to file '' (error 9).");
    EXPECT_EQ(takeErrorMessage(writer.flush()), "Unable to flush data to file '' (error 9).");
    EXPECT_EQ(takeErrorMessage(reader.read(buffer, 4)), "Error reading from file '', required 4 bytes (error 9).");
    EXPECT_EQ(takeErrorMessage(reader.skip(5)), "Unable to increment file's '' position by 5 (error 9).");
    int64_t value = 0;
    EXPECT_EQ(takeErrorMessage(reader.getPosition(&value)), "Unable to get file's '' position (error 9).");
    EXPECT_EQ(takeErrorMessage(reader.setPosition(7)), "Unable to set file's '' position to 7 (error 9).");
    EXPECT_EQ(takeErrorMessage(reader.getSize(&value)), "Unable to get file's '' size (error 9).");
}

TEST_F(FileTest, BackslashesBecomeSlashesAndReopeningClosesFirst)
{
    CFileWriter writer;
    const std::string dosName = dir + "\\back.txt";
    ASSERT_EQ(writer.open(CString(dosName.c_str()), false), nullptr);
    EXPECT_EQ(nameOf(writer), path("back.txt"));
    EXPECT_TRUE(std::filesystem::exists(path("back.txt")));

    // The lock makes the closing visible: a child cannot take it now, but can after the writer has
    // opened another file, which shows that the first descriptor is gone.
    bool locked = false;
    ASSERT_EQ(writer.lock(&locked, 0, 0), nullptr);
    ASSERT_TRUE(locked);
    EXPECT_EQ(childTryLock(path("back.txt")), 1);
    putFile(path("other.txt"), "");
    ASSERT_EQ(writer.open(CString(path("other.txt").c_str()), true), nullptr);
    EXPECT_FALSE(writer.isLocked());
    EXPECT_EQ(childTryLock(path("back.txt")), 0);
}

TEST_F(FileTest, StreamsRoundTripThroughAFile)
{
    const std::string p = path("records.bin");
    CString wide;
    // One character each from the ranges that need one, two, three and four bytes in UTF-8; the 0
    // ends the text.
    const uint32_t chars[] = {'N', 0xE9, 0x20AC, 0x1F600, 0};
    wide.assignWide(chars);
    CByteArray block;
    block.setSize(100000);
    for (int i = 0; i < 100000; ++i)
        block[i] = uint8_t(i % 251);
    CFileWriter* writer = new CFileWriter;
    ASSERT_EQ(writer->open(CString(p.c_str()), false), nullptr);
    {
        // The inner block ends the buffered stream before the writer it writes to is deleted, so
        // what is still in its buffer can reach the file.
        COutputBufStream buffered;
        ASSERT_EQ(buffered.open(writer), nullptr);
        ASSERT_EQ(buffered.writeString(wide), nullptr);
        ASSERT_EQ(buffered.writeByteArray(block), nullptr);
    }
    // Deleting through the base class must still run the writer's destructor and close the file
    // before it is read back.
    delete static_cast<COutputStream*>(writer);
    CInputStream* input = nullptr;
    {
        CFileReader* reader = new CFileReader;
        ASSERT_EQ(reader->open(CString(p.c_str()), false), nullptr);
        input = reader;
    }
    CString text;
    ASSERT_EQ(input->readString(text), nullptr);
    EXPECT_EQ(CString::compare(text, wide), 0);
    CByteArray back;
    ASSERT_EQ(input->readByteArray(back), nullptr);
    ASSERT_EQ(back.getSize(), 100000);
    EXPECT_EQ(std::memcmp(back.getData(), block.getData(), 100000), 0);
    delete input;

    // A block size beyond the end of the file is refused before anything is sized.
    putFile(p, std::string("\x10\x00\x00\x00" "abc", 7));
    // The file now holds four size bytes, which give at least 16, and just three bytes of data.
    // Its literal is split before "abc" because these letters are hex digits and would join the
    // last escape.
    CFileReader reader;
    ASSERT_EQ(reader.open(CString(p.c_str()), false), nullptr);
    CByteArray kept;
    kept.assign("keep", 4);
    EXPECT_EQ(takeErrorMessage(reader.readByteArray(kept)), "Unsupported file or file read error.");
    // The refused read leaves the caller's old content in place, here the four bytes of "keep".
    EXPECT_EQ(kept.getSize(), 4);
}

// --- hand-over -----------------------------------------------------------------------------

TEST_F(FileTest, InheritTakesTheDescriptorOver)
{
    const std::string p = path("profile.txt");
    putFile(p, "0123456789");
    CFileReader closed;
    // A writer can take over only a source that is open and writable; the first two attempts each
    // fail one of these conditions.
    CFileWriter heir;
    std::vector<std::string> lines = takeErrorLines(heir.inherit(closed));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unable to inherit file - file not open.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CFileBase( ", 0), 0u);

    CFileReader readOnly;
    ASSERT_EQ(readOnly.open(CString(p.c_str()), false), nullptr);
    EXPECT_EQ(takeErrorMessage(heir.inherit(readOnly)), "Unable to inherit file '" + p + "' - file is not writable.");
    // A refused hand-over leaves the source as it was, open and still in charge of its descriptor.
    EXPECT_TRUE(readOnly.isOpen());

    int fd = -1;
    {
        CFileReader source;
        ASSERT_EQ(source.open(CString(p.c_str()), true), nullptr);
        bool locked = false;
        ASSERT_EQ(source.lock(&locked, 0, 0), nullptr);
        ASSERT_TRUE(locked);
        // Moves away from the start, so that the position of 0 after the hand-over shows that
        // inherit rewinds the file.
        ASSERT_EQ(source.setPosition(4), nullptr);
        fd = source.getDescriptor();
        ASSERT_EQ(heir.inherit(source), nullptr);
        EXPECT_FALSE(source.isOpen());
        EXPECT_EQ(nameOf(source), "");
    }
    // The source's destruction left the descriptor alone.
    EXPECT_EQ(heir.getDescriptor(), fd);
    EXPECT_TRUE(descriptorIsOpen(fd));
    EXPECT_TRUE(heir.isLocked());
    EXPECT_EQ(nameOf(heir), p);
    EXPECT_EQ(positionOf(heir), 0);
    ASSERT_EQ(heir.write("AB", 2), nullptr);
    EXPECT_EQ(childTryLock(p), 1);
    ASSERT_EQ(heir.close(), nullptr);
    EXPECT_FALSE(descriptorIsOpen(fd));
    EXPECT_EQ(childTryLock(p), 0);
    // The two bytes went over the first two digits and the rest is still there: taking over a
    // descriptor does not empty the file, unlike opening it for rewriting.
    EXPECT_EQ(fileContent(p), "AB23456789");
}

// --- the lock between processes --------------------------------------------------------

TEST_F(FileTest, LockWaitsForAnotherProcess)
{
    const std::string p = path("shared.dat");
    putFile(p, "0123456789");
    CFileReader file;
    ASSERT_EQ(file.open(CString(p.c_str()), true), nullptr);
    // The system call for locking works from the current position. A position of 7 shows that lock
    // puts it back, whether the lock is granted, refused or timed out.
    ASSERT_EQ(file.setPosition(7), nullptr);

    {
        CLockHolder holder(p);
        ASSERT_TRUE(holder.holding);

        // Starts as true so that the refusal must set it to false. With a wait of 0 a busy lock is
        // an answer and no error.
        bool locked = true;
        ASSERT_EQ(file.lock(&locked, 0, 0), nullptr);
        EXPECT_FALSE(locked);
        EXPECT_EQ(positionOf(file), 7);

        const auto start = std::chrono::steady_clock::now();
        locked = true;
        // Waits up to 250 milliseconds and pauses 10 between attempts. Unlike the single attempt
        // above, running out of time is an error, and its text gives the limit in seconds.
        std::vector<std::string> lines = takeErrorLines(file.lock(&locked, 250, 10));
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Lock wait timeout after 0.250 seconds.");
        EXPECT_EQ(lines[1].rfind("Sources/Core/CFileBase( ", 0), 0u);
        EXPECT_FALSE(locked);
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_EQ(positionOf(file), 7);
        EXPECT_FALSE(file.isLocked());

        // Yielding instead of sleeping times out the same way.
        EXPECT_EQ(takeErrorMessage(file.lock(&locked, 20, 0)), "Lock wait timeout after 0.020 seconds.");
    }

    // Once the other process has let go, the lock is granted, held until close.
    bool locked = false;
    // Succeeds at once, since leaving the block above has waited for the holder's process to end.
    ASSERT_EQ(file.lock(&locked, 1000, 5), nullptr);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(file.isLocked());
    EXPECT_EQ(positionOf(file), 7);
    EXPECT_EQ(childTryLock(p), 1);
    ASSERT_EQ(file.close(), nullptr);
    EXPECT_EQ(childTryLock(p), 0);
}

TEST_F(FileTest, UnlimitedLockWaitEndsWhenTheHolderLetsGo)
{
    const std::string p = path("queue.dat");
    putFile(p, "");
    CLockHolder holder(p);
    ASSERT_TRUE(holder.holding);
    // The waiting thread cannot let go itself; a helper thread does, later.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.release();
    });
    CFileWriter file;
    ASSERT_EQ(file.open(CString(p.c_str()), true), nullptr);
    bool locked = false;
    // A negative limit waits without end, so just the helper thread can bring this call back.
    ASSERT_EQ(file.lock(&locked, -1, 5), nullptr);
    EXPECT_TRUE(locked);
    // Joined before the holder's destructor runs, so release is not called from two threads at the
    // same time.
    letGo.join();
}

TEST_F(FileTest, LockOnAReadOnlyDescriptorReportsTheSystemError)
{
    const std::string p = path("ro.dat");
    putFile(p, "x");
    CFileReader reader;
    ASSERT_EQ(reader.open(CString(p.c_str()), false), nullptr);
    bool locked = true;
    // This kind of lock needs a descriptor open for writing, and the system answers 9 without one.
    // The flag is set to false on errors too.
    EXPECT_EQ(takeErrorMessage(reader.lock(&locked, 0, 0)), "Unable to lock file '" + p + "' (error 9).");
    EXPECT_FALSE(locked);
}

// A write the system takes only in part goes on with the rest. Here a pipe is full and the
// writer waits inside its write when a signal ends the wait: the system returns what the pipe
// took, and the reader must still get every byte, in order, with no error for the writer.
TEST_F(FileTest, AWriteTakenInPartGoesOnWithTheRest)
{
    const std::string p = path("fifo");
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    struct sigaction interrupt {};
    struct sigaction previous {};
    // Does nothing, but must be there: without a handler, SIGUSR1 would end the whole test
    // process.
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0; // no restart: the interrupted write returns what it took
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

    std::string data(1 << 20, '\0');
    // The part i * 7 alone repeats every 256 bytes. Adding i >> 9 raises the values by one every
    // 512 bytes, so byte 0 is 0 and byte 512 is 1, and a lost or swapped block shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 9));
    // The signal has to hit the thread that sits in the write, which is the test's own; sent to
    // the process, it could be delivered to the reader thread.
    const pthread_t writerThread = pthread_self();
    std::string received;
    bool interrupted = false;
    std::thread reader([&] {
        // Opening a named pipe for reading waits until someone opens it for writing, so this
        // thread and the writer below meet here.
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        const int capacity = fcntl(fd, F_GETPIPE_SZ);
        // The pipe full means the writer is inside its write, waiting for room.
        for (int i = 0; i < 5000; ++i) {
            // Looks once per millisecond, up to 5000 times. If the pipe does not fill, the loop
            // ends without a signal and the test fails on interrupted instead of hanging.
            int queued = 0;
            if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= capacity) {
                interrupted = pthread_kill(writerThread, SIGUSR1) == 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Gives the signal time to end the write while the pipe is still full, before the reading
        // makes room.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buffer[65536];
        ssize_t n;
        // Ends when the last writer has closed the pipe and it is empty.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, size_t(n));
        ::close(fd);
    });
    {
        // The block closes the writer before the join; with the pipe still open for writing, the
        // reader would not see the end and the join would wait for ever.
        CFileWriter writer;
        // An EXPECT and not an ASSERT, because leaving the test with the thread not joined would
        // end the program.
        EXPECT_EQ(takeErrorMessage(writer.open(CString(p.c_str()), false)), "");
        if (writer.isOpen()) {
            EXPECT_EQ(takeErrorMessage(writer.write(data.data(), int32_t(data.size()))), "");
        }
    }
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(received.size(), data.size());
    // Compared as a plain truth value, so that a failure does not print a megabyte of bytes.
    EXPECT_TRUE(received == data);
}

// A reader takes regular files only, and finds that out without waiting: a named pipe with no
// writer would otherwise hold the opening thread (a host creating an instance) for ever.
TEST_F(FileTest, AReaderRefusesAnythingButARegularFileAtOnce)
{
    putFile(path("plain"), "x");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    // The target is looked up from the folder of the link, so the bare name is enough.
    ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
    ASSERT_EQ(symlink("nothing", path("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
    struct Case {
        std::string name;
        bool writable;
        int error; // 0: opens
    };
    // A link to a regular file counts as one. The pipe is refused with write access too, where the
    // system itself would not wait, and the message says "for reading" in that case as well.
    const Case cases[] = {
        {path("plain"), false, 0},     {path("link"), false, 0},         {path("fifo"), false, EINVAL},
        {path("fifo"), true, EINVAL},  {"/dev/zero", false, EINVAL},     {path("folder"), false, EISDIR},
        {path("dangling"), false, ENOENT}, {path("loop1"), false, ELOOP},
    };
    for (const Case& c : cases) {
        CFileReader reader;
        std::string message;
        // Opens the file under the watch of a helper that tells whether the call had to wait on
        // the pipe. The message is stored outside, as it is compared afterwards.
        EXPECT_TRUE(test::endsWithoutWaitingOnFifo(path("fifo"), [&] {
            message = takeErrorMessage(reader.open(CString(c.name.c_str()), c.writable));
        })) << c.name;
        EXPECT_EQ(message, c.error == 0 ? std::string()
                                        : "Unable to open file '" + c.name + "' for reading (error " +
                                              std::to_string(c.error) + ").")
            << c.name;
        EXPECT_EQ(reader.isOpen(), c.error == 0) << c.name;
    }
}

// --- the standard descriptors -------------------------------------------------------------

TEST_F(FileTest, StandardStreamsAreSelectedButNeverClosed)
{
    // If one of the three were closed at the start, the same check at the end would prove nothing.
    for (int fd = 0; fd < 3; ++fd)
        ASSERT_TRUE(descriptorIsOpen(fd)) << fd;
    {
        CFileReader in;
        // The name "*" picks the standard stream that fits the class: 0 for a reader, 1 for a
        // writer; "*e" gives a writer descriptor 2.
        ASSERT_EQ(in.open(CString("*"), false), nullptr);
        EXPECT_EQ(in.getDescriptor(), 0);
        EXPECT_EQ(nameOf(in), "stdin");
        CFileWriter out;
        ASSERT_EQ(out.open(CString("*"), false), nullptr);
        EXPECT_EQ(out.getDescriptor(), 1);
        EXPECT_EQ(nameOf(out), "stdout");
        CFileWriter err;
        ASSERT_EQ(err.open(CString("*e"), true), nullptr);
        EXPECT_EQ(err.getDescriptor(), 2);
        EXPECT_EQ(nameOf(err), "stderr");
        // The three objects let go in different ways: one by close, one by opening another file
        // and one by its destructor. None of these may close the descriptor.
        ASSERT_EQ(in.close(), nullptr);
        ASSERT_EQ(out.open(CString(path("after.txt").c_str()), false), nullptr);
        // err is closed by its destructor.
    }
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_TRUE(descriptorIsOpen(fd)) << fd;
}

TEST_F(FileTest, OwnFilesNeverTakeTheStandardPlaces)
{
    // A process without its standard input: a file opened then must not
    // become descriptor 0. Checked in a child, whose exit code tells.
    putFile(path("in.txt"), "abc");
    const std::string p = path("in.txt");
    // Closing descriptor 0 would hurt the tests that follow, so a child does it. The system hands
    // out the lowest free number, which makes 0 the one a plain open would get.
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(0);
        // The exit code tells which check failed: 1 for the open, 2 for a descriptor below 3, 3
        // for a descriptor 0 left open behind the move, 4 for a read that no longer works.
        int code = 0;
        {
            CFileReader reader;
            if (reader.open(CString(p.c_str()), false) != nullptr)
                code = 1;
            else if (reader.getDescriptor() < 3)
                code = 2;
            else if (descriptorIsOpen(0))
                code = 3;
            char buffer[3];
            if (code == 0 && reader.read(buffer, 3) != nullptr)
                code = 4;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace zel
