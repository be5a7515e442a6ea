#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CAttrDoubler.h"
#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "support/CObjectTestKit.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CProbeObject;
using test::objectLog;
using test::takeErrorLines;
using test::utf8;
using Strings = std::vector<std::string>;

void registerDoubler()
{
    static const bool done = [] {
        test::registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"test:attr-doubler", &createObjectOf<CAttrDoubler>, &CAttrDoubler::declareAttributes},
            {"", nullptr, nullptr},
        };
        test::registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

bool isLocation(const std::string& line, const char* file, const std::string& context)
{
    const std::string head = std::string(file) + "( ";
    const std::string tail = " ) // " + context;
    return line.compare(0, head.size(), head) == 0 && line.size() >= tail.size()
        && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// root: a, b (probes), g.d (the doubler's parent)
class AttrDoubler : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerDoubler();
        ObjectTreeTest::SetUp();
        a = probe(root, "a");
        b = probe(root, "b");
        g = probe(root, "g");
        objectLog().clear();
    }

    // Made like the document loader makes it: attributes queued, then init, initAttrs.
    CError* make(const char* target, const char* attr, const char* value)
    {
        CAttrMap attrs;
        attrs.setText("target", target);
        attrs.setText("attr", attr);
        if (value != nullptr)
            attrs.setText("value", value);
        return g->createChild(doubler, "test:attr-doubler", "d", false, nullptr, &attrs);
    }

    CProbeObject* a = nullptr;
    CProbeObject* b = nullptr;
    CProbeObject* g = nullptr;
    CAttrDoubler* doubler = nullptr;
};

TEST_F(AttrDoubler, CopiesValueToEveryTargetInOrder)
{
    // Relative and absolute paths, extra blanks dropped; the first copy runs with the queued
    // "value" handler, right after the targets are known.
    ASSERT_EQ(make("  ^^b   /a ", "x", "3"), nullptr);
    EXPECT_EQ(doubler->getTargetCount(), 2);
    EXPECT_EQ(objectLog(), (Strings{"attr x=3 @b", "attr x=3 @a"}));

    objectLog().clear();
    ASSERT_EQ(doubler->setAttr("value", "4", true), nullptr);
    EXPECT_EQ(objectLog(), (Strings{"attr x=4 @b", "attr x=4 @a"}));
    EXPECT_EQ(utf8(a->getAttrString("x")), "4");
    EXPECT_EQ(utf8(b->getAttrString("x")), "4");
}

TEST_F(AttrDoubler, FollowsASchemeLinkInValue)
{
    ASSERT_EQ(g->setAttr("height", "120", true), nullptr);
    ASSERT_EQ(make("a", "scroller-height", "{*/^ height}"), nullptr);
    EXPECT_EQ(a->getAttrInt("scroller-height"), 120);
    ASSERT_EQ(g->setAttr("height", "95", true), nullptr);
    EXPECT_EQ(a->getAttrInt("scroller-height"), 95);
}

TEST_F(AttrDoubler, ValueBeforeInitialisationCopiesNothing)
{
    CObject* made = nullptr;
    ASSERT_EQ(g->addChild(made, "test:attr-doubler", "d", false), nullptr);
    auto* d = static_cast<CAttrDoubler*>(made);
    ASSERT_EQ(d->setAttr("target", "a", true), nullptr);
    ASSERT_EQ(d->setAttr("attr", "x", true), nullptr);
    ASSERT_EQ(d->setAttr("value", "1", true), nullptr);
    EXPECT_TRUE(objectLog().empty());
    ASSERT_EQ(d->init(), nullptr);
    // "target" and "attr" are read once, by init.
    ASSERT_EQ(d->setAttr("attr", "b", true), nullptr);
    ASSERT_EQ(d->setAttr("value", "2", true), nullptr);
    EXPECT_EQ(objectLog(), Strings{"attr x=2 @a"});
}

TEST_F(AttrDoubler, MissingTargetsFailInitialisation)
{
    struct Case {
        const char* target;
        const char* message;
        int targetsKept;
    };
    const Case cases[] = {
        {"", "No target objects specified.", 0},
        {"   ", "No target objects specified.", 0},
        {"a nowhere b", "Target object 'nowhere' not found.", 1},
        {"/a ^missing", "Target object '^missing' not found.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        objectLog().clear();
        const Strings lines = takeErrorLines(make(c.target, "x", "5"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_TRUE(isLocation(lines[1], "Sources/Core/CAttrDoubler", "g.d")) << lines[1];
        // The failed doubler stays in the tree with the targets found before the missing one,
        // but initialisation ended before "attr" was taken: no copy now or later.
        ASSERT_NE(doubler, nullptr);
        EXPECT_EQ(doubler->getTargetCount(), c.targetsKept);
        ASSERT_EQ(doubler->setAttr("value", "6", true), nullptr);
        EXPECT_TRUE(objectLog().empty());
        doubler->destroy();
        doubler = nullptr;
    }
}

TEST_F(AttrDoubler, FirstFailedCopyEndsTheLoop)
{
    CAttrDoubler* second = nullptr;
    CAttrMap attrs;
    attrs.setText("target", "a b");
    attrs.setText("attr", "fail-attr");
    ASSERT_EQ(g->createChild(second, "test:attr-doubler", "second", false, nullptr, &attrs), nullptr);

    const Strings lines = takeErrorLines(second->setAttr("value", "1", true));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Attribute refused.");
    bool hasApplyLine = false;
    for (const std::string& line : lines)
        hasApplyLine = hasApplyLine || isLocation(line, "Sources/Core/CAttrDoubler", "g.second");
    EXPECT_TRUE(hasApplyLine);
    // b was never reached: it has no "fail-attr".
    EXPECT_TRUE(b->getAttrString("fail-attr").isEmpty());
    EXPECT_FALSE(a->getAttrString("fail-attr").isEmpty());
}

TEST_F(AttrDoubler, DestroyedTargetIsSkipped)
{
    ASSERT_EQ(make("a b", "x", "1"), nullptr);
    a->destroy();
    a = nullptr;
    EXPECT_EQ(doubler->findTarget(0), nullptr);
    objectLog().clear();
    ASSERT_EQ(doubler->setAttr("value", "2", true), nullptr);
    EXPECT_EQ(objectLog(), Strings{"attr x=2 @b"});

    // A new object under the old name is another object: it is not written.
    CProbeObject* again = probe(root, "a");
    ASSERT_EQ(utf8(again->getFullName()), "a");
    objectLog().clear();
    ASSERT_EQ(doubler->setAttr("value", "3", true), nullptr);
    EXPECT_EQ(objectLog(), Strings{"attr x=3 @b"});
    EXPECT_TRUE(again->getAttrString("x").isEmpty());
}

TEST_F(AttrDoubler, TargetsInTheSharedTreeAndTheRoot)
{
    CObject* sharedChild = nullptr;
    ASSERT_EQ(shared->addChild(sharedChild, "test:probe", "prefs", false), nullptr);
    ASSERT_EQ(make("shared::prefs ^^ /", "x", "9"), nullptr);
    EXPECT_EQ(doubler->getTargetCount(), 3);
    EXPECT_EQ(doubler->findTarget(0), sharedChild);
    EXPECT_EQ(doubler->findTarget(1), root);
    EXPECT_EQ(doubler->findTarget(2), root);
    EXPECT_EQ(sharedChild->getAttrInt("x"), 9);
    EXPECT_EQ(root->getAttrInt("x"), 9);
}

TEST_F(AttrDoubler, CopyLeadingBackToValueEnds)
{
    // Aimed at its own "value", or two doublers at each other's: each copy would set "value"
    // again and run the copy again.
    ASSERT_EQ(make(".", "value", "1"), nullptr);
    ASSERT_EQ(doubler->setAttr("value", "2", true), nullptr);
    EXPECT_EQ(doubler->getAttrInt("value"), 2);

    CObject* first = nullptr;
    CObject* second = nullptr;
    ASSERT_EQ(g->addChild(first, "test:attr-doubler", "first", false), nullptr);
    ASSERT_EQ(g->addChild(second, "test:attr-doubler", "second", false), nullptr);
    for (CObject* d : {first, second}) {
        ASSERT_EQ(d->setAttr("target", d == first ? "^second" : "^first", true), nullptr);
        ASSERT_EQ(d->setAttr("attr", "value", true), nullptr);
        ASSERT_EQ(d->init(), nullptr);
    }
    ASSERT_EQ(first->setAttr("value", "7", true), nullptr);
    EXPECT_EQ(second->getAttrInt("value"), 7);
    EXPECT_EQ(first->getAttrInt("value"), 7);
}

} // namespace
} // namespace zel
