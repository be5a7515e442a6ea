#pragma once

#include <cstdint>

namespace zel {

constexpr uint32_t kReplacementChar = 0xFFFD;

// Decodes the character at p, which has `available` bytes (at least 1). Returns the number of
// bytes it takes and sets cp. Every byte that does not belong to a well-formed sequence reads as
// U+FFFD: a stray continuation byte, a lead byte that cannot start one (C0, C1, F5..FF), a
// sequence whose next byte is not the continuation its lead byte allows (cut short, overlong,
// a surrogate, above U+10FFFF). A bad sequence is one U+FFFD for its lead byte and the good
// continuation bytes read so far; the byte that broke it starts the next character. So what is
// read is exactly what the writer writes back.
//
// A zero byte is never a continuation byte, so a zero-terminated text may pass any large count
// and nothing past its terminator is read.
inline int32_t decodeUtf8Char(const uint8_t* p, int64_t available, uint32_t& cp) noexcept
{
    const uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    int32_t extra = 0;
    uint32_t v = 0;
    uint8_t low = 0x80; // range of the first continuation byte
    uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        v = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        v = b & 0x0Fu;
        if (b == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (b == 0xED)
            high = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        v = b & 0x07u;
        if (b == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (b == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        cp = kReplacementChar;
        return 1;
    }
    for (int32_t i = 1; i <= extra; ++i) {
        if (i >= available || p[i] < low || p[i] > high) {
            cp = kReplacementChar;
            return i;
        }
        v = v << 6 | (p[i] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    cp = v;
    return extra + 1;
}

} // namespace zel
