// Attribute values of shared objects (the product's definitions) are read by the instances of
// every host thread; the first read of a form converts and caches it in place.

#include "Core/CAttrValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/CObjectTestKit.h"

namespace zel {
namespace {

using test::utf8;

TEST(AttrValueThreads, FirstReadsOfOneValueOnManyThreadsAgree)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 100; ++round) {
        CAttrValue shared;
        shared.setDouble(0.015 * (round + 1));
        const CAttrValue expected = shared;
        CAttrValue reference = expected;
        const std::string text = utf8(reference.asText());
        std::atomic<int> waiting{kThreads};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&] {
                // All start at once, so that their first reads meet.
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                const CString copied = shared.asText();
                const CAttrValue copy = shared;
                if (utf8(copied) != text || shared.asInt() != reference.asInt())
                    ++wrong;
                (void)copy;
            });
        }
        for (std::thread& r : readers)
            r.join();
        ASSERT_EQ(wrong, 0) << "round " << round;
    }
}

} // namespace
} // namespace zel
