#include "Platform/CLockFreeStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zel {
namespace {

struct Node {
    void* link = nullptr; // owned by the stack while the node is on it
    std::atomic<int> holders{0};
    int payload = 0;
};

TEST(LockFreeStack, LastInFirstOut)
{
    CLockFreeStack stack;
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(stack.pop(), nullptr);
    Node nodes[3];
    for (Node& n : nodes)
        stack.push(&n);
    EXPECT_FALSE(stack.isEmpty());
    EXPECT_EQ(stack.pop(), &nodes[2]);
    EXPECT_EQ(stack.pop(), &nodes[1]);
    stack.push(&nodes[2]);
    EXPECT_EQ(stack.pop(), &nodes[2]);
    EXPECT_EQ(stack.pop(), &nodes[0]);
    EXPECT_EQ(stack.pop(), nullptr);
}

TEST(LockFreeStack, PushChainKeepsItsOrderAboveTheOldTop)
{
    CLockFreeStack stack;
    Node bottom, a, b, c;
    stack.push(&bottom);
    a.link = &b;
    b.link = &c;
    stack.pushChain(&a, &c, 3);
    EXPECT_EQ(stack.countAtLeast(), 4u);
    EXPECT_EQ(stack.pop(), &a);
    EXPECT_EQ(stack.pop(), &b);
    EXPECT_EQ(stack.pop(), &c);
    EXPECT_EQ(stack.pop(), &bottom);
    EXPECT_EQ(stack.pop(), nullptr);
    EXPECT_EQ(stack.countAtLeast(), 0u);
}

TEST(LockFreeStack, AListTakenWholeComesBackWholeOnlyWhereTheStackIsEmpty)
{
    CLockFreeStack stack;
    Node a, b, c, later;
    for (Node* n : {&a, &b, &c})
        stack.push(n);
    uint64_t count = 0;
    void* top = stack.takeAll(count);
    EXPECT_EQ(top, &c);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(stack.countAtLeast(), 0u);

    // A node pushed meanwhile keeps the chain out, which is left as it was.
    stack.push(&later);
    EXPECT_FALSE(stack.putBackIfEmpty(top, count));
    EXPECT_EQ(stack.pop(), &later);
    EXPECT_TRUE(stack.putBackIfEmpty(top, count));
    EXPECT_EQ(stack.countAtLeast(), 3u);
    EXPECT_EQ(stack.pop(), &c);
    EXPECT_EQ(stack.pop(), &b);
    EXPECT_EQ(stack.pop(), &a);
    EXPECT_EQ(stack.pop(), nullptr);

    uint64_t none = 7;
    EXPECT_EQ(stack.takeAll(none), nullptr);
    EXPECT_EQ(none, 0u);
    EXPECT_TRUE(stack.putBackIfEmpty(nullptr, 0));
}

TEST(LockFreeStack, NodesOutliveTheirPlaceOnTheStack)
{
    // Only the first 8 bytes of a node serve as the link.
    CLockFreeStack stack;
    Node n;
    n.payload = 1234;
    stack.push(&n);
    EXPECT_EQ(stack.pop(), &n);
    EXPECT_EQ(n.payload, 1234);
}

// Few nodes and many threads: every node is popped and pushed back again and
// again, the situation in which a head that is popped, reused and pushed back
// between another thread's read and its swap would hand one node out twice or
// lose part of the stack.
TEST(LockFreeStack, ContendedPopPushHandsEachNodeToOneThreadAtATime)
{
    constexpr int kThreads = 8;
    constexpr int kNodes = 4;
    constexpr int kRounds = 20000;
    CLockFreeStack stack;
    std::vector<Node> nodes(kNodes);
    for (Node& n : nodes)
        stack.push(&n);

    std::atomic<int> doubleHolds{0};
    std::atomic<long> pops{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kRounds; ++i) {
                auto* n = static_cast<Node*>(stack.pop());
                if (!n)
                    continue;
                pops.fetch_add(1, std::memory_order_relaxed);
                if (n->holders.fetch_add(1) != 0)
                    doubleHolds.fetch_add(1);
                n->payload = t; // the holder owns the rest of the node
                if ((i & 3) == 0) {
                    // Hold two at once now and then, so heads change under readers.
                    auto* m = static_cast<Node*>(stack.pop());
                    if (m) {
                        if (m->holders.fetch_add(1) != 0)
                            doubleHolds.fetch_add(1);
                        m->holders.fetch_sub(1);
                        stack.push(m);
                    }
                }
                n->holders.fetch_sub(1);
                stack.push(n);
            }
        });
    for (auto& th : threads)
        th.join();

    EXPECT_EQ(doubleHolds.load(), 0);
    EXPECT_GT(pops.load(), 0);
    // The count travels with the head: exact however the threads interleaved.
    EXPECT_EQ(stack.countAtLeast(), uint64_t(kNodes));
    std::vector<void*> left;
    while (void* p = stack.pop())
        left.push_back(p);
    ASSERT_EQ(left.size(), size_t(kNodes));
    for (Node& n : nodes)
        EXPECT_EQ(std::count(left.begin(), left.end(), &n), 1);
}

TEST(LockFreeStack, ConcurrentProducersAndConsumersLoseNothing)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 5000;
    CLockFreeStack stack;
    std::vector<Node> nodes(kProducers * kPerProducer);
    std::atomic<int> consumed{0};
    std::vector<std::atomic<int>> seen(nodes.size());
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                Node& n = nodes[size_t(p * kPerProducer + i)];
                n.payload = p * kPerProducer + i;
                stack.push(&n);
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            while (consumed.load() < int(nodes.size())) {
                if (auto* n = static_cast<Node*>(stack.pop())) {
                    seen[size_t(n->payload)].fetch_add(1);
                    consumed.fetch_add(1);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(stack.isEmpty());
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << i;
}

} // namespace
} // namespace zel
