// Undo and redo as a user meets them, under the window manager on the private Xvfb through
// XTest: the title bar's undo button is lit only when a click on it takes back something the
// user did on the state shown, after the host loads a state and across the A/B states; a state
// the host loads while B is shown starts the comparison afresh.
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "public.sdk/source/common/memorystream.h"

namespace zel::test {

namespace {

constexpr const char* kLo = "plugin.modMain.modDravenholt.fx-lo";
constexpr const char* kHi = "plugin.modMain.modDravenholt.fx-hi";
constexpr const char* kUndo = "window-title.history.button-undo";
constexpr const char* kRedo = "window-title.history.button-redo";

} // namespace

class ProductEditorRealUseUndo : public ProductEditorRealUse {
protected:
    // Whether a button of the title bar is lit (takes clicks), once the editor has caught up.
    bool lit(const char* path)
    {
        serveFor(20);
        CView* button = view(path);
        if (button == nullptr) {
            ADD_FAILURE() << path << " is not in the main window";
            return false;
        }
        return button->getAttrInt("is-disabled") == 0;
    }
    // A knob dragged up by a user, once the value moved; the new value.
    double dragKnob(const char* knob, const char* param, int dy)
    {
        int16_t x = 0, y = 0;
        EXPECT_TRUE(centreOf(knob, x, y)) << knob;
        const double before = audioValue(param);
        drag(x, y, dy);
        EXPECT_TRUE(serveUntil([&] { return audioValue(param) != before; })) << knob << " did not move";
        callsUntil(Kind::EndEdit);
        return audioValue(param);
    }
    // A click on a button of the title bar, then the loop served until the values settled.
    void clickAndSettle(const char* path)
    {
        ASSERT_TRUE(click(path)) << path;
        serveFor(30);
    }
    // The state the host saves of the instance.
    std::vector<char> hostSavesState()
    {
        MemoryStream stream;
        EXPECT_EQ(w->getState(&stream), kResultOk);
        const char* data = stream.getData();
        return std::vector<char>(data, data + stream.getSize());
    }
    // The host loads a state into the instance, as at a project's load.
    void hostLoadsState(const std::vector<char>& state)
    {
        MemoryStream stream(const_cast<char*>(state.data()), TSize(state.size()));
        EXPECT_EQ(w->setState(&stream), kResultOk);
    }
    void hostSets(const char* title, double normalized)
    {
        const int32_t id = hostIdOf(title);
        ASSERT_GE(id, 0) << title;
        ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), normalized), kResultTrue);
        serveFor(10);
    }
};

// A project the host loads (its state with FX Hi at 58.7) leaves the undo button unlit, and a
// click on it changes nothing; the user's first edit after the load is undone to the loaded
// values, not to what the instance held before.
TEST_F(ProductEditorRealUseUndo, AStateTheHostLoadsLeavesNothingToUndo)
{
    hostSets("FXHi", 0.587);
    const double loadedHi = audioValue(kHi);
    const double loadedLo = audioValue(kLo);
    const std::vector<char> project = hostSavesState();
    hostSets("FXHi", 0.5);
    const double lo0 = dragKnob("panel-knobs.fx-lo.knob", kLo, -30);
    ASSERT_NE(lo0, loadedLo);
    EXPECT_TRUE(lit(kUndo)) << "an edit of the user's leaves nothing to undo";

    hostLoadsState(project);
    ASSERT_TRUE(serveUntil([&] { return audioValue(kHi) == loadedHi && audioValue(kLo) == loadedLo; }))
        << "FX Hi " << audioValue(kHi) << ", FX Lo " << audioValue(kLo);
    EXPECT_FALSE(lit(kUndo)) << "the undo button is lit after the host loaded a state";
    EXPECT_FALSE(lit(kRedo));
    clickAndSettle(kUndo);
    EXPECT_EQ(audioValue(kHi), loadedHi);
    EXPECT_EQ(audioValue(kLo), loadedLo) << "undo took back a value from before the load";

    const double edited = dragKnob("panel-knobs.fx-hi.knob", kHi, -30);
    EXPECT_TRUE(lit(kUndo));
    clickAndSettle(kUndo);
    EXPECT_TRUE(serveUntil([&] { return audioValue(kHi) == loadedHi; }))
        << "undo after the load went from " << edited << " to " << audioValue(kHi);
    EXPECT_EQ(audioValue(kLo), loadedLo);
    EXPECT_FALSE(lit(kUndo));
    EXPECT_TRUE(lit(kRedo));
}

// Each of the A/B states undoes only the edits made on it: B made from A, at the first switch or
// by the A-to-B copy, has nothing to undo; an edit on B is undone on B and comes back with B;
// A keeps its own edit to undo across the switches.
TEST_F(ProductEditorRealUseUndo, EachABStateUndoesOnlyTheEditsMadeOnIt)
{
    const double hi0 = audioValue(kHi);
    const double lo0 = audioValue(kLo);
    const double hiA = dragKnob("panel-knobs.fx-hi.knob", kHi, -30);
    ASSERT_TRUE(lit(kUndo));
    CView* ab = view("window-title.ab");
    ASSERT_NE(ab, nullptr);

    // The first switch makes B from A.
    clickAndSettle("window-title.ab");
    ASSERT_TRUE(serveUntil([&] { return ab->isStateActive(CString("b-state")); }));
    EXPECT_FALSE(lit(kUndo)) << "B, just made, has something to undo";
    clickAndSettle(kUndo);
    EXPECT_EQ(audioValue(kHi), hiA) << "undo on B took back the edit made on A";

    const double loB = dragKnob("panel-knobs.fx-lo.knob", kLo, -30);
    EXPECT_TRUE(lit(kUndo));
    clickAndSettle(kUndo);
    EXPECT_TRUE(serveUntil([&] { return audioValue(kLo) == lo0; })) << audioValue(kLo);
    EXPECT_EQ(audioValue(kHi), hiA);
    clickAndSettle(kRedo);
    EXPECT_TRUE(serveUntil([&] { return audioValue(kLo) == loB; })) << audioValue(kLo);

    // Back on A: A's edit, and only it, is there to undo.
    clickAndSettle("window-title.ab");
    ASSERT_TRUE(serveUntil([&] { return !ab->isStateActive(CString("b-state")) && audioValue(kLo) == lo0; }));
    EXPECT_EQ(audioValue(kHi), hiA);
    EXPECT_TRUE(lit(kUndo));
    EXPECT_FALSE(lit(kRedo));

    // The copy makes B from A again: nothing to undo there, B's old edit gone with the old B.
    clickAndSettle("window-title.ab-copy");
    clickAndSettle("window-title.ab");
    ASSERT_TRUE(serveUntil([&] { return ab->isStateActive(CString("b-state")); }));
    EXPECT_EQ(audioValue(kHi), hiA);
    EXPECT_EQ(audioValue(kLo), lo0);
    EXPECT_FALSE(lit(kUndo)) << "B, copied from A, has something to undo";
    EXPECT_FALSE(lit(kRedo));
    clickAndSettle(kUndo);
    EXPECT_EQ(audioValue(kHi), hiA) << "undo on B after the copy took back the edit made on A";

    clickAndSettle("window-title.ab");
    ASSERT_TRUE(serveUntil([&] { return !ab->isStateActive(CString("b-state")); }));
    EXPECT_TRUE(lit(kUndo));
    clickAndSettle(kUndo);
    EXPECT_TRUE(serveUntil([&] { return audioValue(kHi) == hi0; })) << audioValue(kHi);
    EXPECT_EQ(audioValue(kLo), lo0);
}

// The host loads a project while the user compares on B: the indicator goes to A, which holds the
// loaded state, and the next switch makes B from it; neither the A nor the B from before the load
// comes back.
TEST_F(ProductEditorRealUseUndo, AStateTheHostLoadsWhileBIsShownBecomesAAndBIsMadeFromIt)
{
    hostSets("FXHi", 0.587);
    const double loadedHi = audioValue(kHi);
    const double loadedLo = audioValue(kLo);
    const std::vector<char> project = hostSavesState();
    hostSets("FXHi", 0.5);
    const double hiA = audioValue(kHi);
    CView* ab = view("window-title.ab");
    ASSERT_NE(ab, nullptr);
    clickAndSettle("window-title.ab");
    ASSERT_TRUE(serveUntil([&] { return ab->isStateActive(CString("b-state")); }));
    const double loB = dragKnob("panel-knobs.fx-lo.knob", kLo, -30);
    ASSERT_NE(loB, loadedLo);

    hostLoadsState(project);
    EXPECT_TRUE(serveUntil([&] { return !ab->isStateActive(CString("b-state")); })) << "the indicator stays on B";
    EXPECT_TRUE(serveUntil([&] { return audioValue(kHi) == loadedHi && audioValue(kLo) == loadedLo; }));

    for (const bool toB : {true, false}) {
        SCOPED_TRACE(toB ? "to B" : "back to A");
        clickAndSettle("window-title.ab");
        EXPECT_TRUE(serveUntil([&] { return ab->isStateActive(CString("b-state")) == toB; }));
        EXPECT_EQ(audioValue(kHi), loadedHi) << "the A from before the load (" << hiA << ") came back";
        EXPECT_EQ(audioValue(kLo), loadedLo) << "the B from before the load (" << loB << ") came back";
    }
}

} // namespace zel::test
