/*
 * Tests typed object look-up and the making of children from class tags and run-time templates.
 * The fixture installs a fake body reader, so a template's content comes from a FakeBody on the
 * test's stack: addTemplate stores its address in the record, and createChild later reaches it
 * through the reader's two callbacks. Results are judged by the returned error chain, by what is
 * left in the out pointer, and by the shared object log, which records the order of the init steps
 * and attribute handlers.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CTemplateRecord.h"
#include "support/CObjectTestKit.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CProbeDerived;
using test::CProbeObject;
using test::COtherObject;
using test::objectLog;
using test::takeErrorLines;
using test::takeErrorMessage;
using test::utf8;

using Strings = std::vector<std::string>;

// A template body for tests: attributes and child elements, read by a fake body reader in
// place of the document loader.
struct FakeBody {
    CAttrMap attrs;
    std::vector<std::pair<const char*, const char*>> children; // tag, name
};

// Undoes the cast made in addTemplate. It is valid only for records whose body points to a
// FakeBody that is still alive.
const FakeBody& bodyOf(const CTemplateRecord& record)
{
    return *reinterpret_cast<const FakeBody*>(record.body);
}

// The const_cast is there because setAttrs takes a pointer to a non-const map, while the record
// gives read-only access to its body.
CError* fakeApplyAttributes(CObject* object, const CTemplateRecord& record)
{
    return object->setAttrs(const_cast<CAttrMap*>(&bodyOf(record).attrs), false);
}

// Takes each listed child through init, initAttrs and initChilds in that order before starting the
// next. The first error ends the loop and is passed up, and children added before it stay in
// place.
CError* fakeCreateChildren(CObject* object, const CTemplateRecord& record)
{
    for (const auto& [tag, name] : bodyOf(record).children) {
        CObject* child = nullptr;
        if (CError* e = object->addChild(child, tag, name, false))
            return e;
        if (CError* e = child->init())
            return e;
        if (CError* e = child->initAttrs())
            return e;
        if (CError* e = child->initChilds())
            return e;
        // The three init calls are made by hand here, so the final state is set by hand too.
        child->initState = CObject::kStateLoaded;
    }
    return nullptr;
}

const CTemplateBodyReader fakeReader = {&fakeApplyAttributes, &fakeCreateChildren, nullptr};

class ObjectTemplates : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        CTemplateRecord::setBodyReader(&fakeReader);
        owner = probe(root, "owner");
        // Drops what the setup itself logged, so that tests can compare the whole log with their
        // own steps.
        objectLog().clear();
    }

    void TearDown() override
    {
        // The base teardown runs first, so the reader is still installed while it works.
        test::ObjectTreeTest::TearDown();
        CTemplateRecord::setBodyReader(nullptr);
    }

    // A run-time template named name at parent, whose instances get baseTag.
    CObject* addTemplate(CObject* parent, const char* name, const char* baseTag, FakeBody& body)
    {
        CObject* t = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(parent->addChild(t, "template", name, false), nullptr);
        t->templateRecord = new CTemplateRecord;
        t->templateRecord->baseTag = baseTag;
        t->templateRecord->inPlace = 1;
        // Only the address is kept, so the caller's body must outlive any child creation that uses
        // this template.
        t->templateRecord->body = reinterpret_cast<const uint8_t*>(&body);
        // This map entry is what makes the template findable by name. The key is the short name
        // the child really got, which has an instance number if the wanted name was taken.
        parent->templates.findOrInsert(t->getShortName())->value = t;
        return t;
    }

    CProbeObject* owner = nullptr;
};

TEST_F(ObjectTemplates, FindObjectByAttrOutcomes)
{
    CProbeObject* derived = probe(root, "derived", "test:probe-derived");
    CObject* other = nullptr;
    ASSERT_EQ(root->addChild(other, "test:other", "other", false), nullptr);
    CObject* project = plain(shared, "project");

    // Starting from a non-null value makes it visible whether the call writes null or leaves the
    // pointer alone.
    CProbeObject* out = owner;
    EXPECT_EQ(owner->findObjectByAttr(out, "target", false), nullptr);
    EXPECT_EQ(out, nullptr);

    out = owner;
    const Strings lines = takeErrorLines(owner->findObjectByAttr(out, "target", true));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Object name attribute 'target' cannot be empty at owner.");
    // The tail is " ) // " with 6 characters plus "owner" with 5, hence 11. The text before it
    // holds the source location and is not compared in full.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 11), " ) // owner");
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(owner->setAttr("target", "", true), nullptr); // empty text is absent
    EXPECT_EQ(owner->findObjectByAttr(out, "target", false), nullptr);

    // The attribute is optional in this call, but once it has text, a path that finds nothing is
    // an error. The message shows the text as given and then its absolute path, which starts with
    // a dot because x is unknown.
    ASSERT_EQ(owner->setAttr("target", "x.y", true), nullptr);
    out = owner;
    EXPECT_EQ(takeErrorMessage(owner->findObjectByAttr(out, "target", false)),
              "Name attribute 'target' refers to a non-existent object 'x.y' ('.x.y') at owner.");
    EXPECT_EQ(out, owner); // left as it was

    ASSERT_EQ(owner->setAttr("target", "derived", true), nullptr);
    EXPECT_EQ(owner->findObjectByAttr(out, "target", true), nullptr);
    EXPECT_EQ(out, derived);

    ASSERT_EQ(owner->setAttr("target", "other", true), nullptr);
    EXPECT_EQ(takeErrorMessage(owner->findObjectByAttr(out, "target", true)),
              "Name attribute 'target' refers to object 'other' ('other') of incompatible type at owner.");
    // A wrong class clears the pointer, unlike a path that finds nothing, which leaves it as it
    // was.
    EXPECT_EQ(out, nullptr);

    CObject* any = nullptr;
    EXPECT_EQ(owner->findObjectByAttr(any, "target", true), nullptr); // no class test for CObject
    EXPECT_EQ(any, other);

    ASSERT_EQ(owner->setAttr("target", "shared::project", true), nullptr);
    EXPECT_EQ(owner->findObjectByAttr(any, "target", true), nullptr);
    EXPECT_EQ(any, project);
}

TEST_F(ObjectTemplates, FindObjectCheckedOutcomes)
{
    CObject* other = nullptr;
    ASSERT_EQ(root->addChild(other, "test:other", "other", false), nullptr);
    CProbeObject* out = owner;

    const Strings lines = takeErrorLines(owner->findObjectChecked(out, ""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unable to find object '' ('') at owner.");
    // rfind with position 0 can match only at the start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(lines[1].rfind("Sources/Core/CObject( ", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 11), " ) // owner");
    EXPECT_EQ(out, owner);

    EXPECT_EQ(takeErrorMessage(owner->findObjectChecked(out, "other")),
              "Incompatible type of object 'other' ('other') at owner.");
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(owner->findObjectChecked(out, "."), nullptr);
    EXPECT_EQ(out, owner);
}

TEST_F(ObjectTemplates, CreateChildWithoutTemplate)
{
    CProbeObject* out = owner;
    // The last argument demands a template, so an unknown name fails before a child is added, and
    // the out pointer is cleared.
    EXPECT_EQ(takeErrorMessage(owner->createChild(out, "tpl", "c", true)), "Run-time template 'tpl' does not exist.");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(owner->children.getCount(), 0);

    // Without the template check the tag is a class tag.
    ASSERT_EQ(owner->createChild(out, "test:probe", "c", false), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->initState, CObject::kStateChilds);
    EXPECT_EQ(objectLog(), (Strings{"init owner.c", "initAttrs owner.c", "initChilds owner.c"}));

    // The tag is registered, but its creator yields no object, which is reported as an error
    // rather than replaced by a plain object.
    EXPECT_EQ(takeErrorMessage(owner->createChild(out, "test:null", "n", false)),
              "Object of tag 'test:null' could not be created.");
    EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectTemplates, CreateChildFromTemplateAppliesAttributesInOrder)
{
    FakeBody body;
    body.attrs.setText("a", "template");
    body.attrs.setText("x", "template");
    body.children = {{"test:probe", "inner"}};
    addTemplate(root, "tpl", "test:probe", body);

    // Key a is set in all three sources, x in two and b in one, which shows the precedence: attrs
    // is weakest, the template overrides it, and init overrides both.
    CAttrMap attrs;
    attrs.setText("a", "attrs");
    attrs.setText("b", "attrs");
    attrs.setText("x", "attrs");
    CAttrMap init;
    init.setText("a", "init");

    CProbeObject* out = nullptr;
    ASSERT_EQ(owner->createChild(out, "tpl", "c", true, &init, &attrs), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->templateSource, root->templates.find("tpl")->value);
    EXPECT_EQ(utf8(out->tag), "test:probe");
    // The child holds the address of the caller's map, not a copy, so the map has to stay alive
    // while the child may still read it.
    EXPECT_EQ(out->initAttrMap, &init);
    EXPECT_EQ(utf8(out->getAttrString("a")), "init");
    EXPECT_EQ(utf8(out->getAttrString("b")), "attrs");
    EXPECT_EQ(utf8(out->getAttrString("x")), "template");
    // Each handler ran once, with the final value; the template's children come after them.
    const Strings expected = {"init owner.c",          "initAttrs owner.c",     "attr x=template @owner.c",
                              "attr b=attrs @owner.c", "attr a=init @owner.c",  "init owner.c.inner",
                              "initAttrs owner.c.inner", "initChilds owner.c.inner", "initChilds owner.c"};
    EXPECT_EQ(objectLog(), expected);
    EXPECT_EQ(out->initState, CObject::kStateChilds);
}

TEST_F(ObjectTemplates, TemplateOfAnotherClassIsDestroyed)
{
    FakeBody body;
    CObject* shell = plain(root, "shell");
    // The template sits on shell, an ancestor of the object that creates the child, and so it is
    // found by walking up. Its base tag makes a class that does not fit the out pointer.
    addTemplate(shell, "tpl", "test:other", body);
    CObject* owned = plain(shell, "inside");

    CProbeObject* out = owner;
    const Strings lines = takeErrorLines(owned->createChild(out, "tpl", "c", true));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Object of invalid class created (child tag 'tpl', child name 'c').");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 18), " ) // shell.inside");
    EXPECT_EQ(out, nullptr);
    // The object had already been made when its class was checked, so an empty child list shows
    // that it was destroyed again.
    EXPECT_EQ(owned->children.getCount(), 0);

    // Templates of the shared object are visible everywhere.
    CObject* sharedTemplate = addTemplate(shared, "shared-tpl", "test:probe-derived", body);
    CProbeDerived* derived = nullptr;
    ASSERT_EQ(owner->createChild(derived, "shared-tpl", "d", true), nullptr);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->templateSource, sharedTemplate);
}

TEST_F(ObjectTemplates, InitFailureLeavesThePartlyMadeChild)
{
    CAttrMap init;
    init.setText("fail-attr", "1");
    CProbeObject* out = nullptr;
    const Strings lines = takeErrorLines(owner->createChild(out, "test:probe", "c", false, &init));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Attribute refused.");
    // Unlike a class mismatch, a failing init step leaves the child under its parent and hands it
    // back along with the error. Its state stays at the last step that was completed.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(owner->findChild("c"), out);
    EXPECT_EQ(out->initState, CObject::kStateInit);
}

TEST_F(ObjectTemplates, RemovingATemplateObjectForgetsItsName)
{
    FakeBody body;
    CObject* t = addTemplate(root, "tpl", "test:probe", body);
    EXPECT_TRUE(owner->hasTemplate("tpl"));
    // The name was entered in the root's map, so destroying the template must also remove that
    // entry, or look-ups would reach a deleted object.
    t->destroy();
    EXPECT_FALSE(owner->hasTemplate("tpl"));
}

} // namespace
} // namespace zel
