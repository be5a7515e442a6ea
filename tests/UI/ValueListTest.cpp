/*
 * Checks how a value list puts its items together, when it announces them, and how written text
 * becomes items. The first two tests read lists of a loaded document: one changes attributes and
 * compares texts, the other counts the pings of two listeners. The third needs no document: it
 * builds a small object tree by hand and passes it to the static collectTextContent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CValueList.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;
using test::utf8;

using test::fullTextsOf;
using test::titlesOf;

using ValueList = UIBindingTest;

TEST_F(ValueList, CapacityEmptyValueAndSeparator)
{
    load("BindingValueLists.xml");
    auto* capped = find<CValueList>("ui.capped");
    EXPECT_EQ(titlesOf(capped), (std::vector<std::string>{"---", "one", "two"}))
        << "capacity 2 counts the items after the empty value";
    // The empty value is the one fixed item of this list.
    EXPECT_EQ(capped->getFixedItemCount(), 1);
    // 0 lifts the limit: the empty value and all five items show.
    ASSERT_EQ(capped->setAttrInt(CString("max-capacity"), 0, true), nullptr);
    EXPECT_EQ(capped->getValueCount(), 6);

    auto* split = find<CValueList>("ui.split");
    // The title ends at the last separator, so "a;b;c" gives "a;b"; a text without one is its own
    // title. The full texts keep everything.
    EXPECT_EQ(titlesOf(split), (std::vector<std::string>{"80%", "a;b", "Min-Phase"}));
    EXPECT_EQ(fullTextsOf(split), (std::vector<std::string>{"80%;0.8", "a;b;c", "Min-Phase"}));
    EXPECT_EQ(utf8(split->getValue(3)), "") << "out of range";

    auto* manual = find<CValueList>("ui.manual");
    EXPECT_EQ(titlesOf(manual), (std::vector<std::string>{"---", "x", "y"}))
        << "manual items placed once, as fixed items";
    EXPECT_EQ(manual->getFixedItemCount(), 3);
}

TEST_F(ValueList, OnlyAChangedRebuildIsAnnouncedButSetValuesAlwaysIs)
{
    // The listeners must be there before the load, since the pings counted first are sent while
    // the document is being built.
    test::CProbeObject* ready = listener("ui.capped", "value-list-ready");
    test::CProbeObject* changed = listener("ui.capped", "values-changed");
    load("BindingValueLists.xml");
    auto* capped = find<CValueList>("ui.capped");
    EXPECT_EQ(ready->pings, 1);
    EXPECT_EQ(changed->pings, 2) << "the capacity's handler built the empty value alone, then the children came";
    ASSERT_EQ(capped->runEvent(CString("update-values")), nullptr);
    EXPECT_EQ(changed->pings, 2) << "nothing changed";
    ASSERT_EQ(capped->setAttrInt(CString("max-capacity"), 2, true), nullptr);
    EXPECT_EQ(changed->pings, 2) << "the same capacity";
    // One more item fits now, so the texts differ and the rebuild is announced.
    ASSERT_EQ(capped->setAttrInt(CString("max-capacity"), 3, true), nullptr);
    EXPECT_EQ(changed->pings, 3);

    // The list gets its own current texts back, so nothing but the call itself can cause the ping.
    CPtrArray<CString> same;
    for (int32_t i = 0; i < capped->getValueCount(); ++i)
        same.add(*capped->getValues()[i]);
    ASSERT_EQ(capped->setValues(same), nullptr);
    EXPECT_EQ(changed->pings, 4) << "setValues announces even identical texts";
    EXPECT_EQ(ready->pings, 1);
}

// Written items: text nodes join the next paragraph's attribute, line breaks become "[BR]", a
// paragraph's attribute comes before its inner text.
TEST(ValueListText, ParagraphsTextNodesAndLineBreaks)
{
    // A plain TEST has no fixture, so the creators are registered and the root is made here.
    test::registerTestCreators();
    CObject* root = new CObject;
    root->initRoot(nullptr);
    auto add = [](CObject* parent, const char* tag, const char* name, const char* attr, const char* value) {
        CObject* child = nullptr;
        EXPECT_EQ(parent->addChild(child, CString(tag), CString(name), false), nullptr);
        if (attr != nullptr)
            child->attrs.setText(CString(attr), CString(value));
        return child;
    };
    // This text waits for the next paragraph and goes before its attribute: "lead " and "attr"
    // make one item, while p1's inner text becomes the next.
    add(root, "content", "t0", "value", "lead ");
    CObject* p1 = add(root, "ui:textview-p", "p1", "content", "attr");
    add(p1, "content", "t1", "value", "inner");
    CObject* p2 = add(root, "ui:textview-p", "p2", nullptr, nullptr);
    add(p2, "content", "t2", "value", "left");
    add(p2, "ui:textview-br", "br", nullptr, nullptr);
    add(p2, "content", "t3", "value", "right");
    // An object that is neither text nor a paragraph adds nothing, even with a value. The text
    // after it has no paragraph left to join and becomes an item of its own.
    add(root, "test:probe", "other", "value", "ignored");
    add(root, "content", "t4", "value", "tail");
    CPtrArray<CString> items;
    CValueList::collectTextContent(root, items);
    std::vector<std::string> texts;
    for (const CString* item : items)
        texts.push_back(utf8(*item));
    EXPECT_EQ(texts, (std::vector<std::string>{"lead attr", "inner", "left[BR]right", "tail"}));
    root->destroy();
}

} // namespace
} // namespace zel
