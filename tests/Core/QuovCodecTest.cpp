/*
 * Checks the Quov encoder, its format 2 and format 3 decoders and the container header. Encoder
 * output makes a round trip through decodeBoth, which runs a fast and a reference decoder on the
 * same stream and demands the same result and the same bytes. Other streams are written out by
 * hand or by StreamBuilder, with the expected output built from Plain's literal and copy steps,
 * independently of the decoders. Malformed and randomly damaged streams take the same path, where
 * a negative code can be the right answer. Random data comes from fixed seeds, so a failing run
 * can be repeated.
 */
#include "Core/CQuovCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;
using Q = CQuovCodec;

Bytes vectorOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes encode(const Bytes& in)
{
    // The encoder wants room for the worst case up front; the buffer is cut to the size it reports
    // afterwards.
    Bytes out(size_t(Q::maxEncodedSize(in.size())));
    size_t size = 0;
    EXPECT_TRUE(Q::encode(in.data(), in.size(), out.data(), out.size(), &size));
    out.resize(size);
    return out;
}

// Runs both decoders of the given format into output buffers of exactly dstLen bytes (so the
// address sanitizer sees any stray write) and checks that they agree.
struct Decoded {
    // What the fast decoder returned: the output size, or a negative code.
    int32_t result;
    // Filled when both decoders succeed and left empty otherwise.
    Bytes out;
};

// The format argument picks the decoders, not the first byte of the stream, so a test can feed a
// stream to the decoder of the other format.
Decoded decodeBoth(int format, const Bytes& stream, uint32_t dstLen)
{
    // Copy the stream into an exact-size block so reads past its end are caught too.
    std::unique_ptr<uint8_t[]> src(new uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty())
        std::memcpy(src.get(), stream.data(), stream.size());
    // A zero length still gets a block of one byte, so the decoders receive a pointer they could
    // write through.
    std::unique_ptr<uint8_t[]> fast(new uint8_t[dstLen ? dstLen : 1]);
    std::unique_ptr<uint8_t[]> ref(new uint8_t[dstLen ? dstLen : 1]);
    const int32_t len = int32_t(stream.size());
    const int32_t rf = format == 3 ? Q::decodeQuovFormat3(src.get(), fast.get(), len, dstLen)
                                   : Q::decodeQuovFormat2(src.get(), fast.get(), len, dstLen);
    const int32_t rr = format == 3 ? Q::decodeQuovFormat3Reference(src.get(), ref.get(), len, dstLen)
                                   : Q::decodeQuovFormat2Reference(src.get(), ref.get(), len, dstLen);
    EXPECT_EQ(rf, rr) << "fast and reference decoders disagree";
    Decoded d{rf, {}};
    if (rf >= 0 && rr >= 0) {
        // Compares dstLen bytes whatever count was returned, because a successful decode has to
        // fill the whole output.
        EXPECT_EQ(0, std::memcmp(fast.get(), ref.get(), dstLen)) << "fast and reference outputs differ";
        d.out.assign(fast.get(), fast.get() + dstLen);
    }
    return d;
}

// Expected output of a hand-built stream, from plain literal and copy steps.
struct Plain {
    Bytes out;
    Plain& lit(const Bytes& b)
    {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    // Goes byte by byte because the source may run into bytes this same copy has just added:
    // offset 4 after "wxyz" with length 8 appends "wxyzwxyz". The offset must lie between 1 and
    // the current output size.
    Plain& copy(size_t offset, size_t len)
    {
        // out grows with each push, so the same offset points one byte further every time.
        for (size_t i = 0; i < len; ++i)
            out.push_back(out[out.size() - offset]);
        return *this;
    }
};

Bytes seq(size_t n, uint8_t first)
{
    Bytes b(n);
    // The cast wraps past 255 back to 0.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Writes streams of either format block by block, with the carried offset bits placed as the
// format tables say, and keeps the expected output beside them.
class StreamBuilder {
public:
    StreamBuilder(int format, uint32_t minMatch) : format(format), minMatch(minMatch)
    {
        // The format goes in the high four bits and the minimum match length in the low four: 3
        // and 5 give 0x35.
        out.push_back(uint8_t(format << 4 | minMatch));
    }

    // Literals (possibly none), then a match; offsetBytes 0 takes the fewest that fit.
    StreamBuilder& match(const Bytes& literals, uint32_t offset, uint32_t len, uint32_t offsetBytes = 0)
    {
        // Offset bits that fit with 1, 2 or 3 offset bytes, counting the two bits in the match's
        // first byte. Format 3 with two bytes holds 2 + 13 = 15, which leaves 3 bits of the last
        // byte unused for the next offset to borrow.
        static constexpr uint32_t bits3[4] = {0, 10, 15, 21}, bits2[4] = {0, 10, 18, 23};
        const uint32_t* fieldBits = format == 3 ? bits3 : bits2;
        // The lowest bits of this offset go into the spare top bits of the previous match's last
        // offset byte, which were written as 0. With width 3, offset 37 puts 37 & 7 = 5 there as
        // 0xA0. This has to come before carryAt and width are replaced below.
        if (width != 0)
            out[carryAt] |= uint8_t((offset & ((1u << width) - 1)) << (8 - width));
        uint32_t x = offset >> width;
        // A literal block in front of the match takes the next two offset bits in its own top
        // bits. Without literals no block is written and those bits stay in x for the match
        // itself.
        if (!literals.empty()) {
            literalBlock(uint8_t((x & 3) << 6), literals);
            x >>= 2;
        }
        // offsetBytes is a minimum: the loop still adds bytes, up to three, while the value does
        // not fit. Asking for more than needed gives a valid but longer form.
        uint32_t b = offsetBytes;
        while (b == 0 || (b < 3 && x >> fieldBits[b] != 0))
            ++b;
        EXPECT_EQ(0u, x >> fieldBits[b]) << "offset out of reach";
        // The low four bits hold 1 to 15 for lengths minMatch to minMatch + 14, and 0 says that
        // extra length bytes follow. With a minimum of 5, length 7 is stored as 3 and length 20 is
        // the first extended one.
        const bool extended = len > minMatch + 14;
        // Bits 4 and 5 hold the number of offset bytes, 1 to 3. A literal block has 0 there, which
        // is how the two kinds of block are told apart.
        out.push_back(uint8_t((x & 3) << 6 | b << 4 | (extended ? 0 : len - minMatch + 1)));
        // The rest of the offset follows with its lowest byte first.
        for (uint32_t i = 0; i < b; ++i)
            out.push_back(uint8_t((x >> 2) >> (8 * i)));
        carryAt = out.size() - 1;
        // Spare bits in the last offset byte: none, 3 or 5 for one, two or three bytes in format
        // 3, and none, none or 3 in format 2.
        width = 8 * b - (fieldBits[b] - 2);
        if (extended) {
            // Length beyond the longest short form: with a minimum of 5, length 25 leaves 5.
            const uint32_t extra = len - minMatch - 15;
            if (format == 3) {
                varint(extra);
            } else if (extra < 255) {
                out.push_back(uint8_t(extra));
            } else {
                // Format 2 has at most two length bytes and the pair 255, 255 is refused as
                // ambiguous, so 255 + 254 = 509 is the most that can be written.
                EXPECT_LT(extra, 510u);
                out.push_back(255);
                out.push_back(uint8_t(extra - 255));
            }
        }
        // The literals are already in plain through literalBlock, so the offset counts back from
        // behind them, as it does in the stream.
        plain.copy(offset, len);
        return *this;
    }

    // Closes the stream with its last literals. No offset follows, so their top bits and the spare
    // bits of the last match stay 0.
    Bytes finish(const Bytes& literals)
    {
        literalBlock(0, literals);
        return out;
    }

    size_t produced() const { return plain.out.size(); }
    const Bytes& expected() const { return plain.out; }

private:
    // Seven bits per byte, lowest first, with the high bit set on all but the last byte: 300
    // becomes 0xAC 0x02.
    void varint(uint32_t v)
    {
        for (; v >= 0x80; v >>= 7)
            out.push_back(uint8_t(v | 0x80));
        out.push_back(uint8_t(v));
    }

    // Counts 1 to 15 fit in the low four bits; from 16 on these are 0 and count - 16 follows, so
    // 40 literals start with 0 and 0x18. An empty block would look like the start of the long
    // form, so literals must not be empty here.
    void literalBlock(uint8_t topBits, const Bytes& literals)
    {
        const uint32_t k = uint32_t(literals.size());
        out.push_back(uint8_t(topBits | (k <= 15 ? k : 0)));
        if (k >= 16)
            varint(k - 16);
        out.insert(out.end(), literals.begin(), literals.end());
        plain.lit(literals);
    }

    int format;
    uint32_t minMatch;
    Bytes out;
    Plain plain;
    // Position of the last offset byte of the latest match, where the next offset leaves its
    // lowest bits.
    size_t carryAt = 0;
    // Number of those bits; 0 before the first match and when the byte has no room to spare.
    uint32_t width = 0;
};

// ---------------------------------------------------------------------------------------------
// Sample inputs

Bytes randomBytes(size_t n, uint32_t seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes with any library.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = uint8_t(rng());
    return b;
}

Bytes text(size_t n, uint32_t seed)
{
    static const char* const words[] = {"the", "transient", "band", "attack", "of", "a", "signal", "gain",
                                        "envelope", "slow", "fast", "and", "boost", "cut", "sound", "is",
                                        "processor", "harmonic", "with", "level", "trim", "output"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof(words) / sizeof(words[0]))];
        const uint32_t r = rng() % 16;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    // The loop stops at or past n, so the last word may be cut short.
    s.resize(n);
    return vectorOf(s);
}

Bytes runs(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b;
    // Runs of 1 to 300 bytes drawn from just four values; neighbouring runs of the same value join
    // into longer ones.
    while (b.size() < n)
        b.insert(b.end(), 1 + rng() % 300, uint8_t(rng() % 4));
    b.resize(n);
    return b;
}

Bytes periodic(size_t n, size_t period, uint32_t seed)
{
    // A period longer than n gives plain random bytes with nothing to match.
    const Bytes unit = randomBytes(period, seed);
    std::mt19937 rng(seed + 1);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = unit[i % period];
    for (size_t i = 0; i < n / 997; ++i)  // sparse noise so matches break now and then
        b[rng() % n] ^= uint8_t(1 + rng() % 255);
    return b;
}

// Far repeats of short pieces with fresh bytes between them: many short matches with large
// offsets, the case where the encoder's output is largest compared with its input.
Bytes sparseFarRepeats(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b = randomBytes(n, seed + 7);
    for (size_t p = 300000; p + 5 < n; p += 6 + rng() % 12) {
        // from stays below p - 270000, so each piece repeats one that lies more than 270000 bytes
        // back.
        const size_t from = rng() % (p - 270000);
        std::memcpy(&b[p], &b[from], 5 + rng() % 3);
    }
    return b;
}

// Checks one input from encoding through both decoders and the dispatching decode. A failed ASSERT
// leaves this helper and not the calling test, so the trace line names the kind and size of the
// input that failed.
void expectRoundTrip(const Bytes& in, const char* what)
{
    SCOPED_TRACE(std::string(what) + ", " + std::to_string(in.size()) + " bytes");
    const Bytes stream = encode(in);
    ASSERT_LE(stream.size(), Q::maxEncodedSize(in.size()));
    if (in.empty()) {
        EXPECT_TRUE(stream.empty());
        return;
    }
    // The shortest stream of a non-empty input is the format byte, one count byte and 9 bytes of
    // literals or padding.
    ASSERT_GE(stream.size(), 11u);
    EXPECT_EQ(0x35, stream[0]);
    // The last 9 input bytes always travel as literals at the very end of the stream.
    const size_t tail = in.size() < 9 ? in.size() : 9;
    // Inputs under 9 bytes are followed by padding, so their bytes end that much earlier: for
    // "abc" the stream has 11 bytes, pad is 6, and the tail starts at 11 - 6 - 3 = 2.
    const size_t pad = in.size() < 9 ? 9 - in.size() : 0;
    EXPECT_EQ(0, std::memcmp(&stream[stream.size() - pad - tail], &in[in.size() - tail], tail));

    const Decoded d = decodeBoth(3, stream, uint32_t(in.size()));
    ASSERT_EQ(int32_t(in.size()), d.result);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes.
    EXPECT_TRUE(d.out == in);
    Bytes viaDispatch(in.size());
    // This call is given no format and has to find it from the first byte of the stream.
    EXPECT_EQ(int32_t(in.size()), Q::decode(stream.data(), uint32_t(stream.size()), viaDispatch.data(),
                                            uint32_t(in.size())));
    EXPECT_TRUE(viaDispatch == in);
}

// ---------------------------------------------------------------------------------------------

TEST(QuovCodec, SmallInputsHaveExactStreams)
{
    EXPECT_TRUE(encode({}).empty());
    // The count stays 3; six zero bytes fill the literals up to 9.
    EXPECT_EQ(Bytes({0x35, 0x03, 0x61, 0x62, 0x63, 0, 0, 0, 0, 0, 0}), encode(vectorOf("abc")));

    const Bytes twelve = seq(12, 0x40);
    EXPECT_EQ(cat({{0x35, 0x0C}, twelve}), encode(twelve));

    const Bytes sixteen = seq(16, 0x70);
    // From 16 literals on the count moves out of the first byte: 0, then 16 - 16 = 0.
    EXPECT_EQ(cat({{0x35, 0x00, 0x00}, sixteen}), encode(sixteen));

    // Sizes around the padding, the short-block limit and the smallest compressible input.
    for (size_t n = 1; n <= 40; ++n) {
        expectRoundTrip(seq(n, 1), "sequence");
        expectRoundTrip(Bytes(n, 'a'), "one value");
    }
}

TEST(QuovCodec, RoundTripsAtManySizes)
{
    // Mixes tiny sizes with values on, just below and just above powers of two; 262147 is 2^18 +
    // 3.
    const size_t sizes[] = {41, 100, 1000, 4095, 65536, 262147, 1u << 20, 3u << 20};
    uint32_t seed = 1;
    for (size_t n : sizes) {
        expectRoundTrip(randomBytes(n, seed++), "random");
        expectRoundTrip(text(n, seed++), "text");
        expectRoundTrip(runs(n, seed++), "runs");
        expectRoundTrip(periodic(n, 1 + seed % 40, seed), "short period");
        // With periods above 40000 the sizes up to 4095 hold no repeat at all, while from 65536 on
        // the matches lie more than 40000 bytes back.
        expectRoundTrip(periodic(n, 40000 + seed, seed), "long period");
        ++seed;
    }
    expectRoundTrip(Bytes(5u << 20, 0), "zeros");
    expectRoundTrip(sparseFarRepeats(6u << 20, 99), "far repeats");
}

TEST(QuovCodec, CompressesRedundantData)
{
    const Bytes zeros(1u << 20, 0);
    const Bytes stream = encode(zeros);
    EXPECT_LT(stream.size(), 2000u);  // a chain of matches of growing distance
    const Bytes t = text(1u << 20, 5);
    EXPECT_LT(encode(t).size(), t.size() / 2);
    const Bytes r = randomBytes(1u << 16, 6);
    // Stored as one literal block this costs 5 bytes: the format byte, the count byte and three
    // bytes for 65536 - 16 = 65520.
    EXPECT_LE(encode(r).size(), r.size() + 7);
}

TEST(QuovCodec, LiteralStreamIsReadable)
{
    // The sizes sit on both sides of each change in form: padding ends at 9, the long count starts
    // at 16, and it needs a second byte from 144 on, since 144 - 16 = 128 no longer fits in seven
    // bits.
    for (size_t n : {1u, 8u, 9u, 15u, 16u, 143u, 144u, 20000u}) {
        const Bytes in = randomBytes(n, uint32_t(n));
        Bytes out(size_t(Q::maxEncodedSize(n)));
        size_t size = 0;
        ASSERT_TRUE(Q::encodeLiterals(in.data(), n, out.data(), out.size(), &size));
        out.resize(size);
        if (n >= 16) {
            EXPECT_EQ(0x35, out[0]);
            EXPECT_EQ(0x00, out[1]);
        }
        const Decoded d = decodeBoth(3, out, uint32_t(n));
        EXPECT_EQ(int32_t(n), d.result);
        EXPECT_TRUE(d.out == in);
    }
}

TEST(QuovCodec, EncoderRefusesTooSmallOutput)
{
    const Bytes in = text(5000, 3);
    // One byte under the worst case is refused, even though text may compress to far less: the
    // check is against the bound and not the real size.
    Bytes out(size_t(Q::maxEncodedSize(in.size())) - 1);
    // Starts at 1 so that the check for 0 below shows that a refusal sets it.
    size_t size = 1;
    EXPECT_FALSE(Q::encode(in.data(), in.size(), out.data(), out.size(), &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(16u, Q::maxEncodedSize(0));
    // The division drops the remainder: (1000 - 235 + 15) / 16 is 48, so the bound is 1000 + 16 +
    // 96 - 47 = 1065.
    EXPECT_EQ(1000u + 16 + 2 * ((1000 - 5 * 47 + 15) / 16) - 47, Q::maxEncodedSize(1000));
}

// ---------------------------------------------------------------------------------------------
// Hand-built streams

TEST(QuovCodec, Format3CarriedOffsetBits)
{
    const Bytes lit1 = seq(40, 0x10), lit2 = {'x', 'y', 'z'}, last = seq(9, 0xA0);
    // Literal of 40 (carries 3 in its top bits); match of 7 at 35 with two offset bytes whose
    // top 3 bits carry 6; literal of 3 carrying 1 above those; extended match of 25 at
    // (1 << 5) | 14 = 46; the final 9 literals.
    const Bytes stream = cat({{0x35, 0xC0, 0x18}, lit1, {0x23, 0x02, 0xC0}, {0x43}, lit2,
                              {0x50, 0x00, 0x05}, {0x09}, last});
    // The first offset is put together from the highest part down: the offset bytes give 2, the
    // match's top bits 0 and the literal's top bits 3, so ((2 << 2 | 0) << 2) | 3 = 35.
    const Bytes expected = Plain().lit(lit1).copy(35, 7).lit(lit2).copy(46, 25).lit(last).out;
    const Decoded d = decodeBoth(3, stream, uint32_t(expected.size()));
    ASSERT_EQ(int32_t(expected.size()), d.result);
    EXPECT_TRUE(d.out == expected);

    // M = 6 lengthens every match by one.
    Bytes m6 = stream;
    // The stored length codes are relative to the minimum, so 7 becomes 8 and 25 becomes 26;
    // offsets and literals stay as they were.
    m6[0] = 0x36;
    const Bytes expected6 = Plain().lit(lit1).copy(35, 8).lit(lit2).copy(46, 26).lit(last).out;
    EXPECT_TRUE(decodeBoth(3, m6, uint32_t(expected6.size())).out == expected6);
}

TEST(QuovCodec, Format2Streams)
{
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const Bytes a = seq(8, 'a'), tail6 = seq(6, 'A'), tail10 = seq(10, 'K');
    const Bytes big = randomBytes(300, 1), lit40 = seq(40, 0x20), tail8 = seq(8, 0xE0);
    // With 4 literals and a match of 8, these 56 bytes bring the output to 68. Its last 63 bytes
    // begin at 5, so the match that starts at 4 is just outside them.
    const Bytes four = {'w', 'x', 'y', 'z'}, tail56 = seq(56, 0x80);
    const Case cases[] = {
        // One offset byte: offset (0 << 2 | 2) << 2 = 8, length 4 + 4.
        {"short match", cat({{0x25, 0x08}, a, {0x94, 0x00}, {0x06}, tail6}),
         Plain().lit(a).copy(8, 8).lit(tail6).out},
        // Two offset bytes (18 bits, nothing carried): offset (18 << 2 | 3) << 2 = 300;
        // extended length 5 + 15 + 255 + 10.
        {"extended length", cat({{0x25, 0x00, 0x9C, 0x02}, big, {0xE0, 0x12, 0x00, 0xFF, 0x0A}, {0x0A}, tail10}),
         Plain().lit(big).copy(300, 285).lit(tail10).out},
        {"one length byte", cat({{0x25, 0x00, 0x9C, 0x02}, big, {0xE0, 0x12, 0x00, 0x07}, {0x0A}, tail10}),
         Plain().lit(big).copy(300, 27).lit(tail10).out},
        // Three offset bytes: offset (1 << 2 | 1) << 2 = 20, bits 21-23 carry 5; the next match
        // directly after: offset (1 << 2 | 0) << 3 | 5 = 37.
        {"carried bits", cat({{0x25, 0x00, 0x18}, lit40, {0x76, 0x01, 0x00, 0xA0}, {0x18, 0x01}, {0x08}, tail8}),
         Plain().lit(lit40).copy(20, 10).copy(37, 12).lit(tail8).out},
        // A self-overlapping match (offset (0 << 2 | 1) << 2 = 4, length 8) starting just
        // before the last 63 bytes of the output.
        {"overlap", cat({{0x25, 0x04}, four, {0x54, 0x00}, {0x00, 0x28}, tail56}),
         Plain().lit(four).copy(4, 8).lit(tail56).out},
        // An empty stream: the format byte and six bytes.
        {"empty", Bytes{0x25, 0, 0, 0, 0, 0, 0}, Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output size comes from the expected bytes, so a match decoded too long or too short
        // fails as well.
        const Decoded d = decodeBoth(2, c.stream, uint32_t(c.expected.size()));
        ASSERT_EQ(int32_t(c.expected.size()), d.result);
        EXPECT_TRUE(d.out == c.expected);
        // The dispatching decode refuses an output size of 0 when there is a stream, so the empty
        // case is left out here.
        if (!c.expected.empty()) {
            Bytes out(c.expected.size());
            EXPECT_EQ(int32_t(out.size()), Q::decode(c.stream.data(), uint32_t(c.stream.size()), out.data(),
                                                     uint32_t(out.size())));
        }
    }
}

// Random block sequences in both formats, with offset-byte counts and lengths the encoder
// never picks. Format 2 may break its near-end overlap rule by chance: then -4 is the answer.
Bytes randomBuiltStream(std::mt19937& rng, int format, Bytes* expected)
{
    const uint32_t minMatch = 5 + rng() % 2;
    const uint32_t minOffset = format == 3 ? 8 : 4;
    StreamBuilder sb(format, minMatch);
    // The first match needs minOffset bytes to reach back to. They also ensure that produced is at
    // least minOffset in the loop, so the random range there is not empty.
    sb.match(randomBytes(minOffset + rng() % 60, rng()), minOffset, minMatch);
    const int blocks = 1 + int(rng() % 40);
    for (int i = 0; i < blocks; ++i) {
        const Bytes lits = rng() % 3 == 0 ? Bytes{} : randomBytes(1 + rng() % 40, rng());
        // Counts the new literals too, because match writes them before it copies.
        const uint32_t produced = uint32_t(sb.produced() + lits.size());
        const uint32_t near = minOffset + rng() % 20;
        // About half the offsets are near ones, which often overlap the match's own output; the
        // rest spread over everything produced so far.
        const uint32_t offset = rng() % 2 && near <= produced ? near : minOffset + rng() % (produced - minOffset + 1);
        uint32_t len = minMatch + rng() % 15;
        if (rng() % 4 == 0)
            len = minMatch + 15 + rng() % (format == 3 ? 3000 : 509);
        // A third of the matches use three offset bytes even where fewer would do, which also
        // exercises the widest carry.
        sb.match(lits, offset, len, rng() % 3 == 0 ? 3 : 0);
    }
    // Format 3 streams end in at least 9 literals and format 2 streams in at least 6.
    const Bytes stream = sb.finish(randomBytes((format == 3 ? 9 : 6) + rng() % 80, rng()));
    *expected = sb.expected();
    return stream;
}

TEST(QuovCodec, RandomBuiltStreamsDecode)
{
    std::mt19937 rng(77);
    int decoded[4] = {};
    for (int iter = 0; iter < 2000; ++iter) {
        // Alternates between 2 and 3, so each format gets 1000 streams.
        const int format = 2 + iter % 2;
        Bytes expected;
        const Bytes stream = randomBuiltStream(rng, format, &expected);
        const Decoded d = decodeBoth(format, stream, uint32_t(expected.size()));
        if (format == 3 || d.result >= 0) {
            ASSERT_EQ(int32_t(expected.size()), d.result) << "iteration " << iter;
            ASSERT_TRUE(d.out == expected) << "iteration " << iter;
            ++decoded[format];
        } else {
            ASSERT_EQ(Q::resultBadOffset, d.result) << "iteration " << iter;
        }
    }
    EXPECT_EQ(1000, decoded[3]);
    // Format 2 streams may be refused, so this makes sure that more than half of them really were
    // decoded and compared.
    EXPECT_GT(decoded[2], 500);
}

TEST(QuovCodec, MalformedStreamsGiveTheirResults)
{
    const Bytes a = seq(8, 'a'), tail6 = seq(6, 'A'), four = {'w', 'x', 'y', 'z'};
    // The shortest endings the formats allow are 9 literals in format 3 and 6 in format 2, so
    // these tails add no fault of their own.
    const Bytes last9 = seq(9, 0x90);
    struct Case {
        const char* name;
        int format;
        Bytes stream;
        uint32_t dstLen;
        int32_t result;
    };
    // The first two rows are one byte short of the smallest streams, 10 bytes in format 3 and 7 in
    // format 2. The count rows show where the formats part: format 3 reads a count of 32 bits and
    // then finds too few source bytes, while format 2 refuses a count of 2^31 as invalid. Rows
    // with an output size of 100 leave ample room, so the bad offset is what gets reported.
    const Case cases[] = {
        {"format 3 too short", 3, Bytes(9, 0x35), 0, Q::resultSourceShort},
        {"format 2 too short", 2, Bytes(6, 0x25), 0, Q::resultSourceShort},
        {"minimal stream for data", 3, Bytes{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, Q::resultIncomplete},
        {"literal past the stream", 3, Bytes{0x35, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 15, Q::resultSourceShort},
        {"literal past the output", 3, Bytes{0x35, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, Q::resultOutputOverrun},
        {"output left short", 3, Bytes{0x35, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, Q::resultIncomplete},
        {"minimum match length 4", 3, Bytes{0x34, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, Q::resultUnknownFormat},
        {"minimum match length 7", 2, Bytes{0x27, 0x06, 1, 2, 3, 4, 5, 6}, 6, Q::resultUnknownFormat},
        {"two literal blocks", 3, cat({{0x35, 0x08}, a, {0x09}, last9}), 17, Q::resultInvalid},
        {"literal count of six bytes", 3, cat({{0x35, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, last9}), 9,
         Q::resultInvalid},
        {"literal count above 31 bits", 2, cat({{0x25, 0x00, 0x80, 0x80, 0x80, 0x80, 0x08}, tail6}), 9,
         Q::resultInvalid},
        {"huge literal count", 3, cat({{0x35, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, last9}), 9,
         Q::resultSourceShort},
        {"offset before the output", 3, cat({{0x35, 0x08}, a, {0x14, 0x03}, {0x09}, last9}), 100,
         Q::resultBadOffset},
        {"offset below 8", 3, cat({{0x35, 0x08}, a, {0x54, 0x00}, {0x09}, last9}), 100, Q::resultBadOffset},
        {"offset below 4", 2, cat({{0x25, 0x08}, a, {0x14, 0x00}, {0x06}, tail6}), 100, Q::resultBadOffset},
        {"match past the output", 3, cat({{0x35, 0x08}, a, {0x94, 0x00}, {0x09}, last9}), 12,
         Q::resultOutputOverrun},
        {"ambiguous extended length", 2, cat({{0x25, 0x00, 0x9C, 0x02}, randomBytes(300, 1), {0xE0, 0x12, 0x00, 0xFF, 0xFF}, {0x0A}, seq(10, 1)}),
         1000, Q::resultInvalid},
        // The overlapping match of the format-2 table above, one byte less output: it now
        // starts within the last 63 bytes.
        {"overlap near the end", 2, cat({{0x25, 0x04}, four, {0x54, 0x00}, {0x00, 0x27}, seq(55, 0)}), 67,
         Q::resultBadOffset},
        // An extended match (offset (0 << 2 | 3) << 2 = 12, length 20) overlapping itself whose
        // last byte lies within the last 63 bytes.
        {"extended overlap near the end", 2,
         cat({{0x25, 0x00, 0x00}, seq(16, 0), {0xD0, 0x00, 0x00}, {0x00, 0x2E}, seq(62, 0)}), 16 + 20 + 62,
         Q::resultBadOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decodeBoth also fails the test if the reference decoder gives another code.
        EXPECT_EQ(c.result, decodeBoth(c.format, c.stream, c.dstLen).result);
    }

    // The extended overlapping match is fine when it ends before the last 63 bytes.
    const Bytes farEnough = cat({{0x25, 0x00, 0x00}, seq(16, 0), {0xD0, 0x00, 0x00}, {0x00, 0x2F}, seq(63, 0)});
    // The output has 16 + 20 + 63 = 99 bytes, so the last 63 begin at 36, exactly where the match
    // ends. With one literal less they begin at 35, the match's last byte, which is the refused
    // case in the table.
    const Bytes expected = Plain().lit(seq(16, 0)).copy(12, 20).lit(seq(63, 0)).out;
    const Decoded d = decodeBoth(2, farEnough, uint32_t(expected.size()));
    EXPECT_EQ(int32_t(expected.size()), d.result);
    EXPECT_TRUE(d.out == expected);
}

TEST(QuovCodec, DispatchChecksSizesAndFormat)
{
    const Bytes in = text(1000, 8);
    Bytes stream = encode(in);
    Bytes out(in.size());
    const uint32_t len = uint32_t(stream.size()), n = uint32_t(in.size());
    // Nothing in and nothing out is a valid decode of 0 bytes; one size of 0 without the other is
    // invalid.
    EXPECT_EQ(0, Q::decode(nullptr, 0, nullptr, 0));
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), 0, out.data(), n));
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), len, out.data(), 0));
    // The buffers are far smaller than the sizes claimed here, so the refusal must come before any
    // byte is read or written.
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), 0x80000000u, out.data(), n));
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), len, out.data(), 0x80000000u));
    // Decoding a stream onto itself is refused, as the output would overwrite bytes still to be
    // read.
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), len, stream.data(), n));
    EXPECT_EQ(Q::resultInvalid, Q::decode(stream.data(), len, nullptr, n));
    // The low four bits keep a valid minimum length of 5, so it is the format in the high four
    // that is refused. The loop spoils the stream, so checks that need it intact belong above.
    for (uint8_t first : {0x05, 0x15, 0x45, 0xF5}) {
        stream[0] = first;
        EXPECT_EQ(Q::resultUnknownFormat, Q::decode(stream.data(), len, out.data(), n));
    }
}

// ---------------------------------------------------------------------------------------------
// Container

TEST(QuovCodec, ContainerRoundTrip)
{
    for (const Bytes& in : {Bytes{}, vectorOf("abc"), text(70000, 2)}) {
        Bytes box(size_t(Q::maxContainerSize(in.size())));
        size_t written = 0;
        // The identifier is stored lowest byte first, so 0x73727061 appears in the box as 61 70 72
        // 73.
        ASSERT_TRUE(Q::writeContainer(0x73727061, in.data(), in.size(), box.data(), box.size(), &written));
        box.resize(written);
        if (in.empty()) {
            // An empty input has no payload: the box is just the 16-byte header, with both sizes 0
            // and the check that belongs to them in the last four bytes.
            EXPECT_EQ(Bytes({0x61, 0x70, 0x72, 0x73, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x08, 0x00}), box);
        }
        Q::ContainerHeader h;
        ASSERT_EQ(Q::containerOk, Q::readContainerHeader(box.data(), box.size(), 0x73727061, &h));
        EXPECT_EQ(in.size(), h.uncompressedSize);
        // The stored size covers the payload alone, without the 16 header bytes.
        EXPECT_EQ(box.size() - 16, h.compressedSize);
        Bytes out(in.size());
        EXPECT_EQ(int32_t(in.size()), Q::decode(box.data() + 16, h.compressedSize, out.data(), h.uncompressedSize));
        EXPECT_TRUE(out == in);
    }
}

TEST(QuovCodec, ContainerHeaderFaults)
{
    const Bytes in = text(500, 4);
    Bytes box(size_t(Q::maxContainerSize(in.size())));
    size_t written = 0;
    ASSERT_TRUE(Q::writeContainer(0, in.data(), in.size(), box.data(), box.size(), &written));
    box.resize(written);
    Q::ContainerHeader h;

    // The box was written with identifier 0 and is read with 7 expected; h has to show the one
    // found in the box.
    EXPECT_EQ(Q::containerWrongIdentifier, Q::readContainerHeader(box.data(), box.size(), 7, &h));
    EXPECT_EQ(0u, h.identifier);
    // 3 bytes do not even hold the identifier, and 15 are one short of the header.
    EXPECT_EQ(Q::containerTruncated, Q::readContainerHeader(box.data(), 3, 0, &h));
    EXPECT_EQ(Q::containerTruncated, Q::readContainerHeader(box.data(), 15, 0, &h));
    // The compressed size must lie within the bytes at hand.
    EXPECT_EQ(Q::containerTruncated, Q::readContainerHeader(box.data(), box.size() - 1, 0, &h));

    Bytes bad = box;
    // Byte 4 is the lowest byte of the uncompressed size, so 500 turns into 501.
    bad[4] ^= 1;  // a size changed: the stored check no longer matches
    EXPECT_EQ(Q::containerWrongCheck, Q::readContainerHeader(bad.data(), bad.size(), 0, &h));
    // Both checks are reported along with the failure: the stored one still fits the old sizes,
    // the computed one the changed sizes.
    EXPECT_EQ(Q::headerCheck(uint32_t(in.size()), uint32_t(box.size() - 16)), h.storedCheck);
    EXPECT_EQ(Q::headerCheck(uint32_t(in.size()) ^ 1, uint32_t(box.size() - 16)), h.computedCheck);

    // A payload of an unknown format passes the header and fails decoding.
    bad = box;
    // Byte 16 is the first byte of the payload. The header check is made from the two sizes alone,
    // so it does not notice this change.
    bad[16] = 0x45;
    ASSERT_EQ(Q::containerOk, Q::readContainerHeader(bad.data(), bad.size(), 0, &h));
    Bytes out(h.uncompressedSize);
    EXPECT_EQ(Q::resultUnknownFormat, Q::decode(bad.data() + 16, h.compressedSize, out.data(), h.uncompressedSize));
}

// ---------------------------------------------------------------------------------------------
// Damaged streams: every result must be a clean code, identical for both decoders. Run under
// the address sanitizer build this also proves that nothing is read or written out of bounds.

TEST(QuovCodec, MutatedStreamsNeverEscapeTheirBuffers)
{
    std::mt19937 rng(20240613);
    std::vector<Bytes> originals = {text(3000, 11), runs(5000, 12), periodic(4000, 9, 13), randomBytes(200, 14),
                                    vectorOf("abcdefghijklmnopabcdefghijklmnopabcdefgh"), periodic(70000, 33000, 15)};
    // A valid starting stream with its format and the output it was made for; the edits are
    // applied to copies.
    struct Seed {
        int format;
        Bytes plain, stream;
    };
    std::vector<Seed> seeds;
    for (const auto& o : originals)
        seeds.push_back({3, o, encode(o)});
    // The encoder's streams above are all format 3; these add four of each format, with block
    // forms the encoder does not pick.
    for (int i = 0; i < 8; ++i) {
        const int format = 2 + i % 2;
        Bytes expected;
        const Bytes stream = randomBuiltStream(rng, format, &expected);
        seeds.push_back({format, expected, stream});
    }

    int successes = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        const Seed& seed = seeds[rng() % seeds.size()];
        const Bytes& plain = seed.plain;
        Bytes s = seed.stream;
        // One to four edits pile up on the same stream: a flipped bit, a random byte, a byte
        // removed or inserted, the end cut off, or a byte set to 0xFF or 0x80, which can make a
        // stored count run on into the next byte.
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % s.size();
            switch (rng() % 6) {
            case 0: s[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: s[at] = uint8_t(rng()); break;
            case 2: s.erase(s.begin() + long(at)); break;
            case 3: s.insert(s.begin() + long(at), uint8_t(rng())); break;
            case 4: s.resize(at + 1); break;
            default: s[at] = uint8_t(rng() % 2 ? 0xFF : 0x80); break;
            }
            // Removing the last remaining byte would make the next rng() % s.size() divide by
            // zero.
            if (s.empty())
                s.push_back(0x35);
        }
        uint32_t dstLen = uint32_t(plain.size());
        // One time in four the output size is random, from 0 to twice the original, so that
        // streams also meet outputs that are too small or too large.
        if (rng() % 4 == 0)
            dstLen = uint32_t(rng() % (plain.size() * 2 + 1));
        // Now and then read a stream as the other format.
        const int format = rng() % 8 == 0 ? 5 - seed.format : seed.format;
        const Decoded d = decodeBoth(format, s, dstLen);
        // A decode either fills the output exactly or gives a code from -6 to -1; a partial count
        // is not allowed.
        EXPECT_TRUE(d.result == int32_t(dstLen) || (d.result >= -6 && d.result <= -1)) << d.result;
        successes += d.result >= 0;
    }
    // Random garbage behind a valid first byte.
    for (int iter = 0; iter < 5000; ++iter) {
        Bytes s = randomBytes(1 + rng() % 400, rng());
        const int format = rng() % 2 ? 3 : 2;
        // A known format and a minimum length of 5 or 6 get the garbage past the check of the
        // first byte and into the block decoding.
        s[0] = uint8_t(format << 4 | (5 + rng() % 2));
        const uint32_t dstLen = rng() % 1200;
        const Decoded d = decodeBoth(format, s, dstLen);
        EXPECT_TRUE(d.result == int32_t(dstLen) || (d.result >= -6 && d.result <= -1)) << d.result;
    }
    // Guards against a run in which every damaged stream is refused and the success path goes
    // untested.
    EXPECT_GT(successes, 0);
}

} // namespace
} // namespace zel
