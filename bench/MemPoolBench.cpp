/*
 * Times the pool's allocation and release against malloc and free in two patterns: one block given
 * back at once, and 256 blocks held together and then released last to first. Each pool function
 * has a malloc twin with the same loop and the same registered sizes and threads, so a change to
 * one must be made to the other for the figures to stay comparable.
 */
#include "Core/CMemPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// One allocation and its release, the common pattern of short-lived buffers.
void BM_PoolAllocFree(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = zel::allocBlock(n);
        benchmark::DoNotOptimize(p);
        zel::freePoolBlock(p);
    }
}

void BM_MallocFree(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        // Without this use of the pointer the compiler may remove the malloc and free pair
        // altogether.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// A burst of allocations released in reverse, as when a tree of objects is built and torn down.
constexpr int kBurst = 256;

void BM_PoolBurst(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    // Made once outside the timed loop, so the vector's own allocation is not measured.
    std::vector<void*> blocks(kBurst);
    for (auto _ : state) {
        for (void*& p : blocks)
            p = zel::allocBlock(n);
        benchmark::DoNotOptimize(blocks.data());
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            zel::freePoolBlock(*it);
    }
    // An item is one allocation with its release, 256 to an iteration.
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_MallocBurst(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<void*> blocks(kBurst);
    for (auto _ : state) {
        for (void*& p : blocks)
            p = std::malloc(n);
        benchmark::DoNotOptimize(blocks.data());
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            std::free(*it);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

} // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Arg(8192);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4080)->Arg(8192);
BENCHMARK(BM_PoolAllocFree)->Arg(64)->Threads(4)->Threads(8);
BENCHMARK(BM_MallocFree)->Arg(64)->Threads(4)->Threads(8);
BENCHMARK(BM_PoolBurst)->Arg(48)->Arg(512);
BENCHMARK(BM_MallocBurst)->Arg(48)->Arg(512);
