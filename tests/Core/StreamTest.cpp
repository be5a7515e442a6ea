#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "tests/Core/CStringTestUtil.h"
#include "tests/support/CPipeStream.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"
#include "support/CByteTestKit.h"

namespace zel {
namespace {

using test::positionOf;

using test::codePoints;
using test::CPipeStream;
using test::CRecordingOutputStream;
using test::takeErrorLines;
using test::takeErrorMessage;
using test::wideString;

// Takes ints so that values such as 0xC3 can be listed without a narrowing error where char is
// signed; the cast keeps the low eight bits.
std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

// The four-byte count in front of strings and arrays, low byte first: 300 becomes 2C 01 00 00.
std::string countPrefix(uint32_t n)
{
    return bytesOf({int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF), int(n >> 24)});
}

// An input stream with only the one required read: the defaults of skip and
// the counted read run on it. Records the count of every read.
class CPlainInput : public CInputStream {
public:
    explicit CPlainInput(std::string content) : bytes(std::move(content)) {}
    using CInputStream::read;

    // Declaring this overload would hide the counted read of the base class, which is why that
    // name is brought in above.
    CError* read(void* buffer, int32_t count) override
    {
        // Recorded before the check, so a read that fails is listed too.
        reads.push_back(count);
        // The negative test must come before the cast, which would turn -1 into a huge size. The
        // subtraction cannot wrap, because pos moves only by counts that fit in the remaining
        // bytes.
        if (count < 0 || size_t(count) > bytes.size() - pos)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString, "Plain input ran dry.");
        std::memcpy(buffer, bytes.data() + pos, size_t(count));
        pos += size_t(count);
        return nullptr;
    }

    std::string bytes;
    size_t pos = 0;
    std::vector<int32_t> reads;
};

// A positioned stream whose position and size are whatever the test sets.
class CFakePosStream : public CPosStream {
public:
    // These three never fail and position is not held to size, so an error seen through this
    // stream comes from the base class.
    CError* getPosition(int64_t* p) override { *p = position; return nullptr; }
    CError* setPosition(int64_t p) override { position = p; return nullptr; }
    CError* getSize(int64_t* s) override { *s = size; return nullptr; }
    int64_t position = 0;
    int64_t size = 0;
};

// --- counted strings --------------------------------------------------------

TEST(StreamReadString, DecodesCountedUtf8)
{
    struct Case {
        std::string bytes;
        std::u32string text;
        bool wide;
    };
    // The count is in UTF-8 bytes, not characters. A text becomes wide when a character does not
    // fit in one byte: U+00E9 stays narrow, U+20AC does not.
    const Case cases[] = {
        {countPrefix(0), U"", false},
        {countPrefix(3) + "abc", U"abc", false},
        {countPrefix(2) + bytesOf({0xC3, 0xA9}), U"\u00E9", false},
        {countPrefix(3) + bytesOf({0xE2, 0x82, 0xAC}), U"\u20AC", true},
        {countPrefix(4) + bytesOf({0xF0, 0x9F, 0x98, 0x80}), U"\U0001F600", true},
    };
    for (const Case& c : cases) {
        // The extra bytes show that reading stops at the end of the string and not at the end of
        // the input.
        const std::string input = c.bytes + "tail";
        CMemoryReader reader(input.data(), int32_t(input.size()));
        // Old contents must be replaced in full, also by the empty text of the first case.
        CString text("previous contents that are long enough to sit in a block");
        ASSERT_EQ(reader.readString(text), nullptr);
        EXPECT_EQ(codePoints(text), c.text);
        EXPECT_EQ(text.isWide(), c.wide);
        EXPECT_EQ(positionOf(reader), int64_t(c.bytes.size()));
    }
}

TEST(StreamReadString, AcceptsExactly61440Bytes)
{
    // The largest count the reader accepts; one more is refused in the next test.
    std::string input = countPrefix(61440) + std::string(61440, 'x');
    CMemoryReader reader(input.data(), int32_t(input.size()));
    CString text;
    ASSERT_EQ(reader.readString(text), nullptr);
    EXPECT_EQ(text.length(), 61440);
    EXPECT_EQ(text.charAt(61439), uint32_t('x'));
}

TEST(StreamReadString, RefusesTooLongAndNegativeCountsAfterFourBytes)
{
    // A count of 2^31 and above is refused as well, instead of being read as an
    // empty text that leaves the stream inside the string's bytes.
    const std::pair<uint32_t, std::string> cases[] = {
        {61441, "String length 61441 too long in readString()."},
        {0x80000000u, "String length 2147483648 too long in readString()."},
        {0xFFFFFFFFu, "String length 4294967295 too long in readString()."},
    };
    for (const auto& [count, message] : cases) {
        // A hundred bytes follow in each case, so the refusal comes from the count alone, and
        // position 4 shows that none of them was consumed.
        std::string input = countPrefix(count) + std::string(100, 'x');
        CMemoryReader reader(input.data(), int32_t(input.size()));
        CString text("old");
        std::vector<std::string> lines = takeErrorLines(reader.readString(text));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], message);
        EXPECT_EQ(lines[1].rfind("Sources/Core/CInputStream( ", 0), 0u) << lines[1];
        EXPECT_EQ(positionOf(reader), 4);
        // Unlike a refused byte array, a refused string does not keep its old value.
        EXPECT_TRUE(text.isEmpty());
    }
}

TEST(StreamReadString, TruncatedInputFailsWithTheReadersError)
{
    // The first input ends inside the count, the second inside the text: 10 bytes are announced
    // and 3 are there.
    const std::string inputs[] = {bytesOf({5, 0}), countPrefix(10) + "abc"};
    for (const std::string& input : inputs) {
        CMemoryReader reader(input.data(), int32_t(input.size()));
        CString text;
        std::vector<std::string> lines = takeErrorLines(reader.readString(text));
        // The reader's own error comes first, and readString adds its location as the third line.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("Premature end of memory resource while reading (pos ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[2].rfind("Sources/Core/CInputStream( ", 0), 0u);
    }
}

TEST(StreamWriteString, WritesCountThenUtf8)
{
    struct Case {
        CString text;
        std::string bytes;
    };
    // The prefix holds the encoded length: the single character 0xE9 gives 2, and the wide text of
    // one letter and U+20AC gives 1 + 3 = 4.
    const Case cases[] = {
        {CString("abc"), countPrefix(3) + "abc"},
        {CString(""), countPrefix(0)},
        {CString("\xE9"), countPrefix(2) + bytesOf({0xC3, 0xA9})},
        {wideString(U"a\u20AC"), countPrefix(4) + "a" + bytesOf({0xE2, 0x82, 0xAC})},
    };
    for (const Case& c : cases) {
        CRecordingOutputStream out;
        ASSERT_EQ(out.writeString(c.text), nullptr);
        EXPECT_EQ(out.bytes, c.bytes);
    }
}

TEST(StreamWriteString, LongTextRoundTripsUpToTheReadLimit)
{
    // 30000 characters of 0xE9 are 60000 UTF-8 bytes: the write buffer spans
    // many blocks and the reader still accepts it.
    CString text;
    // The length is set first, so that the fill below has 30000 characters of room to write into.
    text.setLength(30000, false);
    std::memset(text.narrowChars(), 0xE9, 30000);
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeString(text), nullptr);
    ASSERT_EQ(out.bytes.size(), 4u + 60000u);
    CMemoryReader reader(out.bytes.data(), int32_t(out.bytes.size()));
    CString back;
    ASSERT_EQ(reader.readString(back), nullptr);
    EXPECT_EQ(CString::compare(back, text), 0);

    // Writing has no limit; the reader refuses what it would not accept.
    text.setLength(30721, false);
    std::memset(text.narrowChars(), 0xE9, 30721);
    CRecordingOutputStream big;
    ASSERT_EQ(big.writeString(text), nullptr);
    CMemoryReader bigReader(big.bytes.data(), int32_t(big.bytes.size()));
    // 30721 characters of two bytes each make 61442, which is 2 above the limit of 61440.
    EXPECT_EQ(takeErrorMessage(bigReader.readString(back)), "String length 61442 too long in readString().");
}

TEST(StreamWriteString, ReadableFormRefusesWhatTheReaderRefuses)
{
    // 30720 characters of 0xE9 are exactly the 61440 bytes the reader accepts.
    CString text;
    text.setLength(30720, false);
    std::memset(text.narrowChars(), 0xE9, 30720);
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeReadableString(text), nullptr);
    CRecordingOutputStream plain;
    // Within the limit the two forms must agree byte for byte, so a reader need not know which one
    // wrote the text.
    ASSERT_EQ(plain.writeString(text), nullptr);
    EXPECT_EQ(out.bytes, plain.bytes);

    // One more character is refused before anything is written.
    text.appendChar('x');
    CRecordingOutputStream refused;
    // The added letter takes one byte, so 61440 + 1 = 61441 is over the limit by the least
    // possible amount.
    EXPECT_EQ(takeErrorMessage(refused.writeReadableString(text)), "String length 61441 too long in writeString().");
    EXPECT_TRUE(refused.bytes.empty());
}

TEST(StreamWriteString, PassesTheTargetsErrorOn)
{
    // The first call on the target carries the count and the second carries the text out of the
    // sequence buffer, so the third line names a different class for each.
    for (int failAt : {1, 2}) {
        CRecordingOutputStream out;
        out.failAtCall = failAt;
        std::vector<std::string> lines = takeErrorLines(out.writeString(CString("abc")));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Recording stream refused the write.");
        EXPECT_EQ(lines[2].rfind(failAt == 1 ? "Sources/Core/COutputStream( " : "Sources/Core/CWriteSeqBuffer( ", 0), 0u)
            << lines[2];
    }
}

// --- UTF-8 text ---------------------------------------------------------------

TEST(StreamWriteText, EncodesBothWidths)
{
    CRecordingOutputStream withNul;
    ASSERT_EQ(withNul.writeText("\xE9", true), nullptr);
    EXPECT_EQ(withNul.bytes, bytesOf({0xC3, 0xA9, 0x00}));

    CRecordingOutputStream noNul;
    ASSERT_EQ(noNul.writeText("\xE9", false), nullptr);
    EXPECT_EQ(noNul.bytes, bytesOf({0xC3, 0xA9}));

    // 0xD800 is a surrogate and 0x110000 lies above the last code point; both are left out of the
    // expected bytes without an error. The others cover the encodings of one to four bytes, and
    // the 0 ends the text.
    const uint32_t wide[] = {0x20AC, 0xD800, 0x1F600, 0x110000, 0x41, 0x7FF, 0xFFFF, 0};
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeText(wide, false), nullptr);
    EXPECT_EQ(out.bytes, bytesOf({0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x41, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF}));

    CRecordingOutputStream empty;
    ASSERT_EQ(empty.writeText("", false), nullptr);
    // An empty text without its closing 0 makes no call on the target at all, not even one of zero
    // bytes. The stream can therefore be used again below and hold just the single 0.
    EXPECT_TRUE(empty.pieces.empty());
    ASSERT_EQ(empty.writeText("", true), nullptr);
    EXPECT_EQ(empty.bytes, std::string(1, '\0'));
}

TEST(StreamWriteText, HandsTheStagingBufferOnIn512BytePieces)
{
    // 1000 characters 0x80 are 2000 bytes.
    std::string text(1000, char(0x80));
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeText(text.c_str(), false), nullptr);
    // 3 * 512 + 464 = 2000. Each character takes two bytes, so no piece ends inside one.
    EXPECT_EQ(out.pieces, (std::vector<int32_t>{512, 512, 512, 464}));

    // A full staging buffer still takes the closing 0 (the bytes are the same
    // as with a separate write).
    std::string full(256, char(0xE9));
    CRecordingOutputStream nul;
    ASSERT_EQ(nul.writeText(full.c_str(), true), nullptr);
    // 256 characters of two bytes fill the 512 bytes exactly, and the closing 0 is byte 513. Only
    // the total is checked, so the way it is split into pieces stays open here.
    ASSERT_EQ(nul.bytes.size(), 513u);
    EXPECT_EQ(nul.bytes.back(), '\0');

    // 32-bit text: a multi-byte character flushes once 509 bytes wait.
    std::vector<uint32_t> euros(200, 0x20AC);
    euros.push_back(0);
    CRecordingOutputStream wide;
    ASSERT_EQ(wide.writeText(euros.data(), false), nullptr);
    // After 169 characters 507 bytes wait and another still goes in; after 170 there are 510,
    // which are flushed. The remaining 30 characters give 90 bytes.
    EXPECT_EQ(wide.pieces, (std::vector<int32_t>{510, 90}));

    std::vector<uint32_t> ascii(512, 'a');
    ascii.push_back(0);
    CRecordingOutputStream wideNul;
    ASSERT_EQ(wideNul.writeText(ascii.data(), true), nullptr);
    // 512 waiting bytes are not flushed before the closing 0: it joins them, and a single piece of
    // 513 goes out.
    EXPECT_EQ(wideNul.pieces, (std::vector<int32_t>{513}));
}

TEST(StreamWriteText, StagingFailuresCarryALocationLine)
{
    // Longer than the 512-byte staging buffer, so the first call on the target is a flush in the
    // middle of the text, and that path adds a location of its own.
    std::string text(600, 'a');
    CRecordingOutputStream out;
    out.failAtCall = 1;
    std::vector<std::string> lines = takeErrorLines(out.writeText(text.c_str(), false));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/COutputStream( ", 0), 0u);

    // The final write's error comes back as the target gave it.
    CRecordingOutputStream last;
    last.failAtCall = 1;
    // Five bytes never fill the staging buffer, so the only write is the final one and no third
    // line is added.
    EXPECT_EQ(takeErrorLines(last.writeText("short", false)).size(), 2u);
}

TEST(StreamWriteText, WriteBufferProducesTheSameBytesAsTheDefault)
{
    // The fixed seed repeats the same rounds on each run of a build, so a failing round can be
    // reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        const int length = int(random() % 3000);
        const bool withNul = random() % 2 == 0;
        const int prefix = int(random() % 1100);
        std::string narrow;
        std::vector<uint32_t> wide;
        for (int i = 0; i < length; ++i) {
            // Gives 1 to 255. A 0 would end the text early and leave fewer characters than length.
            narrow.push_back(char(1 + random() % 255));
            // Choosing a range first makes short encodings turn up often; one uniform draw would
            // give almost only large values. The last range goes past 0x10FFFF, so values that are
            // no code points are compared as well. Adding 1 keeps 0 out here too.
            const uint32_t ranges[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF, 0x7FFFFFFF};
            wide.push_back(1 + random() % ranges[random() % 5]);
        }
        wide.push_back(0);

        // The default writeText of the output stream is the reference; both widths are encoded
        // once and then compared with the buffer's version.
        CRecordingOutputStream expectedNarrow;
        CRecordingOutputStream expectedWide;
        ASSERT_EQ(expectedNarrow.writeText(narrow.c_str(), withNul), nullptr);
        ASSERT_EQ(expectedWide.writeText(wide.data(), withNul), nullptr);

        // A prefix moves the block boundaries to every possible place.
        const std::string pad(size_t(prefix), 'p');
        // 0 is the narrow text and 1 the wide one. Each pass has a new buffer, so the prefix is
        // the only thing in front of the text.
        for (int width = 0; width < 2; ++width) {
            CWriteSeqBuffer buffer;
            buffer.write(pad.data(), int32_t(pad.size()));
            if (width == 0)
                buffer.writeText(narrow.c_str(), withNul);
            else
                buffer.writeText(wide.data(), withNul);
            // The buffer holds its content in blocks, so it is copied into one array before the
            // comparison.
            CByteArray flat;
            buffer.copyTo(flat);
            const std::string got(reinterpret_cast<const char*>(flat.getData()), size_t(flat.getSize()));
            EXPECT_EQ(got, pad + (width == 0 ? expectedNarrow.bytes : expectedWide.bytes)) << round;
        }
    }
}

// --- fixed-width text and blocks ------------------------------------------------

TEST(StreamReadText, EndsAtTheFirstZeroByte)
{
    // A field without a 0 uses all eight bytes. The last case shows that nothing is decoded: 0xC3
    // 0xA9 stays two characters instead of becoming U+00E9.
    const std::pair<std::string, std::string> cases[] = {
        {bytesOf({0x61, 0x62, 0x00, 0x63, 0x64, 0x65, 0x66, 0x67}), "ab"},
        {"abcdefgh", "abcdefgh"},
        {std::string(8, '\0'), ""},
        {bytesOf({0xE9, 0xC3, 0xA9, 'x', 'y', 'z', '1', '2'}), bytesOf({0xE9, 0xC3, 0xA9, 'x', 'y', 'z', '1', '2'})},
    };
    for (const auto& [input, expected] : cases) {
        CMemoryReader reader(input.data(), int32_t(input.size()));
        // Starting from a wide text checks that the call also brings the string back to narrow
        // storage.
        CString text = wideString(U"wide before");
        ASSERT_EQ(reader.readText(8, text), nullptr);
        EXPECT_FALSE(text.isWide());
        EXPECT_EQ(std::string(text.narrowChars(), size_t(text.length())), expected);
        // The whole field is consumed even when the text ends early: "ab" leaves the reader at 8,
        // not at 3.
        EXPECT_EQ(positionOf(reader), 8);
    }
    CMemoryReader reader("abc", 3);
    CString text;
    std::vector<std::string> lines = takeErrorLines(reader.readText(8, text));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/CInputStream( ", 0), 0u);
}

TEST(StreamByteArray, RoundTripsAndRefusesImpossibleSizes)
{
    CByteArray data;
    data.setSize(300);
    for (int i = 0; i < 300; ++i)
        data[i] = uint8_t(i * 7);
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeByteArray(data), nullptr);
    // The four bytes of the count plus 300 of data.
    ASSERT_EQ(out.bytes.size(), 304u);
    EXPECT_EQ(out.bytes.substr(0, 4), countPrefix(300));

    CMemoryReader reader(out.bytes.data(), int32_t(out.bytes.size()));
    CByteArray back;
    ASSERT_EQ(reader.readByteArray(back), nullptr);
    ASSERT_EQ(back.getSize(), 300);
    EXPECT_EQ(std::memcmp(back.getData(), data.getData(), 300), 0);

    // Negative sizes, and sizes above what the stream holds, are refused
    // before the array is touched.
    for (uint32_t size : {0x80000000u, 0xFFFFFFFFu, 301u, 0x7FFFFFFFu}) {
        // The payload is always the same 300 bytes, so 301 is the smallest size that cannot be
        // met. The two values with the top bit set are negative as a signed size.
        std::string input = countPrefix(size) + out.bytes.substr(4);
        CMemoryReader bad(input.data(), int32_t(input.size()));
        CByteArray kept;
        // Known contents show that a refusal leaves the array as it was.
        kept.assign("keep", 4);
        std::vector<std::string> lines = takeErrorLines(bad.readByteArray(kept));
        ASSERT_EQ(lines.size(), 2u) << size;
        EXPECT_EQ(lines[0], "Unsupported file or file read error.");
        EXPECT_EQ(lines[1].rfind("Sources/Core/CInputStream( ", 0), 0u);
        ASSERT_EQ(kept.getSize(), 4);
        EXPECT_EQ(std::memcmp(kept.getData(), "keep", 4), 0);
    }

    // A stream without a size is trusted up to 2^31 - 1 and fails at its end.
    CPlainInput plain(countPrefix(10) + "abc");
    CByteArray partial;
    std::vector<std::string> lines = takeErrorLines(plain.readByteArray(partial));
    ASSERT_FALSE(lines.empty());
    // The error is the stream's own and not the size message, so the count of 10 was accepted and
    // the read itself failed.
    EXPECT_EQ(lines[0], "Plain input ran dry.");
    CPlainInput negative(countPrefix(0x80000000u) + "abc");
    // A negative size needs no known length to be refused, so the size message appears here and
    // not the one of a failed read.
    EXPECT_EQ(takeErrorMessage(negative.readByteArray(partial)), "Unsupported file or file read error.");
}

// A size read from a stream that cannot tell its length is taken in growing pieces: a lying
// size costs memory only as far as bytes arrive.
TEST(StreamByteArray, UnknownLengthGrowsTheArrayAsBytesArrive)
{
    // 9 MiB and 3 bytes need two full pieces of 4 MiB and a last one of 1 MiB + 3, so both the
    // full and the partial piece are covered.
    std::string payload(9 * 1024 * 1024 + 3, '\0');
    // i * 13 alone repeats every 256 bytes; adding i / 4096 makes neighbouring 4096-byte pages
    // differ, so a swap of two of them would be noticed.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 13 + i / 4096);
    CPipeStream pipe(countPrefix(uint32_t(payload.size())) + payload);
    CByteArray data;
    ASSERT_EQ(pipe.readByteArray(data), nullptr);
    ASSERT_EQ(size_t(data.getSize()), payload.size());
    EXPECT_EQ(std::memcmp(data.getData(), payload.data(), payload.size()), 0);
    // The first read is the count; the payload reads never ask for more than 4 MiB at once.
    EXPECT_EQ(pipe.pieces, (std::vector<int32_t>{4, 4 << 20, 4 << 20, (1 << 20) + 3}));

    CPipeStream lying(countPrefix(0x7FFFFFFFu) + "abc");
    data.assign("keep", 4);
    EXPECT_EQ(takeErrorMessage(lying.readByteArray(data)), "Pipe ended.");
    // Of the claimed 2^31 - 1 bytes only one 4 MiB piece is asked for before the pipe ends.
    EXPECT_EQ(lying.pieces, (std::vector<int32_t>{4, 4 << 20}));
    // The caller's array keeps its old contents although the failure came after reading had begun.
    ASSERT_EQ(data.getSize(), 4);
    EXPECT_EQ(std::memcmp(data.getData(), "keep", 4), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Caps the process's address space at what it maps now plus extra bytes.
void capAddressSpace(size_t extra)
{
    // The first number in statm is the size of the process's address space in pages, hence the
    // multiplication by the page size below.
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extra;
    // Soft and hard limit are set together and apply to the whole process, so this belongs in a
    // child that exits afterwards and not in the test process itself.
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
}

// A few header bytes claiming 2^31 - 1 bytes must not allocate them before the payload
// arrives. The child runs with 256 MiB of address space to spare: an allocation of the
// declared size stops it. (The sanitizers reserve terabytes of address space, so a cap
// cannot work there.)
TEST(StreamUntrustedSizesDeathTest, SmallHeadersNeverAllocateTheirDeclaredSize)
{
    // In this style the child is a new run of the test program that executes this test from its
    // start, so the inputs below are built again there before the cap is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 7 bytes: a count and three bytes of it.
    const std::string byteArray = countPrefix(0x7FFFFFFFu) + "abc";
    // 18 bytes: a zlib container's identifier, size and check, then the start of a stream.
    CRecordingOutputStream zipped;
    CByteArray small(reinterpret_cast<const uint8_t*>("0123456789"), 10);
    ASSERT_EQ(zipped.writeCompressedData(small, 7), nullptr);
    std::string zip = zipped.bytes.substr(0, 18);
    const std::string sizeBytes = countPrefix(0x7FFFFFFFu);
    // The size lies at offset 4 and its check at offset 8. Both are replaced, with the check
    // computed over the new size bytes, so that the header agrees with itself and the claimed size
    // is not turned away for a wrong checksum.
    zip.replace(4, 4, sizeBytes);
    zip.replace(8, 4, countPrefix(uint32_t(adler32(1, reinterpret_cast<const Bytef*>(sizeBytes.data()), 4))));
    // Exit code 0 needs an error from both reads. A child that is stopped by a failed allocation
    // ends in another way and fails the test. _Exit ends it at once, without running destructors
    // or exit handlers under the cap.
    EXPECT_EXIT(
        {
            capAddressSpace(size_t(256) << 20);
            CByteArray data;
            CPipeStream first(byteArray);
            CError* e1 = first.readByteArray(data);
            CPipeStream second(zip);
            CError* e2 = second.readCompressedData(data, 7);
            const bool refused = e1 != nullptr && e2 != nullptr;
            releaseError(e1);
            releaseError(e2);
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// --- defaults of the interfaces ------------------------------------------------

TEST(StreamDefaults, SkipReadsInPiecesOf32768)
{
    CPlainInput input(std::string(70010, 'z'));
    // Zero and negative counts succeed without a read, which the empty list below confirms.
    EXPECT_EQ(input.skip(0), nullptr);
    EXPECT_EQ(input.skip(-5), nullptr);
    EXPECT_TRUE(input.reads.empty());
    ASSERT_EQ(input.skip(70000), nullptr);
    // 2 * 32768 + 4464 = 70000, which leaves 10 of the 70010 bytes.
    EXPECT_EQ(input.reads, (std::vector<int32_t>{32768, 32768, 4464}));
    EXPECT_EQ(input.pos, 70000u);
    ASSERT_EQ(input.skip(3), nullptr);
    EXPECT_EQ(input.reads.back(), 3);

    // Seven bytes are left after the skip of 3, so the single read of 100 fails and skip adds its
    // location to the stream's error.
    std::vector<std::string> lines = takeErrorLines(input.skip(100));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/CInputStream( ", 0), 0u);
}

TEST(StreamDefaults, CountedReadIsAllOrFailure)
{
    CPlainInput input("abcdef");
    char buffer[8] = {};
    // The count is passed by pointer, so the call could change it; both outcomes below check that
    // it still holds 4.
    uint32_t count = 4;
    ASSERT_EQ(input.read(buffer, &count), nullptr);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Only "ef" is left. The call fails instead of delivering two bytes, and count is not lowered
    // to 2.
    count = 4;
    EXPECT_NE(takeErrorMessage(input.read(buffer, &count)), "");
    EXPECT_EQ(count, 4u);
    CPlainInput none("");
    // The stream does not override getDataPtr, so this is the default answer.
    EXPECT_EQ(none.getDataPtr(), nullptr);
}

TEST(StreamDefaults, IntAccessorsRefuse2GB)
{
    CFakePosStream stream;
    int32_t value = -1;
    // 2^31 - 1 is the largest value an int32_t holds and must still be accepted.
    stream.size = 0x7FFFFFFF;
    stream.position = 0x7FFFFFFF;
    ASSERT_EQ(stream.getSizeInt(&value), nullptr);
    EXPECT_EQ(value, 0x7FFFFFFF);
    ASSERT_EQ(stream.getPositionInt(&value), nullptr);
    EXPECT_EQ(value, 0x7FFFFFFF);

    // The smallest value that is too large, one whose low 32 bits are all 0 and would pass as 0 if
    // merely cut off, and a negative one, which gets the same message.
    for (int64_t big : {int64_t(0x80000000), int64_t(1) << 40, int64_t(-1)}) {
        stream.size = big;
        stream.position = big;
        // A marker that neither call may overwrite when it refuses.
        value = 5;
        std::vector<std::string> sizeLines = takeErrorLines(stream.getSizeInt(&value));
        ASSERT_EQ(sizeLines.size(), 2u);
        EXPECT_EQ(sizeLines[0], "The size of the stream is above allowed 2 GB.");
        EXPECT_EQ(sizeLines[1].rfind("Sources/Core/CPosStream( ", 0), 0u);
        EXPECT_EQ(takeErrorMessage(stream.getPositionInt(&value)), "The size of the stream is above allowed 2 GB.");
        EXPECT_EQ(value, 5);
    }
}

} // namespace
} // namespace zel
