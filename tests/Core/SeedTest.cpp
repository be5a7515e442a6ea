/*
 * Checks the 64-bit hash against fixed results and the shared seed counter for its order, wrap and
 * thread use. The hash tests compare the word, two-word and byte forms with one another, so a
 * change to one of them shows as a mismatch. Both counter tests work on the one global counter and
 * measure from a value they have just taken or set.
 */
#include "Core/CSeedCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(HashMix64, SeedZeroStartsFromFixedState)
{
    const detail::CMixState start = detail::mixStart(0);
    EXPECT_EQ(start.a, 0x01D2EE0AE40A48DCull);
    EXPECT_EQ(start.b, 0x4EF2E8526FEA8BC9ull);

    // An 8-byte hash with seed 0 is the rest of the computation from that state.
    for (uint64_t m : {0ull, 1ull, 0x0123456789ABCDEFull, ~0ull}) {
        detail::CMixState s{0x01D2EE0AE40A48DCull, 0x4EF2E8526FEA8BC9ull};
        // Two rounds finish the hash: the first brings in the message word, the second mixes the
        // state with itself, and only a is compared as the result.
        s.round(s.a ^ m, s.b ^ 1);
        s.round(s.a, s.b);
        EXPECT_EQ(hashMix64(m, 0), s.a) << m;
    }
}

TEST(HashMix64, KnownValues)
{
    struct Case {
        std::vector<uint64_t> words;
        uint64_t seed;
        uint64_t hash;
    };
    const Case cases[] = {
        {{0}, 0, 0x766db629bdedcf79ull},
        {{1}, 0, 0xa3dc11071e25fcffull},
        {{0x0123456789ABCDEFull}, 0, 0x91398be4d05acc05ull},
        {{0x0123456789ABCDEFull}, 0xFEDCBA9876543210ull, 0x6322f161bb296ee0ull},
        {{0, 0}, 0, 0xfdd9307dd5e7fcb7ull},
        {{1, 2}, 0, 0x5c1888f76c9df3deull},
        {{0x0123456789ABCDEFull, 0x1122334455667788ull}, 42, 0x338bd83e39545349ull},
        {{~0ull, ~0ull}, ~0ull, 0xa83fa8528bda1424ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        if (c.words.size() == 1)
            EXPECT_EQ(hashMix64(c.words[0], c.seed), c.hash);
        else
            EXPECT_EQ(hashMix64(c.words[0], c.words[1], c.seed), c.hash);

        // The byte form reads the same message little-endian.
        unsigned char bytes[16];
        // Shifting puts the low byte first on any host: 0x0123456789ABCDEF gives bytes[0] = 0xEF
        // and bytes[7] = 0x01.
        for (size_t w = 0; w < c.words.size(); ++w)
            for (int i = 0; i < 8; ++i)
                bytes[w * 8 + i] = static_cast<unsigned char>(c.words[w] >> (8 * i));
        EXPECT_EQ(hashMix64(bytes, c.words.size() * 8, c.seed), c.hash);
    }
    static_assert(hashMix64(uint64_t(1), 0) == 0xa3dc11071e25fcffull, "usable at compile time");
}

TEST(HashMix64, StripeOfAnAddressIsStable)
{
    int objects[4];
    for (int& o : objects) {
        const uint64_t address = reinterpret_cast<uintptr_t>(&o);
        // The mask keeps the low six bits, so a stripe lies in 0 to 63. The byte form reads the
        // address as it lies in memory, which equals the integer form on a little-endian host.
        const uint64_t stripe = hashMix64(&address, 8, 0) & 63;
        EXPECT_LT(stripe, 64u);
        EXPECT_EQ(stripe, hashMix64(address, 0) & 63);
    }
}

TEST(SeedCounter, SeedingAndSeries)
{
    seedCounter.seed();
    EXPECT_NE(seedCounter.block, nullptr);
    EXPECT_FALSE(seedCounter.lock.isLocked());

    const uint64_t first = nextSeed();
    EXPECT_EQ(nextSeed(), first + 1);
    EXPECT_EQ(nextSeed(), first + 2);

    // The counter wraps at 2^64.
    seedCounter.counter = ~0ull;
    // The result is the value after the step: 2^64 - 1 plus one is 0.
    EXPECT_EQ(nextSeed(), 0u);
    EXPECT_EQ(nextSeed(), 1u);

    seedCounter.release();
    EXPECT_EQ(seedCounter.block, nullptr);
}

TEST(SeedCounter, ConcurrentCallersGetDistinctSeeds)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    const uint64_t before = nextSeed();
    // The outer vector has its full size before the threads start and each thread appends to its
    // own element, so the lists need no lock.
    std::vector<std::vector<uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                taken[t].push_back(nextSeed());
        });
    for (auto& th : threads)
        th.join();
    std::vector<uint64_t> all;
    for (auto& v : taken) {
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kPerThread));
    // With 8 * 2000 = 16000 seeds sorted, a duplicate or a gap would shift a later entry away from
    // before + 1 + i.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], before + 1 + i);
}

} // namespace
} // namespace zel
