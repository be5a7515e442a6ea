/*
 * Starts a process-wide counter at a hash of the time of day and three addresses, then hands out
 * seeds by incrementing it under its spin lock. Each hash takes the previous result as its seed,
 * so all four inputs feed the start value. seed() has to come before the first nextSeed(), because
 * it overwrites the counter.
 */
#include "Core/CSeedCounter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zel {

constinit CSeedCounter seedCounter;

uint64_t hashMix64(const void* message, size_t length, uint64_t seed) noexcept
{
    // Message words are little-endian, which is the host order on this target.
    uint64_t words[2] = {0, 0};
    if (length == 8) {
        std::memcpy(words, message, 8);
        return hashMix64(words[0], seed);
    }
    if (length == 16) {
        std::memcpy(words, message, 16);
        return hashMix64(words[0], words[1], seed);
    }
    return 0;
}

void CSeedCounter::seed() noexcept
{
    lock.unlock();

    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const uint64_t seconds = uint64_t(micros / 1000000);
    const uint64_t microseconds = uint64_t(micros % 1000000) & 0xffffffffu; // u32 followed by 4 zero bytes
    const uint64_t k0 = hashMix64(seconds, microseconds, 0);

    // Freed first so that a repeated seed() does not leak the earlier block; on the first run the
    // pointer is null, which free accepts.
    std::free(block);
    block = std::malloc(1);
    const uint64_t k1 = hashMix64(uint64_t(reinterpret_cast<uintptr_t>(block)), k0);
    const uint64_t k2 = hashMix64(uint64_t(reinterpret_cast<uintptr_t>(&block)), k1);
    const volatile char onStack = 0;
    const uint64_t k3 = hashMix64(uint64_t(reinterpret_cast<uintptr_t>(&onStack)), k2);

    std::lock_guard<CSpinLock> guard(lock);
    counter = k3;
}

void CSeedCounter::release() noexcept
{
    std::free(block);
    block = nullptr;
}

uint64_t nextSeed() noexcept
{
    std::lock_guard<CSpinLock> guard(seedCounter.lock);
    return ++seedCounter.counter;
}

} // namespace zel
