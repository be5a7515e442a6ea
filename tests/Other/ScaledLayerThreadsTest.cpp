#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Other/CImageLayer.h"

namespace zel {
namespace {

// Many painting threads asking one layer for a scale nobody has made yet: each may build a
// copy, but the layer keeps exactly one and every caller gets that one.
TEST(ScaledLayerThreads, SixteenThreadsAskingOneNewScaleEndWithOneCopy)
{
    std::vector<uint8_t> raw(32 * 24 * 2);
    for (size_t i = 0; i < raw.size(); i += 2) {
        raw[i] = uint8_t(i * 7);
        raw[i + 1] = uint8_t(i % 3 == 0 ? 255 : i);
    }
    for (int32_t round = 0; round < 4; ++round) {
        CImageLayer layer;
        layer.setInfo(0, 32, 24, 0, 0, 0, 0, 0, 2, -1, raw.data(), 16, 2.0, 0.0);
        layer.data.assign(raw.data(), int32_t(raw.size()));
        const double scale = 1.0 + 0.125 * round;

        constexpr int32_t kThreads = 16;
        std::atomic<int32_t> ready{0};
        std::vector<CImageLayer*> results(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                results[size_t(t)] = layer.getScaled(scale);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(layer.scaledCopies.getCount(), 1) << "scale " << scale;
        for (CImageLayer* result : results)
            EXPECT_EQ(result, layer.scaledCopies[0]);
    }
    CImageLayer::releaseScalerPool();
}

} // namespace
} // namespace zel
