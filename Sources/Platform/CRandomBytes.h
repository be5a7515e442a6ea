#pragma once

#include <cstddef>

namespace zel {

// Fills n bytes from the system's random source (for identifiers, not for seeding generators).
// Returns how many bytes were filled: n unless the system has no randomness to give.
size_t fillRandomBytes(void* buffer, size_t n) noexcept;

} // namespace zel
