/*
 * Checks writing and reading of a compressed container: a 16-byte little-endian header
 * (identifier, plain size, compressed size, check over the two sizes) followed by the payload.
 * Helpers make sample data, real containers and hand-made headers; the tests feed these to memory,
 * static, pipe and file streams through readCompressedDataQuov. A null CError pointer means
 * success, and otherwise the error's lines are compared, from the message to the location added by
 * the container code. Refused input must leave the output array unchanged, so those tests fill it
 * with "keep me" first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CQuovCodec.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "tests/support/CPipeStream.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::CPipeStream;
using test::CRecordingOutputStream;
using test::takeErrorLines;
using test::takeErrorMessage;

// No limit of the caller's: every size the format allows.
constexpr int32_t kAnySize = INT32_MAX;

// The length is passed explicitly, so zero bytes inside the data survive the conversion.
std::string toString(const CByteArray& a)
{
    return std::string(reinterpret_cast<const char*>(a.getData()), size_t(a.getSize()));
}

CByteArray toArray(const std::string& s)
{
    return CByteArray(s.data(), int32_t(s.size()));
}

// Goes through a real writer, so the tests read what the library produces. EXPECT is used because
// gtest's ASSERT macros return without a value, which a function returning a string does not
// allow.
std::string container(const std::string& data, uint32_t id)
{
    CWriteSeqBuffer buffer;
    const CByteArray in = toArray(data);
    EXPECT_EQ(buffer.writeCompressedDataQuov(in, id), nullptr);
    CByteArray flat;
    buffer.copyTo(flat);
    return toString(flat);
}

// Writes the lowest byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11. The
// string must already hold at + 4 bytes, as nothing is appended.
void putU32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (8 * i));
}

// A hand-made header with a matching check, followed by the payload bytes given.
std::string header(uint32_t id, uint32_t size, uint32_t compressed, const std::string& payload = "")
{
    std::string s(16, '\0');
    putU32(s, 0, id);
    putU32(s, 4, size);
    putU32(s, 8, compressed);
    // The check covers the two sizes but not the identifier or the payload, so a test can change
    // either of those and still get past the check.
    putU32(s, 12, CQuovCodec::headerCheck(size, compressed));
    return s + payload;
}

// Returns exactly n bytes, the same on each run of a build, because the seed comes from n and the
// first letter of kind. Any kind other than "random", "text" and "runs" gets the 17-byte repeating
// pattern.
std::string sample(const char* kind, size_t n)
{
    std::mt19937 rng(uint32_t(n) * 7 + uint32_t(kind[0]));
    std::string s;
    s.reserve(n);
    const std::string k = kind;
    static const char* const words[] = {"attack", "band", "gain", "release", "the", "of", "transient", "\n"};
    while (s.size() < n) {
        if (k == "random")
            s.push_back(char(rng()));
        else if (k == "text")
            s += std::string(words[rng() % 8]) + " ";
        else if (k == "runs")
            s.append(1 + rng() % 300, char('a' + rng() % 3));
        else
            s += "period-17-bytes!!";
    }
    // The last word, run or period may overshoot n, so the surplus is cut off here.
    s.resize(n);
    return s;
}

// A reader over memory that lives on, counting the bytes that pass through read.
class CCountingStaticReader : public CMemoryReaderStatic {
public:
    using CMemoryReaderStatic::CMemoryReaderStatic;
    using CMemoryReaderStatic::read;
    CError* read(void* buffer, int32_t count) override
    {
        // Counts the bytes requested, before the read is tried. Data taken straight from the
        // reader's memory does not pass here, which is how the round trip test tells the two
        // apart.
        bytesRead += count;
        return CMemoryReaderStatic::read(buffer, count);
    }
    int64_t bytesRead = 0;
};

int64_t positionOf(CPosStream& s)
{
    // Starts at -1 so that a failing getPosition cannot be mistaken for a real position.
    int64_t p = -1;
    EXPECT_EQ(s.getPosition(&p), nullptr);
    return p;
}

// --- writing -----------------------------------------------------------------------------

TEST(QuovContainer, SmallContainersHaveExactBytes)
{
    // Empty data: identifier, two zero sizes, the check 0x00080001, no payload.
    EXPECT_EQ(container("", 0x11223344), std::string("\x44\x33\x22\x11\0\0\0\0\0\0\0\0\x01\0\x08\0", 16));
    // Three bytes give an 11-byte payload: 0x35, the length 3, the data and six zeros. The literal
    // is split because \x03 would otherwise swallow the hex digits "abc", and the explicit length
    // 11 keeps the zeros.
    EXPECT_EQ(container("abc", 0),
              header(0, 3, 11) + std::string("\x35\x03" "abc\0\0\0\0\0\0", 11));
    const std::string twelve = "0123456789AB";
    EXPECT_EQ(container(twelve, 5), header(5, 12, 14) + "\x35\x0C" + twelve);
    const std::string sixteen = "0123456789ABCDEF";
    EXPECT_EQ(container(sixteen, 5), header(5, 16, 19) + std::string("\x35\0\0", 3) + sixteen);
}

TEST(QuovContainer, WriteErrorsArePassedOnWithALocation)
{
    const CByteArray data = toArray(sample("text", 1000));
    // Identifier, sizes, check, payload: one write each.
    for (int32_t failing = 1; failing <= 4; ++failing) {
        // A fresh stream for each round fails at one chosen write. The call count must then equal
        // that number, which shows that nothing more is written after an error.
        CRecordingOutputStream out;
        out.failAtCall = failing;
        const std::vector<std::string> lines = takeErrorLines(out.writeCompressedDataQuov(data, 1));
        ASSERT_EQ(lines.size(), 3u) << failing;
        EXPECT_EQ(lines[0], "Recording stream refused the write.");
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The rest of the location line is left open.
        EXPECT_EQ(lines[2].rfind("Sources/Core/CQuovContainer( ", 0), 0u) << lines[2];
        EXPECT_EQ(out.calls, failing);
    }
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeCompressedDataQuov(data, 1), nullptr);
    ASSERT_EQ(out.pieces.size(), 4u);
    // Both sizes go out in a single 8-byte write, between the 4-byte identifier and the 4-byte
    // check. The payload's length depends on the encoder, so it is not compared.
    EXPECT_EQ(out.pieces[0], 4);
    EXPECT_EQ(out.pieces[1], 8);
    EXPECT_EQ(out.pieces[2], 4);
}

// --- round trips -------------------------------------------------------------------------

// Every reading path: a copy through read (memory reader), the stream's own memory (static
// reader), pieces from a stream of unknown length (pipe), and a file.
TEST(QuovContainer, RoundTripsThroughEveryKindOfStream)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dirPattern[] = "/tmp/zel-quov-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirPattern), nullptr);
    const std::string file = std::string(dirPattern) + "/two.qv";

    const char* const kinds[] = {"random", "text", "runs", "periodic"};
    // Close neighbours such as 15, 16 and 17 catch errors where the payload's layout changes:
    // above, 12 bytes took one byte after 0x35, while 16 bytes took two.
    const size_t sizes[] = {1, 8, 9, 15, 16, 17, 64, 65, 1000, 70000, 3u << 20};
    for (const char* kind : kinds) {
        for (size_t n : sizes) {
            const std::string data = sample(kind, n);
            // Two containers back to back, then a marker: each read must stop at its end.
            const std::string bytes = container(data, 9) + container("tail", 10) + "END";
            const uint64_t bound = CQuovCodec::maxEncodedSize(n);
            uint32_t c = 0;
            // Offset 8 holds the compressed size of the first container, which must stay within
            // the encoder's promised bound.
            std::memcpy(&c, bytes.data() + 8, 4);
            EXPECT_LE(c, bound) << kind << " " << n;

            // The same three reads run on each stream. The array starts with old contents to prove
            // that they are replaced, and a failed ASSERT leaves just this lambda, so the other
            // streams are still tried.
            auto check = [&](CInputStream& in, const char* how) {
                CByteArray out = toArray("old contents");
                CByteArray tail;
                ASSERT_EQ(takeErrorMessage(in.readCompressedDataQuov(out, 9, kAnySize)), "") << how << " " << kind << " " << n;
                ASSERT_EQ(takeErrorMessage(in.readCompressedDataQuov(tail, 10, kAnySize)), "") << how;
                EXPECT_TRUE(toString(out) == data) << how << " " << kind << " " << n;
                EXPECT_EQ(toString(tail), "tail");
                char end[3];
                ASSERT_EQ(in.read(end, 3), nullptr) << how;
                EXPECT_EQ(std::string(end, 3), "END");
            };
            CMemoryReader memory(bytes.data(), int32_t(bytes.size()));
            check(memory, "memory");
            CCountingStaticReader direct(bytes.data(), int32_t(bytes.size()));
            check(direct, "static");
            // Only the headers and the marker passed through read.
            EXPECT_EQ(direct.bytesRead, 16 + 16 + 3);
            CPipeStream pipe(bytes);
            check(pipe, "pipe");
            // Files are tried for 1000 bytes and for sizes[10], which is 3 MiB, to keep disk work
            // small. The writer is closed before the reader opens the same path.
            if (n == sizes[10] || n == 1000) {
                CFileWriter writer;
                ASSERT_EQ(writer.open(CString(file.c_str()), false), nullptr);
                ASSERT_EQ(writer.write(bytes.data(), int32_t(bytes.size())), nullptr);
                ASSERT_EQ(writer.close(), nullptr);
                CFileReader reader;
                ASSERT_EQ(reader.open(CString(file.c_str()), false), nullptr);
                check(reader, "file");
            }
        }
    }
    std::filesystem::remove_all(dirPattern);
}

// Two zero sizes are a valid container: the 500 old bytes must go, and the stream must stand right
// after the 16-byte header. One zero size alone is refused, as the next test shows.
TEST(QuovContainer, EmptyContainerEmptiesTheArray)
{
    const std::string bytes = container("", 3);
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    CByteArray out = toArray(std::string(500, 'x'));
    ASSERT_EQ(in.readCompressedDataQuov(out, 3, kAnySize), nullptr);
    EXPECT_EQ(out.getSize(), 0);
    EXPECT_EQ(positionOf(in), 16);
}

// --- refusals ----------------------------------------------------------------------------

struct Refusal {
    const char* what;
    std::string bytes;
    // The identifier the caller asks for, which may differ from the one in bytes: the first case
    // stores 77 and asks for 78.
    uint32_t expectedId;
    std::string message;
    int64_t positionAfter; // -1: not checked
};

TEST(QuovContainer, DamagedContainersAreRefusedAndChangeNothing)
{
    const std::string good = container(sample("text", 5000), 77);
    uint32_t c = 0;
    std::memcpy(&c, good.data() + 8, 4);
    const std::string payload = good.substr(16);

    std::string badCheck = good;
    // Byte 12 is the lowest byte of the stored check, so flipping its lowest bit gives exactly
    // computed ^ 1. The message reports the stored value as expected and the computed one as read.
    badCheck[12] = char(badCheck[12] ^ 1);
    const uint32_t computed = CQuovCodec::headerCheck(5000, c);
    const uint32_t stored = computed ^ 1;

    std::string badFormat = good;
    // Byte 16 is the first of the payload, the one that is 0x35 in the small containers above.
    badFormat[16] = char(0x45);

    std::string badBody = good;
    // Starting at 40 leaves the header and the first 24 payload bytes intact, so the damage is met
    // during decoding and not at the format byte.
    for (size_t i = 40; i < badBody.size(); i += 3)
        badBody[i] = char(0xFF);

    // The positions show the order of the checks: a wrong identifier stops at 4, while a bad check
    // or impossible sizes stop at 16 with the payload unread. In the last case 10 bytes remain
    // after cutting, so the 8-byte read of the sizes at position 4 would need 12 and fails.
    const std::vector<Refusal> cases = {
        {"wrong identifier", good, 78,
         "Invalid ID encountered when reading compressed data (expected 78, read 77).", 4},
        {"identifiers in unsigned decimal", header(0xFFFFFFFFu, 0, 0), 1,
         "Invalid ID encountered when reading compressed data (expected 1, read 4294967295).", 4},
        {"stored check wrong, refused before the payload", badCheck, 77,
         "Invalid CRC encountered when reading compressed data (expected " + std::to_string(stored) + ", read "
             + std::to_string(computed) + ").",
         16},
        {"unknown format", badFormat, 77, "Invalid uncompressed data (expected 5000 bytes, read -6).", -1},
        {"payload cut short", good.substr(0, good.size() - 10), 77,
         "Invalid uncompressed data (expected 5000 bytes, read -2).", 16},
        {"no payload at all", good.substr(0, 16), 77, "Invalid uncompressed data (expected 5000 bytes, read -2).", 16},
        {"uncompressed size of 2^31", header(77, 0x80000000u, c, payload), 77,
         "Invalid uncompressed data (expected 2147483648 bytes, read -1).", 16},
        {"uncompressed size of 2^32 - 1", header(77, 0xFFFFFFFFu, c, payload), 77,
         "Invalid uncompressed data (expected 4294967295 bytes, read -1).", 16},
        {"compressed size of 2^31", header(77, 5000, 0x80000000u, payload), 77,
         "Invalid uncompressed data (expected 5000 bytes, read -1).", 16},
        {"data without payload", header(77, 5, 0), 77, "Invalid uncompressed data (expected 5 bytes, read -1).", 16},
        {"payload without data", header(77, 0, c, payload), 77, "Invalid uncompressed data (expected 0 bytes, read -1).", 16},
        {"sizes that do not match the stream", header(77, 4999, c, payload), 77,
         "Invalid uncompressed data (expected 4999 bytes, read -3).", -1},
        {"header cut short", good.substr(0, 10), 77, "Premature end of memory resource while reading (pos 4, count 8, size 10).", -1},
    };

    for (const Refusal& r : cases) {
        for (int staticReader = 0; staticReader < 2; ++staticReader) {
            CMemoryReader plain(r.bytes.data(), int32_t(r.bytes.size()));
            CMemoryReaderStatic direct(r.bytes.data(), int32_t(r.bytes.size()));
            // Both operands are lvalues, so this binds to the chosen reader itself without
            // slicing, and the static reader keeps its own overrides.
            CMemoryReader& in = staticReader ? direct : plain;
            CByteArray out = toArray("keep me");
            const std::vector<std::string> lines = takeErrorLines(in.readCompressedDataQuov(out, r.expectedId, kAnySize));
            ASSERT_GE(lines.size(), 2u) << r.what;
            EXPECT_EQ(lines[0], r.message) << r.what;
            EXPECT_EQ(lines.back().rfind("Sources/Core/CQuovContainer( ", 0), 0u) << r.what << ": " << lines.back();
            EXPECT_EQ(toString(out), "keep me") << r.what;
            if (r.positionAfter >= 0) {
                EXPECT_EQ(positionOf(in), r.positionAfter) << r.what;
            }
        }
    }

    // A damaged body is caught by the decoder's own checks.
    CMemoryReader in(badBody.data(), int32_t(badBody.size()));
    CByteArray out = toArray("keep me");
    const std::string message = takeErrorMessage(in.readCompressedDataQuov(out, 77, kAnySize));
    // The exact code depends on where the decoder meets the damage, so the message is compared up
    // to the minus sign.
    EXPECT_EQ(message.rfind("Invalid uncompressed data (expected 5000 bytes, read -", 0), 0u) << message;
    EXPECT_EQ(toString(out), "keep me");
}

TEST(QuovContainer, StreamOfUnknownLengthIsReadInPiecesAndFailsAtItsEnd)
{
    // A size far beyond what the stream holds costs no more than the bytes that are there.
    const std::string lying = header(1, 1000, 0x7FFFFFF0u, std::string(300, 'x'));
    CPipeStream pipe(lying);
    CByteArray out = toArray("keep me");
    const std::vector<std::string> lines = takeErrorLines(pipe.readCompressedDataQuov(out, 1, kAnySize));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Pipe ended.");
    EXPECT_EQ(lines[2].rfind("Sources/Core/CQuovContainer( ", 0), 0u);
    EXPECT_EQ(toString(out), "keep me");
    ASSERT_FALSE(pipe.pieces.empty());
    // The header claims 0x7FFFFFF0 bytes but 300 follow. A last piece of at most 1 MiB shows that
    // the claimed size is not requested in one go.
    EXPECT_LE(pipe.pieces.back(), 1 << 20);
}

TEST(QuovContainer, SizesAboveTheCallersLimitAreRefusedBeforeDecoding)
{
    const std::string data = sample("text", 5000);
    const std::string good = container(data, 5);
    {
        CMemoryReader in(good.data(), int32_t(good.size()));
        CByteArray out;
        // The limit is inclusive: 5000 bytes pass with a limit of 5000, and the first case below
        // is refused with 4999.
        ASSERT_EQ(in.readCompressedDataQuov(out, 5, 5000), nullptr);
        EXPECT_TRUE(toString(out) == data);
    }
    // One match block can expand to gigabytes, so 27 bytes may claim 2^31 - 1: only the limit
    // stops such a size, before anything is allocated.
    const std::string huge = header(5, 0x7FFFFFFFu, 11, good.substr(16, 11));
    struct Case {
        const std::string* bytes;
        int32_t limit;
        const char* message;
    };
    const Case cases[] = {
        {&good, 4999, "Invalid uncompressed data (expected 5000 bytes, read -1)."},
        {&huge, 64 << 20, "Invalid uncompressed data (expected 2147483647 bytes, read -1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CMemoryReader in(c.bytes->data(), int32_t(c.bytes->size()));
        CByteArray out = toArray("keep me");
        EXPECT_EQ(takeErrorMessage(in.readCompressedDataQuov(out, 5, c.limit)), c.message);
        EXPECT_EQ(toString(out), "keep me");
        // Position 16 shows that the payload was not consumed before the refusal.
        EXPECT_EQ(positionOf(in), 16);
    }
}

TEST(QuovContainer, MutatedContainersNeverEscapeTheirBuffers)
{
    // Seeded mutations of real containers through both reading paths; the sanitizer build
    // catches any stray access, every outcome is a clean success or a clean refusal.
    const std::string data = sample("text", 3000) + sample("runs", 3000);
    const std::string good = container(data, 4);
    // A fixed seed repeats the same mutations in each run, so a failing round can be reproduced.
    std::mt19937 rng(20240611);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        const int flips = 1 + int(rng() % 4);
        // The index starts at 16, so changes fall in the payload. A random byte may equal the old
        // one, so a round can leave the data intact and rightly succeed.
        for (int f = 0; f < flips; ++f)
            bytes[16 + rng() % (bytes.size() - 16)] = char(rng());
        if (round % 5 == 0)
            bytes.resize(16 + rng() % (bytes.size() - 16));
        // Keep the header consistent so the payload reaches the decoder.
        uint32_t c = uint32_t(bytes.size() - 16);
        // Restores the original compressed size. This matters when the payload was also cut, in
        // rounds divisible by 35 (86 of the 3000): the header then promises more bytes than exist.
        if (round % 7 == 0)
            std::memcpy(&c, good.data() + 8, 4);
        bytes = header(4, uint32_t(data.size()), c, bytes.substr(16));

        // A heap block of exactly the container's length lets the address sanitizer notice a read
        // even one byte past the end, which a string's terminator could hide.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        CMemoryReaderStatic direct(exact.data(), int32_t(exact.size()));
        CMemoryReader copy(exact.data(), int32_t(exact.size()));
        CByteArray a, b;
        CError* ea = direct.readCompressedDataQuov(a, 4, kAnySize);
        CError* eb = copy.readCompressedDataQuov(b, 4, kAnySize);
        // Both reading paths must agree on success or refusal, and on the data when they succeed.
        EXPECT_EQ(ea == nullptr, eb == nullptr);
        if (ea != nullptr)
            ++refused;
        else
            EXPECT_EQ(toString(a), toString(b));
        releaseError(ea);
        releaseError(eb);
    }
    // Guards the test itself: if most mutations went through, they would hardly exercise the
    // decoder's checks.
    EXPECT_GT(refused, 2000);
}

} // namespace
} // namespace zel
