/*
 * Checks the byte streams that work on memory: readers over a fixed array, a write buffer that
 * grows in blocks, and an output stream that gathers small writes before handing them on. A call
 * that succeeds returns nullptr; a failing one returns an error, which takeErrorLines or
 * takeErrorMessage turns into text. Bytes from pattern() go through the object under test and come
 * back through flatten() or a CRecordingOutputStream, whose pieces also show where the data was
 * cut. Sizes and block counts have to be checked before flatten(), since it empties the buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/COutputBufStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"
#include "support/CByteTestKit.h"

namespace zel {
namespace {

using test::positionOf;

using test::CRecordingOutputStream;
using test::takeErrorLines;
using test::takeErrorMessage;

// Byte i is (i * 31 + seed) mod 256: with seed 3 the bytes start 3, 34, 65. As 31 is odd, all 256
// values come up before the sequence repeats, 0 included, so the data needs an explicit length.
std::string pattern(size_t n, int seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + size_t(seed)) & 0xFF);
    return s;
}

// Takes the content out through copyTo, so a second call gives an empty string. The string is
// built from pointer and size to keep 0 bytes in the data.
std::string flatten(CWriteSeqBuffer& buffer)
{
    CByteArray flat;
    buffer.copyTo(flat);
    return std::string(reinterpret_cast<const char*>(flat.getData()), size_t(flat.getSize()));
}

// --- memory readers ---------------------------------------------------------------

TEST(MemoryReader, ReadsUpToTheEndAndReportsShortReads)
{
    const char data[] = "0123456789";
    CMemoryReader reader(data, 10);
    char buffer[16] = {};
    ASSERT_EQ(reader.setPosition(8), nullptr);
    ASSERT_EQ(reader.read(buffer, 2), nullptr);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(positionOf(reader), 10);

    ASSERT_EQ(reader.setPosition(8), nullptr);
    // The read with a plain count is all or nothing: 8 + 3 = 11 passes the size 10, so it fails
    // and the position stays 8.
    std::vector<std::string> lines = takeErrorLines(reader.read(buffer, 3));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 8, count 3, size 10).");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CMemoryReader( ", 0), 0u);
    EXPECT_EQ(positionOf(reader), 8);

    // The read with a pointer takes what is there: count goes in as 5 and comes out as the 2 bytes
    // left. At the end it gives 0 and no error, so callers must look at count.
    uint32_t count = 5;
    ASSERT_EQ(reader.read(buffer, &count), nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(positionOf(reader), 10);
    count = 5;
    ASSERT_EQ(reader.read(buffer, &count), nullptr);
    EXPECT_EQ(count, 0u);

    int64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 10);
}

TEST(MemoryReader, RefusesPositionsOutsideTheData)
{
    const char data[] = "0123456789";
    CMemoryReader reader(data, 10);
    EXPECT_EQ(reader.setPosition(10), nullptr);
    std::vector<std::string> lines = takeErrorLines(reader.setPosition(11));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Positioning beyond memory resource end (newpos 11, size 10).");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CMemoryReader( ", 0), 0u);
    EXPECT_EQ(positionOf(reader), 10);

    // Positions are taken whole, in 64 bits: the low 32 bits of 2^32 + 1 would
    // be a valid position.
    ASSERT_EQ(reader.setPosition(4), nullptr);
    EXPECT_EQ(takeErrorMessage(reader.setPosition((int64_t(1) << 32) + 1)),
              "Positioning beyond memory resource end (newpos 4294967297, size 10).");
    EXPECT_EQ(takeErrorMessage(reader.setPosition(-1)), "Positioning beyond memory resource end (newpos -1, size 10).");
    EXPECT_EQ(positionOf(reader), 4);

    // Skips that would leave the data, either way, or wrap in 32 bits.
    EXPECT_EQ(takeErrorMessage(reader.skip(7)),
              "Premature end of memory resource while skipping (pos 4, count 7, size 10).");
    // 4 - 5 would be -1, before the start. 4 + INT32_MAX would turn negative in 32 bits and so
    // pass a plain comparison with the size.
    EXPECT_NE(takeErrorMessage(reader.skip(-5)), "");
    EXPECT_NE(takeErrorMessage(reader.skip(INT32_MAX)), "");
    EXPECT_EQ(positionOf(reader), 4);
    ASSERT_EQ(reader.skip(6), nullptr);
    ASSERT_EQ(reader.skip(-10), nullptr);
    EXPECT_EQ(positionOf(reader), 0);

    // Reads whose end would wrap, or with a negative count, copy nothing.
    char buffer[16];
    ASSERT_EQ(reader.setPosition(5), nullptr);
    EXPECT_NE(takeErrorMessage(reader.read(buffer, INT32_MAX)), "");
    EXPECT_NE(takeErrorMessage(reader.read(buffer, -1)), "");
    EXPECT_EQ(reader.read(buffer, 0), nullptr);
    // Read as a signed 32-bit number this count would be -1. It has to be cut down to the 5 bytes
    // left after position 5.
    uint32_t huge = 0xFFFFFFFFu;
    ASSERT_EQ(reader.read(buffer, &huge), nullptr);
    EXPECT_EQ(huge, 5u);
}

TEST(MemoryReader, OnlyTheStaticReaderLendsItsBytes)
{
    const char data[] = "0123456789";
    CMemoryReaderStatic fixed(data, 10);
    CMemoryReader plain(data, 10);
    ASSERT_EQ(fixed.setPosition(3), nullptr);
    ASSERT_EQ(plain.setPosition(3), nullptr);
    // The lent pointer is that of the current position, not of the start. At the end it is nullptr
    // even for the static reader, so callers must check it.
    EXPECT_EQ(fixed.getDataPtr(), reinterpret_cast<const uint8_t*>(data + 3));
    EXPECT_EQ(plain.getDataPtr(), nullptr);
    ASSERT_EQ(fixed.setPosition(10), nullptr);
    EXPECT_EQ(fixed.getDataPtr(), nullptr);

    // Deleted through the interface it is handed around as.
    CInputStream* stream = new CMemoryReaderStatic(data, 10);
    // This needs a virtual destructor in CInputStream; without one the delete is undefined
    // behaviour.
    delete stream;
}

// --- write buffer ------------------------------------------------------------------------

TEST(WriteSeqBuffer, GrowsBy1024Then2048Then32768Blocks)
{
    const std::string bytes = pattern(40000);
    CWriteSeqBuffer exact;
    exact.write(bytes.data(), 1024);
    EXPECT_EQ(exact.getBlockCount(), 1);
    EXPECT_EQ(exact.getSize(), 1024);
    exact.write(bytes.data() + 1024, 1);
    EXPECT_EQ(exact.getBlockCount(), 2);
    EXPECT_EQ(exact.getCurrentCapacity(), 2048);
    EXPECT_EQ(flatten(exact), bytes.substr(0, 1025));

    // One large write first fills the open block with 1024 bytes. The remaining 12000 - 1024 =
    // 10976, being more than 2048, get one block of exactly that size.
    CWriteSeqBuffer single;
    single.write(bytes.data(), 12000);
    EXPECT_EQ(single.getBlockCount(), 2);
    EXPECT_EQ(single.getCurrentCapacity(), 10976);
    EXPECT_EQ(single.getSize(), 12000);
    EXPECT_EQ(flatten(single), bytes.substr(0, 12000));

    CWriteSeqBuffer bytewise;
    // 11264 bytes fill the first block and five of 2048 to the last byte, six in all. Only the
    // byte after that opens the seventh, the first of 32768.
    const int32_t smallTotal = 1024 + 5 * 2048;
    for (int32_t i = 0; i < smallTotal; ++i)
        bytewise.write(bytes.data() + i, 1);
    EXPECT_EQ(bytewise.getBlockCount(), 6);
    EXPECT_EQ(bytewise.getCurrentCapacity(), 2048);
    bytewise.write(bytes.data() + smallTotal, 1);
    EXPECT_EQ(bytewise.getBlockCount(), 7);
    EXPECT_EQ(bytewise.getCurrentCapacity(), 32768);
    // A write larger than a large block gets a block of its own size.
    bytewise.write(bytes.data(), 32767);
    EXPECT_EQ(bytewise.getBlockCount(), 7);
    bytewise.write(bytes.data(), 40000);
    EXPECT_EQ(bytewise.getBlockCount(), 8);
    EXPECT_EQ(bytewise.getCurrentCapacity(), 40000);
    EXPECT_EQ(bytewise.getSize(), smallTotal + 1 + 32767 + 40000);
    EXPECT_EQ(flatten(bytewise), bytes.substr(0, size_t(smallTotal) + 1) + bytes.substr(0, 32767) + bytes);
}

TEST(WriteSeqBuffer, TextNeverSplitsACharacterAcrossBlocks)
{
    CWriteSeqBuffer buffer;
    // Leaves 1 byte free in the first block. A character of narrow text can take 2 bytes in UTF-8,
    // so the text moves to a new block although this "a" would have fitted.
    const std::string pad = pattern(1023);
    buffer.write(pad.data(), 1023);
    ASSERT_EQ(buffer.writeText("a", false), nullptr);
    EXPECT_EQ(buffer.getBlockCount(), 2);
    EXPECT_EQ(buffer.getSize(), 1024);

    // The copy sees the closed block's 1023 bytes and nothing of its unused one.
    std::vector<char> copy(size_t(buffer.getSize()));
    buffer.copyToBuffer(copy.data());
    EXPECT_EQ(std::string(copy.data(), copy.size()), pad + "a");
    CRecordingOutputStream out;
    ASSERT_EQ(buffer.writeTo(&out), nullptr);
    EXPECT_EQ(out.bytes, pad + "a");
    EXPECT_EQ(out.pieces, (std::vector<int32_t>{1023, 1}));

    // 32-bit text needs 4 free bytes.
    CWriteSeqBuffer wide;
    // 3 bytes stay free. The euro sign takes just 3, but room for the longest character is
    // required, so a second block opens.
    wide.write(pad.data(), 1021);
    const uint32_t euro[] = {0x20AC, 0};
    ASSERT_EQ(wide.writeText(euro, false), nullptr);
    EXPECT_EQ(wide.getBlockCount(), 2);
    EXPECT_EQ(flatten(wide), pad.substr(0, 1021) + "\xE2\x82\xAC");

    // A block filled to its last byte by the text still takes the closing 0.
    CWriteSeqBuffer full;
    // 1022 + 2 = 1024: the character fills the block and the closing 0 goes to the next. The
    // expected string needs its length 3, or that 0 would be lost.
    full.write(pad.data(), 1022);
    ASSERT_EQ(full.writeText("\xE9", true), nullptr);
    EXPECT_EQ(full.getSize(), 1025);
    EXPECT_EQ(flatten(full), pad.substr(0, 1022) + std::string("\xC3\xA9\0", 3));
}

// The real limit is INT32_MAX, where the size would wrap; a lowered one shows the refusal.
TEST(WriteSeqBuffer, WritePastTheSizeLimitIsRefusedAndKeepsTheContent)
{
    CWriteSeqBuffer buffer;
    buffer.setSizeLimit(5000);
    const std::string head = pattern(3000);
    ASSERT_EQ(buffer.write(head.data(), 3000), nullptr);
    EXPECT_EQ(takeErrorMessage(buffer.write(head.data(), 2001)), "The data exceeds the size a buffer can hold.");
    // 1999 one-byte characters and one of two bytes: 2001 bytes, none of them written.
    const std::string text = std::string(1999, 'a') + "\xE9";
    EXPECT_NE(takeErrorMessage(buffer.writeText(text.c_str(), false)), "");
    // 1000 characters of 3 bytes make 3000 + 3000 = 6000. The limit is held against the UTF-8
    // length; counted as characters, 3000 + 1000 would have fitted.
    std::vector<uint32_t> wide(1000, 0x20AC);
    wide.push_back(0);
    EXPECT_NE(takeErrorMessage(buffer.writeText(wide.data(), false)), "");
    EXPECT_EQ(buffer.getSize(), 3000);
    // Exactly up to the limit is fine, the closing 0 included.
    ASSERT_EQ(buffer.writeText(std::string(1999, 'b').c_str(), true), nullptr);
    EXPECT_EQ(buffer.getSize(), 5000);
    EXPECT_NE(takeErrorMessage(buffer.write("x", 1)), "");
    EXPECT_EQ(flatten(buffer), head + std::string(1999, 'b') + std::string(1, '\0'));
}

TEST(WriteSeqBuffer, CopyToEmptiesAndResetReuses)
{
    CWriteSeqBuffer buffer;
    CByteArray flat;
    // Filled beforehand to show that copying an empty buffer clears the target instead of leaving
    // its old 200 bytes.
    flat.assign(pattern(200).data(), 200);
    buffer.copyTo(flat);
    EXPECT_EQ(flat.getSize(), 0);

    const std::string small = pattern(40, 3);
    buffer.write(small.data(), 40);
    buffer.copyTo(flat);
    EXPECT_EQ(flat.getSize(), 40);
    EXPECT_TRUE(flat.isInline());
    EXPECT_EQ(std::memcmp(flat.getData(), small.data(), 40), 0);
    EXPECT_EQ(buffer.getSize(), 0);
    EXPECT_EQ(buffer.getBlockCount(), 1);

    const std::string big = pattern(50000, 5);
    buffer.write(big.data(), 50000);
    buffer.reset();
    EXPECT_EQ(buffer.getSize(), 0);
    EXPECT_EQ(buffer.getBlockCount(), 1);
    buffer.write(small.data(), 40);
    EXPECT_EQ(flatten(buffer), small);

    // Pooled objects, as messages are built in them.
    CWriteSeqBuffer* pooled = new CWriteSeqBuffer;
    pooled->write(big.data(), 50000);
    delete pooled;
}

TEST(WriteSeqBuffer, WriteToStopsAtTheFirstFailure)
{
    CWriteSeqBuffer buffer;
    const std::string bytes = pattern(5000);
    // The writes are split at the block borders: the three blocks hold 1024, 2048 and 1928 bytes.
    for (int i = 0; i < 5; ++i)
        buffer.write(bytes.data() + i * 1000, 1000);
    ASSERT_EQ(buffer.getBlockCount(), 3);
    // Fails at the first block, then at the last. The call count shows that nothing is sent after
    // the failure, and the size at the end that the buffer keeps its content.
    for (int failAt : {1, 3}) {
        CRecordingOutputStream out;
        out.failAtCall = failAt;
        std::vector<std::string> lines = takeErrorLines(buffer.writeTo(&out));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2].rfind("Sources/Core/CWriteSeqBuffer( ", 0), 0u);
        EXPECT_EQ(out.calls, failAt);
    }
    EXPECT_EQ(buffer.getSize(), 5000);
}

// --- buffered output stream --------------------------------------------------------

TEST(OutputBufStream, OpenNeedsAPriorFlush)
{
    CRecordingOutputStream first;
    CRecordingOutputStream second;
    COutputBufStream stream;
    ASSERT_EQ(stream.open(&first), nullptr);
    ASSERT_EQ(stream.write("0123456789", 10), nullptr);
    EXPECT_TRUE(first.pieces.empty());
    // 10 bytes still wait for the first stream, so switching is refused. The refusal leaves the
    // first stream in place, and the flush below still reaches it.
    std::vector<std::string> lines = takeErrorLines(stream.open(&second));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "A previously opened stream was not flushed.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/COutputBufStream( ", 0), 0u);
    ASSERT_EQ(stream.flush(), nullptr);
    EXPECT_EQ(first.bytes, "0123456789");
    ASSERT_EQ(stream.flush(), nullptr);
    EXPECT_EQ(first.pieces.size(), 1u);
    ASSERT_EQ(stream.open(&second), nullptr);
    ASSERT_EQ(stream.write("ab", 2), nullptr);
    ASSERT_EQ(stream.flush(), nullptr);
    EXPECT_EQ(second.bytes, "ab");
}

TEST(OutputBufStream, HandsOnFullBuffersAndLargeRests)
{
    const std::string bytes = pattern(70000, 9);
    CRecordingOutputStream target;
    COutputBufStream stream;
    ASSERT_EQ(stream.open(&target), nullptr);
    // 32768 bytes fill the buffer and go out as one piece. The other 37232 are more than the
    // buffer holds and are passed on directly, so nothing waits.
    ASSERT_EQ(stream.write(bytes.data(), 70000), nullptr);
    EXPECT_EQ(target.pieces, (std::vector<int32_t>{32768, 37232}));
    EXPECT_EQ(stream.getWaitingBytes(), 0);
    EXPECT_EQ(target.bytes, bytes);

    // Declared outside the inner scope because the stream's destructor still writes to it.
    CRecordingOutputStream small;
    {
        COutputBufStream gathering;
        ASSERT_EQ(gathering.open(&small), nullptr);
        // 3276 writes give 32760 bytes, so the next one is split: 8 bytes fill the buffer and 2
        // start it anew. At the end 50000 - 32768 = 17232 bytes wait.
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(gathering.write(bytes.data() + i * 10, 10), nullptr);
        EXPECT_EQ(small.pieces, (std::vector<int32_t>{32768}));
        // The destructor hands on the rest.
    }
    EXPECT_EQ(small.pieces, (std::vector<int32_t>{32768, 50000 - 32768}));
    EXPECT_EQ(small.bytes, bytes.substr(0, 50000));

    CRecordingOutputStream failing;
    failing.failAtCall = 1;
    COutputBufStream refused;
    ASSERT_EQ(refused.open(&failing), nullptr);
    // The write has to be larger than the buffer to meet the failure itself; a small one would
    // only be gathered and succeed.
    std::vector<std::string> lines = takeErrorLines(refused.write(bytes.data(), 40000));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/COutputBufStream( ", 0), 0u);
}

TEST(OutputBufStream, TextIsTheDefaultsBytes)
{
    std::string narrow;
    std::vector<uint32_t> wide;
    // A 0 would end either text early, hence the 1 + in both. As 37 and 255 have no common factor,
    // the narrow text runs through all values 1 to 255; the wide one stays within 1 to 0x10FFFF,
    // the highest code point.
    for (int i = 0; i < 40000; ++i) {
        narrow.push_back(char(1 + (i * 37) % 255));
        wide.push_back(uint32_t(1 + (uint64_t(i) * 104729u) % 0x10FFFF));
    }
    wide.push_back(0);
    for (bool withNul : {false, true}) {
        CRecordingOutputStream expected;
        ASSERT_EQ(expected.writeText(narrow.c_str(), withNul), nullptr);
        ASSERT_EQ(expected.writeText(wide.data(), withNul), nullptr);

        CRecordingOutputStream target;
        COutputBufStream stream;
        ASSERT_EQ(stream.open(&target), nullptr);
        ASSERT_EQ(stream.writeText(narrow.c_str(), withNul), nullptr);
        ASSERT_EQ(stream.writeText(wide.data(), withNul), nullptr);
        ASSERT_EQ(stream.flush(), nullptr);
        EXPECT_EQ(target.bytes, expected.bytes);
    }

    // A buffer filled to its last byte by the text still takes the closing 0.
    CRecordingOutputStream target;
    COutputBufStream stream;
    ASSERT_EQ(stream.open(&target), nullptr);
    // 32766 + 2 = 32768, so the buffer is full before the closing 0, which leaves alone on flush
    // as a piece of 1 byte.
    const std::string pad = pattern(32766, 1);
    ASSERT_EQ(stream.write(pad.data(), 32766), nullptr);
    ASSERT_EQ(stream.writeText("\xE9", true), nullptr);
    ASSERT_EQ(stream.flush(), nullptr);
    EXPECT_EQ(target.bytes, pad + std::string("\xC3\xA9\0", 3));
    EXPECT_EQ(target.pieces, (std::vector<int32_t>{32768, 1}));
}

TEST(OutputBufStream, WritingBeforeOpenIsRefused)
{
    COutputBufStream stream;
    EXPECT_EQ(takeErrorMessage(stream.write("abc", 3)), "Output stream not specified.");
    EXPECT_EQ(takeErrorMessage(stream.writeText("abc", true)), "Output stream not specified.");
    EXPECT_EQ(stream.flush(), nullptr);
}

} // namespace
} // namespace zel
