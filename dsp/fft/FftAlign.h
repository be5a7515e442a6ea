#pragma once

// 64-byte alignment of the transforms' tables and work areas. Internal linkage on purpose:
// every code level keeps its own copy, so no level's object code shares a body with another.

#include <cstdint>

namespace zel::fft_align {

// Bytes rounded up to a multiple of 64.
[[maybe_unused]] static inline std::int64_t a64(std::int64_t x) { return (x + 63) & ~std::int64_t(63); }

// The first 64-byte boundary at or after p.
template <class T>
[[maybe_unused]] static inline T* alignUp(T* p) {
    const auto v = (reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t(63);
    return reinterpret_cast<T*>(v);
}

// The first 64-byte boundary at or after p, as a byte pointer into the block p points into.
[[maybe_unused]] static inline std::uint8_t* nextBoundary(const void* p) {
    return alignUp(static_cast<std::uint8_t*>(const_cast<void*>(p)));
}

}  // namespace zel::fft_align
