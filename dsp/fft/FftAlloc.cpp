/*
 * Gives out 64-byte aligned blocks on top of two replaceable hooks, storing the hook's own pointer
 * just below each block so that the free can find it.
 */
#include "dsp/fft/FftAlloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

void* mallocHook(std::size_t bytes) { return std::malloc(bytes); }
void freeHook(void* p) { std::free(p); }

std::atomic<FftAllocHook> gAllocHook{&mallocHook};
std::atomic<FftFreeHook> gFreeHook{&freeHook};

}  // namespace

// A block is freed through the hook installed at that time, so change hooks only while no blocks
// are out.
void fftSetAllocHooks(FftAllocHook allocate, FftFreeHook release) {
    gAllocHook.store(allocate ? allocate : &mallocHook, std::memory_order_release);
    gFreeHook.store(release ? release : &freeHook, std::memory_order_release);
}

std::uint8_t* fftAlignedAlloc(std::int32_t size) {
    if (size <= 0) return nullptr;
    // 72 extra bytes: up to 63 to reach the boundary plus 8 for the original address.
    auto* p = static_cast<std::uint8_t*>(
        gAllocHook.load(std::memory_order_acquire)(static_cast<std::size_t>(size) + 72));
    if (!p) return nullptr;
    // The first boundary at or after p + 8: p = 4096 gives 4160, p = 4088 gives 4096.
    auto q = (reinterpret_cast<std::uintptr_t>(p) + 71) & ~std::uintptr_t(63);
    auto* aligned = reinterpret_cast<std::uint8_t*>(q);
    std::memcpy(aligned - 8, &p, sizeof p);
    return aligned;
}

void fftAlignedFree(std::uint8_t* p) {
    if (!p) return;
    std::uint8_t* base;
    std::memcpy(&base, p - 8, sizeof base);
    gFreeHook.load(std::memory_order_acquire)(base);
}

}  // namespace zel
