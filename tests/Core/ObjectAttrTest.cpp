/*
 * Checks how an object stores attributes: text with references in braces is resolved against the
 * object tree, typed and stored, and then the attribute's handler runs. The last argument of the
 * set calls decides when: true runs handlers within the call, false queues them for
 * runPendingAttrHandlers or initAttrs. A reference that starts with * can also link the object to
 * the one it reads from, so that later changes there are copied over. The tests watch stored
 * values, the link maps schemeDependents and schemesUsed, and objectLog(), which the probe objects
 * share.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Builds the chain root, g, p, o, so that self has the full name g.p.o and two named ancestors to
// inherit from. The log is cleared last, so a test's expected log starts with its own calls.
class ObjectAttr : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        grand = probe(root, "g");
        parentObject = probe(grand, "p");
        self = probe(parentObject, "o");
        objectLog().clear();
    }

    // Stores the text on self and returns what is read back, so typed values come out as text
    // again. An error fails the test and is released here, as the caller never sees it.
    std::string set(const char* name, const char* text)
    {
        CError* e = self->setAttr(name, text, true);
        EXPECT_EQ(e, nullptr);
        if (e != nullptr)
            releaseError(e);
        return utf8(self->getAttrString(name));
    }

    CProbeObject* grand = nullptr;
    CProbeObject* parentObject = nullptr;
    CProbeObject* self = nullptr;
};

TEST_F(ObjectAttr, ReferencesAreReplacedFromTheAttributesOfTheTree)
{
    ASSERT_EQ(grand->setAttr("x", "5", true), nullptr);
    ASSERT_EQ(grand->setAttr("title", "Grand", true), nullptr);
    ASSERT_EQ(parentObject->setAttr("b", "1", true), nullptr);
    ASSERT_EQ(parentObject->setAttr("d", "2", true), nullptr);
    ASSERT_EQ(parentObject->setAttr("path", "g.p", true), nullptr);
    ASSERT_EQ(parentObject->setAttr("ptr", "", true), nullptr);
    ASSERT_EQ(parentObject->setAttrPtr("ptr", this, true), nullptr);
    ASSERT_EQ(root->setAttr("title-root", "Root", true), nullptr);

    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    // The cases run in order on the same object, and what one stores stays for the next.
    // Replacement starts at the last "{": in "{/{path} d}" the inner part becomes g.p first, then
    // "{/g.p d}" gives 2. For the same reason "{x} {" stays whole, as its last "{" finds no "}". A
    // default is used only if no attribute is found, not if the one found is empty.
    const Case cases[] = {
        {"r1", "{x}", "5"},
        {"r2", "{nothing?7}", "7"},
        {"r3", "{nothing}", ""},
        {"r4", "{nothing}px", "px"},
        {"r5", "a{b}c{d}", "a1c2"},
        {"r6", "{@x?self}", "self"},          // at sign: the object itself only
        {"title", "{?Untitled}", "Grand"},      // the attribute being set, from an ancestor
        {"r7", "{/^ b}", "1"},                  // path and name
        {"r8", "{/{path} d}", "2"},             // inner reference first
        {"title-root", "{/^?Panel}", "Root"},   // path alone: same attribute name
        {"r9", "{/^?Panel}", "Panel"},
        {"r10", "{@/^ x?none}", "none"},        // at sign with path: the found object only
        {"r11", "{/^ x}", "5"},
        {"r12", "{/nowhere x?gone}", "gone"},
        {"r13", "{ptr?default}", ""},          // a pointer reads as the empty text
        {"r14", "{", "{"},
        {"r15", "{x", "{x"},
        {"r16", "x}", "x}"},
        {"r17", "{x} {", "{x} {"},              // the last "{" has no "}" after it
        {"r18", "{x}?y", "5?y"},                // a "?" after the brace starts no default
        {"r19", "{nothing}?y", "?y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set(c.name, c.text), c.expected) << c.text;

    // The result is typed after substitution.
    EXPECT_EQ(self->attrs.find("r1")->getType(), CAttrValue::kTypeInt);
    // A result that is empty still leaves an attribute behind; it is not removed or skipped.
    EXPECT_EQ(self->attrs.find("r3")->getType(), CAttrValue::kTypeEmpty);
}

TEST_F(ObjectAttr, EmptyReferenceUsesTheObjectsEarlierValue)
{
    // Without a name the reference means the attribute being set. It has no value yet, so the
    // default is taken; the second time the stored 2 is read before the new text replaces it.
    EXPECT_EQ(set("scale", "{?1.0}"), "1.0");
    ASSERT_EQ(self->setAttr("scale", "2", true), nullptr);
    EXPECT_EQ(set("scale", "{?1.0}"), "2");
}

TEST_F(ObjectAttr, ReferenceCyclesStopWithTheEmptyText)
{
    // Both are stored as they are (the last "{" of each is unmatched); then "{m}n}" becomes
    // "{m}{n}" and again "{m}n}", for ever.
    ASSERT_EQ(self->setAttr("m", "{m}{", true), nullptr);
    ASSERT_EQ(self->setAttr("n", "n}", true), nullptr);
    ASSERT_EQ(utf8(self->getAttrString("m")), "{m}{");
    EXPECT_EQ(set("loop", "{m}n}"), "");
    EXPECT_EQ(self->attrs.find("loop")->getType(), CAttrValue::kTypeEmpty);
    // Many ordinary references in one text are all resolved.
    ASSERT_EQ(self->setAttr("k", "v", true), nullptr);
    // The stop against cycles must leave room for at least these 60 replacements in one text.
    std::string many, expected;
    for (int i = 0; i < 60; ++i) {
        many += "{k}.";
        expected += "v.";
    }
    EXPECT_EQ(set("many", many.c_str()), expected);
}

TEST_F(ObjectAttr, SetAttrValueSubstitutesTextValuesOnly)
{
    ASSERT_EQ(parentObject->setAttr("b", "9", true), nullptr);
    CAttrValue text;
    text.setText("{b}");
    ASSERT_EQ(self->setAttrValue("v", &text, true), nullptr);
    EXPECT_EQ(self->attrs.find("v")->getType(), CAttrValue::kTypeInt);
    EXPECT_EQ(self->getAttrInt("v"), 9);

    CAttrValue plainText;
    plainText.setText("no refs");
    ASSERT_EQ(self->setAttrValue("w", &plainText, true), nullptr);
    EXPECT_EQ(self->attrs.find("w")->getType(), CAttrValue::kTypeText);
}

TEST_F(ObjectAttr, QueuedHandlersRunOnceLastQueuedFirst)
{
    // Setting a again while it is queued changes its value but not its place. The queue is a, b,
    // so b runs first, and a runs once with its latest value 3.
    ASSERT_EQ(self->setAttr("a", "1", false), nullptr);
    ASSERT_EQ(self->setAttr("b", "1", false), nullptr);
    ASSERT_EQ(self->setAttr("a", "2", false), nullptr);
    ASSERT_EQ(self->setAttr("a", "3", false), nullptr);
    ASSERT_EQ(self->setAttr("unhandled", "x", false), nullptr);
    EXPECT_TRUE(objectLog().empty());
    ASSERT_EQ(self->runPendingAttrHandlers(), nullptr);
    EXPECT_EQ(objectLog(), (Strings{"attr b=1 @g.p.o", "attr a=3 @g.p.o"}));
    objectLog().clear();
    ASSERT_EQ(self->runPendingAttrHandlers(), nullptr);
    EXPECT_TRUE(objectLog().empty());
}

TEST_F(ObjectAttr, InitAttrsDrainsTheQueueAndAFailureDropsTheRest)
{
    // Queued as a, fail-attr, b and run backwards: b succeeds, fail-attr fails, and a is never
    // reached.
    ASSERT_EQ(self->setAttr("a", "1", false), nullptr);
    ASSERT_EQ(self->setAttr("fail-attr", "1", false), nullptr);
    ASSERT_EQ(self->setAttr("b", "1", false), nullptr);
    const Strings lines = takeErrorLines(self->initAttrs());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Attribute refused.");
    EXPECT_EQ(self->initState, CObject::kStateMade);
    // b ran first; a was taken off the queue unrun and keeps its queued flag.
    EXPECT_EQ(objectLog(), (Strings{"initAttrs g.p.o", "attr b=1 @g.p.o"}));
    EXPECT_TRUE(self->attrs.find("a")->isQueued());
    EXPECT_EQ(self->pendingHandlers, nullptr);
    // The stored value is never undone.
    EXPECT_EQ(self->getAttrInt("fail-attr"), 1);
}

TEST_F(ObjectAttr, SetAttrsAppliesInNameOrderAndRunsHandlersOnRequest)
{
    CAttrMap map;
    map.setText("x", "1");
    map.setText("a", "2");
    // When the handler of x runs, a is already stored, so a handler can read the other attributes
    // of the map.
    ASSERT_EQ(self->setAttrs(&map, true), nullptr);
    // Queued a then x; the drain runs the last queued first.
    EXPECT_EQ(objectLog(), (Strings{"attr x=1 @g.p.o", "attr a=2 @g.p.o"}));
}

TEST_F(ObjectAttr, TypedStoresRunHandlersAtOnce)
{
    ASSERT_EQ(self->setAttrInt("a", 4, true), nullptr);
    ASSERT_EQ(self->setAttrDouble("b", 0.5, true), nullptr);
    EXPECT_EQ(objectLog(), (Strings{"attr a=4 @g.p.o", "attr b=0.5000 @g.p.o"}));
    const Strings lines = takeErrorLines(self->setAttrInt("fail-attr", 1, true));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Attribute refused.");
    // The last 11 characters are compared: the final error line ends with the full name of the
    // object that failed.
    EXPECT_EQ(lines.back().substr(lines.back().size() - 11), " ) // g.p.o");
}

TEST_F(ObjectAttr, SchemeReferenceRegistersALinkThatPropagates)
{
    // The reference reads 40 from the parent and enters the link on both sides: self among the
    // parent's dependents, the parent among the schemes self uses. Through it the later 55 reaches
    // x without a new call on self.
    ASSERT_EQ(parentObject->setAttr("brightness", "40", true), nullptr);
    EXPECT_EQ(set("x", "{*/^ brightness}"), "40");
    EXPECT_EQ(objectLog(), Strings{"attr x=40 @g.p.o"});
    ASSERT_NE(parentObject->schemeDependents.find(self), nullptr);
    ASSERT_NE(self->schemesUsed.find(parentObject), nullptr);

    objectLog().clear();
    ASSERT_EQ(parentObject->setAttr("brightness", "55", true), nullptr);
    EXPECT_EQ(self->getAttrInt("x"), 55);
    EXPECT_EQ(objectLog(), Strings{"attr x=55 @g.p.o"}); // the dependent's handler runs at once

    // Ending either side removes both directions.
    self->destroy();
    self = nullptr;
    EXPECT_TRUE(parentObject->schemeDependents.isEmpty());
}

TEST_F(ObjectAttr, SchemeReferencesThatRegisterNothing)
{
    ASSERT_EQ(parentObject->setAttr("brightness", "40", true), nullptr);
    // Refused scheme references give the empty text and no error, unlike processSchemeAttribute,
    // which reports a circular or read-only scheme. The second case stays empty although self
    // would inherit brightness from its parent.
    EXPECT_EQ(set("x", "{*/^}"), "");                  // one word
    EXPECT_EQ(set("b", "{*/g.p.o brightness}"), "");  // the object itself
    EXPECT_TRUE(parentObject->schemeDependents.isEmpty());
    EXPECT_TRUE(self->schemesUsed.isEmpty());

    parentObject->readOnly = 1;
    EXPECT_EQ(set("x", "{*/^ brightness}"), "");      // a read-only scheme
    parentObject->readOnly = 0;
    EXPECT_TRUE(self->schemesUsed.isEmpty());
}

TEST_F(ObjectAttr, SchemeByNameIsTheNearestChildOfThatName)
{
    CProbeObject* style = probe(grand, "style");
    // Without a slash the word is a name, looked up outwards from self: style is a child of g, not
    // of p or o.
    ASSERT_EQ(style->setAttr("panel-color", "red", true), nullptr);
    EXPECT_EQ(set("b", "{*style panel-color}"), "red");
    ASSERT_EQ(style->setAttr("panel-color", "blue", true), nullptr);
    EXPECT_EQ(utf8(self->getAttrString("b")), "blue");
}

TEST_F(ObjectAttr, SchemeCycleStopsAtAFixedDepth)
{
    // x follows y first, then y is set to follow x. Setting x to 7 changes y, which changes x
    // again, and so on; the copying has to stop with 7 on both sides.
    CProbeObject* other = probe(grand, "q");
    ASSERT_EQ(other->setAttr("y", "1", true), nullptr);
    ASSERT_EQ(set("x", "{*/g.q y}"), "1");
    ASSERT_EQ(other->setAttr("y", "{*/g.p.o x}", true), nullptr);
    // Both follow each other now; a change must come back instead of recursing for ever.
    ASSERT_EQ(self->setAttr("x", "7", true), nullptr);
    EXPECT_EQ(other->getAttrInt("y"), 7);
    EXPECT_EQ(self->getAttrInt("x"), 7);
}

TEST_F(ObjectAttr, ProcessSchemeAttribute)
{
    CProbeObject* scheme = probe(grand, "scheme-obj");
    ASSERT_EQ(scheme->setAttr("a", "1", true), nullptr);
    ASSERT_EQ(scheme->setAttr("b", "2", true), nullptr);
    ASSERT_EQ(scheme->setAttr("scheme", "s", true), nullptr);

    // The first word finds the scheme, the others choose attributes: "a=x" copies a into x, "b"
    // keeps its name. The link remembers the renaming, so a later a = 3 arrives in x.
    ASSERT_EQ(self->processSchemeAttribute("/g.scheme-obj a=x b", true), nullptr);
    EXPECT_EQ(self->getAttrInt("x"), 1);
    EXPECT_EQ(self->getAttrInt("b"), 2);
    EXPECT_EQ(self->attrs.find("a"), nullptr);
    ASSERT_EQ(scheme->setAttr("a", "3", true), nullptr);
    EXPECT_EQ(self->getAttrInt("x"), 3);

    // One word: every attribute, "scheme" included, but not the scheme's own full name.
    CProbeObject* whole = probe(grand, "whole");
    ASSERT_EQ(whole->processSchemeAttribute("scheme-obj", true), nullptr);
    EXPECT_EQ(utf8(whole->getAttrString("scheme")), "s");
    EXPECT_EQ(whole->getAttrInt("a"), 3);
    EXPECT_EQ(utf8(whole->getFullName()), "g.whole");

    // Self is already linked to the scheme from above, yet making it read-only still refuses a new
    // attach.
    EXPECT_EQ(test::takeErrorMessage(self->processSchemeAttribute("/g.p.o", true)),
              "Circular scheme '/g.p.o' reference.");
    scheme->readOnly = 1;
    EXPECT_EQ(test::takeErrorMessage(self->processSchemeAttribute("/g.scheme-obj", true)),
              "Attaching to read-only scheme '/g.scheme-obj' is an error.");
    scheme->readOnly = 0;
}

// A dependent whose copy fails is destroyed by its loader: the scheme must not keep it, or its
// next change calls into the freed object.
TEST_F(ObjectAttr, FailedSchemeCopyLeavesNoLink)
{
    CProbeObject* scheme = probe(grand, "failing");
    // Stored although its handler refuses it, so every copy of it fails.
    releaseError(scheme->setAttr("fail-attr", "1", true));
    ASSERT_NE(scheme->attrs.find("fail-attr"), nullptr);
    // The three texts fail in different ways: while copying every attribute, on the one named, and
    // in the middle of a list.
    for (const char* text : {"/g.failing", "/g.failing fail-attr", "/g.failing a fail-attr b"}) {
        SCOPED_TRACE(text);
        CProbeObject* dependent = probe(grand, "dependent");
        EXPECT_EQ(test::takeErrorMessage(dependent->processSchemeAttribute(text, true)), "Attribute refused.");
        EXPECT_EQ(scheme->schemeDependents.find(dependent), nullptr);
        EXPECT_EQ(dependent->schemesUsed.find(scheme), nullptr);
        dependent->destroy();
        // With a link left over, this change would be copied into the destroyed dependent.
        ASSERT_EQ(scheme->setAttr("a", "2", true), nullptr);
    }
    // A link made before survives a later failing call, on both sides.
    CProbeObject* linked = probe(grand, "linked");
    ASSERT_EQ(linked->processSchemeAttribute("/g.failing a", true), nullptr);
    // Only a link that the failing call itself made may be removed; this one already carries a.
    EXPECT_NE(test::takeErrorMessage(linked->processSchemeAttribute("/g.failing fail-attr", true)), "");
    EXPECT_NE(scheme->schemeDependents.find(linked), nullptr);
    EXPECT_NE(linked->schemesUsed.find(scheme), nullptr);
    linked->destroy();
    EXPECT_TRUE(scheme->schemeDependents.isEmpty());
}

TEST_F(ObjectAttr, GettersReadAndCacheWithoutInserting)
{
    EXPECT_EQ(utf8(self->getAttrString("none")), "");
    EXPECT_EQ(self->getAttrInt("none"), 0);
    EXPECT_FALSE(self->getAttrBool("none"));
    EXPECT_EQ(self->getAttrDouble("none"), 0.0);
    EXPECT_EQ(self->attrs.find("none"), nullptr);

    ASSERT_EQ(self->setAttr("flag", "true", true), nullptr);
    EXPECT_EQ(self->getAttrInt("flag"), 1);
    EXPECT_EQ(utf8(self->getAttrString("flag")), "true");
    EXPECT_EQ(self->getAttrDouble("flag"), 1.0);

    ASSERT_EQ(self->setAttr("t", "abc", true), nullptr);
    EXPECT_EQ(self->getAttrDouble("t"), 0.0);
    // A failed conversion reads as 0.0 but is not marked as a cached double.
    EXPECT_EQ(self->attrs.find("t")->getFlags() & CAttrValue::kHasDouble, 0);
    ASSERT_EQ(self->setAttr("t", "1.5", true), nullptr);
    EXPECT_EQ(self->getAttrDouble("t"), 1.5);

    ASSERT_EQ(self->setAttrInt("i", 3, true), nullptr);
    const CString* first = &self->getAttrString("i");
    EXPECT_EQ(first, &self->getAttrString("i")); // converted once, kept in the node
    // A new value has to discard the text cached for the old one, or "3" would still be read.
    ASSERT_EQ(self->setAttrInt("i", 4, true), nullptr);
    EXPECT_EQ(utf8(self->getAttrString("i")), "4");

    // A pointer has no text or number form, so those getters give "" and 0; only getPtr returns
    // it.
    ASSERT_EQ(self->setAttrPtr("p", this, true), nullptr);
    EXPECT_EQ(utf8(self->getAttrString("p")), "");
    EXPECT_EQ(self->getAttrInt("p"), 0);
    EXPECT_EQ(self->attrs.find("p")->getPtr(), this);

    // The short name is what follows the last dot of full-name: the whole name if there is no dot,
    // empty if the dot comes last. It follows each change of the attribute.
    EXPECT_EQ(utf8(self->getShortName()), "o");
    ASSERT_EQ(self->setAttr("full-name", "plugin.param-registry", true), nullptr);
    EXPECT_EQ(utf8(self->getShortName()), "param-registry");
    ASSERT_EQ(self->setAttr("full-name", "ui", true), nullptr);
    EXPECT_EQ(utf8(self->getShortName()), "ui");
    ASSERT_EQ(self->setAttr("full-name", "ends.", true), nullptr);
    EXPECT_EQ(utf8(self->getShortName()), "");
    ASSERT_EQ(self->setAttr("full-name", "g.p.o", true), nullptr);
}

} // namespace
} // namespace zel
