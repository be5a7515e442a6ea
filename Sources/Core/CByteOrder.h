#pragma once

#include <cstdint>

namespace zel {

// Stored formats keep their integers little-endian whatever the host; these read and write them
// byte by byte, so the bytes need no alignment.

inline uint16_t loadU16(const uint8_t* b) noexcept
{
    return uint16_t(b[0] | (b[1] << 8));
}

inline uint32_t loadU32(const uint8_t* b) noexcept
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void storeU16(uint8_t* b, uint16_t v) noexcept
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}

inline void storeU32(uint8_t* b, uint32_t v) noexcept
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

} // namespace zel
