/*
 * Checks how paths and child names lead to objects, and how paths turn into full names. SetUp
 * builds a, a.b and a.c under the root again for each test, and the path tables ask from several
 * of these nodes because the start matters for . and ^ steps. findObject answers with an object or
 * null, while getAbsolutePath answers with text and can name something that does not exist.
 */
#include <string>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "support/CObjectTestKit.h"

namespace zel {
namespace {

using test::utf8;

// A root with the child a, and under a the children b and c.
class ObjectPath : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        a = plain(root, "a");
        b = plain(a, "b");
        c = plain(a, "c");
    }

    CObject* a = nullptr;
    CObject* b = nullptr;
    CObject* c = nullptr;
};

TEST_F(ObjectPath, FindObjectTable)
{
    struct Case {
        const char* path;
        CObject* from;
        CObject* expected;
    };
    // A path that begins with a name starts at the root, not at the caller: from b, "a.b" is b
    // again. Extra dots between or after names are skipped, but an empty path finds nothing.
    const Case cases[] = {
        {"", b, nullptr},     {".", b, b},         {"^", b, a},           {"^^", b, root},
        {"^.^", b, root},     {"^", root, nullptr}, {"a.b", b, b},        {"/a.b", b, b},
        {".^^a.b", b, b},     {"^b", c, b},        {"a.", b, a},          {"a..b", b, b},
        {"a.b.", b, b},       {".x^a", a, a},      {"a/b", b, nullptr},   {"a.z", b, nullptr},
        {"a", root, a},       {"a.c", shared, nullptr},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.from->findObject(k.path), k.expected) << "'" << k.path << "' from " << nameOf(k.from);
}

TEST_F(ObjectPath, SharedPrefixStartsAtTheSharedTree)
{
    CObject* project = plain(shared, "project");
    EXPECT_EQ(b->findObject("shared::"), shared);
    EXPECT_EQ(b->findObject("shared::project"), project);
    EXPECT_EQ(shared->findObject("project"), project); // the shared root's own tree
    CObject::setSharedObject(nullptr);
    EXPECT_EQ(b->findObject("shared::"), nullptr);
    EXPECT_EQ(utf8(b->getAbsolutePath("shared::x")), "");
    // The shared object is a static setting, so it is put back before the fixture tears down.
    CObject::setSharedObject(shared);
}

TEST_F(ObjectPath, GetAbsolutePathTable)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // An unknown first name leaves an empty first part, so "x.y" becomes ".x.y". Once a is found
    // the rest is kept, as in "a.x.y".
    const Case cases[] = {
        {"", ""},        {".", "a.b"},     {"a.b", "a.b"}, {"a.z", "a.z"},   {"x.y", ".x.y"},
        {"a/c", ".c"},   {"a.", ""},       {"^", "a"},     {"^^", ""},       {"a.x.y", "a.x.y"},
        {"/a.c", "a.c"}, {"..", "a.b"},    {"^c", "a.c"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(utf8(b->getAbsolutePath(k.path)), k.expected) << "'" << k.path << "'";
    EXPECT_EQ(utf8(c->getAbsolutePath("shared::x")), ".x");
}

TEST_F(ObjectPath, FindChildByInstance)
{
    CObject* p = plain(root, "p");
    CObject* knob = plain(p, "knob");
    CObject* knob1 = plain(p, "knob");
    CObject* knob2 = plain(p, "knob");
    EXPECT_EQ(p->findChild("knob"), knob);
    // The three children hold instances 0, 1 and 2. A bare # picks the last one, and a number
    // after it may be hexadecimal.
    EXPECT_EQ(p->findChild("knob#"), knob2);
    EXPECT_EQ(p->findChild("knob#1"), knob1);
    EXPECT_EQ(p->findChild("knob#0x1"), knob1);
    EXPECT_EQ(p->findChild("knob#0"), knob);
    EXPECT_EQ(p->findChild("knob#x"), nullptr);
    EXPECT_EQ(p->findChild("knob#5"), nullptr);
    EXPECT_EQ(p->findChild("knobs"), nullptr);
    knob->destroy();
    // With instance 0 gone, the bare name falls to the lowest one left.
    EXPECT_EQ(p->findChild("knob"), knob1);
    EXPECT_EQ(root->findObject("p.knob#2"), knob2);
}

TEST_F(ObjectPath, ResolveFullName)
{
    // The old text shows that the result is overwritten, even when the path finds nothing.
    CString out("junk");
    b->resolveFullName("^c", out);
    EXPECT_EQ(utf8(out), "a.c");
    b->resolveFullName("nothing", out);
    EXPECT_EQ(utf8(out), "");
}

TEST_F(ObjectPath, NameWithDotIsUnlinkedCleanlyOnDestroy)
{
    // Dots in names are accepted; such a child is not reachable by path but must still leave
    // its parent's name map when destroyed.
    CObject* odd = plain(a, "x.y");
    EXPECT_EQ(utf8(odd->getFullName()), "a.x.y");
    EXPECT_EQ(a->findChild("x.y"), odd);
    odd->destroy();
    EXPECT_EQ(a->findChild("x.y"), nullptr);
    EXPECT_EQ(a->childNames.getCount(), 2);
}

} // namespace
} // namespace zel
