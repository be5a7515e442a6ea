/*
 * Tests the life of an object tree: naming and numbering of children, ids, destruction order,
 * read-only objects, events, the creator registry, template visibility and deferred release
 * through an event bridge. Fixture tests work under a root and a separate shared object, and probe
 * objects write their steps to one common log, which is cleared just before the part under test.
 * The registry tests stand outside the fixture because the registry is global and keeps its
 * entries from test to test. Their tables therefore need tags of their own, since registering a
 * tag twice is an error.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CTestEventBridge.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CProbeDerived;
using test::CProbeObject;
using test::objectLog;
using test::takeErrorLines;
using test::takeErrorMessage;
using test::utf8;

using Strings = std::vector<std::string>;

class ObjectTree : public test::ObjectTreeTest {
protected:
    // Adds the names in order under parent and returns the names the children got.
    Strings addNames(CObject* parent, const Strings& wanted)
    {
        Strings got;
        for (const std::string& name : wanted)
            got.push_back(utf8(plain(parent, name.c_str())->getShortName()));
        return got;
    }
};

TEST_F(ObjectTree, UniqueNamesWithInstanceNumbers)
{
    struct Case {
        Strings wanted;
        Strings expected;
    };
    // A free number that was asked for is kept, otherwise the next one is the highest so far plus
    // one. In the knob row, 0, 1 and 2 are followed by the wanted 7, then 8, and the taken knob#1
    // becomes knob#9. Instance 0 is written without a suffix, and a suffix that is no number is
    // dropped, so "a#x" asks for plain a.
    const Case cases[] = {
        {{"a", "a", "a"}, {"a", "a#1", "a#2"}},
        {{"knob", "knob", "knob", "knob#7", "knob", "knob#1"}, {"knob", "knob#1", "knob#2", "knob#7", "knob#8", "knob#9"}},
        {{"a#5", "a", "a"}, {"a#5", "a", "a#6"}},
        {{"a#0", "a#x", "a"}, {"a", "a#1", "a#2"}},
        {{"", "", ""}, {"", "#1", "#2"}},
    };
    for (const Case& c : cases) {
        CObject* parent = plain(root, "p");
        EXPECT_EQ(addNames(parent, c.wanted), c.expected);
        // Numbers are counted per parent, so a fresh parent keeps the cases independent.
        parent->destroy();
    }
}

TEST_F(ObjectTree, FullNamesJoinTheNamesFromTheRoot)
{
    CObject* a = plain(root, "a");
    CObject* a1 = plain(root, "a");
    CObject* p = plain(root, "p");
    CObject* pa = plain(p, "a");
    CObject* pa1 = plain(p, "a");
    CObject* empty = plain(p, "");
    CObject* rootEmpty = plain(root, "");
    EXPECT_EQ(nameOf(a), "a");
    EXPECT_EQ(nameOf(a1), "a#1");
    EXPECT_EQ(nameOf(pa), "p.a");
    EXPECT_EQ(nameOf(pa1), "p.a#1");
    // An empty name still adds its dot below a named parent. Directly under the root it gives an
    // empty full name, the same as the root's own, so full names are not unique in that case.
    EXPECT_EQ(nameOf(empty), "p.");
    EXPECT_EQ(nameOf(rootEmpty), "");
    EXPECT_EQ(utf8(root->getFullName()), "");
    EXPECT_EQ(utf8(pa1->getShortName()), "a#1");
    EXPECT_EQ(utf8(empty->getShortName()), "");
    EXPECT_EQ(a->parent, root);
    EXPECT_EQ(pa->root, root);
    EXPECT_EQ(pa->context, root->context);
}

TEST_F(ObjectTree, NamesAreReusedOnlyAsTheInstanceMapAllows)
{
    CObject* a = plain(root, "a");
    CObject* a1 = plain(root, "a");
    plain(root, "a");
    a1->destroy();
    // Instances 0 and 2 are left after the destroy, and the new child gets 2 + 1 = 3. The gap at 1
    // is not filled, while the bare name becomes available as soon as instance 0 is gone.
    EXPECT_EQ(nameOf(plain(root, "a")), "a#3");
    a->destroy();
    EXPECT_EQ(nameOf(plain(root, "a")), "a"); // instance 0 is free again
    EXPECT_EQ(root->children.getCount(), 3);
}

TEST_F(ObjectTree, ObjectIdsComeFromTheContextInOrder)
{
    const uint32_t first = plain(root, "x")->objectId;
    EXPECT_EQ(plain(root, "y")->objectId, first + 1);
    EXPECT_EQ(root->objectId, 0u);

    CObject lonely;
    // Ids are handed out by the context, so a tree made without one gives its children the marker
    // value instead.
    lonely.initRoot(nullptr);
    CObject* child = plain(&lonely, "c");
    EXPECT_EQ(child->objectId, CObject::kNoObjectId);
    // This root lives on the stack, so the child is destroyed while its parent still exists.
    child->destroy();
}

TEST_F(ObjectTree, DestroyDeinitsTopDownAndDeletesLastChildFirst)
{
    CProbeObject* parent = probe(root, "p");
    CProbeObject* b = nullptr;
    probe(parent, "a");
    b = probe(parent, "b");
    probe(parent, "c");
    probe(b, "d");
    objectLog().clear();
    parent->destroy();
    // An object is deinitialised before its children and deleted after them. Children go from last
    // to first, and a whole subtree is finished before the next sibling starts: d is gone before b
    // is deleted, and b before a is touched.
    const Strings expected = {
        "deinit p",   "deinit p.c", "delete p.c", "deinit p.b", "deinit p.b.d", "delete p.b.d",
        "delete p.b", "deinit p.a", "delete p.a", "delete p",
    };
    EXPECT_EQ(objectLog(), expected);
    EXPECT_EQ(root->children.getCount(), 0);
    EXPECT_EQ(root->findChild("p"), nullptr);
}

TEST_F(ObjectTree, DestroyHandlesMoreChildrenThanInlineSlots)
{
    CObject* parent = plain(root, "p");
    // The children all ask for the same name, so they become c, c#1 and so on up to c#19, and one
    // destroy must clear the list and the numbered names together.
    for (int i = 0; i < 20; ++i)
        plain(parent, "c");
    EXPECT_EQ(parent->children.getCount(), 20);
    parent->destroy();
    EXPECT_EQ(root->children.getCount(), 0);
}

TEST_F(ObjectTree, InitChildsWithoutSharedObjectMakesTheObjectReadOnly)
{
    CProbeObject* p = probe(root, "p");
    CObject::setSharedObject(nullptr);
    ASSERT_EQ(p->initChilds(), nullptr);
    EXPECT_EQ(p->readOnly, 1);
    // The lack of a shared object is not an error: the step completes and the state moves on, with
    // the read-only flag as the only sign.
    EXPECT_EQ(p->initState, CObject::kStateChilds);

    // The odd address is only compared, not followed. It shows that a refused addChild does not
    // write to the out pointer at all.
    CObject* out = reinterpret_cast<CObject*>(0x1);
    Strings lines = takeErrorLines(p->addChild(out, "test:probe", "c", false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error adding child to read-only object.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CObject( ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), " ) // p");
    EXPECT_EQ(out, reinterpret_cast<CObject*>(0x1));

    // Writes succeed without effect and run no handler.
    objectLog().clear();
    EXPECT_EQ(p->setAttr("a", "1", true), nullptr);
    EXPECT_EQ(p->setAttrInt("b", 1, true), nullptr);
    EXPECT_EQ(p->attrs.find("a"), nullptr);
    EXPECT_TRUE(objectLog().empty());

    CObject::setSharedObject(shared);
    // The flag is worked out anew by initChilds, so setting the shared object alone does not lift
    // it.
    ASSERT_EQ(p->initChilds(), nullptr);
    EXPECT_EQ(p->readOnly, 0);
}

TEST_F(ObjectTree, TagWithoutCreatorMakesPlainObjectWithOneConsoleLine)
{
    test::CRecordingConsole console;
    CObject* p = plain(root, "p");
    ASSERT_TRUE(console.lines().empty()); // "content" is silent

    CObject* made = nullptr;
    // An unknown tag is not a failure: a plain CObject is made, it keeps the tag it was asked for,
    // and the console gets a line. The line ends with the parent's full name unless the parent is
    // the root.
    ASSERT_EQ(root->addChild(made, "no:such-tag", "x", false), nullptr);
    EXPECT_EQ(console.lines(), Strings{"Creating CObject 'x' (tag 'no:such-tag')"});
    // typeid compares the exact class, whereas a dynamic_cast to CObject would also accept any
    // derived one.
    EXPECT_EQ(typeid(*made), typeid(CObject));
    EXPECT_EQ(utf8(made->tag), "no:such-tag");

    console.clear();
    ASSERT_EQ(p->addChild(made, "Test:probe", "y", false), nullptr); // tags compare exactly
    ASSERT_EQ(p->addChild(made, "test:probe ", "z", false), nullptr);
    ASSERT_EQ(p->addChild(made, "template", "t", false), nullptr);
    EXPECT_EQ(console.lines(), (Strings{"Creating CObject 'y' (tag 'Test:probe') // p",
                                        "Creating CObject 'z' (tag 'test:probe ') // p"}));
    EXPECT_EQ(typeid(*made), typeid(CObject));
}

TEST_F(ObjectTree, FailedCreateIsAnErrorWithoutAChild)
{
    CObject* made = nullptr;
    // Here the tag does have a creator, and that creator returns no object. This is an error, in
    // contrast to a tag without a creator.
    const Strings lines = takeErrorLines(root->addChild(made, "test:null", "n", false));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Object of tag 'test:null' could not be created.");
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(root->children.getCount(), 0);
}

TEST_F(ObjectTree, PlainAndRootObjectsAnswerOnlyReleaseChildBridged)
{
    CObject* p = plain(root, "p");
    EXPECT_EQ(takeErrorMessage(p->runEvent("ping")), "Unknown event 'ping'.");
    EXPECT_EQ(takeErrorMessage(root->runEvent("ping")), "Unknown event 'ping'.");
    CAttrMap params;
    // The set names no child, and the event still succeeds without doing anything.
    EXPECT_EQ(p->runEvent("release-child-bridged", &params), nullptr);
    EXPECT_EQ(root->events->getCount(), 1);

    objectLog().clear();
    // No handler is declared for this name, yet the value is stored and can be read back as a
    // number.
    ASSERT_EQ(p->setAttr("a", "5", true), nullptr);
    EXPECT_EQ(p->getAttrInt("a"), 5);
    EXPECT_TRUE(objectLog().empty());
}

TEST_F(ObjectTree, UnknownEventErrorCarriesLocationAndFullName)
{
    CProbeObject* p = probe(root, "p");
    const Strings lines = takeErrorLines(p->runEvent("nope"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unknown event 'nope'.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CObject( ", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), " ) // p");
}

TEST_F(ObjectTree, EventsRunWithOrWithoutParameters)
{
    CProbeObject* p = probe(root, "p");
    objectLog().clear();
    CAttrMap params;
    params.setText("k", "v");
    ASSERT_EQ(p->runEvent("ping-p"), nullptr);         // no parameters: an empty set
    ASSERT_EQ(p->runEvent("ping-p", &params), nullptr); // the caller's set
    ASSERT_EQ(p->runEvent("ping", &params), nullptr);   // the object alone
    // ping-p sees the parameter set and logs its size, 0 and then 1, while the handler of ping
    // does not receive the set passed to it.
    EXPECT_EQ(objectLog(), (Strings{"ping-p p count=0", "ping-p p count=1", "ping p"}));

    // A handler's error gains the schema line, then the caller's.
    const Strings lines = takeErrorLines(p->runEvent("fail"));
    ASSERT_EQ(lines.size(), 4u); // message, raise site, schema line, runEvent
    EXPECT_EQ(lines[0], "Event refused.");
    EXPECT_EQ(lines[3].rfind("Sources/Core/CObject( ", 0), 0u);
}

TEST_F(ObjectTree, DerivedDeclarationReplacesTheBaseEntryForItsClassOnly)
{
    CProbeObject* base = probe(root, "base");
    CProbeObject* derived = probe(root, "derived", "test:probe-derived");
    ASSERT_NE(dynamic_cast<CProbeDerived*>(derived), nullptr);
    objectLog().clear();
    ASSERT_EQ(base->setAttr("a", "1", true), nullptr);
    ASSERT_EQ(derived->setAttr("a", "2", true), nullptr);
    ASSERT_EQ(derived->setAttr("b", "3", true), nullptr);
    // The derived class declares a again, and its handler runs instead of the base one, not in
    // addition to it. It still inherits the handler for b, and base objects keep their own handler
    // for a.
    EXPECT_EQ(objectLog(), (Strings{"attr a=1 @base", "derived a=2", "attr b=3 @derived"}));
}

TEST(CreatorRegistryTest, DuplicateTagKeepsTheFirstAndStopsItsTable)
{
    test::registerTestCreators();
    const CCreatorEntry* before = CCreatorRegistry::find("test:probe");
    ASSERT_NE(before, nullptr);
    // Both values are copied out first, so the later comparison does not read the old state
    // through a pointer to the entry under test.
    const auto firstCreate = before->create;
    const auto firstDescriptor = before->descriptor;

    const Strings lines = takeErrorLines(
        CObject::registerCreator("test:probe", &createObjectOf<test::COtherObject>, CCreatorRegistry::addClassDescriptor()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Creator for 'test:probe' has already been registered.");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CObject( ", 0), 0u);
    EXPECT_EQ(lines[1].back(), ')'); // no object context
    EXPECT_EQ(CCreatorRegistry::find("test:probe")->create, firstCreate);
    EXPECT_EQ(CCreatorRegistry::find("test:probe")->descriptor, firstDescriptor);

    // Counted only now, because the attempt above added a descriptor of its own.
    const int32_t descriptors = CCreatorRegistry::getDescriptorCount();
    // The row with the empty tag ends the table. Rows before the duplicate stay registered when
    // the table stops, as there is no rollback.
    static const CCreatorTableRow table[] = {
        {"test:dup-first", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"test:probe", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"test:dup-after", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"", nullptr, nullptr},
    };
    EXPECT_EQ(takeErrorMessage(CCreatorRegistry::registerTable(table)),
              "Creator for 'test:probe' has already been registered.");
    EXPECT_NE(CCreatorRegistry::find("test:dup-first"), nullptr);
    EXPECT_EQ(CCreatorRegistry::find("test:dup-after"), nullptr);
    // A descriptor was made for the failing row too, none for the rows after it.
    EXPECT_EQ(CCreatorRegistry::getDescriptorCount(), descriptors + 2);
}

TEST(CreatorRegistryTest, SharedFunctionsGetSeparateEqualDescriptors)
{
    test::registerTestCreators();
    static const CCreatorTableRow table[] = {
        {"test:twin-1", &createObjectOf<CProbeObject>, &CProbeObject::declareAttributes},
        {"test:twin-2", &createObjectOf<CProbeObject>, &CProbeObject::declareAttributes},
        {"", nullptr, nullptr},
    };
    ASSERT_EQ(CCreatorRegistry::registerTable(table), nullptr);
    const CClassDescriptor* d1 = CCreatorRegistry::find("test:twin-1")->descriptor;
    const CClassDescriptor* d2 = CCreatorRegistry::find("test:twin-2")->descriptor;
    // The rows share the same functions but not the descriptor, so a change to one tag's schema
    // would not show up in the other's.
    ASSERT_NE(d1, d2);
    std::string names1, names2;
    for (auto& n : d1->events)
        names1 += utf8(n.key) + ";";
    for (auto& n : d2->events)
        names2 += utf8(n.key) + ";";
    EXPECT_EQ(names1, names2);
    // The names are joined in the map's own order, so this checks the order as well as the set.
    // The last one comes from the base class, as plain objects answer it too.
    EXPECT_EQ(names1, "fail;hook;ping;ping-p;release-child-bridged;");
    EXPECT_EQ(d1->attrHandlers.getCount(), 4);
    EXPECT_EQ(d1->findAttrHandler("a"), d2->findAttrHandler("a"));
}

// A table's schemas wait for the first look-up of their tag: registration declares nothing, and
// threads that look a tag up at once all get the whole schema, declared exactly once.
std::atomic<int> lazyDeclareCalls{0};

void declareCountedProbe(CClassDescriptor* descriptor)
{
    // The counter is atomic because several threads could arrive here together if the once-only
    // rule were broken.
    lazyDeclareCalls.fetch_add(1);
    // Long enough for the other threads to arrive while the schema is half made.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CProbeObject::declareAttributes(descriptor);
}

TEST(CreatorRegistryTest, SchemasAreDeclaredOnceOnTheFirstLookUp)
{
    test::registerTestCreators();
    static const CCreatorTableRow table[] = {
        {"test:lazy-1", &createObjectOf<CProbeObject>, &declareCountedProbe},
        {"test:lazy-2", &createObjectOf<CProbeObject>, &declareCountedProbe},
        {"", nullptr, nullptr},
    };
    // Counting starts from zero here, and the two rows share this counter, so the totals below
    // cover both tags.
    lazyDeclareCalls = 0;
    ASSERT_EQ(CCreatorRegistry::registerTable(table), nullptr);
    EXPECT_EQ(lazyDeclareCalls.load(), 0);

    constexpr int kThreads = 6;
    // -1 means that a thread stored nothing and -2 that the tag was not found. The vector has its
    // full size before the threads start and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<int32_t> attrCounts(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&attrCounts, i] {
            const CCreatorEntry* entry = CCreatorRegistry::find("test:lazy-1");
            attrCounts[size_t(i)] = entry != nullptr ? entry->descriptor->attrHandlers.getCount() : -2;
        });
    // Joining makes the slots and the counter final before they are read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(lazyDeclareCalls.load(), 1) << "only the looked-up tag, once";
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(attrCounts[size_t(i)], 4) << "thread " << i << " saw a half-made schema";

    // An object made by the tag answers its schema's events.
    CObject* root = new CObject;
    root->initRoot(new CObjectContext);
    CObject* made = nullptr;
    ASSERT_EQ(root->addChild(made, "test:lazy-2", "x", false), nullptr);
    // Adding a child looks up the second tag for the first time, which gives one declaration more:
    // 1 + 1 = 2.
    EXPECT_EQ(lazyDeclareCalls.load(), 2);
    EXPECT_NE(dynamic_cast<CProbeObject*>(made), nullptr);
    // The object points at the descriptor's own event map rather than at a copy, so the descriptor
    // has to outlive the objects made from it.
    EXPECT_EQ(made->events, &CCreatorRegistry::find("test:lazy-2")->descriptor->events);
    EXPECT_NE(made->events->find(CString("ping")), nullptr);
    root->destroy();
}

TEST_F(ObjectTree, InsidePathTests)
{
    CObject* a = plain(root, "a");
    CObject* b = plain(a, "b");
    // The empty path stands for the root. The two tests differ only when the path is the object's
    // own full name: a.b is at "a.b" but not inside it.
    EXPECT_TRUE(b->isInsidePath(""));
    EXPECT_TRUE(b->isAtOrInsidePath(""));
    EXPECT_TRUE(b->isInsidePath("a"));
    EXPECT_FALSE(b->isInsidePath("a.b"));
    EXPECT_TRUE(b->isAtOrInsidePath("a.b"));
    // A trailing dot is not skipped here, although findObject accepts it.
    EXPECT_FALSE(b->isInsidePath("a."));
    EXPECT_FALSE(b->isAtOrInsidePath("a."));
    EXPECT_FALSE(b->isInsidePath("ab"));
}

TEST_F(ObjectTree, TemplatesAreVisibleFromDescendantsAndTheSharedObject)
{
    CObject* a = plain(root, "a");
    CObject* b = plain(a, "b");
    CObject* t = plain(a, "t");
    // The entries are put straight into the maps. The look-up goes from the object up through its
    // ancestors and also tries the shared object, but it does not go down, so the root cannot see
    // a's entry.
    a->templates.findOrInsert("local")->value = t;
    shared->templates.findOrInsert("global")->value = t;
    EXPECT_TRUE(b->hasTemplate("local"));
    EXPECT_TRUE(b->hasTemplate("global"));
    EXPECT_FALSE(root->hasTemplate("local"));
    EXPECT_FALSE(b->hasTemplate("none"));
    // The shared map points to an object of the other tree, so the entry is removed before the
    // fixture takes that tree apart.
    shared->templates.clear();
}

TEST_F(ObjectTree, ReleaseBridgedWithoutBridgeDoesNothing)
{
    CObject* a = plain(root, "a");
    // Without a bridge there is nobody to carry the request, so the call is dropped and the object
    // is not destroyed directly instead.
    root->releaseBridged();
    a->releaseBridged();
    EXPECT_EQ(root->findChild("a"), a);
}

TEST_F(ObjectTree, ReleaseBridgedDestroysLaterOnTheOwningThread)
{
    test::CTestEventBridge bridge(test::CTestEventBridge::Mode::Pumped);
    CObject* handlerObject = nullptr;
    ASSERT_EQ(root->addChild(handlerObject, "test:bridge-handler", "bridge", false), nullptr);
    // The cast relies on this tag making a bridge handler object. The victim sits two levels below
    // it, so the bridge need not be its direct parent.
    bridge.attach(static_cast<CObjectEventBridgeHandler*>(handlerObject));
    CObject* p = plain(handlerObject, "p");
    CObject* victim = plain(p, "victim");

    victim->releaseBridged();
    victim->releaseBridged();
    EXPECT_EQ(p->findChild("victim"), victim); // nothing happens before the bridge runs
    // Both requests were queued and both are counted. The first destroys the victim, and the
    // second finds no such child and must pass without an error.
    EXPECT_EQ(bridge.pump(), 2);
    EXPECT_EQ(p->findChild("victim"), nullptr);
    EXPECT_TRUE(bridge.takeErrors().empty());
    // Detached while the handler object still exists, because the fixture's teardown comes only
    // after the test body.
    bridge.attach(nullptr);
}

} // namespace
} // namespace zel
