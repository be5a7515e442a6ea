#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "Audio/CDenormNoise.h"

namespace zel {
namespace {

// Words and samples of the generator seeded with counter value 1, worked out independently of
// this implementation; a change of the step, the seeding or the field order shows here.
TEST(DenormNoise, GoldenStateWordsAndSamples)
{
    CDenormNoise noise;
    noise.seedWith(1);
    EXPECT_EQ(noise.s0, 0xf8e5a4ed9648a4f3ull);
    EXPECT_EQ(noise.s1, 0x442a5b4034b2890cull);
    EXPECT_EQ(noise.s2, 0xdf5d33baeed505e5ull);

    CDenormNoise words = noise;
    EXPECT_EQ(words.step(), 0x14a8e390e8213189ull);
    EXPECT_EQ(words.step(), 0xc4a38b067c252e39ull);
    EXPECT_EQ(words.step(), 0x5ae46140f7994327ull);

    const double golden[8] = {-1.393815618477845e-13,  1.8497009479645499e-13, 1.7685852782278744e-13,
                              -1.9068080447937064e-13, -1.4526574387829783e-13, -6.8486882831564344e-15,
                              1.95815585968262e-14,    1.219233047855539e-13};
    double block[8];
    noise.fill(block, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], golden[i]) << i;

    CDenormNoise two;
    two.seedWith(2);
    two.fill(block, 1);
    EXPECT_EQ(block[0], 1.171215902040501e-13);
}

// Adding to a signal draws the same fields as fill and computes (field * 2^-57 + x) - 2^-42 in
// that order: with x = 1.0 the other order would round differently. Fields come from the
// golden words of seed 1 above; f32 sources are widened first; in place works.
TEST(DenormNoise, AddingUsesTheFieldsAndTheOrderOfOperations)
{
    const uint64_t words[2] = {0x14a8e390e8213189ull, 0xc4a38b067c252e39ull};
    const double src[6] = {1.0, -0.5, 0.0, 3.0e-5, 1.0, 0.125};
    double expected[6];
    for (int i = 0; i < 6; ++i) {
        const double field = double((words[i / 4] >> (16 * (i % 4))) & 0xFFFF);
        expected[i] = (field * 6.938893903907228e-18 + src[i]) - 2.2737367544323206e-13;
    }
    ASSERT_NE(expected[0], 1.0 + (double(words[0] & 0xFFFF) * 6.938893903907228e-18 - 2.2737367544323206e-13));

    CDenormNoise noise;
    noise.seedWith(1);
    double out[6];
    noise.addTo(src, out, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;

    CDenormNoise inPlace;
    inPlace.seedWith(1);
    double block[6];
    std::copy(src, src + 6, block);
    inPlace.addTo(block, block, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block[i], expected[i]) << i;

    CDenormNoise widened;
    widened.seedWith(1);
    const float f32[6] = {1.0f, -0.5f, 0.0f, 3.0e-5f, 1.0f, 0.125f};
    widened.addToFloat(f32, out, 6);
    for (int i = 0; i < 6; ++i) {
        const double field = double((words[i / 4] >> (16 * (i % 4))) & 0xFFFF);
        EXPECT_EQ(out[i], (field * 6.938893903907228e-18 + double(f32[i])) - 2.2737367544323206e-13) << i;
    }
    // Both steps were used, and the next call starts on a fresh word.
    EXPECT_EQ(widened.step(), 0x5ae46140f7994327ull);
}

// A call for fewer than four samples uses one whole step; the next call starts a fresh word.
TEST(DenormNoise, PartialStepsDiscardTheirRemainingFields)
{
    CDenormNoise reference;
    reference.seedWith(7);
    double whole[12];
    reference.fill(whole, 12);

    CDenormNoise split;
    split.seedWith(7);
    double part[12];
    split.fill(part, 5);      // steps 1 and 2 (first field of step 2 only)
    split.fill(part + 5, 3);  // step 3, first three fields
    split.fill(part + 8, 0);  // no step
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(part[i], whole[i]) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(part[5 + i], whole[8 + i]) << i;
}

TEST(DenormNoise, SamplesStayWithinTheBoundAndSpanIt)
{
    CDenormNoise noise;
    noise.setKey(7);
    noise.enterBlock(0, 0);
    std::vector<double> block(1 << 16);
    noise.fill(block.data(), int32_t(block.size()));
    double lo = 0.0;
    double hi = 0.0;
    int zeros = 0; // a field of 32768 gives exact zero, one in 65536
    for (double v : block) {
        ASSERT_GE(v, -2.2737367544323206e-13);
        ASSERT_LE(v, 2.2737367544323206e-13);
        zeros += v == 0.0;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The whole range is used, not a corner of it.
    EXPECT_LT(lo, -2.2e-13);
    EXPECT_GT(hi, 2.2e-13);
    EXPECT_LT(zeros, 8);
}

// Owners of different keys draw different noise, and so does one owner in different host
// blocks; an owner draws in a block what the key and the block give, whatever it drew before or
// whether it drew at all: a generator placed a block later, or seeded afresh, adds the same noise
// to the same samples.
TEST(DenormNoise, ABlockDrawsWhatItsKeyAndNumberGive)
{
    std::set<std::tuple<uint64_t, uint64_t, uint64_t>> states;
    for (uint64_t key = 0; key < 1000; ++key)
        for (uint32_t block : {0u, 1u}) {
            CDenormNoise n;
            n.setKey(key);
            n.enterBlock(block, block);
            states.emplace(n.s0, n.s1, n.s2);
        }
    EXPECT_EQ(states.size(), 2000u);

    CDenormNoise early;
    early.setKey(42);
    std::vector<double> skipped(300);
    for (uint32_t block = 0; block < 5; ++block) {
        early.enterBlock(block, block);
        early.fill(skipped.data(), int32_t(skipped.size()) - int32_t(block));
    }
    CDenormNoise late;
    late.setKey(42);
    double a[64];
    double b[64];
    early.enterBlock(5, 5);
    late.enterBlock(5, 5);
    early.fill(a, 12);
    early.fill(a + 12, 52);
    late.fill(b, 64);
    // The same block entered again goes on from where it was.
    late.enterBlock(5, 5);
    double c[4];
    double d[4];
    early.fill(c, 4);
    late.fill(d, 4);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);

    // The sequence is the sound's block's: host block 90 that is the sound's fifth draws what
    // host block 5 did as its fifth, whatever blocks came between.
    CDenormNoise later;
    later.setKey(42);
    later.enterBlock(89, 3);
    later.fill(skipped.data(), 100);
    later.enterBlock(90, 5);
    double e[64];
    later.fill(e, 64);
    EXPECT_EQ(std::memcmp(a, e, sizeof a), 0);
}

} // namespace
} // namespace zel
