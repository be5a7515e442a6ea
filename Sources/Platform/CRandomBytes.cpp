/*
 * Asks getrandom first, then reads whatever is still lacking from /dev/urandom, both advancing one
 * count of filled bytes.
 */
#include "Platform/CRandomBytes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <sys/random.h>

namespace zel {

size_t fillRandomBytes(void* buffer, size_t n) noexcept
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t have = 0;
    while (have < n) {
        const ssize_t got = getrandom(bytes + have, n - have, 0);
        // A short result only advances the count, and an interrupted call is repeated.
        if (got > 0)
            have += static_cast<size_t>(got);
        else if (got < 0 && errno != EINTR)
            break;
    }
    if (have < n) {
        // No kernel randomness: fall back to the random device itself.
        if (FILE* f = std::fopen("/dev/urandom", "rb")) {
            // With n 16 and have 10, this asks for 6 bytes at offset 10; a short read leaves have
            // below n.
            have += std::fread(bytes + have, 1, n - have, f);
            std::fclose(f);
        }
    }
    return have;
}

} // namespace zel
