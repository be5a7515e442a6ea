/*
 * Checks how a CTarget reference finds an object by name in an object tree, reports a missing one
 * and registers event listeners for its owner. The fixture puts three probes under root: an owner
 * and two possible targets. A test binds a reference with init and then reads the outcome from
 * resolve, the probes' ping counters, the recorded console lines or the owner's listens map.
 * Binding and lookup are separate steps: init moves listeners and runs the change event, while
 * resolve looks the name up again and runs that event only if the result differs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using test::CProbeDerived;
using test::CProbeObject;
using test::objectLog;
using test::utf8;

using Strings = std::vector<std::string>;

// An interface that CObject does not derive from, reached by a cast across bases.
class IProbeInterface : public CCheckedObject {
public:
    virtual ~IProbeInterface() = default;
    virtual int answer() const = 0;
};

// CObject and IProbeInterface are unrelated bases, so getting from one to the other needs a
// run-time cast; a static_cast between the two would not even compile.
class CInterfaceObject : public CObject, public IProbeInterface {
public:
    // Both bases bring the pool operators; the object is a CObject block.
    using CObject::operator new;
    using CObject::operator delete;
    int answer() const override { return 42; }
};

// The owner "owner" counts its change event ("ping") in pings.
class Targets : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        owner = probe(root, "owner");
        first = probe(root, "first");
        // Only second is asked for as the derived class. Tests use it both as a valid CProbeObject
        // target and as the one probe that passes for a CProbeDerived.
        second = probe(root, "second", "test:probe-derived");
        // Tests start with an empty object log, whatever building the tree wrote there.
        objectLog().clear();
    }

    // owner->listens maps a sender's name to a map of event names. The sender's entry may be
    // missing altogether, so it is checked before the event is looked up in it.
    bool listening(const char* sender, const char* event) const
    {
        auto* s = owner->listens.find(sender);
        return s != nullptr && s->value.find(event) != nullptr;
    }

    CProbeObject* owner = nullptr;
    CProbeObject* first = nullptr;
    CProbeObject* second = nullptr;
};

TEST_F(Targets, ResolvesOnEveryAccessAndRunsTheChangeEventOnChanges)
{
    CTarget<CProbeObject*> ref;
    ASSERT_EQ(owner->setAttr("target", "first", true), nullptr);
    // The arguments are the owner, the default name, the change event, the object that receives it
    // (null means the owner) and the attribute that holds the target's name.
    ref.init(owner, "", "ping", nullptr, "target");
    EXPECT_EQ(owner->pings, 1); // init runs it, with no target yet
    // getLastTarget gives the stored result without a lookup; the attribute already names first,
    // so a lookup here would have found it.
    EXPECT_EQ(ref.getLastTarget(), nullptr);

    EXPECT_EQ(ref.resolve(), first);
    EXPECT_EQ(ref.resolve(), first);
    // The first access changed the target from null to first and the second found the same object,
    // so the count goes from 1 to 2, not 3.
    EXPECT_EQ(owner->pings, 2);

    // A changed attribute is seen at the next access.
    ASSERT_EQ(owner->setAttr("target", "second", true), nullptr);
    EXPECT_EQ(ref.resolve(), second); // derived class passes
    EXPECT_EQ(owner->pings, 3);

    // A destroyed target gives null; a new object at the path is found again.
    second->destroy();
    EXPECT_EQ(ref.resolve(), nullptr);
    // Losing the target is a change as well, so the event runs for null too.
    EXPECT_EQ(owner->pings, 4);
    CProbeObject* again = probe(root, "second");
    EXPECT_EQ(ref.resolve(), again);
    EXPECT_EQ(owner->pings, 5);

    // An object of another class is as good as none.
    again->destroy();
    CObject* other = nullptr;
    ASSERT_EQ(root->addChild(other, "test:other", "second", false), nullptr);
    EXPECT_EQ(ref.resolve(), nullptr);
    // There was no access between the destruction and the new child, so the reference sees one
    // step, from again to null, and the count rises by one from 5 to 6.
    EXPECT_EQ(owner->pings, 6);
}

TEST_F(Targets, TargetNameComesFromTheAttributeOrTheDefault)
{
    CTarget<CProbeObject*> byAttr;
    // The owner has no target attribute yet. Naming an attribute is enough to make it the source
    // of the name, so "first" is ignored and the name stays empty.
    byAttr.init(owner, "first", "", nullptr, "target");
    EXPECT_EQ(utf8(byAttr.getTargetName()), ""); // the default is no fallback
    EXPECT_EQ(byAttr.resolve(), nullptr);

    CTarget<CProbeObject*> byDefault;
    ASSERT_EQ(owner->setAttr("target", "second", true), nullptr);
    // With an empty attribute name the default counts, even though the owner now has a target
    // attribute that says "second".
    byDefault.init(owner, "first", "", nullptr, "");
    EXPECT_EQ(utf8(byDefault.getTargetName()), "first");
    EXPECT_EQ(byDefault.resolve(), first);

    CTarget<CProbeObject*> relative;
    // The caret form reaches a sibling: owner and first are both children of root.
    relative.init(owner, "^first", "", nullptr, "");
    EXPECT_EQ(relative.resolve(), first);
}

TEST_F(Targets, RequiredMissingTargetIsReportedOnEveryAccess)
{
    test::CRecordingConsole console;
    CTarget<CProbeObject*> ref;
    ref.init(owner, "", "", nullptr, "target");
    ref.setRequired(true);
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_EQ(ref.resolve(), nullptr);
    // Each access reports afresh with two lines. The name after the colon is blank because the
    // target attribute is not set.
    const Strings twice = {"Target object not found:  (attr: target)", "Owner: owner",
                           "Target object not found:  (attr: target)", "Owner: owner"};
    EXPECT_EQ(console.lines(), twice);

    console.clear();
    // getChecked resolves first, which gives the required target's own report, and then adds its
    // complaint about the null result.
    EXPECT_EQ(ref.getChecked(), nullptr);
    EXPECT_EQ(console.lines(), (Strings{"Target object not found:  (attr: target)", "Owner: owner",
                                        "NULL pointer usage detected!", "Owner: owner", "ObjectName: "}));

    // Without setRequired a missing target is silent in resolve; only getChecked still complains,
    // and it gives the name that was looked for.
    CTarget<CProbeObject*> optional;
    optional.init(owner, "missing", "", nullptr, "");
    console.clear();
    EXPECT_EQ(optional.resolve(), nullptr);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(optional.getChecked(), nullptr);
    EXPECT_EQ(console.lines(), (Strings{"NULL pointer usage detected!", "Owner: owner", "ObjectName: missing"}));

    // A reference without init has no owner, so the report has no owner line and both the name and
    // the attribute are blank.
    CTarget<CProbeObject*> unbound;
    unbound.setRequired(true);
    console.clear();
    EXPECT_EQ(unbound.resolve(), nullptr);
    EXPECT_EQ(console.lines(), Strings{"Target object not found:  (attr: )"});
}

TEST_F(Targets, ListenersMoveOnlyWithInit)
{
    CTarget<CProbeObject*> ref;
    ref.listen("ping", "hook"); // recorded only
    EXPECT_TRUE(owner->listens.isEmpty());

    ASSERT_EQ(owner->setAttr("target", "first", true), nullptr);
    // This init registers what listen recorded before there was an owner to register with.
    ref.init(owner, "", "", nullptr, "target");
    EXPECT_TRUE(listening("first", "ping"));

    ref.listen("fail", "ping"); // bound: registered at once
    EXPECT_TRUE(listening("first", "fail"));

    // A changed attribute alone does not move them.
    ASSERT_EQ(owner->setAttr("target", "second", true), nullptr);
    EXPECT_EQ(ref.resolve(), second);
    EXPECT_TRUE(listening("first", "ping"));
    EXPECT_FALSE(listening("second", "ping"));

    // Binding again takes both listeners off first and registers them for second, the name the
    // attribute holds by now.
    ref.init(owner, "", "", nullptr, "target");
    EXPECT_FALSE(listening("first", "ping"));
    EXPECT_FALSE(listening("first", "fail"));
    EXPECT_TRUE(listening("second", "ping"));
    EXPECT_TRUE(listening("second", "fail"));

    // The registrations reach the sender.
    ASSERT_EQ(second->sendEvent("ping", false), nullptr); // no bridge holder here: not delivered
    ref.reset();
    EXPECT_TRUE(owner->listens.isEmpty());
    ref.init(owner, "", "", nullptr, "target"); // reset emptied the listener map
    EXPECT_TRUE(owner->listens.isEmpty());
}

TEST_F(Targets, SecondListenForAnEventKeepsTheFirstRegistrationUntilInit)
{
    CTarget<CProbeObject*> ref;
    ref.init(owner, "first", "", nullptr, "");
    ref.listen("ping", "hook");
    ref.listen("ping", "ping");
    // takesParams serves as a mark of which handler is registered: 1 for hook, 0 for ping. The
    // second listen replaced the recorded handler but left the live registration alone.
    EXPECT_EQ(owner->listens.find("first")->value.find("ping")->value.takesParams, 1); // "hook"
    ref.init(owner, "first", "", nullptr, "");
    EXPECT_EQ(owner->listens.find("first")->value.find("ping")->value.takesParams, 0); // "ping"
}

TEST_F(Targets, EmptyNameRegistersNothing)
{
    CTarget<CProbeObject*> ref;
    ref.listen("ping", "hook");
    // Neither a default nor an attribute gives a sender name, so the recorded listener has nothing
    // to be registered under.
    ref.init(owner, "", "", nullptr, "");
    EXPECT_TRUE(owner->listens.isEmpty());
    EXPECT_EQ(ref.resolve(), nullptr);
}

TEST_F(Targets, CopiesShareTheListenerMapButNoRegistrations)
{
    CTarget<CProbeObject*> ref;
    ref.init(owner, "first", "", nullptr, "");
    ref.listen("ping", "hook");
    {
        // The copy finds its target without an init of its own. Its destructor runs at the end of
        // this block and must leave the original's registration in place.
        CTarget<CProbeObject*> copy(ref);
        EXPECT_EQ(copy.resolve(), first);
    }
    EXPECT_TRUE(listening("first", "ping")); // the copy unregistered nothing
    // The same check for a copy on the heap, destroyed by delete.
    auto* list = new CTarget<CProbeObject*>(ref);
    delete list;
    EXPECT_TRUE(listening("first", "ping"));
}

TEST_F(Targets, ListsOfReferencesOwnTheirItemsAndCopyWithoutRegistrations)
{
    {
        CPtrArray<CTarget<CProbeObject*>> list;
        list.addNew()->init(owner, "first", "", nullptr, "");
        list[0]->listen("ping", "hook");
        {
            CPtrArray<CTarget<CProbeObject*>> copies;
            copies.appendCopies(list);
            ASSERT_EQ(copies.getCount(), 1);
            EXPECT_EQ(copies[0]->resolve(), first);
        }
        EXPECT_TRUE(listening("first", "ping"));
    }
    // The list deleted its item, whose destructor took the registration away; the copies destroyed
    // earlier had not.
    EXPECT_FALSE(listening("first", "ping"));
}

TEST_F(Targets, DestroyingTheReferenceUnregistersItsListeners)
{
    {
        CTarget<CProbeObject*> ref;
        ref.init(owner, "first", "", nullptr, "");
        ref.listen("ping", "hook");
        EXPECT_TRUE(listening("first", "ping"));
    }
    EXPECT_FALSE(listening("first", "ping"));
}

TEST_F(Targets, ChangeEventOnAnotherObjectAndItsErrorsArePrinted)
{
    test::CRecordingConsole console;
    CTarget<CProbeObject*> ref;
    // Passing second as the receiver sends the change event there, so the owner's counter stays at
    // 0.
    ref.init(owner, "first", "ping", second, "");
    EXPECT_EQ(second->pings, 1);
    EXPECT_EQ(owner->pings, 0);

    CTarget<CProbeObject*> failing;
    // The probe refuses this event, and the error ends up on the console.
    failing.init(owner, "first", "fail", nullptr, "");
    const Strings lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Event refused.");
}

TEST_F(Targets, ViewAreaListenerAsksTheNewTargetForUpdates)
{
    test::CRecordingConsole console;
    CTarget<CProbeObject*> ref;
    ref.listen("view-area-update", "hook");
    // init only binds. The request to the target waits until resolve has found an object to send
    // it to.
    ref.init(owner, "first", "", nullptr, "");
    EXPECT_TRUE(console.lines().empty()); // no target yet: no request
    EXPECT_EQ(ref.resolve(), first);
    const Strings lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unknown event 'request-view-area-updates'."); // probes do not answer it
}

TEST_F(Targets, CastsByKindOfT)
{
    CObject* iface = nullptr;
    {
        // The row with an empty name and null functions ends the table.
        static const CCreatorTableRow table[] = {
            {"test:iface", &createObjectOf<CInterfaceObject>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        // The initialiser of a static local runs once per process, so repeating the test does not
        // register the class again.
        static const bool registered = [] {
            CError* e = CCreatorRegistry::registerTable(table);
            if (e != nullptr)
                releaseError(e);
            return true;
        }();
        (void)registered;
    }
    ASSERT_EQ(root->addChild(iface, "test:iface", "iface", false), nullptr);

    CTarget<IProbeInterface*> toInterface;
    toInterface.init(owner, "iface", "", nullptr, "");
    ASSERT_NE(toInterface.resolve(), nullptr);
    EXPECT_EQ(toInterface.resolve()->answer(), 42);
    // The same reference can be bound anew; first does not implement the interface, so the cast
    // gives null.
    toInterface.init(owner, "first", "", nullptr, "");
    EXPECT_EQ(toInterface.resolve(), nullptr);

    // For CObject itself an object of the otherwise unrelated interface class is accepted as it
    // is.
    CTarget<CObject*> any;
    any.init(owner, "iface", "", nullptr, "");
    EXPECT_EQ(any.resolve(), iface);

    CTarget<CProbeDerived*> derived;
    derived.init(owner, "first", "", nullptr, "");
    EXPECT_EQ(derived.resolve(), nullptr);
    derived.init(owner, "second", "", nullptr, "");
    EXPECT_EQ(derived.resolve(), second);
}

} // namespace
} // namespace zel
