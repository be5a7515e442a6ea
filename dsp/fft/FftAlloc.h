#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

using FftAllocHook = void* (*)(std::size_t bytes);
using FftFreeHook = void (*)(void* p);

// Replaces the process-wide allocation hooks (initially malloc and free). Passing null for
// either restores the C library's function.
void fftSetAllocHooks(FftAllocHook allocate, FftFreeHook release);

// 64-byte aligned block of size bytes from the allocation hook; null for size <= 0 or when
// the hook fails.
std::uint8_t* fftAlignedAlloc(std::int32_t size);
void fftAlignedFree(std::uint8_t* p);

}  // namespace zel
