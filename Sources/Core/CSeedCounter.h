#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/CSpinLock.h"

namespace zel {

namespace detail {

struct CMixProduct {
    uint64_t lo;
    uint64_t hi;
};

constexpr CMixProduct mixMultiply(uint64_t x, uint64_t y) noexcept
{
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
    return {uint64_t(product), uint64_t(product >> 64)};
}

struct CMixState {
    uint64_t a;
    uint64_t b;

    constexpr void round(uint64_t x, uint64_t y) noexcept
    {
        const CMixProduct p = mixMultiply(x, y);
        b += p.hi;
        a = p.lo ^ b;
    }
};

constexpr CMixState mixStart(uint64_t seed) noexcept
{
    CMixState s{0x243F6A8885A308D3ull ^ (seed & 0x5555555555555555ull),
                0x452821E638D01377ull ^ (seed & 0xAAAAAAAAAAAAAAAAull)};
    s.round(s.a, s.b);
    return s;
}

constexpr uint64_t mixFinish(CMixState s, uint64_t x, uint64_t y) noexcept
{
    s.round(x, y);
    s.round(s.a, s.b);
    return s.a;
}

} // namespace detail

// The framework's 64-bit mixing hash of an 8-byte message (the word m, as its
// little-endian bytes would be read).
constexpr uint64_t hashMix64(uint64_t m, uint64_t seed) noexcept
{
    const detail::CMixState s = detail::mixStart(seed);
    return detail::mixFinish(s, s.a ^ m, s.b ^ 1);
}

// The same hash of a 16-byte message: first word m0, second word m1.
constexpr uint64_t hashMix64(uint64_t m0, uint64_t m1, uint64_t seed) noexcept
{
    detail::CMixState s = detail::mixStart(seed);
    s.round(s.a ^ m0, s.b ^ m1);
    return detail::mixFinish(s, s.a ^ 1, s.b);
}

// The hash of a message of 8 or 16 bytes, read little-endian; other lengths give 0.
uint64_t hashMix64(const void* message, size_t length, uint64_t seed) noexcept;

// The process-wide source of distinct seeds for random generators.
struct CSeedCounter {
    CSpinLock lock;
    uint64_t counter = 0;  // the last seed handed out
    void* block = nullptr; // a 1-byte system block whose address is mixed into the start value

    // Gives the counter its start value from the time of day and three addresses.
    // Run once at load, before anything takes a seed.
    void seed() noexcept;
    // Frees the 1-byte block (at unload).
    void release() noexcept;
};

extern CSeedCounter seedCounter;

// The next seed: the counter plus one. Two calls never return the same value
// (until the 64-bit counter wraps).
uint64_t nextSeed() noexcept;

} // namespace zel
