#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace zel::test {

// Damages bytes in 1 to maxEdits seeded edits: a flipped bit, a random byte, a cut (never to
// nothing) or an inserted byte, each at a random position.
inline void mutateBytes(std::string& bytes, std::mt19937& random, int32_t maxEdits)
{
    const int32_t edits = 1 + int32_t(random() % uint32_t(maxEdits));
    for (int32_t e = 0; e < edits; ++e) {
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
        case 0: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
        case 1: bytes[at] = char(random()); break;
        case 2: bytes.resize(std::max<size_t>(at, 1)); break;
        default: bytes.insert(at, 1, char(random())); break;
        }
    }
}

} // namespace zel::test
