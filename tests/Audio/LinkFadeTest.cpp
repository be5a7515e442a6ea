#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CLinkFade.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"

namespace zel {
namespace {

// The ramp of a block, made once for all links, is the raised cosine frame by frame: 0 before
// the crossfade, 0.5 - 0.5 cos(pi t / length) during it, 1 after, whatever part of the
// transition the block covers.
TEST(LinkFade, TheBlockRampIsTheRaisedCosineOfEachFrame)
{
    struct Case {
        int32_t from, n, delay, length;
    };
    const Case cases[] = {
        {0, 64, 0, 48},          // a crossfade shorter than the block
        {32, 32, 0, 48},         // its second half
        {0, 4096, 7200, 720},    // settling, unheard
        {6912, 512, 7200, 720},  // settling into the crossfade
        {7400, 4096, 7200, 720}, // into the steady share
        {0, 4096, 0, 5760},      // 15 ms at 384 kHz: the recurrence over the longest block
        {1000, 3, 0, 1},         // a crossfade of one frame
        {0, 5, 0, 4},
    };
    for (const Case& c : cases) {
        std::vector<double> share(size_t(c.n));
        fillFadeShare(share.data(), c.from, c.n, c.delay, c.length);
        for (int32_t i = 0; i < c.n; ++i) {
            const int32_t t = c.from + i;
            double expected = t < c.delay ? 0.0 : 1.0;
            if (t >= c.delay && t - c.delay < c.length)
                expected = 0.5 - 0.5 * std::cos(std::numbers::pi * double(t - c.delay) / double(c.length));
            ASSERT_NEAR(share[size_t(i)], expected, 1e-12) << "frame " << t << " of a fade " << c.length;
            ASSERT_NEAR(fadeShareAt(t, c.delay, c.length), expected, 1e-15) << t;
        }
        // The ends are exact: nothing of the side yet, the whole of it after.
        if (c.from <= c.delay && c.from + c.n > c.delay) {
            EXPECT_EQ(share[size_t(c.delay - c.from)], 0.0);
        }
        if (c.from + c.n > c.delay + c.length) {
            EXPECT_EQ(share[size_t(c.n - 1)], 1.0);
        }
    }
    // The example weights of a four-frame fade: the side fading out keeps 1, 0.8536, 0.5, 0.1464.
    double four[4];
    fillFadeShare(four, 0, 4, 0, 4);
    const double out[4] = {1.0, 0.8535533905932737, 0.5, 0.14644660940672624};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(1.0 - four[i], out[i], 1e-15) << i;
}

// Every block the links carry is scaled once, however many links share it and however many
// links and blocks there are; a block held beyond the links is copied, not scaled.
TEST(LinkFade, EveryBlockIsScaledOnceAcrossAnyNumberOfLinks)
{
    constexpr int32_t kFrames = 16;
    constexpr int32_t kLinks = 40; // 80 blocks of their own, past any fixed room
    test::CLedgeredPoolSet set;
    CAudioBlockPool* pool = set.pool();
    int32_t changes = 0;
    std::vector<std::unique_ptr<CAudioLink>> owned;
    std::vector<CAudioLink*> links;
    for (int32_t l = 0; l < kLinks; ++l) {
        owned.push_back(std::make_unique<CAudioLink>(0, &changes));
        links.push_back(owned.back().get());
        test::giveFormat(links.back(), {{0, 0, 0}, {1, 0, 0}}, 48000.0);
        test::writeLink(links.back(), pool, kFrames, 0, [l](int32_t k, int64_t) { return double(2 * l + k + 1); });
    }
    // The last link's right channel shares the block of the first link's left, and the
    // second-last link's left one is also held by somebody else (a source that keeps it).
    double* shared = links[0]->format.slots[0].data;
    releaseSharedBlock(links[kLinks - 1]->format.slots[1].data);
    links[kLinks - 1]->format.slots[1].data = shared;
    addSharedBlockRef(shared);
    double* kept = links[kLinks - 2]->format.slots[0].data;
    addSharedBlockRef(kept);

    std::vector<double> share(kFrames);
    for (int32_t i = 0; i < kFrames; ++i)
        share[size_t(i)] = 0.25;
    for (bool fadingOut : {false, true}) {
        SCOPED_TRACE(fadingOut ? "fading out" : "fading in");
        const double gain = fadingOut ? 0.75 : 0.25;
        const double before = (fadingOut ? 0.25 : 1.0);
        fadeLinkBlocks(links.data(), kLinks, kFrames, *pool, share.data(), fadingOut);
        for (int32_t l = 0; l < kLinks; ++l)
            for (int32_t k = 0; k < 2; ++k) {
                const double source = (l == kLinks - 1 && k == 1) ? 1.0 : double(2 * l + k + 1);
                for (int32_t i = 0; i < kFrames; ++i)
                    ASSERT_EQ(links[size_t(l)]->format.slots[k].data[i], source * before * gain)
                        << "link " << l << " channel " << k;
            }
        EXPECT_EQ(links[kLinks - 1]->format.slots[1].data, links[0]->format.slots[0].data);
        EXPECT_NE(links[kLinks - 2]->format.slots[0].data, kept);
        EXPECT_EQ(kept[3], double(2 * (kLinks - 2) + 1)) << "the block held elsewhere is not scaled";
    }
    releaseSharedBlock(kept);
    for (CAudioLink* link : links)
        for (int32_t k = 0; k < 2; ++k) {
            releaseSharedBlockRef(&link->format.slots[k].data);
            link->format.slots[k].data = nullptr;
        }
    owned.clear();
}

} // namespace
} // namespace zel
