/*
 * Checks which listeners an event reaches, on which path, in what order and with which parameters.
 * Listeners register under the sender's name and the event's name, and sendEvent looks these
 * registrations up. A listener whose bridge holder belongs to the sending thread is called
 * directly, unless posting is demanded; for another thread the call is posted to the bridge and
 * runs when the test pumps it. Between posting and running, listeners may unregister, die or be
 * replaced, and much of the code pins down what happens to their calls then.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CTestEventBridge.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CProbeObject;
using test::CTestEventBridge;
using test::objectLog;
using test::utf8;

using Strings = std::vector<std::string>;

// Under the root: "local" (a bridge holder owned by this thread), "remote" (one that claims
// another thread; its calls run when the test pumps it) and "sender".
class Events : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        localBridge = std::make_unique<CTestEventBridge>(CTestEventBridge::Mode::Pumped);
        remoteBridge = std::make_unique<CTestEventBridge>(CTestEventBridge::Mode::Pumped, 0x5eed);
        local = holder("local", *localBridge);
        remote = holder("remote", *remoteBridge);
        sender = probe(root, "sender");
        objectLog().clear();
    }

    // The bridges outlive the tree, so they must let go of their holders before the base class
    // takes the tree down. They are freed last. This also has to work when a test has already
    // destroyed the tree and set root to null.
    void TearDown() override
    {
        localBridge->attach(nullptr);
        remoteBridge->attach(nullptr);
        test::ObjectTreeTest::TearDown();
        localBridge.reset();
        remoteBridge.reset();
    }

    CObjectEventBridgeHandler* holder(const char* name, CTestEventBridge& bridge)
    {
        CObject* h = nullptr;
        EXPECT_EQ(root->addChild(h, "test:bridge-handler", name, false), nullptr);
        // The cast relies on the class name given to addChild above; the tree owns the new object,
        // and the bridge is merely attached to it.
        auto* handler = static_cast<CObjectEventBridgeHandler*>(h);
        bridge.attach(handler);
        return handler;
    }

    // Two listeners under parent, lower address first.
    std::pair<CProbeObject*, CProbeObject*> orderedPair(CObject* parent)
    {
        // Direct calls run in address order, and creation order says nothing about addresses, so
        // the pair is sorted. Both ask for the same name; tests use nameOf to learn the real ones.
        CProbeObject* x = probe(parent, "l");
        CProbeObject* y = probe(parent, "l");
        return x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    }

    CError* send(const char* event, CAttrMap* params = nullptr, bool alwaysPost = false)
    {
        // Stands in when the caller passes no parameters. It is gone when send returns, while
        // posted calls run at a later pump, so those must not depend on it.
        CAttrMap empty;
        return sender->sendEvent(event, params != nullptr ? params : &empty, alwaysPost);
    }

    std::unique_ptr<CTestEventBridge> localBridge;
    std::unique_ptr<CTestEventBridge> remoteBridge;
    CObjectEventBridgeHandler* local = nullptr;
    CObjectEventBridgeHandler* remote = nullptr;
    CProbeObject* sender = nullptr;
};

TEST_F(Events, SendWithoutListenersLeavesTheParametersAlone)
{
    CAttrMap params;
    EXPECT_EQ(send("ping", &params), nullptr);
    // Delivery writes entries such as the sender's name into the caller's map; without listeners
    // it must stay empty.
    EXPECT_EQ(params.getCount(), 0);

    CObject lonely; // no context: nothing is delivered and nothing fails
    lonely.initRoot(nullptr);
    EXPECT_EQ(lonely.sendEvent("ping", false), nullptr);
}

TEST_F(Events, SameThreadListenersRunInAddressOrderAfterThePosts)
{
    auto [first, second] = orderedPair(local);
    CProbeObject* far = probe(remote, "far");
    for (CProbeObject* l : {first, second, far})
        l->listenObject("sender", "ping", "hook");
    std::vector<int> postsSeen;
    for (CProbeObject* l : {first, second})
        l->hook = [&](CProbeObject* self, CAttrMap*) {
            objectLog().push_back(nameOf(self));
            // Notes how many calls the other bridge has when a direct call runs. A 1 in both
            // places shows that posting came before the first direct call.
            postsSeen.push_back(remoteBridge->getPostCount());
        };

    ASSERT_EQ(send("ping"), nullptr);
    EXPECT_EQ(objectLog(), (Strings{nameOf(first), nameOf(second)}));
    EXPECT_EQ(postsSeen, (std::vector<int>{1, 1}));
    EXPECT_EQ(localBridge->getPostCount(), 0);
}

TEST_F(Events, ParametersOfTheSameThreadCallsNameTheLastPostedListener)
{
    CProbeObject* near = probe(local, "near");
    CProbeObject* far = probe(remote, "far");
    near->listenObject("sender", "ping", "hook");
    far->listenObject("sender", "ping", "ping-p");
    std::unique_ptr<CAttrMap> seen;
    // The map belongs to the running send, so a copy is kept for the checks below.
    near->hook = [&](CProbeObject*, CAttrMap* p) { seen = std::make_unique<CAttrMap>(*p); };

    CAttrMap params;
    params.setText("own", "kept");
    ASSERT_EQ(send("ping", &params), nullptr);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(utf8(seen->getText("sender")), "sender");
    EXPECT_EQ(utf8(seen->getText("event-name")), "ping");
    EXPECT_EQ(utf8(seen->getText("own")), "kept");
    // One map serves all calls of a send. The entries about the listener are written for each
    // posted call and not for direct ones, so near, called after the post, sees those of far.
    EXPECT_EQ(utf8(seen->getText("listener")), "remote.far");
    EXPECT_EQ(seen->getInt("listener-id"), int32_t(far->objectId));
    EXPECT_EQ(seen->find("listener-id")->getType(), CAttrValue::kTypeInt);
    EXPECT_EQ(utf8(seen->getText("listener-proc")), "ping-p");

    EXPECT_EQ(far->pings, 0);
    EXPECT_EQ(remoteBridge->pump(), 1);
    EXPECT_EQ(far->pings, 1);
}

TEST_F(Events, AlwaysPostSendsEveryCallThroughItsBridge)
{
    CProbeObject* near = probe(local, "near");
    near->listenObject("sender", "ping", "ping");
    ASSERT_EQ(send("ping", nullptr, true), nullptr);
    EXPECT_EQ(near->pings, 0);
    // The listener is on the sending thread and would be called directly; with alwaysPost it has
    // to wait for the pump.
    EXPECT_EQ(localBridge->pump(), 1);
    EXPECT_EQ(near->pings, 1);
}

TEST_F(Events, ListenerWithoutBridgeHolderIsNeverCalled)
{
    // It hangs directly under the root, with no bridge holder above it, so there is neither a
    // thread to compare nor a bridge to post to.
    CProbeObject* orphan = probe(root, "orphan");
    orphan->listenObject("sender", "ping", "ping");
    ASSERT_EQ(send("ping"), nullptr);
    ASSERT_EQ(send("ping", nullptr, true), nullptr);
    EXPECT_EQ(orphan->pings, 0);
    EXPECT_EQ(localBridge->getPostCount() + remoteBridge->getPostCount(), 0);
}

TEST_F(Events, RegistrationsFollowTheSenderNameNotTheObject)
{
    CProbeObject* near = probe(local, "near");
    // No object called "later" exists yet; the registration waits for the name and also survives
    // the replacement of the sender below.
    near->listenObject("later", "ping", "ping");
    CProbeObject* later = probe(root, "later");
    ASSERT_EQ(later->sendEvent("ping", false), nullptr);
    EXPECT_EQ(near->pings, 1);

    later->destroy();
    later = probe(root, "later");
    ASSERT_EQ(later->sendEvent("ping", false), nullptr);
    EXPECT_EQ(near->pings, 2);

    near->destroy(); // removes every registration of the listener
    // Takes the freed name, but must not inherit the registrations of the destroyed listener.
    CProbeObject* other = probe(local, "near");
    ASSERT_EQ(later->sendEvent("ping", false), nullptr);
    EXPECT_EQ(other->pings, 0);
}

TEST_F(Events, FirstRegistrationWinsAndUnknownHandlersRegisterNothing)
{
    test::CRecordingConsole console;
    CProbeObject* near = probe(local, "near");
    near->listenObject("sender", "ping", "ping");
    // The same sender and event again: the first handler stays and this one is ignored.
    near->listenObject("sender", "ping", "hook");
    near->hook = [](CProbeObject*, CAttrMap*) { objectLog().push_back("hook"); };
    ASSERT_EQ(send("ping"), nullptr);
    EXPECT_EQ(near->pings, 1);
    EXPECT_EQ(objectLog(), Strings{"ping local.near"});

    near->listenObject("sender", "other", "no-such-handler");
    EXPECT_EQ(console.lines(), Strings{"Event handler 'no-such-handler' not found in listenObject(). // local.near"});
    // The entry for "sender" exists because of the "ping" registration, so it can be followed
    // without a null check.
    EXPECT_EQ(near->listens.find("sender")->value.find("other"), nullptr);
}

TEST_F(Events, UnlistenStopsDelivery)
{
    CProbeObject* near = probe(local, "near");
    near->listenObject("sender", "ping", "ping");
    near->unlistenObject("sender", "ping");
    near->unlistenObject("sender", "ping"); // twice is harmless
    ASSERT_EQ(send("ping"), nullptr);
    EXPECT_EQ(near->pings, 0);
    // With its last event gone, the sender's entry disappears as well.
    EXPECT_EQ(near->listens.find("sender"), nullptr);
}

TEST_F(Events, UnlistenDuringDeliveryCancelsTheQueuedCall)
{
    auto [first, second] = orderedPair(local);
    first->listenObject("sender", "ping", "hook");
    second->listenObject("sender", "ping", "ping");
    // The call to second is already queued when first runs, so it must be checked again just
    // before it is made.
    first->hook = [&](CProbeObject*, CAttrMap*) { second->unlistenObject("sender", "ping"); };
    ASSERT_EQ(send("ping"), nullptr);
    EXPECT_EQ(second->pings, 0);
}

TEST_F(Events, DestroyingAListenerDuringDeliveryCancelsItsCall)
{
    auto [first, second] = orderedPair(local);
    first->listenObject("sender", "ping", "hook");
    second->listenObject("sender", "ping", "ping");
    // Read now, because the object is gone when the log is compared.
    const std::string secondName = nameOf(second);
    first->hook = [&](CProbeObject*, CAttrMap*) { second->destroy(); };
    ASSERT_EQ(send("ping"), nullptr);
    EXPECT_EQ(objectLog(), (Strings{"deinit " + secondName, "delete " + secondName}));
}

// A handler that closes the document: the deliveries still running for the sender, the
// outer one here included, must end without touching the destroyed tree or its context.
TEST_F(Events, HandlerThatDestroysTheSendersTreeEndsTheDeliveriesCleanly)
{
    auto [first, second] = orderedPair(local);
    CProbeObject* closer = probe(local, "closer");
    first->listenObject("sender", "ping", "hook");
    second->listenObject("sender", "ping", "ping");
    closer->listenObject("sender", "ping-p", "hook");
    // The hooks live in objects of the tree: nothing of theirs is used after the destruction.
    first->hook = [this](CProbeObject*, CAttrMap*) {
        CAttrMap inner;
        CError* e = sender->sendEvent("ping-p", &inner, false);
        EXPECT_EQ(e, nullptr);
    };
    closer->hook = [this](CProbeObject*, CAttrMap*) {
        // Clearing root first keeps the teardown from destroying the tree a second time.
        CObject* doomed = root;
        root = nullptr;
        doomed->destroy();
    };
    CAttrMap params;
    // The ping reaches first, whose hook sends ping-p; that reaches closer, which destroys the
    // tree. Both sends then return null, and the call still queued for second is not made.
    EXPECT_EQ(sender->sendEvent("ping", &params, false), nullptr);
    EXPECT_EQ(root, nullptr);
}

TEST_F(Events, NestedSendMakesTheOuterCallsWithTheInnerParameters)
{
    auto [first, second] = orderedPair(local);
    first->listenObject("sender", "ping", "hook");
    second->listenObject("sender", "ping", "hook");
    auto record = [](CProbeObject* self, CAttrMap* p) {
        objectLog().push_back(nameOf(self) + " " + utf8(p->getText("tag")));
    };
    second->hook = record;
    first->hook = [&](CProbeObject* self, CAttrMap* p) {
        record(self, p);
        // Just the outer call sends again, which keeps the nesting from going on for ever.
        if (utf8(p->getText("tag")) == "outer") {
            CAttrMap inner;
            inner.setText("tag", "inner");
            EXPECT_EQ(sender->sendEvent("ping", &inner, false), nullptr);
        }
    };
    CAttrMap outer;
    outer.setText("tag", "outer");
    ASSERT_EQ(sender->sendEvent("ping", &outer, false), nullptr);
    const std::string a = nameOf(first), b = nameOf(second);
    // The outer send calls first, whose hook sends again. That inner send finds the call to second
    // still queued and makes it with its own parameters, then makes its own two calls. Nothing is
    // left for the outer send, so "outer" shows up once.
    EXPECT_EQ(objectLog(), (Strings{a + " outer", b + " inner", a + " inner", b + " inner"}));
}

TEST_F(Events, HandlerErrorsComeBackThroughSendEvent)
{
    CProbeObject* near = probe(local, "near");
    near->listenObject("sender", "ping", "fail");
    const Strings lines = test::takeErrorLines(send("ping"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Event refused.");
    // The tail " ) // sender" has 12 characters: the last location was added by the sender itself,
    // with its name as context.
    EXPECT_EQ(lines.back().substr(lines.back().size() - 12), " ) // sender");
}

TEST_F(Events, StaleBridgedCallsAreDroppedByPathAndObjectId)
{
    CProbeObject* far = probe(remote, "far");
    far->listenObject("sender", "ping", "ping");
    ASSERT_EQ(send("ping"), nullptr);
    // The listener is replaced by another object of the same full name before the call runs.
    far->destroy();
    CProbeObject* replacement = probe(remote, "far");
    ASSERT_EQ(nameOf(replacement), "remote.far");
    // The pump counts the call it took from the queue, although the call is then dropped because
    // the object id no longer fits.
    EXPECT_EQ(remoteBridge->pump(), 1);
    EXPECT_EQ(replacement->pings, 0);

    // Gone altogether: dropped as well.
    replacement->listenObject("sender", "ping", "ping");
    ASSERT_EQ(send("ping"), nullptr);
    replacement->destroy();
    EXPECT_EQ(remoteBridge->pump(), 1);
    EXPECT_TRUE(remoteBridge->takeErrors().empty());
}

TEST_F(Events, BridgedCallOfAMissingHandlerReportsUnknownEvent)
{
    CProbeObject* far = probe(remote, "far");
    CAttrMap params;
    // Posts directly, because listenObject would refuse a handler that does not exist and no call
    // would ever be made.
    far->postListenerEvent("sender", "no-such", &params);
    EXPECT_EQ(remoteBridge->pump(), 1);
    EXPECT_EQ(remoteBridge->takeErrors(), Strings{"Unknown event 'no-such'."});
}

} // namespace
} // namespace zel
