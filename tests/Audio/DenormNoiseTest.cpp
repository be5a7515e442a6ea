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

// Calls of any lengths draw what one call of their sum draws, over the starts of seedings too,
// adding as filling: a host's block cut anywhere gets the same noise.
TEST(DenormNoise, CallsOfAnyLengthsDrawWhatOneCallDraws)
{
    constexpr int32_t kFrames = 3 * int32_t(CDenormNoise::kChunkFrames) + 37;
    CDenormNoise reference;
    reference.setKey(7);
    reference.seek(1, -70);
    std::vector<double> whole(kFrames);
    reference.fill(whole.data(), kFrames);

    for (int32_t cut : {1, 3, 5, 64, 255, 257}) {
        SCOPED_TRACE(cut);
        CDenormNoise split;
        split.setKey(7);
        split.seek(1, -70);
        std::vector<double> part(kFrames);
        std::vector<double> zeros(kFrames, 0.0);
        for (int32_t at = 0, k = 0; at < kFrames; ++k) {
            const int32_t n = std::min(k % 2 == 0 ? cut : 2, kFrames - at);
            if (k % 3 == 0)
                split.addTo(zeros.data(), part.data() + at, n);
            else
                split.fill(part.data() + at, n);
            split.fill(part.data() + at, 0); // draws nothing
            at += n;
        }
        EXPECT_EQ(part, whole);
    }
}

TEST(DenormNoise, SamplesStayWithinTheBoundAndSpanIt)
{
    CDenormNoise noise;
    noise.setKey(7);
    noise.seek(0, 0);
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

// Owners of different keys draw different noise, and so do the lanes of one owner and its
// seedings; a frame draws what the key, the lane and its place give, whatever was drawn before
// or whether anything was: a generator sought straight to a frame, from before the sound's start
// as after it, draws what one that drew every frame up to it does.
TEST(DenormNoise, AFrameDrawsWhatItsKeyLaneAndPlaceGive)
{
    std::set<std::tuple<uint64_t, uint64_t, uint64_t>> states;
    for (uint64_t key = 0; key < 500; ++key)
        for (uint32_t lane : {0u, 1u})
            for (int64_t at : {int64_t(0), CDenormNoise::kChunkFrames}) {
                CDenormNoise n;
                n.setKey(key);
                n.seek(lane, at);
                states.emplace(n.s0, n.s1, n.s2);
            }
    EXPECT_EQ(states.size(), 2000u);

    constexpr int64_t kFrom = -300;
    constexpr int32_t kFrames = 1300;
    CDenormNoise walker;
    walker.setKey(42);
    walker.seek(3, kFrom);
    std::vector<double> walked(kFrames);
    walker.fill(walked.data(), kFrames);
    for (int64_t at : {int64_t(-300), int64_t(-257), int64_t(-1), int64_t(0), int64_t(1), int64_t(6), int64_t(255),
                       int64_t(256), int64_t(513), int64_t(899)}) {
        SCOPED_TRACE(at);
        CDenormNoise sought;
        sought.setKey(42);
        // Drawn elsewhere before: the seek alone decides.
        sought.seek(3, 5000);
        double scratch[9];
        sought.fill(scratch, 9);
        sought.seek(3, at);
        double got[40];
        sought.fill(got, 40);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(got[i], walked[size_t(at - kFrom + i)]) << i;
        // Sought where the draws stand, they go on.
        sought.seek(3, at + 40);
        sought.fill(got, 3);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(got[i], walked[size_t(at - kFrom + 40 + i)]) << i;
    }
}

} // namespace
} // namespace zel
