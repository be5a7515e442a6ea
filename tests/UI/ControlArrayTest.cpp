/*
 * Drives control arrays and the captions around a knob through a loaded interface description,
 * then checks titles, parameter values, undo entries and item lifetimes. The fixture installs a
 * pumped event bridge before it loads the description, so destruction that the controls put off
 * happens when a test calls bridge.pump(). Values go in through the parameter bridges, as in
 * setChoice(), or through named events sent by run(); choice() reads them back on the audio side
 * and titles() on the item side. instance->pump() has to run before a test looks at the undo list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Core/CObjectEventBridgeHandler.h"
#include "UI/CControlArray.h"
#include "UI/CParamBridge.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "UIBindingTestKit.h"
#include "support/CTestEventBridge.h"

namespace zel {
namespace {

using test::UIBindingTest;
using test::utf8;
using Texts = std::vector<std::string>;

// BindingControlArrays.xml with its parameters known; posted calls of the editor's tree wait in
// a bridge the test pumps, as the main loop would run them later.
class ControlArray : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        CObject* holder = nullptr;
        ASSERT_EQ(instance->editor->addChild(holder, CString("test:bridge-handler"), CString("bridge-holder"), false),
                  nullptr);
        bridge.attach(dynamic_cast<CObjectEventBridgeHandler*>(holder));
        // Set before load(), so calls the tree posts while it is being built already wait in the
        // test's bridge.
        instance->editor->eventBridge = &bridge;
        load("BindingControlArrays.xml");
        instance->pump();
        row = find<CControlArray>("ui.main.row");
    }

    void TearDown() override
    {
        // Cleared before the base tears the tree down, so nothing posts through this pointer into
        // the fixture's bridge any more.
        instance->editor->eventBridge = nullptr;
        UIBindingTest::TearDown();
    }

    void setChoice(int32_t element, double value)
    {
        // The call takes an array of kMaxValues slots; the value sits in the first and the
        // initialiser zeroes the rest. It is a plain value, so 3 picks list entry 3 and is no
        // fraction.
        double v[CParamBridge::kMaxValues] = {value};
        find<CParamBridge>("ui.choices-bridge")->setPlainValues(0, element, v);
    }

    double choice(int32_t element) { return instance->audioValue("plugin.choices", 0, element); }

    static Texts titles(const CControlArray* array)
    {
        Texts out;
        for (const CView* item : array->getItems())
            out.push_back(utf8(item->getAttrString("object-value-title")));
        return out;
    }

    // Hands back the handler's error, null on success, so that the caller can assert on it. The
    // map lives in this call and is gone once runEvent() has returned.
    CError* run(CObject* target, const char* event, std::vector<std::pair<const char*, const char*>> params)
    {
        CAttrMap map;
        for (const auto& [name, value] : params)
            map.setText(CString(name), CString(value));
        return target->runEvent(CString(event), &map);
    }

    test::CTestEventBridge bridge{test::CTestEventBridge::Mode::Pumped};
    CControlArray* row = nullptr;
};

TEST_F(ControlArray, ItemsShowTheTitlesOfTheirValues)
{
    auto* single = find<CControlArray>("ui.main.single");
    ASSERT_EQ(single->getItems().getCount(), 1);
    CView* item = single->getItems()[0];
    EXPECT_EQ(utf8(item->getShortName()), "object0");
    EXPECT_EQ(item->getAttrInt("object-index"), 0);
    EXPECT_EQ(item->getAttrInt("object-index-incr"), 1);
    // The string is matched against the title as the list holds it, with its prefix and last part,
    // although the item then shows the cut form.
    ASSERT_EQ(run(single, "set-object-value-by-string", {{"string", "80%;0.8;x"}}), nullptr);
    EXPECT_EQ(titles(single), Texts{"80%;0.8"}) << "cut before the last separator";
    ASSERT_EQ(run(single, "set-object-value-by-string", {{"string", "[N/A]Low"}}), nullptr);
    EXPECT_EQ(titles(single), Texts{"Low"});
    ASSERT_EQ(run(single, "set-object-value-by-string", {{"string", "Medium"}}), nullptr);
    EXPECT_EQ(single->getAttrInt("object-value"), 2) << "no title matched: only refreshed";

    // Items are made with their titles as the list has them; each refresh cuts them.
    EXPECT_EQ(titles(row), (Texts{"Off", "80%;0.8;x", "[N/A]Low"}));
    // The list has no entry 7, so item 0 shows a question mark and takes the error state. One
    // write refreshes the whole array, which is why items 1 and 2 now lose the parts they still
    // showed above.
    setChoice(0, 7);
    EXPECT_EQ(titles(row), (Texts{"?", "80%;0.8", "Low"}));
    EXPECT_TRUE(row->getItems()[0]->isStateActive(CString("error")));
    setChoice(0, 3);
    EXPECT_EQ(titles(row), (Texts{"High", "80%;0.8", "Low"}));
    EXPECT_FALSE(row->getItems()[0]->isStateActive(CString("error")));

    ASSERT_EQ(row->setAttr(CString("is-disabled"), CString("true"), true), nullptr);
    EXPECT_EQ(titles(row), (Texts{"", "", ""}));
}

TEST_F(ControlArray, AViewAboveDisabledEmptiesTheTitlesUntilEnabled)
{
    setChoice(0, 3);
    ASSERT_EQ(titles(row), (Texts{"High", "80%;0.8", "Low"}));
    auto* main = find<CView>("ui.main");
    ASSERT_EQ(main->setAttr(CString("is-disabled"), CString("true"), true), nullptr);
    EXPECT_EQ(titles(row), (Texts{"", "", ""}));
    EXPECT_EQ(titles(find<CControlArray>("ui.main.single")), Texts{""}) << "attribute mode as well";
    // Disabling blanked the titles but left the values alone, so enabling can bring the same three
    // titles back without another write.
    ASSERT_EQ(main->setAttr(CString("is-disabled"), CString("false"), true), nullptr);
    EXPECT_EQ(titles(row), (Texts{"High", "80%;0.8", "Low"}));
}

TEST_F(ControlArray, AChoiceWritesTheElementAndClearsItsTwin)
{
    // The elements now hold 3, 1, 2. Picking entry 3 for item 1 would make two elements equal, so
    // element 0 falls back to 0 and the result is 0, 3, 2.
    setChoice(0, 3);
    instance->takeSentNames();
    ASSERT_EQ(run(row, "popup-result", {{"source", "ui.main.row.object1"}, {"index", "3"}}), nullptr);
    EXPECT_EQ(choice(1), 3.0);
    EXPECT_EQ(choice(0), 0.0) << "unique values: item 0 had the value";
    EXPECT_EQ(choice(2), 2.0);
    EXPECT_EQ(titles(row), (Texts{"Off", "High", "Low"}));
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (Texts{"Choices change"})) << "one undo entry for the choice";

    // A combined change through the array's own set of changes: one entry as well.
    ASSERT_EQ(run(row, "popup-result", {{"source", "ui.main.row.object2"}, {"index", "1"}, {"combine-changes", "1"}}),
              nullptr);
    EXPECT_EQ(choice(2), 1.0);
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (Texts{"Choices change", "Choices change"}));
}

TEST_F(ControlArray, TwoRightClicksGoToTheDefaultAndBack)
{
    // The defaults of the three elements are 0, 1 and 2. Element 1 goes from 3 to 1 while the 3 is
    // remembered, and the second toggle brings the 3 back.
    setChoice(1, 3);
    ASSERT_EQ(run(row, "toggle-default-value", {{"object-index", "1"}}), nullptr);
    EXPECT_EQ(choice(1), 1.0) << "the default";
    ASSERT_EQ(run(row, "toggle-default-value", {{"object-index", "1"}}), nullptr);
    EXPECT_EQ(choice(1), 3.0) << "the value it had";
    ASSERT_EQ(run(row, "toggle-default-value", {{"object-index", "2"}}), nullptr);
    EXPECT_EQ(choice(2), 2.0) << "at its default with nothing remembered";
    // Valid indices run from 0 to 2. One below, one just past the end and one far past it raise no
    // error and leave element 0 as it was.
    for (const char* outside : {"-1", "3", "40"}) {
        ASSERT_EQ(run(row, "toggle-default-value", {{"object-index", outside}}), nullptr);
        EXPECT_EQ(choice(0), 0.0) << outside;
    }
}

TEST_F(ControlArray, AShrinkHidesAtOnceAndDestroysLater)
{
    ASSERT_EQ(row->getItems().getCount(), 3);
    // Both pointers are good just until bridge.pump() below, which destroys the items; after that
    // the test looks them up by name.
    CView* second = row->getItems()[1];
    CView* third = row->getItems()[2];
    double one[CParamBridge::kMaxValues] = {1.0};
    find<CParamBridge>("ui.count-bridge")->setPlainValues(0, 0, one);
    ASSERT_EQ(row->getItems().getCount(), 1);
    EXPECT_TRUE(second->getAttrBool("is-hidden"));
    EXPECT_TRUE(third->getAttrBool("is-hidden"));
    EXPECT_NE(row->findChild(CString("object2")), nullptr) << "still there until the loop runs";
    // Two calls were posted, one for each item dropped when the count went from 3 to 1.
    EXPECT_EQ(bridge.pump(), 2);
    EXPECT_EQ(row->findChild(CString("object1")), nullptr);
    EXPECT_EQ(row->findChild(CString("object2")), nullptr);
    double three[CParamBridge::kMaxValues] = {3.0};
    find<CParamBridge>("ui.count-bridge")->setPlainValues(0, 0, three);
    ASSERT_EQ(row->getItems().getCount(), 3);
    EXPECT_EQ(utf8(row->getItems()[2]->getShortName()), "object2");
    EXPECT_EQ(row->getItems()[2]->getAttrInt("object-index-incr"), 3);
}

TEST_F(ControlArray, AnArrayNeedsItsItemTemplate)
{
    CAttrMap attrs;
    CControlArray* made = nullptr;
    EXPECT_EQ(test::takeErrorMessage(find<CObject>("ui.main")->createChild(made, CString("ui:control-array"),
                                                                           CString("bare"), false, nullptr, &attrs)),
              "Object tag not defined.");
    // A failed creation can still hand an object back, and then the caller has to destroy it.
    if (made != nullptr)
        made->destroy();
}

// Knob labels: the knob stands at 100, 100 (60 x 60, centre in the middle), the labels' overlay
// at 30, 30, so the knob's centre is at 100, 100 inside it. Captions have no font here and
// measure 0 x 0, so each caption's position is its centre: (100 - Q(r cos t), 100 - Q(r sin t)).
TEST_F(ControlArray, KnobLabelsRunClockwiseFromTheLowerLeft)
{
    auto* labels = find<CKnobLabels>("ui.main.knob.labels");
    // The layout must be up to date before refresh(), because the captions are placed around the
    // knob's centre.
    ASSERT_EQ(find<CView>("ui.main")->updateLayoutNow(), nullptr);
    ASSERT_EQ(labels->refresh(), nullptr);
    const CArray<CCaption*>& captions = labels->getCaptions();
    ASSERT_EQ(captions.getCount(), 7);
    // Rounds to 1/128 first and then to a whole pixel, halves away from zero: 38.5 gives 39 and
    // -38.5 gives -39. The first step lifts a value a hair under a half, such as 30.4999, to 30.5,
    // so it ends at 31.
    auto q = [](double u) {
        auto r = [](double v) { return v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5); };
        return r(r(128.0 * u) / 128.0);
    };
    for (int32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(captions[i], nullptr);
        EXPECT_EQ(utf8(captions[i]->getAttrString("title")), std::to_string(i));
        // Seven captions span 252 degrees in steps of 42, from -36 to 216. Caption 0 has 38.5
        // cos(-36) = 31.1, so its left is 100 - 31 = 69; caption 3 stands at 90 degrees and its
        // top is 100 - 39 = 61.
        const double theta = (i * 42.0 - 36.0) * std::numbers::pi / 180.0;
        EXPECT_NEAR(CKnobLabels::angleOf(i / 6.0), theta, 1e-12);
        EXPECT_DOUBLE_EQ(captions[i]->area->value(CViewArea::OuterBorderLeft), 100.0 - q(std::cos(theta) * 38.5));
        EXPECT_DOUBLE_EQ(captions[i]->area->value(CViewArea::OuterBorderTop), 100.0 - q(std::sin(theta) * 38.5));
    }
    EXPECT_DOUBLE_EQ(captions[0]->area->value(CViewArea::OuterBorderLeft), 69.0) << "lower left";
    EXPECT_DOUBLE_EQ(captions[0]->area->value(CViewArea::OuterBorderTop), 123.0);
    EXPECT_DOUBLE_EQ(captions[3]->area->value(CViewArea::OuterBorderLeft), 100.0) << "straight above";
    EXPECT_DOUBLE_EQ(captions[3]->area->value(CViewArea::OuterBorderTop), 61.0);

    auto* circles = find<CKnobLabels>("ui.main.knob.circles");
    const CArray<CCaption*>& few = circles->getCaptions();
    ASSERT_EQ(few.getCount(), 7);
    // The array keeps a slot for each step of the scale, with null where no caption is made; here
    // slots 0, 3 and 6 are filled. Code that walks the array has to check for null.
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(few[i] != nullptr, i % 3 == 0) << i;

    // A scale that shrinks releases the captions past its end.
    ASSERT_EQ(find<CObject>("ui.main.knob.labels.scale")->setAttrInt(CString("value-count"), 4, true), nullptr);
    EXPECT_EQ(labels->getCaptions().getCount(), 4);
    // The last of the four captions still stands at the scale's end, so it reads 6 and not its
    // index 3.
    EXPECT_EQ(utf8(labels->getCaptions()[3]->getAttrString("title")), "6");
    // The 7 - 4 = 3 captions let go are destroyed here, not while the scale changes.
    EXPECT_EQ(bridge.pump(), 3);
}

} // namespace
} // namespace zel
