/*
 * Packs bytes into a stream of literal and match blocks, unpacks formats 2 and 3 of it, and wraps
 * it in a container with a checked header. encode finds repeats through a hash table and writes
 * format 3; it falls back on encodeLiterals, one block of plain bytes, for small input, without
 * memory for the table or when the output runs out. decode picks the format from the first byte
 * and calls decodeFast; decodeReference applies the same rules byte by byte. writeMatch and both
 * decoders must agree on one bit layout, in which part of an offset travels in the blocks before
 * its match.
 */
#include "Core/CQuovCodec.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace zel {

// Stream integers are little-endian and are loaded with plain copies.
static_assert(std::endian::native == std::endian::little);

namespace {

inline uint32_t load32(const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p) noexcept
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// ---------------------------------------------------------------------------------------------
// Encoder

constexpr uint8_t formatByte = 0x35;  // format 3, minimum match length 5
// The format 3 decoders stop once 9 or fewer stream bytes remain. At least 9 closing literals make
// a block of 10 bytes or more, so it is still read after the last match.
constexpr uint32_t encoderTail = 9;   // the last 9 input bytes are always literals
constexpr size_t minHashTableBytes = 8192;
constexpr size_t maxHashTableBytes = 8388608;

// One cache line: seven {four input bytes, position} entries, 4 free bytes, the newest entry's
// number. Older entries follow the newest one cyclically.
struct Bucket {
    uint32_t entry[7][2];
    uint32_t unused;
    uint32_t newest;
};
static_assert(sizeof(Bucket) == 64);

// Seven bits a byte, lowest group first, with the top bit set on every byte but the last: 300
// becomes 0xAC 0x02. A 32-bit value takes at most 5 bytes, which the room checks count on.
inline uint8_t* putVarint(uint8_t* out, uint32_t v) noexcept
{
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}

// Number of equal bytes at a and b, at most maxLen; every byte compared lies below a + maxLen.
inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t maxLen) noexcept
{
    uint32_t len = 0;
    while (len + 8 <= maxLen) {
        // In a little-endian load the first byte is the lowest, so the trailing zero bits of the
        // XOR divided by 8 count the equal bytes: a first difference in byte 3 leaves 24 to 31
        // zero bits, which gives 3.
        const uint64_t diff = load64(a + len) ^ load64(b + len);
        if (diff != 0)
            return len + uint32_t(std::countr_zero(diff) >> 3);
        len += 8;
    }
    if (len + 4 <= maxLen) {
        const uint32_t diff = load32(a + len) ^ load32(b + len);
        if (diff != 0)
            return len + uint32_t(std::countr_zero(diff) >> 3);
        len += 4;
    }
    while (len < maxLen && a[len] == b[len])
        ++len;
    return len;
}

inline bool acceptable(uint32_t dist, uint32_t len) noexcept
{
    if (dist < 8)
        return false;
    const uint32_t minLen = dist <= 262144 ? 5 : dist <= 4194304 ? 6 : 7;
    return len >= minLen;
}

// Whether the offset fits the bits a match can carry: 21 of its own, the carried width of the
// previous match, and 2 more from a literal block in between.
inline bool reaches(uint32_t dist, uint32_t carryWidth, bool withLiterals) noexcept
{
    // With a carried width of 3 and literals in between, 21 + 3 + 2 = 26 bits are available and
    // distances below 67108864 fit. writeMatch relies on this and does not test it again.
    const uint64_t limit = (uint64_t(1) << (21 + carryWidth)) << (withLiterals ? 2 : 0);
    return dist < limit;
}

// Estimates the bytes for the literals and the match, from which run chooses between two matches.
// 3 literals and distance 5003 without carry give x = 1250 and 3 + 2 + 1 + 0 + 1 + 0 = 7. Extra
// bytes for a long match length are left out.
inline uint32_t blockCost(uint32_t literals, uint32_t dist, uint32_t carryWidth) noexcept
{
    uint32_t x = dist >> carryWidth;
    if (literals > 0)
        x >>= 2;
    return literals + 2 + (literals > 0) + (literals >= 16) + (x >= 1024) + (x >= 32768);
}

// State of one encode call; the buffers and the table belong to the caller. Once overflow is set,
// run ends and the output is of no use. carryByte points at the last offset byte of the previous
// match, whose top carryWidth bits are still zero and wait for the low bits of the next distance.
struct Encoder {
    const uint8_t* src;
    uint32_t n;
    uint8_t* table;
    uint32_t bucketMask;  // byte offset mask of a bucket: table size - 64
    uint8_t* out;
    uint8_t* outEnd;
    bool overflow = false;
    uint8_t* carryByte = nullptr;
    uint32_t carryWidth = 0;

    // Hashes five bytes, the shortest match, so q + 4 must lie in the input. The mask has its low
    // six bits clear, which makes the result the byte offset of a whole 64-byte bucket.
    Bucket& bucketOf(uint32_t q) const noexcept
    {
        const uint32_t h = (load32(src + q) ^ 0x243f6a88u) * (uint32_t(src[q + 4]) ^ 0x85a308d3u);
        return *reinterpret_cast<Bucket*>(table + ((h >> 8) & bucketMask));
    }

    static void insertInto(Bucket& b, uint32_t bytes, uint32_t q) noexcept
    {
        // Counting down, with 0 wrapping to 6, overwrites the oldest entry and lets the search
        // read upward from the newest to the oldest.
        const uint32_t e = b.newest == 0 ? 6 : b.newest - 1;
        b.entry[e][0] = bytes;
        b.entry[e][1] = q;
        b.newest = e;
    }

    void insert(uint32_t q) noexcept { insertInto(bucketOf(q), load32(src + q), q); }

    void initTable(size_t tableBytes) noexcept
    {
        // Filling the table with position 0 and its real first four bytes makes every entry true
        // from the start, so the search needs no mark for an empty one. At p = 0 it finds distance
        // 0, whose length limit is 0 and which is not taken.
        const uint32_t first = load32(src);
        Bucket* buckets = reinterpret_cast<Bucket*>(table);
        for (size_t i = 0, count = tableBytes / sizeof(Bucket); i < count; ++i) {
            for (auto& e : buckets[i].entry) {
                e[0] = first;
                e[1] = 0;
            }
            buckets[i].unused = 0;
            buckets[i].newest = 0;
        }
    }

    // Literals src[start, start + count) (if any), then a match of length len at distance dist.
    void writeMatch(uint32_t start, uint32_t count, uint32_t dist, uint32_t len) noexcept
    {
        // literal header + count bytes, match header + 3 offset bytes + a 5-byte length
        if (size_t(outEnd - out) < size_t(count) + 15) {
            overflow = true;
            return;
        }
        // The low carryWidth bits of the distance go into the unused top bits of the previous
        // match's last offset byte; what is left moves on in x, two bits at a time for the
        // headers.
        if (carryWidth != 0)
            *carryByte |= uint8_t((dist & ((1u << carryWidth) - 1)) << (8 - carryWidth));
        uint32_t x = dist >> carryWidth;
        if (count > 0) {
            *out++ = uint8_t(((x & 3) << 6) | (count <= 15 ? count : 0));
            if (count >= 16)
                out = putVarint(out, count - 16);
            std::memcpy(out, src + start, count);
            out += count;
            x >>= 2;
        }
        // Two offset bytes use only 13 of their 16 bits and three only 19 of 24, which leaves 3 or
        // 5 to carry. Distance 5003 after 3 literals with no carry: the literal header takes 3, x
        // becomes 1250, the match header takes 2, and 312 goes out as bytes 56 and 1.
        const uint32_t b = x < 1024 ? 1 : x < 32768 ? 2 : 3;
        *out++ = uint8_t(((x & 3) << 6) | (b << 4) | (len <= 19 ? len - 4 : 0));
        const uint32_t offsetBytes = x >> 2;
        for (uint32_t i = 0; i < b; ++i)
            *out++ = uint8_t(offsetBytes >> (8 * i));
        // Set before a length is appended, because the carry belongs in the last offset byte and
        // not in the length.
        carryByte = out - 1;
        if (len >= 20)
            out = putVarint(out, len - 20);
        carryWidth = b == 1 ? 0 : b == 2 ? 3 : 5;
    }

    void writeLastLiterals(uint32_t start) noexcept
    {
        const uint32_t count = n - start;
        if (size_t(outEnd - out) < size_t(count) + 6) {
            overflow = true;
            return;
        }
        *out++ = uint8_t(count <= 15 ? count : 0);
        if (count >= 16)
            out = putVarint(out, count - 16);
        std::memcpy(out, src + start, count);
        out += count;
    }

    // n >= 16.
    void run() noexcept
    {
        *out++ = formatByte;
        const uint32_t end = n - encoderTail;  // no match reaches beyond this
        const uint32_t scanEnd = n - 15;
        uint32_t p = 0;
        uint32_t a = 0;  // first input byte not yet written
        // One match is held back until the next usable one turns up, then the cheaper of the two
        // is written. Until that happens, a and the carry still stand as they were before the
        // pending match.
        bool pending = false;
        uint32_t pStart = 0, pLen = 0, pDist = 0;

        while (p < scanEnd && !overflow) {
            const uint32_t cur = load32(src + p);
            Bucket& bucket = bucketOf(p);
            uint32_t bestLen = 1, bestDist = 0;
            const uint32_t forwardRoom = end - p;
            uint32_t e = bucket.newest;
            for (int i = 0; i < 7; ++i) {
                if (bucket.entry[e][0] == cur) {
                    const uint32_t dist = p - bucket.entry[e][1];
                    // Capped at the distance, the forward match does not run into the bytes it
                    // starts at; capped at the room, it stays out of the closing literals.
                    const uint32_t limit = dist < forwardRoom ? dist : forwardRoom;
                    const uint32_t len = matchLength(src + p, src + p - dist, limit);
                    if (len > bestLen) {
                        bestLen = len;
                        bestDist = dist;
                    }
                }
                e = e == 6 ? 0 : e + 1;
            }
            // A run whose length was capped by its distance keeps the older entry, so the
            // next positions find a longer distance.
            if (bestDist != bestLen)
                insertInto(bucket, cur, p);
            if (!acceptable(bestDist, bestLen)) {
                ++p;
                continue;
            }

            uint32_t start = p, len = bestLen;
            const uint32_t dist = bestDist;
            uint32_t literals = p - a;
            // Grows the match backwards over bytes not yet written, without going before the first
            // input byte at its source. The length may end up above the distance, which format 3
            // allows.
            for (uint32_t back = literals < p - dist ? literals : p - dist;
                 back > 0 && src[start - 1] == src[start - 1 - dist]; --back) {
                --start;
                ++len;
                --literals;
            }

            if (!reaches(dist, carryWidth, literals > 0)) {
                if (dist == len)
                    insert(p);
                ++p;
                continue;
            }
            if (!pending) {
                pending = true;
                pStart = start;
                pLen = len;
                pDist = dist;
                ++p;
                continue;
            }

            // Compares the cost per byte covered without dividing: a new match of cost 6 and
            // length 12 beats a pending one of cost 4 and length 6, since 6 * 6 = 36 is not above
            // 4 * 12 = 48. On a tie the new one wins.
            const uint64_t costNew = blockCost(literals, dist, carryWidth);
            const uint64_t costPending = blockCost(pStart - a, pDist, carryWidth);
            if (costNew * pLen <= costPending * len) {
                writeMatch(a, literals, dist, len);
                // The scan jumps to the end of the match, so one position inside it is entered by
                // hand. A match has at least 5 bytes, which keeps start + 4 within it.
                insert(start + 4);
                a = p = start + len;
                pending = false;
            } else {
                writeMatch(a, pStart - a, pDist, pLen);
                a = pStart + pLen;
                // Writing the pending match changed the carry width and the first unwritten byte,
                // so the new match is checked again. If it is dropped, the scan goes on from the
                // later of p + 1 and a, not inside written input.
                if (start < a || !reaches(dist, carryWidth, start != a)) {
                    p = p + 1 > a ? p + 1 : a;
                    pending = false;
                } else {
                    pStart = start;
                    pLen = len;
                    pDist = dist;
                    ++p;
                }
            }
        }
        if (overflow)
            return;
        if (pending) {
            writeMatch(a, pStart - a, pDist, pLen);
            a = pStart + pLen;
            if (overflow)
                return;
        }
        writeLastLiterals(a);
    }
};

// ---------------------------------------------------------------------------------------------
// Decoders

template <int Format>
struct FormatTraits;

// fieldBits counts the offset bits a match supplies by itself with 1, 2 or 3 offset bytes, two of
// them from its header. Of 24 bits in three bytes, format 3 uses 19 and carries 5, while format 2
// uses 21 and carries 3. tail is the number of unread stream bytes at which decoding ends.
template <>
struct FormatTraits<3> {
    static constexpr uint32_t tail = 9;
    static constexpr uint64_t minOffset = 8;
    static constexpr uint32_t varintBits = 32;
    static constexpr uint32_t fieldBits[4] = {0, 10, 15, 21};
};

template <>
struct FormatTraits<2> {
    static constexpr uint32_t tail = 6;
    static constexpr uint64_t minOffset = 4;
    static constexpr uint32_t varintBits = 31;
    static constexpr uint32_t fieldBits[4] = {0, 10, 18, 23};
};

// Format 2 copies near the end of the output without overlap support: a match that starts in
// the last 63 bytes, or an extended one that ends in them, must not overlap itself.
inline bool breaksNearEndRule(uint64_t outLen, uint64_t expected, uint64_t offset, uint64_t length,
                              bool extended) noexcept
{
    if (length <= offset)
        return false;
    // With 1000 bytes expected, an overlapping match is refused from output position 937 on, and
    // an extended one also if it ends at 938 or later.
    return outLen + 63 >= expected || (extended && outLen + length + 62 >= expected);
}

// What both decoders answer before reading any block: a result, or kDecodeBody when the stream
// has blocks to decode and a known minimum match length.
constexpr int32_t kDecodeBody = 1;

template <int Format>
int32_t checkStreamStart(const uint8_t* src, const uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept
{
    using F = FormatTraits<Format>;
    if (src == nullptr || (dst == nullptr && dstLen != 0) || dstLen > CQuovCodec::maxDataSize)
        return CQuovCodec::resultInvalid;
    if (srcLen < int32_t(F::tail) + 1)
        return CQuovCodec::resultSourceShort;
    if (srcLen == int32_t(F::tail) + 1)
        return dstLen == 0 ? 0 : CQuovCodec::resultIncomplete;
    // The low four bits give the shortest match length: 5, as encode writes it, or 6, which makes
    // every match length one longer.
    const uint32_t minMatch = src[0] & 15;
    if (minMatch != 5 && minMatch != 6)
        return CQuovCodec::resultUnknownFormat;
    return kDecodeBody;
}

// Byte-at-a-time reference. Every read is checked even where the tail rule already makes it
// safe, so this stays obviously in bounds.
template <int Format>
int32_t decodeReference(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept
{
    using F = FormatTraits<Format>;
    if (const int32_t early = checkStreamStart<Format>(src, dst, srcLen, dstLen); early != kDecodeBody)
        return early;
    const uint32_t minMatch = src[0] & 15;

    const uint64_t size = uint64_t(srcLen);
    uint64_t pos = 1;
    uint64_t outLen = 0;
    // carry holds the low width bits of the next offset, gathered from the previous match's last
    // offset byte and from a literal header in between. A match uses both up and sets them anew.
    uint64_t carry = 0;
    uint32_t width = 0;
    bool afterLiteral = false;

    auto readVarint = [&](uint64_t* value) -> int32_t {
        *value = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            if (pos >= size)
                return CQuovCodec::resultSourceShort;
            const uint8_t c = src[pos++];
            *value |= uint64_t(c & 0x7F) << (7 * i);
            if ((c & 0x80) == 0)
                return *value >> F::varintBits == 0 ? 0 : CQuovCodec::resultInvalid;
        }
        return CQuovCodec::resultInvalid;
    };

    for (;;) {
        if (pos >= size)
            return CQuovCodec::resultSourceShort;
        const uint32_t h = src[pos++];
        const uint32_t kind = (h >> 4) & 3;
        if (kind == 0) {
            // With one literal block at most before a match, no more than two header bits join the
            // carry.
            if (afterLiteral)
                return CQuovCodec::resultInvalid;
            uint64_t count = h & 15;
            if (count == 0) {
                uint64_t v;
                if (const int32_t r = readVarint(&v); r != 0)
                    return r;
                count = 16 + v;
            }
            carry |= uint64_t(h >> 6) << width;
            width += 2;
            if (count > size - pos)
                return CQuovCodec::resultSourceShort;
            if (count > dstLen - outLen)
                return CQuovCodec::resultOutputOverrun;
            for (uint64_t i = 0; i < count; ++i)
                dst[outLen++] = src[pos++];
            afterLiteral = true;
        } else {
            uint32_t raw = 0;
            for (uint32_t i = 0; i < kind; ++i) {
                if (pos >= size)
                    return CQuovCodec::resultSourceShort;
                raw |= uint32_t(src[pos++]) << (8 * i);
            }
            const uint32_t fieldBits = F::fieldBits[kind];
            // Undoes writeMatch: bytes 56 and 1 give raw 312, and with header bits 2 a field of
            // 1250; shifted by the width 2 and joined with the carry 3 it is 5003 again. The mask
            // cuts off bits that belong to the next offset.
            const uint64_t field = ((uint64_t(raw) << 2) | (h >> 6)) & ((uint64_t(1) << fieldBits) - 1);
            const uint64_t offset = (field << width) | carry;
            const uint32_t newWidth = 8 * kind - (fieldBits - 2);
            const uint64_t newCarry = raw >> (fieldBits - 2);

            const bool extended = (h & 15) == 0;
            uint64_t length;
            if (!extended) {
                length = (h & 15) + minMatch - 1;
            } else if constexpr (Format == 3) {
                uint64_t x;
                if (const int32_t r = readVarint(&x); r != 0)
                    return r;
                length = minMatch + 15 + x;
            } else {
                if (pos >= size)
                    return CQuovCodec::resultSourceShort;
                uint64_t x = src[pos++];
                if (x == 255) {
                    if (pos >= size)
                        return CQuovCodec::resultSourceShort;
                    const uint8_t more = src[pos++];
                    if (more == 255)
                        return CQuovCodec::resultInvalid;  // would read as a longer chain
                    x += more;
                }
                length = minMatch + 15 + x;
            }

            if (offset > outLen || offset < F::minOffset)
                return CQuovCodec::resultBadOffset;
            if (Format == 2 && breaksNearEndRule(outLen, dstLen, offset, length, extended))
                return CQuovCodec::resultBadOffset;
            if (length > dstLen - outLen)
                return CQuovCodec::resultOutputOverrun;
            // Copied in rising order one byte at a time, so a match longer than its offset repeats
            // its own output: offset 8 and length 20 write the last 8 bytes two and a half times.
            for (uint64_t i = 0; i < length; ++i, ++outLen)
                dst[outLen] = dst[outLen - offset];
            carry = newCarry;
            width = newWidth;
            afterLiteral = false;
        }
        // Up to tail bytes may stay unread, which lets encodeLiterals pad short streams: one input
        // byte takes 3 stream bytes and 8 of padding, and 3 + 9 >= 11 ends the loop.
        if (pos + F::tail >= size)
            break;
    }
    return outLen == dstLen ? int32_t(dstLen) : CQuovCodec::resultIncomplete;
}

// Fast decoder. A block that starts before the last `tail` stream bytes has its header,
// offset bytes and lengths inside the stream (at most 9 bytes in format 3, 6 in format 2), so
// only literal data needs a source check. Copies run in 16-byte chunks where the output has
// room for the overshoot, and exactly near its end.
template <int Format>
int32_t decodeFast(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept
{
    using F = FormatTraits<Format>;
    if (const int32_t early = checkStreamStart<Format>(src, dst, srcLen, dstLen); early != kDecodeBody)
        return early;
    const uint32_t minMatch = src[0] & 15;

    const uint8_t* ip = src + 1;
    const uint8_t* const iEnd = src + srcLen;
    const uint8_t* const iStop = iEnd - F::tail;
    uint8_t* op = dst;
    uint8_t* const oEnd = dst + dstLen;
    uint32_t carry = 0;
    uint32_t width = 0;

    // Values above the format's limit are refused; a sixth byte is never read.
    auto readVarint = [&ip](uint64_t* value) -> bool {
        uint64_t v = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            const uint8_t c = *ip++;
            v |= uint64_t(c & 0x7F) << (7 * i);
            if ((c & 0x80) == 0) {
                *value = v;
                return v >> F::varintBits == 0;
            }
        }
        return false;
    };

    for (;;) {
        uint32_t h = *ip++;
        if ((h & 0x30) == 0) {
            uint64_t count = h & 15;
            if (count == 0) {
                uint64_t v;
                if (!readVarint(&v))
                    return CQuovCodec::resultInvalid;
                count = 16 + v;
            }
            carry |= (h >> 6) << width;
            width += 2;
            if (count > uint64_t(iEnd - ip))
                return CQuovCodec::resultSourceShort;
            if (count > uint64_t(oEnd - op))
                return CQuovCodec::resultOutputOverrun;
            // The fixed 16-byte copy needs that much in both buffers whatever the count is. After
            // 3 literals, 13 surplus bytes stand behind op, where the next block writes over them.
            if (count <= 16 && iEnd - ip >= 16 && oEnd - op >= 16)
                std::memcpy(op, ip, 16);
            else
                std::memcpy(op, ip, count);
            ip += count;
            op += count;
            if (ip >= iStop)
                break;
            h = *ip++;
            if ((h & 0x30) == 0)
                return CQuovCodec::resultInvalid;  // two literal blocks in a row
        }

        const uint32_t kind = (h >> 4) & 3;
        // The load takes 4 bytes, though only kind of them belong to the offset, and the mask
        // removes the rest. kind is 1 to 3 here, so the shift is 24, 16 or 8 and not 32, which C++
        // leaves undefined.
        const uint32_t raw = load32(ip) & (0xFFFFFFFFu >> (32 - 8 * kind));
        ip += kind;
        const uint32_t fieldBits = F::fieldBits[kind];
        const uint32_t field = ((raw << 2) | (h >> 6)) & ((1u << fieldBits) - 1);
        const uint64_t offset = (uint64_t(field) << width) | carry;

        const bool extended = (h & 15) == 0;
        uint64_t length;
        if (!extended) {
            length = (h & 15) + minMatch - 1;
        } else if constexpr (Format == 3) {
            uint64_t x;
            if (!readVarint(&x))
                return CQuovCodec::resultInvalid;
            length = minMatch + 15 + x;
        } else {
            uint32_t x = *ip++;
            if (x == 255) {
                const uint32_t more = *ip++;
                if (more == 255)
                    return CQuovCodec::resultInvalid;
                x += more;
            }
            length = minMatch + 15 + x;
        }

        const uint64_t produced = uint64_t(op - dst);
        if (offset > produced || offset < F::minOffset)
            return CQuovCodec::resultBadOffset;
        if (Format == 2 && breaksNearEndRule(produced, dstLen, offset, length, extended))
            return CQuovCodec::resultBadOffset;
        const uint64_t room = uint64_t(oEnd - op);
        if (length > room)
            return CQuovCodec::resultOutputOverrun;

        const uint8_t* from = op - offset;
        // Steps of 16 write up to 15 bytes too many: length 17 takes two steps and 32 bytes, hence
        // the room for length + 15. op then goes back to the true end. An offset of 16 or more
        // keeps source and target of each memcpy apart.
        if (offset >= 16 && room >= length + 15) {
            uint8_t* const stop = op + length;
            do {
                std::memcpy(op, from, 16);
                op += 16;
                from += 16;
            } while (op < stop);
            op = stop;
        } else if (offset >= 8 && room >= length + 7) {
            uint8_t* const stop = op + length;
            do {
                std::memcpy(op, from, 8);
                op += 8;
                from += 8;
            } while (op < stop);
            op = stop;
        } else {
            // Pieces of at most the offset never overlap their source.
            uint64_t left = length;
            while (left > 0) {
                // In format 2, offset 5 and length 12 give pieces of 5, 5 and 2. The offset is not
                // zero here, so each round makes progress.
                const uint64_t piece = left < offset ? left : offset;
                std::memcpy(op, from, piece);
                op += piece;
                from += piece;
                left -= piece;
            }
        }

        const uint32_t carryShift = fieldBits - 2;
        carry = raw >> carryShift;
        width = 8 * kind - carryShift;
        if (ip >= iStop)
            break;
    }
    return op == oEnd ? int32_t(dstLen) : CQuovCodec::resultIncomplete;
}

} // namespace

// -------------------------------------------------------------------------------------------------

uint64_t CQuovCodec::maxEncodedSize(uint64_t n) noexcept
{
    // For n = 100 this is 100 + 16 + 2 * 5 - 4 = 122. The result is at least n + 16, and
    // encodeLiterals needs at most n + 7 bytes or 11 in all, so a buffer of this size also holds
    // the fallback.
    const uint64_t runs = n / 21;
    return n + 16 + 2 * ((n - 5 * runs + 15) / 16) - runs;
}

bool CQuovCodec::encodeLiterals(const uint8_t* src, size_t n, uint8_t* dst, size_t dstCapacity,
                                size_t* encodedSize) noexcept
{
    if (encodedSize == nullptr)
        return false;
    *encodedSize = 0;
    if (n > maxDataSize || dstCapacity < maxEncodedSize(n) || (n != 0 && (src == nullptr || dst == nullptr)))
        return false;
    // Empty input gives an empty stream, without even the format byte; decode answers that with 0
    // when no output is expected.
    if (n == 0)
        return true;
    uint8_t* out = dst;
    *out++ = formatByte;
    *out++ = uint8_t(n <= 15 ? n : 0);
    if (n >= 16)
        out = putVarint(out, uint32_t(n - 16));
    std::memcpy(out, src, n);
    out += n;
    // A stream is at least 11 bytes; shorter data is padded behind the block.
    while (out - dst < 11)
        *out++ = 0;
    *encodedSize = size_t(out - dst);
    return true;
}

bool CQuovCodec::encode(const uint8_t* src, size_t n, uint8_t* dst, size_t dstCapacity,
                        size_t* encodedSize) noexcept
{
    // run needs 16 bytes: with fewer, n - 15 would leave nothing to scan or wrap around.
    if (n < 16)
        return encodeLiterals(src, n, dst, dstCapacity, encodedSize);
    if (encodedSize == nullptr)
        return false;
    *encodedSize = 0;
    if (n > maxDataSize || dstCapacity < maxEncodedSize(n) || src == nullptr || dst == nullptr)
        return false;

    // Doubles up to 4 bytes of table per input byte, within the limits: 5000 bytes ask for 20000
    // and get 32768. The size has to stay a power of two for the bucket mask.
    size_t tableBytes = minHashTableBytes;
    while (tableBytes < 4 * uint64_t(n) && tableBytes < maxHashTableBytes)
        tableBytes *= 2;
    void* table = std::malloc(tableBytes);
    if (table == nullptr)
        return encodeLiterals(src, n, dst, dstCapacity, encodedSize);

    Encoder enc{src, uint32_t(n), static_cast<uint8_t*>(table), uint32_t(tableBytes - sizeof(Bucket)),
                dst, dst + dstCapacity};
    enc.initTable(tableBytes);
    enc.run();
    std::free(table);
    // The fallback starts again at dst and writes over the unfinished blocks.
    if (enc.overflow)
        return encodeLiterals(src, n, dst, dstCapacity, encodedSize);
    *encodedSize = size_t(enc.out - dst);
    return true;
}

int32_t CQuovCodec::decodeQuovFormat3(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept
{
    return decodeFast<3>(src, dst, srcLen, dstLen);
}

int32_t CQuovCodec::decodeQuovFormat2(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept
{
    return decodeFast<2>(src, dst, srcLen, dstLen);
}

int32_t CQuovCodec::decodeQuovFormat3Reference(const uint8_t* src, uint8_t* dst, int32_t srcLen,
                                               uint32_t dstLen) noexcept
{
    return decodeReference<3>(src, dst, srcLen, dstLen);
}

int32_t CQuovCodec::decodeQuovFormat2Reference(const uint8_t* src, uint8_t* dst, int32_t srcLen,
                                               uint32_t dstLen) noexcept
{
    return decodeReference<2>(src, dst, srcLen, dstLen);
}

int32_t CQuovCodec::decode(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen) noexcept
{
    if (srcLen > maxDataSize)
        return resultInvalid;
    if (srcLen == 0)
        return dstLen == 0 ? 0 : resultInvalid;
    if (dstLen == 0 || dstLen > maxDataSize || src == nullptr || dst == nullptr)
        return resultInvalid;
    // The decoders copy with memcpy from the source and within the output.
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    if (s < d + dstLen && d < s + srcLen)
        return resultInvalid;
    // The upper four bits of the first byte select the format; the lower four are left to
    // checkStreamStart.
    switch (src[0] >> 4) {
    case 2:
        return decodeQuovFormat2(src, dst, int32_t(srcLen), dstLen);
    case 3:
        return decodeQuovFormat3(src, dst, int32_t(srcLen), dstLen);
    default:
        return resultUnknownFormat;
    }
}

// Adler-32 with its usual start value 1 over both sizes as little-endian bytes. Only the sizes are
// covered, not the identifier or the packed data.
uint32_t CQuovCodec::headerCheck(uint32_t uncompressedSize, uint32_t compressedSize) noexcept
{
    uint8_t sizes[8];
    store32(sizes, uncompressedSize);
    store32(sizes + 4, compressedSize);
    return uint32_t(adler32(1, sizes, 8));
}

bool CQuovCodec::writeContainer(uint32_t identifier, const uint8_t* src, size_t n, uint8_t* dst,
                                size_t dstCapacity, size_t* written) noexcept
{
    if (written == nullptr)
        return false;
    *written = 0;
    if (dst == nullptr || dstCapacity < containerHeaderSize)
        return false;
    size_t compressed = 0;
    // The data is packed first, behind the header's place, because the header needs the packed
    // size. On failure *written stays 0, though dst may already have changed.
    if (!encode(src, n, dst + containerHeaderSize, dstCapacity - containerHeaderSize, &compressed))
        return false;
    if (compressed > maxDataSize)
        return false;
    store32(dst, identifier);
    store32(dst + 4, uint32_t(n));
    store32(dst + 8, uint32_t(compressed));
    store32(dst + 12, headerCheck(uint32_t(n), uint32_t(compressed)));
    *written = containerHeaderSize + compressed;
    return true;
}

CQuovCodec::ContainerStatus CQuovCodec::readContainerHeader(const uint8_t* buf, size_t len,
                                                            uint32_t expectedIdentifier,
                                                            ContainerHeader* header) noexcept
{
    ContainerHeader local;
    ContainerHeader& h = header != nullptr ? *header : local;
    h = ContainerHeader{};
    if (buf == nullptr || len < 4)
        return containerTruncated;
    // Four bytes are enough to tell a foreign identifier, so short data of another kind is
    // reported as that and not as truncated.
    h.identifier = load32(buf);
    if (h.identifier != expectedIdentifier)
        return containerWrongIdentifier;
    if (len < containerHeaderSize)
        return containerTruncated;
    h.uncompressedSize = load32(buf + 4);
    h.compressedSize = load32(buf + 8);
    h.storedCheck = load32(buf + 12);
    h.computedCheck = headerCheck(h.uncompressedSize, h.compressedSize);
    // Tested before the packed size is used, so a damaged size is reported as a wrong check and
    // not as truncated data.
    if (h.storedCheck != h.computedCheck)
        return containerWrongCheck;
    // len is at least the header size here, so the subtraction cannot wrap. Bytes behind the
    // packed data are accepted.
    if (h.compressedSize > len - containerHeaderSize)
        return containerTruncated;
    return containerOk;
}

} // namespace zel
