#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CInputZipStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputZipStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/ErrorLines.h"
#include "support/CByteTestKit.h"

namespace zel {
namespace {

using test::fourCC;
using test::stringOf;

using test::CRecordingOutputStream;
using test::takeErrorLines;
using test::takeErrorMessage;

constexpr uint32_t kBank = fourCC("abnk");
constexpr uint32_t kPreset = fourCC("aprs");

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

CByteArray arrayOf(const std::string& bytes)
{
    return CByteArray(bytes.data(), int32_t(bytes.size()));
}

std::string writeContainer(const std::string& payload, uint32_t id)
{
    CRecordingOutputStream out;
    CError* error = out.writeCompressedData(arrayOf(payload), id);
    EXPECT_EQ(error, nullptr) << takeErrorMessage(error);
    return out.bytes;
}

// Reads one container from the bytes; the error's lines (released) when it fails.
std::vector<std::string> readContainer(const std::string& bytes, uint32_t id, CByteArray& data)
{
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return takeErrorLines(reader.readCompressedData(data, id));
}

void storeU32(std::string& bytes, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
}

// A header whose check word matches whatever size is stored.
void setSizeField(std::string& container, uint32_t size)
{
    storeU32(container, 4, size);
    storeU32(container, 8, uint32_t(adler32(1, reinterpret_cast<const Bytef*>(container.data() + 4), 4)));
}

// A source that hands out at most `piece` bytes per counted read, to exercise the refills.
class CTrickleReader : public CInputStream {
public:
    CTrickleReader(const std::string& bytes, uint32_t piece) : bytes(bytes), piece(piece) {}

    CError* read(void* buffer, int32_t count) override
    {
        if (count < 0 || size_t(count) > bytes.size() - position)
            return addError(nullptr, "tests/Core/ZipTest", 1, CString::emptyString, "Trickle reader ran dry.");
        std::memcpy(buffer, bytes.data() + position, size_t(count));
        position += size_t(count);
        return nullptr;
    }

    CError* read(void* buffer, uint32_t* count) override
    {
        ++countedReads;
        uint32_t n = std::min<uint32_t>(*count, piece);
        n = uint32_t(std::min<size_t>(n, bytes.size() - position));
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        *count = n;
        return nullptr;
    }

    std::string bytes;
    uint32_t piece;
    size_t position = 0;
    int countedReads = 0;
};

// A source whose counted read always fails.
class CFailingReader : public CInputStream {
public:
    CError* read(void*, int32_t) override { return fail(); }
    CError* read(void*, uint32_t*) override { return fail(); }

private:
    static CError* fail() { return addError(nullptr, "tests/Core/ZipTest", 2, CString::emptyString, "Source broke."); }
};

TEST(ZipContainer, EmptyBankHasTheExactBytes)
{
    const std::string bytes = writeContainer("", kBank);
    EXPECT_EQ(hexOf(bytes), "61 62 6E 6B 00 00 00 00 01 00 04 00 78 5E 03 00 00 00 00 01");

    CByteArray data(reinterpret_cast<const uint8_t*>("junk"), 4);
    EXPECT_TRUE(readContainer(bytes, kBank, data).empty());
    EXPECT_EQ(data.getSize(), 0);
}

TEST(ZipContainer, HeaderCheckWordIsAdler32OfTheSizeBytes)
{
    const std::string bytes = writeContainer("abc", kPreset);
    EXPECT_EQ(hexOf(bytes.substr(0, 12)), "61 70 72 73 03 00 00 00 04 00 10 00");
    // Level 5 gives this zlib header.
    EXPECT_EQ(hexOf(bytes.substr(12, 2)), "78 5E");

    // Adler-32 from 1 of the size bytes of 20423, the factory bank's payload size.
    std::string sized = bytes;
    setSizeField(sized, 20423);
    EXPECT_EQ(hexOf(sized.substr(8, 4)), "17 01 0D 04");
}

TEST(ZipContainer, RoundTripsFromNothingToHundredsOfKilobytes)
{
    std::mt19937 random(20240611);
    const size_t sizes[] = {0, 1, 2, 100, 4095, 32767, 32768, 32769, 65536, 100000, 300 * 1024};
    for (size_t size : sizes) {
        for (int kind = 0; kind < 2; ++kind) {
            std::string payload(size, '\0');
            for (size_t i = 0; i < size; ++i)
                // Noise does not compress (the output overflows the 32 KiB buffer many times);
                // text-like bytes do (many inputs per output buffer).
                payload[i] = kind == 0 ? char(random()) : "ab ,.\n0123"[random() % 10];
            SCOPED_TRACE("size " + std::to_string(size) + (kind == 0 ? " noise" : " text"));

            CWriteSeqBuffer* out = new CWriteSeqBuffer();
            ASSERT_EQ(out->writeCompressedData(arrayOf(payload), kBank), nullptr);
            CByteArray container;
            out->copyTo(container);
            delete out;

            CByteArray data;
            const std::string bytes = stringOf(container);
            ASSERT_TRUE(readContainer(bytes, kBank, data).empty());
            EXPECT_TRUE(stringOf(data) == payload);

            // The same through a source that hands out a few bytes at a time.
            CTrickleReader trickle(bytes, 7);
            CByteArray again;
            ASSERT_EQ(trickle.readCompressedData(again, kBank), nullptr);
            EXPECT_TRUE(stringOf(again) == payload);
        }
    }
}

TEST(ZipContainer, CompressedBytesReachTheTargetInFullBuffers)
{
    std::mt19937 random(7);
    std::string payload(100000, '\0');
    for (char& c : payload)
        c = char(random());
    CRecordingOutputStream out;
    ASSERT_EQ(out.writeCompressedData(arrayOf(payload), kBank), nullptr);
    // Three header words, then buffers of 32768 bytes and the rest.
    ASSERT_GE(out.pieces.size(), 6u);
    EXPECT_EQ(out.pieces[0], 4);
    EXPECT_EQ(out.pieces[1], 4);
    EXPECT_EQ(out.pieces[2], 4);
    for (size_t i = 3; i + 1 < out.pieces.size(); ++i)
        EXPECT_EQ(out.pieces[i], 32768);
}

TEST(ZipContainer, ForeignIdentifierIsRefused)
{
    const std::string bytes = writeContainer("payload", kBank);
    CByteArray data(reinterpret_cast<const uint8_t*>("keep"), 4);
    const std::vector<std::string> lines = readContainer(bytes, kPreset, data);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CInputZipStream( ", 0), 0u);
    EXPECT_EQ(stringOf(data), "keep");
}

TEST(ZipContainer, ChangedSizeFailsTheHeaderCheckBeforeInflating)
{
    std::string bytes = writeContainer("payload", kBank);
    const uint32_t stored = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8
                            | uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24;
    bytes[4] = 8;
    const uint8_t size8[4] = {8, 0, 0, 0};
    const uint32_t computed = uint32_t(adler32(1, size8, 4));
    CByteArray data(reinterpret_cast<const uint8_t*>("keep"), 4);
    EXPECT_EQ(readContainer(bytes, kBank, data)[0],
              "Invalid CRC encountered when reading compressed data (expected " + std::to_string(int32_t(stored))
                  + ", read " + std::to_string(int32_t(computed)) + ").");
    EXPECT_EQ(stringOf(data), "keep");
}

TEST(ZipContainer, TruncatedContainersFail)
{
    // Noise, so that every byte of the deflate data carries payload.
    std::mt19937 random(11);
    std::string payload(3000, '\0');
    for (char& c : payload)
        c = char(random());
    const std::string bytes = writeContainer(payload, kBank);
    // The reader stops once it has the payload's bytes, so only the stream's last four bytes
    // (its own Adler-32, which nothing reads after the payload) may go missing unnoticed.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        CByteArray data;
        const std::vector<std::string> lines = readContainer(bytes.substr(0, cut), kBank, data);
        if (cut >= bytes.size() - 4 && lines.empty()) {
            EXPECT_TRUE(stringOf(data) == payload);
            continue;
        }
        ASSERT_FALSE(lines.empty());
        if (cut < 12) {
            EXPECT_EQ(lines[0].rfind("Premature end of memory resource while reading", 0), 0u) << lines[0];
        } else {
            // Too few bytes left to inflate to the size, the inflater running dry, or zlib
            // seeing its stream end early.
            const bool ok = lines[0] == "Unsupported file or file read error." || lines[0] == "Premature end of file."
                            || lines[0].rfind("zlib inflate error", 0) == 0;
            EXPECT_TRUE(ok) << lines[0];
        }
    }
    CByteArray data;
    EXPECT_EQ(readContainer(bytes.substr(0, bytes.size() - 5), kBank, data)[0], "Premature end of file.");
}

TEST(ZipContainer, StreamEndingBeforeTheSizeIsPrematureEvenWithBytesFollowing)
{
    // The zlib stream holds 10 bytes but the header claims 20; what follows the stream must
    // not be inflated again.
    std::string bytes = writeContainer("0123456789", kBank);
    setSizeField(bytes, 20);
    bytes += std::string(100, 'z');
    CByteArray data;
    const std::vector<std::string> lines = readContainer(bytes, kBank, data);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Premature end of file.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CInputZipStream( ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/CInputZipStream( ", 0), 0u);
}

TEST(ZipContainer, CorruptedStreamGivesTheInflateError)
{
    std::string bytes = writeContainer(std::string(200, 'q'), kBank);
    // The last four bytes are the zlib stream's own Adler-32 of the payload.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55);
    CByteArray data;
    EXPECT_EQ(readContainer(bytes, kBank, data)[0], "zlib inflate error -3 (incorrect data check).");

    std::string badHeader = writeContainer("abc", kBank);
    badHeader[12] = 0x79; // not a deflate method
    EXPECT_EQ(readContainer(badHeader, kBank, data)[0].rfind("zlib inflate error -3 (", 0), 0u);
}

// Inflating fails only once the array would have been sized and half filled: the caller's
// array must still hold what it held.
TEST(ZipContainer, FailedInflateLeavesTheArrayAsItWas)
{
    std::mt19937 random(5);
    std::string payload(5000, '\0');
    for (char& c : payload)
        c = char(random());
    const std::string good = writeContainer(payload, kBank);
    std::string corrupt = good;
    corrupt[good.size() / 2] = char(corrupt[good.size() / 2] ^ 0x5A);
    std::string longer = good;
    setSizeField(longer, 5100);
    for (const std::string& bytes : {corrupt, good.substr(0, good.size() - 100), longer}) {
        CByteArray data(reinterpret_cast<const uint8_t*>("valid contents"), 14);
        EXPECT_FALSE(readContainer(bytes, kBank, data).empty());
        EXPECT_EQ(stringOf(data), "valid contents");
    }
}

TEST(ZipContainer, ImpossibleSizesAreRefusedBeforeSizing)
{
    std::string bytes = writeContainer("abc", kBank);
    const struct {
        uint32_t size;
        const char* why;
    } cases[] = {
        {0x80000000u, "negative as a signed count"},
        {0xFFFFFFFFu, "minus one"},
        // 23 bytes of zlib stream cannot inflate to more than 1032 times as many.
        {1032u * 24u, "more than the bytes left can inflate to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string changed = bytes;
        setSizeField(changed, c.size);
        CByteArray data(reinterpret_cast<const uint8_t*>("keep"), 4);
        EXPECT_EQ(readContainer(changed, kBank, data)[0], "Unsupported file or file read error.");
        EXPECT_EQ(stringOf(data), "keep");
    }
    // Within the bound the size is taken, and the short stream is then premature.
    std::string plausible = bytes;
    setSizeField(plausible, 1000);
    CByteArray data;
    EXPECT_EQ(readContainer(plausible, kBank, data)[0], "Premature end of file.");
}

TEST(ZipStreams, UnopenedStreamsReportMissingStreams)
{
    CInputZipStream* in = new CInputZipStream();
    char buffer[4];
    EXPECT_EQ(takeErrorMessage(in->read(buffer, 4)), "Input stream not specified.");
    EXPECT_EQ(in->close(), nullptr);
    delete in;

    COutputZipStream* out = new COutputZipStream();
    EXPECT_EQ(takeErrorMessage(out->write("x", 1)), "Output stream not specified.");
    EXPECT_EQ(out->close(), nullptr);
    delete out;
}

TEST(ZipStreams, FailedOpenLeavesTheStreamClosed)
{
    CFailingReader source;
    CInputZipStream* in = new CInputZipStream();
    const std::vector<std::string> lines = takeErrorLines(in->open(&source));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Source broke.");
    EXPECT_FALSE(in->isOpen());
    // Neither close nor the destructor may end an inflater that never started.
    EXPECT_EQ(in->close(), nullptr);
    delete in;

    CRecordingOutputStream target;
    COutputZipStream* out = new COutputZipStream();
    EXPECT_EQ(takeErrorMessage(out->open(&target, 42)), "zlib deflateInit error -2 ().");
    EXPECT_FALSE(out->isOpen());
    delete out;
}

TEST(ZipStreams, ReopeningAndReadingPastTheEnd)
{
    const std::string first = writeContainer("first", kBank).substr(12);
    const std::string second = writeContainer("second!", kBank).substr(12);
    CMemoryReader a(first.data(), int32_t(first.size()));
    CMemoryReader b(second.data(), int32_t(second.size()));
    CInputZipStream* in = new CInputZipStream();
    char buffer[16] = {};
    ASSERT_EQ(in->open(&a), nullptr);
    ASSERT_EQ(in->read(buffer, 5), nullptr);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(takeErrorMessage(in->read(buffer, 1)), "Premature end of file.");
    // Again: the end stays the end.
    EXPECT_EQ(takeErrorMessage(in->read(buffer, 1)), "Premature end of file.");
    ASSERT_EQ(in->open(&b), nullptr);
    ASSERT_EQ(in->read(buffer, 7), nullptr);
    EXPECT_EQ(std::string(buffer, 7), "second!");
    EXPECT_EQ(in->read(buffer, 0), nullptr);
    delete in; // closes the open inflater
}

TEST(ZipStreams, FailingTargetEndsTheStreamAndPassesTheErrorOn)
{
    std::mt19937 random(3);
    std::string payload(80000, '\0');
    for (char& c : payload)
        c = char(random());
    for (int32_t failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        CRecordingOutputStream target;
        target.failAtCall = failAt;
        COutputZipStream* out = new COutputZipStream();
        ASSERT_EQ(out->open(&target, 5), nullptr);
        CError* error = out->write(payload.data(), int32_t(payload.size()));
        if (error == nullptr)
            error = out->close();
        const std::vector<std::string> lines = takeErrorLines(error);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Recording stream refused the write.");
        // Closing after a failed write finishes without touching the caller's data again.
        releaseError(out->close());
        EXPECT_FALSE(out->isOpen());
        delete out;
    }

    // A failing header write is passed on by the container writer.
    CRecordingOutputStream target;
    target.failAtCall = 2;
    EXPECT_EQ(takeErrorMessage(target.writeCompressedData(arrayOf("abc"), kBank)),
              "Recording stream refused the write.");
}

// Deflaters are reused between streams: each container must still be exactly what zlib's own
// one-shot compression gives for its payload at the container level, also after a stream that
// broke off in the middle (whose deflater must not come back dirty) and at another level.
TEST(ZipStreams, ReusedDeflatersWriteWhatAFreshDeflaterWrites)
{
    auto reference = [](const std::string& payload, int level) {
        uLongf size = compressBound(uLong(payload.size()));
        std::string out(size, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
                            uLong(payload.size()), level),
                  Z_OK);
        out.resize(size);
        return out;
    };
    std::mt19937 random(11);
    std::string noisy(70000, '\0');
    for (char& c : noisy)
        c = char(random() % 7);
    const std::string payloads[] = {noisy, "abc", std::string(5000, 'x'), noisy.substr(0, 999)};
    for (int round = 0; round < 2; ++round) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(payload.size());
            EXPECT_EQ(writeContainer(payload, kBank).substr(12), reference(payload, COutputZipStream::containerLevel));
        }
        // A stream that fails half-way, then one at another level, between the rounds.
        CRecordingOutputStream failing;
        failing.failAtCall = 1;
        COutputZipStream broken;
        ASSERT_EQ(broken.open(&failing, COutputZipStream::containerLevel), nullptr);
        CError* error = broken.write(noisy.data(), int32_t(noisy.size()));
        if (error == nullptr)
            error = broken.close();
        EXPECT_FALSE(takeErrorLines(error).empty());
        CRecordingOutputStream other;
        COutputZipStream fast;
        ASSERT_EQ(fast.open(&other, 1), nullptr);
        ASSERT_EQ(fast.write(noisy.data(), int32_t(noisy.size())), nullptr);
        ASSERT_EQ(fast.close(), nullptr);
        EXPECT_EQ(other.bytes, reference(noisy, 1));
    }
}

// Random damage to valid containers must end in success or an error, never in a crash, a hang
// or a read outside the bytes (checked by the sanitizer build).
TEST(ZipContainer, SurvivesRandomMutations)
{
    std::mt19937 random(0x5EED);
    std::vector<std::string> valid;
    for (size_t size : {0, 1, 17, 300, 2000, 40000}) {
        std::string payload(size, '\0');
        for (size_t i = 0; i < size; ++i)
            payload[i] = (i % 3 == 0) ? char(random()) : char('a' + i % 7);
        valid.push_back(writeContainer(payload, kBank));
    }
    int failures = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string bytes = valid[size_t(random()) % valid.size()];
        const int kind = int(random() % 5);
        if (kind == 0) {
            bytes.resize(size_t(random()) % (bytes.size() + 1));
        } else if (kind == 1) {
            // Damage past the header, keeping it valid, so the inflater gets the bad bytes.
            for (int k = 1 + int(random() % 4); k > 0 && bytes.size() > 12; --k)
                bytes[12 + size_t(random()) % (bytes.size() - 12)] ^= char(1 + random() % 255);
        } else if (kind == 2) {
            // A different size with a matching check word.
            setSizeField(bytes, random() % 2 ? uint32_t(random()) : uint32_t(random() % 70000));
        } else if (kind == 3) {
            for (int k = 1 + int(random() % 4); k > 0 && !bytes.empty(); --k)
                bytes[size_t(random()) % bytes.size()] = char(random());
        } else {
            const size_t at = size_t(random()) % (bytes.size() + 1);
            bytes.insert(at, std::string(1 + random() % 40, char(random())));
        }
        // Exactly the damaged bytes, so that any read past them is a sanitizer report.
        std::vector<char> exact(bytes.begin(), bytes.end());
        CMemoryReader reader(exact.data(), int32_t(exact.size()));
        CByteArray data;
        if (CError* error = reader.readCompressedData(data, kBank)) {
            ++failures;
            releaseError(error);
        }
    }
    EXPECT_GT(failures, 2000);
}

} // namespace
} // namespace zel
