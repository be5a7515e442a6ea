#include <atomic>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "support/CObjectTestKit.h"
#include "support/CTestEventBridge.h"

namespace zel {
namespace {

using test::CProbeObject;
using test::CTestEventBridge;

class EventBridgeThreads : public test::ObjectTreeTest {
protected:
    CObjectEventBridgeHandler* holder(const char* name, CTestEventBridge& bridge)
    {
        CObject* h = nullptr;
        EXPECT_EQ(root->addChild(h, "test:bridge-handler", name, false), nullptr);
        auto* handler = static_cast<CObjectEventBridgeHandler*>(h);
        bridge.attach(handler);
        return handler;
    }
};

// The sender delivers on this thread while the bridge's thread makes and destroys listeners
// of the same sender and runs the calls posted to it. Run under ThreadSanitizer.
TEST_F(EventBridgeThreads, PostsWhileListenersComeAndGo)
{
    constexpr int kRounds = 400;
    constexpr size_t kLive = 32;
    // The bridge thread may fall behind; a call whose listener a later round destroyed before
    // the call ran is dropped. Letting it catch up now and then keeps most calls alive.
    constexpr int kCatchUp = 20;

    CTestEventBridge remoteBridge(CTestEventBridge::Mode::OwnThread);
    CTestEventBridge localBridge(CTestEventBridge::Mode::Pumped);
    CObjectEventBridgeHandler* remote = holder("remote", remoteBridge);
    CObjectEventBridgeHandler* local = holder("local", localBridge);
    CProbeObject* sender = probe(root, "sender");

    std::atomic<int> remoteCalls{0};
    int localCalls = 0;
    CProbeObject* near = probe(local, "near");
    near->hook = [&](CProbeObject*, CAttrMap*) { ++localCalls; };
    near->listenObject("sender", "tick", "hook");

    std::deque<CProbeObject*> live; // touched on the bridge thread only
    auto churn = [&] {
        CObject* made = nullptr;
        CError* e = remote->addChild(made, "test:probe", "listener", false);
        ASSERT_EQ(e, nullptr);
        auto* listener = static_cast<CProbeObject*>(made);
        listener->hook = [&](CProbeObject*, CAttrMap*) { remoteCalls.fetch_add(1, std::memory_order_relaxed); };
        listener->listenObject("sender", "tick", "hook");
        live.push_back(listener);
        if (live.size() > kLive) {
            live.front()->destroy();
            live.pop_front();
        }
    };

    for (int i = 0; i < kRounds; ++i) {
        remoteBridge.postTask(churn);
        CAttrMap params;
        params.setInt("round", i);
        ASSERT_EQ(sender->sendEvent("tick", &params, false), nullptr);
        if (i % kCatchUp == kCatchUp - 1)
            remoteBridge.pump();
    }
    remoteBridge.pump();

    EXPECT_EQ(localCalls, kRounds);
    EXPECT_GT(remoteCalls.load(), 0);
    EXPECT_TRUE(remoteBridge.takeErrors().empty());
    EXPECT_EQ(localBridge.getPostCount(), 0);

    // Every listener registered at the end still receives exactly one call per event.
    const int before = remoteCalls.load();
    ASSERT_EQ(sender->sendEvent("tick", false), nullptr);
    remoteBridge.pump();
    EXPECT_EQ(remoteCalls.load() - before, int(kLive));

    remoteBridge.run([&] {
        for (CProbeObject* l : live)
            l->destroy();
        live.clear();
    });
    remoteBridge.attach(nullptr);
    localBridge.attach(nullptr);
}

} // namespace
} // namespace zel
