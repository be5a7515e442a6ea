#pragma once

#include <cstdint>

namespace zel {

// UTF-8 of one character of one-byte text (code points 0 to 255): 1 or 2 bytes.
inline int32_t encodeUtf8Char(uint8_t c, uint8_t* out) noexcept
{
    if (c < 0x80) {
        out[0] = c;
        return 1;
    }
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
}

// UTF-8 of one 32-bit code point: 1 to 4 bytes, or 0 for a surrogate or a value above
// 0x10FFFF, which are dropped.
inline int32_t encodeUtf8Char(uint32_t c, uint8_t* out) noexcept
{
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return 0;
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF)
        return 0;
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

} // namespace zel
