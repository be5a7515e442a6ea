#include "Audio/CAudioBlockSampleSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dsp/convolution/CFFTConvolverBank.h"
#include "dsp/convolution/CPoolSampleSource.h"
#include "support/CBlockPoolLedger.h"

namespace zel {
namespace {

std::vector<double> noise(int32_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> out(static_cast<size_t>(count));
    for (double& v : out)
        v = uniform(generator);
    return out;
}

// A convolver on an instance's work blocks computes what it computes on plain pool memory,
// and gives every block back exactly once when it is cleared or set up again.
TEST(AudioBlockSampleSource, ConvolverBuffersComeFromAndReturnToTheWorkBlockPool)
{
    test::CLedgeredPoolSet set;
    CAudioBlockSampleSource blocks(set.pool());
    CPoolSampleSource plain;
    const std::vector<double> h = noise(3000, 1);
    const std::vector<double> x = noise(6000, 2);

    CFFTConvolverBank onBlocks;
    CFFTConvolverBank onPlain;
    onBlocks.setup(&blocks, 32, h.data(), int32_t(h.size()));
    onPlain.setup(&plain, 32, h.data(), int32_t(h.size()));
    EXPECT_GT(set.ledger.held(), 0);
    std::vector<double> a(x.size());
    std::vector<double> b(x.size());
    for (size_t at = 0; at < x.size(); at += 100) {
        onBlocks.process(x.data() + at, a.data() + at, 100);
        onPlain.process(x.data() + at, b.data() + at, 100);
    }
    EXPECT_EQ(a, b);

    const int64_t heldBefore = set.ledger.held();
    onBlocks.setup(&blocks, 32, h.data(), int32_t(h.size()));
    EXPECT_EQ(set.ledger.held(), heldBefore) << "set up again: the old blocks went back";
    onBlocks.clear();
    EXPECT_EQ(set.ledger.held(), 0);
    set.finish();
}

} // namespace
} // namespace zel
